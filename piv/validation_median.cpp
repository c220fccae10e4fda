/* Kovra - threshold and median validation of the PIV grid. */
#include "piv/validation.h"

#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/amalloc.h"
#include "core/kyomp.h"
#include "core/sortmed.h"
#include "piv/winloc.h"

/* ---------------------------------------------------------------------------
 * Per-thread correlation workspace of the re-correlation.
 *
 * The record type DatiCorr belongs to the window-correlation module
 * (piv/corrloop.h).  The median cycle only provides storage for one
 * zero-filled record per thread; the re-correlation slot fills it in mode 0
 * (InitDatiCorr) and empties it in mode -1 (DeallocDatiCorr), after which
 * the storage itself is released here.  Until that module is part of the
 * build there is no re-correlation routine that could read the record, and
 * the slot (installed by tests only) receives an opaque zero-filled block.
 * ------------------------------------------------------------------------- */
#if defined(__has_include)
#if __has_include("piv/corrloop.h")
#include "piv/corrloop.h"
#define KY_VALID_HAS_DATICORR 1
#endif
#endif

namespace {

DatiCorr *NewValidWorkspace() {
#ifdef KY_VALID_HAS_DATICORR
  return static_cast<DatiCorr *>(std::calloc(1, sizeof(DatiCorr)));
#else
  return static_cast<DatiCorr *>(std::calloc(1, 256));
#endif
}

void FreeValidWorkspace(DatiCorr *dc) { std::free(dc); }

/* ------------------------------------------------------------------------ */

constexpr float kTolerance = 0.001f;

inline bool IsValid(float info) { return std::fabs(info) > kTolerance; }

bool StateUsable(const PIV_State *s) {
  return s && s->u && s->v && s->uSec && s->vSec && s->Info;
}

inline bool InGrid(const PIV_State *s, int r, int c) {
  return r >= 1 && r <= s->NRig && c >= 1 && c <= s->NCol;
}

/* Lattice of the neighbourhood of (r, c) along one axis: first index, last
 * index and step.  SemiDimValid is clamped to 0..PIV_VALID_MAXSEMIDIM and
 * PassoValid raised to 1, so at most 11 indices per axis and 121 vectors. */
struct Lattice {
  int r0, r1, c0, c1, passo;
};

Lattice NeighbourLattice(const PIV_State *s, int r, int c) {
  int semi = s->SemiDimValid;
  if (semi < 0) semi = 0;
  if (semi > PIV_VALID_MAXSEMIDIM) semi = PIV_VALID_MAXSEMIDIM;
  const int passo = s->PassoValid >= 1 ? s->PassoValid : 1;
  const int64_t k = (int64_t)passo * semi;
  Lattice q;
  q.passo = passo;
  q.r0 = (int)((int64_t)r - k < 1 ? 1 : (int64_t)r - k);
  q.r1 = (int)((int64_t)r + k > s->NRig ? s->NRig : (int64_t)r + k);
  q.c0 = (int)((int64_t)c - k < 1 ? 1 : (int64_t)c - k);
  q.c1 = (int)((int64_t)c + k > s->NCol ? s->NCol : (int64_t)c + k);
  return q;
}

/* Copies the neighbourhood of (r, c) into bu, bv (PIV_VALID_MAXVICINI each)
 * from the source matrices U, V; the vector itself, when on the lattice,
 * takes its current value from the state.  Optional single-precision sums
 * of the values and of their squares.  Returns the count. */
int Gather(const PIV_State *s, Vok_Real *const *U, Vok_Real *const *V, int r, int c, float *bu,
           float *bv, float *sums) {
  const Lattice q = NeighbourLattice(s, r, c);
  float su = 0.0f, su2 = 0.0f, sv = 0.0f, sv2 = 0.0f;
  int n = 0;
  for (int i = q.r0; i <= q.r1; i += q.passo) {
    for (int j = q.c0; j <= q.c1; j += q.passo) {
      if (n >= PIV_VALID_MAXVICINI) break; /* cannot happen with the clamp */
      float a, b;
      if (i == r && j == c) {
        a = s->u[r][c];
        b = s->v[r][c];
      } else {
        a = U[i][j];
        b = V[i][j];
      }
      bu[n] = a;
      bv[n] = b;
      su += a;
      su2 += a * a;
      sv += b;
      sv2 += b * b;
      ++n;
    }
  }
  if (sums) {
    sums[0] = su;
    sums[1] = su2;
    sums[2] = sv;
    sums[3] = sv2;
  }
  return n;
}

/* max(SogliaMed * sigma, ErroreMed); ErroreMed whenever the product is not
 * a number (one vector, or a rounding-negative variance). */
float Tolleranza(float sum, float sum2, int n, float sogliaMed, float erroreMed) {
  const float nf = (float)n;
  const float media = sum / nf;
  const float var = (sum2 - nf * media * media) / (nf - 1.0f);
  const float eps = sogliaMed * std::sqrt(var);
  return eps > erroreMed ? eps : erroreMed;
}

int TestMedian(const PIV_State *s, Vok_Real *const *U, Vok_Real *const *V, int r, int c) {
  if (!InGrid(s, r, c)) return 0;
  float bu[PIV_VALID_MAXVICINI], bv[PIV_VALID_MAXVICINI], sums[4];
  const int n = Gather(s, U, V, r, c, bu, bv, sums);
  if (n < 1) return 0;
  const float mU = medianVok(bu, n);
  const float mV = medianVok(bv, n);
  const float epsU = Tolleranza(sums[0], sums[1], n, s->SogliaMed, s->ErroreMed);
  const float epsV = Tolleranza(sums[2], sums[3], n, s->SogliaMed, s->ErroreMed);
  if (std::fabs(mU - s->u[r][c]) <= epsU && std::fabs(mV - s->v[r][c]) <= epsV) return 0;
  if (std::fabs(mU - s->uSec[r][c]) > epsU) return VALID_TEST_REJECTED;
  if (std::fabs(mV - s->vSec[r][c]) <= epsV) return VALID_TEST_SECOND_PEAK;
  return VALID_TEST_REJECTED;
}

int TestMedianScaWes(const PIV_State *s, Vok_Real *const *U, Vok_Real *const *V, int r, int c) {
  if (!InGrid(s, r, c)) return 0;
  float bu[PIV_VALID_MAXVICINI], bv[PIV_VALID_MAXVICINI];
  const int n = Gather(s, U, V, r, c, bu, bv, nullptr);
  if (n < 1) return 0;
  const float mU = medianVok(bu, n);
  const float mV = medianVok(bv, n);
  for (int i = 0; i < n; ++i) {
    bu[i] = std::fabs(bu[i] - mU);
    bv[i] = std::fabs(bv[i] - mV);
  }
  const float rU = medianVok(bu, n) + s->ErroreMed;
  const float rV = medianVok(bv, n) + s->ErroreMed;
  const float soglia2 = s->SogliaMed * s->SogliaMed;
  auto q = [&](float a, float b) {
    const float qa = std::fabs(a - mU) / rU;
    const float qb = std::fabs(b - mV) / rV;
    return qa * qa + qb * qb;
  };
  if (q(s->u[r][c], s->v[r][c]) <= soglia2) return 0;
  return q(s->uSec[r][c], s->vSec[r][c]) > soglia2 ? VALID_TEST_REJECTED : VALID_TEST_SECOND_PEAK;
}

using TestFn = int (*)(const PIV_State *, Vok_Real *const *, Vok_Real *const *, int, int);

TestFn ChooseTest(const PIV_State *s) {
  return s->FlagValid == 1 ? TestMedian : TestMedianScaWes;
}

/* Re-correlation is used when asked for, available, and when the
 * sub-windows H - H/|k| by W - W/|k| hold at least one pixel (|k| = 1 would
 * give empty windows). */
bool UseCorrHart(const PIV_State *s) {
  if (s->FlagCorrHart == 0 || s->CorrHart == nullptr) return false;
  const int64_t k = std::llabs((long long)s->FlagCorrHart);
  const int dims[4] = {s->HCella, s->WCella, s->HCellaEff, s->WCellaEff};
  for (int d : dims) {
    if ((int64_t)d - (int64_t)d / k < 1) return false;
  }
  return true;
}

/* Snapshot of u and v over the grid (rows and columns 1..N). */
struct Snapshot {
  Vok_Real **u = nullptr;
  Vok_Real **v = nullptr;
  ~Snapshot() {
    KyFree(u);
    KyFree(v);
  }
  bool Alloca(const PIV_State *s) {
    u = KyAlloc2D<Vok_Real>(s->NRig + 1, s->NCol + 1, false);
    v = KyAlloc2D<Vok_Real>(s->NRig + 1, s->NCol + 1, false);
    return u && v;
  }
  void Copy(const PIV_State *s) {
    for (int i = 1; i <= s->NRig; ++i)
      for (int j = 1; j <= s->NCol; ++j) {
        u[i][j] = s->u[i][j];
        v[i][j] = s->v[i][j];
      }
  }
};

inline bool IsCodeOne(float info) { return std::fabs(info - 1.0f) < kTolerance; }

/* The shared outcome of a median cycle run by a team. */
struct CycleOutcome {
  std::atomic<int> fallito{0}; /* -1: a workspace could not be prepared */
  std::atomic<int> cambiati{0};
  std::atomic<int> persi{0};
};

/* The body of one median cycle with test T against the snapshot U0, V0
 * (rows 1 .. NRig complete before the call), as work shared by the threads
 * of the enclosing region: each thread's re-correlation workspace, a
 * barrier (only with hart: a failed cycle leaves the field as it was), the
 * grid rows under the static schedule, a barrier, the workspaces released.
 * The counts are added into e (integers: the order does not matter). */
void MedianCycleInTeam(PIV_State *s, TestFn T, Vok_Real *const *U0, Vok_Real *const *V0, bool hart,
                 CycleOutcome &e) {
  DatiCorr *dc = nullptr;
  if (hart) {
    dc = NewValidWorkspace();
    if (dc == nullptr || s->CorrHart(s, 0, 0, 0, dc) < 0) {
      FreeValidWorkspace(dc); /* the slot released its contents on failure */
      dc = nullptr;
      e.fallito.store(-1);
    }
    /* Every thread knows whether all workspaces are ready before any
     * vector is touched. */
#pragma omp barrier
  }
  int cambiati = 0, persi = 0;
  if (e.fallito.load() == 0) {
#pragma omp for schedule(static) nowait
    for (int r = 1; r <= s->NRig; ++r) {
      for (int c = 1; c <= s->NCol; ++c) {
        const float info = s->Info[r][c];
        if (!IsValid(info)) continue;
        const int res = T(s, U0, V0, r, c);
        if (res == VALID_TEST_REJECTED) {
          s->Info[r][c] = 0.0f;
          ++cambiati;
          if (IsCodeOne(info)) ++persi;
          if (hart) {
            const float u0 = s->u[r][c], v0 = s->v[r][c];
            s->CorrHart(s, r - 1, c - 1, 1, dc);
            if (T(s, U0, V0, r, c) == 0) {
              s->Info[r][c] = PIV_INFO_RICORRELATO;
            } else {
              s->u[r][c] = u0;
              s->v[r][c] = v0;
            }
          }
        } else if (res == VALID_TEST_SECOND_PEAK) {
          ++cambiati;
          if (IsCodeOne(info)) ++persi;
          if (s->FlagSecMax == 1) {
            s->u[r][c] = s->uSec[r][c];
            s->v[r][c] = s->vSec[r][c];
            s->Info[r][c] = PIV_INFO_SECONDO_PICCO;
          } else {
            s->Info[r][c] = 0.0f;
          }
        }
      }
    }
  }
  e.cambiati.fetch_add(cambiati);
  e.persi.fetch_add(persi);
#pragma omp barrier
  if (dc) {
    s->CorrHart(s, 0, 0, -1, dc);
    FreeValidWorkspace(dc);
  }
}

/* One median cycle with test T against the snapshot `ist` (already
 * allocated; refreshed here), in a region of its own. */
int MedianCycle(PIV_State *s, TestFn T, Snapshot &ist) {
  if (s->NRig < 1 || s->NCol < 1) return 0;
  ist.Copy(s);
  const bool hart = UseCorrHart(s);
  Vok_Real *const *U0 = ist.u;
  Vok_Real *const *V0 = ist.v;
  CycleOutcome e;
#pragma omp parallel num_threads(KyOmpTeamAll())
  MedianCycleInTeam(s, T, U0, V0, hart, e);
  if (e.fallito.load() != 0) return VALID_ERR_MEMORY;
  s->NVect -= e.persi.load();
  return e.cambiati.load();
}

int RunCorrection(PIV_State *s) { return s->Correggi ? s->Correggi(s) : 0; }

void TestSN(PIV_State *s) {
  for (int r = 1; r <= s->NRig; ++r)
    for (int c = 1; c <= s->NCol; ++c)
      if (IsValid(s->Info[r][c]) && s->sn[r][c] < s->SogliaSN) {
        s->Info[r][c] = 0.0f;
        --s->NVect;
      }
}

void TestFCl(PIV_State *s) {
  for (int r = 1; r <= s->NRig; ++r)
    for (int c = 1; c <= s->NCol; ++c)
      if (IsValid(s->Info[r][c]) && s->FCl[r][c] < s->SogliaFcl) {
        s->Info[r][c] = 0.0f;
        --s->NVect;
      }
}

} /* namespace */

/* ------------------------------------------------------------------------ */

void InitValidFlag(PIV_State *s, float a, float b) {
  if (!s || !s->Info) return;
  for (int r = 1; r <= s->NRig + 1; ++r)
    for (int c = 1; c <= s->NCol + 1; ++c)
      s->Info[r][c] = std::fabs(s->Info[r][c] - b) > kTolerance ? a : b;
}

int ValidazioneSN(PIV_State *s) {
  if (!s || !s->Info || !s->sn) return VALID_ERR_NULL;
  TestSN(s);
  return 0;
}

int ValidazioneMaxCor(PIV_State *s) {
  if (!s || !s->Info || !s->FCl) return VALID_ERR_NULL;
  TestFCl(s);
  return 0;
}

int ValMediana(PIV_State *s, int r, int c) {
  if (!StateUsable(s)) return 0;
  return TestMedian(s, s->u, s->v, r, c);
}

int ValMedianaScaWes(PIV_State *s, int r, int c) {
  if (!StateUsable(s)) return 0;
  return TestMedianScaWes(s, s->u, s->v, r, c);
}

int ValidazioneMed(PIV_State *s) {
  if (!StateUsable(s)) return VALID_ERR_NULL;
  Snapshot ist;
  if (s->NRig >= 1 && s->NCol >= 1 && !ist.Alloca(s)) return VALID_ERR_MEMORY;
  return MedianCycle(s, ChooseTest(s), ist);
}

int ValidazioneMedSN(PIV_State *s) {
  if (!StateUsable(s) || !s->sn || !s->FCl) return VALID_ERR_NULL;
  const int nRig = s->NRig > 0 ? s->NRig : 0;
  const int nCol = s->NCol > 0 ? s->NCol : 0;

  /* 1-2: codes back to 1/0, vectors the correlation could not evaluate. */
  for (int r = 1; r <= nRig + 1; ++r)
    for (int c = 1; c <= nCol + 1; ++c) s->Info[r][c] = IsValid(s->Info[r][c]) ? 1.0f : 0.0f;
  int nonCalc = 0;
  for (int r = 1; r <= nRig; ++r)
    for (int c = 1; c <= nCol; ++c)
      if (!IsValid(s->Info[r][c])) ++nonCalc;
  const int totale = nRig * nCol;
  s->NVectNonCalc = nonCalc;
  s->NVect = totale - nonCalc;

  /* 3-4: threshold tests. */
  if ((s->FlagAttivaValSN & 1) && s->FlagDirectCorr == 0) TestSN(s);
  if (s->FlagAttivaValSN & 2) TestFCl(s);

  /* 5: no median test. */
  if (s->FlagValid == 0) {
    if (s->NVect == totale) return 0;
    return RunCorrection(s);
  }

  /* 6: median cycles. */
  Snapshot ist;
  if (totale > 0 && !ist.Alloca(s)) return VALID_ERR_MEMORY;
  const TestFn T = ChooseTest(s);
  for (int ciclo = 1; ciclo <= 4; ++ciclo) {
    const int R = MedianCycle(s, T, ist);
    if (R < 0) return R;
    const int rc = RunCorrection(s);
    if (rc != 0) return rc;
    if (ciclo < 4 && (R == 0 || (double)R / (double)s->NVect < 0.02)) return 0;
  }
  return 0;
}

bool KyUpdateAndValidate(PIV_State *s, bool aggiorna, int *code) {
  if (!s || !code || s->Validazione != ValidazioneMedSN || !StateUsable(s) || !s->sn || !s->FCl ||
      s->NRig < 1 || s->NCol < 1)
    return false;
  const int nRig = s->NRig, nCol = s->NCol, totale = nRig * nCol;
  const bool mediana = s->FlagValid != 0;
  /* Everything that can fail before the region, so that a shortage leaves
   * the two stages to their own functions (which report it). */
  Snapshot ist;
  if (mediana && !ist.Alloca(s)) return false;
  KyVelocityUpdate agg;
  if (aggiorna && !KyVelocityUpdatePrepare(s, agg)) return false;

  const bool testSN = (s->FlagAttivaValSN & 1) && s->FlagDirectCorr == 0;
  const bool testFCl = (s->FlagAttivaValSN & 2) != 0;
  const TestFn T = ChooseTest(s);
  const bool hart = UseCorrHart(s);
  std::atomic<int> nonCalc{0}, tolti{0};
  CycleOutcome e;
  int stato = 0;     /* written by thread 0 only, read after the next barrier */
  bool fine = false; /* likewise: every thread leaves the cycles together */

#pragma omp parallel default(none) shared(s, agg, ist, nonCalc, tolti, e, stato, fine) \
    firstprivate(nRig, nCol, totale, mediana, testSN, testFCl, T, hart, aggiorna) num_threads(KyOmpTeamAll())
  {
    /* The update of the grid rows (static schedule, no barrier at the end)
     * and, per row under the same schedule, hence by the thread that
     * updated it: the codes back to 1/0 (the spare row with the last row),
     * the vectors the correlation could not evaluate, the threshold tests
     * and the row of the first cycle's snapshot, which reads only the row
     * itself.  A failed update leaves the whole team without writing. */
    int failed = 0;
    if (aggiorna) {
      KyVelocityUpdateInTeam(agg);
#pragma omp atomic read
      failed = agg.fail;
    }
    if (!failed) {
      int nc = 0, tl = 0;
#pragma omp for schedule(static) nowait
      for (int r = 1; r <= nRig; ++r) {
        for (int rr = r; rr <= (r == nRig ? nRig + 1 : r); ++rr) {
          float *info = s->Info[rr];
          for (int c = 1; c <= nCol + 1; ++c) info[c] = IsValid(info[c]) ? 1.0f : 0.0f;
        }
        float *info = s->Info[r];
        for (int c = 1; c <= nCol; ++c)
          if (!IsValid(info[c])) ++nc;
        if (testSN)
          for (int c = 1; c <= nCol; ++c)
            if (IsValid(info[c]) && s->sn[r][c] < s->SogliaSN) {
              info[c] = 0.0f;
              ++tl;
            }
        if (testFCl)
          for (int c = 1; c <= nCol; ++c)
            if (IsValid(info[c]) && s->FCl[r][c] < s->SogliaFcl) {
              info[c] = 0.0f;
              ++tl;
            }
        if (mediana)
          for (int c = 1; c <= nCol; ++c) {
            ist.u[r][c] = s->u[r][c];
            ist.v[r][c] = s->v[r][c];
          }
      }
      nonCalc.fetch_add(nc);
      tolti.fetch_add(tl);
    }
    /* Median cycles, each followed by the correction on the calling
     * thread; the first starts once every row is ready (its tests read the
     * neighbours' snapshot and codes).  Every thread knows failed and
     * mediana, so all of them skip the cycles alike. */
    if (!failed && mediana) {
#pragma omp barrier
    }
    for (int ciclo = 1; ciclo <= 4 && !failed && mediana && !fine; ++ciclo) {
      if (ciclo > 1) {
#pragma omp for schedule(static)
        for (int r = 1; r <= nRig; ++r)
          for (int c = 1; c <= nCol; ++c) {
            ist.u[r][c] = s->u[r][c];
            ist.v[r][c] = s->v[r][c];
          }
      }
      MedianCycleInTeam(s, T, ist.u, ist.v, hart, e); /* ends after a barrier */
      /* The correction on the calling thread (thread 0 of the team), as
       * when it follows a cycle's own region. */
#pragma omp masked
      {
        if (ciclo == 1) {
          s->NVectNonCalc = nonCalc.load();
          s->NVect = totale - nonCalc.load() - tolti.load();
        }
        if (e.fallito.load() != 0) {
          stato = VALID_ERR_MEMORY;
          fine = true;
        } else {
          s->NVect -= e.persi.load();
          const int R = e.cambiati.load();
          e.cambiati.store(0);
          e.persi.store(0);
          const int rc = RunCorrection(s);
          if (rc != 0) {
            stato = rc;
            fine = true;
          } else if (ciclo < 4 && (R == 0 || (double)R / (double)s->NVect < 0.02)) {
            fine = true;
          }
        }
      }
#pragma omp barrier
    }
  }
  if (agg.fail) {
    *code = VALID_ERR_MEMORY;
    return true;
  }
  if (!mediana) {
    s->NVectNonCalc = nonCalc.load();
    s->NVect = totale - nonCalc.load() - tolti.load();
    if (s->NVect != totale) stato = RunCorrection(s);
  }
  *code = stato;
  return true;
}
