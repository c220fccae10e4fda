/* Kovra - plane origins, grid sizes and start constants of the calibration
 * record. */
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "calibration/calib.h"
#include "mapping/fits.h"

namespace {

// A null record, or any missing per-plane array, makes every plane unusable.
bool hasPlaneArrays(const Calib *c) {
  return c && c->XOr && c->YOr && c->z && c->angCol && c->angRow && c->W && c->H && c->dColPix && c->dRigPix &&
         c->flagPlane;
}

/* A plane of the record whose per-plane arrays are there. */
bool planeOk(const Calib *c, int p) { return hasPlaneArrays(c) && p >= 0 && p < c->Numpiani; }

// A plane's origin counts as found once its KY_PLANE_ORIGIN bit is clear; markOriginFound clears
// it. Neither checks p, so callers must pass a checked plane.
bool originFound(const Calib *c, int q) { return (c->flagPlane[q] & KY_PLANE_ORIGIN) == 0; }

void markOriginFound(Calib *c, int p) { c->flagPlane[p] &= ~KY_PLANE_ORIGIN; }

/* Nodes along one side of the grid that covers a diagonal of `diag`
 * pixels with dots `spacing` pixels apart: 2 trunc(diag / spacing) + 11,
 * held at LLONG_MAX when it does not fit. */
long long gridSide(double diag, int spacing) {
  // Example: a diagonal of 1000 and spacing 30 give trunc(33.3) = 33, so 2 * 33 + 11 = 77 nodes.
  // The 9.2e18 limit keeps the cast below LLONG_MAX. Spacing must be nonzero.
  const double n = 2.0 * std::trunc(diag / spacing) + 11.0;
  return n < 9.2e18 ? (long long)n : LLONG_MAX;
}

/* Length in pixels of the image diagonal. */
double imageDiagonal(const Calib *c) {
  // Works in double so that squaring large int sizes cannot overflow.
  return std::sqrt((double)c->ImgW * (double)c->ImgW + (double)c->ImgH * (double)c->ImgH);
}

}  // namespace

// Plane p takes the spacing, angles and grid size of plane p - 1 and becomes the current plane.
// Its origin and flags are left alone, and p must be at least 1.
int CalibCopyGrid(Calib *c, int p) {
  if (!planeOk(c, p) || p < 1) return CALGEO_ERR_RECORD;
  c->dColPix[p] = c->dColPix[p - 1];
  c->dRigPix[p] = c->dRigPix[p - 1];
  c->angCol[p] = c->angCol[p - 1];
  c->angRow[p] = c->angRow[p - 1];
  c->W[p] = c->W[p - 1];
  c->H[p] = c->H[p - 1];
  c->piano = p;
  return 0;
}

int CalibSecondOrigin(Calib *c, int p, double x, double y) {
  if (!planeOk(c, p)) return CALGEO_ERR_RECORD;
  if (p != 1) return CALGEO_ERR_PLANE;
  // Plane 1 can take an origin only after plane 0's origin is found.
  if (!originFound(c, 0)) return CALGEO_ERR_ORIGIN;
  c->XOr[1] = x;
  c->YOr[1] = y;
  CalibCopyGrid(c, 1);
  markOriginFound(c, 1);
  return 0;
}

// Extrapolates linearly in z from planes p - 2 and p - 1. Example: with z values 0, 10 and 20, dz
// = -10 and t = -1, so origins at x 100 and 150 give 200.
int CalibExtrapolateOrigin(Calib *c, int p) {
  if (!planeOk(c, p)) return CALGEO_ERR_RECORD;
  if (p < 2) return CALGEO_ERR_PLANE;
  if (!originFound(c, p - 1)) return CALGEO_ERR_ORIGIN;
  const double dz = c->z[p - 2] - c->z[p - 1];
  // Two earlier planes at almost the same z would make t a division by nearly zero.
  if (std::fabs(dz) < 1e-8) return CALGEO_ERR_SAME_Z;
  const double t = (c->z[p] - c->z[p - 1]) / dz;
  c->XOr[p] = c->XOr[p - 1] + (c->XOr[p - 2] - c->XOr[p - 1]) * t;
  c->YOr[p] = c->YOr[p - 1] + (c->YOr[p - 2] - c->YOr[p - 1]) * t;
  // The negated test also rejects NaN. On rejection the new origin is already stored, but the
  // plane keeps its old grid and stays unmarked.
  if (!(c->XOr[p] >= 0 && c->XOr[p] < (double)c->ImgW && c->YOr[p] >= 0 && c->YOr[p] < (double)c->ImgH))
    return CALGEO_ERR_OUTSIDE;
  CalibCopyGrid(c, p);
  markOriginFound(c, p);
  return 0;
}

int CalibDoubleTargetOrigin(Calib *c, int p) {
  if (!planeOk(c, p)) return CALGEO_ERR_RECORD;
  if (p < 1) return CALGEO_ERR_PLANE;
  if (!originFound(c, p - 1)) return CALGEO_ERR_ORIGIN;
  double *XO = c->XOr, *YO = c->YOr, *z = c->z;
  // The new origin lies half of one column step plus one row step away from plane 0's origin.
  if (p == 1) {
    // Half a grid diagonal away from the first plane's origin.
    XO[1] = XO[0] + 0.5 * (c->dColPix[0] * std::cos(c->angCol[0]) + c->dRigPix[0] * std::cos(c->angRow[0]));
    YO[1] = YO[0] + 0.5 * (c->dColPix[0] * std::sin(c->angCol[0]) + c->dRigPix[0] * std::sin(c->angRow[0]));
  } else if (p == 2) {
    // The second plane's origin brought back onto the first plane's dots,
    // then carried to z[2] along the line from the first plane's origin.
    const double cc = c->dColPix[1], r = c->dRigPix[1], a = c->angCol[1], b = c->angRow[1];
    const double Xp = XO[1] - (c->dx / c->pasX) * std::trunc(cc * std::cos(a) + r * std::cos(b));
    const double Yp = YO[1] - (c->dy / c->pasY) * std::trunc(cc * std::sin(a) + r * std::sin(b));
    const double t = (z[2] - z[1]) / (z[0] - z[1]);
    XO[2] = Xp + (XO[0] - Xp) * t;
    YO[2] = Yp + (YO[0] - Yp) * t;
  } else {
    // Adds the origin difference between planes p - 3 and p - 1 to plane p - 2, scaled by the z
    // ratio t.
    const double t = (z[p] - z[p - 2]) / (z[p - 3] - z[p - 1]);
    XO[p] = XO[p - 2] + (XO[p - 3] - XO[p - 1]) * t;
    YO[p] = YO[p - 2] + (YO[p - 3] - YO[p - 1]) * t;
  }
  CalibCopyGrid(c, p);
  markOriginFound(c, p);
  return 0;
}

// Reports the largest grid side over all planes. A spacing below 1 fails and names its plane
// through `plane`, which also keeps gridSide from dividing by zero. With no planes the sizes are 0
// and the call returns 0.
int CalibGridNeed(const Calib *c, long long *wMax, long long *hMax, int *plane) {
  if (!c || (c->Numpiani > 0 && (!c->dColPix || !c->dRigPix))) return CALGEO_ERR_RECORD;
  if (c->ImgW < 0 || c->ImgH < 0) return CALGEO_ERR_IMAGE;
  const double D = imageDiagonal(c);
  long long w = 0, h = 0;
  for (int k = 0; k < c->Numpiani; ++k) {
    if (c->dColPix[k] < 1 || c->dRigPix[k] < 1) {
      if (plane) *plane = k;
      return CALGEO_ERR_SPACING;
    }
    w = std::max(w, gridSide(D, c->dColPix[k]));
    h = std::max(h, gridSide(D, c->dRigPix[k]));
  }
  if (wMax) *wMax = w;
  if (hMax) *hMax = h;
  // The product is taken in double, so sides held at LLONG_MAX cannot overflow. wMax and hMax are
  // already written when this check fails.
  if ((double)w * (double)h * c->Numpiani > (double)KY_CALIB_MAX_NODES) return CALGEO_ERR_TOO_LARGE;
  return 0;
}

int CalibSizeGrids(Calib *c) {
  const int e = CalibGridNeed(c, nullptr, nullptr, nullptr);
  if (e != 0) return e;
  if (c->Numpiani > 0 && (!c->W || !c->H)) return CALGEO_ERR_RECORD;
  // Every side now lies below KY_CALIB_MAX_NODES, so it fits an int.
  const double D = imageDiagonal(c);
  for (int k = 0; k < c->Numpiani; ++k) {
    c->W[k] = (int)gridSide(D, c->dColPix[k]);
    c->H[k] = (int)gridSide(D, c->dRigPix[k]);
  }
  return 0;
}

// Width and height are the separate maxima over all planes, so their product may be larger than
// any single grid. A missing W or H array gives zeros.
long long CalibLargestGrid(const Calib *c, int *wMax, int *hMax) {
  int w = 0, h = 0;
  for (int k = 0; c && c->W && c->H && k < c->Numpiani; ++k) {
    w = std::max(w, c->W[k]);
    h = std::max(h, c->H[k]);
  }
  if (wMax) *wMax = w;
  if (hMax) *hMax = h;
  return (long long)w * h;
}

// v[1] to v[3] are degrees. Example: flag 3 with degrees 2, 2 and 1 gives 2 * (3 * 3 * 2) + 4 =
// 40. `bad` is written only on a degree failure, and numCost only on success.
int CalibPolyConstCount(int flagCal, const double *v, int m, int *numCost, int *bad) {
  if (flagCal < 1 || flagCal > 3) return CALGEO_ERR_MODEL;
  if (!v || m < 4) return CALGEO_ERR_FEW_VALUES;
  for (int i = 1; i <= 3; ++i)
    if (!(v[i] >= 0 && v[i] <= KY_CALIB_MAX_DEG)) {
      if (bad) *bad = i;
      return CALGEO_ERR_DEGREE;
    }
  int maxDeg = 0;
  const int nt = NumCoefPGen(v, &maxDeg);
  int n;
  if (flagCal == 1) n = 2 * nt + 4;
  else if (flagCal == 2) n = 3 * nt + 3;
  else n = 2 * (int)((v[1] + 1) * (v[2] + 1) * (v[3] + 1) + 0.5) + 4;
  if (numCost) *numCost = n;
  return 0;
}

int CalibStartConstants(Calib *c, const double *v, int m, int rowLen) {
  // A null v counts as no values.
  if (!c || !c->cost || c->NCam < 1 || rowLen < 1) return CALGEO_ERR_RECORD;
  if (!v) m = 0;
  const int f = c->FlagCal;
  const bool poly = f >= 1 && f <= 3;
  // The last entry each layout writes must lie inside the row.
  const int last = poly ? 3 : f < 30 ? 18 : 27;
  if (poly && m < 4) return CALGEO_ERR_FEW_VALUES;
  if (!poly && m <= 2) {
    // Camera 0's first constant is still set before this error, even when the row would be too
    // short.
    c->cost[0][0] = 0.01;
    return CALGEO_ERR_FEW_VALUES;
  }
  if (last >= rowLen) return CALGEO_ERR_SHORT_ROW;
  // Every camera row gets the same start values, with 0.01 in entry 0.
  for (int cam = 0; cam < c->NCam; ++cam) {
    double *row = c->cost[cam];
    row[0] = 0.01;
    if (poly) {
      for (int i = 1; i <= 3; ++i) row[i] = v[i];
    } else if (f < 30) {
      row[17] = v[1];
      row[18] = v[2];
    } else {
      row[26] = v[1];
      row[27] = v[2];
      if (m >= 6) {
        row[21] = v[3];
        row[22] = v[4];
        row[23] = v[5];
      } else {
        row[21] = 10.0;
        row[22] = 10.0;
        row[23] = 1.0;
      }
      // The window origin and angles: given with ten values, cleared with
      // six to nine, and left as they are with fewer.
      if (m >= 6)
        for (int i = 0; i < 4; ++i) row[17 + i] = (m == 10) ? v[6 + i] : 0.0;
    }
  }
  return 0;
}

// A positive sign adds ColPart and RigaPart to every origin and a negative sign subtracts them, so
// +1 followed by -1 restores the origins.
int CalibShiftOrigins(Calib *c, int sign) {
  if (!c || (c->Numpiani > 0 && (!c->XOr || !c->YOr))) return CALGEO_ERR_RECORD;
  if (sign == 0) return 0;
  const double dx = sign > 0 ? (double)c->ColPart : -(double)c->ColPart;
  const double dy = sign > 0 ? (double)c->RigaPart : -(double)c->RigaPart;
  for (int k = 0; k < c->Numpiani; ++k) {
    c->XOr[k] += dx;
    c->YOr[k] += dy;
  }
  return 0;
}

// Counts entries equal to 1 across the first DimMat entries of every plane, whatever that plane's
// W and H are.
long long CalibValidNodes(const Calib *c) {
  if (!c || !c->flag || c->DimMat < 1) return 0;
  long long n = 0;
  for (int k = 0; k < c->Numpiani; ++k)
    for (int j = 0; j < c->DimMat; ++j) n += c->flag[k][j] == 1;
  return n;
}

// With plane -1 every plane is checked, otherwise only the named one. Returns 0 when all checked
// grids fit DimMat, and 1 after AzzeraPiano has run and kept nodes are put back.
int CalibFitGrids(Calib *c, int plane, fptrCalibHook beforeRealloc, void *user) {
  if (!c || !c->W || !c->H || !c->flagPlane || plane < -1 || plane >= c->Numpiani) return CALGEO_ERR_RECORD;
  bool fits = true;
  for (int k = 0; k < c->Numpiani; ++k) {
    if (plane >= 0 && k != plane) continue;
    if (c->W[k] < 1 || c->H[k] < 1) return CALGEO_ERR_GRID;
    if ((long long)c->W[k] * c->H[k] > c->DimMat) fits = false;
  }
  if (fits) return 0;

  // Each kept node is remembered by its offset from the grid centre, which
  // is where it goes in the larger grid.
  struct Node {
    int k, dc, dr, flag;
    double X, Y, Xc, Yc, x, y;
  };
  std::vector<Node> nodes;
  std::vector<int> keptState;
  try {
    keptState.assign((size_t)c->Numpiani, -1);
    // Without its matrices a record has no nodes to keep.
    const bool mats = c->flag && c->X && c->Y && c->Xc && c->Yc && c->x && c->y;
    for (int k = 0; k < c->Numpiani && mats; ++k) {
      const int W = c->W[k], H = c->H[k];
      // Only planes other than `plane` whose grids fit the old DimMat keep their nodes.
      if (k == plane || W < 1 || H < 1 || (long long)W * H > c->DimMat) continue;
      keptState[(size_t)k] = c->flagPlane[k];
      for (int col = 0; col < W; ++col)
        for (int row = 0; row < H; ++row) {
          // Nodes are stored column by column, H entries per column.
          const int j = col * H + row;
          if (c->flag[k][j] == 0) continue;
          nodes.push_back({k, col - W / 2, row - H / 2, c->flag[k][j], c->X[k][j], c->Y[k][j], c->Xc[k][j],
                           c->Yc[k][j], c->x[k][j], c->y[k][j]});
        }
    }
  } catch (const std::bad_alloc &) {
    return CALGEO_ERR_MEMORY;
  }
  const int keep = c->piano;
  // AzzeraPiano runs with piano set to the target plane, or 0 for -1, and piano is restored
  // whatever it returns.
  c->piano = plane >= 0 ? plane : 0;
  if (beforeRealloc) beforeRealloc(user);
  const int r = AzzeraPiano(c);
  c->piano = keep;
  if (r != 0) return CALGEO_ERR_MEMORY;
  for (const Node &n : nodes) {
    const int W = c->W[n.k], H = c->H[n.k];
    // Example: an old W of 7 and col 5 give dc = 2, so a new W of 11 puts the node at col 7.
    const int col = n.dc + W / 2, row = n.dr + H / 2;
    // A node whose offset falls outside a smaller grid is dropped.
    if (col < 0 || col >= W || row < 0 || row >= H) continue;
    const int j = col * H + row;
    c->flag[n.k][j] = n.flag;
    c->X[n.k][j] = n.X;
    c->Y[n.k][j] = n.Y;
    c->Xc[n.k][j] = n.Xc;
    c->Yc[n.k][j] = n.Yc;
    c->x[n.k][j] = n.x;
    c->y[n.k][j] = n.y;
  }
  for (int k = 0; k < c->Numpiani; ++k)
    if (keptState[(size_t)k] >= 0) c->flagPlane[k] = keptState[(size_t)k];
  return 1;
}
