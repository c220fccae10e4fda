/* Kovra - steps shared by the geometric and the Soloff runs (internal
 * header; the manual of the runs is batch/reconstruction_runs.h). */
#ifndef KOVRA_BATCH_RECON_PRIV_H
#define KOVRA_BATCH_RECON_PRIV_H

#include <omp.h>

#include <atomic>
#include <memory>
#include <new>

#include "core/kovra_lock.h"
#include "core/kylog.h"
#include "core/kyomp.h"
#include "piv/piv_records.h"
#include "batch/reconstruction_runs.h"
#include "stereo/reconstruction.h"

namespace kyrecon {

/* The run banner "<title> Version <stamp>" followed by a newline and the
 * credit lines (developers, stereo team, and the calibration team when
 * asked), on the console and in the run log. */
void banner(const char *title, const char *stamp, bool calibrationCredit);

/* Formats a message with Err_Disparity into msg and writes it with sink;
 * msg and the formatter's buffer are shared by the threads of a run, so
 * both happen under the program-wide lock. */
template <typename... A>
void report(char *msg, int (*sink)(char *), int code, A... args) {
  KyLockGuard lock;
  Err_Disparity(msg, code, args...);
  if (sink) sink(msg);
}

/* Text of a failed whole read (LeggiCfgStereo, LeggiCfgSoloff) into msg,
 * also written to the console and the run log; noMatrix: the constants
 * matrix could not be allocated (the reader's -8, otherwise line 8).
 * Returns RECONRUN_ERR_READ. */
int readFailure(char *msg, int rc, const char *name, const char *tag, bool noMatrix);

/* The whole read of a run with its reader (LeggiCfgStereo, LeggiCfgSoloff);
 * returns 0, or the result of readFailure. */
typedef int (*JobReader)(const char *, SPIVinput *, PIV_Input *, datiproc *, char *, char **);
int readJob(JobReader reader, char *msg, const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp);

/* Text of a failed check (-4018 with the sub-code) into msg, also written;
 * returns RECONRUN_ERR_CHECK. */
int checkFailure(char *msg, int sub, const char *cfgPath);

/* readCamera: the image file holds one frame only, no couple to correlate. */
constexpr int RECONRUN_ERR_ONE_FRAME = -101;

/* Reads camera cam's two exposures of the image whose formatted number is
 * number into dp's raw slots of that camera (see the file layout in
 * batch/reconstruction_runs.h); name receives the file read.  Returns the pixel
 * type (1, 2), RECONRUN_ERR_ONE_FRAME, or the reader's negative code
 * (nothing stored). */
int readCamera(const SPIVinput *job, datiproc *dp, int cam, char *number, char *name);

/* Writer flags of the Tecplot files: the three-component result of one
 * image number (x, y, z, u, v, w, SN, Info), and one camera's field (x, y,
 * u, v, SN, Info). */
constexpr int kWriter3C = 7;
constexpr int kWriterCamera = 1;

/* Progress line of thread 0: "ttot=<since t1>,Manca=<estimate>". */
void progressLine(double t1, int done, long long total);

/* The processing record of one thread: a copy of the run's record with its
 * own per-pass vectors, so that nothing the engine does to its input reaches
 * another thread.  false when memory runs out (the copy then owns nothing). */
bool copyInput(PIV_Input *dst, const PIV_Input &src);

/* Before the image loop, after the job checks: OutDir must be writable
 * (-4013, result RECONRUN_ERR_OUTDIR), and the common zone is fixed
 * (ZonaCom; a failure is check RECONCHK_ERR_NO_GRID, result
 * RECONRUN_ERR_CHECK; a zone with a corner outside a camera image is
 * refused with its ErrorZonaComune text, also in the run log, result
 * RECONRUN_ERR_CHECK).
 * Returns 0 or the run's result. */
int outputAndZone(char *msg, const SPIVinput &job, datiproc *dp, const char *cfgPath);

/* The engine must accept the processing settings: otherwise the checker's
 * text goes into "Error piv process number..." (-14) with nomecfgPiv, and
 * the result is RECONRUN_ERR_PROCESSING.  Returns 0 or that result. */
int checkProcessing(char *msg, PIV_Input *inp, const SPIVinput &job);

/* The records of a run, cleared (the per-pass vectors of the processing
 * record too); each run adds its own set-up and release. */
struct RunBase {
  SPIVinput job;
  datiproc dp;
  PIV_Input inp;
  StatVar st;
  RunBase();
  RunBase(const RunBase &) = delete;
  RunBase &operator=(const RunBase &) = delete;
};

/* The records of a run on the heap; when memory runs out the failure text
 * ("Error allocating memory in %s " with cfgPath) is written and the
 * result is empty. */
template <class Records>
std::unique_ptr<Records> newRun(char *msg, const char *cfgPath) {
  std::unique_ptr<Records> r(new (std::nothrow) Records);
  if (!r) report(msg, Video_e_LogProveOut, -1, cfgPath);
  return r;
}

/* What tells the two runs apart up to their statistics: the banner (title,
 * version stamp, whether the calibration team is credited), the reader of
 * the job's files, the job checks (check: 0, or the sub-code of the first
 * failing check) and the flags of the run's engine record. */
struct RunKind {
  const char *title;
  const char *stamp;
  bool calibrationCredit;
  JobReader reader;
  int (*check)(SPIVinput *job, datiproc *dp, const PIV_Input *inp);
  int engine; /* the flags of stereoEngineSetup */
};

/* The first steps of a run, up to its records: without a buffer of the
 * caller's the texts go into localMsg, the banner is written and t0 notes
 * the wall-clock start.  rc is the run's result when it stops before its
 * statistics. */
struct RunStart {
  char localMsg[MAX_CHAR];
  double t0 = 0.0;
  int rc = 0;
};
void beginRun(const RunKind &kind, const char **cfgPath, char **msg, RunStart *start);

/* The steps of a run after its records are made and before its statistics,
 * in this order: the whole read (readJob with kind.reader), the job checks
 * (kind.check; a failing one goes to checkFailure), outputAndZone, the
 * engine record (stereoEngineSetup with kind.engine), the statistics'
 * count-every-field flag := StatFlag, and checkProcessing (of the engine
 * record's settings it reads only the image size).  Returns 0 or the run's
 * result. */
int prepareRun(const RunKind &kind, char *msg, const char *cfgPath, RunBase *r);

/* The start of a run: beginRun, the records on the heap (newRun) and
 * prepareRun.  Empty when the run stops there (its records released), with
 * the run's result in start->rc. */
template <class Records>
std::unique_ptr<Records> openRun(const RunKind &kind, const char **cfgPath, char **msg, RunStart *start) {
  beginRun(kind, cfgPath, msg, start);
  std::unique_ptr<Records> r = newRun<Records>(*msg, *cfgPath);
  start->rc = r ? prepareRun(kind, *msg, *cfgPath, r.get()) : RECONRUN_ERR_SETUP_MEMORY;
  if (start->rc != 0) r.reset();
  return r;
}

/* What the threads of a run's image loop share. */
struct LoopShared {
  const SPIVinput *job;
  const datiproc *dp;
  const PIV_Input *inp;
  StatVar *st;
  bool stat;
  char *msg;
  long long count; /* image numbers of the run */
  char numFmt[16]; /* "%0<Digit>d" */
  double t1;       /* start of the loop */
  std::atomic<int> done{0};   /* camera fields processed */
  std::atomic<int> fields{0}; /* image numbers that reached the 3-C step */
  std::atomic<int> setup{0};  /* threads that could not set up */
  std::atomic<int> stop{0};   /* no further number is started */

  LoopShared(const SPIVinput *job, const datiproc *dp, const PIV_Input *inp, StatVar *st, bool stat,
             char *msg);
  /* Image number of loop index k, formatted into number (32 bytes). */
  int number(long long k, char *number) const;
};

/* The records of one thread: own job, datiproc (the constants row is shared
 * read-only, every image slot is the thread's own), processing record
 * (with the file-name buffer name) and camera results.  ok is false when
 * memory ran out. */
struct ThreadBase {
  SPIVinput job;
  datiproc dp;
  PIV_Input inp;
  OutputVar cam[2];
  char name[MAX_CHAR];
  bool ok = false;

  explicit ThreadBase(const LoopShared &g);
  ~ThreadBase();
  ThreadBase(const ThreadBase &) = delete;
  ThreadBase &operator=(const ThreadBase &) = delete;
};

/* Camera c of one image number, step by step.  readStep reads the
 * camera's exposures (under the program-wide lock when locked; the name of
 * the file read goes into name and t.name) and stores the pixel type in
 * tipo; a reader failure is reported (-8) and gives false.  engineStep
 * runs the camera's engine step (stereoCameraStep) with the images of
 * mode (STEREO_CAM_RAW, or STEREO_CAM_DEWARP with the frames of
 * FlagImgProc, keeping the dewarped exposures for the run); thread 0
 * prints the file name before the engine runs.  A dewarping failure is
 * reported (-1 with the file name), an engine failure too (-14), and both
 * give false, which abandons the image number; otherwise the field is
 * counted.  writeCameraField writes camera c's field of image number n when
 * bit 2 of WrtFlag asks (a writer failure is reported, -11 or -1, and
 * abandons the number).  The runs write camera 1's field right after its
 * engine run, and camera 0's once camera 1's images are read, so that a
 * number whose camera-1 images are missing leaves no file, while a camera-1
 * engine failure keeps camera 0's field. */
bool readStep(LoopShared &g, ThreadBase &t, int c, char *number, char *name, bool locked);
bool engineStep(LoopShared &g, ThreadBase &t, int c, char *name, bool thread0, int mode);
bool writeCameraField(LoopShared &g, ThreadBase &t, int c, int n);

/* Adds a three-component record to the statistics, under the lock, when
 * the run keeps them. */
void addToStatistics(LoopShared &g, const OutputVar *rec, Vok_Real valid);

/* Writes the three-component record of image number n when bit 1 of
 * WrtFlag asks; false after a writer failure (reported, -11). */
bool write3C(LoopShared &g, const SPIVinput &job, const OutputVar *rec, int n);

/* The image loop of a team: every thread sets up its records (Thread
 * constructed from the shared state); when any thread could not, nobody
 * starts an image number.  Then the numbers are shared out one at a time. */
template <class Thread, class Shared>
void imageLoop(Shared &g, void (*oneImage)(Shared &, Thread &, long long)) {
  std::unique_ptr<Thread> t(new (std::nothrow) Thread(g));
  if (!t || !t->ok) g.setup.fetch_add(1);
#pragma omp barrier
  if (g.setup.load() != 0) return;
#pragma omp for schedule(dynamic, 1)
  for (long long k = 0; k < g.count; ++k) {
    if (g.stop.load() != 0) continue;
    oneImage(g, *t, k);
  }
}

/* Runs the image loop on a team (parallel) or on the calling thread
 * outside any region (so that the regions of each image's steps keep their
 * threads from one to the next), with nesting limited to one active
 * level. */
template <class Thread, class Shared>
void runImages(Shared &g, bool parallel, void (*oneImage)(Shared &, Thread &, long long)) {
  const int team = parallel ? KyOmpTeamAll() : 1;
  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
  KyRunOnTeam(team, [&g, oneImage] { imageLoop<Thread>(g, oneImage); });
  omp_set_max_active_levels(levels);
}

/* How a run reports a thread that could not set up its records (then no
 * thread starts an image number): as a memory failure (the geometric run:
 * -4, "Error allocating memory in %s ") or as a run in which no image
 * number reached the three-component step (the Soloff run: -5, "%s -
 * Neanche un campo buono trovato"). */
enum class SetupFailure { kMemory, kNoField };

/* After the loop: RECONRUN_ERR_MEMORY when the three-component step ran
 * out of memory, the result of setup when a thread could not set up
 * (RECONRUN_ERR_SETUP_MEMORY, or RECONRUN_ERR_NO_FIELD), RECONRUN_ERR_NO_FIELD
 * when no image number reached the three-component step (each with its
 * text and cfgPath); else 0. */
int loopOutcome(const LoopShared &g, const char *cfgPath, SetupFailure setup);

/* The statistics file "%s%s%s" (OutDir, OutRoot, OutExt), when the run
 * keeps statistics and bit 4 of WrtFlag is clear; a writer failure is
 * reported and the run goes on. */
void writeStatistics(char *msg, StatVar *st, const SPIVinput &job, bool stat);

}  // namespace kyrecon

#endif /* KOVRA_BATCH_RECON_PRIV_H */
