/* Kovra - grid walk over the dots of a calibration target plane. */
#include <cmath>
#include <climits>

#include "calibration/spots.h"
#include "calibration/spots_priv.h"

using kyspots::planeGrid;

namespace {

struct Vec {
  double x, y;
};

/* Acceptance limits of a walk whose initial step is s. */
struct Tolerance {
  double A, B;
  Tolerance(const Calib *c, Vec s) {
    const double tx = 2 + c->PercErrMax * std::fabs(s.x);
    const double ty = 2 + c->PercErrMax * std::fabs(s.y);
    A = tx + 0.8 * ty;
    B = ty + 0.8 * tx;
  }
};

Vec initialStep(double ang, int dist) {
  return {(double)(int)(std::cos(ang) * dist), (double)(int)(std::sin(ang) * dist)};
}

enum StepResult { kRejected, kAccepted, kOutside };

/* One step of a walk to node j: predicts base + step, searches there and
 * accepts or rejects the dot found (see the manual). */
StepResult walkStep(Calib *c, int j, const Tolerance &tol, Vec &base, Vec &step) {
  const int k = c->piano;
  const Vec P = {base.x + step.x, base.y + step.y};
  // trunc(P) within 0 .. ImgW and 0 .. ImgH; tested on the reals so that no
  // out-of-range value is converted.
  if (!(P.x > -1.0 && P.x < (double)c->ImgW + 1.0 && P.y > -1.0 && P.y < (double)c->ImgH + 1.0))
    return kOutside;
  double fx = 0, fy = 0;
  const int r = c->fTrovaPunto(c, (int)P.y, (int)P.x, &fx, &fy);
  if (r == 0 && std::fabs(step.x - (fx - base.x)) <= tol.A &&
      std::fabs(step.y - (fy - base.y)) <= tol.B) {
    c->X[k][j] = fx;
    c->Y[k][j] = fy;
    c->flag[k][j] = 1;
    step = {fx - base.x, fy - base.y};
    base = {fx, fy};
    return kAccepted;
  }
  c->flag[k][j] = 0;
  base = P;
  return kRejected;
}

}  // namespace

int TrovaRigaCol(Calib *c, int col, int row, double *stepX, double *stepY) {
  if (!planeGrid(c) || !stepX || !stepY) return KY_SPOT_ERR_GRID;
  const int k = c->piano, W = c->W[k], H = c->H[k];
  if (col < 0 || col >= W || row < 0 || row >= H) return KY_SPOT_ERR_GRID;
  if (!c->fTrovaPunto) return KY_SPOT_ERR_NO_FINDER;
  const int js = col * H + row;
  const Vec start = {c->X[k][js], c->Y[k][js]};
  const Vec given = {*stepX, *stepY};
  const Tolerance tol(c, given);
  int accepted = 0;

  Vec base = start, step = given;
  for (int cc = col + 1; cc < W; ++cc)
    if (walkStep(c, cc * H + row, tol, base, step) == kAccepted) {
      ++accepted;
      if (cc == col + 1) {
        *stepX = step.x;
        *stepY = step.y;
      }
    }

  base = start;
  step = {-given.x, -given.y};
  for (int cc = col - 1; cc >= 0; --cc)
    if (walkStep(c, cc * H + row, tol, base, step) == kAccepted) ++accepted;

  return accepted > W / 2 ? KY_SPOT_ERR_ROW_DOTS : 0;
}

namespace {

/* Walks the central column from the origin with the given row step over
 * rows first, first + dir, ... up to (excluding) end, walking the row of
 * every accepted dot with colStep (which each row walk may refine).  Adds
 * the accepted dots to *count; a negative row-walk code is returned at once. */
int walkColumn(Calib *c, Vec rowStep, Vec &colStep, int first, int end, int dir, int *count) {
  const int k = c->piano, W = c->W[k], H = c->H[k], col = W / 2;
  const int jo = col * H + H / 2;
  Vec base = {c->X[k][jo], c->Y[k][jo]};
  Vec step = rowStep;
  const Tolerance tol(c, rowStep);
  for (int row = first; row != end; row += dir) {
    if (walkStep(c, col * H + row, tol, base, step) != kAccepted) continue;
    const int rc = TrovaRigaCol(c, col, row, &colStep.x, &colStep.y);
    if (rc < 0) return rc;
    ++*count;
  }
  return 0;
}

}  // namespace

int posizioneVok(Calib *c) {
  if (!planeGrid(c) || !c->XOr || !c->YOr || !c->angCol || !c->angRow || !c->dColPix ||
      !c->dRigPix)
    return KY_SPOT_ERR_GRID;
  const int k = c->piano, W = c->W[k], H = c->H[k];
  // A plane whose spacing was never given has no grid to walk: zero steps
  // would find the origin dot at every node.
  if (c->dColPix[k] < 1 || c->dRigPix[k] < 1) return KY_SPOT_ERR_SPACING;
  if (InitTrovaPunto(c) != 0 || !c->fTrovaPunto) return KY_SPOT_ERR_NO_FINDER;

  // Origin dot.
  const double xo = c->XOr[k], yo = c->YOr[k];
  if (!(std::fabs(xo) < 1e9 && std::fabs(yo) < 1e9)) return KY_SPOT_ERR_POSITION;
  double fx = 0, fy = 0;
  const int r = c->fTrovaPunto(c, (int)yo, (int)xo, &fx, &fy);
  if (r != 0) return r;
  c->XOr[k] = fx;
  c->YOr[k] = fy;
  const int jo = (W / 2) * H + H / 2;
  c->X[k][jo] = fx;
  c->Y[k][jo] = fy;
  c->flag[k][jo] = 1;

  // World positions of every node.
  const double offX = c->dx * (k % 2), offY = c->dy * (k % 2);
  for (int col = 0; col < W; ++col)
    for (int row = 0; row < H; ++row) {
      c->x[k][col * H + row] = (col - W / 2) * c->pasX + offX;
      c->y[k][col * H + row] = (row - H / 2) * c->pasY + offY;
    }

  // Central row; the column step may come back refined and serves the
  // upward walk.
  Vec colStep = initialStep(c->angCol[k], c->dColPix[k]);
  int rc = TrovaRigaCol(c, W / 2, H / 2, &colStep.x, &colStep.y);
  if (rc < 0) return rc;

  const Vec rowStep = initialStep(c->angRow[k], c->dRigPix[k]);
  int count = 1;  // the origin
  // Upward walk: the column step carries over from the central row.
  rc = walkColumn(c, rowStep, colStep, H / 2 + 1, H, 1, &count);
  if (rc < 0) return rc;
  if (H > 1) {
    // Downward walk, with the column step reset from the plane's angle.
    colStep = initialStep(c->angCol[k], c->dColPix[k]);
    rc = walkColumn(c, {-rowStep.x, -rowStep.y}, colStep, H / 2 - 1, -1, -1, &count);
    if (rc < 0) return rc;
    if (count > H / 2) return KY_SPOT_ERR_COLUMN_DOTS;
  }
  return 0;
}

int calcolaAng(Calib *c, const _Punto p[3], int k) {
  if (!c || !p || k < 0 || k >= c->Numpiani || !c->angCol || !c->angRow || !c->dColPix ||
      !c->dRigPix || !c->XOr || !c->YOr || !c->W || !c->H || !c->flagPlane)
    return KY_SPOT_ERR_PLANE;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return KY_SPOT_ERR_SPACING;
  const double d1 = std::hypot(p[1].x - p[0].x, p[1].y - p[0].y);
  const double d2 = std::hypot(p[2].x - p[0].x, p[2].y - p[0].y);
  const double D = std::sqrt((double)c->ImgW * c->ImgW + (double)c->ImgH * c->ImgH);
  // Distances below one pixel would divide by zero below; grids too large for
  // an int are refused as well.
  if (!(d1 >= 1 && d2 >= 1 && d1 < 1e9 && d2 < 1e9)) return KY_SPOT_ERR_SPACING;
  const int dc = (int)d1, dr = (int)d2;
  if (!(D / dc < INT_MAX / 4 && D / dr < INT_MAX / 4)) return KY_SPOT_ERR_SPACING;
  c->angCol[k] = std::atan2(p[1].y - p[0].y, p[1].x - p[0].x);
  c->angRow[k] = std::atan2(p[2].y - p[0].y, p[2].x - p[0].x);
  c->dColPix[k] = dc;
  c->dRigPix[k] = dr;
  c->XOr[k] = p[0].x;
  c->YOr[k] = p[0].y;
  c->flagPlane[k] &= ~KY_PLANE_ORIGIN;
  c->W[k] = 2 * (int)(D / dc) + 11;
  c->H[k] = 2 * (int)(D / dr) + 11;
  return 0;
}
