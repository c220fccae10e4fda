/* Kovra - PIV_Input set-up, release, parameter check and engine messages. */
#include "piv/piv_records.h"

#include <cstdio>
#include <cstdlib>

#include "core/amalloc.h"

namespace {

/* The nine per-pass vectors, in record order. */
int **vecSlots(PIV_Input *p, int idx) {
  // The addresses of the nine per-pass vector pointers, in the same order as the record, so that
  // initVecsIvar and DeallocaVecsIvar can treat them in one loop over 0..8; idx is not checked and
  // must lie in that range.
  int **slots[9] = {&p->HCellaVec,      &p->WCellaVec,        &p->HOverlapVec,
                    &p->WOverlapVec,    &p->MaxDispInCCVec,   &p->FlagCalcVelVec,
                    &p->FlagWindowingVec, &p->SemiDimCalcVelVec, &p->FlagDirectCorrVec};
  // A pointer to the record's own field: writing through it changes the record, not a copy.
  return slots[idx];
}

// Both bounds are inclusive.
bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A vector counts as present only when it has a pointer and at least one element; every check that
// reads vec[0] or vec[n - 1] depends on this.
bool hasVec(const int *vec, int n) { return vec != nullptr && n >= 1; }

/* Last element of a vector (present, n >= 1). */
int lastOf(const int *vec, int n) { return vec[n - 1]; }

/* True when the last element is not above the smallest one. */
bool lastIsSmallest(const int *vec, int n) {
  // Needs n >= 1, since vec[0] is read before the loop.
  int mn = vec[0];
  for (int k = 1; k < n; ++k)
    if (vec[k] < mn) mn = vec[k];
  // The last element can be at most the minimum only by being equal to it: {32, 16, 16} gives 16
  // <= 16, true; {16, 32, 24} gives 24 <= 16, false.
  return vec[n - 1] <= mn;
}

/* (size - cell) / step >= 1, truncating; a non-positive step counts as a
 * result below 1.  Computed in 64 bits so that no operand overflows. */
bool atLeastOneStep(long long size, long long cell, long long step) {
  // A zero step would divide by zero, so it is rejected first.
  if (step == 0) return false;
  // Integer division truncates: size 512, cell 64, step 32 gives 448 / 32 = 14; size 95, cell 64,
  // step 32 gives 31 / 32 = 0, which fails.
  long long q = (size - cell) / step;
  return q >= 1;
}

bool validInterp(int code) {
  // Three separate accepted bands: 14..21, 50..51 and anything above 70 are rejected.
  return inRange(code, 0, 13) || inRange(code, 22, 49) || inRange(code, 52, 70);
}

/* Window-type codes of the weighting windows. */
bool windowType(int t) { return inRange(t, 0, 10) || inRange(t, 21, 23) || inRange(t, 100, 200); }

// An empty vector (n <= 0) passes, because the loop never runs.
bool allIn(const int *v, int n, int lo, int hi) {
  for (int k = 0; k < n; ++k)
    if (!inRange(v[k], lo, hi)) return false;
  return true;
}

// As with allIn, n <= 0 passes.
bool allWindowTypes(const int *v, int n) {
  for (int k = 0; k < n; ++k)
    if (!windowType(v[k])) return false;
  return true;
}

// Codes 0, 3 and 4 are the integer-shift schemes that leave the two exposures unaligned; every
// other code counts as deforming.
bool deforms(int code) { return !(code == 0 || code == 3 || code == 4); }

/* Walks the pass schedule of the engine: true when noise removal is active
 * in a pass whose interpolation code leaves the images unaligned.  Pass t
 * (after the first) uses IntFin once t - 1 >= N - FlagInt, else IntIniz;
 * noise removal is active when FlagRemNoise is 1 and t > 0, or when it is
 * negative and t > N + FlagRemNoise. */
bool noiseOnUnaligned(const PIV_Input *p) {
  // Only FlagRemNoise 1 or a negative value turns noise removal on; 0 and values from 2 up never
  // trigger the error.
  if (!(p->FlagRemNoise == 1 || p->FlagRemNoise < 0)) return false;
  // When both codes deform, no pass can be unaligned, whatever the schedule.
  if (deforms(p->IntIniz) && deforms(p->IntFin)) return false;
  // The pass count is the absolute value of NIterazioni, taken in 64 bits so that negating the
  // most negative int cannot overflow.
  const long long n = p->NIterazioni < 0 ? -(long long)p->NIterazioni : p->NIterazioni;
  // ItAtt equal to -1000 means no initial field; then the passes start from 1 - numInitIt.
  // Example: numInitIt 2, NIterazioni 3 gives first -1, last 3, so passes t = 0..3.
  const bool field = p->ItAtt != -1000;
  const long long first = field ? p->ItAtt : 1LL - p->numInitIt;
  const long long last = n + (field ? p->ItAtt : 0);
  // Bounds the loop length; counts this large are rejected elsewhere, so nothing is reported here.
  if (last - first > 400000) return false; /* out of range: the engine refuses the counts */
  for (long long t = first + 1; t <= last; ++t) {
    // The last FlagInt passes use IntFin: with last 3 and FlagInt 1, only t = 3 has t - 1 >= 2.
    const int code = (t - 1 >= last - p->FlagInt) ? p->IntFin : p->IntIniz;
    // A negative FlagRemNoise limits removal to the final passes: with last 3 and FlagRemNoise -1,
    // only t = 3 passes t > 2.
    const bool noise = p->FlagRemNoise == 1 ? t > 0 : t > last + p->FlagRemNoise;
    if (noise && !deforms(code)) return true;
  }
  return false;
}

// snprintf bounds the copy to MAX_CHAR bytes including the terminator; a NULL destination is
// skipped and 0 is returned either way.
int writeText(char *dst, const char *text) {
  if (dst != nullptr) std::snprintf(dst, MAX_CHAR, "%s", text);
  return 0;
}

}  // namespace

KY_EXTERN_C_BEGIN

int initVecsIvar(PIV_Input *p) {
  // Sets the nine pointers to NULL without freeing them, so it belongs before any vector is
  // allocated, not on a record that already holds vectors.
  if (p == nullptr) return PIV_ERR_NULL;
  for (int k = 0; k < 9; ++k) *vecSlots(p, k) = nullptr;
  return 0;
}

int DeallocaVecsIvar(PIV_Input *p) {
  // Each non-NULL vector is released with std::free and then set to NULL, so the vectors must come
  // from the malloc family.
  if (p == nullptr) return PIV_ERR_NULL;
  for (int k = 0; k < 9; ++k) {
    int **slot = vecSlots(p, k);
    if (*slot != nullptr) {
      std::free(*slot);
      *slot = nullptr;
    }
  }
  return 0;
}

int DeallocaImgIvar(PIV_Input *p) {
  if (p == nullptr) return 0;
  // TipoImg chooses the one image pair that is released: 1 the 8-bit pair, 2 or the 16-bit window
  // type the 16-bit pair, and any other value rImgA and rImgB. The other pairs are not touched.
  if (p->TipoImg == 1) {
    handmade_aligned_free(p->ImgA8);
    handmade_aligned_free(p->ImgB8);
  } else if (p->TipoImg == 2 || p->TipoImg == PIV_TIPOIMG_16BIT_WINDOW) {
    handmade_aligned_free(p->ImgA16);
    handmade_aligned_free(p->ImgB16);
  } else {
    handmade_aligned_free(p->rImgA);
    handmade_aligned_free(p->rImgB);
  }
  return 0;
}

namespace {

/* The settings on which the processing-parameter defaults and the facade's
 * defaults agree. */
void applySharedDefaults(PIV_Input *p) {
  // Sets only scalar settings; vectors, images and callbacks are left as they are.
  p->FlagBordo = 0;
  p->IntIniz = 1;
  p->FlagInt = 0;
  p->FlagValid = 2;
  p->SemiDimValid = 1;
  p->PassoValid = 1;
  p->SogliaMed = 2.0f;
  p->ErroreMed = 0.5f;
  p->FlagAttivaValSN = 2;
  p->SogliaSN = 1.5f;
  p->SogliaFcl = 0.3f;
  p->FlagValidNog = 0;
  p->SogliaMedia = 0.0f;
  p->SogliaNumVet = 0.0f;
  p->SogliaNoise = 2.0f;
  p->SogliaStd = 3.0f;
  p->FlagCorrHart = 0;
  p->FlagSecMax = 1;
  p->FlagCorrezioneVel = 1;
  p->InfoSi = 1.0f;
  p->InfoNo = 0.0f;
  p->FlagCalcVel = 0;
  p->FlagWindowing = 0;
  p->SemiDimCalcVel = 0;
  p->FlagDirectCorr = 1;
  p->FlagSommaProd = 1;
  p->flagAdaptive = 0;
  p->LarMin = 1;
  p->LarMax = 16;
  p->ItAtt = -1000;
  p->FlagFilt = 0;
  p->CutOffH = 18.0f;
  p->CutOffW = 18.0f;
  p->VelCutH = -1.0f;
  p->VelCutW = -1.0f;
  p->FlagRemNoise = 0;
}

}  // namespace

// Unlike initVecsIvar, a NULL record returns 0 here.
int DefaultValues(PIV_Input *p) {
  if (p == nullptr) return 0;
  // The vector pointers are set to NULL first, so calling this on a record that owns vectors drops
  // them without freeing.
  initVecsIvar(p);
  applySharedDefaults(p);
  p->NIterazioni = 0;
  p->IntFin = 1;
  p->IntCorr = 0;
  p->IntVel = 1;
  p->MaxC = 0.75f;
  p->MinC = 0.4f;
  p->PercFc = -3.0f;
  p->PercCap = -0.001f;
  p->FlagNumThreads = 0;
  return 0;
}

// Does not touch the per-pass vectors; the image pointers and output callbacks are set explicitly
// instead.
int DefaultValuesFacade(PIV_Input *p, fptrOutStr outVideo, fptrOutStr outLog) {
  if (p == nullptr) return PIV_ERR_NULL;
  applySharedDefaults(p);
  p->RisX = 1.0f;
  p->RisY = 1.0f;
  p->dt = 1000.0f;
  p->FlagLog = 1;
  p->NIterazioni = 1;
  p->IntFin = 53;
  p->IntCorr = 1;
  p->IntVel = 53;
  p->MaxC = 0.4f;
  p->MinC = 0.1f;
  p->PercFc = 0.01f;
  p->PercCap = -1.05f;
  p->NomeFile = nullptr;
  p->TipoImg = 3;
  p->Out = nullptr;
  p->OutVideo = outVideo;
  p->OutLog = outLog;
  p->DatiProc = nullptr;
  p->FlagRad = 0;
  p->ImgA8 = nullptr;
  p->ImgB8 = nullptr;
  p->ImgA16 = nullptr;
  p->ImgB16 = nullptr;
  return 0;
}

// p must not be NULL. The groups are tested in a fixed order and the first failure is returned:
// image size, windows, velocity window, windowing, weighting, noise. Velocity-window sizes are
// checked only when their vector is present, and LarMin and LarMax only when flagAdaptive >= 1.
int PivSettingsRange(const PIV_Input *p) {
  if (!inRange(p->ImgH, 1, PIV_MAX_IMAGE_SIDE) || !inRange(p->ImgW, 1, PIV_MAX_IMAGE_SIDE)) return PIV_RANGE_IMAGE;
  if (!allIn(p->HCellaVec, p->numHCellaVec, 2, PIV_MAX_WINDOW) ||
      !allIn(p->WCellaVec, p->numWCellaVec, 2, PIV_MAX_WINDOW) ||
      !allIn(p->HOverlapVec, p->numHOverlapVec, 1, PIV_MAX_WINDOW) ||
      !allIn(p->WOverlapVec, p->numWOverlapVec, 1, PIV_MAX_WINDOW))
    return PIV_RANGE_WINDOWS;
  if ((p->SemiDimCalcVelVec && !allIn(p->SemiDimCalcVelVec, p->numSemiDimCalcVelVec, -PIV_MAX_WINDOW, PIV_MAX_WINDOW)) ||
      (p->flagAdaptive >= 1 && (!inRange(p->LarMin, 0, PIV_MAX_WINDOW) || !inRange(p->LarMax, 0, PIV_MAX_WINDOW))))
    return PIV_RANGE_VELWIN;
  if (p->FlagWindowingVec && !allWindowTypes(p->FlagWindowingVec, p->numFlagWindowingVec)) return PIV_RANGE_WINDOWING;
  if (p->FlagCalcVelVec && !allWindowTypes(p->FlagCalcVelVec, p->numFlagCalcVelVec)) return PIV_RANGE_WEIGHTING;
  if (noiseOnUnaligned(p)) return PIV_RANGE_NOISE;
  return 0;
}

int VerificaInputPivProcess(const PIV_Input *p) {
  // A NULL record is reported as a grid error.
  if (p == nullptr) return PIV_ERR_CHK_GRID;
  /* Without the four window and step vectors no grid can be made. */
  if (!hasVec(p->HCellaVec, p->numHCellaVec) || !hasVec(p->WCellaVec, p->numWCellaVec) ||
      !hasVec(p->HOverlapVec, p->numHOverlapVec) || !hasVec(p->WOverlapVec, p->numWOverlapVec))
    return PIV_ERR_CHK_GRID;

  /* 1. First-pass grid. */
  {
    // Read as 64-bit values so that 2 * step cannot overflow; with FlagBordo the span is twice the
    // step instead of the window. Example: ImgH 512, window 64, step 32 gives 14 steps and passes.
    const long long hs = p->HOverlapVec[0], ws = p->WOverlapVec[0];
    const long long a = p->FlagBordo ? 2 * hs : p->HCellaVec[0];
    const long long b = p->FlagBordo ? 2 * ws : p->WCellaVec[0];
    if (!atLeastOneStep(p->ImgH, a, hs) || !atLeastOneStep(p->ImgW, b, ws)) return PIV_ERR_CHK_GRID;
  }
  /* 2-4. Interpolation codes. */
  if (!validInterp(p->IntIniz)) return PIV_ERR_CHK_IMG_INTERP;
  // The initial and final image schemes share one error code.
  if (!validInterp(p->IntFin)) return PIV_ERR_CHK_IMG_INTERP;
  // IntVel accepts 1..5 or 52..70.
  if (!inRange(p->IntVel, 1, 5) && !inRange(p->IntVel, 52, 70)) return PIV_ERR_CHK_VEL_INTERP;
  if (!inRange(p->IntCorr, 0, 5)) return PIV_ERR_CHK_CORR_INTERP;
  /* 5-6. Velocity weighting and validation. */
  if (p->FlagCalcVel == -1) return PIV_ERR_CHK_CALC_VEL;
  // The median-kernel test just below applies only when FlagValid is not 0.
  if (!inRange(p->FlagValid, 0, 2)) return PIV_ERR_CHK_VALID;
  /* The median test gathers its neighbourhood into buffers of 121 vectors:
   * at most an 11 x 11 lattice, whatever the spacing. */
  if (p->FlagValid != 0 && (!inRange(p->SemiDimValid, 1, 5) || p->PassoValid < 1)) return PIV_ERR_CHK_MEDIAN;
  /* 7-9. Flags. */
  if (!inRange(p->FlagValidNog, 0, 1)) return PIV_ERR_CHK_VALID_NOG;
  // Both flags must be 0 or 1.
  if (!inRange(p->FlagSecMax, 0, 1)) return PIV_ERR_CHK_SEC_MAX;
  if (!inRange(p->FlagSommaProd, 0, 1)) return PIV_ERR_CHK_SOMMA_PROD;
  /* 10. Final grid steps. */
  if (lastOf(p->WOverlapVec, p->numWOverlapVec) < 1) return PIV_ERR_CHK_LAST_STEP;
  // The final steps are checked separately from the first-pass grid, which reads only element 0.
  if (lastOf(p->HOverlapVec, p->numHOverlapVec) < 1) return PIV_ERR_CHK_LAST_STEP;
  /* 11. Outlier replacement. */
  if (!inRange(p->FlagCorrezioneVel, 0, 2)) return PIV_ERR_CHK_CORRECTION;
  /* 12. Field filter. */
  if (p->FlagFilt != 0) {
    // Written as a negated comparison, so a NaN cut-off is rejected as well.
    if (!(p->CutOffH < (float)p->ImgH) || !(p->CutOffW < (float)p->ImgW)) return PIV_ERR_CHK_CUTOFF;
  }
  /* 13-14. Thresholds. */
  if (!(p->SogliaSN > 1.0f)) return PIV_ERR_CHK_SN;
  // A NaN threshold fails both comparisons and is rejected.
  if (!(p->SogliaFcl >= 0.0f && p->SogliaFcl <= 1.0f)) return PIV_ERR_CHK_FCL;
  /* 15. The final window and step are the smallest of their sequences. */
  if (!lastIsSmallest(p->WCellaVec, p->numWCellaVec)) return PIV_ERR_CHK_LAST_WCELL;
  // Each sequence is tested on its own, with windows before steps and width before height.
  if (!lastIsSmallest(p->HCellaVec, p->numHCellaVec)) return PIV_ERR_CHK_LAST_HCELL;
  if (!lastIsSmallest(p->WOverlapVec, p->numWOverlapVec)) return PIV_ERR_CHK_LAST_WSTEP;
  if (!lastIsSmallest(p->HOverlapVec, p->numHOverlapVec)) return PIV_ERR_CHK_LAST_HSTEP;
  /* 16. Ranges of every value the engine sizes or doubles (the tests above
   * compute in 64 bits, so they hold for any value). */
  switch (PivSettingsRange(p)) {
    // Each range group maps to its own check code.
    case PIV_RANGE_IMAGE: return PIV_ERR_CHK_IMAGE;
    case PIV_RANGE_WINDOWS: return PIV_ERR_CHK_WINDOWS;
    case PIV_RANGE_VELWIN: return PIV_ERR_CHK_VELWIN;
    case PIV_RANGE_WINDOWING: return PIV_ERR_CHK_WINDOWING;
    case PIV_RANGE_WEIGHTING: return PIV_ERR_CHK_WEIGHTING;
    case PIV_RANGE_NOISE: return PIV_ERR_CHK_NOISE;
    // Any other value, including 0, means every range holds.
    default: return 0;
  }
}

// Covers the check codes -16 to -41, one text per code in descending order.
int Err_VerificaInputPivProcess(int code, char *dst) {
  static const char *const texts[] = {
      /* -16 */ "Unidentified interpolation scheme for the velocity field - par#10 of the process cfg file",
      /* -17 */ "Unidentified interpolation scheme for the correlation peak - par#9 of the process cfg file",
      /* -18 */ "Unidentified type of windowing - par#26 of the process cfg file",
      /* -19 */ "Unidentified type of windowing for the calculation of the velocity - par#27 of the process cfg file",
      /* -20 */ "Unidentified validation flag - par#15 of the process cfg file",
      /* -21 */ "Unidentified flag Prod or sum of the correlations",
      /* -22 */ "Error Flag direct correlation on the final iterations - par#11 of the process cfg file",
      /* -23 */ "Uncorrect grid distance: it has to be >0 - par#3-4 of the process cfg file",
      /* -24 */ "Unidentified Flag for the correction of outliers - par#23 of the process cfg file",
      /* -25 */ "Uncompatible parameter for filtering - par#26 of the process cfg file",
      /* -26 */ "Initial and final dimensions of the interrogation spots are not compatible - par#1-2 of the process cfg file",
      /* -27 */ "It's not possible to create at least 2*2 vectors - check the dimension of the region of interest and of the interrogations spots",
      /* -28 */ "Unidentified interpolation scheme - par#6-7 of the process cfg file",
      /* -29 */ "S/N threshold is less than zero - par#20 of the process cfg file",
      /* -30 */ "The final width of the image has to be the smallest one of the sequence - par#2 of the process cfg file",
      /* -31 */ "The final height of the image has to be the smallest one of the sequence - par#1 of the process cfg file",
      /* -32 */ "The final grid distance along the x direction has to be has to be the smallest one of the sequence - par#4 of the process cfg file",
      /* -33 */ "The final grid distance along the y direction has to be has to be the smallest one of the sequence - par#3 of the process cfg file",
      /* -34 */ "Threshold of the correlation factor should be inside [0 1]- par#21 of the process cfg file",
      /* -35 */ "The dimension of the median validation kernel  should be inside [1 5]- par#16 of the process cfg file",
      /* -36 */ "Unidentified validation flag - par#38 of the process cfg file",
      /* -37 */ "Unidentified validation flag - par#34 of the process cfg file",
      /* -38 */ "Interrogation windows must be 2 to 65536 pixels and grid distances 1 to 65536 pixels - par#1-4 of the process cfg file",
      /* -39 */ "Sizes of the velocity-update window (SemiDimCalcVel, and LarMin, LarMax with the adaptive window) must lie in 0 to 65536 pixels",
      /* -40 */ "Noise removal needs an image interpolation scheme that deforms the images: with the integer-shift schemes 0, 3 and 4 the two exposures are not aligned and the removal erases the particles",
      /* -41 */ "The image size (ImgH, ImgW) must lie in 1 to 1048576 pixels",
  };
  // The index is -16 - code, so -16 gives 0 and -41 gives 25, the last of the 26 texts. Codes
  // outside this band leave dst untouched.
  if (code <= -16 && code >= -41) writeText(dst, texts[-16 - code]);
  return 0;
}

int Err_PivProcess(int code, char *dst) {
  // text stays NULL for unlisted codes, so dst is written only for the codes in the switch.
  const char *text = nullptr;
  switch (code) {
    case PIV_ERR_MEMORY: text = "Not enough memory"; break;
    case PIV_ERR_FEW_VALID: text = "Not enough correct vectors: check the validation criteria"; break;
    case PIV_ERR_FEW_COMPUTED:
      text = "Too low signal (more than 75% of the vectors are not calculated): check the validation criteria";
      break;
    case PIV_ERR_INITIAL_FIELD: text = "Uncompatible plt input file"; break;
    case PIV_ERR_IMAGE_INTERP:
      text = "Unidentified type of image interpolation scheme - par#6-7 of the process cfg file";
      break;
    case PIV_ERR_VEL_INTERP:
      text = "Unidentified type of velocity interpolation scheme - par#10 of the process cfg file";
      break;
    case PIV_ERR_SETTINGS:
      text = "The final dimensions of the interrogation spot can not be larger than the initial ones - par#1-2 of "
             "the process cfg file";
      break;
    case PIV_ERR_STRAIGHTENING:
      text = "Straightening of the image is not compatible with the interpolation scheme";
      break;
    case PIV_ERR_WINDOWS:
      text = "Per-pass window or grid-distance vectors missing, empty or out of range (windows 2 to 65536 pixels, "
             "grid distances 1 to 65536 pixels)";
      break;
    case PIV_ERR_GRID:
      text = "A pass has fewer than 2*2 vectors: the images are too small for its interrogation windows and grid "
             "distances";
      break;
    case PIV_ERR_PASSES:
      text = "Number of passes out of range: numInitIt 0 to 100000, NIterazioni -100000 to 100000, at least one "
             "pass, ItAtt -100000 to 100000";
      break;
    case PIV_ERR_SCALES: text = "dt, RisX and RisY must be finite and not zero"; break;
    case PIV_ERR_IMAGES: text = "Images missing, or image size out of range (1 to 1048576 pixels)"; break;
    case PIV_ERR_WINDOW_TYPES:
      text = "Unidentified window type in FlagWindowingVec or FlagCalcVelVec, or velocity-update window "
             "(SemiDimCalcVel, LarMin, LarMax) out of range";
      break;
    case PIV_ERR_NOISE:
      text = "Noise removal needs an image interpolation scheme that deforms the images (not 0, 3 or 4) in the "
             "passes where it applies";
      break;
    case PIV_ERR_STOPPED: text = "Error in Out function "; break;
    default: break;
  }
  // The return value is 0 whether or not a text was written.
  if (text != nullptr) writeText(dst, text);
  return 0;
}

KY_EXTERN_C_END
