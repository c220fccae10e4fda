/* B-spline weights of one axis and the 2-D spline evaluator. */
#include <cmath>
#include <cstdio>
#include <utility>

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

/* Weights of degree n at offset t: w[k] = b(t + floor(n/2) - k).
 *
 * With M_d the uncentred spline of support [0, d + 1] and u = t (odd n) or
 * t + 1/2 (even n), w[k] = M_n(u + n - k).  The values v_i = M_d(u + i),
 * i = 0..d, follow from those of degree d - 1 by the de Boor recursion
 *     v_i <- ((u + i) v_i + (d + 1 - u - i) v_{i-1}) / d,
 * whose terms are all non-negative for u in [0, 1]: no cancellation, so the
 * weights keep full precision up to degree 20 (a expanded polynomial in t
 * would lose several digits there).  Degrees 2 and 3 use their short closed
 * forms. */
template <typename T, int n>
inline void splineWeights(T *w, T t) {
  if constexpr (n == 2) {
    w[1] = T(0.75) - t * t;
    w[2] = (t - w[1] + T(1)) * T(0.5);
    w[0] = T(1) - w[1] - w[2];
  } else if constexpr (n == 3) {
    w[3] = t * t * t * T(1.0 / 6.0);
    w[0] = T(1.0 / 6.0) + t * (t - T(1)) * T(0.5) - w[3];
    w[2] = t + w[0] - T(2) * w[3];
    w[1] = T(1) - w[0] - w[2] - w[3];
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

/* Single-precision weights: degrees up to 5 in float, higher degrees in
 * double, rounded to float. */
template <int n>
inline void floatWeights(float *w, float t) {
  if constexpr (n <= 5) {
    splineWeights<float, n>(w, t);
  } else {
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

template <int n>
float evaluate2D(const float *coef, long width, long height, float x, float y) {
  if (!(std::fabs(x) < kPositionLimit) || !(std::fabs(y) < kPositionLimit)) return 0.0f;
  constexpr int kHalf = n / 2, kUp = (n + 1) / 2;
  const int ix = (n & 1) ? (int)std::floor(x) : (int)std::floor(x + 0.5f);
  const int iy = (n & 1) ? (int)std::floor(y) : (int)std::floor(y + 0.5f);
  float wx[n + 1], wy[n + 1];
  floatWeights<n>(wx, x - (float)ix);
  floatWeights<n>(wy, y - (float)iy);
  const long i0 = (long)ix - kHalf, j0 = (long)iy - kHalf;

  if (i0 >= 0 && j0 >= 0 && ix + kUp < width && iy + kUp < height) {
    const float *row = coef + j0 * width + i0;
    float sum = 0.0f;
    for (int j = 0; j <= n; ++j, row += width) {
      float r = 0.0f;
      for (int i = 0; i <= n; ++i) r += wx[i] * row[i];
      sum += wy[j] * r;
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
    for (int i = 0; i <= n; ++i) r += wx[i] * row[cx[i]];
    sum += wy[j] * r;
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

struct EvalCall {
  const float *coef;
  long width, height;
  float x, y;
  float *result;
  template <int n>
  void operator()() const {
    *result = evaluate2D<n>(coef, width, height, x, y);
  }
};

}  // namespace

extern "C" int CalcolaPesi(float *w, long degree, float t) {
  if (degree < kMinDegree || degree > kMaxDegree) {
    reportInvalidDegree();
    return -1;
  }
  if (!w) return -1;
  withDegree(degree, FloatWeightsCall{w, t});
  return 0;
}

extern "C" int dCalcolaPesi(double *w, long degree, double t) {
  if (degree < kMinDegree || degree > kMaxDegree) {
    reportInvalidDegree();
    return -1;
  }
  if (!w) return -1;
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
