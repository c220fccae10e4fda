/* Kovra - correlation workspace of the window loop: set-up, window weights,
 * bias-compensation weights and release. */
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "core/amalloc.h"
#include "core/kovra_lock.h"
#include "kernels/fftcorr.h"
#include "piv/corrloop.h"
#include "piv/winloc.h"

namespace {

/* Padded FFT array of H rows and W columns. */
float **allocPadded(int H, int W) { return fftw_alloc2D(W, H); }

/* Releases an aligned block and clears the pointer. */
template <typename T>
void freeBlock(T *&p) {
  handmade_aligned_free((void *)p);
  p = nullptr;
}

/* Row weights r(y) and column weights c(x) of the direct correlation, such
 * that r(y) c(x) = w[y][x] for separable weights. */
void directCorrWeights(DatiCorr *dc) {
  const int H = dc->H, W = dc->W;
  const float centre = dc->Pesi[H / 2][W / 2];
  const float norm = centre > 0.0f ? std::sqrt(centre) : 1.0f;
  float sr = 0.0f, sc = 0.0f;
  for (int y = 0; y < H; ++y) {
    dc->PesiRig[y] = dc->Pesi[y][W / 2] / norm;
    sr += dc->PesiRig[y];
  }
  for (int x = 0; x < W; ++x) {
    dc->PesiCol[x] = dc->Pesi[H / 2][x] / norm;
    sc += dc->PesiCol[x];
  }
  dc->SommaPesiRig = sr;
  dc->SommaPesiCol = sc;
}

}  // namespace

KY_EXTERN_C_BEGIN

int SetWindowing(float **w, int H, int W, int type) {
  if (!w || H < 1 || W < 1) return CORR_ERR_ARGS;
  if (type <= 0) {
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) w[i][j] = 1.0f;
    return 0;
  }
  Vok_Real *r = nullptr, *c = nullptr;
  int code = WinLoc(H, type, &r);
  if (code == 0) code = WinLoc(W, type, &c);
  if (code == 0) {
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) w[i][j] = c[j] * r[i];
  }
  handmade_aligned_free(r);
  handmade_aligned_free(c);
  return code;
}

int InitializeTrovaMax(DatiPicco *dp, int W, int H) {
  if (!dp) return CORR_ERR_ARGS;
  dp->W = W;
  dp->H = H;
  SetLimitiPicco(dp);
  return dp->Bias ? 0 : CORR_ERR_NO_BIAS;
}

int InitializeWinDatiCorr(DatiCorr *dc) {
  if (!dc || !dc->Picco || dc->H < 1 || dc->W < 1) return CORR_ERR_ARGS;
  const int H = dc->H, W = dc->W;
  float **b = static_cast<float **>(AmallocCore(0, (int)sizeof(float), nullptr, 2, H, W));
  if (!b) return CORR_ERR_MEMORY;
  if (dc->Picco->Bias) handmade_aligned_free(dc->Picco->Bias);
  dc->Picco->Bias = b;

  if (!dc->FlagBias) {
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) b[r][c] = 1.0f;
    return 0;
  }
  if (dc->FlagWindowing < 1) {
    for (int r = 0; r < H; ++r) {
      const int sr = r < H / 2 ? r : H - r;
      const float fr = 1.0f / (1.0f - (float)sr / (float)H);
      for (int c = 0; c < W; ++c) {
        const int sc = c < W / 2 ? c : W - c;
        b[r][c] = fr * (1.0f / (1.0f - (float)sc / (float)W));
      }
    }
    return 0;
  }

  /* Weighted windows: the fall-off of the correlation with the shift is the
   * correlation of the weights with a window of ones, R(sr, sc) = the sum
   * of the weights over the overlap of the window with itself moved by
   * (sr, sc).  It is taken from a summed-area table of the weights (exact
   * sums, no FFT); M is its largest value over all shifts. */
  std::vector<double> tab;
  try {
    tab.assign((size_t)(H + 1) * (size_t)(W + 1), 0.0);
  } catch (...) {
    return CORR_ERR_MEMORY;
  }
  auto T = [&](int y, int x) -> double & { return tab[(size_t)y * (W + 1) + x]; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) T(y + 1, x + 1) = dc->Pesi[y][x] + T(y, x + 1) + T(y + 1, x) - T(y, x);
  auto R = [&](int sr, int sc) {
    const int y0 = std::max(0, sr), y1 = std::min(H, H + sr);
    const int x0 = std::max(0, sc), x1 = std::min(W, W + sc);
    if (y1 <= y0 || x1 <= x0) return 0.0;
    return T(y1, x1) - T(y0, x1) - T(y1, x0) + T(y0, x0);
  };
  double M = R(0, 0);
  for (int sr = -H + 1; sr < H; ++sr)
    for (int sc = -W + 1; sc < W; ++sc) M = std::max(M, R(sr, sc));
  for (int sr = -(H / 2); sr <= H - 1 - H / 2; ++sr)
    for (int sc = -(W / 2); sc <= W - 1 - W / 2; ++sc) {
      const double r = R(sr, sc);
      const double v = M / r;
      b[(sr + H) % H][(sc + W) % W] = (r > 0.0 && std::isfinite(v)) ? (float)v : 1.0f;
    }
  return 0;
}

int InitDatiCorr(PIV_State *s, DatiCorr *dc, int H, int W) {
  if (!dc) return CORR_ERR_ARGS;
  std::memset(dc, 0, sizeof(*dc));
  dc->DCUltimaCol = dc->DCUltimaFine = dc->DCUltimaRig = INT_MAX;
  if (!s || H < 1 || W < 1) return CORR_ERR_ARGS;
  dc->FlagWindowing = s->FlagWindowing;
  dc->Picco = static_cast<DatiPicco *>(std::calloc(1, sizeof(DatiPicco)));
  if (!dc->Picco) return CORR_ERR_WORKSPACE;

  dc->W = W;
  dc->H = H;
  dc->A = allocPadded(H, W);
  dc->B = allocPadded(H, W);
  dc->A2 = allocPadded(H, W);
  dc->B2 = allocPadded(H, W);
  dc->AW = allocPadded(H, W);
  dc->BW = allocPadded(H, W);
  dc->PesiFFT = allocPadded(H, W);
  dc->Pesi = static_cast<float **>(AmallocCore(0, (int)sizeof(float), nullptr, 2, H, W));
  if (!dc->A || !dc->B || !dc->A2 || !dc->B2 || !dc->AW || !dc->BW || !dc->PesiFFT || !dc->Pesi)
    return CORR_ERR_WORKSPACE;
  dc->Accum = allocPadded(H, W);
  if (!dc->Accum) return CORR_ERR_WORKSPACE;
  dc->DCSomme = static_cast<float *>(
      handmade_aligned_malloc(sizeof(float) * (size_t)DC_NUM_SOMME * (size_t)W, 64));
  dc->PesiRig = static_cast<float *>(handmade_aligned_malloc(sizeof(float) * (size_t)H, 64));
  dc->PesiCol = static_cast<float *>(handmade_aligned_malloc(sizeof(float) * (size_t)W, 64));
  dc->DCScratch =
      static_cast<float *>(handmade_aligned_malloc(sizeof(float) * 6 * (size_t)(H + 2), 64));
  dc->Coppia = static_cast<float *>(
      handmade_aligned_malloc(sizeof(float) * 2 * (size_t)H * (size_t)W, 64));
  dc->Coppia2 = static_cast<float *>(
      handmade_aligned_malloc(sizeof(float) * 2 * (size_t)H * (size_t)W, 64));
  if (!dc->DCSomme || !dc->PesiRig || !dc->PesiCol || !dc->DCScratch || !dc->Coppia ||
      !dc->Coppia2)
    return CORR_ERR_WORKSPACE;

  if (SetWindowing(dc->Pesi, H, W, dc->FlagWindowing) != 0) return CORR_ERR_WORKSPACE;

  /* The weights also go into the weight-spectrum array; padding zeroed so
   * that the array holds defined values when its spectrum is taken. */
  fftw_zeroMem2D(W, H, dc->PesiFFT);
  float sum = 0.0f;
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      dc->PesiFFT[r][c] = dc->Pesi[r][c];
      sum += dc->Pesi[r][c];
    }
  dc->MediaPesi = sum / (float)(H * W);
  directCorrWeights(dc);

  dc->FlagBias = s->FlagBias;
  DatiPicco *dp = dc->Picco;
  dp->CC = dc->A;
  dp->W = W;
  dp->H = H;
  dp->MaxDispInCC = s->MaxDispInCC;
  dp->Bias = nullptr;
  dc->OffRig = dc->OffCol = 0;
  SetLimitiPicco(dp);

  if (InitializeWinDatiCorr(dc) != 0) return CORR_ERR_WORKSPACE;
  return 0;
}

void DeallocDatiCorr(DatiCorr *dc) {
  if (!dc) return;
  bool anyPlan = false;
  for (fftwf_plan p : dc->Piani) anyPlan = anyPlan || p != nullptr;
  if (anyPlan) {
    KyLockGuard g;
    for (fftwf_plan &p : dc->Piani)
      if (p) {
        fftwf_destroy_plan(p);
        p = nullptr;
      }
  }
  if (dc->Picco) {
    handmade_aligned_free(dc->Picco->Bias);
    std::free(dc->Picco);
  }
  freeBlock(dc->A);
  freeBlock(dc->B);
  freeBlock(dc->A2);
  freeBlock(dc->B2);
  freeBlock(dc->AW);
  freeBlock(dc->BW);
  freeBlock(dc->Pesi);
  freeBlock(dc->PesiFFT);
  freeBlock(dc->Accum);
  freeBlock(dc->DCSomme);
  freeBlock(dc->PesiRig);
  freeBlock(dc->PesiCol);
  freeBlock(dc->DCScratch);
  freeBlock(dc->Coppia);
  freeBlock(dc->Coppia2);
  freeBlock(dc->PesiVelRig);
  freeBlock(dc->PesiVelCol);
  std::memset(dc, 0, sizeof(*dc));
}

KY_EXTERN_C_END
