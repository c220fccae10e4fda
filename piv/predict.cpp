/* Velocity prediction: dispatch, optional low-pass filter and displacement
 * limit. */
#include "core/kyomp.h"
#include "kernels/fftfilter.h"
#include "piv/predict.h"
#include "piv/predict_priv.h"

using namespace kypredict;

extern "C" {

// Clips both dense displacement fields to half of the first pass's window: WCellaVec[0] = 32
// limits uPix to -16..16.
int LimitDisplacementExtrapolatedVel(PIV_State *s) {
  Geometry g;
  if (!ReadGeometry(s, g) || !s->HCellaVec || !s->WCellaVec) return PREDICT_ERR_STATE;
  const Vok_Real bu = (Vok_Real)s->WCellaVec[0] * 0.5f;
  const Vok_Real bv = (Vok_Real)s->HCellaVec[0] * 0.5f;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < g.H; ++i) {
    Vok_Real *u = s->uPix[i], *v = s->vPix[i];
    for (int j = 0; j < g.W; ++j) {
      u[j] = u[j] > bu ? bu : (u[j] < -bu ? -bu : u[j]);
      v[j] = v[j] > bv ? bv : (v[j] < -bv ? -bv : v[j]);
    }
  }
  return 0;
}

int Extrapolate_Vel(PIV_State *s) {
  if (!s) return PREDICT_ERR_STATE;
  // IntAtt 0, 3 and 4 deform no image, so no dense field is needed and the call succeeds with
  // nothing changed.
  if (s->IntAtt == 0 || s->IntAtt == 3 || s->IntAtt == 4) return 0;
  Geometry g;
  if (!ReadGeometry(s, g)) return PREDICT_ERR_STATE;
  const int code = s->IntVel;
  // Codes outside the listed ones leave uPix and vPix as they are, and those fields still go
  // through the filter and the limit.
  if (code == 1) {
    Extrapolate_Vel_Bilineare1(s);
  } else if (code == 2) {
    Extrapolate_Vel_Simplessi(s);
  } else if (code == 3 || code == 4) {
    /* A resampler that cannot be prepared leaves no usable buffers: stop. */
    if (Extrapolate_Vel_ZeroPadADUnaVar(s, s->u, s->uPix) != 0) return PREDICT_ERR_PREDICTOR;
    if (Extrapolate_Vel_ZeroPadADUnaVar(s, s->v, s->vPix) != 0) return PREDICT_ERR_PREDICTOR;
  } else if (code == 5) {
    if (Extrapolate_Vel_Linear(s) != 0) return PREDICT_ERR_PREDICTOR;
  } else if (code >= 52 && code <= 70) {
    // The B-spline degree is the code minus 50, so code 53 gives a cubic.
    if (Extrapolate_Vel_BSpline2D(s, code - 50) != 0) return PREDICT_ERR_PREDICTOR;
  }
  if (s->FlagFilt == 1) {
    const int fu = FilterAD(s->uPix, g.H, g.W, s->CutOffH, s->CutOffW, s->VelCutH, s->VelCutW);
    const int fv = FilterAD(s->vPix, g.H, g.W, s->CutOffH, s->CutOffW, s->VelCutH, s->VelCutW);
    // Both components are filtered before either result is checked.
    if (fu != 0 || fv != 0) return PREDICT_ERR_FILTER;
  }
  // The limit runs last, so it bounds the filtered field.
  if (s->FlagAttivaValSN & 4) {
    if (LimitDisplacementExtrapolatedVel(s) != 0) return PREDICT_ERR_STATE;
  }
  return 0;
}

}  // extern "C"
