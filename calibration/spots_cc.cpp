/* Kovra - correlation spot finder, its template and the finder set-up. */
#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/spots.h"
#include "calibration/spots_priv.h"
#include "core/amalloc.h"
#include "kernels/fftcorr.h"

using kyspots::inMargin;
using kyspots::planeImage;

// Shifts the window to zero mean and scales it so that the sum of its squares is 1; for example
// {1, 3} has mean 2 and energy 2 and becomes {-0.707, 0.707}. It returns KY_SPOT_ERR_FLAT and
// leaves the values untouched for a null or empty window, for one whose mean lies within 1e-6 of
// zero, and for one with no spread about the mean.
int NormalizzaUnaCC(float **a, int H, int W) {
  if (!a || H < 1 || W < 1) return KY_SPOT_ERR_FLAT;
  const double n = (double)H * (double)W;
  double sum = 0;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) sum += a[i][j];
  const float mean = (float)(sum / n);
  if (std::fabs(mean) < 1e-6f) return KY_SPOT_ERR_FLAT;
  // Energy about the mean in a second pass: exact zero for a flat window,
  // which is refused instead of being scaled by an infinite factor.
  const double meanD = sum / n;
  double energy = 0;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      const double d = a[i][j] - meanD;
      energy += d * d;
    }
  if (!(energy > 0)) return KY_SPOT_ERR_FLAT;
  const double s = std::fabs(std::sqrt(1.0 / energy));
  if (!std::isfinite(s)) return KY_SPOT_ERR_FLAT;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) a[i][j] = (float)((a[i][j] - mean) * s);
  return 0;
}

namespace {

// C++ % keeps the sign of v, so a negative remainder is moved up by n: v = -3, n = 10 gives 7.
// Needs n > 0.
int wrapIndex(long v, long n) {
  long r = v % n;
  if (r < 0) r += n;
  return (int)r;
}

// Largest power of two not above n: 1000 gives 512, and any n below 2 gives 1.
int largestPow2(long n) {
  long p = 1;
  while (p * 2 <= n) p *= 2;
  return (int)p;
}

/* Frees a padded FFT array held in the record. */
void freeFFT(float **&a) {
  if (a) handmade_aligned_free(a);
  // Resetting to null lets the failure paths call this twice on the same field and lets hasPitch
  // see that the array is gone.
  a = nullptr;
}

/* True when a padded array has the row pitch of a D-wide window. */
bool hasPitch(float **a, int D) { return a && (a[1] - a[0]) == 2 * (D / 2 + 1); }

/* Template of |FlagPos| = 1: the circular autocorrelation of an image window,
 * written into tpl (D x D) as sign * A / f0 clamped to [-1, 1].  false when
 * memory or a plan cannot be obtained. */
bool autocorrTemplate(const Calib *c, unsigned short **img, float **tpl, int D) {
  const int k = c->piano;
  const long H = c->ImgH, W = c->ImgW;
  long r0 = 0, c0 = 0, rows = 0, cols = 0;
  // PuTrovaCC[k] gives the correlation window of plane k as first row, first column, row count and
  // column count.
  if (c->PuTrovaCC && c->PuTrovaCC[k]) {
    r0 = c->PuTrovaCC[k][0];
    c0 = c->PuTrovaCC[k][1];
    rows = c->PuTrovaCC[k][2];
    cols = c->PuTrovaCC[k][3];
  }
  // A window that does not lie inside the image is replaced by the default.
  if (rows < 1 || cols < 1 || r0 < 0 || c0 < 0 || r0 + rows > H || c0 + cols > W) {
    // Default window: the largest power-of-two block centred in the image, so H = 1000 gives 512
    // rows starting at row 244.
    rows = largestPow2(H);
    cols = largestPow2(W);
    r0 = (H - rows) / 2;
    c0 = (W - cols) / 2;
  }
  const int R = (int)rows, C = (int)cols;
  float **a = fftw_alloc2D(C, R);
  float **b = fftw_alloc2D(C, R);
  bool ok = a && b;
  if (ok) {
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < C; ++j) a[i][j] = b[i][j] = img[r0 + i][c0 + j];
    // Both copies are normalised so that the zero-lag autocorrelation comes out near 1.
    NormalizzaUnaCC(a, R, C);
    NormalizzaUnaCC(b, R, C);
    fftwf_plan pA = nullptr, pB = nullptr, pInv = nullptr;
    ok = Cross_CorrConPlan(a, b, R, C, &pA, &pB, &pInv, 0) == 0 &&
         Cross_CorrConPlan(a, b, R, C, &pA, &pB, &pInv, 1) == 0;
    // The release call runs whether or not the two calls before it succeeded.
    Cross_CorrConPlan(a, b, R, C, &pA, &pB, &pInv, -1);
  }
  if (ok) {
    float **A = b;  // zero lag at [0][0]
    // Using 1 % R and 1 % C keeps the lag-1 and lag-2 reads inside arrays that are only one or two
    // wide.
    const float f1 = (A[1 % R][0] + A[0][1 % C]) / 2;
    const float f2 = (A[2 % R][0] + A[0][2 % C]) / 2;
    // [0][0] carries the noise peak: extrapolate it from its neighbours.
    float f0 = (4 * f1 - f2) / 3;
    if (!(f1 < f0 && f0 < 1 && f0 > 0)) f0 = 1;
    const int h = (int)(D * 0.5);
    const float sign = (float)c->FlagPos;
    for (int i = 0; i < D; ++i)
      for (int j = 0; j < D; ++j) {
        // The template centre h holds zero lag, and wrapIndex reads negative lags from the far end
        // of the circular result: with D = 15, tpl[0][0] reads A[R-7][C-7]. Dividing by an f0
        // below 1 can push values past 1, hence the clamp.
        const float t = A[wrapIndex(i - h, R)][wrapIndex(j - h, C)] * sign / f0;
        tpl[i][j] = std::min(1.0f, std::max(-1.0f, t));
      }
  }
  // Both arrays are freed on every path, including failed allocation.
  if (a) handmade_aligned_free(a);
  if (b) handmade_aligned_free(b);
  return ok;
}

/* Drawn templates: Gaussian (k = 6) or disc with an edge (k = 4, 5). */
void drawnTemplate(const Calib *c, float **tpl, int D, int k) {
  const int h = (int)(D * 0.5);
  const float s = c->FlagPos > 0 ? 1.0f : -1.0f;
  if (k == 6) {
    float G = (float)(2 * (c->WinH + c->WinW) / 5);
    if (G < 1) G = 1;  // tiny search windows: keep the width finite
    std::vector<float> g(D);
    for (int i = 0; i < D; ++i) {
      const float d = (float)(i - h);
      // Separable Gaussian: at d = G/2 the factor is exp(-2), about 0.135.
      g[i] = std::exp(-8.0f * d * d / (G * G));
    }
    for (int i = 0; i < D; ++i)
      for (int j = 0; j < D; ++j) tpl[i][j] = s * g[i] * g[j];
    return;
  }
  // k = 4 gives a rim falloff one tenth of the diameter wide and k = 5 gives one half as wide;
  // with WinH = WinW = 20, L = 8 and R = 4, so k = 4 gives w = 0.8.
  const double e = k == 4 ? 0.1 : 0.5;
  const double L = (c->WinH + c->WinW) / 5.0;
  const double R = L / 2;
  // The floor keeps w nonzero when the search window sizes sum to 0.
  const double w = std::max(e * L, 1e-3);
  for (int i = 0; i < D; ++i)
    for (int j = 0; j < D; ++j) {
      const double di = i - h, dj = j - h;
      const double r2 = di * di + dj * dj;
      if (r2 < R * R) {
        tpl[i][j] = s;
      } else {
        // Outside the disc the value decays from s at the rim, so the edge has no jump.
        const double d = std::sqrt(r2) - R;
        tpl[i][j] = (float)(s * std::exp(-8.0 * d * d / (w * w)));
      }
    }
}

}  // namespace

int InitTrovaPuntoCC(Calib *c) {
  if (!c) return KY_SPOT_ERR_TEMPLATE;
  if (allocaCCMask(c) != 0) return KY_SPOT_ERR_TEMPLATE;
  const int D = c->DimWinCC;
  // The finder is installed first, so after a failed set-up TrovaPuntoCCe still runs and refuses
  // through its own set-up checks.
  c->fTrovaPunto = TrovaPuntoCCe;
  // Any plans from an earlier set-up are released before the arrays are freed and reallocated.
  Cross_CorrConPlanUnaFissa(c->ccWin, c->ccTpl, D, D, &c->ccPlans.pA, &c->ccPlans.pB,
                            &c->ccPlans.pInv, -1);
  freeFFT(c->ccWin);
  freeFFT(c->ccTpl);
  if (D < 3) return KY_SPOT_ERR_TEMPLATE;
  c->ccWin = fftw_alloc2D(D, D);
  c->ccTpl = fftw_alloc2D(D, D);
  if (!c->ccWin || !c->ccTpl) {
    freeFFT(c->ccWin);
    freeFFT(c->ccTpl);
    return KY_SPOT_ERR_TEMPLATE;
  }
  unsigned short **img = planeImage(c);
  if (!img) return KY_SPOT_ERR_TEMPLATE;
  // The brightest pixel scales the display picture only.
  const int M = TrovaMaxImg(img, (int)c->ImgH, (int)c->ImgW);
  // InitTrovaPunto sends only 1, 4, 5 and 6 here: 1 builds the template from the image and the
  // other values draw one.
  const int k = std::abs(c->FlagPos);
  if (k == 1) {
    if (!autocorrTemplate(c, img, c->ccTpl, D)) return KY_SPOT_ERR_TEMPLATE;
  } else {
    drawnTemplate(c, c->ccTpl, D, k);
  }
  // Picture of the dot for display.
  if (c->ccMask && c->piano < c->NumpianiMask && c->ccMask[c->piano]) {
    float **mask = c->ccMask[c->piano];
    for (int i = 0; i < D; ++i)
      for (int j = 0; j < D; ++j) {
        const float t = c->ccTpl[i][j];
        // For a dark dot, t + 1 maps the centre (t = -1) to 0 and a flat background (t = 0) to M,
        // so the picture shows a dark dot on a bright ground.
        mask[i][j] = std::max(0.0f, c->FlagPos > 0 ? M * t : M * (t + 1));
      }
  }
  // Normalised only after the picture is drawn, so the picture uses the template values in [-1,
  // 1].
  NormalizzaUnaCC(c->ccTpl, D, D);
  if (Cross_CorrConPlanUnaFissa(c->ccWin, c->ccTpl, D, D, &c->ccPlans.pA, &c->ccPlans.pB,
                                &c->ccPlans.pInv, 0) != 0)
    return KY_SPOT_ERR_TEMPLATE;
  return 0;
}

int TrovaPuntoCCe(Calib *c, int row, int col, double *X, double *Y) {
  unsigned short **img = planeImage(c);
  if (!img) return KY_SPOT_ERR_NOT_SET_UP;
  const int D = c->DimWinCC;
  // The pitch test checks that both arrays were made for the current DimWinCC, and the plan tests
  // check that set-up finished.
  if (D < 3 || !hasPitch(c->ccWin, D) || !hasPitch(c->ccTpl, D) || !c->ccPlans.pA ||
      !c->ccPlans.pB || !c->ccPlans.pInv)
    return KY_SPOT_ERR_NOT_SET_UP;
  const int h = (int)(D / 2.0);
  float **win = c->ccWin;
  for (int i = 0; i < D; ++i) {
    // Rows and columns wrap around the image edges, and long arithmetic keeps row - h + i from
    // overflowing.
    const unsigned short *src = img[wrapIndex((long)row - h + i, c->ImgH)];
    for (int j = 0; j < D; ++j) win[i][j] = src[wrapIndex((long)col - h + j, c->ImgW)];
  }
  if (NormalizzaUnaCC(win, D, D) != 0) return KY_SPOT_ERR_FLAT;
  // The correlation result is written back into win, and the peak search reads it there.
  if (Cross_CorrConPlanUnaFissa(win, c->ccTpl, D, D, &c->ccPlans.pA, &c->ccPlans.pB,
                                &c->ccPlans.pInv, 1) != 0)
    return KY_SPOT_ERR_NOT_SET_UP;
  int pi = 0, pj = 0;
  // The first maximum in scan order wins ties. Its neighbours for the fit wrap, as the correlation
  // is circular.
  float m = win[0][0];
  for (int i = 0; i < D; ++i)
    for (int j = 0; j < D; ++j)
      if (win[i][j] > m) {
        m = win[i][j];
        pi = i;
        pj = j;
      }
  const float dx = (float)MaxPar(win[pi][(pj + D - 1) % D], m, win[pi][(pj + 1) % D]);
  const float dy = (float)MaxPar(win[(pi + D - 1) % D][pj], m, win[(pi + 1) % D][pj]);
  if (m < c->Threshold) return KY_SPOT_ERR_LOW_PEAK;
  // Indices above D/2 are negative shifts: with D = 15, pi = 13 gives row - 2.
  const float yy = (float)(row + pi - (pi > D / 2 ? D : 0)) + dy;
  const float xx = (float)(col + pj - (pj > D / 2 ? D : 0)) + dx;
  *Y = yy;
  *X = xx;
  // X and Y are written even when the margin code is returned.
  return inMargin(*X, *Y, c->ImgW, c->ImgH) ? KY_SPOT_ERR_MARGIN : 0;
}

int InitTrovaPunto(Calib *c) {
  if (!c || !c->flagPlane || c->piano < 0 || c->piano >= c->Numpiani) return KY_SPOT_ERR_PLANE;
  // When the plane does not ask for a new finder, the current finder is kept and 0 is returned.
  if (!(c->flagPlane[c->piano] & KY_PLANE_FINDER)) return 0;
  switch (c->FlagPos) {
    case 2: c->fTrovaPunto = TrovaPuntoWhite; break;
    case -2: c->fTrovaPunto = TrovaPuntoBlack; break;
    case 3: c->fTrovaPunto = TrovaPuntoWhiteGeom; break;
    case -3: c->fTrovaPunto = TrovaPuntoBlackGeom; break;
    case 1: case -1: case 4: case -4: case 5: case -5: case 6: case -6: {
      const int r = InitTrovaPuntoCC(c);
      // The flag is cleared whether or not the set-up succeeded, so later calls do not rebuild the
      // finder until the flag is set again.
      c->flagPlane[c->piano] &= ~KY_PLANE_FINDER;
      return r;
    }
    // An unknown FlagPos leaves both the flag and the finder as they were.
    default: return KY_SPOT_ERR_FLAG_POS;
  }
  c->flagPlane[c->piano] &= ~KY_PLANE_FINDER;
  return 0;
}
