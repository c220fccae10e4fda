/* Steps shared by the two reconstruction runs: failure texts of the whole
 * read and of the checks, the reading of one camera's exposures, the
 * progress line and the per-thread copy of the processing record. */
#include <omp.h>

#include <cstdlib>
#include <cstring>

#include "core/amalloc.h"
#include "core/imgcouple.h"
#include "core/kyformat.h"
#include "piv/cfgproc.h"
#include "stereo/recon_internal.h"

namespace kyrecon {

const char *const kCreditDevelopers = "The Kovra developers (2024-2026) - Kovra project\n";
const char *const kCreditStereo = "The Kovra stereo team (2025-2026) - Kovra project\n";
const char *const kCreditCalibration = "The Kovra calibration team (2025-2026) - Kovra project\n";

int readFailure(char *msg, int rc, const char *name, const char *tag) {
  char tag8[9] = {0};
  if (tag) std::memcpy(tag8, tag, 8);
  if (rc == -1000) {
    report(msg, Video_e_LogProveOut, -5, name);
  } else if (rc == -2000) {
    report(msg, Video_e_LogProveOut, -13, name, tag8);
  } else if (rc == 2 || rc == -4015) {
    /* two cameras of different model types, or a type without a model */
    report(msg, Video_e_LogProveOut, -4015, name);
  } else if (rc == -8 || rc == CFGPROC_ERR_MEMORY) {
    report(msg, Video_e_LogProveOut, -1, name);
  } else if (rc == CFGPROC_ERR_SCHEDULE) {
    report(msg, Video_e_LogProveOut, -14, "the window sizes make no pass", name, rc);
  } else {
    report(msg, Video_e_LogProveOut, -6, rc < 0 ? -rc : rc, name);
  }
  return -1;
}

int checkFailure(char *msg, int sub, const char *cfgPath) {
  report(msg, Video_e_LogProveOut, -4018, sub, cfgPath);
  return -2;
}

int readCamera(const SPIVinput *job, datiproc *dp, int cam, char *number, char *name) {
  const bool joint = job->Sfas == 4 || job->Sfas == -4;
  char root[MAX_CHAR + 16];
  if (joint)
    KyFormatInto(root, sizeof root, "%s", job->ImgRoot);
  else
    KyFormatInto(root, sizeof root, "%s%d_", job->ImgRoot, cam);
  int code = job->Sfas;
  if (joint && cam == 1) code = job->Sfas > 0 ? 5 : -5;
  /* A transposing orientation turns a height x width cut into width rows:
   * cut the exchanged size so that the window has the processed size. */
  const bool transposed = (job->FlagRotImg & 1) != 0;
  const int width = transposed ? dp->ImgH : dp->ImgW;
  const int height = transposed ? dp->ImgW : dp->ImgH;
  unsigned char **a8 = nullptr, **b8 = nullptr;
  unsigned short **a16 = nullptr, **b16 = nullptr;
  int rc = LeggiEstraiImg(job->InDir, root, number, job->InExt, &a8, &b8, &a16, &b16, width, height,
                          job->RigaPart, job->ColPart, code, job->FlagRotImg, name);
  if (rc > 0 && (rc == 1 ? b8 == nullptr : b16 == nullptr)) {
    /* one frame only: there is no couple to correlate */
    handmade_aligned_free(a8);
    handmade_aligned_free(a16);
    return -101;
  }
  if (rc > 0) {
    dp->Img8A[cam] = a8;
    dp->Img8B[cam] = b8;
    dp->Img16A[cam] = a16;
    dp->Img16B[cam] = b16;
  }
  return rc;
}

void progressLine(double t1, int done, long long total) {
  char a[64], b[64], line[160];
  const double t = omp_get_wtime() - t1;
  DoubleSecToTime(a, t);
  DoubleSecToTime(b, done > 0 ? t * (double)(2 * total - done) / (double)done : 0.0);
  KyFormatInto(line, sizeof line, "ttot=%s,Manca=%s", a, b);
  VideoOut(line);
}

namespace {

bool dupVec(int **v, int n) {
  if (*v == nullptr || n < 1) {
    *v = nullptr;
    return true;
  }
  int *c = static_cast<int *>(std::malloc(sizeof(int) * (size_t)n));
  if (c) std::memcpy(c, *v, sizeof(int) * (size_t)n);
  *v = c;
  return c != nullptr;
}

}  // namespace

bool copyInput(PIV_Input *dst, const PIV_Input &src) {
  *dst = src;
  bool ok = dupVec(&dst->HCellaVec, dst->numHCellaVec);
  ok = dupVec(&dst->WCellaVec, dst->numWCellaVec) && ok;
  ok = dupVec(&dst->HOverlapVec, dst->numHOverlapVec) && ok;
  ok = dupVec(&dst->WOverlapVec, dst->numWOverlapVec) && ok;
  ok = dupVec(&dst->MaxDispInCCVec, dst->numMaxDispInCCVec) && ok;
  ok = dupVec(&dst->FlagCalcVelVec, dst->numFlagCalcVelVec) && ok;
  ok = dupVec(&dst->FlagWindowingVec, dst->numFlagWindowingVec) && ok;
  ok = dupVec(&dst->SemiDimCalcVelVec, dst->numSemiDimCalcVelVec) && ok;
  ok = dupVec(&dst->FlagDirectCorrVec, dst->numFlagDirectCorrVec) && ok;
  if (!ok) DeallocaVecsIvar(dst);
  return ok;
}

}  // namespace kyrecon
