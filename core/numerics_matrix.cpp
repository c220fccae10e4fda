/* Separable smoothing, plain matrix products, maxima and window sums. */
#include <cmath>
#include <cstring>

#include "core/amalloc.h"
#include "core/numerics.h"

namespace {

/* Index with the border sample repeated. */
inline int clampIndex(int k, int size) {
  // With size 5, k = -2 gives 0 and k = 6 gives 4. size must be at least 1, which the callers'
  // early returns ensure.
  if (k < 0) return 0;
  if (k >= size) return size - 1;
  return k;
}

}  // namespace

void gauss_h(float **source, float **destination, int H, int W, const float *kernel, int K) {
  if (H < 1 || W < 1) return;
  if (K < 1) {
    for (int i = 0; i < H; ++i) std::memset(destination[i], 0, sizeof(float) * (size_t)W);
    return;
  }
  // The kernel is centred at t = half. With K = 5, j = 0 reads src[0], src[0], src[0], src[1],
  // src[2]. With an even K such as 4, the window covers offsets -2..+1.
  const int half = K / 2;
  for (int i = 0; i < H; ++i) {
    const float *src = source[i];
    float *dst = destination[i];
    for (int j = 0; j < W; ++j) {
      float acc = 0.0f;
      for (int t = 0; t < K; ++t) acc = std::fma(kernel[t], src[clampIndex(j - half + t, W)], acc);
      dst[j] = acc;
    }
  }
}

void gauss_v(float **source, float **destination, int H, int W, const float *kernel, int K) {
  if (H < 1 || W < 1) return;
  if (K < 1) {
    for (int i = 0; i < H; ++i) std::memset(destination[i], 0, sizeof(float) * (size_t)W);
    return;
  }
  const int half = K / 2;
  for (int i = 0; i < H; ++i) {
    float *dst = destination[i];
    // dst is zeroed and then fed whole source rows, so the inner loop runs along contiguous
    // memory. source and destination must be distinct tables, because row i is zeroed before it is
    // read.
    for (int j = 0; j < W; ++j) dst[j] = 0.0f;
    for (int t = 0; t < K; ++t) {
      const float w = kernel[t];
      const float *src = source[clampIndex(i - half + t, H)];
      for (int j = 0; j < W; ++j) dst[j] = std::fma(w, src[j], dst[j]);
    }
  }
}

int gauss_2d_ip(float **img, int H, int W, float s) {
  if (H < 1 || W < 1) return 0;
  // For s = 4: span = 9.597, R = trunc(5.2985) = 5, K = 11, coef = 0.5, so w = exp(-0.5 d^2), a
  // standard deviation of 1.
  const float span = s * 2.399263f;
  const int R = (int)std::trunc((double)span * 0.5 + 0.5);
  // R is negative only for a negative s at or below about -1.25; for example, s = -2 gives R = -1.
  if (R < 0) {
    for (int i = 0; i < H; ++i) std::memset(img[i], 0, sizeof(float) * (size_t)W);
    return 0;
  }
  const int K = 2 * R + 1;
  // Both allocation failures return 0 before img is touched, so the image is left unchanged.
  float *w = static_cast<float *>(handmade_aligned_malloc(sizeof(float) * (size_t)K, 64));
  if (!w) return 0;
  float **tmp = KyAlloc2D<float>(H, W, false);
  if (!tmp) {
    handmade_aligned_free(w);
    return 0;
  }
  const float coef = 8.0f / (s * s);
  for (int d = -R; d <= R; ++d) {
    /* The centre weight is exactly 1, also for s = 0 (where coef is
     * infinite and the product with 0 would not be a number). */
    w[d + R] = d == 0 ? 1.0f : std::exp(-coef * (float)(d * d));
  }
  // The horizontal pass goes into tmp and the vertical pass back into img. Their product of
  // weights is exp(-coef*(dx^2+dy^2)).
  gauss_h(img, tmp, H, W, w, K);
  gauss_v(tmp, img, H, W, w, K);
  KyFree(tmp);
  handmade_aligned_free(w);
  return 0;
}

void righexcolonne(double **A, double **B, double **Q, int n, int m, int p) {
  // Q must not share storage with A or B, since Q[i][j] is written while row i of A is still
  // needed for later j.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      double acc = 0.0;
      for (int k = 0; k < p; ++k) acc = std::fma(A[i][k], B[k][j], acc);
      Q[i][j] = acc;
    }
  }
}

double **trasponi(double **A, double **T, int n, int m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) T[j][i] = A[i][j];
  // Returns A, not T.
  return A;
}

int maxVetInt(const int *v, int n, int *index) {
  // The strict > below keeps the first position of the maximum; with n < 1 the loop does not run.
  int best = n >= 1 ? v[0] : 0;
  int pos = 0;
  for (int i = 1; i < n; ++i) {
    if (v[i] > best) {
      best = v[i];
      pos = i;
    }
  }
  if (index) *index = pos;
  return best;
}

float crossCorrCentro2D(float **A, float **B, int H, int W) {
  if (H < 1 || W < 1) return 0.0f;
  double sum = 0.0;
  for (int i = 0; i < H; ++i) {
    const float *a = A[i];
    const float *b = B[i];
    for (int j = 0; j < W; ++j) {
      // The product is rounded to single precision before the double-precision sum.
      const float prod = a[j] * b[j];
      sum += prod;
    }
  }
  return (float)sum;
}

float evalMax2D(float **a, int H, int W, int *row, int *column) {
  *row = 0;
  *column = 0;
  // The indices are set before this check, so empty input still reports 0, 0.
  if (H < 1 || W < 1) return 0.0f;
  float best = a[0][0];
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) {
      if (a[i][j] > best) {
        best = a[i][j];
        *row = i;
        *column = j;
      }
    }
  }
  return best;
}

namespace {

// One body serves Max3D and Max3DInt; the strict > keeps the first occurrence in row-major order.
template <typename T>
T max3D(T ***a, int D0, int D1, int D2, int *i0, int *i1, int *i2) {
  *i0 = 0;
  *i1 = 0;
  *i2 = 0;
  if (D0 < 1 || D1 < 1 || D2 < 1) return T(0);
  T best = a[0][0][0];
  for (int i = 0; i < D0; ++i) {
    for (int j = 0; j < D1; ++j) {
      const T *r = a[i][j];
      for (int k = 0; k < D2; ++k) {
        if (r[k] > best) {
          best = r[k];
          *i0 = i;
          *i1 = j;
          *i2 = k;
        }
      }
    }
  }
  return best;
}

}  // namespace

float Max3D(float ***a, int D0, int D1, int D2, int *i0, int *i1, int *i2) {
  return max3D(a, D0, D1, D2, i0, i1, i2);
}

int Max3DInt(int ***a, int D0, int D1, int D2, int *i0, int *i1, int *i2) {
  return max3D(a, D0, D1, D2, i0, i1, i2);
}
