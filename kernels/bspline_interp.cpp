/* B-spline weights of one axis and the 2-D spline evaluator. */
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cpu_dispatch.h"
#include "core/kyomp.h"
#include "kernels/bspline.h"

namespace {

constexpr long kMinDegree = 2;
constexpr long kMaxDegree = 20;

/* 1/d for the de Boor recursion, d = 0 .. 20 (entry 0 unused). */
constexpr double kReciprocal[21] = {0,        1.0,      1.0 / 2,  1.0 / 3,  1.0 / 4,  1.0 / 5,
                                    1.0 / 6,  1.0 / 7,  1.0 / 8,  1.0 / 9,  1.0 / 10, 1.0 / 11,
                                    1.0 / 12, 1.0 / 13, 1.0 / 14, 1.0 / 15, 1.0 / 16, 1.0 / 17,
                                    1.0 / 18, 1.0 / 19, 1.0 / 20};

void reportInvalidDegree() {
  std::printf("Invalid spline degree\n");
  std::fflush(stdout);
}

/* Element type of a weight type: the type the weight formulas are written
 * in (specialised below for the lane types). */
template <typename T>
struct LaneScalar {
  using type = T;
};

/* a * b + c.  Fused, one rounding, in double precision; a product then a
 * sum in single precision, where every path runs without fused operations
 * (the lane types define their own, alike). */
inline double mulAdd(double a, double b, double c) { return std::fma(a, b, c); }
inline float mulAdd(float a, float b, float c) { return a * b + c; }

/* How the weight routines take their offset: a plain number or a 16-byte
 * lane type by value, a wider lane type (32 bytes and more) by reference.
 * Those wider types are passed on the stack by value wherever the routine
 * is not built for their instruction set, an argument layout that GCC
 * changed between versions (and warns of); the routines are always inlined,
 * so the reference costs nothing. */
template <typename T>
using WeightOffset = std::conditional_t<(sizeof(T) > 16), const T &, T>;

/* Mirror-pair forms of the weights of degrees 4 to 7.  Each weight is one
 * polynomial in the offset on its interval; written in s, the offset from
 * the interval's middle (s = t - 1/2 for odd degrees, s = t for even ones,
 * so s in [-1/2, 1/2]), weight n - k is weight k at -s.  Row k (k = 1 ..
 * n/2) holds the even part E_k of weight k, even[j] the coefficient of
 * s^(2j), and its odd part divided by s, P_k, odd[j] that of s^(2j):
 *     w[k] = E_k(s^2) + s P_k(s^2),   w[n-k] = E_k(s^2) - s P_k(s^2)
 * (the middle weight of an even degree is its E alone).  Exact rationals,
 * rounded once to the element type R.  Both parts stay below 0.6 in size,
 * so the absolute error stays at the rounding of numbers of that size; the
 * weights they make are at least 1/n!, and where they come nearest to it
 * (the weight beside an end weight, at the far end of the interval) the
 * relative error grows to about 2e-14 in double and 2e-6 in float.  The
 * two end weights are pure powers (kEnd = 1/n!) and are formed as such. */
template <typename R, int n>
struct MirrorForms;

template <typename R>
struct MirrorForms<R, 4> {
  static constexpr R kEnd = R(1) / 24;
  static constexpr R even[2][3] = {{R(19) / 96, R(1) / 4, R(-1) / 6},
                                   {R(115) / 192, R(-5) / 8, R(1) / 4}};
  static constexpr R odd[2][2] = {{R(-11) / 24, R(1) / 6}, {0, 0}};
};

template <typename R>
struct MirrorForms<R, 5> {
  static constexpr R kEnd = R(1) / 120;
  static constexpr R even[2][3] = {{R(79) / 1280, R(7) / 32, R(-1) / 16},
                                   {R(841) / 1920, R(-11) / 48, R(1) / 24}};
  static constexpr R odd[2][3] = {{R(-25) / 128, R(-1) / 16, R(1) / 24},
                                  {R(-77) / 192, R(7) / 24, R(-1) / 12}};
};

template <typename R>
struct MirrorForms<R, 6> {
  static constexpr R kEnd = R(1) / 720;
  static constexpr R even[3][4] = {{R(361) / 23040, R(37) / 384, R(1) / 96, R(-1) / 120},
                                   {R(10543) / 46080, R(79) / 768, R(-17) / 192, R(1) / 48},
                                   {R(5887) / 11520, R(-77) / 192, R(7) / 48, R(-1) / 36}};
  static constexpr R odd[3][3] = {{R(-59) / 960, R(-5) / 72, R(1) / 60},
                                  {R(-289) / 768, R(43) / 288, R(-1) / 48},
                                  {0, 0, 0}};
};

template <typename R>
struct MirrorForms<R, 7> {
  static constexpr R kEnd = R(1) / 5040;
  static constexpr R even[3][4] = {
      {R(2179) / 645120, R(47) / 1536, R(19) / 1152, R(-1) / 288},
      {R(20219) / 215040, R(403) / 2560, R(-7) / 128, R(1) / 160},
      {R(259723) / 645120, R(-289) / 1536, R(43) / 1152, R(-1) / 288}};
  static constexpr R odd[3][4] = {{R(-721) / 46080, R(-73) / 2304, R(-1) / 960, R(1) / 720},
                                  {R(-9821) / 46080, R(-5) / 2304, R(19) / 960, R(-1) / 240},
                                  {R(-289) / 1024, R(43) / 256, R(-3) / 64, R(1) / 144}};
};

/* Weights of degree n (4 to 7) from their mirror-pair forms, by Horner's
 * rule in s^2.  The end weights, (1/2 -+ t)^n / n! for even n and
 * (1 - t)^n / n!, t^n / n! for odd n, are products of non-negative factors
 * (powers by squaring): each vanishes at one end of the interval, where a
 * polynomial sum would leave a rounding residue of either sign, so no
 * weight is ever negative.  Every weight type runs the same operations in
 * the same order, so the evaluators agree bit for bit. */
template <typename T, int n>
inline __attribute__((always_inline)) void mirrorWeights(T *w, WeightOffset<T> t) {
  using R = typename LaneScalar<T>::type;
  using Forms = MirrorForms<R, n>;
  constexpr int kHalf = n / 2, kEven = n / 2 + 1, kOdd = (n + 1) / 2;
  const T a = T(R((n & 1) ? 1.0 : 0.5)) - t;
  const T b = (n & 1) ? t : T(R(0.5)) + t;
  const T a2 = a * a, b2 = b * b;
  const T a4 = a2 * a2, b4 = b2 * b2;
  T an = a4, bn = b4;
  if constexpr (n == 5) an = a4 * a, bn = b4 * b;
  if constexpr (n == 6) an = a4 * a2, bn = b4 * b2;
  if constexpr (n == 7) an = a4 * a2 * a, bn = b4 * b2 * b;
  w[0] = an * T(Forms::kEnd);
  w[n] = bn * T(Forms::kEnd);
  const T s = (n & 1) ? t - T(R(0.5)) : t;
  const T s2 = s * s, ns = T(R(0)) - s;
#pragma GCC unroll 4
  for (int k = 1; k <= kHalf; ++k) {
    T e = T(Forms::even[k - 1][kEven - 1]);
#pragma GCC unroll 4
    for (int j = kEven - 2; j >= 0; --j) e = mulAdd(e, s2, T(Forms::even[k - 1][j]));
    if (!(n & 1) && k == kHalf) {
      w[k] = e;
      break;
    }
    T p = T(Forms::odd[k - 1][kOdd - 1]);
#pragma GCC unroll 4
    for (int j = kOdd - 2; j >= 0; --j) p = mulAdd(p, s2, T(Forms::odd[k - 1][j]));
    w[k] = mulAdd(s, p, e);
    w[n - k] = mulAdd(ns, p, e);
  }
}

/* Weights of degree n at offset t: w[k] = b(t + floor(n/2) - k).
 *
 * With M_d the uncentred spline of support [0, d + 1] and u = t (odd n) or
 * t + 1/2 (even n), w[k] = M_n(u + n - k).  The values v_i = M_d(u + i),
 * i = 0..d, follow from those of degree d - 1 by the de Boor recursion
 *     v_i <- ((u + i) v_i + (d + 1 - u - i) v_{i-1}) / d,
 * whose terms are all non-negative for u in [0, 1]: no cancellation, so the
 * weights keep full precision up to degree 20 (a expanded polynomial in t
 * would lose several digits there).  Degrees 2 and 3 use their short closed
 * forms, degrees 4 to 7 (the deformation's usual settings, where the
 * recursion's cost shows) their mirror-pair forms, fewer than half its
 * operations and at least as accurate. */
template <typename T, int n>
inline __attribute__((always_inline)) void splineWeights(T *w, WeightOffset<T> t) {
  if constexpr (n == 2) {
    w[1] = T(0.75) - t * t;
    w[2] = (t - w[1] + T(1)) * T(0.5);
    w[0] = T(1) - w[1] - w[2];
  } else if constexpr (n == 3) {
    w[3] = t * t * t * T(1.0 / 6.0);
    w[0] = T(1.0 / 6.0) + t * (t - T(1)) * T(0.5) - w[3];
    w[2] = t + w[0] - T(2) * w[3];
    w[1] = T(1) - w[0] - w[2] - w[3];
  } else if constexpr (n >= 4 && n <= 7) {
    mirrorWeights<T, n>(w, t);
  } else {
    const T u = (n & 1) ? t : t + T(0.5);
    T v[n + 1];
    v[0] = T(1);
#pragma GCC unroll 20
    for (int d = 1; d <= n; ++d) {
      const T inv = T(kReciprocal[d]);
      v[d] = (T(1) - u) * v[d - 1] * inv; /* (d + 1 - u - d) v_{d-1} */
#pragma GCC unroll 20
      for (int i = d - 1; i >= 1; --i)
        v[i] = ((u + T(i)) * v[i] + (T(d + 1 - i) - u) * v[i - 1]) * inv;
      v[0] = u * v[0] * inv;
    }
#pragma GCC unroll 21
    for (int k = 0; k <= n; ++k) w[k] = v[n - k];
  }
}

#if defined(__GNUC__) && defined(__x86_64__)

/* Degrees 6 and 7 with the processor's fused multiply-add instead of the
 * library call (the same values: both round once). */
template <int n>
__attribute__((target("fma"), noinline)) void fmaWeights(float *w, float t) {
  double d[n + 1];
  splineWeights<double, n>(d, (double)t);
  for (int k = 0; k <= n; ++k) w[k] = (float)d[k];
}
#endif

/* Single-precision weights: degrees up to 5 in float, higher degrees in
 * double, rounded to float.
 *
 * GCC contracts a product and a sum into one fused operation (one rounding
 * instead of two) wherever the target has one.  So the weight routines stay
 * out of line, built without fused multiply-add, and the evaluators built
 * with it for their support sums call them: every path forms the same
 * weights.  (The double-precision forms of degrees 6 and 7, which are built
 * with it on purpose, fuse only through mulAdd: no other product of theirs
 * feeds a sum.) */
template <int n>
__attribute__((noinline)) void floatWeights(float *w, float t) {
  if constexpr (n <= 5) {
    splineWeights<float, n>(w, t);
  } else {
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (n <= 7) {
      if (kyCpuFma()) return fmaWeights<n>(w, t);
    }
#endif
    double d[n + 1];
    splineWeights<double, n>(d, (double)t);
    for (int k = 0; k <= n; ++k) w[k] = (float)d[k];
  }
}

/* Positions farther out than this cannot reach any image and would not fit
 * the 32-bit base index. */
constexpr float kPositionLimit = 1.0e9f;

/* Whole-sample mirror of a support index into 0 .. size-1 (one reflection;
 * the caller has checked that one is enough). */
inline long mirror(long k, long size) {
  long a = k < 0 ? -k : k;
  return a < size ? a : 2 * size - 2 - a;
}

/* floor(v) as an int for |v| < kPositionLimit, without a library call (the
 * truncation of a float of that size is exact). */
inline int floorToInt(float v) {
  const int i = (int)v;
  return v < (float)i ? i - 1 : i;
}

/* Base index of a position: floor for odd degrees, floor(v + 1/2) for even
 * ones. */
template <int n>
inline int baseIndex(float v) {
  return (n & 1) ? floorToInt(v) : floorToInt(v + 0.5f);
}

/* The support sums, sum over j of wy[j] (sum over i of wx[i] c[j][i]),
 * each starting from 0.0 and accumulated term by term with a fused
 * multiply-add (one rounding per term), inner sums first.  Every evaluator
 * of this file sums in this order with fused operations, so all of them
 * give the same values bit for bit: std::fma rounds as the processor's
 * instruction does (where the processor has none, it is a library call
 * with the same result). */
inline float fusedMulAdd(float a, float b, float c) { return std::fma(a, b, c); }

/* The spline value at (x, y), the reference the other evaluators follow. */
template <int n>
inline __attribute__((always_inline)) float evaluate2D(const float *coef, long width,
                                                       long height, float x, float y) {
  if (!(std::fabs(x) < kPositionLimit) || !(std::fabs(y) < kPositionLimit)) return 0.0f;
  constexpr int kHalf = n / 2, kUp = (n + 1) / 2;
  const int ix = baseIndex<n>(x);
  const int iy = baseIndex<n>(y);
  float wx[n + 1], wy[n + 1];
  floatWeights<n>(wx, x - (float)ix);
  floatWeights<n>(wy, y - (float)iy);
  const long i0 = (long)ix - kHalf, j0 = (long)iy - kHalf;

  if (i0 >= 0 && j0 >= 0 && ix + kUp < width && iy + kUp < height) {
    const float *row = coef + j0 * width + i0;
    float sum = 0.0f;
    for (int j = 0; j <= n; ++j, row += width) {
      float r = 0.0f;
#pragma GCC unroll 21
      for (int i = 0; i <= n; ++i) r = fusedMulAdd(wx[i], row[i], r);
      sum = fusedMulAdd(wy[j], r, sum);
    }
    return sum;
  }
  if (i0 <= -width || i0 + n > 2 * width - 2 || j0 <= -height || j0 + n > 2 * height - 2)
    return 0.0f;
  long cx[n + 1];
  for (int i = 0; i <= n; ++i) cx[i] = mirror(i0 + i, width);
  float sum = 0.0f;
  for (int j = 0; j <= n; ++j) {
    const float *row = coef + mirror(j0 + j, height) * width;
    float r = 0.0f;
#pragma GCC unroll 21
    for (int i = 0; i <= n; ++i) r = fusedMulAdd(wx[i], row[cx[i]], r);
    sum = fusedMulAdd(wy[j], r, sum);
  }
  return sum;
}

/* Calls f.template operator()<n>() for the run-time degree n in 2..20. */
template <typename F, int... I>
bool dispatchDegree(long degree, F &&f, std::integer_sequence<int, I...>) {
  bool hit = false;
  ((degree == I + 2 ? (f.template operator()<I + 2>(), hit = true) : false), ...);
  return hit;
}

template <typename F>
bool withDegree(long degree, F &&f) {
  return dispatchDegree(degree, std::forward<F>(f), std::make_integer_sequence<int, 19>{});
}

struct FloatWeightsCall {
  float *w;
  float t;
  template <int n>
  void operator()() const {
    floatWeights<n>(w, t);
  }
};

struct DoubleWeightsCall {
  double *w;
  double t;
  template <int n>
  void operator()() const {
    splineWeights<double, n>(w, t);
  }
};

#if defined(__GNUC__) && defined(__x86_64__)
/* evaluate2D with the processor's fused multiply-add in place of the
 * library call. */
template <int n>
__attribute__((target("fma"))) float evaluate2DFused(const float *coef, long width, long height,
                                                      float x, float y) {
  return evaluate2D<n>(coef, width, height, x, y);
}
#endif

struct EvalCall {
  const float *coef;
  long width, height;
  float x, y;
  float *result;
  template <int n>
  void operator()() const {
#if defined(__GNUC__) && defined(__x86_64__)
    if (kyCpuFma()) {
      *result = evaluate2DFused<n>(coef, width, height, x, y);
      return;
    }
#endif
    *result = evaluate2D<n>(coef, width, height, x, y);
  }
};

#if defined(__GNUC__) && defined(__x86_64__)
/* The lane evaluators below sum with the processor's fused multiply-add
 * and are chosen only where it has one. */
#define KY_HAVE_LANE_SUMS 1

/* Four lanes of floats with the arithmetic of a float, so that the weight
 * formulas above run on four positions at once with, lane by lane, the
 * same operations in the same order (the same values bit for bit). */
struct F4 {
  __m128 v;
  F4() = default;
  explicit F4(__m128 a) : v(a) {}
  F4(float a) : v(_mm_set1_ps(a)) {}
  explicit F4(double a) : v(_mm_set1_ps((float)a)) {}
  explicit F4(int a) : v(_mm_set1_ps((float)a)) {}
  friend F4 operator+(F4 a, F4 b) { return F4(_mm_add_ps(a.v, b.v)); }
  friend F4 operator-(F4 a, F4 b) { return F4(_mm_sub_ps(a.v, b.v)); }
  friend F4 operator*(F4 a, F4 b) { return F4(_mm_mul_ps(a.v, b.v)); }
  friend F4 mulAdd(F4 a, F4 b, F4 c) { return a * b + c; }
};
template <>
struct LaneScalar<F4> {
  using type = float;
};

template <int n>
__attribute__((target("avx2,fma"), noinline)) void doubleLaneWeights4(F4 *wt, __m128 t);

/* Weights of four offsets, wt[i] lane p = weight i of offset p (out of
 * line, as floatWeights). */
template <int n>
__attribute__((noinline)) void laneWeights(F4 *wt, __m128 t) {
  if constexpr (n <= 5) {
    splineWeights<F4, n>(wt, F4(t));
  } else if (n <= 7 && kyCpuAvx2Fma()) {
    doubleLaneWeights4<n>(wt, t);
  } else {
    alignas(16) float tv[4], w[4][n + 1];
    _mm_store_ps(tv, t);
    for (int p = 0; p < 4; ++p) floatWeights<n>(w[p], tv[p]);
    for (int i = 0; i <= n; ++i) wt[i] = F4(_mm_setr_ps(w[0][i], w[1][i], w[2][i], w[3][i]));
  }
}

/* floor of four floats (|v| < kPositionLimit) as ints, as floorToInt. */
inline __m128i floor4(__m128 v) {
  const __m128i i = _mm_cvttps_epi32(v);
  /* The mask is -1 where the truncation went up (negative fractions). */
  return _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(i))));
}

/* Four positions whose supports all lie inside the image (every load of
 * four columns included); false, with nothing written, when one does not. */
template <int n>
__attribute__((target("fma"))) inline bool evaluate4(const float *coef, int width, int height,
                                                     const float *x, const float *y,
                                                     float *out) {
  constexpr int kHalf = n / 2;
  constexpr int kCols = n + 1 < 4 ? 4 : n + 1; /* columns read per row */
  const __m128 px = _mm_loadu_ps(x), py = _mm_loadu_ps(y);
  const __m128 lim = _mm_set1_ps(kPositionLimit);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 near = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(px, absMask), lim),
                                 _mm_cmplt_ps(_mm_and_ps(py, absMask), lim));
  if (_mm_movemask_ps(near) != 0xf) return false;
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i ix = (n & 1) ? floor4(px) : floor4(_mm_add_ps(px, half));
  const __m128i iy = (n & 1) ? floor4(py) : floor4(_mm_add_ps(py, half));
  /* i0 = ix - kHalf >= 0 and i0 + kCols - 1 < width, rows alike. */
  const __m128i i0 = _mm_sub_epi32(ix, _mm_set1_epi32(kHalf));
  const __m128i j0 = _mm_sub_epi32(iy, _mm_set1_epi32(kHalf));
  const __m128i minus1 = _mm_set1_epi32(-1);
  __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(i0, minus1), _mm_cmpgt_epi32(j0, minus1));
  ok = _mm_and_si128(ok, _mm_cmpgt_epi32(_mm_set1_epi32(width - kCols + 1), i0));
  ok = _mm_and_si128(ok, _mm_cmpgt_epi32(_mm_set1_epi32(height - n), j0));
  if (_mm_movemask_ps(_mm_castsi128_ps(ok)) != 0xf) return false;

  F4 wx[n + 1], wy[n + 1];
  laneWeights<n>(wx, _mm_sub_ps(px, _mm_cvtepi32_ps(ix)));
  laneWeights<n>(wy, _mm_sub_ps(py, _mm_cvtepi32_ps(iy)));
  alignas(16) int ci[4], ri[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(ci), i0);
  _mm_store_si128(reinterpret_cast<__m128i *>(ri), j0);
  const float *base[4];
  for (int p = 0; p < 4; ++p) base[p] = coef + (long)ri[p] * width + ci[p];

  /* Column chunks of four, the last one ending at column n (it overlaps
   * the one before when n + 1 is not a multiple of four). */
  constexpr int kChunks = (kCols + 3) / 4;
  __m128 sum = _mm_setzero_ps();
  for (int j = 0; j <= n; ++j) {
    __m128 col[kChunks * 4];
    for (int q = 0; q < kChunks; ++q) {
      const int off = q == kChunks - 1 ? kCols - 4 : 4 * q;
      __m128 a = _mm_loadu_ps(base[0] + off), b = _mm_loadu_ps(base[1] + off);
      __m128 c = _mm_loadu_ps(base[2] + off), d = _mm_loadu_ps(base[3] + off);
      _MM_TRANSPOSE4_PS(a, b, c, d);
      col[off + 0] = a, col[off + 1] = b, col[off + 2] = c, col[off + 3] = d;
    }
    __m128 r = _mm_setzero_ps();
    for (int i = 0; i <= n; ++i) r = _mm_fmadd_ps(wx[i].v, col[i], r);
    sum = _mm_fmadd_ps(wy[j].v, r, sum);
    for (int p = 0; p < 4; ++p) base[p] += width;
  }
  _mm_storeu_ps(out, sum);
  return true;
}

/* The degree-3 weights of splineWeights, operation for operation, of eight
 * x and eight y offsets (out of line and unfused, as floatWeights). */
__attribute__((target("avx2"), noinline)) void cubicLaneWeights8(__m256 *wx, __m256 *wy,
                                                                 __m256 tx, __m256 ty) {
  const __m256 c6 = _mm256_set1_ps((float)(1.0 / 6.0)), h = _mm256_set1_ps(0.5f);
  const __m256 f1 = _mm256_set1_ps(1.0f), f2 = _mm256_set1_ps(2.0f);
  for (int a = 0; a < 2; ++a) {
    const __m256 t = a ? ty : tx;
    __m256 *w = a ? wy : wx;
    w[3] = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(t, t), t), c6);
    w[0] = _mm256_sub_ps(
        _mm256_add_ps(c6, _mm256_mul_ps(_mm256_mul_ps(t, _mm256_sub_ps(t, f1)), h)), w[3]);
    w[2] = _mm256_sub_ps(_mm256_add_ps(t, w[0]), _mm256_mul_ps(f2, w[3]));
    w[1] = _mm256_sub_ps(_mm256_sub_ps(_mm256_sub_ps(f1, w[0]), w[2]), w[3]);
  }
}

/* Degree 3, eight points at a time with AVX2 (the weights with the
 * operations of the scalar path, lane by lane, the sums fused as there).
 * Same contract as evaluate4. */
__attribute__((target("avx2,fma"))) bool evaluate8Cubic(const float *coef, int width,
                                                        int height, const float *x,
                                                        const float *y, float *out) {
  const __m256 px = _mm256_loadu_ps(x), py = _mm256_loadu_ps(y);
  const __m256 lim = _mm256_set1_ps(kPositionLimit);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 near = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(px, absMask), lim, _CMP_LT_OQ),
                                    _mm256_cmp_ps(_mm256_and_ps(py, absMask), lim, _CMP_LT_OQ));
  if (_mm256_movemask_ps(near) != 0xff) return false;
  const __m256i ix = _mm256_cvttps_epi32(_mm256_floor_ps(px));
  const __m256i iy = _mm256_cvttps_epi32(_mm256_floor_ps(py));
  const __m256i one = _mm256_set1_epi32(1), minus1 = _mm256_set1_epi32(-1);
  const __m256i i0 = _mm256_sub_epi32(ix, one), j0 = _mm256_sub_epi32(iy, one);
  __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi32(i0, minus1), _mm256_cmpgt_epi32(j0, minus1));
  ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(width - 3), i0));
  ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(height - 3), j0));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(ok)) != 0xff) return false;

  __m256 wx[4], wy[4];
  cubicLaneWeights8(wx, wy, _mm256_sub_ps(px, _mm256_cvtepi32_ps(ix)),
                    _mm256_sub_ps(py, _mm256_cvtepi32_ps(iy)));

  alignas(32) int ci[8], ri[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(ci), i0);
  _mm256_store_si256(reinterpret_cast<__m256i *>(ri), j0);
  const float *base[8];
  for (int p = 0; p < 8; ++p) base[p] = coef + (long)ri[p] * width + ci[p];
  __m256 sum = _mm256_setzero_ps();
  for (int j = 0; j < 4; ++j) {
    /* Points p and p + 4 share a register (low and high half); the 4 x 4
     * transpose of each half gives the columns of the support. */
    const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base[0])),
                                          _mm_loadu_ps(base[4]), 1);
    const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base[1])),
                                          _mm_loadu_ps(base[5]), 1);
    const __m256 c = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base[2])),
                                          _mm_loadu_ps(base[6]), 1);
    const __m256 d = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base[3])),
                                          _mm_loadu_ps(base[7]), 1);
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
    const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
    const __m256 col0 = _mm256_shuffle_ps(t0, t2, 0x44), col1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 col2 = _mm256_shuffle_ps(t1, t3, 0x44), col3 = _mm256_shuffle_ps(t1, t3, 0xee);
    __m256 r = _mm256_fmadd_ps(wx[0], col0, _mm256_setzero_ps());
    r = _mm256_fmadd_ps(wx[1], col1, r);
    r = _mm256_fmadd_ps(wx[2], col2, r);
    r = _mm256_fmadd_ps(wx[3], col3, r);
    sum = _mm256_fmadd_ps(wy[j], r, sum);
    for (int p = 0; p < 8; ++p) base[p] += width;
  }
  _mm256_storeu_ps(out, sum);
  return true;
}


/* The eight-point paths (and the four-point weights of degrees 6 and 7)
 * need fused multiply-add besides AVX2 (kyCpuAvx2Fma). */

/* Eight lanes of floats (and four of doubles) with the arithmetic of a
 * float (double): splineWeights runs on them with, lane by lane, the same
 * operations in the same order as on one value.  The single-precision
 * weights run in functions without fused multiply-add, so no product is
 * contracted into a sum there (see floatWeights). */
struct F8 {
  __m256 v;
  F8() = default;
  __attribute__((target("avx2"))) explicit F8(__m256 a) : v(a) {}
  __attribute__((target("avx2"))) F8(float a) : v(_mm256_set1_ps(a)) {}
  __attribute__((target("avx2"))) explicit F8(double a) : v(_mm256_set1_ps((float)a)) {}
  __attribute__((target("avx2"))) explicit F8(int a) : v(_mm256_set1_ps((float)a)) {}
};
__attribute__((target("avx2"))) inline F8 operator+(F8 a, F8 b) { return F8(_mm256_add_ps(a.v, b.v)); }
__attribute__((target("avx2"))) inline F8 operator-(F8 a, F8 b) { return F8(_mm256_sub_ps(a.v, b.v)); }
__attribute__((target("avx2"))) inline F8 operator*(F8 a, F8 b) { return F8(_mm256_mul_ps(a.v, b.v)); }
__attribute__((target("avx2"))) inline F8 mulAdd(F8 a, F8 b, F8 c) { return a * b + c; }
template <>
struct LaneScalar<F8> {
  using type = float;
};

struct D4 {
  __m256d v;
  D4() = default;
  __attribute__((target("avx2"))) explicit D4(__m256d a) : v(a) {}
  __attribute__((target("avx2"))) D4(double a) : v(_mm256_set1_pd(a)) {}
  __attribute__((target("avx2"))) explicit D4(int a) : v(_mm256_set1_pd((double)a)) {}
};
__attribute__((target("avx2"))) inline D4 operator+(D4 a, D4 b) { return D4(_mm256_add_pd(a.v, b.v)); }
__attribute__((target("avx2"))) inline D4 operator-(D4 a, D4 b) { return D4(_mm256_sub_pd(a.v, b.v)); }
__attribute__((target("avx2"))) inline D4 operator*(D4 a, D4 b) { return D4(_mm256_mul_pd(a.v, b.v)); }

__attribute__((target("avx2,fma"))) inline D4 mulAdd(D4 a, D4 b, D4 c) {
  return D4(_mm256_fmadd_pd(a.v, b.v, c.v));
}
template <>
struct LaneScalar<D4> {
  using type = double;
};

/* The double-precision weights (degrees 6 and 7) of four offsets, rounded
 * to float: w[i] lane p = weight i of offset p.  The processor's fused
 * multiply-add rounds as std::fma does in the one-point routine. */
template <int n>
__attribute__((target("avx2,fma"), always_inline)) inline void closedLanes4(__m128 *w, __m128 t) {
  D4 d[n + 1];
  splineWeights<D4, n>(d, D4(_mm256_cvtps_pd(t)));
  for (int i = 0; i <= n; ++i) w[i] = _mm256_cvtpd_ps(d[i].v);
}

/* Those of the four-point path.  Out of line, as the one below, so that
 * the fused weight operations stay in these two functions. */
template <int n>
__attribute__((target("avx2,fma"), noinline)) void doubleLaneWeights4(F4 *wt, __m128 t) {
  __m128 w[n + 1];
  closedLanes4<n>(w, t);
  for (int i = 0; i <= n; ++i) wt[i] = F4(w[i]);
}

/* Those of eight offsets, four at a time. */
template <int n>
__attribute__((target("avx2,fma"), noinline)) void doubleLaneWeights8(F8 *wt, __m256 t) {
  __m128 lo[n + 1], hi[n + 1];
  closedLanes4<n>(lo, _mm256_castps256_ps128(t));
  closedLanes4<n>(hi, _mm256_extractf128_ps(t, 1));
  for (int i = 0; i <= n; ++i) wt[i] = F8(_mm256_insertf128_ps(_mm256_castps128_ps256(lo[i]), hi[i], 1));
}

/* Eight lanes of doubles, for the processors with AVX-512: the eight
 * offsets of a group in one register, with the operations of D4 lane by
 * lane (the same values). */
struct D8 {
  __m512d v;
  D8() = default;
  __attribute__((target("avx512f"))) explicit D8(__m512d a) : v(a) {}
  __attribute__((target("avx512f"))) D8(double a) : v(_mm512_set1_pd(a)) {}
  __attribute__((target("avx512f"))) explicit D8(int a) : v(_mm512_set1_pd((double)a)) {}
};
__attribute__((target("avx512f"))) inline D8 operator+(D8 a, D8 b) { return D8(_mm512_add_pd(a.v, b.v)); }
__attribute__((target("avx512f"))) inline D8 operator-(D8 a, D8 b) { return D8(_mm512_sub_pd(a.v, b.v)); }
__attribute__((target("avx512f"))) inline D8 operator*(D8 a, D8 b) { return D8(_mm512_mul_pd(a.v, b.v)); }
__attribute__((target("avx512f"))) inline D8 mulAdd(D8 a, D8 b, D8 c) {
  return D8(_mm512_fmadd_pd(a.v, b.v, c.v));
}
template <>
struct LaneScalar<D8> {
  using type = double;
};


/* The double-precision weights (degrees 6 and 7) of the eight x offsets
 * and the eight y offsets of a group in one call: each set widened once to
 * eight doubles, and each weight rounded back to eight floats with one
 * conversion. */
template <int n>
__attribute__((target("avx512f,avx2,fma"), noinline)) void doubleLaneWeights16(F8 *wx, F8 *wy,
                                                                                __m256 tx,
                                                                                __m256 ty) {
  /* The zero-masked forms with every lane selected are the plain
   * conversions; the unmasked intrinsics trip GCC 12's uninitialised-value
   * warning on their undefined pass-through operand. */
  constexpr __mmask8 kAll = 0xff;
  D8 dx[n + 1], dy[n + 1];
  splineWeights<D8, n>(dx, D8(_mm512_maskz_cvtps_pd(kAll, tx)));
  splineWeights<D8, n>(dy, D8(_mm512_maskz_cvtps_pd(kAll, ty)));
  for (int i = 0; i <= n; ++i) {
    wx[i] = F8(_mm512_maskz_cvtpd_ps(kAll, dx[i].v));
    wy[i] = F8(_mm512_maskz_cvtpd_ps(kAll, dy[i].v));
  }
}

/* Weights of eight x and eight y offsets as floatWeights forms them:
 * degrees up to 5 in float (out of line and unfused, as floatWeights),
 * higher ones in double rounded to float. */
template <int n>
__attribute__((target("avx2"), noinline)) void floatLaneWeights8(F8 *wx, F8 *wy, __m256 tx,
                                                                 __m256 ty) {
  splineWeights<F8, n>(wx, F8(tx));
  splineWeights<F8, n>(wy, F8(ty));
}

/* floor of eight floats as floorToInt: truncate, then one down where that
 * went up. */
__attribute__((target("avx2"))) inline __m256i floor8(__m256 v) {
  const __m256i i = _mm256_cvttps_epi32(v);
  return _mm256_add_epi32(i,
                          _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_cvtepi32_ps(i), _CMP_LT_OQ)));
}

/* Degrees 4 to 7, eight points at a time: each support row of the eight
 * points is read as eight columns and transposed, then summed exactly as
 * evaluate2D sums it (fused, in its order).  Same contract as evaluate4
 * (all eight supports, eight columns wide, inside the image, else false
 * with nothing written). */
template <int n, bool kAvx512>
__attribute__((target("avx2,fma"))) bool evaluate8(const float *coef, int width, int height,
                                                   const float *x, const float *y, float *out) {
  static_assert(n >= 4 && n <= 7, "eight columns hold the support");
  constexpr int kHalf = n / 2;
  const __m256 px = _mm256_loadu_ps(x), py = _mm256_loadu_ps(y);
  const __m256 lim = _mm256_set1_ps(kPositionLimit);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 near = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(px, absMask), lim, _CMP_LT_OQ),
                                    _mm256_cmp_ps(_mm256_and_ps(py, absMask), lim, _CMP_LT_OQ));
  if (_mm256_movemask_ps(near) != 0xff) return false;
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i ix = (n & 1) ? floor8(px) : floor8(_mm256_add_ps(px, half));
  const __m256i iy = (n & 1) ? floor8(py) : floor8(_mm256_add_ps(py, half));
  const __m256i i0 = _mm256_sub_epi32(ix, _mm256_set1_epi32(kHalf));
  const __m256i j0 = _mm256_sub_epi32(iy, _mm256_set1_epi32(kHalf));
  const __m256i minus1 = _mm256_set1_epi32(-1);
  __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi32(i0, minus1), _mm256_cmpgt_epi32(j0, minus1));
  ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(width - 7), i0));
  ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(height - n), j0));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(ok)) != 0xff) return false;

  F8 wx[n + 1], wy[n + 1];
  const __m256 tx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(ix));
  const __m256 ty = _mm256_sub_ps(py, _mm256_cvtepi32_ps(iy));
  if constexpr (n <= 5) {
    floatLaneWeights8<n>(wx, wy, tx, ty);
  } else if constexpr (kAvx512) {
    doubleLaneWeights16<n>(wx, wy, tx, ty);
  } else {
    doubleLaneWeights8<n>(wx, tx);
    doubleLaneWeights8<n>(wy, ty);
  }
  alignas(32) int ci[8], ri[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(ci), i0);
  _mm256_store_si256(reinterpret_cast<__m256i *>(ri), j0);
  __m256 sum = _mm256_setzero_ps();
  /* The usual case of a smooth field: the eight supports start on one row
   * and in eight consecutive columns, so column k of the support row of
   * point p is element p of the eight floats from the first start plus k,
   * one load instead of a transpose; the same values in the same sums. */
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i same = _mm256_and_si256(
      _mm256_cmpeq_epi32(i0, _mm256_add_epi32(_mm256_set1_epi32(ci[0]), step)),
      _mm256_cmpeq_epi32(j0, _mm256_set1_epi32(ri[0])));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xff) {
    const float *row = coef + (long)ri[0] * width + ci[0];
    for (int j = 0; j <= n; ++j, row += width) {
      __m256 r = _mm256_setzero_ps();
      for (int i = 0; i <= n; ++i) r = _mm256_fmadd_ps(wx[i].v, _mm256_loadu_ps(row + i), r);
      sum = _mm256_fmadd_ps(wy[j].v, r, sum);
    }
    _mm256_storeu_ps(out, sum);
    return true;
  }
  const float *base[8];
  for (int p = 0; p < 8; ++p) base[p] = coef + (long)ri[p] * width + ci[p];
  for (int j = 0; j <= n; ++j) {
    const __m256 r0 = _mm256_loadu_ps(base[0]), r1 = _mm256_loadu_ps(base[1]);
    const __m256 r2 = _mm256_loadu_ps(base[2]), r3 = _mm256_loadu_ps(base[3]);
    const __m256 r4 = _mm256_loadu_ps(base[4]), r5 = _mm256_loadu_ps(base[5]);
    const __m256 r6 = _mm256_loadu_ps(base[6]), r7 = _mm256_loadu_ps(base[7]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
    /* col[k] lane p = column k of the support row of point p */
    const __m256 col[8] = {
        _mm256_permute2f128_ps(s0, s4, 0x20), _mm256_permute2f128_ps(s1, s5, 0x20),
        _mm256_permute2f128_ps(s2, s6, 0x20), _mm256_permute2f128_ps(s3, s7, 0x20),
        _mm256_permute2f128_ps(s0, s4, 0x31), _mm256_permute2f128_ps(s1, s5, 0x31),
        _mm256_permute2f128_ps(s2, s6, 0x31), _mm256_permute2f128_ps(s3, s7, 0x31)};
    __m256 r = _mm256_setzero_ps();
    for (int i = 0; i <= n; ++i) r = _mm256_fmadd_ps(wx[i].v, col[i], r);
    sum = _mm256_fmadd_ps(wy[j].v, r, sum);
    for (int p = 0; p < 8; ++p) base[p] += width;
  }
  _mm256_storeu_ps(out, sum);
  return true;
}

/* Sixteen lanes of doubles as two registers of eight: splineWeights runs on
 * the sixteen offsets of a group with, lane by lane, the operations of D8
 * (the same values), the two halves as two independent chains. */
struct D16 {
  __m512d lo, hi;
  D16() = default;
  __attribute__((target("avx512f"))) D16(__m512d a, __m512d b) : lo(a), hi(b) {}
  __attribute__((target("avx512f"))) D16(double a) : lo(_mm512_set1_pd(a)), hi(lo) {}
  __attribute__((target("avx512f"))) explicit D16(int a) : D16((double)a) {}
};
__attribute__((target("avx512f"))) inline D16 operator+(D16 a, D16 b) {
  return D16(_mm512_add_pd(a.lo, b.lo), _mm512_add_pd(a.hi, b.hi));
}
__attribute__((target("avx512f"))) inline D16 operator-(D16 a, D16 b) {
  return D16(_mm512_sub_pd(a.lo, b.lo), _mm512_sub_pd(a.hi, b.hi));
}
__attribute__((target("avx512f"))) inline D16 operator*(D16 a, D16 b) {
  return D16(_mm512_mul_pd(a.lo, b.lo), _mm512_mul_pd(a.hi, b.hi));
}
__attribute__((target("avx512f"))) inline D16 mulAdd(D16 a, D16 b, D16 c) {
  return D16(_mm512_fmadd_pd(a.lo, b.lo, c.lo), _mm512_fmadd_pd(a.hi, b.hi, c.hi));
}
template <>
struct LaneScalar<D16> {
  using type = double;
};

/* Below, the zero-masked forms with every lane selected stand for the
 * plain intrinsics, as in doubleLaneWeights16. */
constexpr __mmask16 kAll16 = 0xffff;

/* Sixteen floats widened to doubles, and back. */
__attribute__((target("avx512f"))) inline D16 widen16(__m512 t) {
  constexpr __mmask8 kAll = 0xff;
  const __m256 lo = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAll, _mm512_castps_pd(t), 0));
  const __m256 hi = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAll, _mm512_castps_pd(t), 1));
  return D16(_mm512_maskz_cvtps_pd(kAll, lo), _mm512_maskz_cvtps_pd(kAll, hi));
}
__attribute__((target("avx512f"))) inline __m512 narrow16(const D16 &d) {
  constexpr __mmask8 kAll = 0xff;
  const __m256 lo = _mm512_maskz_cvtpd_ps(kAll, d.lo), hi = _mm512_maskz_cvtpd_ps(kAll, d.hi);
  return _mm512_castpd_ps(
      _mm512_maskz_insertf64x4(kAll, _mm512_castpd256_pd512(_mm256_castps_pd(lo)),
                               _mm256_castps_pd(hi), 1));
}

/* The double-precision weights (degrees 6 and 7) of sixteen offsets,
 * rounded to float: w[i] lane p = weight i of offset p.  Inline in the
 * evaluator, so that the weights stay in registers and the processor
 * overlaps their chains (two of eight lanes per axis) with the sums of the
 * group before.  Their only fused operations
 * are those of mulAdd (no other product of the forms feeds a sum), so
 * inlining them into a function built with fused multiply-add changes no
 * value. */
template <int n>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void doubleLaneWeights32(
    __m512 *wx, __m512 *wy, __m512 tx, __m512 ty) {
  D16 d[n + 1];
  splineWeights<D16, n>(d, widen16(tx));
  for (int i = 0; i <= n; ++i) wx[i] = narrow16(d[i]);
  splineWeights<D16, n>(d, widen16(ty));
  for (int i = 0; i <= n; ++i) wy[i] = narrow16(d[i]);
}

/* floor of sixteen floats as floorToInt: truncate, then one down where
 * that went up. */
__attribute__((target("avx512f"))) inline __m512i floor16(__m512 v) {
  const __m512i i = _mm512_maskz_cvttps_epi32(kAll16, v);
  const __mmask16 up = _mm512_cmp_ps_mask(v, _mm512_maskz_cvtepi32_ps(kAll16, i), _CMP_LT_OQ);
  return _mm512_mask_sub_epi32(i, up, i, _mm512_set1_epi32(1));
}

/* Whole-sample mirror of sixteen support indices into 0 .. size-1, as
 * mirror (one reflection). */
__attribute__((target("avx512f"))) inline __m512i mirror16(__m512i k, int size) {
  const __m512i a = _mm512_maskz_abs_epi32(kAll16, k);
  const __mmask16 past = _mm512_cmpgt_epi32_mask(a, _mm512_set1_epi32(size - 1));
  return _mm512_mask_sub_epi32(a, past, _mm512_set1_epi32(2 * size - 2), a);
}

/* Lanes p of k take element p + i of the pair (lo, hi) (lo[p + i] below 16,
 * else hi[p + i - 16]), the others 0 (maskzShift) or those of src
 * (maskShift); i from 1 to 15.  The shift is an immediate operand: the
 * switch folds away where the caller's loop over i is unrolled. */
#define KY_SHIFT_CASES(call) \
  call(1) call(2) call(3) call(4) call(5) call(6) call(7) call(8) call(9) call(10) call(11) \
      call(12) call(13) call(14) call(15)
__attribute__((target("avx512f"), always_inline)) inline __m512i maskzShift(__mmask16 k,
                                                                             __m512i hi,
                                                                             __m512i lo, int i) {
  switch (i) {
#define KY_SHIFT_CASE(v) \
  case v: return _mm512_maskz_alignr_epi32(k, hi, lo, v);
    KY_SHIFT_CASES(KY_SHIFT_CASE)
#undef KY_SHIFT_CASE
  }
  return _mm512_maskz_mov_epi32(k, lo);
}
__attribute__((target("avx512f"), always_inline)) inline __m512i maskShift(__m512i src,
                                                                            __mmask16 k,
                                                                            __m512i hi,
                                                                            __m512i lo, int i) {
  switch (i) {
#define KY_SHIFT_CASE(v) \
  case v: return _mm512_mask_alignr_epi32(src, k, hi, lo, v);
    KY_SHIFT_CASES(KY_SHIFT_CASE)
#undef KY_SHIFT_CASE
  }
  return _mm512_mask_mov_epi32(src, k, lo);
}
#undef KY_SHIFT_CASES

/* The support sums of sixteen points in M classes: the lanes p of mask m[k]
 * (the masks split the sixteen lanes) find coefficient [j][i] (support
 * row j, column i) at src[k] + j * width + i + p, or with kTable at
 * rows[k][j] + i + p (rows mirrored at a border).  With one or two classes
 * each support row of a class is read in two loads (the sixteen elements
 * from its start, and the n after them) and each support column is a
 * shift of that pair: eight unaligned loads, most of them across two cache
 * lines, cost more.  More classes read one masked load per class and
 * column.  Only elements that a lane's support covers are read.  Each lane
 * is summed as evaluate2D sums it (fused, in its order); the loads and
 * shifts only place the operands. */
template <int n, int M, bool kTable>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline __m512 supportSums16(
    const float *const *src, long width, const float *const (*rows)[n + 1], const __mmask16 *m,
    const __m512 *wx, const __m512 *wy) {
  const float *row[M];
  /* Which elements of a class's pair of loads its lanes' supports cover. */
  constexpr bool kShift = M <= 2;
  __mmask16 loMask[M], hiMask[M];
  for (int k = 0; k < M; ++k) {
    unsigned cover = M == 1 ? 0xffffu : m[k]; /* one class holds every lane */
    for (int i = 1; i <= n; ++i) cover |= cover << 1;
    loMask[k] = (__mmask16)cover, hiMask[k] = (__mmask16)(cover >> 16);
  }
  __m512 sum = _mm512_setzero_ps();
  for (int j = 0; j <= n; ++j) {
    for (int k = 0; k < M; ++k) row[k] = kTable ? rows[k][j] : src[k] + j * width;
    __m512i lo[M], hi[M];
    if constexpr (kShift) {
      for (int k = 0; k < M; ++k) {
        lo[k] = _mm512_maskz_loadu_epi32(loMask[k], row[k]);
        hi[k] = _mm512_maskz_loadu_epi32(hiMask[k], row[k] + 16);
      }
    }
    __m512 r = _mm512_setzero_ps();
    for (int i = 0; i <= n; ++i) {
      __m512 c;
      if constexpr (M == 1) {
        c = _mm512_castsi512_ps(i == 0 ? lo[0] : maskzShift(kAll16, hi[0], lo[0], i));
      } else if constexpr (kShift) {
        const __m512i a = maskzShift(m[0], hi[0], lo[0], i);
        c = _mm512_castsi512_ps(maskShift(a, m[1], hi[1], lo[1], i));
      } else {
        c = _mm512_maskz_loadu_ps(m[0], row[0] + i);
        for (int k = 1; k < M; ++k) c = _mm512_mask_loadu_ps(c, m[k], row[k] + i);
      }
      r = _mm512_fmadd_ps(wx[i], c, r);
    }
    sum = _mm512_fmadd_ps(wy[j], r, sum);
  }
  return sum;
}

/* The support sums of sixteen points whose supports start at columns i0
 * and rows j0 (lane by lane), mirrored at the borders as evaluate2D
 * mirrors them (the caller has checked that one reflection is enough).
 * Where the supports start on one row and their columns lie within 32 of
 * each other (a group at the left or right border of a smooth field),
 * each support row is read in two loads and its columns picked out with
 * one permutation each; otherwise each column of each row is gathered.
 * Out of line: such groups are few, and its registers would crowd those
 * of the usual paths. */
template <int n>
__attribute__((target("avx512f,avx2,fma"), noinline)) __m512 borderSums16(
    const float *coef, int width, int height, __m512i i0, __m512i j0, const __m512 *wx,
    const __m512 *wy) {
  __m512i col[n + 1];
  __m512i lowest = _mm512_set1_epi32(width), highest = _mm512_setzero_si512();
  for (int i = 0; i <= n; ++i) {
    col[i] = mirror16(_mm512_add_epi32(i0, _mm512_set1_epi32(i)), width);
    lowest = _mm512_maskz_min_epi32(kAll16, lowest, col[i]);
    highest = _mm512_maskz_max_epi32(kAll16, highest, col[i]);
  }
  alignas(64) int lv[16], hv[16];
  _mm512_store_si512(lv, lowest);
  _mm512_store_si512(hv, highest);
  int low = lv[0], high = hv[0];
  for (int p = 1; p < 16; ++p) low = std::min(low, lv[p]), high = std::max(high, hv[p]);
  const int r0 = _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xf, j0, 0));
  __m512 sum = _mm512_setzero_ps();
  if (high - low < 32 && _mm512_cmpeq_epi32_mask(j0, _mm512_set1_epi32(r0)) == kAll16) {
    /* Columns low .. width-1 of the window exist; the others are not read. */
    const int span = width - low;
    const __mmask16 inLo = span >= 16 ? kAll16 : (__mmask16)((1u << span) - 1);
    const __mmask16 inHi =
        span >= 32 ? kAll16 : span <= 16 ? 0 : (__mmask16)((1u << (span - 16)) - 1);
    const __m512i base = _mm512_set1_epi32(low);
    for (int i = 0; i <= n; ++i) col[i] = _mm512_sub_epi32(col[i], base);
    for (int j = 0; j <= n; ++j) {
      const float *row = coef + mirror(r0 + j, height) * width + low;
      const __m512 lo = _mm512_maskz_loadu_ps(inLo, row);
      const __m512 hi = _mm512_maskz_loadu_ps(inHi, row + 16);
      __m512 r = _mm512_setzero_ps();
      for (int i = 0; i <= n; ++i)
        r = _mm512_fmadd_ps(wx[i], _mm512_permutex2var_ps(lo, col[i], hi), r);
      sum = _mm512_fmadd_ps(wy[j], r, sum);
    }
    return sum;
  }
  const __m512i w = _mm512_set1_epi32(width);
  for (int j = 0; j <= n; ++j) {
    const __m512i row =
        _mm512_mullo_epi32(mirror16(_mm512_add_epi32(j0, _mm512_set1_epi32(j)), height), w);
    __m512 r = _mm512_setzero_ps();
    for (int i = 0; i <= n; ++i) {
      const __m512 c = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), kAll16,
                                                _mm512_add_epi32(row, col[i]), coef, 4);
      r = _mm512_fmadd_ps(wx[i], c, r);
    }
    sum = _mm512_fmadd_ps(wy[j], r, sum);
  }
  return sum;
}

/* Degrees 6 and 7 with AVX-512, sixteen points at a time (one register of
 * floats), with the weights of the group in registers.  Where every
 * support lies in whole columns of the image, the lanes fall into classes
 * of supports that start on one row and in consecutive columns (one class:
 * the usual case of a smooth field; more where its whole-sample shift
 * changes inside the group), read as supportSums16 reads them, up to four
 * classes, the rows mirrored at the top and bottom borders.  Supports that
 * cross the left or right border go through borderSums16.  The same values
 * as evaluate2D, lane by lane.  False, with nothing written, where a
 * position is unusable or a support leaves the single-reflection range
 * (evaluate2D gives 0.0 there), and where supports inside the image fall
 * into more than four classes (the transposes of evaluate8 take those);
 * width * height must fit an int. */
template <int n>
__attribute__((target("avx512f,avx2,fma"))) bool evaluate16(const float *coef, int width,
                                                             int height, const float *x,
                                                             const float *y, float *out) {
  static_assert(n >= 6 && n <= 7, "double-precision weights");
  constexpr int kHalf = n / 2;
  const __m512 px = _mm512_loadu_ps(x), py = _mm512_loadu_ps(y);
  const __m512 lim = _mm512_set1_ps(kPositionLimit);
  const __mmask16 near = _mm512_cmp_ps_mask(_mm512_abs_ps(px), lim, _CMP_LT_OQ) &
                         _mm512_cmp_ps_mask(_mm512_abs_ps(py), lim, _CMP_LT_OQ);
  if (near != kAll16) return false;
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512i ix = (n & 1) ? floor16(px) : floor16(_mm512_add_ps(px, half));
  const __m512i iy = (n & 1) ? floor16(py) : floor16(_mm512_add_ps(py, half));
  const __m512i i0 = _mm512_sub_epi32(ix, _mm512_set1_epi32(kHalf));
  const __m512i j0 = _mm512_sub_epi32(iy, _mm512_set1_epi32(kHalf));
  /* Inside the single-reflection range: -size < start, start + n <= 2 size - 2. */
  const __mmask16 valid =
      _mm512_cmpgt_epi32_mask(i0, _mm512_set1_epi32(-width)) &
      _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(2 * width - 1 - n), i0) &
      _mm512_cmpgt_epi32_mask(j0, _mm512_set1_epi32(-height)) &
      _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(2 * height - 1 - n), j0);
  if (valid != kAll16) return false;
  const __mmask16 colsInside = _mm512_cmpgt_epi32_mask(i0, _mm512_set1_epi32(-1)) &
                               _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(width - n), i0);

  /* The classes: lane p of the class of (row, col) starts on that row at
   * column col + p. */
  constexpr int kMaxClasses = 4;
  int classes = 0; /* none: borderSums16 */
  bool inside = false; /* every support row inside the image */
  __mmask16 m[kMaxClasses];
  int cr[kMaxClasses][2];
  const float *src[kMaxClasses];
  if (colsInside == kAll16) {
    const __m512i step = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i col = _mm512_sub_epi32(i0, step);
    const int c0 = _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xf, col, 0));
    const int r0 = _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xf, j0, 0));
    m[0] = _mm512_cmpeq_epi32_mask(col, _mm512_set1_epi32(c0)) &
           _mm512_cmpeq_epi32_mask(j0, _mm512_set1_epi32(r0));
    cr[0][0] = c0, cr[0][1] = r0;
    classes = 1;
    if (m[0] != kAll16) {
      alignas(64) int cv[16], rv[16];
      _mm512_store_si512(cv, col);
      _mm512_store_si512(rv, j0);
      for (__mmask16 rest = (__mmask16)~m[0]; rest; ++classes) {
        if (classes == kMaxClasses) {
          classes = 0;
          break;
        }
        const int p = __builtin_ctz(rest), c = cv[p], r = rv[p];
        m[classes] = rest & _mm512_cmpeq_epi32_mask(col, _mm512_set1_epi32(c)) &
                     _mm512_cmpeq_epi32_mask(j0, _mm512_set1_epi32(r));
        rest = (__mmask16)(rest & ~m[classes]);
        cr[classes][0] = c, cr[classes][1] = r;
      }
    }
    const __mmask16 rowsInside = _mm512_cmpgt_epi32_mask(j0, _mm512_set1_epi32(-1)) &
                                 _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(height - n), j0);
    inside = rowsInside == kAll16;
    /* Scattered supports inside the image go to the transposes of evaluate8. */
    if (classes == 0 && inside) return false;
    for (int k = 0; k < classes; ++k) src[k] = coef + (long)cr[k][1] * width + cr[k][0];
  }
  const float *rows[kMaxClasses][n + 1];
  if (!inside)
    for (int k = 0; k < classes; ++k)
      for (int j = 0; j <= n; ++j)
        rows[k][j] = coef + mirror(cr[k][1] + j, height) * width + cr[k][0];

  __m512 wx[n + 1], wy[n + 1];
  doubleLaneWeights32<n>(wx, wy, _mm512_sub_ps(px, _mm512_maskz_cvtepi32_ps(kAll16, ix)),
                         _mm512_sub_ps(py, _mm512_maskz_cvtepi32_ps(kAll16, iy)));
  __m512 sum;
  if (classes == 0) {
    sum = borderSums16<n>(coef, width, height, i0, j0, wx, wy);
  } else if (inside) {
    switch (classes) {
      case 1: sum = supportSums16<n, 1, false>(src, width, rows, m, wx, wy); break;
      case 2: sum = supportSums16<n, 2, false>(src, width, rows, m, wx, wy); break;
      case 3: sum = supportSums16<n, 3, false>(src, width, rows, m, wx, wy); break;
      default: sum = supportSums16<n, 4, false>(src, width, rows, m, wx, wy); break;
    }
  } else {
    switch (classes) {
      case 1: sum = supportSums16<n, 1, true>(src, width, rows, m, wx, wy); break;
      case 2: sum = supportSums16<n, 2, true>(src, width, rows, m, wx, wy); break;
      case 3: sum = supportSums16<n, 3, true>(src, width, rows, m, wx, wy); break;
      default: sum = supportSums16<n, 4, true>(src, width, rows, m, wx, wy); break;
    }
  }
  _mm512_storeu_ps(out, sum);
  return true;
}
#endif

/* Degrees whose points go four at a time through evaluate4. */
constexpr int kMaxLaneDegree = 7;

struct PointsCall {
  const float *coef;
  long width, height;
  const float *x, *y;
  float *out;
  long count;
#if KY_HAVE_LANE_SUMS
  /* The group of eight points from point k on, through evaluate8
   * (evaluate8Cubic for degree 3) and, where it declines the group,
   * evaluate4 and evaluate2D. */
  template <int n, bool kAvx512>
  __attribute__((target("fma"), always_inline)) inline void group8(int w, int h, long k) const {
    bool done;
    if constexpr (n == 3)
      done = evaluate8Cubic(coef, w, h, x + k, y + k, out + k);
    else
      done = evaluate8<n, kAvx512>(coef, w, h, x + k, y + k, out + k);
    if (done) return;
    for (long q = k; q < k + 8; q += 4) {
      if (evaluate4<n>(coef, w, h, x + q, y + q, out + q)) continue;
      for (long p = q; p < q + 4; ++p) out[p] = evaluate2D<n>(coef, width, height, x[p], y[p]);
    }
  }

  /* The groups of eight points from point k on; returns the number of
   * points done. */
  template <int n, bool kAvx512>
  __attribute__((target("fma"))) long groups8(int w, int h, long k = 0) const {
    for (; k + 8 <= count; k += 8) group8<n, kAvx512>(w, h, k);
    return k;
  }

  /* Degrees 6 and 7 with AVX-512: the groups of sixteen points from the
   * first one on through evaluate16, where it declines one its two halves
   * as groups of eight, then the group of eight that may be left.  Returns
   * the number of points done. */
  template <int n>
  __attribute__((target("fma"))) long groups16(int w, int h) const {
    long k = 0;
    for (; k + 16 <= count; k += 16) {
      if (evaluate16<n>(coef, w, h, x + k, y + k, out + k)) continue;
      group8<n, true>(w, h, k);
      group8<n, true>(w, h, k + 8);
    }
    return groups8<n, true>(w, h, k);
  }

  /* Every point, with the processor's fused multiply-add: groups of eight
   * (degrees 3 to 7, with AVX2), then of four, then one by one. */
  template <int n>
  __attribute__((target("fma"))) void runFused() const {
    long k = 0;
    if constexpr (n <= kMaxLaneDegree) {
      if (width <= 0x3fffffffL && height <= 0x3fffffffL) {
        const int w = (int)width, h = (int)height;
        if constexpr (n >= 6 && n <= 7) {
          /* evaluate16 forms its support offsets as ints. */
          if (kyCpuAvx512() && width * height <= 0x7fffffffL) k = groups16<n>(w, h);
          else if (kyCpuAvx512()) k = groups8<n, true>(w, h);
          else if (kyCpuAvx2()) k = groups8<n, false>(w, h);
        }
        if constexpr (n >= 3 && n <= 5) {
          if (kyCpuAvx2()) k = groups8<n, false>(w, h);
        }
        for (; k + 4 <= count; k += 4) {
          if (evaluate4<n>(coef, w, h, x + k, y + k, out + k)) continue;
          for (long p = k; p < k + 4; ++p)
            out[p] = evaluate2D<n>(coef, width, height, x[p], y[p]);
        }
      }
    }
    for (; k < count; ++k) out[k] = evaluate2D<n>(coef, width, height, x[k], y[k]);
  }
#endif

  template <int n>
  void operator()() const {
#if KY_HAVE_LANE_SUMS
    if (kyCpuFma()) return runFused<n>();
#endif
    for (long k = 0; k < count; ++k) out[k] = evaluate2D<n>(coef, width, height, x[k], y[k]);
  }
};

/* Where one axis of a tensor grid of positions reads the coefficients:
 * the weights, the (mirrored) support indices, and whether the support
 * stays inside the single-reflection range (else the value is 0.0). */
template <int n>
struct AxisSupport {
  float w[n + 1];
  long idx[n + 1];
  bool valid;
  void Set(float v, long size) {
    /* An invalid support still reads sample 0 with weight 0 (its values
     * are formed with the others and then replaced by 0.0). */
    valid = false;
    for (int i = 0; i <= n; ++i) w[i] = 0.0f, idx[i] = 0;
    if (!(std::fabs(v) < kPositionLimit)) return;
    const int iv = baseIndex<n>(v);
    floatWeights<n>(w, v - (float)iv);
    const long i0 = (long)iv - n / 2;
    if (i0 <= -size || i0 + n > 2 * size - 2) return;
    for (int i = 0; i <= n; ++i) idx[i] = mirror(i0 + i, size);
    valid = true;
  }
};

/* The inner sums of evaluate2D for every coefficient row l and grid column
 * c: sums[l * nx + c]. */
template <int n>
inline __attribute__((always_inline)) void gridRowSums(const float *coef, long width, long height,
                                                       const AxisSupport<n> *cols, long nx,
                                                       float *sums) {
  for (long l = 0; l < height; ++l) {
    const float *row = coef + l * width;
    float *s = sums + l * nx;
    for (long c = 0; c < nx; ++c) {
      float r = 0.0f;
      for (int i = 0; i <= n; ++i) r = fusedMulAdd(cols[c].w[i], row[cols[c].idx[i]], r);
      s[c] = r;
    }
  }
}

/* One output row: o[c] = sum over j of w[j] rows[j][c], as evaluate2D
 * accumulates its rows. */
template <int n>
inline __attribute__((always_inline)) void gridOutputRow(const float *const *rows, const float *w,
                                                         long nx, float *o) {
  for (long c = 0; c < nx; ++c) {
    float sum = 0.0f;
    for (int j = 0; j <= n; ++j) sum = fusedMulAdd(w[j], rows[j][c], sum);
    o[c] = sum;
  }
}

/* Both with the processor's fused multiply-add, and with the library call. */
template <int n>
void gridRowSumsPlain(const float *coef, long width, long height, const AxisSupport<n> *cols,
                      long nx, float *sums) {
  gridRowSums<n>(coef, width, height, cols, nx, sums);
}
template <int n>
void gridOutputRowPlain(const float *const *rows, const float *w, long nx, float *o) {
  gridOutputRow<n>(rows, w, nx, o);
}
#if defined(__GNUC__) && defined(__x86_64__)
template <int n>
__attribute__((target("fma"))) void gridRowSumsFused(const float *coef, long width, long height,
                                                     const AxisSupport<n> *cols, long nx,
                                                     float *sums) {
  gridRowSums<n>(coef, width, height, cols, nx, sums);
}
template <int n>
__attribute__((target("fma"))) void gridOutputRowFused(const float *const *rows, const float *w,
                                                       long nx, float *o) {
  gridOutputRow<n>(rows, w, nx, o);
}
#endif

/* Values on the grid xs[c] x ys[r].  The row sums of evaluate2D depend only
 * on the coefficient row and the column position, so they are formed once
 * per (row, column) and combined per output pixel with the row weights, in
 * the same order as evaluate2D: the same values, bit for bit. */
struct GridCall {
  const float *const *coef; /* count coefficient grids of one size */
  int count;
  long width, height;
  const float *xs;
  long nx;
  const float *ys;
  long ny;
  float **const *out; /* count outputs */
  template <int n>
  void operator()() const {
    /* The column supports are made on the calling thread; the row sums
     * (height x nx x (n+1) products per grid: on the calling thread they
     * left the team idle for about 0.3 ms per pass of a 1024-pixel image)
     * and the output rows are shared by one team, the barrier of the first
     * loop between them.  Each row sum and each output
     * row is formed as before, whatever thread makes it. */
    std::vector<AxisSupport<n>> cols((size_t)nx);
    const size_t plane = (size_t)height * (size_t)nx;
    std::vector<float> sums(plane * (size_t)count);
    std::vector<long> badCols; /* columns whose support leaves the range */
    for (long c = 0; c < nx; ++c) {
      cols[c].Set(xs[c], width);
      if (!cols[c].valid) badCols.push_back(c);
    }
#if defined(__GNUC__) && defined(__x86_64__)
    const bool fused = kyCpuFma();
#endif
    const long H = height, NX = nx, NY = ny, WD = width;
    const int K = count;
    const float *Y = ys;
    float *S = sums.data();
    const AxisSupport<n> *C = cols.data();
    const float *const *CF = coef;
    const long *bad = badCols.data();
    const long nBad = (long)badCols.size();
    float **const *O = out;
#pragma omp parallel num_threads(KyOmpTeamAll())
    {
#pragma omp for schedule(static)
      for (long t = 0; t < (long)K * H; ++t) {
        const long k = t / H, l = t % H;
        float *dst = S + plane * k + (size_t)l * NX;
#if defined(__GNUC__) && defined(__x86_64__)
        if (fused) gridRowSumsFused<n>(CF[k] + l * WD, WD, 1, C, NX, dst);
        else gridRowSumsPlain<n>(CF[k] + l * WD, WD, 1, C, NX, dst);
#else
        gridRowSumsPlain<n>(CF[k] + l * WD, WD, 1, C, NX, dst);
#endif
      }
#pragma omp for schedule(static) nowait
      for (long r = 0; r < NY; ++r) {
        AxisSupport<n> ry;
        ry.Set(Y[r], H);
        for (int k = 0; k < K; ++k) {
          float *o = O[k][r];
          if (!ry.valid) {
            for (long c = 0; c < NX; ++c) o[c] = 0.0f;
            continue;
          }
          const float *rows[n + 1];
          for (int j = 0; j <= n; ++j) rows[j] = S + plane * k + ry.idx[j] * NX;
#if defined(__GNUC__) && defined(__x86_64__)
          if (fused) gridOutputRowFused<n>(rows, ry.w, NX, o);
          else gridOutputRowPlain<n>(rows, ry.w, NX, o);
#else
          gridOutputRowPlain<n>(rows, ry.w, NX, o);
#endif
          for (long b = 0; b < nBad; ++b) o[bad[b]] = 0.0f;
        }
      }
    }
  }
};

}  // namespace

void kyBSplineEvalGrid(const float *coef, long width, long height, long degree,
                       const float *xs, long nx, const float *ys, long ny, float **out) {
  if (nx <= 0 || ny <= 0) return;
  if (!coef || width < 1 || height < 1 ||
      !withDegree(degree, GridCall{&coef, 1, width, height, xs, nx, ys, ny, &out})) {
    for (long r = 0; r < ny; ++r)
      for (long c = 0; c < nx; ++c) out[r][c] = 0.0f;
  }
}

void kyBSplineEvalGridPair(const float *coefA, const float *coefB, long width, long height,
                           long degree, const float *xs, long nx, const float *ys, long ny,
                           float **outA, float **outB) {
  if (nx <= 0 || ny <= 0) return;
  const float *coef[2] = {coefA, coefB};
  float **out[2] = {outA, outB};
  if (!coefA || !coefB || width < 1 || height < 1 ||
      !withDegree(degree, GridCall{coef, 2, width, height, xs, nx, ys, ny, out})) {
    for (float **o : out)
      for (long r = 0; r < ny; ++r)
        for (long c = 0; c < nx; ++c) o[r][c] = 0.0f;
  }
}

void kyBSplineEvalPoints(const float *coef, long width, long height, long degree,
                         const float *x, const float *y, float *out, long count) {
  if (count <= 0) return;
  if (!coef || width < 1 || height < 1 || !withDegree(degree, PointsCall{coef, width, height,
                                                                         x, y, out, count})) {
    for (long k = 0; k < count; ++k) out[k] = 0.0f;
  }
}

extern "C" int CalcolaPesi(float *w, long degree, float t) {
  if (degree < kMinDegree || degree > kMaxDegree) {
    reportInvalidDegree();
    return BSPLINE_ERR_WEIGHTS;
  }
  if (!w) return BSPLINE_ERR_WEIGHTS;
  withDegree(degree, FloatWeightsCall{w, t});
  return 0;
}

extern "C" int dCalcolaPesi(double *w, long degree, double t) {
  if (degree < kMinDegree || degree > kMaxDegree) {
    reportInvalidDegree();
    return BSPLINE_ERR_WEIGHTS;
  }
  if (!w) return BSPLINE_ERR_WEIGHTS;
  withDegree(degree, DoubleWeightsCall{w, t});
  return 0;
}

extern "C" float InterpolatedValue_2D(const float *coef, long width, long height, long degree,
                                      float x, float y) {
  if (!coef || width < 1 || height < 1) return 0.0f;
  float result = 0.0f;
  withDegree(degree, EvalCall{coef, width, height, x, y, &result});
  return result;
}

extern "C" fptrInterpolatedValue_2D SetFunction_InterpolatedValue_2D(int degree, long width,
                                                                     long height) {
  (void)degree;
  (void)width;
  (void)height;
  return InterpolatedValue_2D;
}
