/* The geometric reconstruction batch run (RedozeVUD): configuration, checks,
 * common zone, the image loop and the statistics. */
#include <omp.h>

#include <cstdio>
#include <memory>
#include <new>

#include "core/kyformat.h"
#include "batch/recon_priv.h"
#include "batch/reconstruction_runs.h"

using namespace kyrecon;

namespace {

/* The per-thread records of the loop and their release. */
struct ThreadRecords : ThreadBase {
  explicit ThreadRecords(const LoopShared &g) : ThreadBase(g) { dp.FlagCoordRad = g.dp->FlagCoordRad; }
  ~ThreadRecords() { releaseImage(); }

  /* Everything of one image number: dewarped and raw images, results. */
  void releaseImage() {
    DeallImgRad(&dp, 0, 0);
    DeallImgDatiproc(&dp);
    inp.ImgA8 = inp.ImgB8 = nullptr;
    inp.ImgA16 = inp.ImgB16 = nullptr;
    inp.rImgA = inp.rImgB = nullptr;
    FreeOutVarStereo(&cam[0], &cam[1]);
  }
};

/* One camera of one image number; false abandons the number.  The images
 * are read without the lock.  Camera 0's field is written once camera 1's
 * images are in (see writeCameraField), each camera's field right after
 * its engine run otherwise. */
bool oneCamera(LoopShared &g, ThreadRecords &t, int c, char *number, int n, bool thread0) {
  char name[MAX_CHAR] = "";
  if (!readStep(g, t, c, number, name, false)) return false;
  if (c == 1 && !writeCameraField(g, t, 0, n)) return false;
  const int mode = t.inp.FlagRad == 1 ? STEREO_CAM_RAW : STEREO_CAM_DEWARP;
  if (!engineStep(g, t, c, name, thread0, mode)) return false;
  return c == 0 || writeCameraField(g, t, 1, n);
}

void oneImage(LoopShared &g, ThreadRecords &t, long long k) {
  const bool thread0 = omp_get_thread_num() == 0;
  char number[32];
  const int n = g.number(k, number);
  t.dp.FlagImgProc = 0;
  for (int c = 0; c < 2; ++c) {
    if (!oneCamera(g, t, c, number, n, thread0)) {
      t.releaseImage();
      return;
    }
  }
  if (t.inp.FlagRad == 0 && t.job.salvarad == 1) {
    const int rc = ScriviImgRad(&t.job, &t.dp, number);
    if (rc != 0) report(g.msg, Video_e_LogProveOut, -11, t.job.NomeFileAttuale);
  }
  DeallImgRad(&t.dp, 0, 0);
  DeallImgDatiproc(&t.dp);
  t.inp.rImgA = t.inp.rImgB = nullptr;
  FlushErr();

  if (Calcolo3C(&t.dp, &t.cam[0], &t.cam[1], t.job.FlagRis, t.inp.InfoNo) != 0) {
    report(g.msg, Video_e_LogProveOut, -1, t.name);
    t.releaseImage();
    return;
  }
  g.fields.fetch_add(1);
  addToStatistics(g, &t.cam[0], t.inp.InfoSi + t.inp.InfoNo);
  const bool written = write3C(g, t.job, &t.cam[0], n);
  t.releaseImage();
  if (written && thread0) progressLine(g.t1, g.done.load(), g.count);  // a failed write ends the image's step
}

/* The run's records, released on every path. */
struct RunRecords : RunBase {
  RunRecords() {
    initDatiProc(&dp);
    inp.DatiProc = &dp;
  }
  ~RunRecords() {
    dealDatiProc(&dp);
    DeallocStat(&st);
    DeallocaVecsIvar(&inp);
  }
};

/* The job checks, then the dewarping mode: an odd negative mode (FlagRad
 * -1) names neither the engine's dewarping nor the run's own. */
int checkJob(SPIVinput *job, datiproc *dp, const PIV_Input *inp) {
  const int rc = VerificaDatiStereo(job, dp);
  if (rc != 0) return rc;
  return inp->FlagRad < 0 ? RECONCHK_ERR_FLAGRAD : 0;
}

/* The engine works on the dewarped grid (the run's dewarped exposures, or
 * the raw ones that it dewarps itself with FlagRad 1), with the job's dt. */
const RunKind kGeometric = {"SPIV RedozeVUD", "5.6.084 - 3.4.2026  - ", true, LeggiCfgStereo, checkJob,
                            STEREO_ENG_DEWARPED_GRID | STEREO_ENG_NO_CALLBACK | STEREO_ENG_PARTS_FROM_JOB};

}  // namespace

KY_EXTERN_C_BEGIN

int RedozeVUD(const char *cfgPath, char *msg) {
  RunStart start;
  std::unique_ptr<RunRecords> r = openRun<RunRecords>(kGeometric, &cfgPath, &msg, &start);
  if (!r) return start.rc;
  const SPIVinput &job = r->job;
  StatVar &st = r->st;

  st.NCampi = 0;
  const bool stat = job.StatFlag != -1;
  if (stat) {
    st.ModoStat = 7;
    if (InitStat(&st, &r->inp, 0) != 0) {
      report(msg, Video_e_LogProveOut, -1, cfgPath);
      return RECONRUN_ERR_SETUP_MEMORY;
    }
  }

  LoopShared g(&job, &r->dp, &r->inp, &st, stat, msg);
  runImages<ThreadRecords>(g, job.FlagParallel == 1, oneImage);
  const int rc = loopOutcome(g, cfgPath, SetupFailure::kMemory);
  if (rc != 0) return rc;
  writeStatistics(msg, &st, job, stat);
  const float ris = r->dp.RisxRadd;
  r.reset();
  char line[MAX_CHAR];
  KyFormatInto(line, sizeof line, "Used resolution=%gpix/mm", ris != 0.0f ? 1.0 / (double)ris : 0.0);
  Video_e_LogProveOut(line);
  std::printf("\nTempo totale=%g\n", omp_get_wtime() - start.t0);
  std::fflush(stdout);
  return 0;
}

KY_EXTERN_C_END
