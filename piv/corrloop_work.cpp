/* Kovra - correlation workspace of the window loop: set-up, window weights,
 * bias-compensation weights and release. */
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/amalloc.h"
#include "core/kovra_lock.h"
#include "kernels/fftcorr.h"
#include "piv/corrloop.h"
#include "piv/winloc.h"

namespace {

/* Padded FFT arrays and their release. */
float **allocPadded(int H, int W) { return fftw_alloc2D(W, H); }

/* Releases an aligned block and clears the pointer. */
template <typename T>
void freeBlock(T *&p) {
  handmade_aligned_free((void *)p);
  p = nullptr;
}

/* Row weights r(y) and column weights c(x) of the direct correlation, such
 * that r(y) c(x) = w[y][x] for separable weights. */
void pesiDirectCorr(DatiCorr *dc) {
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
  if (!w || H < 1 || W < 1) return -1;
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
  if (!dp) return -1;
  dp->W = W;
  dp->H = H;
  SetLimitiPicco(dp);
  return dp->Bias ? 0 : -1;
}

int InitializeWinDatiCorr(DatiCorr *dc) {
  if (!dc || !dc->Picco || dc->H < 1 || dc->W < 1) return -1;
  const int H = dc->H, W = dc->W;
  float **b = static_cast<float **>(AmallocCore(0, (int)sizeof(float), nullptr, 2, H, W));
  if (!b) return -1;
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
   * correlation of the weights with a window of ones. */
  const int H2 = 2 * H, W2 = 2 * W;
  float **first = allocPadded(H2, W2);
  float **second = allocPadded(H2, W2);
  if (!first || !second) {
    handmade_aligned_free(first);
    handmade_aligned_free(second);
    return -1;
  }
  fftw_zeroMem2D(W2, H2, first);
  fftw_zeroMem2D(W2, H2, second);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      first[H / 2 + r][W / 2 + c] = dc->Pesi[r][c];
      second[H / 2 + r][W / 2 + c] = 1.0f;
    }
  fftwf_plan p1 = nullptr, p2 = nullptr, p5 = nullptr;
  int rc = Cross_CorrConPlan(first, second, H2, W2, &p1, &p2, &p5, 0);
  if (rc == 0) rc = Cross_CorrConPlan(first, second, H2, W2, &p1, &p2, &p5, 1);
  Cross_CorrConPlan(first, second, H2, W2, &p1, &p2, &p5, -1);
  if (rc == 0) {
    float M = second[0][0];
    for (int r = 0; r < H2; ++r)
      for (int c = 0; c < W2; ++c)
        if (second[r][c] > M) M = second[r][c];
    for (int sr = -(H / 2); sr <= H - 1 - H / 2; ++sr)
      for (int sc = -(W / 2); sc <= W - 1 - W / 2; ++sc) {
        const float R = second[(sr + H2) % H2][(sc + W2) % W2];
        const float v = M / R;
        b[(sr + H) % H][(sc + W) % W] = (R > 0.0f && std::isfinite(v)) ? v : 1.0f;
      }
  }
  handmade_aligned_free(first);
  handmade_aligned_free(second);
  return rc == 0 ? 0 : -1;
}

int InitDatiCorr(PIV_State *s, DatiCorr *dc, int H, int W) {
  if (!dc) return -1;
  std::memset(dc, 0, sizeof(*dc));
  dc->DCUltimaCol = dc->DCUltimaFine = dc->DCUltimaRig = INT_MAX;
  if (!s || H < 1 || W < 1) return -1;
  dc->FlagWindowing = s->FlagWindowing;
  dc->Picco = static_cast<DatiPicco *>(std::calloc(1, sizeof(DatiPicco)));
  if (!dc->Picco) return -1;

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
    return -1;
  dc->Accum = allocPadded(H, W);
  if (!dc->Accum) return -1;
  dc->DCSomme = static_cast<float *>(
      handmade_aligned_malloc(sizeof(float) * (size_t)DC_NUM_SOMME * (size_t)W, 64));
  dc->PesiRig = static_cast<float *>(handmade_aligned_malloc(sizeof(float) * (size_t)H, 64));
  dc->PesiCol = static_cast<float *>(handmade_aligned_malloc(sizeof(float) * (size_t)W, 64));
  dc->DCScratch =
      static_cast<float *>(handmade_aligned_malloc(sizeof(float) * 6 * (size_t)(H + 2), 64));
  if (!dc->DCSomme || !dc->PesiRig || !dc->PesiCol || !dc->DCScratch) return -1;

  if (SetWindowing(dc->Pesi, H, W, dc->FlagWindowing) != 0) return -1;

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
  pesiDirectCorr(dc);

  dc->FlagBias = s->FlagBias;
  DatiPicco *dp = dc->Picco;
  dp->CC = dc->A;
  dp->W = W;
  dp->H = H;
  dp->MaxDispInCC = s->MaxDispInCC;
  dp->Bias = nullptr;
  dc->OffRig = dc->OffCol = 0;
  SetLimitiPicco(dp);

  if (InitializeWinDatiCorr(dc) != 0) return -1;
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
  freeBlock(dc->PesiVelRig);
  freeBlock(dc->PesiVelCol);
  std::memset(dc, 0, sizeof(*dc));
}

KY_EXTERN_C_END
