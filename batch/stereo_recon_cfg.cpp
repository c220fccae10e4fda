/* Configuration of the two reconstruction runs: the main files, the whole
 * read (main, constants, plane, processing file) and the job checks. */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/amalloc.h"
#include "core/cfgreader.h"
#include "batch/cfgproc.h"
#include "stereo/reconstruction.h"
#include "batch/stereo_runs_priv.h"
#include "batch/reconstruction_runs.h"

namespace {

using kystereo::CfgLines;

/* A real kept as a float; a value that is not finite (or beyond the float
 * range) is refused. */
int finiteReal(CfgLines &f, Vok_Real *v) {
  double d = (double)*v;
  const int rc = f.readDouble(&d);
  if (rc != 0) return rc;
  if (!std::isfinite(d) || std::fabs(d) > 3.0e38) return f.bad();
  *v = (Vok_Real)d;
  return 0;
}

/* The end row or column: the size is value - first, refused when it does
 * not fit an int.  An empty value leaves the size as it was; the line is
 * taken as text so that an empty value is told apart from every number,
 * the int range's ends included. */
int sizeFromEnd(CfgLines &f, int first, int *dst) {
  char text[MAX_CHAR];
  const int rc = f.readText(text);
  if (rc != 0) return rc;
  int end = 0;
  const int got = LeggiCfgTestoInt(text, &end, nullptr);
  if (got < 0) return f.bad();
  if (got == 0) return 0; /* empty value: the size stays */
  const long long n = (long long)end - (long long)first;
  if (n < INT32_MIN || n > INT32_MAX) return f.bad();
  *dst = (int)n;
  return 0;
}

bool tagIs(const char *tag, const char *want) { return std::memcmp(tag, want, 8) == 0; }

/* Both main files: values 5-7 differ (geometric: FlagInt, the dewarping
 * mode, salvarad; Soloff: the two grid sizes). */
int readMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp, bool soloff) {
  if (!job || !inp || !dp) return KY_ERR_CFG_OPEN;
  CfgLines f(path);
  if (!f.open()) return KY_ERR_CFG_OPEN;
  const char *const tags[] = {soloff ? "%SP00009" : "%SP00008", soloff ? "%SP10009" : "%SP10008"};
  int rc = f.tag(job->Tag, tags, 2);
  if (rc != 0) return rc;
  const bool parallel = tagIs(job->Tag, tags[1]);

#define KY_TRY(expr) \
  if ((rc = (expr)) != 0) return rc
  KY_TRY(f.readText(job->nomecal));
  KY_TRY(f.readText(job->NomeCostPiano));
  KY_TRY(f.readText(job->percorsocal));
  job->FlagParallel = 0;
  if (parallel) KY_TRY(f.readInt(&job->FlagParallel));
  if (soloff) {
    KY_TRY(f.readInt(&dp->NumVetx));
    KY_TRY(f.readInt(&dp->NumVety));
  } else {
    KY_TRY(f.readInt(&dp->FlagInt));
    int mode = inp->FlagRad + 2 * dp->FlagCoordRad;
    KY_TRY(f.readInt(&mode));
    inp->FlagRad = mode % 2;
    dp->FlagCoordRad = mode / 2;
    KY_TRY(f.readInt(&job->salvarad));
  }
  KY_TRY(f.readInt(&job->FirstImg));
  KY_TRY(f.readInt(&job->LastImg));
  KY_TRY(f.readInt(&job->Digit));
  KY_TRY(f.readText(job->ImgRoot));
  KY_TRY(f.readText(job->InDir));
  KY_TRY(f.readText(job->InExt));
  KY_TRY(f.readText(job->OutRoot));
  KY_TRY(f.readText(job->OutDir));
  KY_TRY(f.readText(job->OutExt));
  KY_TRY(f.readInt(&job->OutFlag));
  KY_TRY(f.readInt(&job->WrtFlag));
  KY_TRY(f.readInt(&job->RigaPart));
  KY_TRY(f.readInt(&job->ColPart));
  KY_TRY(sizeFromEnd(f, job->RigaPart, &dp->ImgH));
  KY_TRY(sizeFromEnd(f, job->ColPart, &dp->ImgW));
  KY_TRY(f.readInt(&dp->FlagZonaCom));
  KY_TRY(finiteReal(f, &dp->xinfZC));
  KY_TRY(finiteReal(f, &dp->yinfZC));
  KY_TRY(finiteReal(f, &dp->xsupZC));
  KY_TRY(finiteReal(f, &dp->ysupZC));
  KY_TRY(f.readInt(&job->FlagRis));
  KY_TRY(finiteReal(f, &job->dt));
  /* The velocities are divided by dt (not used by the geometric run in
   * dewarped pixel units). */
  if (job->dt == 0.0f && (soloff || job->FlagRis != 1)) return f.bad();
  KY_TRY(f.readInt(&job->Sfas));
  KY_TRY(f.readInt(&job->FlagRotImg));
  int flagLog = (int)inp->FlagLog;
  KY_TRY(f.readInt(&flagLog));
  inp->FlagLog = (int64_t)flagLog;
  KY_TRY(f.readInt(&job->StatFlag));
  KY_TRY(f.readText(job->nomecfgPiv));
#undef KY_TRY
  return 0;
}

/* The whole read of a run; see LeggiCfgStereo. */
int readAll(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp, char *nameBuf,
            char **tagOut, bool soloff) {
  char localName[MAX_CHAR];
  char *dummyTag = nullptr;
  if (!nameBuf) nameBuf = localName;
  if (!tagOut) tagOut = &dummyTag;
  nameBuf[0] = '\0';
  if (!job || !inp || !dp) {
    std::snprintf(nameBuf, MAX_CHAR, "%s", cfgPath ? cfgPath : "");
    return KY_ERR_CFG_OPEN;
  }
  int rc = readMain(cfgPath, job, inp, dp, soloff);
  if (rc != 0) {
    std::snprintf(nameBuf, MAX_CHAR, "%s", cfgPath ? cfgPath : "");
    *tagOut = job->Tag;
    return rc;
  }
  KyFree(dp->cost);
  rc = LeggiCostCalib(nameBuf, job, dp);
  if (rc == 0) rc = LeggiCostPiano(nameBuf, dp, job);
  if (rc != 0) {
    *tagOut = job->Tag;
    return rc;
  }
  DeallocaVecsIvar(inp);
  rc = LeggiCfgPIVProc(job->nomecfgPiv, inp, nullptr, nullptr);
  if (rc != 0) {
    std::snprintf(nameBuf, MAX_CHAR, "%s", job->nomecfgPiv);
    *tagOut = inp->TagProc;
  }
  return rc;
}

}  // namespace

KY_EXTERN_C_BEGIN

int LeggiCfgStereoMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp) {
  return readMain(path, job, inp, dp, false);
}

int LeggiCfgSoloffMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp) {
  return readMain(path, job, inp, dp, true);
}

int LeggiCfgStereo(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp,
                   char *nameBuf, char **tagOut) {
  return readAll(cfgPath, job, inp, dp, nameBuf, tagOut, false);
}

int LeggiCfgSoloff(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp,
                   char *nameBuf, char **tagOut) {
  return readAll(cfgPath, job, inp, dp, nameBuf, tagOut, true);
}

int VerificaDatiStereo(SPIVinput *job, datiproc *dp) {
  if (!job || !dp) return RECONCHK_ERR_NULL;
  if (!kystereo::isKernelCode(dp->FlagInt)) return RECONCHK_ERR_FLAGINT;
  if (job->salvarad > 1) return RECONCHK_ERR_SALVARAD;
  if (job->LastImg < job->FirstImg) return RECONCHK_ERR_LASTIMG;
  if (job->Digit > 10) return RECONCHK_ERR_DIGIT;
  if (job->OutFlag > 1) return RECONCHK_ERR_OUTFLAG;
  if (dp->ImgW < 1 || dp->ImgH < 1) return RECONCHK_ERR_IMAGE_SIZE;
  if (job->StatFlag < -1 || job->StatFlag > 1) return RECONCHK_ERR_STATFLAG;
  if (job->Sfas == 0) return RECONCHK_ERR_SFAS;
  if (job->FirstImg == job->LastImg) job->WrtFlag |= 4;
  return 0;
}

int VerificaDatiSoloff(SPIVinput *job, datiproc *dp) {
  if (!job || !dp) return RECONCHK_ERR_SOLOFF_NULL;
  if (job->FlagRis == 1) return RECONCHK_ERR_FLAGRIS;
  if (job->LastImg < job->FirstImg) return RECONCHK_ERR_LASTIMG;
  if (job->Digit > 10) return RECONCHK_ERR_DIGIT;
  if (job->OutFlag > 1) return RECONCHK_ERR_OUTFLAG;
  if (dp->ImgW < 1 || dp->ImgH < 1) return RECONCHK_ERR_IMAGE_SIZE;
  if (job->StatFlag > 1) return RECONCHK_ERR_STATFLAG;
  if (job->Sfas == 0) return RECONCHK_ERR_SFAS;
  if (job->FirstImg == job->LastImg) job->WrtFlag |= 4;
  return 0;
}

KY_EXTERN_C_END
