/* B-spline prefilter: samples to interpolation coefficients, line by line
 * (recursive filtering with mirror boundaries) and over whole images.
 *
 * The image prefilter runs the same recursions as the single-precision line
 * routine, but on double-precision line buffers with the poles in double
 * precision: at high degrees the cascade of pole filters amplifies the
 * rounding of every intermediate step (a degree-20 prefilter in float
 * arithmetic leaves a constant image off by 2e-4); in double the only
 * error left is the final rounding of each coefficient to float. */
#include <omp.h>

#include <cmath>
#include <cstdio>

#include "core/amalloc.h"
#include "kernels/bspline.h"

namespace {

/* Stop criterion of the causal start series: the double-precision machine
 * epsilon 2^-52, given as a float. */
constexpr float kTolerance = 2.220446049250313e-16f;

void copyLine(double *dst, const float *src, long n, long stride) {
  for (long i = 0; i < n; ++i) dst[i] = src[i * stride];
}

void storeLine(float *dst, const double *src, long n, long stride) {
  for (long i = 0; i < n; ++i) dst[i * stride] = (float)src[i];
}

/* Causal start value for pole z over the mirrored line c[0..N-1]. */
template <typename T>
T causalStart(const T *c, long N, T z, double tolerance) {
  long horizon = N;
  if (tolerance > 0.0)
    horizon = (long)std::ceil(std::log(tolerance) / std::log(std::fabs((double)z)));
  if (horizon < N) {
    T zn = z, sum = c[0];
    for (long k = 1; k < horizon; ++k) {
      sum += zn * c[k];
      zn *= z;
    }
    return sum;
  }
  T zn = z;
  const T iz = T(1) / z;
  T z2n = std::pow(z, (T)(N - 1));
  T sum = c[0] + z2n * c[N - 1];
  z2n *= z2n * iz;
  for (long k = 1; k <= N - 2; ++k) {
    sum += (zn + z2n) * c[k];
    zn *= z;
    z2n *= iz;
  }
  return sum / (T(1) - zn * zn);
}

/* One line to coefficients: gain, then per pole the causal start and
 * recursion, the anticausal start and recursion. */
template <typename T>
void convertLine(T *c, long N, const T *poles, long nPoles, double tolerance) {
  if (N <= 1) return;
  T lambda = 1;
  for (long p = 0; p < nPoles; ++p) lambda *= (T(1) - poles[p]) * (T(1) - T(1) / poles[p]);
  for (long k = 0; k < N; ++k) c[k] *= lambda;
  for (long p = 0; p < nPoles; ++p) {
    const T z = poles[p];
    c[0] = causalStart(c, N, z, tolerance);
    for (long k = 1; k < N; ++k) c[k] += z * c[k - 1];
    c[N - 1] = (z / (z * z - T(1))) * (z * c[N - 2] + c[N - 1]);
    for (long k = N - 2; k >= 0; --k) c[k] = z * (c[k + 1] - c[k]);
  }
}

}  // namespace

extern "C" void ConvertToInterpolationCoefficients(float *c, long length, const float *poles,
                                                   long nPoles, float tolerance) {
  if (!c || !poles || nPoles < 1) return;
  convertLine(c, length, poles, nPoles, (double)tolerance);
}

extern "C" int SamplesToCoefficients(float *image, long width, long height, long degree) {
  float fpoles[10];
  long nPoles = 0;
  if (Init_Poles(fpoles, &nPoles, degree) != 0) return -2;
  double poles[10];
  nPoles = kyBSplinePolesDouble(degree, poles);
  if (nPoles < 1) return -2;
  if (width < 0 || height < 0) return -1;
  if (width == 0 || height == 0) return 0;
  if (!image) return -1;

  int status = 0;
#pragma omp parallel
  {
    double *row =
        static_cast<double *>(handmade_aligned_malloc((size_t)width * sizeof(double), 64));
    double *col =
        static_cast<double *>(handmade_aligned_malloc((size_t)height * sizeof(double), 64));
    if (!row || !col) {
#pragma omp atomic write
      status = -1;
    }
    /* Every thread knows whether all obtained their buffers before any line
     * is touched: on failure the image stays as it was. */
#pragma omp barrier
    int ok;
#pragma omp atomic read
    ok = status;
    ok = ok == 0;
#pragma omp for schedule(static)
    for (long y = 0; y < height; ++y) {
      if (!ok) continue;
      float *line = image + y * width;
      copyLine(row, line, width, 1);
      convertLine(row, width, poles, nPoles, kTolerance);
      storeLine(line, row, width, 1);
    }
#pragma omp for schedule(static)
    for (long x = 0; x < width; ++x) {
      if (!ok) continue;
      copyLine(col, image + x, height, width);
      convertLine(col, height, poles, nPoles, kTolerance);
      storeLine(image + x, col, height, width);
    }
    handmade_aligned_free(row);
    handmade_aligned_free(col);
  }
  return status;
}
