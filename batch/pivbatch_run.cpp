/* Kovra - 2D batch run: the job and its couple loop. */
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <new>

#include "core/cfgreader.h"
#include "core/imgcouple.h"
#include "core/kyformat.h"
#include "core/kovra_lock.h"
#include "core/kylog.h"
#include "core/kovra_version.h"
#include "core/kyomp.h"
#include "core/tecplot.h"
#include "batch/cfgproc.h"
#include "batch/pivbatch.h"
#include "piv/process.h"
#include "batch/tecout.h"


namespace {

/* Read code of a couple whose second frame is missing: the window cannot
 * make a couple. */
constexpr int kNoSecondFrame = -101;

/* Everything the threads of the couple loop share. */
struct Job {
  const PivCfgMain *m;
  const PivCfgTransform *t;
  const PIV_Input *p;
  StatVar *st;
  bool stat;
  char *errBuf;
  int count;
  char numFmt[16];   /* "%0<digits>d" */
  double tLoop;      /* wall clock at the start of the loop */
  std::atomic<int> done{0};
  std::atomic<int> code{0};  /* failed set-up of a thread */
  std::atomic<int> stop{0};  /* failed transform or field-file write */
  bool statReady = false;    /* statistics allocated (under the lock) */
  const char *imgText = "";  /* image directory + root + extension */
};

/* A vector copy: each thread owns its records entirely, so nothing the
 * engine does to its input can reach another thread's couple. */
bool dup_vec(int **v, int n) {
  if (*v == nullptr) return true;
  if (n < 1) {
    *v = nullptr;
    return true;
  }
  int *c = static_cast<int *>(malloc(sizeof(int) * (size_t)n));
  if (c == nullptr) {
    *v = nullptr;
    return false;
  }
  memcpy(c, *v, sizeof(int) * (size_t)n);
  *v = c;
  return true;
}

bool dup_vecs(PIV_Input *p) {
  bool ok = dup_vec(&p->HCellaVec, p->numHCellaVec);
  ok = dup_vec(&p->WCellaVec, p->numWCellaVec) && ok;
  ok = dup_vec(&p->HOverlapVec, p->numHOverlapVec) && ok;
  ok = dup_vec(&p->WOverlapVec, p->numWOverlapVec) && ok;
  ok = dup_vec(&p->MaxDispInCCVec, p->numMaxDispInCCVec) && ok;
  ok = dup_vec(&p->FlagCalcVelVec, p->numFlagCalcVelVec) && ok;
  ok = dup_vec(&p->FlagWindowingVec, p->numFlagWindowingVec) && ok;
  ok = dup_vec(&p->SemiDimCalcVelVec, p->numSemiDimCalcVelVec) && ok;
  ok = dup_vec(&p->FlagDirectCorrVec, p->numFlagDirectCorrVec) && ok;
  return ok;
}

template <typename T>
void swap_(T &a, T &b) {
  T c = a;
  a = b;
  b = c;
}

/* The transposing orientations give windows of exchanged sizes. */
void exchange_hw(PIV_Input *p) {
  swap_(p->ImgH, p->ImgW);
  swap_(p->HCellaVec, p->WCellaVec);
  swap_(p->numHCellaVec, p->numWCellaVec);
  swap_(p->HOverlapVec, p->WOverlapVec);
  swap_(p->numHOverlapVec, p->numWOverlapVec);
}

void release_images(PIV_Input *p) {
  DeallocaImgIvar(p);
  p->ImgA8 = p->ImgB8 = nullptr;
  p->ImgA16 = p->ImgB16 = nullptr;
}

/* Reads couple `number` with the configured window size (width, height of
 * the window in the frame, before the orientation). */
int read_couple(PIV_Input *p, const PivCfgMain *m, char *number, const PivCfgTransform *t, int width,
                int height, char *name) {
  unsigned char **a8 = nullptr, **b8 = nullptr;
  unsigned short **a16 = nullptr, **b16 = nullptr;
  int rc = LeggiEstraiImg(m->DirImg, m->RadiceImg, number, m->EstImg, &a8, &b8, &a16, &b16, width,
                          height, t->RigaPart, t->ColPart, t->ModoLettura, t->FlagRotImg, name);
  if (rc > 0) {
    p->ImgA8 = a8;
    p->ImgB8 = b8;
    p->ImgA16 = a16;
    p->ImgB16 = b16;
    p->TipoImg = rc;
  }
  return rc;
}

/* Formats and writes a message of a couple; errBuf and the formatter are
 * shared by the threads, so both happen under the program-wide lock. */
template <typename... A>
void report(Job &job, int (*sink)(char *), int code, A... args) {
  KyLockGuard lock;
  Err_PIV(job.errBuf, code, args...);
  sink(job.errBuf);
}

/* Takes the couple's own earlier field as the initial field of Process:
 * the inverse transform, then the coordinates back to pixels. */
bool initial_field(Job &job, const PIV_Input &lp, const char *path, OutputVar *o) {
  char **names = nullptr;
  float ***vars = nullptr;
  int I = 0, J = 0, nvar = 0;
  int rc = Tecinput(path, &names, &I, &J, &vars, &nvar);
  if (rc != 0 || nvar != 6) {
    if (rc == 0) DeallocTecinput(names, vars, nvar);
    report(job, Video_e_LogProveOut, -2012, path);
    return false;
  }
  o->x = vars[0];
  o->y = vars[1];
  o->u = vars[2];
  o->v = vars[3];
  o->sn = vars[4];
  o->Info = vars[5];
  o->NCol = I;
  o->NRig = J;
  DeallocTecinputStrighe(names, nvar);
  free(vars);

  PivCfgTransform inv = *job.t;
  if (inv.RotVel & 1) inv.RotVel = 4 - inv.RotVel;
  inv.Segno = -1;
  if (RotateMirrorSignVel(o, &inv) != 0) {
    report(job, Video_e_LogProveOut, -1, "RotateMirrorSignVel");
    FreeOutVar(o);
    return false;
  }
  for (int i = 0; i <= o->NRig + 1; ++i)
    for (int j = 0; j <= o->NCol + 1; ++j) {
      o->x[i][j] *= lp.RisX;
      o->y[i][j] *= lp.RisY;
    }
  return true;
}

void timing_line(Job &job, const PIV_Input &lp, const OutputVar &o, double tCouple) {
  const bool toConsole = (lp.FlagLog & 1) != 0, toLog = (lp.FlagLog & 6) != 0;
  if (!toConsole && !toLog) return;
  const double tt = o.tTot;
  auto pc = [tt](double v) { return tt > 0.0 ? 100.0 * v / tt : 0.0; };
  const double other =
      tt - (o.tDistorte + o.tProc + o.tValid + o.tExtrVel + o.tInit + o.tRemNoise);
  char dt[32], rest[32];
  const double now = omp_get_wtime();
  DoubleSecToTime(dt, now - tCouple);
  const int done = job.done.load();
  DoubleSecToTime(rest, done > 0 ? (now - job.tLoop) * (job.count - done) / done : 0.0);
  char line[MAX_CHAR];
  KyFormatInto(line, sizeof line,
           "Int=%.2f, cor=%.2f, Val=%.2f, Ext=%.2f, Init=%.2f, Noi=%.2f, Other=%.2f\ndt=%s,ttot="
           ",Time to end=%s",
           pc(o.tDistorte), pc(o.tProc), pc(o.tValid), pc(o.tExtrVel), pc(o.tInit), pc(o.tRemNoise),
           pc(other), dt, rest);
  if (toConsole) VideoOut(line);
  if (toLog) LogProveOut(line);
}

void one_couple(Job &job, PIV_Input &lp, int index) {
  const PivCfgMain &m = *job.m;
  const PivCfgTransform &t = *job.t;
  const bool thread0 = omp_get_thread_num() == 0;
  char number[PIVBATCH_MAX_CIFRE + 8];
  KyFormatInto(number, sizeof number, job.numFmt, m.NumIniz + index);
  KyFormatInto(lp.NomeFile, MAX_CHAR, "%s%s", m.RadiceOut, number);
  char fieldFile[MAX_CHAR];
  KyFormatInto(fieldFile, sizeof fieldFile, "%s%s%s%s", m.DirOut, m.RadiceOut, number, m.EstOut);

  if (thread0 && (lp.FlagLog & 3)) {
    char line[MAX_CHAR];
    KyFormatInto(line, sizeof line, "\nImg Name: %s%s%s", m.RadiceImg, number, m.EstImg);
    if (lp.FlagLog & 1) VideoOut(line);
    if (lp.FlagLog & 2) LogProveOut(line);
  }

  char name[MAX_CHAR] = "";
  int rc = read_couple(&lp, &m, number, &t, job.p->ImgW, job.p->ImgH, name);
  if (rc > 0 && (rc == 1 ? lp.ImgB8 == nullptr : lp.ImgB16 == nullptr)) {
    release_images(&lp);
    rc = kNoSecondFrame;
  }
  if (rc < 0) {
    report(job, Video_e_LogGenOut, -8, rc, name);
    return;
  }

  lp.FlagRad = 0;
  lp.Out = nullptr;
  lp.OutVideo = VideoOut;
  lp.OutLog = LogProveOut;
  lp.DatiProc = nullptr;
  const double tCouple = omp_get_wtime();
  OutputVar o;
  InitOutVar(&o);

  if (lp.ItAtt != -1000 && !initial_field(job, lp, fieldFile, &o)) {
    release_images(&lp);
    return;
  }

  int c = Process(&lp, &o);
  if (c != 0) {
    char text[MAX_CHAR];
    KyFormatInto(text, sizeof text, "Error %d in the PIV process", c);
    Err_PivProcess(c, text);
    char msg[MAX_CHAR];
    KyFormatInto(msg, sizeof msg, "%s %s%s%s%s", text, m.DirImg, m.RadiceImg, number, m.EstImg);
    {
      KyLockGuard lock;
      Video_e_LogGenOut(msg);
    }
    FreeOutVar(&o);
    release_images(&lp);
    FlushErr();
    return;
  }
  FlushErr();
  job.done.fetch_add(1);
  if (thread0) timing_line(job, lp, o, tCouple);
  release_images(&lp);

  if (RotateMirrorSignVel(&o, &t) != 0) {
    report(job, Video_e_LogGenOut, -1, "RotateMirrorSignVel");
    job.stop.store(-1);
    FreeOutVar(&o);
    return;
  }
  if (job.stat) {
    /* The statistics are sized from the settings only once a couple has
     * been read and processed with them: their size then answers to images
     * that exist, never to a size that only the configuration claims. */
    KyLockGuard lock;
    if (!job.statReady) {
      if (InitStat(job.st, job.p, t.FlagRotImg + t.RotVel) != 0) {
        DeallocStat(job.st);
        report(job, Video_e_LogGenOut, -1, job.imgText);
        job.stop.store(-1);
        FreeOutVar(&o);
        return;
      }
      job.statReady = true;
    }
    SumStat(&o, job.st, lp.InfoSi + lp.InfoNo);
  }
  if (m.FlagSalvaCampi == 1 &&
      WTecoutVar(&o, fieldFile, job.st->ModoStat, m.FormatoTec) != 0) {
    report(job, Video_e_LogGenOut, -11, fieldFile);
    job.stop.store(-1);
  }
  FreeOutVar(&o);
}

void couple_loop(Job &job) {
  PIV_Input lp = *job.p;
  bool ok = dup_vecs(&lp);
  std::unique_ptr<char[]> nomeFile(new (std::nothrow) char[MAX_CHAR]);
  if (!ok || !nomeFile) {
    KyLockGuard lock;
    job.code.fetch_sub(1);
  }
#pragma omp barrier
  if (job.code.load() == 0) {
    nomeFile[0] = '\0';
    lp.NomeFile = nomeFile.get();
    lp.ImgA8 = lp.ImgB8 = nullptr;
    lp.ImgA16 = lp.ImgB16 = nullptr;
    lp.rImgA = lp.rImgB = nullptr;
    if (job.t->FlagRotImg & 1) exchange_hw(&lp);
#pragma omp for schedule(dynamic, 1)
    for (int index = 0; index < job.count; ++index) {
      if (job.stop.load() != 0) continue;
      one_couple(job, lp, index);
    }
  }
  DeallocaVecsIvar(&lp);
}

}  // namespace

int ReadImg(PIV_Input *p, const PivCfgMain *m, char *number, const PivCfgTransform *t, char *name) {
  if (p == nullptr || m == nullptr || t == nullptr || number == nullptr) return PIVBATCH_ERR_ARGS;
  return read_couple(p, m, number, t, p->ImgW, p->ImgH, name);
}

namespace {
std::atomic<int> gLastCouples{0}, gLastProcessed{0};
}  // namespace

int pivLastRun(PivRunCounts *out) {
  if (out != nullptr) {
    out->couples = gLastCouples.load();
    out->processed = gLastProcessed.load();
  }
  return 0;
}

int piv(const char *cfgPath, char *errBuf) {
  gLastCouples.store(0);
  gLastProcessed.store(0);
  char localErr[MAX_CHAR];
  if (errBuf == nullptr) errBuf = localErr;
  errBuf[0] = '\0';
  if (cfgPath == nullptr) cfgPath = "";
  {
    char line[MAX_CHAR * 2];
    KyFormatInto(line, sizeof line, "Piv 2D - Version %s", Version(kDefaultVersionMode));
    Video_e_LogProveOut(line);
    LogProveOut(const_cast<char *>(cfgPath));
  }
  const double t0 = omp_get_wtime();

  PivCfgMain m;
  PivCfgTransform t;
  PIV_Input p;
  memset(&m, 0, sizeof m);
  memset(&t, 0, sizeof t);
  memset(&p, 0, sizeof p);

  FILE *f = fopen(cfgPath, "r");
  if (f == nullptr) {
    Err_PIV(errBuf, -5, cfgPath);
    return PIVBATCH_ERR_OPEN;
  }
  int rc = LeggiCfgPIV(f, &m, &p, &t);
  if (rc == KY_ERR_CFG_TAG) {
    Err_PIV(errBuf, -13, cfgPath, m.Tag);
    return PIVBATCH_ERR_READ;
  }
  if (rc != 0) {
    Err_PIV(errBuf, -6, -rc, cfgPath);
    return PIVBATCH_ERR_READ;
  }
  fclose(f);

  rc = LeggiCfgPIVProc(m.CfgProc, &p, nullptr, nullptr);
  if (rc != 0) {
    if (rc == KY_ERR_CFG_OPEN)
      Err_PIV(errBuf, -5, m.CfgProc);
    else if (rc == KY_ERR_CFG_TAG)
      Err_PIV(errBuf, -13, m.CfgProc, p.TagProc);
    else
      Err_PIV(errBuf, -6, -rc, m.CfgProc);
    DeallocaVecsIvar(&p);
    return PIVBATCH_ERR_READ;
  }
  rc = VerificaInputPivProcess(&p);
  if (rc != 0) {
    char text[MAX_CHAR] = "";
    Err_VerificaInputPivProcess(rc, text);
    Err_PIV(errBuf, -14, text, cfgPath, rc);
    DeallocaVecsIvar(&p);
    return PIVBATCH_ERR_PROC_CHECK;
  }
  rc = VerificaInput(&m, &t);
  if (rc != 0) {
    Err_PIV(errBuf, -2010, rc, cfgPath);
    DeallocaVecsIvar(&p);
    return PIVBATCH_ERR_CHECK;
  }
  /* The output names must fit (the longest number has NumCifre digits, or
   * more when the last number is longer). */
  char statFile[MAX_CHAR];
  const size_t nameLen = strlen(m.DirOut) + strlen(m.RadiceOut) + strlen(m.EstOut) + PIVBATCH_MAX_CIFRE;
  if (checkDir(m.DirOut) != 0 || nameLen >= MAX_CHAR) {
    Err_PIV(errBuf, -4013, m.DirOut);
    DeallocaVecsIvar(&p);
    return PIVBATCH_ERR_OUTDIR;
  }
  KyFormatInto(statFile, sizeof statFile, "%s%s%s", m.DirOut, m.RadiceOut, m.EstOut);
  char imgText[3 * MAX_CHAR];
  KyFormatInto(imgText, sizeof imgText, "%s%s%s", m.DirImg, m.RadiceImg, m.EstImg);

  StatVar st;
  memset(&st, 0, sizeof st);
  const bool stat = m.FlagStat != -1;
  if (stat) {
    st.ModoStat = 1;
    st.FlagTutti = 0;
    /* allocated with the first processed couple (one_couple) */
  }

  Job job;
  job.m = &m;
  job.t = &t;
  job.p = &p;
  job.st = &st;
  job.stat = stat;
  job.imgText = imgText;
  job.errBuf = errBuf;
  job.count = m.NumFin - m.NumIniz + 1;
  KyFormatInto(job.numFmt, sizeof job.numFmt, "%%0%dd", m.NumCifre);
  job.tLoop = omp_get_wtime();

  /* Couples in parallel: a team of couples, each run on one thread.  One
   * after the other: outside any region, so that each run's own team keeps
   * its threads from one loop to the next. */
  const int team = t.FlagParallel == 1 ? KyOmpTeamAll() : 1;
  const int oldLevels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
  KyRunOnTeam(team, [&job] { couple_loop(job); });
  omp_set_max_active_levels(oldLevels);

  if (job.code.load() != 0 || job.stop.load() != 0) {
    if (job.code.load() != 0) Err_PIV(errBuf, -1, imgText);
    Video_e_LogProveOut(errBuf);
    if (job.statReady) DeallocStat(&st);
    DeallocaVecsIvar(&p);
    return PIVBATCH_ERR_STOPPED;
  }
  if (job.statReady) {
    if (st.NCampi > 0) {
      CalcStat(&st);
      if (WTecoutStat(&st, statFile, st.ModoStat, m.FormatoTec) != 0) {
        Err_PIV(errBuf, -11, statFile);
        Video_e_LogProveOut(errBuf);
      }
    }
    DeallocStat(&st);
  }
  DeallocaVecsIvar(&p);
  gLastCouples.store(job.count);
  gLastProcessed.store(job.done.load());
  printf("Tempo totale=%g\n", omp_get_wtime() - t0);
  fflush(stdout);
  return 0;
}
