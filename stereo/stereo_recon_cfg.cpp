/* Configuration of the two reconstruction runs: the main files, the whole
 * read (main, constants, plane, processing file) and the job checks. */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/amalloc.h"
#include "core/cfgreader.h"
#include "piv/cfgproc.h"
#include "stereo/reconstruction.h"

namespace {

/* The main file being read: closes itself and keeps the running line count
 * (tag line = 1), so that a failing value gives minus its line number. */
class MainFile {
 public:
  explicit MainFile(const char *path) : f_(path ? std::fopen(path, "r") : nullptr) {}
  ~MainFile() {
    if (f_) std::fclose(f_);
  }
  MainFile(const MainFile &) = delete;
  MainFile &operator=(const MainFile &) = delete;
  bool open() const { return f_ != nullptr; }

  /* The tag into tag[8]; true when it was read. */
  bool tag(char *tag) {
    uint64_t word = 0;
    if (LeggiCfgTag(f_, &word) != 0) return false;
    std::memcpy(tag, &word, 8);
    lines_ = 1;
    return true;
  }
  int text(char *dst) { return step(LeggiCfgStringa(f_, dst)); }
  int integer(int *v) { return step(LeggiCfgInt(f_, v)); }
  /* A real kept as a float; a value that is not finite is refused. */
  int real(Vok_Real *v) {
    double d = (double)*v;
    const int rc = step(LeggiCfgDouble(f_, &d));
    if (rc != 0) return rc;
    if (!std::isfinite(d) || std::fabs(d) > 3.0e38) return -lines_;
    *v = (Vok_Real)d;
    return 0;
  }
  /* The end row or column: the size is value - first, refused when it does
   * not fit an int. */
  int size(int first, int *dst) {
    int end = INT32_MIN;
    const int rc = integer(&end);
    if (rc != 0) return rc;
    if (end == INT32_MIN) return 0; /* empty value: the size stays */
    const long long n = (long long)end - (long long)first;
    if (n < INT32_MIN || n > INT32_MAX) return -lines_;
    *dst = (int)n;
    return 0;
  }
  int line() const { return lines_; }

 private:
  int step(int r) {
    if (r < 0) return -(lines_ - r);
    lines_ += r;
    return 0;
  }
  FILE *f_;
  int lines_ = 0;
};

bool tagIs(const char *tag, const char *want) { return std::memcmp(tag, want, 8) == 0; }

/* Both main files: values 5-7 differ (geometric: FlagInt, the dewarping
 * mode, salvarad; Soloff: the two grid sizes). */
int readMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp, bool soloff) {
  if (!job || !inp || !dp) return -1000;
  MainFile f(path);
  if (!f.open()) return -1000;
  if (!f.tag(job->Tag)) return -2000;
  const char *plain = soloff ? "%SP00009" : "%SP00008";
  const char *par = soloff ? "%SP10009" : "%SP10008";
  const bool parallel = tagIs(job->Tag, par);
  if (!parallel && !tagIs(job->Tag, plain)) return -2000;

  int rc;
#define KY_TRY(expr) \
  if ((rc = (expr)) != 0) return rc
  KY_TRY(f.text(job->nomecal));
  KY_TRY(f.text(job->NomeCostPiano));
  KY_TRY(f.text(job->percorsocal));
  job->FlagParallel = 0;
  if (parallel) KY_TRY(f.integer(&job->FlagParallel));
  if (soloff) {
    KY_TRY(f.integer(&dp->NumVetx));
    KY_TRY(f.integer(&dp->NumVety));
  } else {
    KY_TRY(f.integer(&dp->FlagInt));
    int mode = inp->FlagRad + 2 * dp->FlagCoordRad;
    KY_TRY(f.integer(&mode));
    inp->FlagRad = mode % 2;
    dp->FlagCoordRad = mode / 2;
    KY_TRY(f.integer(&job->salvarad));
  }
  KY_TRY(f.integer(&job->FirstImg));
  KY_TRY(f.integer(&job->LastImg));
  KY_TRY(f.integer(&job->Digit));
  KY_TRY(f.text(job->ImgRoot));
  KY_TRY(f.text(job->InDir));
  KY_TRY(f.text(job->InExt));
  KY_TRY(f.text(job->OutRoot));
  KY_TRY(f.text(job->OutDir));
  KY_TRY(f.text(job->OutExt));
  KY_TRY(f.integer(&job->OutFlag));
  KY_TRY(f.integer(&job->WrtFlag));
  KY_TRY(f.integer(&job->RigaPart));
  KY_TRY(f.integer(&job->ColPart));
  KY_TRY(f.size(job->RigaPart, &dp->ImgH));
  KY_TRY(f.size(job->ColPart, &dp->ImgW));
  KY_TRY(f.integer(&dp->FlagZonaCom));
  KY_TRY(f.real(&dp->xinfZC));
  KY_TRY(f.real(&dp->yinfZC));
  KY_TRY(f.real(&dp->xsupZC));
  KY_TRY(f.real(&dp->ysupZC));
  KY_TRY(f.integer(&job->FlagRis));
  KY_TRY(f.real(&job->dt));
  /* The velocities are divided by dt (not used by the geometric run in
   * dewarped pixel units). */
  if (job->dt == 0.0f && (soloff || job->FlagRis != 1)) return -f.line();
  KY_TRY(f.integer(&job->Sfas));
  KY_TRY(f.integer(&job->FlagRotImg));
  int flagLog = (int)inp->FlagLog;
  KY_TRY(f.integer(&flagLog));
  inp->FlagLog = (int64_t)flagLog;
  KY_TRY(f.integer(&job->StatFlag));
  KY_TRY(f.text(job->nomecfgPiv));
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
    return -1000;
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

/* One of the dewarping kernels of the resampler: other codes resample
 * nothing and would leave the dewarped images unset. */
bool dewarpingKernel(int code) {
  return code == 1 || code == 2 || code == 5 || code == 6 || code == 7 || code == 10 ||
         (code >= 22 && code <= 50) || (code >= 52 && code <= 70);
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
  if (!job || !dp) return -1;
  if (!dewarpingKernel(dp->FlagInt) || dp->FlagCoordRad < 0) return -1;
  if (job->salvarad > 1) return -2;
  if (job->LastImg < job->FirstImg) return -3;
  if (job->Digit > 10) return -4;
  if (job->OutFlag > 1) return -5;
  if (dp->ImgW < 1 || dp->ImgH < 1) return -7;
  if (job->StatFlag < -1 || job->StatFlag > 1) return -9;
  if (job->Sfas == 0) return -11;
  if (job->FirstImg == job->LastImg) job->WrtFlag |= 4;
  return 0;
}

int VerificaDatiSoloff(SPIVinput *job, datiproc *dp) {
  if (!job || !dp) return -10;
  if (job->FlagRis == 1) return -10;
  if (job->LastImg < job->FirstImg) return -3;
  if (job->Digit > 10) return -4;
  if (job->OutFlag > 1) return -5;
  if (dp->ImgW < 1 || dp->ImgH < 1) return -7;
  if (job->StatFlag > 1) return -9;
  if (job->Sfas == 0) return -11;
  if (job->FirstImg == job->LastImg) job->WrtFlag |= 4;
  return 0;
}

KY_EXTERN_C_END
