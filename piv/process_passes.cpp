/* Kovra - engine driver: the passes and the entry Process. */
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "kernels/fftfilter.h"
#include "piv/condition.h"
#include "piv/corrloop.h"
#include "piv/corrloop_priv.h"
#include "piv/deform.h"
#include "piv/predict.h"
#include "piv/validation.h"
#include "piv/process.h"
#include "piv/winloc.h"

namespace {

/* The too-few-valid-vectors rule after a pass: -6 when more than 75 % of
 * the grid was not computed, else -5, when fewer than 1 % is valid. */
int tooFewValid(const PIV_State *s) {
  const float n = (float)s->NCol * (float)s->NRig;
  if (!(n > 0.0f)) return PIV_ERR_FEW_VALID;
  if ((float)s->NVect / n < 0.01f)
    return (float)s->NVectNonCalc / n > 0.75f ? PIV_ERR_FEW_COMPUTED : PIV_ERR_FEW_VALID;
  return 0;
}

/* The noise-removal schedule of a later pass. */
bool removeNoiseNow(const PIV_State *s) {
  if (s->PercCap > 0.0f) return true;
  if (s->FlagRemNoise == 1 && s->ItAtt > 0) return true;
  if (s->FlagRemNoise < 0 && s->ItAtt > s->NIterazioni + s->FlagRemNoise) return true;
  return false;
}

/* The team size of a run (KyRunTeamSize), applied to this run only: the
 * caller's own setting is restored when the run returns, so that it does
 * not leak into later runs. */
class ThreadCountScope {
 public:
  explicit ThreadCountScope(int flagNumThreads) {
    const int team = KyRunTeamSize(flagNumThreads);
    const int current = omp_get_max_threads();
    if (team == current) return;
    saved_ = current;
    omp_set_num_threads(team);
  }
  ~ThreadCountScope() {
    if (saved_ > 0) omp_set_num_threads(saved_);
  }
  ThreadCountScope(const ThreadCountScope &) = delete;
  ThreadCountScope &operator=(const ThreadCountScope &) = delete;

 private:
  int saved_ = 0;
};

/* Empties the run's pass record and sizes it for n passes; false when
 * memory is short. */
bool freshPassRecord(OutputVar *out, int n) {
  DeAllocaProcessingData(&out->Proc);
  InitProcessingData(&out->Proc);
  return ReAllocProcessingData(&out->Proc, n) == 0;
}

}  // namespace

KY_EXTERN_C_BEGIN

int PrimoCicloProcess(PIV_State *s, OutputVar *out) {
  /* The window loop also makes Fc (the working images do not change in
   * this pass), in its own parallel region. */
  double t = omp_get_wtime();
  if (KyProcessClaDoCoFc(s) != 0) return PIV_ERR_MEMORY;
  out->tProc += omp_get_wtime() - t;

  t = omp_get_wtime();
  int r;
  if (!KyUpdateAndValidate(s, false, &r)) r = s->Validazione(s);
  if (r != 0) return r;
  out->tValid += omp_get_wtime() - t;

  s->FcMedia = Evaluate_Avg1(s->FCl, s->NRig, s->NCol);
  WriteInfo(s, out, 1);
  return tooFewValid(s);
}

int CicloProcess(PIV_State *s, OutputVar *out) {
  double t = omp_get_wtime();
  int r = Extrapolate_Vel(s);
  if (r != 0) return r;
  out->tExtrVel += omp_get_wtime() - t;

  if (Refine2(s, 1) != 0) return PIV_ERR_COEFFICIENTS;

  /* Without noise removal between them, the deformation and the window
   * loop (with Fc) run in one parallel region when the deformation code
   * allows it (B-spline codes, no straightening). */
  int merged = 1;
  if (!removeNoiseNow(s)) {
    t = omp_get_wtime();
    double tDeform = 0.0;
    merged = KyDeformAndCorrelate(s, &tDeform);
    if (merged != 1) {
      out->tDistorte += tDeform;
      out->tProc += omp_get_wtime() - t - tDeform;
      if (merged != 0) return PIV_ERR_MEMORY;
    }
  }
  if (merged == 1) {
    t = omp_get_wtime();
    Distorte_Image(s, s->IntAtt);
    out->tDistorte += omp_get_wtime() - t;

    if (removeNoiseNow(s)) {
      t = omp_get_wtime();
      RemoveNoiseB(s);
      out->tRemNoise += omp_get_wtime() - t;
    }

    /* Fc of the conditioned, deformed images, made by the window loop's
     * team before the windows. */
    t = omp_get_wtime();
    if (KyProcessClaDoCoFc(s) != 0) return PIV_ERR_MEMORY;
    out->tProc += omp_get_wtime() - t;
  }

  s->FcMedia = Evaluate_Avg1(s->FCl, s->NRig, s->NCol);

  t = omp_get_wtime();
  if (!KyUpdateAndValidate(s, true, &r)) {
    r = CorrectVelocity(s);
    if (r != 0) return r;
    r = s->Validazione(s);
  }
  if (r != 0) return r;
  out->tValid += omp_get_wtime() - t;

  int code = 0;
  if (s->FlagFilt == 2) {
    const float cutH = s->CutOffH / (float)s->HOverlap, cutW = s->CutOffW / (float)s->WOverlap;
    const int ru = FilterADStart1(s->u, s->NRig, s->NCol, cutH, cutW, s->VelCutH, s->VelCutW);
    const int rv = FilterADStart1(s->v, s->NRig, s->NCol, cutH, cutW, s->VelCutH, s->VelCutW);
    code = rv != 0 ? PIV_ERR_FILTER : ru;
  }
  WriteInfo(s, out, 0);
  const int few = tooFewValid(s);
  return few != 0 ? few : code;
}

int Process(PIV_Input *inp, OutputVar *out) {
  if (inp == nullptr) return PIV_ERR_SETTINGS;
  auto clearMaps = [&]() { inp->DxRad = inp->DyRad = nullptr; };
  if (out == nullptr) {
    clearMaps();
    return PIV_ERR_SETTINGS;
  }
  const ThreadCountScope threads(inp->FlagNumThreads);
  const double t0 = omp_get_wtime();

  PIV_State *s = nullptr;
  int r = AllocaAndInit(&s, inp);
  if (r != 0) {
    clearMaps();
    return r;
  }
  out->tTot = out->tDistorte = out->tInit = out->tValid = out->tProc = out->tExtrVel = out->tRemNoise = 0.0;

  if (s->ItAtt != -1000) {
    /* Initial-field road: the caller's field stands for pass ItAtt. */
    r = InserisciDati(s, out);
    s->NIterazioni += s->ItAtt;
    s->NitTot = s->NIterazioni + s->numInitIt;
    s->IndIt = 0;
    /* The passes after the field write entries ItAtt + numInitIt ..
     * NIterazioni + numInitIt - 1; the entries before stay zero. */
    /* A field taken from an earlier run brings that run's record along. */
    if (r == 0 && s->NitTot > 0 && !freshPassRecord(out, s->NitTot)) {
      DeAllocaTutto(s);
      clearMaps();
      return PIV_ERR_MEMORY;
    }
    out->tInit = omp_get_wtime() - t0;
  } else {
    Refine2(s, 0);
    if (!freshPassRecord(out, s->NitTot)) {
      DeAllocaTutto(s);
      clearMaps();
      return PIV_ERR_MEMORY;
    }
    out->tInit = omp_get_wtime() - t0;
    r = PrimoCicloProcess(s, out);
  }

  int stop = s->Out(static_cast<Vok_Real>(s->ItAtt), 0, s) != 0;
  while (r == 0 && !stop && s->ItAtt < 0) {
    r = CicloProcess(s, out);
    stop = s->Out(static_cast<Vok_Real>(s->ItAtt), 0, s) != 0;
  }
  while (r == 0 && !stop && s->ItAtt < s->NIterazioni) {
    if (s->FlagStop) break;
    r = CicloProcess(s, out);
    stop = s->Out(static_cast<Vok_Real>(s->ItAtt), 0, s) != 0;
  }
  /* A dense result is the interpolation of the last pass's field. */
  if (r == 0 && !stop && s->FlagPixel) {
    const double t = omp_get_wtime();
    r = Extrapolate_Vel(s);
    out->tExtrVel += omp_get_wtime() - t;
  }

  if (r != 0 || stop) {
    DeAllocaTutto(s);
    clearMaps();
    return r != 0 ? r : PIV_ERR_STOPPED;
  }
  CopiaDati(s, out);
  DeAllocaMem(s);
  clearMaps();
  out->tTot = omp_get_wtime() - t0;
  return 0;
}

KY_EXTERN_C_END
