/* Window normalisation before FFT correlation: zero mean and a scale that
 * turns the correlation peak into the correlation coefficient. */
#include <cmath>

#include "kernels/fftcorr.h"

namespace {

/* Sums of one float window, accumulated in single precision row by row
 * (each square added by a fused multiply-add), with its extremes. */
struct FloatSums {
  float s = 0.0f, ss = 0.0f, lo = 0.0f, hi = 0.0f;
};

FloatSums floatSums(float *const *a, int H, int W) {
  FloatSums r;
  r.lo = r.hi = a[0][0];
  for (int y = 0; y < H; ++y) {
    const float *row = a[y];
    for (int x = 0; x < W; ++x) {
      const float v = row[x];
      r.s += v;
      r.ss = std::fma(v, v, r.ss);
      r.lo = v < r.lo ? v : r.lo;
      r.hi = v > r.hi ? v : r.hi;
    }
  }
  return r;
}

/* Sums of one window in double precision; each square is formed in the
 * window's own precision and then widened. */
struct DoubleSums {
  double s = 0.0, ss = 0.0;
  bool constant = true;
};

template <typename T>
DoubleSums doubleSums(const T *const *rows, int H, int W) {
  DoubleSums r;
  const T first = rows[0][0];
  for (int y = 0; y < H; ++y) {
    const T *row = rows[y];
    for (int x = 0; x < W; ++x) {
      const T v = row[x];
      const T sq = v * v;
      r.s += (double)v;
      r.ss += (double)sq;
      r.constant = r.constant && v == first;
    }
  }
  return r;
}

/* Mean and scale of the single-window normalisers; false when the window
 * has no energy (all samples equal, or rounding left no positive energy),
 * in which case the window is to be set to zero. */
bool meanAndScale(const DoubleSums &sums, double n, double *mean, double *scale) {
  *mean = sums.s / n;
  const double energy = sums.ss - sums.s * sums.s / n;
  if (sums.constant || !(energy > 0.0)) return false;
  *scale = std::sqrt(1.0 / energy);
  return std::isfinite(*scale);
}

template <typename T>
int normaliseRows(const T *const *src, T *const *dst, int H, int W) {
  if (H < 1 || W < 1 || !src || !dst) return 0;
  const DoubleSums sums = doubleSums(src, H, W);
  double mean = 0.0, scale = 0.0;
  const bool ok = meanAndScale(sums, (double)H * (double)W, &mean, &scale);
  for (int y = 0; y < H; ++y) {
    const T *in = src[y];
    T *out = dst[y];
    for (int x = 0; x < W; ++x) out[x] = ok ? (T)(scale * ((double)in[x] - mean)) : T(0);
  }
  return ok ? 0 : KY_FFT_NORM_REJECTED;
}

}  // namespace

int NormalizzaFFT(float **A, float **B, int H, int W, float minMeanSquare, float minMean) {
  if (H < 1 || W < 1 || !A || !B) return 0;  // an empty couple: nothing to do
  const FloatSums a = floatSums(A, H, W);
  const FloatSums b = floatSums(B, H, W);
  const float n = (float)((long long)H * W);
  if (std::fabs(a.ss / n) < minMeanSquare || std::fabs(b.ss / n) < minMeanSquare ||
      a.s / n < minMean || b.s / n < minMean)
    return KY_FFT_NORM_REJECTED;
  // A constant window has no energy: its normalised values would be 0/0.
  if (a.lo == a.hi || b.lo == b.hi) return KY_FFT_NORM_REJECTED;
  const float ea = a.ss - a.s * a.s / n;
  const float eb = b.ss - b.s * b.s / n;
  const float prod = ea * eb;
  if (!(prod > 0.0f)) return KY_FFT_NORM_REJECTED;  // NaN included
  const float f = (float)std::pow((double)(1.0f / prod), 0.25);
  if (!std::isfinite(f)) return KY_FFT_NORM_REJECTED;
  const float ma = a.s / n, mb = b.s / n;
  for (int y = 0; y < H; ++y) {
    float *ra = A[y], *rb = B[y];
    for (int x = 0; x < W; ++x) {
      ra[x] = (ra[x] - ma) * f;
      rb[x] = (rb[x] - mb) * f;
    }
  }
  return 0;
}

int normalizzSingleVectForFFT(float *v, int n) {
  if (!v || n < 1) return 0;
  float *row[1] = {v};
  return normaliseRows<float>(row, row, 1, n);
}

int normalizzSingleMatForFFT(float **a, int H, int W) { return normaliseRows<float>(a, a, H, W); }

int normalizzSingleMatForFFTOutOfPlace(float **source, float **destination, int H, int W) {
  return normaliseRows<float>(source, destination, H, W);
}

int dNormalizzSingleMatForFFT(double **a, int H, int W) {
  return normaliseRows<double>(a, a, H, W);
}
