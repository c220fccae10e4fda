/* Kovra - engine driver: settings check, working-state set-up and pass
 * schedule. */
#include <omp.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/amalloc.h"
#include "core/extract.h"
#include "core/kyomp.h"
#include "kernels/bspline.h"
#include "kernels/fftcorr.h"
#include "kernels/resample.h"
#include "piv/corrhart.h"
#include "piv/deform.h"
#include "piv/process.h"
#include "piv/validation.h"

namespace {

/* Copies and clears of the run's large fresh arrays, split over the
 * threads in one parallel loop: the first touch of a new array faults its
 * pages in, and that work is then shared instead of serial. */
struct TouchJob {
  float *dst;
  const float *src; /* NULL: clear */
  size_t n;         /* floats */
};

/* With pf, the same team then makes the coefficients of both images
 * (their sources are not among the copies' destinations, so no barrier is
 * needed between the two stages); team is then the one pf was prepared
 * for, else 0 for the guard's team (core/kyomp.h). */
void parallelTouch(std::initializer_list<TouchJob> jobs, KyPrefilterPair *pf = nullptr, int team = 0) {
  constexpr size_t kPiece = 1 << 16; /* floats per piece */
  std::vector<TouchJob> pieces;
  for (const TouchJob &j : jobs)
    for (size_t b = 0; j.dst && b < j.n; b += kPiece)
      pieces.push_back({j.dst + b, j.src ? j.src + b : nullptr, std::min(kPiece, j.n - b)});
  const long np = (long)pieces.size();
  if (team < 1) team = KyOmpTeamAll();
#pragma omp parallel default(none) shared(pieces, pf) firstprivate(np) num_threads(team)
  {
#pragma omp for schedule(static) nowait
    for (long k = 0; k < np; ++k) {
      const TouchJob &p = pieces[k];
      if (p.src)
        std::memcpy(p.dst, p.src, p.n * sizeof(float));
      else
        std::memset(p.dst, 0, p.n * sizeof(float));
    }
    if (pf) kyPrefilterPairInTeam(*pf);
  }
}

/* The floats of rows 0 .. rows-1 of a matrix with contiguous rows. */
size_t rowsSpan(float **a, int rows) {
  return (a && rows > 1) ? (size_t)(a[1] - a[0]) * (size_t)rows : 0;
}

bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

/* Codes with a deformation kernel (the resampling table). */
bool deformsImages(int code) {
  return code == 1 || code == 2 || inRange(code, 5, 7) || code == 10 || inRange(code, 22, 49) ||
         inRange(code, 52, 70);
}

/* Codes that work without deforming the images. */
bool noDeformation(int code) { return code == 0 || code == 3 || code == 4; }

/* Codes that need the coefficient images. */
bool needsCoefficients(int code) { return code == 10 || inRange(code, 52, 70); }

/* Element k of a per-pass vector, its last element beyond the end. */
int passValue(const int *v, int n, int k) { return v[k < n ? k : n - 1]; }

/* Grid points along one axis for the pass k (Refine2's rule). */
long long gridPoints(int size, const int *cell, int nCell, const int *step, int nStep, int bordo, int k) {
  const int st = passValue(step, nStep, k);
  const int ce = passValue(cell, nCell, k);
  const int eff = bordo ? 2 * st - (ce & 1) : ce;
  return ((long long)size - eff) / st + 1;
}

/* Checks the host's settings before anything is read through them: the
 * per-pass vectors exist and are not empty, steps are at least 1 and
 * windows at least 2, every pass has a grid of at least 2 x 2 points, the
 * image slots that TipoImg selects hold images, the scales are usable,
 * and every value lies in the ranges of PivSettingsRange.  0 or one of the
 * PIV_ERR_* codes (-13 for straightening without its stereo record). */
int checkSettings(const PIV_Input *p) {
  const int *vecs[] = {p->HCellaVec,      p->WCellaVec,     p->HOverlapVec,
                       p->WOverlapVec,    p->MaxDispInCCVec, p->FlagCalcVelVec,
                       p->FlagWindowingVec, p->SemiDimCalcVelVec, p->FlagDirectCorrVec};
  const int nums[] = {p->numHCellaVec,      p->numWCellaVec,     p->numHOverlapVec,
                      p->numWOverlapVec,    p->numMaxDispInCCVec, p->numFlagCalcVelVec,
                      p->numFlagWindowingVec, p->numSemiDimCalcVelVec, p->numFlagDirectCorrVec};
  int longest = 0;
  for (int k = 0; k < 9; ++k) {
    if (vecs[k] == nullptr || nums[k] < 1) return PIV_ERR_WINDOWS;
    if (k < 4 && nums[k] > longest) longest = nums[k];
  }
  for (int k = 0; k < p->numHCellaVec; ++k)
    if (p->HCellaVec[k] < 2) return PIV_ERR_WINDOWS;
  for (int k = 0; k < p->numWCellaVec; ++k)
    if (p->WCellaVec[k] < 2) return PIV_ERR_WINDOWS;
  for (int k = 0; k < p->numHOverlapVec; ++k)
    if (p->HOverlapVec[k] < 1) return PIV_ERR_WINDOWS;
  for (int k = 0; k < p->numWOverlapVec; ++k)
    if (p->WOverlapVec[k] < 1) return PIV_ERR_WINDOWS;
  switch (PivSettingsRange(p)) {
    case 0: break;
    case PIV_RANGE_IMAGE: return PIV_ERR_IMAGES;
    case PIV_RANGE_WINDOWS: return PIV_ERR_WINDOWS;
    case PIV_RANGE_NOISE: break; /* told apart by checkCodes */
    default: return PIV_ERR_WINDOW_TYPES;
  }
  for (int k = 0; k < longest; ++k) {
    if (gridPoints(p->ImgH, p->HCellaVec, p->numHCellaVec, p->HOverlapVec, p->numHOverlapVec, p->FlagBordo, k) < 2 ||
        gridPoints(p->ImgW, p->WCellaVec, p->numWCellaVec, p->WOverlapVec, p->numWOverlapVec, p->FlagBordo, k) < 2)
      return PIV_ERR_GRID;
  }
  if (p->numInitIt < 0 || p->numInitIt > 100000 || p->NIterazioni < -100000 || p->NIterazioni > 100000) return PIV_ERR_PASSES;
  const int nIter = p->NIterazioni < 0 ? -p->NIterazioni : p->NIterazioni;
  if (p->numInitIt + nIter < 1) return PIV_ERR_PASSES;
  if (p->ItAtt != -1000 && (p->ItAtt < -100000 || p->ItAtt > 100000)) return PIV_ERR_PASSES;
  if (!(p->dt != 0.0f) || !(p->RisX != 0.0f) || !(p->RisY != 0.0f) || !std::isfinite(p->dt) ||
      !std::isfinite(p->RisX) || !std::isfinite(p->RisY))
    return PIV_ERR_SCALES;
  switch (p->TipoImg) {
    case 1:
      if (p->ImgA8 == nullptr || p->ImgB8 == nullptr) return PIV_ERR_IMAGES;
      break;
    case 2:
      if (p->ImgA16 == nullptr || p->ImgB16 == nullptr) return PIV_ERR_IMAGES;
      break;
    case PIV_TIPOIMG_16BIT_WINDOW:
      if (p->ImgA16 == nullptr || p->ImgB16 == nullptr || p->ImgOffH < 0 || p->ImgOffW < 0) return PIV_ERR_IMAGES;
      break;
    default:
      if (p->rImgA == nullptr || p->rImgB == nullptr) return PIV_ERR_IMAGES;
      break;
  }
  if (p->FlagRad) {
    if (p->ImgHMem < 1 || p->ImgWMem < 1) return PIV_ERR_IMAGES;
    if (p->DatiProc == nullptr) return PIV_ERR_STRAIGHTENING;
  }
  return 0;
}

/* Interpolation-code checks; each failing test overrides the previous. */
int checkCodes(const PIV_Input *p) {
  int c = 0;
  const int ii = p->IntIniz;
  if (!(inRange(ii, 0, 7) || ii == 10 || inRange(ii, 22, 49) || inRange(ii, 52, 70))) c = PIV_ERR_IMAGE_INTERP;
  /* The last FlagInt passes switch to IntFin: it must deform the images
   * unless no pass deforms them at all, or the switch would leave the
   * previous pass's images in place. */
  if (p->FlagInt > 0 && p->IntFin != ii && !deformsImages(p->IntFin) &&
      !(noDeformation(p->IntFin) && noDeformation(ii)))
    c = PIV_ERR_IMAGE_INTERP;
  /* A dense result is the interpolated field: it needs a code that makes
   * the dense predictor in the last pass. */
  if (p->NIterazioni < 0 && noDeformation(p->FlagInt > 0 ? p->IntFin : ii)) c = PIV_ERR_IMAGE_INTERP;
  const int iv = p->IntVel;
  if (!(inRange(iv, 0, 5) || inRange(iv, 52, 70))) c = PIV_ERR_VEL_INTERP;
  if (iv == 0 && !noDeformation(ii)) c = PIV_ERR_VEL_INTERP;
  /* Straightening needs the dense fields and a deforming code. */
  if (p->FlagRad != 0 && noDeformation(ii)) c = PIV_ERR_STRAIGHTENING;
  /* Noise removal compares the two exposures pixel by pixel: only on
   * images aligned by a deformation (the more specific codes win). */
  if (c == 0 && PivSettingsRange(p) == PIV_RANGE_NOISE) c = PIV_ERR_NOISE;
  return c;
}

template <typename T>
void freeNull(T *&p) {
  handmade_aligned_free((void *)p);
  p = nullptr;
}

/* Prepares both coefficient images for the code (no-op for codes that need
 * none).  0 or -1. */
int prepareCoefficients(PIV_State *s, int code) {
  int r = 0;
  if (inRange(code, 52, 70)) {
    if (s->ImgHMem > 0 && s->ImgWMem > 0 && s->CoefA && s->CoefB && s->ImgInA && s->ImgInB) {
      /* Both images in one parallel region: the same coefficients as
       * InitDist_BSpline of each. */
      r = kySamplesToCoefficientsPair(s->ImgInA[0], s->CoefA[0], s->ImgInB[0], s->CoefB[0],
                                      s->ImgWMem, s->ImgHMem, code - 50);
    } else {
      r = InitDist_BSpline(s->ImgHMem, s->ImgWMem, s->CoefA, s->ImgInA, code - 50);
      if (r == 0) r = InitDist_BSpline(s->ImgHMem, s->ImgWMem, s->CoefB, s->ImgInB, code - 50);
    }
  } else if (code == 10) {
    r = InitDist_Linear(s->ImgHMem, s->ImgWMem, s->CoefA, s->ImgInA);
    if (r == 0) r = InitDist_Linear(s->ImgHMem, s->ImgWMem, s->CoefB, s->ImgInB);
  }
  return r != 0 ? PIV_ERR_COEFFICIENTS : 0;
}

int maxOf(const int *v, int n) {
  int m = v[0];
  for (int k = 1; k < n; ++k)
    if (v[k] > m) m = v[k];
  return m;
}

/* Per-pass values of index k. */
void passValues(PIV_State *s, int k) {
  s->MaxDispInCC = passValue(s->MaxDispInCCVec, s->numMaxDispInCCVec, k);
  s->SemiDimCalcVel = passValue(s->SemiDimCalcVelVec, s->numSemiDimCalcVelVec, k);
  s->FlagCalcVel = passValue(s->FlagCalcVelVec, s->numFlagCalcVelVec, k);
  s->FlagDirectCorr = passValue(s->FlagDirectCorrVec, s->numFlagDirectCorrVec, k);
  s->FlagWindowing = passValue(s->FlagWindowingVec, s->numFlagWindowingVec, k);
  s->FlagDoCo = s->FlagWindowing != 0 ? 1 : (s->FlagDirectCorr != 0);
  s->CorrHart = s->FlagDoCo ? CorrHart_DoCo : CorrHart_Cla;
  s->HOverlap = passValue(s->HOverlapVec, s->numHOverlapVec, k);
  s->WOverlap = passValue(s->WOverlapVec, s->numWOverlapVec, k);
  s->HCella = passValue(s->HCellaVec, s->numHCellaVec, k);
  s->WCella = passValue(s->WCellaVec, s->numWCellaVec, k);
  if (s->FlagBordo) {
    s->HCellaEff = 2 * s->HOverlap - (s->HCella & 1);
    s->WCellaEff = 2 * s->WOverlap - (s->WCella & 1);
  } else {
    s->HCellaEff = s->HCella;
    s->WCellaEff = s->WCella;
  }
  s->NCol = (s->ImgW - s->WCellaEff) / s->WOverlap + 1;
  s->NRig = (s->ImgH - s->HCellaEff) / s->HOverlap + 1;
}

/* Keeps the current grid as the previous pass's grid. */
void rememberGrid(PIV_State *s) {
  s->NColPrec = s->NCol;
  s->NRigPrec = s->NRig;
  s->HCellaEffPrec = s->HCellaEff;
  s->WCellaEffPrec = s->WCellaEff;
  s->HOverlapPrec = s->HOverlap;
  s->WOverlapPrec = s->WOverlap;
}

}  // namespace

KY_EXTERN_C_BEGIN

int AllocaAndInit(PIV_State **ps, const PIV_Input *inp) {
  if (ps == nullptr) return PIV_ERR_SETTINGS;
  *ps = nullptr;
  if (inp == nullptr) return PIV_ERR_SETTINGS;
  int c = checkSettings(inp);
  if (c != 0) return c;

  PIV_State *s = static_cast<PIV_State *>(std::calloc(1, sizeof(PIV_State)));
  if (s == nullptr) return PIV_ERR_MEMORY;
  std::memcpy(static_cast<PIV_Input *>(s), inp, sizeof(PIV_Input));
  s->DxRad = s->DyRad = nullptr; /* the state's own maps, made below */

  c = checkCodes(s);
  if (s->NIterazioni < 0) {
    s->FlagPixel = 1;
    s->NIterazioni = -s->NIterazioni;
  }
  if (c != 0) {
    std::free(s);
    return c;
  }
  auto fail = [&](int code) {
    DeAllocaTutto(s);
    return code;
  };

  const int H = s->ImgH, W = s->ImgW;
  if (s->IntIniz != 0 || s->IntFin != 0 || s->FlagPixel) {
    s->uPix = fftw_alloc2D(W + 2, H + 2);
    s->vPix = fftw_alloc2D(W + 2, H + 2);
    if (s->uPix == nullptr || s->vPix == nullptr) return fail(-1);
  }

  if (!s->FlagRad) {
    s->ImgHMem = H;
    s->ImgWMem = W;
  }
  const int HM = s->ImgHMem, WM = s->ImgWMem;
  s->ImgInA = KyAlloc2D<Vok_Real>(HM, WM, false);
  s->ImgInB = KyAlloc2D<Vok_Real>(HM, WM, false);
  /* Without straightening the working images are copies of the input
   * images (below): no need to clear them first. */
  s->ImgLavA = KyAlloc2D<Vok_Real>(H, W, s->FlagRad != 0);
  s->ImgLavB = KyAlloc2D<Vok_Real>(H, W, s->FlagRad != 0);
  if (!s->ImgInA || !s->ImgInB || !s->ImgLavA || !s->ImgLavB) return fail(-1);
  if (s->PercCap > 0.0f || s->FlagRemNoise == 1 || s->FlagRemNoise < 0) {
    s->ImgCopiaA = KyAlloc2D<Vok_Real>(H, W, false);
    s->ImgCopiaB = KyAlloc2D<Vok_Real>(H, W, false);
    if (!s->ImgCopiaA || !s->ImgCopiaB) return fail(-1);
  }

  switch (s->TipoImg) {
    case 1:
      ExtractMatUChar(inp->ImgA8, s->ImgInA, HM, WM, 0, 0);
      ExtractMatUChar(inp->ImgB8, s->ImgInB, HM, WM, 0, 0);
      break;
    case 2:
      ExtractMatSChar(inp->ImgA16, s->ImgInA, HM, WM, 0, 0);
      ExtractMatSChar(inp->ImgB16, s->ImgInB, HM, WM, 0, 0);
      break;
    case PIV_TIPOIMG_16BIT_WINDOW:
      ExtractMatSChar(inp->ImgA16, s->ImgInA, HM, WM, s->ImgOffH, s->ImgOffW);
      ExtractMatSChar(inp->ImgB16, s->ImgInB, HM, WM, s->ImgOffH, s->ImgOffW);
      break;
    default:
      break;
  }
  /* Float input without straightening: the input copies, the working
   * images (copies of the same pixels) and the cleared dense fields in one
   * parallel loop; the other cases copy the working images further on. */
  const bool floatInput = s->TipoImg != 1 && s->TipoImg != 2 && s->TipoImg != PIV_TIPOIMG_16BIT_WINDOW;
  const bool coefficients = needsCoefficients(s->IntIniz) || needsCoefficients(s->IntFin);
  if (coefficients) {
    s->CoefA = KyAlloc2D<Vok_Real>(HM, WM, false);
    s->CoefB = KyAlloc2D<Vok_Real>(HM, WM, false);
    if (!s->CoefA || !s->CoefB) return fail(-1);
  }
  bool coefficientsMade = false;
  if (floatInput && !s->FlagRad) {
    /* The B-spline coefficients of the first pass's code come from the
     * caller's images (the same pixels as the input copies) in the copies'
     * region. */
    KyPrefilterPair pf;
    /* Lane buffers for the team the region will have: one thread inside
     * a region that can open no team (an image-parallel batch). */
    const int team = KyOmpTeamAll();
    const bool withPf = inRange(s->IntIniz, 52, 70) && HM > 0 && WM > 0 &&
                        kyPrefilterPairPrepare(pf, inp->rImgA[0], s->CoefA[0], inp->rImgB[0],
                                                 s->CoefB[0], WM, HM, s->IntIniz - 50, team);
    parallelTouch({{s->ImgInA[0], inp->rImgA[0], (size_t)HM * (size_t)WM},
                   {s->ImgInB[0], inp->rImgB[0], (size_t)HM * (size_t)WM},
                   {s->ImgLavA[0], inp->rImgA[0], (size_t)H * (size_t)W},
                   {s->ImgLavB[0], inp->rImgB[0], (size_t)H * (size_t)W},
                   {s->uPix ? s->uPix[0] : nullptr, nullptr, rowsSpan(s->uPix, H + 2)},
                   {s->vPix ? s->vPix[0] : nullptr, nullptr, rowsSpan(s->vPix, H + 2)}},
                  withPf ? &pf : nullptr, team);
    coefficientsMade = withPf;
  } else if (floatInput) {
    parallelTouch({{s->ImgInA[0], inp->rImgA[0], (size_t)HM * (size_t)WM},
                   {s->ImgInB[0], inp->rImgB[0], (size_t)HM * (size_t)WM}});
  }

  InitSoglieState(s);
  s->ValFuoriA = s->ValFuoriB = 0.0f;
  s->IntAtt = s->IntIniz;

  if (coefficients && !coefficientsMade && prepareCoefficients(s, s->IntIniz) != 0) return fail(-1);

  if (s->FlagRad) {
    fftw_zeroMem2D(W + 2, H + 2, s->uPix);
    fftw_zeroMem2D(W + 2, H + 2, s->vPix);
    s->DxRad = KyAlloc2D<Vok_Real>(H, W);
    s->DyRad = KyAlloc2D<Vok_Real>(H, W);
    if (!s->DxRad || !s->DyRad) return fail(-1);
    Distorte_Image(s, s->IntIniz);
  } else if (!floatInput) {
    /* The working images, and the dense fields cleared (the driver starts
     * the first prediction from zero fields). */
    parallelTouch({{s->ImgLavA[0], s->ImgInA[0], (size_t)H * (size_t)W},
                   {s->ImgLavB[0], s->ImgInB[0], (size_t)H * (size_t)W},
                   {s->uPix ? s->uPix[0] : nullptr, nullptr, rowsSpan(s->uPix, H + 2)},
                   {s->vPix ? s->vPix[0] : nullptr, nullptr, rowsSpan(s->vPix, H + 2)}});
  }

  if (AllocaMatriciGriglia(s) != 0) return fail(-1);

  bool weights = false;
  for (int k = 0; k < s->numFlagCalcVelVec; ++k) weights = weights || s->FlagCalcVelVec[k] != 0;
  if (weights) {
    s->PesiVel = KyAlloc2D<Vok_Real>(maxOf(s->HCellaVec, s->numHCellaVec), maxOf(s->WCellaVec, s->numWCellaVec));
    if (!s->PesiVel) return fail(-1);
  }

  s->Correggi = s->FlagCorrezioneVel == 0 ? CorreggiVettori0
                : s->FlagCorrezioneVel == 1 ? CorreggiVettori1
                                            : CorreggiVettori2;
  s->Validazione =
      (s->FlagValid == 0 && s->FlagAttivaValSN == 0 && s->FlagValidNog == 1) ? ValidazioneNog : ValidazioneMedSN;
  if (s->IntCorr >= 3) {
    s->IntCorr -= 3;
    s->FlagBias = 0;
  } else {
    s->FlagBias = 1;
  }
  if (s->Out == nullptr) s->Out = OutConsole;
  s->ContRemNoise = s->FlagTempi = s->FlagStop = s->ItIniz = 0;
  *ps = s;
  return 0;
}

int Refine2(PIV_State *s, int mode) {
  if (mode == 0) {
    s->IndIt = 0;
    s->NitTot = s->NIterazioni + s->numInitIt;
    s->ItAtt = 1 - s->numInitIt;
    passValues(s, 0);
    rememberGrid(s);
    return 0;
  }
  rememberGrid(s);
  const int old = s->ItAtt;
  s->ItAtt = old + 1;
  s->IndIt += 1;
  if (old >= s->NIterazioni - s->FlagInt && s->IntAtt != s->IntFin) {
    s->IntAtt = s->IntFin;
    if (needsCoefficients(s->IntFin) && (s->CoefA == nullptr || prepareCoefficients(s, s->IntFin) != 0))
      return PIV_ERR_COEFFICIENTS;
  }
  passValues(s, s->IndIt);
  return 0;
}

KY_EXTERN_C_END
