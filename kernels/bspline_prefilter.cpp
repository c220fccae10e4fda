/* B-spline prefilter: samples to interpolation coefficients, line by line
 * (recursive filtering with mirror boundaries) and over whole images. */
#include <omp.h>

#include <cmath>
#include <cstdio>

#include "core/amalloc.h"
#include "kernels/bspline.h"

namespace {

/* Stop criterion of the causal start series: the double-precision machine
 * epsilon 2^-52, given as a float. */
constexpr float kTolerance = 2.220446049250313e-16f;

void copyLine(float *dst, const float *src, long n, long stride) {
  for (long i = 0; i < n; ++i) dst[i] = src[i * stride];
}

void storeLine(float *dst, const float *src, long n, long stride) {
  for (long i = 0; i < n; ++i) dst[i * stride] = src[i];
}

/* Causal start value for pole z over the mirrored line c[0..N-1]. */
float causalStart(const float *c, long N, float z, float tolerance) {
  long horizon = N;
  if (tolerance > 0.0f)
    horizon = (long)std::ceil(std::log((double)tolerance) / std::log(std::fabs((double)z)));
  if (horizon < N) {
    float zn = z, sum = c[0];
    for (long k = 1; k < horizon; ++k) {
      sum += zn * c[k];
      zn *= z;
    }
    return sum;
  }
  float zn = z;
  const float iz = 1.0f / z;
  float z2n = std::pow(z, (float)(N - 1));
  float sum = c[0] + z2n * c[N - 1];
  z2n *= z2n * iz;
  for (long k = 1; k <= N - 2; ++k) {
    sum += (zn + z2n) * c[k];
    zn *= z;
    z2n *= iz;
  }
  return sum / (1.0f - zn * zn);
}

}  // namespace

extern "C" void ConvertToInterpolationCoefficients(float *c, long length, const float *poles,
                                                   long nPoles, float tolerance) {
  if (!c || length <= 1 || !poles || nPoles < 1) return;
  const long N = length;
  float lambda = 1.0f;
  for (long p = 0; p < nPoles; ++p) lambda *= (1.0f - poles[p]) * (1.0f - 1.0f / poles[p]);
  for (long k = 0; k < N; ++k) c[k] *= lambda;
  for (long p = 0; p < nPoles; ++p) {
    const float z = poles[p];
    c[0] = causalStart(c, N, z, tolerance);
    for (long k = 1; k < N; ++k) c[k] += z * c[k - 1];
    c[N - 1] = (z / (z * z - 1.0f)) * (z * c[N - 2] + c[N - 1]);
    for (long k = N - 2; k >= 0; --k) c[k] = z * (c[k + 1] - c[k]);
  }
}

extern "C" int SamplesToCoefficients(float *image, long width, long height, long degree) {
  float poles[10];
  long nPoles = 0;
  if (Init_Poles(poles, &nPoles, degree) != 0) return -2;
  if (width < 0 || height < 0) return -1;
  if (width == 0 || height == 0) return 0;
  if (!image) return -1;

  int status = 0;
#pragma omp parallel
  {
    float *row = static_cast<float *>(handmade_aligned_malloc((size_t)width * sizeof(float), 64));
    float *col = static_cast<float *>(handmade_aligned_malloc((size_t)height * sizeof(float), 64));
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
      ConvertToInterpolationCoefficients(row, width, poles, nPoles, kTolerance);
      storeLine(line, row, width, 1);
    }
#pragma omp for schedule(static)
    for (long x = 0; x < width; ++x) {
      if (!ok) continue;
      copyLine(col, image + x, height, width);
      ConvertToInterpolationCoefficients(col, height, poles, nPoles, kTolerance);
      storeLine(image + x, col, height, width);
    }
    handmade_aligned_free(row);
    handmade_aligned_free(col);
  }
  return status;
}
