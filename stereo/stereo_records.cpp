/* Set-up and release of the stereo geometry record and of the
 * ensemble-correlation disparity record. */
#include <cstring>

#include "core/amalloc.h"
#include "stereo/stereo.h"

namespace {

/* A zero-filled rows x cols matrix of T, or NULL (also for a size below 1). */
template <typename T>
T **alloc2(int rows, int cols) {
  // A size below 1 gives null rather than an empty matrix, so callers treat a zero-sized grid like
  // a failed allocation.
  if (rows < 1 || cols < 1) return nullptr;
  return KyAlloc2D<T>(rows, cols, true);
}

/* Replaces *slot by a new rows x cols matrix; false when it cannot be made. */
bool realloc2(Vok_Real ***slot, int rows, int cols) {
  // The old matrix is released before the new one is made, so after a failure the slot is null,
  // never the old matrix.
  KyFree(*slot);
  *slot = alloc2<Vok_Real>(rows, cols);
  return *slot != nullptr;
}

// Nulls every owned pointer without releasing it. initDatiProc runs it so that realloc2 and
// dealDatiProc later meet only null pointers or matrices they made.
void nullSlots(datiproc *dp) {
  dp->cost = nullptr;
  for (int c = 0; c < 2; ++c) {
    dp->Img8A[c] = dp->Img8B[c] = nullptr;
    dp->Img16A[c] = dp->Img16B[c] = nullptr;
    dp->ImgA[c] = dp->ImgB[c] = nullptr;
    dp->ImgRadA[c] = dp->ImgRadB[c] = nullptr;
    dp->dX[c] = dp->dY[c] = nullptr;
  }
}

// The memset also zeroes every array pointer, so call this only after deallocaStructDispAvgCorr or
// on a fresh record. The fields set after it are the non-zero defaults.
void resetDac(DispAvgCorr *dac) {
  std::memset(dac, 0, sizeof(*dac));
  dac->nIterMaxValid = 5;
  dac->numStd = 3.0f;
  dac->minStdDOrt = 0.2f;
  dac->minStdDPar = 0.2f;
  dac->minStdMaxCC = 0.2f;
}

}  // namespace

KY_EXTERN_C_BEGIN

int initDatiProc(datiproc *dp) {
  if (!dp) return STEREO_ERR_NULL;
  dp->FlagCoordRad = 0;
  nullSlots(dp);
  return 0;
}

// frameSel <= 0 makes the B images, frameSel >= 0 makes the A images, and 0 makes both; dX and dY
// are always made. ImgH, ImgW, ImgHRad and ImgWRad must be set first. On failure it returns at
// once, and matrices already made stay in dp for dealDatiProc.
int allocImgsDatiProc(datiproc *dp, int frameSel) {
  if (!dp) return STEREO_ERR_NULL;
  for (int c = 0; c < 2; ++c) {
    if (frameSel <= 0) {
      if (!realloc2(&dp->ImgB[c], dp->ImgH, dp->ImgW)) return STEREO_ERR_MEMORY;
      if (!realloc2(&dp->ImgRadB[c], dp->ImgHRad, dp->ImgWRad)) return STEREO_ERR_MEMORY;
    }
    if (frameSel >= 0) {
      if (!realloc2(&dp->ImgA[c], dp->ImgH, dp->ImgW)) return STEREO_ERR_MEMORY;
      if (!realloc2(&dp->ImgRadA[c], dp->ImgHRad, dp->ImgWRad)) return STEREO_ERR_MEMORY;
    }
    if (!realloc2(&dp->dX[c], dp->ImgHRad, dp->ImgWRad)) return STEREO_ERR_MEMORY;
    if (!realloc2(&dp->dY[c], dp->ImgHRad, dp->ImgWRad)) return STEREO_ERR_MEMORY;
  }
  return 0;
}

// Releases only the raw 8- and 16-bit camera frames; the processed, dewarped and displacement
// matrices stay.
int DeallImgDatiproc(datiproc *dp) {
  if (!dp) return STEREO_ERR_NULL;
  for (int c = 0; c < 2; ++c) {
    KyFree(dp->Img8A[c]);
    KyFree(dp->Img8B[c]);
    KyFree(dp->Img16A[c]);
    KyFree(dp->Img16B[c]);
  }
  return 0;
}

// The slots are not nulled here; DeallocaDisparityAvgCor calls initDatiProc afterwards for that.
int dealDatiProc(datiproc *dp) {
  if (!dp) return STEREO_ERR_NULL;
  DeallImgDatiproc(dp);
  KyFree(dp->cost);
  for (int c = 0; c < 2; ++c) {
    KyFree(dp->ImgA[c]);
    KyFree(dp->ImgB[c]);
    KyFree(dp->ImgRadA[c]);
    KyFree(dp->ImgRadB[c]);
    KyFree(dp->dX[c]);
    KyFree(dp->dY[c]);
  }
  return 0;
}

int InitDisparityAvgCor(datiproc *dp, DispAvgCorr *dac) {
  // dp is initialised even when dac is null, and the result for a null dp is ignored.
  initDatiProc(dp);
  if (!dac) return STEREO_ERR_NULL;
  resetDac(dac);
  return 0;
}

int deallocaStructDispAvgCorr(DispAvgCorr *dac) {
  if (!dac) return STEREO_ERR_NULL;
  KyFree(dac->teta);
  KyFree(dac->dOrt);
  KyFree(dac->dPar);
  KyFree(dac->dParOld);
  KyFree(dac->widthPar);
  KyFree(dac->maxCC);
  KyFree(dac->x);
  KyFree(dac->y);
  KyFree(dac->z);
  KyFree(dac->info);
  KyFree(dac->tanCsi);
  KyFree(dac->CC);
  KyFree(dac->CCrot);
  return 0;
}

int InitAllocDisparityAvgCor(datiproc *dp, DispAvgCorr *dac, SPIVinput *job) {
  if (!dp || !dac || !job) return STEREO_ERR_NULL;
  dp->RigaPart = job->RigaPart;
  dp->ColPart = job->ColPart;
  dp->Sfas = job->Sfas;
  // A zero Sfas forces FlagImgProc 1. Otherwise FlagImgTau 1 gives 1 and 2 gives -1, and any other
  // value gives 0 and is rewritten to 0 in job.
  if (job->Sfas == 0) {
    dp->FlagImgProc = 1;
  } else if (job->FlagImgTau == 1) {
    dp->FlagImgProc = 1;
  } else if (job->FlagImgTau == 2) {
    dp->FlagImgProc = -1;
  } else {
    dp->FlagImgProc = 0;
    job->FlagImgTau = 0;
  }
  dac->RisxRadd = dp->RisxRadd;

  /* 64-bit intermediates: the sizes come from configuration files. */
  const long long H = dac->HGrid ? ((long long)dp->ImgHRad - dac->HCella) / dac->HGrid : 0;
  const long long W = dac->WGrid ? ((long long)dp->ImgWRad - dac->WCella) / dac->WGrid : 0;
  const long long nImg = (long long)job->LastImg - job->FirstImg + 1;
  auto clampInt = [](long long v) {
    return (int)(v > 0x7fffffffLL ? 0x7fffffffLL : (v < -0x7fffffffLL ? -0x7fffffffLL : v));
  };
  dac->H = clampInt(H);
  dac->W = clampInt(W);
  dac->ic = (dac->HCella - 1) / 2;
  dac->jc = (dac->WCella - 1) / 2;
  dac->NImg = clampInt(nImg);
  // H, W, ic, jc and NImg are already stored when these checks fail, but no array has been made.
  // For example H 3 and W 3 pass the H*W check, since 9 is below 10 and so is refused.
  if (H < 3 || W < 3 || H * W < 10) return STEREO_ERR_FEW_CELLS;
  if (dac->HCella < 1 || dac->WCella < 1 || dac->N_NormEpi < 0) return STEREO_ERR_FEW_CELLS;
  // With FlagImgProc 0 the image count doubles; for example images 1..50 give NImg 100.
  if (dp->FlagImgProc == 0) dac->NImg = clampInt(2 * nImg);

  // Releases any arrays of an earlier call before the new ones are made.
  deallocaStructDispAvgCorr(dac);
  const int h = dac->H, w = dac->W;
  Vok_Real ***cells[] = {&dac->teta, &dac->dOrt, &dac->dPar, &dac->dParOld, &dac->widthPar,
                         &dac->maxCC, &dac->x,    &dac->y,    &dac->z,       &dac->info};
  for (Vok_Real ***slot : cells) {
    *slot = alloc2<Vok_Real>(h, w);
    if (!*slot) return STEREO_ERR_MEMORY;
  }
  dac->tanCsi = KyAlloc3D<Vok_Real>(h, w, 2, true);
  if (!dac->tanCsi) return STEREO_ERR_MEMORY;
  /* The 4-D blocks: refuse element counts that do not fit the allocator's
   * int dimensions and size arithmetic. */
  const long long cc = (long long)h * w * dac->HCella * dac->WCella;
  // For example N_NormEpi 3 gives 7 rotated rows per cell.
  const long long rotRows = 2LL * dac->N_NormEpi + 1;
  const long long ccr = (long long)h * w * rotRows * dac->WCella;
  // The counts are checked in 64 bits before the int casts and AmallocCore's int sizes are used.
  if (cc > (1LL << 40) || ccr > (1LL << 40) || rotRows > 0x7fffffffLL) return STEREO_ERR_MEMORY;
  dac->CC = static_cast<Vok_Real ****>(
      AmallocCore(1, (int)sizeof(Vok_Real), nullptr, 4, h, w, dac->HCella, dac->WCella));
  if (!dac->CC) return STEREO_ERR_MEMORY;
  dac->CCrot = static_cast<Vok_Real ****>(
      AmallocCore(1, (int)sizeof(Vok_Real), nullptr, 4, h, w, (int)rotRows, dac->WCella));
  if (!dac->CCrot) return STEREO_ERR_MEMORY;
  return 0;
}

int DeallocaDisparityAvgCor(datiproc *dp, DispAvgCorr *dac) {
  dealDatiProc(dp);
  deallocaStructDispAvgCorr(dac);
  // The record is released first and then re-initialised, so it can go back to
  // InitAllocDisparityAvgCor.
  initDatiProc(dp);
  if (dac) resetDac(dac);
  return 0;
}

KY_EXTERN_C_END
