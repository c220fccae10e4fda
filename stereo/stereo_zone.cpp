/* Common zone of the two cameras on the laser plane and the dewarped grid
 * that covers it. */
#include <climits>
#include <cmath>
#include <cstdlib>

#include "stereo/stereo.h"

namespace {

/* Truncation toward zero into an int; non-finite values give 0 and values
 * beyond the int range are clamped (the corner is then flagged anyway). */
int truncToInt(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= (double)INT_MAX) return INT_MAX;
  if (v <= (double)-INT_MAX) return -INT_MAX;
  return (int)v;
}

int absSpan(int a, int b) {
  const long long d = std::llabs((long long)a - (long long)b);
  return d > INT_MAX ? INT_MAX : (int)d;
}

/* Outside the processed image size (NaN counts as outside). */
bool outside(const datiproc *dp, double X, double Y) {
  return !(X >= 0.0 && X < (double)dp->ImgW && Y >= 0.0 && Y < (double)dp->ImgH);
}

/* A positive whole number of pixels from a float ratio, or 0 when the ratio
 * is not finite, below 1 or beyond the int range. */
int pixelCount(float q) {
  if (!(q >= 1.0f && q < 2147483520.0f)) return 0;
  return (int)q;
}

}  // namespace

KY_EXTERN_C_BEGIN

int ZonaCom(datiproc *dp) {
  if (!dp || !dp->IntPar || !dp->cost || !dp->cost[0] || !dp->cost[1]) return STEREO_ERR_NO_MAPPING;
  if (dp->FlagZonaCom == 0) {
    dp->xinf = dp->xinfZC;
    dp->yinf = dp->yinfZC;
    dp->xsup = dp->xsupZC;
    dp->ysup = dp->ysupZC;
  }
  const float a = dp->PianoLaser[0], b = dp->PianoLaser[1], c = dp->PianoLaser[2];
  const float cx[4] = {dp->xinf, dp->xinf, dp->xsup, dp->xsup};
  const float cy[4] = {dp->yinf, dp->ysup, dp->yinf, dp->ysup};
  int mask = 0;
  for (int cam = 0; cam < 2; ++cam) {
    for (int k = 0; k < 4; ++k) {
      const float z = a + b * cx[k] + c * cy[k];
      double X = 0.0, Y = 0.0;
      dp->IntPar(cx[k], cy[k], z, &X, &Y, dp->cost[cam]);
      if (outside(dp, X, Y)) mask |= 1 << (k + 4 * cam);
      if (k == 0) {
        dp->Xinf[cam] = truncToInt(X);
        dp->Yinf[cam] = truncToInt(Y);
      } else if (k == 3) {
        dp->Xsup[cam] = truncToInt(X);
        dp->Ysup[cam] = truncToInt(Y);
      }
    }
    dp->h[cam] = absSpan(dp->Ysup[cam], dp->Yinf[cam]);
    dp->w[cam] = absSpan(dp->Xsup[cam], dp->Xinf[cam]);
  }
  dp->ImgHRad = dp->h[0] > dp->h[1] ? dp->h[0] : dp->h[1];
  dp->ImgWRad = dp->w[0] > dp->w[1] ? dp->w[0] : dp->w[1];
  auto fail = [dp]() {
    dp->ImgHRad = dp->ImgWRad = 0;
    return STEREO_ERR_EMPTY_ZONE;
  };
  if (dp->ImgHRad < 1 || dp->ImgWRad < 1) return fail();

  const float spanX = dp->xsup - dp->xinf, spanY = dp->ysup - dp->yinf;
  dp->RisxRadd = std::fabs(spanX / (float)dp->ImgWRad);
  dp->RisyRadd = std::fabs(spanY / (float)dp->ImgHRad);
  const bool keepX =
      dp->FlagCoordRad == 1 || (dp->FlagCoordRad == 0 && dp->RisxRadd < dp->RisyRadd);
  if (keepX) {
    dp->ImgHRad = pixelCount(std::fabs(spanY / dp->RisxRadd));
    if (dp->ImgHRad < 1) return fail();
    dp->RisyRadd = std::fabs(spanY / (float)dp->ImgHRad);
  } else {
    dp->ImgWRad = pixelCount(std::fabs(spanX / dp->RisyRadd));
    if (dp->ImgWRad < 1) return fail();
    dp->RisxRadd = std::fabs(spanX / (float)dp->ImgWRad);
  }
  if (!std::isfinite(dp->RisxRadd) || !std::isfinite(dp->RisyRadd) || dp->RisxRadd <= 0.0f ||
      dp->RisyRadd <= 0.0f)
    return fail();
  return mask;
}

int checkPointZonaComune(datiproc *dp, double *X, double *Y, double *cost, float x, float y) {
  if (!dp || !X || !Y || !cost || !dp->IntPar) return STEREO_ERR_NULL;
  const float z = dp->PianoLaser[0] + dp->PianoLaser[1] * x + dp->PianoLaser[2] * y;
  dp->IntPar(x, y, z, X, Y, cost);
  if (!(*X >= 0.0 && *X < (double)dp->ImgW)) return STEREO_POINT_OUT_X;
  if (!(*Y >= 0.0 && *Y < (double)dp->ImgH)) return STEREO_POINT_OUT_Y;
  return 0;
}

KY_EXTERN_C_END
