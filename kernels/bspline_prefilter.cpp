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

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <cstdio>

#include "core/amalloc.h"
#include "kernels/bspline.h"

namespace {

/* Stop criterion of the causal start series: the double-precision machine
 * epsilon 2^-52, given as a float. */
constexpr float kTolerance = 2.220446049250313e-16f;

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

/* Lines converted together: kLanes lines interleaved in one buffer,
 * b[k * kLanes + l] = sample k of line l, so that every step of the
 * recursions runs over the lanes in vector registers instead of waiting on
 * the previous sample of one line.  Each lane sees exactly the operations of
 * convertLine<double>, in the same order: the same coefficients bit for
 * bit. */
constexpr long kLanes = 16;

/* The lane loops are plain IEEE arithmetic without contractions, so a
 * clone for wider vector units computes the same values. */
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define KY_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KY_LANE_CLONES
#endif

/* Causal start value of every lane (convertLine's causalStart, lane-wise). */
KY_LANE_CLONES void causalStartLanes(const double *b, long N, double z, double tolerance, double *start) {
  long horizon = N;
  if (tolerance > 0.0)
    horizon = (long)std::ceil(std::log(tolerance) / std::log(std::fabs(z)));
  double sum[kLanes];
  if (horizon < N) {
    double zn = z;
    for (long l = 0; l < kLanes; ++l) sum[l] = b[l];
    for (long k = 1; k < horizon; ++k) {
      const double *row = b + k * kLanes;
      for (long l = 0; l < kLanes; ++l) sum[l] += zn * row[l];
      zn *= z;
    }
    for (long l = 0; l < kLanes; ++l) start[l] = sum[l];
    return;
  }
  double zn = z;
  const double iz = 1.0 / z;
  double z2n = std::pow(z, (double)(N - 1));
  const double *last = b + (N - 1) * kLanes;
  for (long l = 0; l < kLanes; ++l) sum[l] = b[l] + z2n * last[l];
  z2n *= z2n * iz;
  for (long k = 1; k <= N - 2; ++k) {
    const double *row = b + k * kLanes;
    const double f = zn + z2n;
    for (long l = 0; l < kLanes; ++l) sum[l] += f * row[l];
    zn *= z;
    z2n *= iz;
  }
  const double d = 1.0 - zn * zn;
  for (long l = 0; l < kLanes; ++l) start[l] = sum[l] / d;
}

KY_LANE_CLONES void convertLanes(double *b, long N, const double *poles, long nPoles, double tolerance) {
  if (N <= 1) return;
  double lambda = 1;
  for (long p = 0; p < nPoles; ++p) lambda *= (1.0 - poles[p]) * (1.0 - 1.0 / poles[p]);
  for (long k = 0; k < N * kLanes; ++k) b[k] *= lambda;
  for (long p = 0; p < nPoles; ++p) {
    const double z = poles[p];
    double start[kLanes];
    causalStartLanes(b, N, z, tolerance, start);
    for (long l = 0; l < kLanes; ++l) b[l] = start[l];
    for (long k = 1; k < N; ++k) {
      double *row = b + k * kLanes;
      const double *prev = row - kLanes;
      for (long l = 0; l < kLanes; ++l) row[l] += z * prev[l];
    }
    const double g = z / (z * z - 1.0);
    double *last = b + (N - 1) * kLanes;
    const double *before = last - kLanes;
    for (long l = 0; l < kLanes; ++l) last[l] = g * (z * before[l] + last[l]);
    for (long k = N - 2; k >= 0; --k) {
      double *row = b + k * kLanes;
      const double *next = row + kLanes;
      for (long l = 0; l < kLanes; ++l) row[l] = z * (next[l] - row[l]);
    }
  }
}

/* Rows y0 .. y0+n-1 (n <= kLanes) of the image through the lane buffer;
 * unused lanes hold zeros and are not stored. */
KY_LANE_CLONES void convertRows(const float *src, float *image, long width, long y0, long n,
                                double *b, const double *poles, long nPoles) {
  /* Transposed through tiles of kTile samples of every lane, so that both
   * the image rows and the lane buffer are walked in short contiguous runs. */
  constexpr long kTile = 32;
  for (long k0 = 0; k0 < width; k0 += kTile) {
    const long k1 = std::min(width, k0 + kTile);
    for (long l = 0; l < kLanes; ++l) {
      if (l < n) {
        const float *line = src + (y0 + l) * width;
        for (long k = k0; k < k1; ++k) b[k * kLanes + l] = (double)line[k];
      } else {
        for (long k = k0; k < k1; ++k) b[k * kLanes + l] = 0.0;
      }
    }
  }
  convertLanes(b, width, poles, nPoles, kTolerance);
  for (long k0 = 0; k0 < width; k0 += kTile) {
    const long k1 = std::min(width, k0 + kTile);
    for (long l = 0; l < n; ++l) {
      float *line = image + (y0 + l) * width;
      for (long k = k0; k < k1; ++k) line[k] = (float)b[k * kLanes + l];
    }
  }
}

/* Columns x0 .. x0+n-1 (n <= kLanes): each image row gives one contiguous
 * run of n samples, one per lane. */
KY_LANE_CLONES void convertColumns(float *image, long width, long height, long x0, long n, double *b,
                    const double *poles, long nPoles) {
  for (long k = 0; k < height; ++k) {
    const float *src = image + k * width + x0;
    double *row = b + k * kLanes;
    for (long l = 0; l < kLanes; ++l) row[l] = l < n ? (double)src[l] : 0.0;
  }
  convertLanes(b, height, poles, nPoles, kTolerance);
  for (long k = 0; k < height; ++k) {
    float *dst = image + k * width + x0;
    const double *row = b + k * kLanes;
    for (long l = 0; l < n; ++l) dst[l] = (float)row[l];
  }
}

}  // namespace

extern "C" void ConvertToInterpolationCoefficients(float *c, long length, const float *poles,
                                                   long nPoles, float tolerance) {
  if (!c || !poles || nPoles < 1) return;
  convertLine(c, length, poles, nPoles, (double)tolerance);
}

namespace {

/* The samples of src to coefficients in image (src == image: in place).
 * Whatever the result, image holds at least the samples of src. */
int prefilterImage(const float *src, float *image, long width, long height, long degree) {
  auto copyAll = [&]() {
    if (src != image && width > 0 && height > 0)
      std::memcpy(image, src, (size_t)width * (size_t)height * sizeof(float));
  };
  float fpoles[10];
  long nPoles = 0;
  if (Init_Poles(fpoles, &nPoles, degree) != 0) {
    copyAll();
    return -2;
  }
  double poles[10];
  nPoles = kyBSplinePolesDouble(degree, poles);
  if (nPoles < 1) {
    copyAll();
    return -2;
  }
  if (width < 0 || height < 0) return -1;
  if (width == 0 || height == 0) return 0;
  if (!image || !src) return -1;

  /* Small images (the predictor's grids) are not worth a team; the result
   * is the same for any number of threads. */
  constexpr long kParallelSamples = 1L << 16;
  const bool team = width * height >= kParallelSamples;
  const long longest = width > height ? width : height;
  const long rowBlocks = (height + kLanes - 1) / kLanes;
  const long colBlocks = (width + kLanes - 1) / kLanes;
  /* One lane buffer per thread, all obtained before any line is touched:
   * on failure the image stays as it was (a copy of src). */
  const int nBuf = team ? omp_get_max_threads() : 1;
  std::vector<double *> bufs((size_t)nBuf, nullptr);
  int status = 0;
  for (double *&b : bufs) {
    b = static_cast<double *>(
        handmade_aligned_malloc((size_t)longest * kLanes * sizeof(double), 64));
    if (!b) status = -1;
  }
  if (status != 0) {
    for (double *b : bufs) handmade_aligned_free(b);
    if (src != image)
      std::memcpy(image, src, (size_t)width * (size_t)height * sizeof(float));
    return status;
  }
#pragma omp parallel if (team)
  {
    double *lanes = bufs[(size_t)omp_get_thread_num() % bufs.size()];
#pragma omp for schedule(dynamic, 4)
    for (long blk = 0; blk < rowBlocks; ++blk) {
      const long y0 = blk * kLanes;
      convertRows(src, image, width, y0, std::min(kLanes, height - y0), lanes, poles, nPoles);
    }
#pragma omp for schedule(dynamic, 4) nowait
    for (long blk = 0; blk < colBlocks; ++blk) {
      const long x0 = blk * kLanes;
      convertColumns(image, width, height, x0, std::min(kLanes, width - x0), lanes, poles,
                     nPoles);
    }
  }
  for (double *b : bufs) handmade_aligned_free(b);
  return status;
}

}  // namespace

extern "C" int SamplesToCoefficients(float *image, long width, long height, long degree) {
  return prefilterImage(image, image, width, height, degree);
}

int kySamplesToCoefficientsFrom(const float *src, float *coef, long width, long height,
                                long degree) {
  return prefilterImage(src, coef, width, height, degree);
}
