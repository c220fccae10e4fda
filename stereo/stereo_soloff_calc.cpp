/* Soloff reconstruction: the record set-up and release, the output and
 * statistics grids and the three-component step of one image number. */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/amalloc.h"
#include "stereo/reconstruction.h"

namespace {

// 2^24 = 16777216 nodes: the cap on a derived count and on the whole grid.
constexpr long long kMaxNodes = 1LL << 24;

/* A node count trunc(span / step) in single precision; 0 when it is not a
 * usable count (a zero or non-finite step). */
int countOf(float span, float step) {
  // For example span 10 and step 0.4 give 25. A zero step gives infinity, a NaN span gives NaN,
  // and a quotient below 1 (such as 0.5) gives 0.
  const float q = span / step;
  if (!std::isfinite(q) || q < 1.0f || q > (float)kMaxNodes) return 0;
  return (int)q;
}

bool usable(long long cols, long long rows) {
  // cols and rows are long long, so their product cannot overflow for int-sized counts before it
  // is compared.
  return cols >= 1 && rows >= 1 && cols * rows <= kMaxNodes;
}

Vok_Real ***slots3d(OutputVar *o, int k) {
  // Fixed order of the eight matrices; k must be 0..7, and callers loop over exactly these eight.
  Vok_Real ***all[8] = {&o->x, &o->y, &o->z, &o->u, &o->v, &o->w, &o->sn, &o->Info};
  return all[k];
}

/* Mapping of a node, false when the image point is not finite. */
bool project(fptrMapp map, double *row, double x, double y, double z, double *X, double *Y) {
  *X = NAN;
  *Y = NAN;
  // X and Y are preset to NaN, so a mapping that leaves them unwritten counts as a failed
  // projection.
  map(x, y, z, X, Y, row);
  return std::isfinite(*X) && std::isfinite(*Y);
}

/* The interpolation cell of a camera's regular grid: index clamped to
 * 1 .. n - 1 so that the four corners are measured nodes. */
int cellIndex(double d, int step, int n) {
  long long k = 0;
  if (step != 0) {
    // d is clamped to ±1e9 so that the cast to long long stays in range. For example d 37.6 with
    // step 16 gives 37 / 16 = 2, then 3, so the cell spans nodes 3..4. d -5 gives 0 + 1 = 1. A
    // zero step always gives cell 1.
    const double c = std::fmax(-1e9, std::fmin(1e9, d));
    k = (long long)std::trunc(c) / step;
  }
  k += 1;
  if (k > n - 1) k = n - 1;
  if (k < 1) k = 1;
  return (int)k;
}

// Info flags are floats, so they are compared within 0.001 rather than for equality.
bool near(Vok_Real a, Vok_Real b) { return std::fabs((double)a - (double)b) < 0.001; }

bool hasCamera(const OutputVar &o) {
  // At least 2 x 2 nodes are needed so that cellIndex's range 1 .. n - 1 is not empty and index k
  // + 1 exists.
  return o.x && o.y && o.u && o.v && o.sn && o.Info && o.NCol >= 2 && o.NRig >= 2;
}

/* Both small matrices of one call, released on every path. */
struct Small {
  // Both matrices are 1-based. When one allocation fails the other is still released, because
  // free_dmatrix returns at once on null.
  double **A = dmatrix(1, 3, 1, 3);
  double **B = dmatrix(1, 3, 1, 1);
  ~Small() {
    free_dmatrix(B, 1, 3, 1, 1);
    free_dmatrix(A, 1, 3, 1, 3);
  }
  Small() = default;
  Small(const Small &) = delete;
  Small &operator=(const Small &) = delete;
};

}  // namespace

KY_EXTERN_C_BEGIN

int InitTuttoSoloff(datiproc *dp, PIV_Input *inp, StatVar *st) {
  if (dp) initDatiProc(dp);
  if (inp) {
    inp->NomeFile = nullptr;
    // Links the processing record to dp.
    inp->DatiProc = dp;
  }
  if (st) {
    // The thirteen pointers are nulled without being released, so this suits only fresh records.
    Vok_Real ***all[13] = {&st->x,   &st->y,   &st->u,      &st->v, &st->uup, &st->vvp, &st->uvp,
                           &st->NumVet, &st->w, &st->wwp, &st->vwp, &st->uwp, &st->z};
    for (auto m : all) *m = nullptr;
    st->NCampi = 0;
  }
  return 0;
}

int DeallocaTuttoSoloff(datiproc *dp, PIV_Input *inp, StatVar *st) {
  if (dp) dealDatiProc(dp);
  if (inp) {
    std::free(inp->NomeFile);
    inp->NomeFile = nullptr;
    DeallocaVecsIvar(inp);
  }
  if (st) DeallocStat(st);
  return 0;
}

int InitStatSoloff(datiproc *dp, StatVar *st, PIV_Input *inp, int flags) {
  if (!dp || !st || !inp) return RECON_ERR_NULL;
  const float W = dp->xsup - dp->xinf, H = dp->ysup - dp->yinf;
  const int nx = dp->NumVetx, ny = dp->NumVety;
  long long cols, rows;
  // Both counts positive: they are used as given. A negative ny takes rows from H at the square
  // step W / nx; for example W 100, nx 21 and H 50 give trunc(10.5) = 10. A zero ny, or both
  // counts non-positive, falls to the plain InitStat.
  if (nx >= 1 && ny > 0) {
    cols = nx;
    rows = ny;
  } else if (nx >= 1 && ny < 0) {
    cols = nx;
    rows = countOf(H, W / (float)nx);
  } else if (nx < 0 && ny >= 1) {
    cols = countOf(W, H / (float)ny);
    rows = ny;
  } else {
    return InitStat(st, inp, flags);
  }
  if (!usable(cols, rows)) {
    InitStat(st, nullptr, 0); /* clears the matrix pointers */
    return RECON_ERR_GRID;
  }
  /* InitStat's dense grid is exactly ImgH x ImgW. */
  PIV_Input grid = *inp;
  grid.NIterazioni = -1;
  grid.ImgW = (int)cols;
  grid.ImgH = (int)rows;
  return InitStat(st, &grid, 0);
}

int DeallocaVar(OutputVar *out3d) {
  if (!out3d) return 0;
  for (int k = 0; k < 8; ++k) KyFree(*slots3d(out3d, k));
  return 0;
}

int AllocaAndInitVar3d(OutputVar *out3d, datiproc *dp, StatVar *st) {
  if (!out3d || !dp || !st) return RECON_ERR_NULL;
  const float W = dp->xsup - dp->xinf, H = dp->ysup - dp->yinf;
  const int nx = dp->NumVetx, ny = dp->NumVety;
  // n nodes spread over span, ending at the far edge; for example W 100 with 21 columns gives dx
  // 5. One node gives 0.
  auto spacing = [](float span, long long n) { return n > 1 ? span / (float)(n - 1) : 0.0f; };
  long long cols, rows;
  float dx, dy;
  if (nx >= 1 && ny > 0) {
    cols = nx;
    rows = ny;
    dx = spacing(W, cols);
    dy = spacing(H, rows);
  } else if (nx >= 1 && ny < 0) {
    cols = nx;
    dx = spacing(W, cols);
    // Rows come from H at the column spacing; for example H 50 and dx 5 give 10 rows, with the
    // last at yinf + 45.
    rows = countOf(H, dx);
    dy = dx;
  } else if (nx < 0 && ny >= 1) {
    rows = ny;
    dy = spacing(H, rows);
    cols = countOf(W, dy);
    dx = dy;
  } else {
    // Both counts non-positive: the grid of the statistics record is used.
    cols = st->NCol;
    rows = st->NRig;
    dx = spacing(W, cols);
    dy = spacing(H, rows);
  }
  // Nulled before any allocation, so DeallocaVar after a partial failure releases only what was
  // made.
  for (int k = 0; k < 8; ++k) *slots3d(out3d, k) = nullptr;
  if (!usable(cols, rows)) return RECON_ERR_GRID;
  bool ok = true;
  for (int k = 0; k < 8; ++k) {
    Vok_Real **&m = *slots3d(out3d, k);
    // One extra row and column, because the grid is indexed from 1 and index 0 stays unused.
    m = KyAlloc2D<Vok_Real>((int)rows + 1, (int)cols + 1, true);
    ok = ok && m != nullptr;
  }
  if (!ok) {
    DeallocaVar(out3d);
    return RECON_ERR_MEMORY;
  }
  out3d->NCol = (int)cols;
  out3d->NRig = (int)rows;
  const float a = dp->PianoLaser[0], b = dp->PianoLaser[1], c = dp->PianoLaser[2];
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) {
      const float x = dp->xinf + (float)(j - 1) * dx, y = dp->yinf + (float)(i - 1) * dy;
      out3d->x[i][j] = x;
      out3d->y[i][j] = y;
      // Each node lies on the laser plane z = a + b x + c y.
      out3d->z[i][j] = a + b * x + c * y;
    }
  return 0;
}

int Calcolo3CSoloff(datiproc *dp, OutputVar cam[2], OutputVar *out3d, PIV_Input *inp) {
  if (!dp || !cam || !out3d || !inp || !dp->IntPar || !dp->cost || !dp->cost[0] || !dp->cost[1] ||
      !inp->WOverlapVec || !inp->HOverlapVec || inp->numWOverlapVec < 1 || inp->numHOverlapVec < 1 ||
      !hasCamera(cam[0]) || !hasCamera(cam[1]) || !out3d->x || !out3d->y || !out3d->z || !out3d->u ||
      !out3d->v || !out3d->w || !out3d->sn || !out3d->Info)
    return RECON_ERR_INPUT;
  Small s;
  if (!s.A || !s.B) return RECON_ERR_MEMORY;
  // The last entries of the overlap vectors serve as the camera grids' node spacing in x and y.
  const int sx = inp->WOverlapVec[inp->numWOverlapVec - 1];
  const int sy = inp->HOverlapVec[inp->numHOverlapVec - 1];
  // Offsets of the cut origin, less half a pixel, to turn camera grid positions into the mapping's
  // image coordinates.
  const double col0 = (double)dp->ColPart - 0.5, row0 = (double)dp->RigaPart - 0.5;
  const float dt = dp->dt;
  const Vok_Real infoSi = inp->InfoSi, infoNo = inp->InfoNo;
  fptrMapp map = dp->IntPar;
  constexpr double h = 0.0001;

  for (int i = 1; i <= out3d->NRig; ++i) {
    for (int j = 1; j <= out3d->NCol; ++j) {
      const double X = out3d->x[i][j], Y = out3d->y[i][j], Z = out3d->z[i][j];
      double M[4][3], d[4];
      bool valid = true, measured = true;
      Vok_Real sn = 0.0f;
      // For each camera: project the node, find its cell, interpolate the image displacement and
      // fill that camera's two Jacobian rows. Any failed projection makes the node invalid.
      for (int c = 0; c < 2 && valid; ++c) {
        const OutputVar &o = cam[c];
        double *row = dp->cost[c];
        double xc, yc;
        if (!project(map, row, X, Y, Z, &xc, &yc)) {
          valid = false;
          break;
        }
        const int kx = cellIndex(xc - (o.x[1][1] + col0), sx, o.NCol);
        const int ky = cellIndex(yc - (o.y[1][1] + row0), sy, o.NRig);
        // tx and ty are the node's fractions across the cell, from 0 at node (ky,kx) to 1 at the
        // next node.
        const double tx = sx != 0 ? (xc - (o.x[ky][kx] + col0)) / sx : 0.0;
        const double ty = sy != 0 ? (yc - (o.y[ky][kx] + row0)) / sy : 0.0;
        auto bilinear = [&](Vok_Real **m) {
          return m[ky][kx] * (1 - tx) * (1 - ty) + m[ky][kx + 1] * tx * (1 - ty) +
                 m[ky + 1][kx] * (1 - tx) * ty + m[ky + 1][kx + 1] * tx * ty;
        };
        d[2 * c] = bilinear(o.u);
        d[2 * c + 1] = bilinear(o.v);
        // Only the lower corner (ky,kx) of each camera's cell is tested for infoNo.
        if (near(o.Info[ky][kx], infoNo)) measured = false;
        // sn keeps the smaller of the two cameras' values.
        sn = c == 0 ? o.sn[ky][kx] : (o.sn[ky][kx] < sn ? o.sn[ky][kx] : sn);
        for (int q = 0; q < 3; ++q) {
          double p[3] = {X, Y, Z}, m[3] = {X, Y, Z};
          p[q] += h;
          m[q] -= h;
          double Xp, Yp, Xm, Ym;
          if (!project(map, row, p[0], p[1], p[2], &Xp, &Yp) ||
              !project(map, row, m[0], m[1], m[2], &Xm, &Ym)) {
            valid = false;
            break;
          }
          // Central difference over 2h, the derivative of the image coordinate along world axis q.
          M[2 * c][q] = (Xp - Xm) / 0.0002;
          M[2 * c + 1][q] = (Yp - Ym) / 0.0002;
        }
      }
      double D[3] = {0.0, 0.0, 0.0};
      if (valid) {
        // Builds the normal equations of four equations (two per camera) in three unknowns: A =
        // MᵀM and B = Mᵀd. Their solution is the least-squares world displacement.
        for (int r = 1; r <= 3; ++r) {
          double bb = 0.0;
          for (int k = 0; k < 4; ++k) bb += M[k][r - 1] * d[k];
          s.B[r][1] = bb;
          for (int q = 1; q <= 3; ++q) {
            double aa = 0.0;
            for (int k = 0; k < 4; ++k) aa += M[k][r - 1] * M[k][q - 1];
            s.A[r][q] = aa;
          }
        }
        // gaussj overwrites s.B with the solution. Only a memory failure ends the whole call; a
        // singular or non-finite system only marks this node invalid.
        const int g = gaussj(s.A, 3, s.B, 1);
        if (g == RECON_ERR_GAUSSJ_MEMORY) return RECON_ERR_MEMORY;
        valid = g == 0 && std::isfinite(s.B[1][1]) && std::isfinite(s.B[2][1]) &&
                std::isfinite(s.B[3][1]);
        if (valid)
          for (int q = 0; q < 3; ++q) D[q] = s.B[q + 1][1];
      }
      if (!valid) {
        out3d->u[i][j] = out3d->v[i][j] = out3d->w[i][j] = 0.0f;
        out3d->sn[i][j] = 0.0f;
        out3d->Info[i][j] = infoNo;
        continue;
      }
      // Displacement times 1000 divided by dt; for example D 0.05 with dt 10 gives 5.
      out3d->u[i][j] = (Vok_Real)(1000.0f * (float)D[0] / dt);
      out3d->v[i][j] = (Vok_Real)(1000.0f * (float)D[1] / dt);
      out3d->w[i][j] = (Vok_Real)(1000.0f * (float)D[2] / dt);
      out3d->Info[i][j] = measured ? infoSi : infoNo;
      out3d->sn[i][j] = sn;
    }
  }
  return 0;
}

KY_EXTERN_C_END
