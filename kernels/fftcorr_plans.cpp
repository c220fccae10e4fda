/* FFT cross-correlation kernels with caller-held plans.
 *
 * Plans are created and destroyed under the program-wide lock (the FFTW
 * planner is not thread safe); running them takes no lock, so every thread
 * correlates on its own plan set and arrays concurrently.  Mode 1 neither
 * allocates nor plans: it runs the transforms, one pass of spectrum product
 * and, for the double correlations, one pass of division.
 */
#include <cmath>
#include <cstddef>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/kovra_lock.h"
#include "kernels/fftcorr.h"

namespace {

enum Mode { kDestroy = -1, kCreate = 0, kRun = 1 };

inline int paddedRow(int n) { return 2 * (n / 2 + 1); }

inline fftwf_complex *cplx(float *p) { return reinterpret_cast<fftwf_complex *>(p); }

using Handles = std::initializer_list<fftwf_plan *>;

bool handlesGiven(Handles hs) {
  for (fftwf_plan *h : hs)
    if (!h) return false;
  return true;
}

bool plansReady(Handles hs) {
  for (fftwf_plan *h : hs)
    if (!h || !*h) return false;
  return true;
}

/* Destroys every plan that exists and sets its handle to NULL. */
void releasePlans(Handles hs) {
  KyLockGuard lock;
  for (fftwf_plan *h : hs) {
    if (h && *h) fftwf_destroy_plan(*h);
    if (h) *h = nullptr;
  }
}

/* Sets the given handles to NULL (a set-up that did not start). */
void clearHandles(Handles hs) {
  for (fftwf_plan *h : hs)
    if (h) *h = nullptr;
}

/* second <- first * conj(second) * s over n complex values. */
void mulConjIntoSecond(const float *__restrict first, float *__restrict second, size_t n, float s) {
#pragma omp simd
  for (size_t k = 0; k < n; ++k) {
    const float ar = first[2 * k], ai = first[2 * k + 1];
    const float br = second[2 * k], bi = second[2 * k + 1];
    second[2 * k] = (ar * br + ai * bi) * s;
    second[2 * k + 1] = (ai * br - ar * bi) * s;
  }
}

/* first <- first * conj(second) * s over n complex values. */
void mulConjIntoFirst(float *__restrict first, const float *__restrict second, size_t n, float s) {
#pragma omp simd
  for (size_t k = 0; k < n; ++k) {
    const float ar = first[2 * k], ai = first[2 * k + 1];
    const float br = second[2 * k], bi = second[2 * k + 1];
    first[2 * k] = (ar * br + ai * bi) * s;
    first[2 * k + 1] = (ai * br - ar * bi) * s;
  }
}

/* b[i] <- b[i] / sqrt(e[i]) where e[i] > 0, 0 elsewhere (NaN included), over
 * `rows` rows of `cols` values spaced `stride` floats apart.  On x86 four
 * values go at a time through SSE (the compiler will not vectorise a
 * square root that may have to set errno); square root and division are
 * correctly rounded in both paths, so they give the same results. */
void divideBySqrtEnergy(float *__restrict b, const float *__restrict e, size_t rows, size_t cols,
                        size_t stride) {
  for (size_t y = 0; y < rows; ++y) {
    float *br = b + y * stride;
    const float *er = e + y * stride;
    size_t x = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    for (; x + 4 <= cols; x += 4) {
      const __m128 v = _mm_loadu_ps(er + x);
      const __m128 positive = _mm_cmpgt_ps(v, zero);  // false for NaN
      const __m128 safe = _mm_or_ps(_mm_and_ps(positive, v), _mm_andnot_ps(positive, one));
      const __m128 q = _mm_div_ps(_mm_loadu_ps(br + x), _mm_sqrt_ps(safe));
      _mm_storeu_ps(br + x, _mm_and_ps(positive, q));
    }
#endif
    for (; x < cols; ++x) {
      const float v = er[x];
      br[x] = v > 0.0f ? br[x] / std::sqrt(v) : 0.0f;
    }
  }
}

/* 1/N in single precision, N the integer sample count. */
inline float inverseCount(long long n) { return 1.0f / (float)n; }

/* Plans a kernel's transforms under the program-wide lock: the handles are
 * cleared, then `make` plans them one by one and returns false at the first
 * failure, after which every plan made so far is destroyed. */
template <class Make>
bool createPlans(Handles hs, Make make) {
  KyLockGuard lock;
  clearHandles(hs);
  if (make()) return true;
  releasePlans(hs);
  return false;
}

/* The three modes every kernel shares.  `argsOk` tells whether the arrays and
 * sizes are usable; mode 0 checks them and the handles and calls `create`
 * (false: failure), mode 1 checks them and that every plan exists and calls
 * `run`, mode -1 destroys whatever plans exist. */
template <class Create, class Run>
int runMode(int mode, Handles hs, bool argsOk, Create create, Run run) {
  switch (mode) {
    case kCreate:
      if (!argsOk || !handlesGiven(hs)) {
        clearHandles(hs);
        return KY_FFT_ERR_PLAN;
      }
      return create() ? 0 : KY_FFT_ERR_PLAN;
    case kRun:
      if (!argsOk || !plansReady(hs)) return KY_FFT_ERR_NOT_READY;
      run();
      return 0;
    case kDestroy:
      releasePlans(hs);
      return 0;
    default:
      return KY_FFT_ERR_MODE;
  }
}

}  // namespace

/* ---- two-dimensional kernels ------------------------------------------- */

int Cross_CorrConPlan(float **A, float **B, int H, int W, fftwf_plan *pA, fftwf_plan *pB,
                      fftwf_plan *pInv, int mode) {
  const Handles hs = {pA, pB, pInv};
  return runMode(
      mode, hs, A && B && H >= 1 && W >= 1,
      [&] {
        return createPlans(hs, [&] {
          return (*pA = fftwf_plan_dft_r2c_2d(H, W, A[0], cplx(A[0]), FFTW_ESTIMATE)) &&
                 (*pB = fftwf_plan_dft_r2c_2d(H, W, B[0], cplx(B[0]), FFTW_ESTIMATE)) &&
                 (*pInv = fftwf_plan_dft_c2r_2d(H, W, cplx(B[0]), B[0], FFTW_ESTIMATE));
        });
      },
      [&] {
        fftwf_execute(*pA);
        fftwf_execute(*pB);
        const size_t n = (size_t)H * (size_t)(W / 2 + 1);
        mulConjIntoSecond(A[0], B[0], n, inverseCount((long long)H * W));
        fftwf_execute(*pInv);
      });
}

int Cross_CorrConPlanUnaFissa(float **A, float **B, int H, int W, fftwf_plan *pA, fftwf_plan *pB,
                              fftwf_plan *pInv, int mode) {
  const Handles hs = {pA, pB, pInv};
  return runMode(
      mode, hs, A && B && H >= 1 && W >= 1,
      [&] {
        const bool ok = createPlans(hs, [&] {
          return (*pA = fftwf_plan_dft_r2c_2d(H, W, A[0], cplx(A[0]), FFTW_ESTIMATE)) &&
                 (*pB = fftwf_plan_dft_r2c_2d(H, W, B[0], cplx(B[0]), FFTW_ESTIMATE)) &&
                 (*pInv = fftwf_plan_dft_c2r_2d(H, W, cplx(A[0]), A[0], FFTW_ESTIMATE));
        });
        if (ok) fftwf_execute(*pB);  // the template holds its spectrum from now on
        return ok;
      },
      [&] {
        fftwf_execute(*pA);
        const size_t n = (size_t)H * (size_t)(W / 2 + 1);
        mulConjIntoFirst(A[0], B[0], n, inverseCount((long long)H * W));
        fftwf_execute(*pInv);
      });
}

int Cross_DoppiaCorrConPlan(float **A, float **B, float **S, float **T, int H, int W,
                            fftwf_plan *pA, fftwf_plan *pB, fftwf_plan *pInvB, fftwf_plan *pS,
                            fftwf_plan *pT, fftwf_plan *pInvS, int mode) {
  const Handles hs = {pA, pB, pInvB, pS, pT, pInvS};
  return runMode(
      mode, hs, A && B && S && T && H >= 1 && W >= 1,
      [&] {
        const bool ok = createPlans(hs, [&] {
          return (*pA = fftwf_plan_dft_r2c_2d(H, W, A[0], cplx(A[0]), FFTW_ESTIMATE)) &&
                 (*pB = fftwf_plan_dft_r2c_2d(H, W, B[0], cplx(B[0]), FFTW_ESTIMATE)) &&
                 (*pS = fftwf_plan_dft_r2c_2d(H, W, S[0], cplx(S[0]), FFTW_ESTIMATE)) &&
                 (*pT = fftwf_plan_dft_r2c_2d(H, W, T[0], cplx(T[0]), FFTW_ESTIMATE)) &&
                 (*pInvB = fftwf_plan_dft_c2r_2d(H, W, cplx(B[0]), B[0], FFTW_ESTIMATE)) &&
                 (*pInvS = fftwf_plan_dft_c2r_2d(H, W, cplx(S[0]), S[0], FFTW_ESTIMATE));
        });
        if (ok) fftwf_execute(*pT);  // T holds its spectrum from now on
        return ok;
      },
      [&] {
        fftwf_execute(*pA);
        fftwf_execute(*pB);
        fftwf_execute(*pS);
        const size_t n = (size_t)H * (size_t)(W / 2 + 1);
        const float scale = inverseCount((long long)H * W);
        mulConjIntoSecond(A[0], B[0], n, scale);
        mulConjIntoFirst(S[0], T[0], n, scale);
        fftwf_execute(*pInvB);
        fftwf_execute(*pInvS);
        divideBySqrtEnergy(B[0], S[0], (size_t)H, (size_t)W, (size_t)paddedRow(W));
      });
}

/* ---- one-dimensional kernels ------------------------------------------- */

int Cross_CorrConPlan1D(float *a, float *b, int n, fftwf_plan *pa, fftwf_plan *pb,
                        fftwf_plan *pInv, int mode) {
  const Handles hs = {pa, pb, pInv};
  return runMode(
      mode, hs, a && b && n >= 1,
      [&] {
        return createPlans(hs, [&] {
          return (*pa = fftwf_plan_dft_r2c_1d(n, a, cplx(a), FFTW_ESTIMATE)) &&
                 (*pb = fftwf_plan_dft_r2c_1d(n, b, cplx(b), FFTW_ESTIMATE)) &&
                 (*pInv = fftwf_plan_dft_c2r_1d(n, cplx(b), b, FFTW_ESTIMATE));
        });
      },
      [&] {
        fftwf_execute(*pa);
        fftwf_execute(*pb);
        mulConjIntoSecond(a, b, (size_t)(n / 2 + 1), inverseCount(n));
        fftwf_execute(*pInv);
      });
}

int Cross_CorrConPlan1DPreeCalcIn2(float *a, float *b, int n, fftwf_plan *pF, fftwf_plan *pI,
                                   int mode) {
  const Handles hs = {pF, pI};
  return runMode(
      mode, hs, a && b && n >= 1,
      [&] {
        clearHandles(hs);
        fftwf_plan once;
        {
          KyLockGuard lock;
          once = fftwf_plan_dft_r2c_1d(n, b, cplx(b), FFTW_ESTIMATE);
        }
        if (!once) return false;  // b untouched
        fftwf_execute(once);      // b holds its spectrum from now on
        return createPlans(hs, [&] {
          fftwf_destroy_plan(once);
          return (*pF = fftwf_plan_dft_r2c_1d(n, a, cplx(a), FFTW_ESTIMATE)) &&
                 (*pI = fftwf_plan_dft_c2r_1d(n, cplx(a), a, FFTW_ESTIMATE));
        });
      },
      [&] {
        fftwf_execute(*pF);
        mulConjIntoFirst(a, b, (size_t)(n / 2 + 1), inverseCount(n));
        fftwf_execute(*pI);
      });
}

/* ---- three-dimensional kernels ----------------------------------------- */

int Cross_CorrConPlan3D(float ***A, float ***B, int D0, int D1, int D2, fftwf_plan *pA,
                        fftwf_plan *pB, fftwf_plan *pInv, int mode) {
  const Handles hs = {pA, pB, pInv};
  return runMode(
      mode, hs, A && B && D0 >= 1 && D1 >= 1 && D2 >= 1,
      [&] {
        float *a = A[0][0], *b = B[0][0];
        return createPlans(hs, [&] {
          return (*pA = fftwf_plan_dft_r2c_3d(D0, D1, D2, a, cplx(a), FFTW_ESTIMATE)) &&
                 (*pB = fftwf_plan_dft_r2c_3d(D0, D1, D2, b, cplx(b), FFTW_ESTIMATE)) &&
                 (*pInv = fftwf_plan_dft_c2r_3d(D0, D1, D2, cplx(b), b, FFTW_ESTIMATE));
        });
      },
      [&] {
        fftwf_execute(*pA);
        fftwf_execute(*pB);
        const size_t n = (size_t)D0 * (size_t)D1 * (size_t)(D2 / 2 + 1);
        mulConjIntoSecond(A[0][0], B[0][0], n, inverseCount((long long)D0 * D1 * D2));
        fftwf_execute(*pInv);
      });
}

int Cross_CorrConPlan3D_Filt(float ***A, float ***B, float ***S, float ***T, int D0, int D1,
                             int D2, fftwf_plan *pA, fftwf_plan *pB, fftwf_plan *pInvB,
                             fftwf_plan *pT, fftwf_plan *pS, fftwf_plan *pInvS, int mode) {
  const Handles hs = {pA, pB, pInvB, pT, pS, pInvS};
  return runMode(
      mode, hs, A && B && S && T && D0 >= 1 && D1 >= 1 && D2 >= 1,
      [&] {
        float *a = A[0][0], *b = B[0][0], *s = S[0][0], *t = T[0][0];
        const bool ok = createPlans(hs, [&] {
          return (*pA = fftwf_plan_dft_r2c_3d(D0, D1, D2, a, cplx(a), FFTW_ESTIMATE)) &&
                 (*pB = fftwf_plan_dft_r2c_3d(D0, D1, D2, b, cplx(b), FFTW_ESTIMATE)) &&
                 (*pInvB = fftwf_plan_dft_c2r_3d(D0, D1, D2, cplx(b), b, FFTW_ESTIMATE)) &&
                 (*pT = fftwf_plan_dft_r2c_3d(D0, D1, D2, t, cplx(t), FFTW_ESTIMATE)) &&
                 (*pS = fftwf_plan_dft_r2c_3d(D0, D1, D2, s, cplx(s), FFTW_ESTIMATE)) &&
                 (*pInvS = fftwf_plan_dft_c2r_3d(D0, D1, D2, cplx(s), s, FFTW_ESTIMATE));
        });
        if (ok) fftwf_execute(*pT);  // T holds its spectrum from now on
        return ok;
      },
      [&] {
        fftwf_execute(*pA);
        fftwf_execute(*pB);
        fftwf_execute(*pS);
        const size_t n = (size_t)D0 * (size_t)D1 * (size_t)(D2 / 2 + 1);
        const float scale = inverseCount((long long)D0 * D1 * D2);
        mulConjIntoSecond(A[0][0], B[0][0], n, scale);
        mulConjIntoSecond(T[0][0], S[0][0], n, scale);
        fftwf_execute(*pInvB);
        fftwf_execute(*pInvS);
        divideBySqrtEnergy(B[0][0], S[0][0], (size_t)D0 * (size_t)D1, (size_t)D2,
                           (size_t)paddedRow(D2));
      });
}
