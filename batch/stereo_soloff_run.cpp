/* The Soloff reconstruction batch run: configuration, checks, common zone,
 * the output grid, the image loop and the statistics. */
#include <omp.h>

#include <cstdio>
#include <memory>
#include <new>

#include "core/amalloc.h"
#include "core/kyformat.h"
#include "batch/recon_priv.h"
#include "batch/reconstruction_runs.h"

using namespace kyrecon;

namespace {

/* Text of an image number whose camera fields are below the 2 x 2 vectors
 * that the three-component step interpolates in (with the last file read). */
constexpr const char *kSmallGridText =
    "%s - A camera field has fewer than 2 x 2 vectors: no three components for this image";

/* What the threads of the image loop share: the common state and the
 * output grid. */
struct SoloffJob : LoopShared {
  const OutputVar *grid; /* node positions, read only */
  SoloffJob(const SPIVinput *job, const datiproc *dp, const PIV_Input *inp, const OutputVar *grid_,
            StatVar *st, bool stat, char *msg)
      : LoopShared(job, dp, inp, st, stat, msg), grid(grid_) {}
};

/* The per-thread records: the common ones and the three-component result
 * matrices (the node positions are the run's). */
struct ThreadRecords : ThreadBase {
  OutputVar out;

  explicit ThreadRecords(const SoloffJob &g) : ThreadBase(g) {
    InitOutVar(&out);
    out.NCol = g.grid->NCol;
    out.NRig = g.grid->NRig;
    out.x = g.grid->x;
    out.y = g.grid->y;
    out.z = g.grid->z;
    const int r = out.NRig + 1, c = out.NCol + 1;
    out.u = KyAlloc2D<Vok_Real>(r, c);
    out.v = KyAlloc2D<Vok_Real>(r, c);
    out.w = KyAlloc2D<Vok_Real>(r, c);
    out.sn = KyAlloc2D<Vok_Real>(r, c);
    out.Info = KyAlloc2D<Vok_Real>(r, c);
    ok = ok && out.u && out.v && out.w && out.sn && out.Info;
  }
  ~ThreadRecords() {
    releaseImage();
    KyFree(out.u);
    KyFree(out.v);
    KyFree(out.w);
    KyFree(out.sn);
    KyFree(out.Info);
  }

  void releaseImage() {
    DeallImgDatiproc(&dp);
    inp.ImgA8 = inp.ImgB8 = nullptr;
    inp.ImgA16 = inp.ImgB16 = nullptr;
    FreeOutVar(&cam[0]);
    FreeOutVar(&cam[1]);
  }
};

/* One camera of one image number; false abandons the number.  The image
 * readers are not re-entrant: they are called under the lock.  Camera 0's
 * field is written once camera 1's images are in (see writeCameraField),
 * each camera's field right after its engine run otherwise. */
bool oneCamera(SoloffJob &g, ThreadRecords &t, int c, char *number, int n, bool thread0) {
  char name[MAX_CHAR] = "";
  if (!readStep(g, t, c, number, name, true)) return false;
  if (c == 1 && !writeCameraField(g, t, 0, n)) return false;
  if (!engineStep(g, t, c, name, thread0, STEREO_CAM_RAW)) return false;
  return c == 0 || writeCameraField(g, t, 1, n);
}

void oneImage(SoloffJob &g, ThreadRecords &t, long long k) {
  const bool thread0 = omp_get_thread_num() == 0;
  char number[32];
  const int n = g.number(k, number);
  t.dp.FlagImgProc = 0;
  t.dp.Cam = 0;
  t.dp.RigaPart = t.job.RigaPart;
  t.dp.ColPart = t.job.ColPart;
  t.dp.Sfas = t.job.Sfas;
  for (int c = 0; c < 2; ++c) {
    if (!oneCamera(g, t, c, number, n, thread0)) {
      t.releaseImage();
      return;
    }
  }
  FlushErr();
  const int rc = Calcolo3CSoloff(&t.dp, t.cam, &t.out, &t.inp);
  t.releaseImage();
  if (rc == RECON_ERR_MEMORY) {
    report(g.msg, Video_e_LogProveOut, -1, t.name);
    g.stop.store(1);
    return;
  }
  if (rc != 0) { /* -2: a camera's field is too small to interpolate in */
    KyLockGuard lock;
    KyFormatInto(g.msg, MAX_CHAR, kSmallGridText, t.name);
    Video_e_LogProveOut(g.msg);
    return;
  }
  g.fields.fetch_add(1);
  addToStatistics(g, &t.out, t.inp.InfoSi);
  if (!write3C(g, t.job, &t.out, n)) return;
  if (thread0) progressLine(g.t1, g.done.load(), g.count);
}

/* The run's records and the output grid, released on every path. */
struct RunRecords : RunBase {
  OutputVar grid;
  RunRecords() {
    InitOutVar(&grid);
    InitTuttoSoloff(&dp, &inp, &st);
  }
  ~RunRecords() {
    DeallocaVar(&grid);
    DeallocaTuttoSoloff(&dp, &inp, &st);
  }
};

int checkJob(SPIVinput *job, datiproc *dp, const PIV_Input *) { return VerificaDatiSoloff(job, dp); }

/* The engine works on the cameras' own pixels and gives their
 * displacements in pixels; the three-component step divides by the job's
 * dt. */
const RunKind kSoloff = {"SPIV - RedozeVUD Soloff -", "5.6.084 - 3.4.2026 - ", false, LeggiCfgSoloff, checkJob,
                         STEREO_ENG_PIXEL_DT | STEREO_ENG_RAW_PIXELS | STEREO_ENG_NO_CALLBACK};

}  // namespace

KY_EXTERN_C_BEGIN

int Soloff(const char *cfgPath, char *msg) {
  RunStart start;
  std::unique_ptr<RunRecords> r = openRun<RunRecords>(kSoloff, &cfgPath, &msg, &start);
  if (!r) return start.rc;
  datiproc &dp = r->dp;
  StatVar &st = r->st;

  /* The statistics grid also sizes an output grid that follows it; without
   * statistics its matrices are dropped again. */
  st.NCampi = 0;
  const bool stat = r->job.StatFlag != -1;
  st.ModoStat = 7;
  if (InitStatSoloff(&dp, &st, &r->inp, 0) != 0) {
    report(msg, Video_e_LogProveOut, -1, cfgPath);
    return RECONRUN_ERR_SETUP_MEMORY;
  }
  if (!stat) DeallocStat(&st);

  if (AllocaAndInitVar3d(&r->grid, &dp, &st) != 0) {
    report(msg, Video_e_LogProveOut, -1, cfgPath);
    return RECONRUN_ERR_MEMORY;
  }

  SoloffJob g(&r->job, &dp, &r->inp, &r->grid, &st, stat, msg);
  runImages<ThreadRecords>(g, r->job.FlagParallel == 1, oneImage);
  const int rc = loopOutcome(g, cfgPath, SetupFailure::kNoField);
  if (rc != 0) return rc;
  writeStatistics(msg, &st, r->job, stat);
  r.reset();
  std::printf("\nTempo totale=%g\n", omp_get_wtime() - start.t0);
  std::fflush(stdout);
  return 0;
}

KY_EXTERN_C_END
