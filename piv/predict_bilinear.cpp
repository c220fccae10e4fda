/* Bilinear and shifted-linear predictors, and the moving-window variant. */
#include <new>

#include "core/kyomp.h"
#include "kernels/bspline.h"
#include "piv/predict.h"
#include "piv/predict_priv.h"

using namespace kypredict;

namespace {

/* uPix/vPix from the four nodes around each pixel with the weights of the
 * two axes (rows: band r, coordinate a; columns: band c, coordinate b). */
void BilinearFill(PIV_State *s, const Geometry &g, const Axis &rows, const Axis &cols) {
  Vok_Real **u = s->u, **v = s->v;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < g.H; ++i) {
    const int r = rows.band[i];
    const float a = rows.pos[i], ga = 1.0f - a;
    Vok_Real *up = s->uPix[i], *vp = s->vPix[i];
    for (int j = 0; j < g.W; ++j) {
      const int c = cols.band[j];
      const float b = cols.pos[j], gb = 1.0f - b;
      up[j] = ga * gb * u[r][c] + ga * b * u[r][c + 1] + a * gb * u[r + 1][c] +
              a * b * u[r + 1][c + 1];
      vp[j] = ga * gb * v[r][c] + ga * b * v[r][c + 1] + a * gb * v[r + 1][c] +
              a * b * v[r + 1][c + 1];
    }
  }
}

/* The axes of both directions made by `axis`, then the bilinear fill; -1
 * when memory is short. */
int FillOnAxes(PIV_State *s, const Geometry &g, void (*axis)(Axis &, int, int, int, int)) {
  try {
    Axis rows, cols;
    axis(rows, g.H, g.nr, g.h, g.s);
    axis(cols, g.W, g.nc, g.w, g.t);
    BilinearFill(s, g, rows, cols);
  } catch (const std::bad_alloc &) {
    return PREDICT_ERR_MEMORY;
  }
  return 0;
}

}  // namespace

extern "C" {

int Extrapolate_Vel_Bilineare1(PIV_State *s) {
  Geometry g;
  if (!ReadGeometry(s, g)) return PREDICT_ERR_STATE;
  if (g.nr < 2 || g.nc < 2) return 0;
  return FillOnAxes(s, g, BilinearAxis);
}

int Extrapolate_Vel_Linear(PIV_State *s) {
  Geometry g;
  if (!ReadGeometry(s, g)) return PREDICT_ERR_STATE;
  for (Vok_Real **M : {s->u, s->v}) {
    float *block = PackGrid(M, g.nr, g.nc);
    if (SamplesToCoefficientsLinear(block, g.nc, g.nr) != 0) return PREDICT_ERR_PREDICTOR;
  }
  UnpackGrid(s->u, g.nr, g.nc);
  UnpackGrid(s->v, g.nr, g.nc);
  if (g.nr < 2 || g.nc < 2) return 0;
  return FillOnAxes(s, g, ShiftedAxis);
}

}  // extern "C"

namespace {

/* Node and weight of the previous grid for a window centre p of the
 * current grid along one axis (previous window wp, step sp, n nodes, image
 * size len).  `last` carries the node found for the centre before. */
void MovingAxis(float p, int wp, int sp, int n, int len, int &last, int &k, float &a) {
  const float half = (float)wp * 0.5f;
  if (p < half) {
    k = 0;
    a = (p + half) / (float)wp;
  } else if (p > (float)len - half) {
    k = last >= 0 ? last : (int)((p - half) / (float)sp + 1.0f);
    a = (p - (half + (float)((k - 1) * sp))) / (float)wp;
  } else {
    k = (int)((p - half) / (float)sp + 1.0f);
    a = (p - (half + (float)((k - 1) * sp))) / (float)sp;
  }
  k = std::min(std::max(k, 0), n); /* nodes k and k + 1 exist: 0 .. n + 1 */
  last = k;
}

}  // namespace

extern "C" int Extrapolate_Vel_Bilineare_MovingWindow(PIV_State *s) {
  Geometry g;
  if (!ReadGeometry(s, g)) return PREDICT_ERR_STATE;
  const int nrp = s->NRigPrec, ncp = s->NColPrec;
  const int hp = s->HCellaEffPrec, wp = s->WCellaEffPrec;
  const int sp = s->HOverlapPrec, tp = s->WOverlapPrec;
  if (nrp < 2 || ncp < 2 || sp < 1 || tp < 1 || hp < 1 || wp < 1) return 0;
  ExtendGrid(s->u, nrp, ncp);
  ExtendGrid(s->v, nrp, ncp);
  int lastRow = -1;
  for (int i = 1; i <= g.nr; ++i) {
    int k;
    float a;
    MovingAxis((float)g.h * 0.5f + (float)((i - 1) * g.s), hp, sp, nrp, g.H, lastRow, k, a);
    int lastCol = -1;
    for (int j = 1; j <= g.nc; ++j) {
      int l;
      float b;
      MovingAxis((float)g.w * 0.5f + (float)((j - 1) * g.t), wp, tp, ncp, g.W, lastCol, l, b);
      const float ga = 1.0f - a, gb = 1.0f - b;
      for (int comp = 0; comp < 2; ++comp) {
        Vok_Real **M = comp == 0 ? s->u : s->v;
        const float val = ga * gb * M[k][l] + ga * b * M[k][l + 1] + a * gb * M[k + 1][l] +
                          a * b * M[k + 1][l + 1];
        (comp == 0 ? s->uPix : s->vPix)[i][j] = val;
      }
    }
  }
  return 0;
}
