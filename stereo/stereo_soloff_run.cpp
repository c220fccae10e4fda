/* The Soloff reconstruction batch run: configuration, checks, common zone,
 * the output grid, the image loop and the statistics. */
#include <omp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/amalloc.h"
#include "core/cfgreader.h"
#include "core/kyformat.h"
#include "piv/process.h"
#include "piv/tecout.h"
#include "stereo/recon_internal.h"

using namespace kyrecon;

namespace {

/* What the threads of the image loop share. */
struct SoloffJob {
  // The run's records; threads read them and each copies job and dp into its own ThreadRecords.
  const SPIVinput *job;
  const datiproc *dp;
  const PIV_Input *inp;
  const OutputVar *grid; /* node positions, read only */
  // Shared statistics; SumStat writes to it only under KyLockGuard, and only when stat is true.
  StatVar *st;
  // False when StatFlag is -1; the statistics matrices have then been released and are never
  // touched.
  bool stat;
  // The caller's message buffer, written through report by any thread that fails.
  char *msg;
  // Number of images, LastImg - FirstImg + 1, e.g. 1 to 4 gives 4.
  long long count;
  // Digit 4 gives "%04d", so image 7 is named "0007".
  char numFmt[16];
  double t1;
  // done counts camera fields (a fully processed image adds 2), fields counts three-component
  // results, setup counts threads whose records failed.
  std::atomic<int> done{0};
  std::atomic<int> fields{0};
  std::atomic<int> setup{0};
  std::atomic<int> stop{0}; /* the three-component step ran out of memory */
};

/* The per-thread records: own job, datiproc, processing record, camera
 * results and three-component result matrices (the node positions are the
 * run's). */
struct ThreadRecords {
  SPIVinput job;
  datiproc dp;
  PIV_Input inp;
  OutputVar cam[2];
  OutputVar out;
  char name[MAX_CHAR];
  bool ok = false;

  // job and dp are copied, then dp is reinitialized while keeping the run's calibration
  // coefficients in cost, so each thread has its own image buffers. The grid positions point to
  // the run's grid; u, v, w, sn and Info are the thread's own. ok is false if copyInput or any
  // allocation fails.
  explicit ThreadRecords(const SoloffJob &g) {
    job = *g.job;
    dp = *g.dp;
    double **cost = dp.cost;
    initDatiProc(&dp);
    dp.cost = cost;
    ok = copyInput(&inp, *g.inp);
    inp.DatiProc = &dp;
    inp.NomeFile = name;
    name[0] = '\0';
    // The images come from the thread's dp in oneCamera; until then no pointer refers to image
    // memory.
    inp.ImgA8 = inp.ImgB8 = nullptr;
    inp.ImgA16 = inp.ImgB16 = nullptr;
    inp.rImgA = inp.rImgB = nullptr;
    InitOutVar(&cam[0]);
    InitOutVar(&cam[1]);
    InitOutVar(&out);
    out.NCol = g.grid->NCol;
    out.NRig = g.grid->NRig;
    out.x = g.grid->x;
    out.y = g.grid->y;
    out.z = g.grid->z;
    // Each result matrix has one more row and column than the grid, e.g. 10 by 20 nodes allocate
    // 11 by 21.
    const int r = out.NRig + 1, c = out.NCol + 1;
    out.u = KyAlloc2D<Vok_Real>(r, c);
    out.v = KyAlloc2D<Vok_Real>(r, c);
    out.w = KyAlloc2D<Vok_Real>(r, c);
    out.sn = KyAlloc2D<Vok_Real>(r, c);
    out.Info = KyAlloc2D<Vok_Real>(r, c);
    ok = ok && out.u && out.v && out.w && out.sn && out.Info;
  }
  // cost is cleared before dealDatiProc so the run's coefficients are not freed; x, y and z belong
  // to the run's grid and are not freed here.
  ~ThreadRecords() {
    releaseImage();
    KyFree(out.u);
    KyFree(out.v);
    KyFree(out.w);
    KyFree(out.sn);
    KyFree(out.Info);
    dp.cost = nullptr;
    dealDatiProc(&dp);
    DeallocaVecsIvar(&inp);
  }
  ThreadRecords(const ThreadRecords &) = delete;
  ThreadRecords &operator=(const ThreadRecords &) = delete;

  // Called after every image and on every failure, so the next image starts with no images or
  // camera fields held.
  void releaseImage() {
    DeallImgDatiproc(&dp);
    inp.ImgA8 = inp.ImgB8 = nullptr;
    inp.ImgA16 = inp.ImgB16 = nullptr;
    FreeOutVar(&cam[0]);
    FreeOutVar(&cam[1]);
  }
};

// Reads the image pair of camera c, runs the PIV process into t.cam[c] and writes it if asked; on
// any failure it reports and returns false. The file name is copied into t.name even when the read
// fails, so reports can show it.
bool oneCamera(SoloffJob &g, ThreadRecords &t, int c, char *number, int n, bool thread0) {
  t.dp.Cam = c;
  char name[MAX_CHAR] = "";
  int rc;
  {
    /* the image readers are not re-entrant */
    KyLockGuard lock;
    rc = readCamera(&t.job, &t.dp, c, number, name);
  }
  std::memcpy(t.name, name, sizeof name);
  if (rc < 0) {
    report(g.msg, Video_e_LogProveOut, -8, rc, name);
    return false;
  }
  // A non-negative return is the image type.
  t.dp.tipo = rc;
  t.inp.TipoImg = rc;
  t.inp.ImgHMem = t.dp.ImgH;
  t.inp.ImgWMem = t.dp.ImgW;
  t.inp.ImgA8 = t.dp.Img8A[c];
  t.inp.ImgB8 = t.dp.Img8B[c];
  t.inp.ImgA16 = t.dp.Img16A[c];
  t.inp.ImgB16 = t.dp.Img16B[c];
  // Only thread 0 echoes the file name, to the screen and, with bit 0 of FlagLog, to the log.
  if (thread0) {
    VideoOut(name);
    if (t.inp.FlagLog & 1) LogProveOut(name);
  }
  const int code = Process(&t.inp, &t.cam[c]);
  if (code != 0) {
    char text[MAX_CHAR];
    KyFormatInto(text, sizeof text, "Error %d in the PIV process", code);
    Err_PivProcess(code, text);
    report(g.msg, Video_e_LogProveOut, -14, text, name, code);
    return false;
  }
  // Bit 1 of WrtFlag writes each camera field, e.g. camera 1 of image 7 goes to OutDir OutRoot
  // "1_0007" OutExt.
  if (t.job.WrtFlag & 2) {
    char path[MAX_CHAR];
    KyFormatInto(path, sizeof path, "%s%s%d_%04d%s", t.job.OutDir, t.job.OutRoot, c, n, t.job.OutExt);
    if (WTecoutVar(&t.cam[c], path, kWriterCamera, t.job.OutFlag) != 0) {
      report(g.msg, Video_e_LogProveOut, -11, path);
      return false;
    }
  }
  g.done.fetch_add(1);
  return true;
}

// Both cameras must succeed before Calcolo3CSoloff combines them; images are released before the
// result is written.
void oneImage(SoloffJob &g, ThreadRecords &t, long long k) {
  const bool thread0 = omp_get_thread_num() == 0;
  // E.g. FirstImg 5 and k 2 give image 7.
  const int n = (int)(g.job->FirstImg + k);
  char number[32];
  KyFormatInto(number, sizeof number, g.numFmt, n);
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
  // A return of -1 sets stop so the remaining images are skipped; other codes only drop this
  // image.
  if (rc != 0) {
    report(g.msg, Video_e_LogProveOut, -1, t.name);
    if (rc == -1) g.stop.store(1);
    return;
  }
  g.fields.fetch_add(1);
  // st is shared by all threads, so the sum is taken under the lock.
  if (g.stat) {
    KyLockGuard lock;
    SumStat(&t.out, g.st, t.inp.InfoSi);
  }
  // Bit 0 of WrtFlag writes the three-component field.
  if (t.job.WrtFlag & 1) {
    char path[MAX_CHAR];
    KyFormatInto(path, sizeof path, "%s%s_%04d%s", t.job.OutDir, t.job.OutRoot, n, t.job.OutExt);
    if (WTecoutVar(&t.out, path, kWriter3C, t.job.OutFlag) != 0) {
      report(g.msg, Video_e_LogProveOut, -11, path);
      return;
    }
  }
  if (thread0) progressLine(g.t1, g.done.load(), g.count);
}

// Runs in every thread of the parallel region. Each thread builds its records, and the barrier
// makes every setup failure visible before the loop, so either all threads skip the loop or all
// enter it.
void imageLoop(SoloffJob &g) {
  std::unique_ptr<ThreadRecords> t(new (std::nothrow) ThreadRecords(g));
  if (!t || !t->ok) g.setup.fetch_add(1);
#pragma omp barrier
  if (g.setup.load() != 0) return;
#pragma omp for schedule(dynamic, 1)
  for (long long k = 0; k < g.count; ++k) {
    // An omp for loop cannot be left with break, so after a stop the remaining iterations do
    // nothing.
    if (g.stop.load() != 0) continue;
    oneImage(g, *t, k);
  }
}

// Owns the run's records; held by unique_ptr in Soloff, so every early return releases them.
struct RunRecords {
  SPIVinput job;
  datiproc dp;
  PIV_Input inp;
  StatVar st;
  OutputVar grid;
  RunRecords() {
    std::memset(&job, 0, sizeof job);
    std::memset(&dp, 0, sizeof dp);
    std::memset(&inp, 0, sizeof inp);
    std::memset(&st, 0, sizeof st);
    InitOutVar(&grid);
    initVecsIvar(&inp);
    InitTuttoSoloff(&dp, &inp, &st);
  }
  ~RunRecords() {
    DeallocaVar(&grid);
    DeallocaTuttoSoloff(&dp, &inp, &st);
  }
};

// Prints the version line and the credits to the screen and the log.
void banner() {
  char version[MAX_CHAR], line[2 * MAX_CHAR];
  KyFormatInto(version, sizeof version, "5.6.084 - 3.4.2026 - \n%s%s", kCreditDevelopers,
               kCreditStereo);
  KyFormatInto(line, sizeof line, "SPIV - RedozeVUD Soloff - Version %s", version);
  Video_e_LogProveOut(line);
}

}  // namespace

KY_EXTERN_C_BEGIN

int Soloff(const char *cfgPath, char *msg) {
  // msg may be null; a local buffer then takes the reports. Returns 0, or -4 on allocation or
  // thread setup failure, -1 on grid allocation failure or a stop, -3 on invalid processing input,
  // -4013 when the output folder check fails, -5 when no field was produced.
  char localMsg[MAX_CHAR];
  if (!msg) msg = localMsg;
  msg[0] = '\0';
  if (!cfgPath) cfgPath = "";
  banner();
  const double t0 = omp_get_wtime();
  std::unique_ptr<RunRecords> r(new (std::nothrow) RunRecords);
  if (!r) {
    report(msg, Video_e_LogProveOut, -1, cfgPath);
    return -4;
  }
  SPIVinput &job = r->job;
  datiproc &dp = r->dp;
  PIV_Input &inp = r->inp;
  StatVar &st = r->st;

  char name[MAX_CHAR];
  char *tag = nullptr;
  int rc = LeggiCfgSoloff(cfgPath, &job, &inp, &dp, name, &tag);
  if (rc != 0) return readFailure(msg, rc, name, tag);

  rc = VerificaDatiSoloff(&job, &dp);
  if (rc != 0) return checkFailure(msg, rc, cfgPath);

  if (checkDir(job.OutDir) != 0) {
    report(msg, Video_e_LogProveOut, -4013, job.OutDir);
    return -4013;
  }

  // A negative value is an error; a positive one is a mask of zone corners outside the images,
  // reported while the run goes on.
  const int mask = ZonaCom(&dp);
  if (mask < 0) return checkFailure(msg, -7, cfgPath);
  if (mask > 0) {
    char text[MAX_CHAR];
    ErrorZonaComune(&dp, mask, text);
    VideoOutNOLF(text);
  }

  st.FlagTutti = job.StatFlag;
  dp.dt = job.dt;
  inp.ImgH = dp.ImgH;
  inp.ImgW = dp.ImgW;

  rc = VerificaInputPivProcess(&inp);
  if (rc != 0) {
    char text[MAX_CHAR] = "";
    Err_VerificaInputPivProcess(rc, text);
    report(msg, Video_e_LogProveOut, -14, text, job.nomecfgPiv, rc);
    return -3;
  }

  inp.ImgA8 = inp.ImgB8 = nullptr;
  inp.FlagRad = 0;
  inp.Out = nullptr;
  inp.OutVideo = VideoOut;
  inp.OutLog = LogProveOut;
  inp.RisX = inp.RisY = 1.0f;
  inp.dt = 10000.0f;

  /* The statistics grid also sizes an output grid that follows it; without
   * statistics its matrices are dropped again. */
  st.NCampi = 0;
  const bool stat = job.StatFlag != -1;
  st.ModoStat = 7;
  if (InitStatSoloff(&dp, &st, &inp, 0) != 0) {
    report(msg, Video_e_LogProveOut, -1, cfgPath);
    return -4;
  }
  if (!stat) DeallocStat(&st);

  if (AllocaAndInitVar3d(&r->grid, &dp, &st) != 0) {
    report(msg, Video_e_LogProveOut, -1, cfgPath);
    return -1;
  }

  SoloffJob g;
  g.job = &job;
  g.dp = &dp;
  g.inp = &inp;
  g.grid = &r->grid;
  g.st = &st;
  g.stat = stat;
  g.msg = msg;
  // Computed in long long so the difference cannot overflow an int.
  g.count = (long long)job.LastImg - (long long)job.FirstImg + 1;
  KyFormatInto(g.numFmt, sizeof g.numFmt, "%%0%dd", job.Digit);
  g.t1 = omp_get_wtime();
  // With one active level, parallel regions inside the loop run on a single thread; the previous
  // setting is restored afterwards.
  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
#pragma omp parallel if (job.FlagParallel == 1)
  imageLoop(g);
  omp_set_max_active_levels(levels);

  if (g.stop.load() != 0) {
    report(msg, Video_e_LogProveOut, -1, cfgPath);
    return -1;
  }
  if (g.setup.load() != 0) {
    report(msg, Video_e_LogProveOut, -1, cfgPath);
    return -4;
  }
  // No field at all is a failure even when each image failure was already reported.
  if (g.fields.load() == 0) {
    report(msg, Video_e_LogProveOut, -4019, cfgPath);
    return -5;
  }
  // Bit 2 of WrtFlag suppresses the statistics file; a write failure is reported but the run still
  // returns 0.
  if (stat && !(job.WrtFlag & 4)) {
    CalcStat(&st);
    char path[MAX_CHAR];
    KyFormatInto(path, sizeof path, "%s%s%s", job.OutDir, job.OutRoot, job.OutExt);
    const int w = WTecoutStat(&st, path, st.ModoStat, job.OutFlag);
    if (w != 0) report(msg, Video_e_LogProveOut, w == -1 ? -1 : -11, path);
  }
  // Records are released before the total time is taken, so the time includes their release.
  r.reset();
  std::printf("\nTempo totale=%g\n", omp_get_wtime() - t0);
  std::fflush(stdout);
  return 0;
}

KY_EXTERN_C_END
