/* The geometric reconstruction batch run (RedozeVUD): configuration, checks,
 * common zone, the image loop and the statistics. */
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
struct GeomJob {
  const SPIVinput *job;
  const datiproc *dp;
  const PIV_Input *inp;
  StatVar *st;
  // Whether fields are summed into the shared statistics.
  bool stat;
  char *msg;
  // Inclusive number of image numbers, from FirstImg to LastImg.
  long long count;
  // Zero-padded format built from Digit, for example "%04d".
  char numFmt[16];
  double t1;
  std::atomic<int> done{0};     /* camera fields processed */
  std::atomic<int> fields{0};   /* image numbers that reached the 3-C step */
  std::atomic<int> setup{0};    /* threads that could not set up */
};

/* The per-thread records of the loop and their release. */
struct ThreadRecords {
  // Private copies, so threads never write the run's records.
  SPIVinput job;
  datiproc dp;
  PIV_Input inp;
  OutputVar cam[2];
  char name[MAX_CHAR];
  bool ok = false;

  explicit ThreadRecords(const GeomJob &g) {
    job = *g.job;
    dp = *g.dp;
    /* the constants row is shared read-only; every image slot is the
     * thread's own */
    double **cost = dp.cost;
    // initDatiProc resets cost, so the shared pointer is saved and restored; the destructor clears
    // it before dealDatiProc so no thread frees the shared rows.
    initDatiProc(&dp);
    dp.cost = cost;
    dp.FlagCoordRad = g.dp->FlagCoordRad;
    ok = copyInput(&inp, *g.inp);
    inp.DatiProc = &dp;
    inp.NomeFile = name;
    name[0] = '\0';
    // Pointers copied from the run's input are cleared, so this thread never uses or frees the
    // run's buffers.
    inp.ImgA8 = inp.ImgB8 = nullptr;
    inp.ImgA16 = inp.ImgB16 = nullptr;
    inp.rImgA = inp.rImgB = nullptr;
    InitOutVar(&cam[0]);
    InitOutVar(&cam[1]);
  }
  ~ThreadRecords() {
    releaseImage();
    dp.cost = nullptr;
    dealDatiProc(&dp);
    DeallocaVecsIvar(&inp);
  }
  ThreadRecords(const ThreadRecords &) = delete;
  ThreadRecords &operator=(const ThreadRecords &) = delete;

  /* Everything of one image number: dewarped and raw images, results. */
  void releaseImage() {
    // Mode 0 with frameSel 0 frees both exposures of both cameras, raw and dewarped, together with
    // the maps.
    DeallImgRad(&dp, 0, 0);
    DeallImgDatiproc(&dp);
    inp.ImgA8 = inp.ImgB8 = nullptr;
    inp.ImgA16 = inp.ImgB16 = nullptr;
    inp.rImgA = inp.rImgB = nullptr;
    FreeOutVarStereo(&cam[0], &cam[1]);
  }
};

/* One camera of one image number; false abandons the number. */
bool oneCamera(GeomJob &g, ThreadRecords &t, int c, char *number, int n, bool thread0) {
  t.dp.Cam = c;
  char name[MAX_CHAR] = "";
  // A negative result is an error; any other value is the image type, stored as tipo.
  const int rc = readCamera(&t.job, &t.dp, c, number, name);
  // Kept in t.name so a later failure of the 3-C step can report the last file.
  std::memcpy(t.name, name, sizeof name);
  if (rc < 0) {
    report(g.msg, Video_e_LogProveOut, -8, rc, name);
    return false;
  }
  t.dp.tipo = rc;
  // With FlagRad 1 the PIV engine dewarps from the raw images itself; otherwise the run dewarps
  // here and hands over the dewarped buffers.
  if (t.inp.FlagRad == 1) {
    t.inp.TipoImg = rc;
    t.inp.ImgHMem = t.dp.ImgH;
    t.inp.ImgWMem = t.dp.ImgW;
    t.inp.ImgA8 = t.dp.Img8A[c];
    t.inp.ImgB8 = t.dp.Img8B[c];
    t.inp.ImgA16 = t.dp.Img16A[c];
    t.inp.ImgB16 = t.dp.Img16B[c];
  } else {
    t.inp.TipoImg = 0;
    if (raddrizzaSingolaCam(&t.dp, t.dp.FlagImgProc, c) != 0) {
      report(g.msg, Video_e_LogProveOut, -1, name);
      return false;
    }
    // After dewarping only the dewarped images are still needed.
    DeallImgDatiproc(&t.dp);
    CreaImgPiv(&t.inp, &t.dp, c);
  }
  // Only thread 0 writes to the screen and the log.
  if (thread0) {
    VideoOut(name);
    if (t.inp.FlagLog & 1) LogProveOut(name);
  }
  const int code = Process(&t.inp, &t.cam[c]);
  if (t.inp.FlagRad == 1) {
    DeallImgDatiproc(&t.dp);
    t.inp.ImgA8 = t.inp.ImgB8 = nullptr;
    t.inp.ImgA16 = t.inp.ImgB16 = nullptr;
  }
  if (code != 0) {
    char text[MAX_CHAR];
    KyFormatInto(text, sizeof text, "Error %d in the PIV process", code);
    Err_PivProcess(code, text);
    report(g.msg, Video_e_LogProveOut, -14, text, name, code);
    return false;
  }
  // WrtFlag bit 2 writes each camera's field, for example OutRoot "run", camera 1 and number 7
  // give "run1_0007".
  if (t.job.WrtFlag & 2) {
    char path[MAX_CHAR];
    KyFormatInto(path, sizeof path, "%s%s%d_%04d%s", t.job.OutDir, t.job.OutRoot, c, n, t.job.OutExt);
    if (WTecoutVar(&t.cam[c], path, kWriterCamera, t.job.OutFlag) != 0) {
      report(g.msg, Video_e_LogProveOut, -11, path);
      return false;
    }
  }
  // Counted per camera, so each image number adds up to 2.
  g.done.fetch_add(1);
  return true;
}

void oneImage(GeomJob &g, ThreadRecords &t, long long k) {
  const bool thread0 = omp_get_thread_num() == 0;
  const int n = (int)(g.job->FirstImg + k);
  char number[32];
  KyFormatInto(number, sizeof number, g.numFmt, n);
  t.dp.FlagImgProc = 0;
  for (int c = 0; c < 2; ++c) {
    if (!oneCamera(g, t, c, number, n, thread0)) {
      t.releaseImage();
      return;
    }
  }
  // Dewarped images are saved only when the run did the dewarping.
  if (t.inp.FlagRad == 0 && t.job.salvarad == 1) {
    const int rc = ScriviImgRad(&t.job, &t.dp, number);
    if (rc != 0) report(g.msg, Video_e_LogProveOut, -11, t.job.NomeFileAttuale);
  }
  // Images are freed before the 3-C step, which uses only the fields and the constants.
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
  if (g.stat) {
    // The statistics record is shared, so it is summed under a lock.
    KyLockGuard lock;
    SumStat(&t.cam[0], g.st, t.inp.InfoSi + t.inp.InfoNo);
  }
  if (t.job.WrtFlag & 1) {
    char path[MAX_CHAR];
    KyFormatInto(path, sizeof path, "%s%s_%04d%s", t.job.OutDir, t.job.OutRoot, n, t.job.OutExt);
    if (WTecoutVar(&t.cam[0], path, kWriter3C, t.job.OutFlag) != 0)
      report(g.msg, Video_e_LogProveOut, -11, path);
  }
  // Clears this number's buffers so the next k starts empty.
  t.releaseImage();
  if (thread0) progressLine(g.t1, g.done.load(), g.count);
}

void imageLoop(GeomJob &g) {
  std::unique_ptr<ThreadRecords> t(new (std::nothrow) ThreadRecords(g));
  if (!t || !t->ok) g.setup.fetch_add(1);
#pragma omp barrier
  if (g.setup.load() != 0) return;
#pragma omp for schedule(dynamic, 1)
  for (long long k = 0; k < g.count; ++k) oneImage(g, *t, k);
}

/* The run's records, released on every path. */
struct RunRecords {
  SPIVinput job;
  datiproc dp;
  PIV_Input inp;
  StatVar st;
  RunRecords() {
    std::memset(&job, 0, sizeof job);
    std::memset(&dp, 0, sizeof dp);
    std::memset(&inp, 0, sizeof inp);
    std::memset(&st, 0, sizeof st);
    initDatiProc(&dp);
    initVecsIvar(&inp);
    inp.DatiProc = &dp;
  }
  ~RunRecords() {
    dealDatiProc(&dp);
    DeallocStat(&st);
    DeallocaVecsIvar(&inp);
  }
};

void banner() {
  char version[MAX_CHAR], line[2 * MAX_CHAR];
  KyFormatInto(version, sizeof version, "5.6.084 - 3.4.2026  - \n%s%s%s", kCreditDevelopers,
               kCreditStereo, kCreditCalibration);
  KyFormatInto(line, sizeof line, "SPIV RedozeVUD Version %s", version);
  Video_e_LogProveOut(line);
}

}  // namespace

KY_EXTERN_C_BEGIN

int RedozeVUD(const char *cfgPath, char *msg) {
  char localMsg[MAX_CHAR];
  // A null msg is replaced by a local buffer, so reports can always write somewhere.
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
  int rc = LeggiCfgStereo(cfgPath, &job, &inp, &dp, name, &tag);
  if (rc != 0) return readFailure(msg, rc, name, tag);

  /* A negative dewarping mode names neither the engine's dewarping nor the
   * run's own. */
  if (inp.FlagRad < 0) return checkFailure(msg, -1, cfgPath);
  rc = VerificaDatiStereo(&job, &dp);
  if (rc != 0) return checkFailure(msg, rc, cfgPath);

  if (checkDir(job.OutDir) != 0) {
    report(msg, Video_e_LogProveOut, -4013, job.OutDir);
    return -4013;
  }

  // A negative result is an error; a positive mask is shown as a warning and the run continues.
  const int mask = ZonaCom(&dp);
  if (mask < 0) return checkFailure(msg, -7, cfgPath);
  if (mask > 0) {
    char text[MAX_CHAR];
    ErrorZonaComune(&dp, mask, text);
    VideoOutNOLF(text);
  }

  // The PIV engine works on the dewarped grid size.
  inp.ImgH = dp.ImgHRad;
  inp.ImgW = dp.ImgWRad;
  st.FlagTutti = job.StatFlag;

  rc = VerificaInputPivProcess(&inp);
  if (rc != 0) {
    char text[MAX_CHAR] = "";
    Err_VerificaInputPivProcess(rc, text);
    report(msg, Video_e_LogProveOut, -14, text, job.nomecfgPiv, rc);
    return -3;
  }

  inp.ImgA8 = inp.ImgB8 = nullptr;
  // Pixel mode forces dt to 10000.
  if (job.FlagRis == 1) job.dt = 10000.0f;
  inp.dt = job.dt;
  inp.Out = nullptr;
  inp.OutVideo = VideoOut;
  inp.OutLog = LogProveOut;
  inp.RisX = inp.RisY = 1.0f;

  st.NCampi = 0;
  // StatFlag -1 turns the statistics off.
  const bool stat = job.StatFlag != -1;
  if (stat) {
    st.ModoStat = 7;
    if (InitStat(&st, &inp, 0) != 0) {
      report(msg, Video_e_LogProveOut, -1, cfgPath);
      return -4;
    }
  }

  dp.FlagImgProc = 0;
  dp.Sfas = job.Sfas;
  dp.RigaPart = job.RigaPart;
  dp.ColPart = job.ColPart;

  GeomJob g;
  g.job = &job;
  g.dp = &dp;
  g.inp = &inp;
  g.st = &st;
  g.stat = stat;
  g.msg = msg;
  g.count = (long long)job.LastImg - (long long)job.FirstImg + 1;
  // The doubled percent signs keep a literal %, so Digit 4 gives "%04d".
  KyFormatInto(g.numFmt, sizeof g.numFmt, "%%0%dd", job.Digit);
  g.t1 = omp_get_wtime();
  // Nested parallelism is limited to one level during the loop and restored afterwards.
  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
#pragma omp parallel if (job.FlagParallel == 1)
  imageLoop(g);
  omp_set_max_active_levels(levels);

  if (g.setup.load() != 0) {
    report(msg, Video_e_LogProveOut, -1, cfgPath);
    return -4;
  }
  // No image number reached the 3-C step.
  if (g.fields.load() == 0) {
    report(msg, Video_e_LogProveOut, -4019, cfgPath);
    return -5;
  }
  // WrtFlag bit 4 suppresses the statistics file.
  if (stat && !(job.WrtFlag & 4)) {
    CalcStat(&st);
    char path[MAX_CHAR];
    KyFormatInto(path, sizeof path, "%s%s%s", job.OutDir, job.OutRoot, job.OutExt);
    const int w = WTecoutStat(&st, path, st.ModoStat, job.OutFlag);
    if (w != 0) report(msg, Video_e_LogProveOut, w == -1 ? -1 : -11, path);
  }
  // The resolution is read before r.reset frees dp.
  const float ris = dp.RisxRadd;
  r.reset();
  char line[MAX_CHAR];
  // The resolution in pix/mm is 1 / RisxRadd; a zero resolution prints 0.
  KyFormatInto(line, sizeof line, "Used resolution=%gpix/mm", ris != 0.0f ? 1.0 / (double)ris : 0.0);
  Video_e_LogProveOut(line);
  std::printf("\nTempo totale=%g\n", omp_get_wtime() - t0);
  std::fflush(stdout);
  return 0;
}

KY_EXTERN_C_END
