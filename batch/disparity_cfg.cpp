/* Configuration files of the two disparity runs. */
#include <climits>
#include <cmath>
#include <cstring>

#include "core/kylog.h"
#include "batch/cfgproc.h"
#include "stereo/disparity.h"
#include "batch/disparity_job_priv.h"
#include "batch/disparity_runs.h"

using kystereo::CfgLines;

namespace {

/* Runs one read step and returns from the caller on failure. */
#define KY_READ(expr)        \
  do {                       \
    const int r_ = (expr);   \
    if (r_ != 0) return r_;  \
  } while (0)

/* End row or column turned into a size; the offset and the end come from
 * the file, so the difference is taken in 64 bits. */
int sizeFromEnd(int end, int first) {
  // size = end - first, with no +1; e.g. end 1024 and first 0 give 1024. The result is clamped to
  // the int range.
  const long long d = (long long)end - first;
  return d > INT_MAX ? INT_MAX : (d < INT_MIN ? INT_MIN : (int)d);
}

}  // namespace

KY_EXTERN_C_BEGIN

int LeggiCfgDisparityMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp) {
  // A missing record is reported as an open failure.
  if (!job || !inp || !dp) return KY_ERR_CFG_OPEN;
  CfgLines f(path);
  if (!f.open()) return KY_ERR_CFG_OPEN;
  static const char *const kTags[] = {"%SP00005"};
  // KY_READ returns the first nonzero code at once; the fields read before it keep their values.
  KY_READ(f.tag(job->Tag, kTags, 1));
  KY_READ(f.readText(job->nomecal));
  KY_READ(f.readText(job->percorsocal));
  KY_READ(f.readInt(&dp->FlagInt));
  KY_READ(f.readInt(&job->salvarad));
  KY_READ(f.readInt(&job->FirstImg));
  KY_READ(f.readInt(&job->LastImg));
  KY_READ(f.readInt(&job->Digit));
  KY_READ(f.readText(job->ImgRoot));
  KY_READ(f.readText(job->InDir));
  KY_READ(f.readText(job->InExt));
  KY_READ(f.readText(job->OutRoot));
  KY_READ(f.readText(job->OutDir));
  KY_READ(f.readText(job->OutExt));
  KY_READ(f.readInt(&job->OutFlag));
  KY_READ(f.readInt(&job->WrtFlag));
  KY_READ(f.readInt(&job->RigaPart));
  KY_READ(f.readInt(&job->ColPart));
  // The two end values must follow RigaPart and ColPart, because each one is turned into a size
  // relative to them.
  int end = 0;
  KY_READ(f.readInt(&end));
  dp->ImgH = sizeFromEnd(end, job->RigaPart);
  KY_READ(f.readInt(&end));
  dp->ImgW = sizeFromEnd(end, job->ColPart);
  KY_READ(f.readInt(&dp->FlagZonaCom));
  KY_READ(f.readReal(&dp->xinfZC));
  KY_READ(f.readReal(&dp->yinfZC));
  KY_READ(f.readReal(&dp->xsupZC));
  KY_READ(f.readReal(&dp->ysupZC));
  KY_READ(f.readInt(&job->Sfas));
  KY_READ(f.readInt(&job->FlagRotImg));
  KY_READ(f.readInt(&job->FlagImgTau));
  // The read goes through an int that starts at the field's current value, so FlagLog need not be
  // an int.
  int flagLog = (int)inp->FlagLog;
  KY_READ(f.readInt(&flagLog));
  inp->FlagLog = flagLog; /* sign-extended */
  KY_READ(f.readInt(&job->StatFlag));
  KY_READ(f.readInt(&job->Niter));
  KY_READ(f.readText(job->nomecfgPiv));
  return 0;
}

int LeggiCfgDisparity(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp, char *nameBuf,
                      char **tag) {
  if (!cfgPath || !job || !inp || !dp || !nameBuf || !tag) return DISPRUN_ERR_NULL_ARG;
  // The name and tag are those of the file being read at the moment: the disparity file first,
  // then the processing file.
  std::snprintf(nameBuf, MAX_CHAR, "%s", cfgPath);
  *tag = job->Tag;
  int r = LeggiCfgDisparityMain(cfgPath, job, inp, dp);
  if (r != 0) return r;
  r = LeggiCostCalib(nameBuf, job, dp);
  if (r != 0) return r;
  std::snprintf(nameBuf, MAX_CHAR, "%s", job->nomecfgPiv);
  *tag = inp->TagProc;
  // Null extras: no further int lines are read for the oldest layout.
  return LeggiCfgPIVProc(job->nomecfgPiv, inp, nullptr, nullptr);
}

int LeggiCfgDisparityAvgCorr(const char *path, SPIVinput *job, datiproc *dp, DispAvgCorr *dac) {
  if (!job || !dp || !dac) return KY_ERR_CFG_OPEN;
  CfgLines f(path);
  if (!f.open()) return KY_ERR_CFG_OPEN;
  static const char *const kTags[] = {"%SP10005", "%SP10006"};
  KY_READ(f.tag(job->Tag, kTags, 2));
  // The 10006 tag adds numStd and nIterMaxValid after SogliaCor; with 10005 they default to 3 and
  // 5.
  const bool withOutliers = std::memcmp(job->Tag, "%SP10006", 8) == 0;
  KY_READ(f.readText(job->nomecal));
  KY_READ(f.readText(job->percorsocal));
  KY_READ(f.readText(job->ImgRoot));
  KY_READ(f.readText(job->InExt));
  KY_READ(f.readText(job->InDir));
  KY_READ(f.readInt(&job->FirstImg));
  KY_READ(f.readInt(&job->LastImg));
  KY_READ(f.readInt(&job->Digit));
  // f.bad() reports the line just read as the failing one.
  if (job->Digit > 10) return f.bad(); /* an image number has at most 10 digits */
  KY_READ(f.readInt(&job->RigaPart));
  if (job->RigaPart < 0) return f.bad();
  KY_READ(f.readInt(&job->ColPart));
  if (job->ColPart < 0) return f.bad();
  int end = 0;
  KY_READ(f.readInt(&end));
  dp->ImgH = sizeFromEnd(end, job->RigaPart);
  // A zero size is refused, e.g. end 100 with RigaPart 100 gives 0.
  if (dp->ImgH < 1) return f.bad();
  KY_READ(f.readInt(&end));
  dp->ImgW = sizeFromEnd(end, job->ColPart);
  if (dp->ImgW < 1) return f.bad();
  KY_READ(f.readInt(&job->Sfas));
  KY_READ(f.readInt(&job->FlagImgTau));
  KY_READ(f.readText(job->OutRoot));
  KY_READ(f.readText(job->OutDir));
  KY_READ(f.readInt(&dp->FlagInt));
  if (!kystereo::isKernelCode(dp->FlagInt)) return f.bad();
  KY_READ(f.readInt(&dp->FlagZonaCom));
  int niter = 0;
  KY_READ(f.readInt(&niter));
  // INT_MIN is refused because its negation overflows; a negative count also turns on WrtFlag,
  // e.g. -3 gives Niter 3 with WrtFlag 1.
  if (niter == INT_MIN) return f.bad();
  job->Niter = niter < 0 ? -niter : niter;
  job->WrtFlag = niter < 0 ? 1 : 0;
  KY_READ(f.readInt(&dac->HCella));
  if (dac->HCella < 1) return f.bad();
  KY_READ(f.readInt(&dac->WCella));
  if (dac->WCella < 5) return f.bad(); /* five parameters in the peak fit */
  KY_READ(f.readInt(&dac->HGrid));
  if (dac->HGrid < 1) return f.bad();
  KY_READ(f.readInt(&dac->WGrid));
  if (dac->WGrid < 1) return f.bad();
  KY_READ(f.readInt(&dac->N_NormEpi));
  if (dac->N_NormEpi < 0) return f.bad();
  // The product is taken in 64 bits; e.g. HCella 16 with N_NormEpi 5 gives 20 > 16, so N_NormEpi
  // becomes 4.
  if (dac->HCella < 4 * (long long)dac->N_NormEpi) {
    kydisp::say(VideoOut, " warning N_NormEpi automatically adjusted to HCella / 4, from %d to %d ",
                dac->N_NormEpi, dac->HCella / 4);
    dac->N_NormEpi = dac->HCella / 4;
  }
  KY_READ(f.readInt(&dac->RaggioFiltro));
  // The radius must fit in half the window: WCella 9 allows 0 to 4.
  if (dac->RaggioFiltro < 0 || dac->RaggioFiltro > (dac->WCella - 1) / 2) return f.bad();
  KY_READ(f.readReal(&dac->SogliaCor));
  if (!std::isfinite(dac->SogliaCor)) return f.bad();
  if (withOutliers) {
    KY_READ(f.readReal(&dac->numStd));
    if (!std::isfinite(dac->numStd)) return f.bad();
    KY_READ(f.readInt(&dac->nIterMaxValid));
    if (dac->nIterMaxValid < 0) return f.bad();
  } else {
    dac->numStd = 3.0f;
    dac->nIterMaxValid = 5;
  }
  // The common-zone corners come last here, whereas the main reader places them right after
  // FlagZonaCom.
  KY_READ(f.readReal(&dp->xinfZC));
  KY_READ(f.readReal(&dp->yinfZC));
  KY_READ(f.readReal(&dp->xsupZC));
  KY_READ(f.readReal(&dp->ysupZC));
  return 0;
}

KY_EXTERN_C_END
