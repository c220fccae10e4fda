/* Kovra - one correlation pass over the grid (Process_Cla_DoCo). */
#include <omp.h>

#include <initializer_list>
#include <map>
#include <tuple>

#include "core/kovra_lock.h"
#include "core/kyomp.h"
#include "kernels/fftcorr.h"
#include "piv/corrloop.h"
#include "piv/corrloop_priv.h"
#include "piv/deform.h"
#include "piv/process.h"

namespace {

/* The plain correlation's two transforms per window size, planned once per
 * process and shared by every workspace and thread: a plan runs on any
 * arrays of the layout and alignment it was made for (FFTW's new-array
 * execution, safe from many threads at once), so a pass plans nothing and
 * its threads never queue at the lock for the planner.  Key: (kind, H, W,
 * alignment of the array); kind 0 the forward complex transform in place,
 * 1 the inverse real transform in place in a padded array, 2 the inverse
 * complex transform in place.  Read and
 * filled under the program-wide lock; the plans live until the process
 * ends, when they are destroyed. */
struct SharedPlans {
  std::map<std::tuple<int, int, int, int>, fftwf_plan> plans;
  /* At process exit (no run is in progress then). */
  ~SharedPlans() {
    for (auto &kv : plans) fftwf_destroy_plan(kv.second);
  }
};

fftwf_plan sharedPlan(int kind, int H, int W, float *array) {
  static SharedPlans shared;
  auto &cache = shared.plans;
  const auto key = std::make_tuple(kind, H, W, fftwf_alignment_of(array));
  const auto hit = cache.find(key);
  if (hit != cache.end()) return hit->second;
  fftwf_complex *c = reinterpret_cast<fftwf_complex *>(array);
  fftwf_plan p;
  if (kind == 0)
    p = fftwf_plan_dft_2d(H, W, c, c, FFTW_FORWARD, FFTW_ESTIMATE);
  else if (kind == 1)
    p = fftwf_plan_dft_c2r_2d(H, W, c, array, FFTW_ESTIMATE);
  else
    p = fftwf_plan_dft_2d(H, W, c, c, FFTW_BACKWARD, FFTW_ESTIMATE);
  if (p) cache.emplace(key, p);
  return p;
}

/* Creates (mode 0) or destroys (mode -1) the plans of the workspace for the
 * scheme in use; the kernels take the program-wide lock themselves, the
 * caller holds it too so that the two double-correlation set-ups stay
 * together. */
int corrPlans(DatiCorr *dc, int doppia, int mode) {
  const int H = dc->H, W = dc->W;
  fftwf_plan *P = dc->Piani;
  if (doppia) {
    /* The second set-up gets B2 (scratch now) as its fixed operand so that
     * the weight spectrum, transformed once by the first, is not
     * transformed again; both kernels read it from PesiFFT when they run. */
    int rc = Cross_DoppiaCorrConPlan(dc->B, dc->AW, dc->B2, dc->PesiFFT, H, W, &P[0], &P[1], &P[2],
                                     &P[3], &P[4], &P[5], mode);
    const int rc2 = Cross_DoppiaCorrConPlan(dc->A, dc->BW, dc->A2, dc->B2, H, W, &P[6], &P[7],
                                            &P[8], &P[9], &P[10], &P[11], mode);
    if (rc == 0) rc = rc2;
    return rc;
  }
  /* Plain: one complex transform of both windows (Coppia), the inverse
   * real transform into A, the inverse complex transform of two points'
   * spectra; shared plans, borrowed, never destroyed here. */
  (void)P;
  if (mode == 0) {
    dc->PianoCoppia = sharedPlan(0, H, W, dc->Coppia);
    dc->PianoMappa = sharedPlan(1, H, W, dc->A[0]);
    dc->PianoInverso = sharedPlan(2, H, W, dc->Coppia);
    return dc->PianoCoppia && dc->PianoMappa && dc->PianoInverso ? 0 : CORR_ERR_WORKSPACE;
  }
  dc->PianoCoppia = dc->PianoMappa = dc->PianoInverso = nullptr;
  return 0;
}

}  // namespace

/* Shared by the re-correlation: plan set of a workspace (mode 0 create,
 * -1 destroy), under the program-wide lock.  On a failed creation every
 * plan is destroyed again. */
int KyCorrPlans(DatiCorr *dc, int doppia, int mode) {
  KyLockGuard g;
  int rc = corrPlans(dc, doppia, mode);
  if (mode == 0 && rc != 0) corrPlans(dc, doppia, -1);
  return rc;
}

namespace {

/* One pass of the window loop taken apart, so that its steps can run in a
 * parallel region of their own or as stages of a larger one. */
struct PassSteps {
  PIV_State *s = nullptr;
  fptrWindowFun fft = nullptr, dir = nullptr;
  int doppia = 0, direct = 0;
  int H = 0, W = 0, NRig = 0, NCol = 0;
  KyFcScratch sc;
  bool fcTeam = false; /* Fc made by the team, from the scratch */
  int errore = 0;      /* shared: -1 when a workspace failed (atomic) */
  int contErrori = 0;  /* shared: the workspaces' error counts (atomic) */
};

/* The serial set-up before the region: slots, codes and (with fc) the
 * scratch of Fc, unless the caller has made it (scratchReady).  Fc is left
 * to the team when its scratch could be made, else made here. */
void passPrepare(PassSteps &p, PIV_State *s, bool fc, bool scratchReady) {
  KyFcScratch &sc = p.sc;
  const bool scratch =
      !fc || scratchReady || KyFcPrepare(sc, s->ImgLavA, s->ImgLavB, s->ImgH, s->ImgW);
  p.s = s;
  p.doppia = s->FlagDoCo;
  p.direct = s->FlagDirectCorr;
  p.fft = p.doppia ? Process_DoCoFo : Process_ClaFo;
  if (s->IntAtt == 3 || s->IntAtt == 4)
    p.dir = p.doppia ? Process_DoCoDC : Process_ClaDC_Old;
  else
    p.dir = Process_DoCoDC_Univ;

  InitValid(s, 1.0f);
  s->ContErorreDc = 0;
  s->CombinaCorr = s->FlagSommaProd == 1 ? SommaDoubleCorr : ProdDoubleCorr;
  s->Spostamenti = s->IntCorr == 1 ? spostamenti1 : (s->IntCorr == 2 ? spostamenti2 : spostamenti);
  s->EstraiMat = ExtractMat2D;

  if (fc && !scratch) {
    s->Fc = FattCorr(s->ImgLavA, s->ImgLavB, s->ImgH, s->ImgW);
    fc = false;
  }
  p.fcTeam = fc && sc.active;
  if (fc && !sc.active) s->Fc = 0.0f;
  p.H = s->HCella, p.W = s->WCella, p.NRig = s->NRig, p.NCol = s->NCol;
}

/* In the region, on every thread: the thread's workspace (its own memory:
 * no lock) and the shared plans (KyCorrPlans takes the program-wide lock
 * for the planner).  No barrier: a failure is left in p.errore, which the
 * threads read after the next one. */
void passWorkspace(PassSteps &p, DatiCorr &dc) {
  int rc = InitDatiCorr(p.s, &dc, p.H, p.W);
  if (rc == 0) rc = KyCorrPlans(&dc, p.doppia, 0);
  if (rc != 0) {
#pragma omp atomic write
    p.errore = CORR_ERR_WORKSPACE;
  }
}

/* In the region, on every thread, after a barrier that follows every
 * thread's passWorkspace: the windows (when every workspace is ready), then
 * the thread's workspace released.  No barrier at the end. */
void passWindows(PassSteps &p, DatiCorr &dc) {
  PIV_State *s = p.s;
  const int NRig = p.NRig, NCol = p.NCol, doppia = p.doppia, direct = p.direct;
  int e;
#pragma omp atomic read
  e = p.errore;
  if (e == 0) {
    /* Runs of eight points of a row to whichever thread is free: the
     * border points (windows partly outside, cheaper) and a thread that
     * the system holds back cannot leave the others waiting at the end,
     * and a coarse grid (31 x 31 points of 64-pixel windows) still gives
     * every thread many runs.  The direct correlation reuses the sums of
     * a row's previous window, so it takes whole rows. */
    const int perRun = direct ? NCol : 8; /* even: runs hold whole pairs */
    const int runsPerRow = NCol > 0 ? (NCol + perRun - 1) / perRun : 0;
    const long runs = (long)NRig * runsPerRow;
    /* Plain FFT correlation: neighbouring points two at a time (one
     * inverse transform for both maps).  The pairs depend on the grid
     * only, never on the thread, so results do not change with the
     * number of threads. */
    const bool coppie = !doppia && !direct && dc.PianoInverso && dc.Coppia2;
#pragma omp for schedule(dynamic, 1) nowait
    for (long run = 0; run < runs; ++run) {
      const int i = (int)(run / runsPerRow);
      const int j0 = (int)(run % runsPerRow) * perRun;
      const int j1 = j0 + perRun < NCol ? j0 + perRun : NCol;
      int j = j0;
      if (coppie)
        for (; j + 2 <= j1; j += 2) KyCorrPointPair(s, &dc, i, j);
      for (; j < j1; ++j) {
        if (direct) {
          const int r = p.dir(s, &dc, i, j);
          if (r == CORR_ERR_NO_SIGNAL)
            SetWrongVector(s, i, j);
          else if (r != 0)
            p.fft(s, &dc, i, j);
        } else {
          p.fft(s, &dc, i, j);
        }
      }
    }
  }
  KyCorrPlans(&dc, doppia, -1);
#pragma omp atomic update
  p.contErrori += dc.ContErrore;
  DeallocDatiCorr(&dc);
}

/* After the region, on the calling thread: Fc, the error count and the
 * progress call of the loop. */
int passClose(PassSteps &p) {
  PIV_State *s = p.s;
  if (p.fcTeam) {
    KyFcFinish(p.sc, s->ImgH, s->ImgW);
    s->Fc = p.sc.fc;
  }
  s->ContErorreDc += p.contErrori;
  if (s->Out) s->Out(1.0f, 3, s);
  return p.errore;
}

/* The pass; with fc, the correlation coefficient of the working images is
 * made by the same team before and beside the windows (the barrier of its
 * row sums also serves the check of the workspaces). */
int runPass(PIV_State *s, bool fc) {
  if (!s) return CORR_ERR_ARGS;
  PassSteps p;
  passPrepare(p, s, fc, false);
#pragma omp parallel default(none) shared(p) num_threads(KyOmpTeamAll())
  {
    DatiCorr dc{};
    passWorkspace(p, dc);
    /* Fc's row sums end on the barrier after which every workspace's
     * outcome is known; its second sweep needs no barrier of its own (the
     * coefficient is made after the region). */
    if (p.fcTeam) {
      Vok_Real **a = p.s->ImgLavA, **b = p.s->ImgLavB;
      const int rows = p.s->ImgH, cols = p.s->ImgW;
#pragma omp for schedule(static)
      for (int i = 0; i < rows; ++i) KyFcRowSums(a, b, i, cols, p.sc);
      KyFcProductsInTeam(a, b, rows, cols, p.sc);
    } else {
#pragma omp barrier
    }
    passWindows(p, dc);
  }
  return passClose(p);
}

/* The merged pass's row hook: Fc's sums of a row that the deformation has
 * finished (ctx: the PassSteps). */
void rowSumsDone(int i, void *ctx) {
  PassSteps &p = *static_cast<PassSteps *>(ctx);
  KyFcRowSums(p.s->ImgLavA, p.s->ImgLavB, i, p.s->ImgW, p.sc);
}

}  // namespace

int KyDeformAndCorrelate(PIV_State *s, double *tDeform) {
  if (tDeform) *tDeform = 0.0;
  if (!s) return 1;
  const double t0 = omp_get_wtime();
  /* The scratch of Fc first: without it the pass falls back on the
   * separate stages before anything is done (progress calls included). */
  PassSteps p;
  if (!KyFcPrepare(p.sc, s->ImgLavA, s->ImgLavB, s->ImgH, s->ImgW) || !p.sc.active) return 1;
  KyDeformation d;
  if (!KyDeformationPrepare(s, s->IntAtt, d)) return 1;
  /* Fc is left to the team, which reads the working images only after
   * they are deformed. */
  passPrepare(p, s, true, true);
  d.extra = rowSumsDone;
  d.extraCtx = &p;
  double tDef = 0.0;
  /* Stages and their barriers: the deformation's rows (each row's Fc sums
   * made by the thread that finished the row) and each thread's correlation
   * workspace, with no barrier between them (the workspace reads no image);
   * one barrier, after which both images and all row sums are final and
   * every workspace's outcome is known; Fc's second sweep and the windows,
   * neither with a barrier of its own (Fc is finished after the region). */
#pragma omp parallel default(none) shared(p, d, tDef, t0) num_threads(KyOmpTeamAll())
  {
    KyDeformationInTeam(d);
    DatiCorr dc{};
    passWorkspace(p, dc);
#pragma omp barrier
#pragma omp masked
    tDef = omp_get_wtime() - t0;
    KyFcProductsInTeam(p.s->ImgLavA, p.s->ImgLavB, p.s->ImgH, p.s->ImgW, p.sc);
    passWindows(p, dc);
  }
  if (tDeform) *tDeform = tDef;
  return passClose(p);
}

int KyProcessClaDoCoFc(PIV_State *s) { return runPass(s, true); }

KY_EXTERN_C_BEGIN

int Process_Cla_DoCo(PIV_State *s) { return runPass(s, false); }

KY_EXTERN_C_END
