/* Quadratic-triangle predictor and its four triangle functions. */
#include <new>

#include "core/kyomp.h"
#include "piv/predict.h"
#include "piv/predict_priv.h"

using namespace kypredict;

namespace {

/* The six node values of each triangle around origin (i, j), in the order
 * of the exported functions' c arrays. */
inline void NodesUpRight(Vok_Real **M, int i, int j, float *c) {
  c[0] = M[i][j], c[1] = M[i + 1][j], c[2] = M[i + 2][j];
  c[3] = M[i + 1][j + 1], c[4] = M[i][j + 1], c[5] = M[i][j + 2];
}
inline void NodesUpLeft(Vok_Real **M, int i, int j, float *c) {
  c[0] = M[i][j], c[1] = M[i + 1][j], c[2] = M[i + 1][j + 1];
  c[3] = M[i][j + 1], c[4] = M[i + 2][j + 1], c[5] = M[i][j - 1];
}
inline void NodesDownRight(Vok_Real **M, int i, int j, float *c) {
  c[0] = M[i][j], c[1] = M[i + 1][j], c[2] = M[i + 1][j + 1];
  c[3] = M[i][j + 1], c[4] = M[i - 1][j], c[5] = M[i + 1][j + 2];
}
inline void NodesDownLeft(Vok_Real **M, int i, int j, float *c) {
  c[0] = M[i][j], c[1] = M[i + 1][j], c[2] = M[i + 1][j + 1];
  c[3] = M[i][j + 1], c[4] = M[i - 1][j + 1], c[5] = M[i + 1][j - 1];
}

/* Six-node quadratics at local (x, y): x along columns, y along rows, in
 * grid steps from the origin node; N(a, b) is the node a rows below and b
 * columns right of it. */
inline float QuadUpRight(const float *c, float x, float y) {
  const float S = x + y; /* N00 N10 N20 N11 N01 N02 */
  return 0.5f * (S * S - 3.0f * S + 2.0f) * c[0] + y * (2.0f - S) * c[1] +
         0.5f * y * (y - 1.0f) * c[2] + x * (2.0f - S) * c[4] + x * y * c[3] +
         0.5f * x * (x - 1.0f) * c[5];
}
inline float QuadUpLeft(const float *c, float x, float y) {
  const float d = x - y; /* N00 N10 N11 N01 N21 N0-1 */
  return 0.5f * x * (x - 1.0f) * c[5] + (1.0f - y - x * d) * c[0] + 0.5f * d * (d + 1.0f) * c[3] +
         y * (1.0f - x) * c[1] + y * (d + 1.0f) * c[2] + 0.5f * y * (y - 1.0f) * c[4];
}
inline float QuadDownRight(const float *c, float x, float y) {
  const float d = y - x; /* N00 N10 N11 N01 N-10 N12 */
  return 0.5f * y * (y - 1.0f) * c[4] + (1.0f - x - y * d) * c[0] + x * (1.0f - y) * c[3] +
         0.5f * d * (d + 1.0f) * c[1] + x * (d + 1.0f) * c[2] + 0.5f * x * (x - 1.0f) * c[5];
}
inline float QuadDownLeft(const float *c, float x, float y) {
  const float S = x + y; /* N00 N10 N11 N01 N-11 N1-1 */
  return 0.5f * y * (y - 1.0f) * c[4] + (1.0f - x) * (1.0f - y) * c[0] + S * (1.0f - y) * c[3] +
         0.5f * x * (x - 1.0f) * c[5] + S * (1.0f - x) * c[1] + 0.5f * S * (S - 1.0f) * c[2];
}

/* The triangle of a pixel in bands (k, m): upper half k <= nr/2, left half
 * m <= nc/2; each triangle reaches towards the middle of the grid. */
inline float Triangle(Vok_Real **M, int k, int m, bool upper, bool left, float x, float y) {
  float c[6];
  if (upper && left) {
    NodesUpRight(M, k, m, c);
    return QuadUpRight(c, x, y);
  }
  if (upper) {
    NodesUpLeft(M, k, m, c);
    return QuadUpLeft(c, x, y);
  }
  if (left) {
    NodesDownRight(M, k, m, c);
    return QuadDownRight(c, x, y);
  }
  NodesDownLeft(M, k, m, c);
  return QuadDownLeft(c, x, y);
}

}  // namespace

extern "C" {

int Extrapolate_Vel_Simplessi(PIV_State *s) {
  Geometry g;
  if (!ReadGeometry(s, g)) return PREDICT_ERR_STATE;
  if (g.nr < 2 || g.nc < 2) return 0; /* the extension needs two nodes per line */
  ExtendGrid(s->u, g.nr, g.nc);
  ExtendGrid(s->v, g.nr, g.nc);
  try {
    Axis rows, cols;
    TriangleAxis(rows, g.H, g.nr, g.h, g.s);
    TriangleAxis(cols, g.W, g.nc, g.w, g.t);
    const int midR = g.nr / 2, midC = g.nc / 2;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
    for (int i = 0; i < g.H; ++i) {
      const int k = rows.band[i];
      const float y = rows.pos[i];
      const bool upper = k <= midR;
      Vok_Real *up = s->uPix[i], *vp = s->vPix[i];
      for (int j = 0; j < g.W; ++j) {
        const int m = cols.band[j];
        const bool left = m <= midC;
        up[j] = Triangle(s->u, k, m, upper, left, cols.pos[j], y);
        vp[j] = Triangle(s->v, k, m, upper, left, cols.pos[j], y);
      }
    }
  } catch (const std::bad_alloc &) {
    return PREDICT_ERR_MEMORY;
  }
  return 0;
}

Vok_Real SimplessoSuDx(int i, int j, Vok_Real **M, Vok_Real *c, int mode, Vok_Real x,
                       Vok_Real y) {
  if (!c) return 0.0f;
  if (mode == 1) {
    if (M) NodesUpRight(M, i, j, c);
    return 0.0f;
  }
  return QuadUpRight(c, x, y);
}

Vok_Real SimplessoSuSx(int i, int j, Vok_Real **M, Vok_Real *c, int mode, Vok_Real x,
                       Vok_Real y) {
  if (!c) return 0.0f;
  if (mode == 1) {
    if (M) NodesUpLeft(M, i, j, c);
    return 0.0f;
  }
  return QuadUpLeft(c, x, y);
}

Vok_Real SimplessoGiuDx(int i, int j, Vok_Real **M, Vok_Real *c, int mode, Vok_Real x,
                        Vok_Real y) {
  if (!c) return 0.0f;
  if (mode == 1) {
    if (M) NodesDownRight(M, i, j, c);
    return 0.0f;
  }
  return QuadDownRight(c, x, y);
}

Vok_Real SimplessoGiuSx(int i, int j, Vok_Real **M, Vok_Real *c, int mode, Vok_Real x,
                        Vok_Real y) {
  if (!c) return 0.0f;
  if (mode == 1) {
    if (M) NodesDownLeft(M, i, j, c);
    return 0.0f;
  }
  return QuadDownLeft(c, x, y);
}

}  // extern "C"
