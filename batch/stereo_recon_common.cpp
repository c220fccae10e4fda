/* Steps shared by the two reconstruction runs: failure texts of the whole
 * read and of the checks, the start of a run and its steps before the
 * image loop, the per-thread records, the steps of one camera, the
 * three-component output, the progress line and the outcome and statistics
 * of the loop. */
#include <omp.h>

#include <cstdlib>
#include <cstring>

#include "core/amalloc.h"
#include "core/imgcouple.h"
#include "core/cfgreader.h"
#include "core/kyformat.h"
#include "batch/cfgproc.h"
#include "piv/process.h"
#include "batch/tecout.h"
#include "batch/recon_priv.h"
#include "batch/stereo_runs_priv.h"

namespace kyrecon {

// The version text is the stamp followed by the credit lines, the calibration credit only when
// calibrationCredit is set, and the title line carrying it goes to Video_e_LogProveOut as one
// text.
void banner(const char *title, const char *stamp, bool calibrationCredit) {
  static const char *const kDevelopers = "The Kovra developers (2024-2026) - Kovra project\n";
  static const char *const kStereo = "The Kovra stereo team (2025-2026) - Kovra project\n";
  static const char *const kCalibration = "The Kovra calibration team (2025-2026) - Kovra project\n";
  char version[MAX_CHAR], line[2 * MAX_CHAR];
  KyFormatInto(version, sizeof version, "%s\n%s%s%s", stamp, kDevelopers, kStereo,
               calibrationCredit ? kCalibration : "");
  KyFormatInto(line, sizeof line, "%s Version %s", title, version);
  Video_e_LogProveOut(line);
}

int readJob(JobReader reader, char *msg, const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp) {
  char name[MAX_CHAR];
  char *tag = nullptr;
  // On failure the reader leaves in name the file that failed and in tag its tag; tag can stay
  // null, and readFailure then prints an empty tag.
  const int rc = reader(cfgPath, job, inp, dp, name, &tag);
  if (rc == 0) return 0;
  /* -8 is the constants reader's allocation failure only when a constants
   * file failed before its matrix existed; from the main, plane or
   * processing file it is line 8. */
  const bool constantsFile = tag != inp->TagProc && std::strcmp(name, cfgPath) != 0 && dp->cost == nullptr;
  // In readAll a main-file failure puts cfgPath into name and a processing-file failure points tag
  // at TagProc, so what passes both tests is a constants or plane file, and a null cost matrix
  // there turns the code into an allocation failure.
  return readFailure(msg, rc, name, tag, rc == STEREO_ERR_CAL_MEMORY && constantsFile);
}

int readFailure(char *msg, int rc, const char *name, const char *tag, bool noMatrix) {
  // Tags are eight bytes with no terminator (CfgLines::tag copies exactly 8), so the ninth zero
  // byte makes them printable.
  char tag8[9] = {0};
  if (tag) std::memcpy(tag8, tag, 8);
  if (rc == KY_ERR_CFG_OPEN) {
    report(msg, Video_e_LogProveOut, -5, name);
  } else if (rc == KY_ERR_CFG_TAG) {
    report(msg, Video_e_LogProveOut, -13, name, tag8);
  } else if (rc == STEREO_CAL_TYPES_DIFFER || rc == STEREO_ERR_MAPPING_TYPE) {
    /* two cameras of different model types, or a type without a model */
    report(msg, Video_e_LogProveOut, -4015, name);
  } else if (noMatrix || rc == CFGPROC_ERR_MEMORY) {
    report(msg, Video_e_LogProveOut, -1, name);
  } else if (rc == CFGPROC_ERR_SCHEDULE) {
    report(msg, Video_e_LogProveOut, -14, "the window sizes make no pass", name, rc);
  } else {
    report(msg, Video_e_LogProveOut, -6, rc < 0 ? -rc : rc, name);
  }
  // Every failure maps to the same return code; the detail is only in msg.
  return RECONRUN_ERR_READ;
}

int checkFailure(char *msg, int sub, const char *cfgPath) {
  report(msg, Video_e_LogProveOut, -4018, sub, cfgPath);
  return RECONRUN_ERR_CHECK;
}

int readCamera(const SPIVinput *job, datiproc *dp, int cam, char *number, char *name) {
  /* ImgRoot holds less than MAX_CHAR bytes: its camera root always fits */
  char root[MAX_CHAR + 16];
  int code = 0;
  kystereo::cameraSource(job, cam, root, sizeof root, &code);
  /* A transposing orientation turns a height x width cut into width rows:
   * cut the exchanged size so that the window has the processed size. */
  const bool transposed = (job->FlagRotImg & 1) != 0;
  // With ImgW 640, ImgH 480 and FlagRotImg 1, the reader is asked for 480 wide by 640 high, which
  // turns into 640 x 480 after the transposition.
  const int width = transposed ? dp->ImgH : dp->ImgW;
  const int height = transposed ? dp->ImgW : dp->ImgH;
  unsigned char **a8 = nullptr, **b8 = nullptr;
  unsigned short **a16 = nullptr, **b16 = nullptr;
  int rc = LeggiEstraiImg(job->InDir, root, number, job->InExt, &a8, &b8, &a16, &b16, width, height,
                          job->RigaPart, job->ColPart, code, job->FlagRotImg, name);
  // A positive result is the image type: 1 means 8-bit frames (b8 must exist), any other positive
  // type means 16-bit frames.
  if (rc > 0 && (rc == 1 ? b8 == nullptr : b16 == nullptr)) {
    /* one frame only: there is no couple to correlate */
    handmade_aligned_free(a8);
    handmade_aligned_free(a16);
    return RECONRUN_ERR_ONE_FRAME;
  }
  // Only on success do the buffers move into dp's slots for camera cam; a negative code is
  // returned as it is for readStep to report.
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
  // done counts engine steps, two per image number (one per camera), so 2 * total is all the
  // steps: 20 s for 5 of 20 steps leaves 20 * 15 / 5 = 60 s.
  DoubleSecToTime(b, done > 0 ? t * (double)(2 * total - done) / (double)done : 0.0);
  KyFormatInto(line, sizeof line, "ttot=%s,Manca=%s", a, b);
  VideoOut(line);
}

namespace {

// Replaces *v with a private copy of its n ints; a null vector or n below 1 becomes null and
// counts as success, and false means only that malloc failed.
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
  // ok comes last in each && so every dupVec runs even after a failure; otherwise later vectors
  // would still point at src's arrays and DeallocaVecsIvar below would free them.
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

int outputAndZone(char *msg, const SPIVinput &job, datiproc *dp, const char *cfgPath) {
  if (checkDir(job.OutDir) != 0) {
    report(msg, Video_e_LogProveOut, -4013, job.OutDir);
    return RECONRUN_ERR_OUTDIR;
  }
  const int mask = kystereo::commonZone(dp, msg);
  // A negative mask means no dewarped grid could be made, reported as a check failure; a positive
  // one already left ErrorZonaComune's text in msg.
  if (mask < 0) return checkFailure(msg, RECONCHK_ERR_NO_GRID, cfgPath);
  if (mask > 0) {
    LogProveOut(msg);
    return RECONRUN_ERR_CHECK;
  }
  return 0;
}

int checkProcessing(char *msg, PIV_Input *inp, const SPIVinput &job) {
  const int rc = VerificaInputPivProcess(inp);
  if (rc == 0) return 0;
  char text[MAX_CHAR] = "";
  Err_VerificaInputPivProcess(rc, text);
  report(msg, Video_e_LogProveOut, -14, text, job.nomecfgPiv, rc);
  return RECONRUN_ERR_PROCESSING;
}

void beginRun(const RunKind &kind, const char **cfgPath, char **msg, RunStart *start) {
  // After startRun msg points at a usable buffer and cfgPath is never null, so later reports can
  // use both.
  kystereo::startRun(cfgPath, msg, start->localMsg);
  banner(kind.title, kind.stamp, kind.calibrationCredit);
  start->t0 = omp_get_wtime();
}

// The steps are ordered so that the zone is refused before stereoEngineSetup and anything sized on
// the dewarped grid; each failure is reported into msg and returned at once.
int prepareRun(const RunKind &kind, char *msg, const char *cfgPath, RunBase *r) {
  int rc = readJob(kind.reader, msg, cfgPath, &r->job, &r->inp, &r->dp);
  if (rc != 0) return rc;
  rc = kind.check(&r->job, &r->dp, &r->inp);
  if (rc != 0) return checkFailure(msg, rc, cfgPath);
  rc = outputAndZone(msg, r->job, &r->dp, cfgPath);
  if (rc != 0) return rc;
  stereoEngineSetup(&r->inp, &r->dp, &r->job, kind.engine);
  r->st.FlagTutti = r->job.StatFlag;
  return checkProcessing(msg, &r->inp, r->job);
}

RunBase::RunBase() {
  // Everything is zeroed first so that the release paths meet null pointers for anything never
  // allocated.
  std::memset(&job, 0, sizeof job);
  std::memset(&dp, 0, sizeof dp);
  std::memset(&inp, 0, sizeof inp);
  std::memset(&st, 0, sizeof st);
  // inp's vectors are set up after the zeroing, since readAll releases them with DeallocaVecsIvar
  // before the processing file is read.
  initVecsIvar(&inp);
}

LoopShared::LoopShared(const SPIVinput *job_, const datiproc *dp_, const PIV_Input *inp_, StatVar *st_,
                       bool stat_, char *msg_)
    : job(job_), dp(dp_), inp(inp_), st(st_), stat(stat_), msg(msg_) {
  // Computed in long long: FirstImg 1 and LastImg 100 give 100, and extreme int ends cannot
  // overflow.
  count = (long long)job->LastImg - (long long)job->FirstImg + 1;
  // Digit 4 gives the format "%04d".
  KyFormatInto(numFmt, sizeof numFmt, "%%0%dd", job->Digit);
  t1 = omp_get_wtime();
}

int LoopShared::number(long long k, char *number) const {
  // k runs from 0 to count - 1; with FirstImg 10, k 2 and Digit 4 the text is "0012" and 12 is
  // returned.
  const int n = (int)(job->FirstImg + k);
  KyFormatInto(number, 32, numFmt, n);
  return n;
}

ThreadBase::ThreadBase(const LoopShared &g) {
  // Each thread works on its own copies of job and dp.
  job = *g.job;
  dp = *g.dp;
  // The constants matrix is kept shared, while initDatiProc resets the thread's dp so that no
  // other buffer of the run's dp is reached from the thread.
  double **cost = dp.cost;
  initDatiProc(&dp);
  dp.cost = cost;
  // ok is false when a processing vector could not be copied; the loop must not use such a record.
  ok = copyInput(&inp, *g.inp);
  // The thread's inp is linked to the thread's own dp and name buffer, not to the run's.
  inp.DatiProc = &dp;
  inp.NomeFile = name;
  name[0] = '\0';
  inp.ImgA8 = inp.ImgB8 = nullptr;
  inp.ImgA16 = inp.ImgB16 = nullptr;
  inp.rImgA = inp.rImgB = nullptr;
  InitOutVar(&cam[0]);
  InitOutVar(&cam[1]);
}

ThreadBase::~ThreadBase() {
  // cost is the run's shared matrix: it is unhooked first so that dealDatiProc does not release it
  // once per thread.
  dp.cost = nullptr;
  dealDatiProc(&dp);
  DeallocaVecsIvar(&inp);
}

bool readStep(LoopShared &g, ThreadBase &t, int c, char *number, char *name, bool locked) {
  t.dp.Cam = c;
  int rc;
  // locked puts the image read under the global lock; the Soloff run always passes true.
  if (locked) {
    KyLockGuard lock;
    rc = readCamera(&t.job, &t.dp, c, number, name);
  } else {
    rc = readCamera(&t.job, &t.dp, c, number, name);
  }
  // The name is kept even on failure so later reports can name the file.
  std::memcpy(t.name, name, MAX_CHAR);
  if (rc < 0) {
    report(g.msg, Video_e_LogProveOut, -8, rc, name);
    return false;
  }
  // The image type (1 for 8-bit) tells later steps which frame buffers hold the images.
  t.dp.tipo = rc;
  return true;
}

namespace {

/* The engine call of the runs: thread 0 prints the file name, in the run
 * log too when bit 1 of FlagLog asks. */
struct EngineCall {
  char *name;
  bool thread0;
};

int printAndProcess(void *ctx, PIV_Input *inp, OutputVar *out) {
  const EngineCall *call = static_cast<const EngineCall *>(ctx);
  // Only thread 0 prints, so the console shows one file name at a time, not one per thread.
  if (call->thread0) {
    VideoOut(call->name);
    if (inp->FlagLog & 1) LogProveOut(call->name);
  }
  return Process(inp, out);
}

}  // namespace

bool engineStep(LoopShared &g, ThreadBase &t, int c, char *name, bool thread0, int mode) {
  EngineCall call = {name, thread0};
  StereoCameraSettings how = {};
  how.images = mode;
  how.frameSel = t.dp.FlagImgProc;
  how.floatType = 0;
  how.keepDewarped = 1;
  how.engine = printAndProcess;
  how.ctx = &call;
  int code = 0;
  const int rc = stereoCameraStep(&t.inp, &t.dp, c, &t.cam[c], &how, &code);
  if (rc == RECON_ERR_CAM_DEWARP) {
    report(g.msg, Video_e_LogProveOut, -1, name);
    return false;
  }
  if (rc != 0) {
    char text[MAX_CHAR];
    // text holds a generic line before Err_PivProcess is given the code.
    KyFormatInto(text, sizeof text, "Error %d in the PIV process", code);
    Err_PivProcess(code, text);
    report(g.msg, Video_e_LogProveOut, -14, text, name, code);
    return false;
  }
  // Counted once per successful camera, which is the done that progressLine expects.
  g.done.fetch_add(1);
  return true;
}

bool writeCameraField(LoopShared &g, ThreadBase &t, int c, int n) {
  // Bit 2 of WrtFlag asks for the camera fields.
  if (!(t.job.WrtFlag & 2)) return true;
  char path[MAX_CHAR];
  // OutRoot "r", camera 0, number 7 and ext ".dat" give "r0_0007.dat"; numbers past four digits
  // print in full.
  KyFormatInto(path, sizeof path, "%s%s%d_%04d%s", t.job.OutDir, t.job.OutRoot, c, n, t.job.OutExt);
  const int w = WTecoutVar(&t.cam[c], path, kWriterCamera, t.job.OutFlag);
  if (w == 0) return true;
  report(g.msg, Video_e_LogProveOut, w == TECOUT_ERR_STRING ? -1 : -11, path);
  return false;
}

void addToStatistics(LoopShared &g, const OutputVar *rec, Vok_Real valid) {
  if (!g.stat) return;
  // The sums are shared by all threads, so SumStat runs under the lock.
  KyLockGuard lock;
  SumStat(rec, g.st, valid);
}

bool write3C(LoopShared &g, const SPIVinput &job, const OutputVar *rec, int n) {
  if (!(job.WrtFlag & 1)) return true;
  char path[MAX_CHAR];
  // Bit 1 of WrtFlag asks for the three-component field, named like "r_0007.dat".
  KyFormatInto(path, sizeof path, "%s%s_%04d%s", job.OutDir, job.OutRoot, n, job.OutExt);
  if (WTecoutVar(rec, path, kWriter3C, job.OutFlag) == 0) return true;
  report(g.msg, Video_e_LogProveOut, -11, path);
  return false;
}

int loopOutcome(const LoopShared &g, const char *cfgPath, SetupFailure setup) {
  // A stop wins over everything else; a setup failure counts only when the run says it was a
  // memory one.
  if (g.stop.load() != 0) {
    report(g.msg, Video_e_LogProveOut, -1, cfgPath);
    return RECONRUN_ERR_MEMORY;
  }
  if (g.setup.load() != 0 && setup == SetupFailure::kMemory) {
    report(g.msg, Video_e_LogProveOut, -1, cfgPath);
    return RECONRUN_ERR_SETUP_MEMORY;
  }
  /* (with SetupFailure::kNoField no image number was started: no field) */
  if (g.fields.load() == 0) {
    report(g.msg, Video_e_LogProveOut, -4019, cfgPath);
    return RECONRUN_ERR_NO_FIELD;
  }
  return 0;
}

void writeStatistics(char *msg, StatVar *st, const SPIVinput &job, bool stat) {
  // Bit 4 of WrtFlag is set by the VerificaDati checks when FirstImg equals LastImg, so a
  // single-image run writes no statistics file.
  if (!stat || (job.WrtFlag & 4)) return;
  CalcStat(st);
  char path[MAX_CHAR];
  // The statistics file carries no image number: OutDir, OutRoot and OutExt only.
  KyFormatInto(path, sizeof path, "%s%s%s", job.OutDir, job.OutRoot, job.OutExt);
  const int w = WTecoutStat(st, path, st->ModoStat, job.OutFlag);
  if (w != 0) report(msg, Video_e_LogProveOut, w == TECOUT_ERR_STRING ? -1 : -11, path);
}

}  // namespace kyrecon
