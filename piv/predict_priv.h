/* Kovra - private helpers of the velocity predictors (not part of the
 * library's interface): grid geometry, pixel bands and grid packing. */
#ifndef KOVRA_PIV_PREDICT_PRIV_H
#define KOVRA_PIV_PREDICT_PRIV_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "piv/piv_records.h"

namespace kypredict {

constexpr float kTau = 0.21132487f; /* shift of the shifted-linear scheme */

/* Grid of the pass whose result the grid matrices hold. */
struct Geometry {
  int H, W;   /* image rows and columns */
  int h, w;   /* effective window height and width */
  int s, t;   /* grid steps along rows and columns */
  int nr, nc; /* grid rows and columns */
};

/* False when the state cannot be used (missing fields, empty image, steps
 * below 1, negative grid). */
inline bool ReadGeometry(const PIV_State *st, Geometry &g) {
  if (!st || !st->uPix || !st->vPix || !st->u || !st->v) return false;
  g = Geometry{st->ImgH, st->ImgW, st->HCellaEff, st->WCellaEff, st->HOverlap,
               st->WOverlap, st->NRig, st->NCol};
  return g.H >= 1 && g.W >= 1 && g.s >= 1 && g.t >= 1 && g.nr >= 0 && g.nc >= 0;
}

/* One axis of the pixel grid: for every pixel its band (the node before
 * it) and its local coordinate in grid steps from that node. */
struct Axis {
  std::vector<int> band;
  std::vector<float> pos;
};

/* Position of node k (counted from 1; 0 is the extension node). */
inline float NodePos(int win, int step, int k) {
  return (float)(win - 1) * 0.5f + (float)((k - 1) * step);
}

/* Assigns pixels [lo, hi) (clipped to the axis) to band k. */
inline void Assign(Axis &a, int lo, int hi, int k, int win, int step) {
  const int size = (int)a.band.size();
  lo = std::max(lo, 0);
  hi = std::min(hi, size);
  const float y0 = NodePos(win, step, k);
  for (int p = lo; p < hi; ++p) {
    a.band[p] = k;
    a.pos[p] = ((float)p - y0) / (float)step;
  }
}

/* Bilinear bands: band k = 1..n-1 lies between nodes k and k + 1, from
 * win/2 + (k-1) step (pixel 0 for k = 1) to before win/2 + k step (the end
 * of the axis for k = n - 1).  Needs n >= 2. */
inline void BilinearAxis(Axis &a, int size, int n, int win, int step) {
  a.band.assign(size, 1);
  a.pos.assign(size, 0.0f);
  for (int k = 1; k <= n - 1; ++k) {
    const int lo = k == 1 ? 0 : win / 2 + (k - 1) * step;
    const int hi = k == n - 1 ? size : win / 2 + k * step;
    Assign(a, lo, hi, k, win, step);
  }
}

/* Triangle bands k = 0..n: band 0 is [0, win/2), band k = 1..n-1 is
 * [win/2 + (k-1) step, win/2 + k step), band n runs to the end. */
inline void TriangleAxis(Axis &a, int size, int n, int win, int step) {
  a.band.assign(size, 0);
  a.pos.assign(size, 0.0f);
  Assign(a, 0, win / 2, 0, win, step);
  for (int k = 1; k <= n; ++k) {
    const int lo = win / 2 + (k - 1) * step;
    const int hi = k == n ? size : win / 2 + k * step;
    Assign(a, lo, hi, k, win, step);
  }
}

/* Shifted-linear bands: band k = 1..n-1 ends before
 * win/2 + floor((k + tau) step + 0.5) (the end of the axis for k = n - 1);
 * local coordinates are shifted by tau and clamped into [0, 1]. */
inline void ShiftedAxis(Axis &a, int size, int n, int win, int step) {
  a.band.assign(size, 1);
  a.pos.assign(size, 0.0f);
  int lo = 0;
  for (int k = 1; k <= n - 1; ++k) {
    const int hi =
        k == n - 1 ? size : win / 2 + (int)std::floor(((float)k + kTau) * (float)step + 0.5f);
    Assign(a, lo, hi, k, win, step);
    lo = std::max(lo, hi);
  }
  for (float &p : a.pos) p = std::min(std::max(p - kTau, 0.0f), 1.0f);
}

/* Moves rows 1..nr, columns 1..nc of a grid matrix into one contiguous
 * nr x nc image at the start of the matrix's data block (row order). */
inline float *PackGrid(Vok_Real **M, int nr, int nc) {
  float *block = M[0];
  for (int r = 1; r <= nr; ++r)
    std::memmove(block + (size_t)(r - 1) * nc, M[r] + 1, (size_t)nc * sizeof(float));
  return block;
}

/* The inverse of PackGrid, last row first. */
inline void UnpackGrid(Vok_Real **M, int nr, int nc) {
  const float *block = M[0];
  for (int r = nr; r >= 1; --r)
    std::memmove(M[r] + 1, block + (size_t)(r - 1) * nc, (size_t)nc * sizeof(float));
}

/* Extends rows 1..nr, columns 1..nc of M by one node all round (nr, nc
 * at least 2): 2 N[1] - N[2] along each line, the corners along the
 * diagonal. */
inline void ExtendGrid(Vok_Real **M, int nr, int nc) {
  for (int r = 1; r <= nr; ++r) {
    M[r][0] = 2.0f * M[r][1] - M[r][2];
    M[r][nc + 1] = 2.0f * M[r][nc] - M[r][nc - 1];
  }
  for (int c = 1; c <= nc; ++c) {
    M[0][c] = 2.0f * M[1][c] - M[2][c];
    M[nr + 1][c] = 2.0f * M[nr][c] - M[nr - 1][c];
  }
  M[0][0] = 2.0f * M[1][1] - M[2][2];
  M[0][nc + 1] = 2.0f * M[1][nc] - M[2][nc - 1];
  M[nr + 1][0] = 2.0f * M[nr][1] - M[nr - 1][2];
  M[nr + 1][nc + 1] = 2.0f * M[nr][nc] - M[nr - 1][nc - 1];
}

}  // namespace kypredict

#endif /* KOVRA_PIV_PREDICT_PRIV_H */
