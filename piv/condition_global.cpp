/* Whole-image noise tests and the particle-peak marker. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/amalloc.h"
#include "piv/condition.h"

namespace {

/* Zeroes the 3 x 3 block around (y, x) in both images. */
void ZeroBlock(Vok_Real **A, Vok_Real **B, int y, int x) {
  // Callers pass only points at least one pixel from every edge, so rows y - 1..y + 1 and columns
  // x - 1..x + 1 stay inside both images.
  for (int r = y - 1; r <= y + 1; ++r)
    for (int c = x - 1; c <= x + 1; ++c) A[r][c] = B[r][c] = 0.0f;
}

}  // namespace

extern "C" {

float RemoveNoise(Vok_Real **A, Vok_Real **B, int rows, int cols, int *count, float p, float k) {
  int zeroed = 0;
  // Empty or missing images change nothing, report zero pixels removed and return NaN.
  if (rows < 1 || cols < 1 || !A || !B) {
    if (count) *count = 0;
    return std::numeric_limits<float>::quiet_NaN();
  }
  double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const double a = A[i][j], b = B[i][j];
      sa += a, sb += b, sab += a * b, saa += a * a, sbb += b * b;
    }
  const double n = (double)rows * (double)cols;
  const double mA = sa / n, mB = sb / n;
  // r is an uncentred coefficient: the raw sums of products, with the means not subtracted.
  const double r = sab / std::sqrt(saa * sbb);
  // The floor of 1e-21 keeps the threshold factor positive, so a p of 0 or below makes the
  // brightness threshold almost zero.
  const double pp = std::max((double)p, 1e-21);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const double a = std::fabs(A[i][j]), b = std::fabs(B[i][j]);
      // Only pixels bright enough in both images, relative to that image's mean, reach the test.
      if (a >= pp * mA && b >= pp * mB) {
        const double f = (mA + mB) / (a + b);
        // The left side is k (a/mA)(b/mB) f^2, which equals k whenever a/mA = b/mB; for example a
        // = 3m, b = m with mA = mB = m gives f = 0.5 and 0.75k. Pixels whose relative brightness
        // differs between the images score lower and are zeroed more readily.
        if (a * b * f * f / (mA * mB) * k < r) {
          A[i][j] = B[i][j] = 0.0f;
          ++zeroed;
        }
      }
    }
  if (count) *count = zeroed;
  return (float)r;
}

// The parameter list matches RemoveNoise's, but the seventh argument is not used.
float RemoveNoise2(Vok_Real **A, Vok_Real **B, int rows, int cols, int *count, float ignored,
                   float k) {
  (void)ignored;
  if (rows < 1 || cols < 1 || !A || !B) {
    if (count) *count = 0;
    return std::numeric_limits<float>::quiet_NaN();
  }
  double sa = 0, sb = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) sa += A[i][j], sb += B[i][j];
  const double n = (double)rows * (double)cols, mA = sa / n, mB = sb / n;
  double sab = 0, saa = 0, sbb = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const double a = A[i][j] - mA, b = B[i][j] - mB;
      sab += a * b, saa += a * a, sbb += b * b;
    }
  // Unlike RemoveNoise, R is the centred (Pearson) coefficient of the two whole images.
  const double R = sab / std::sqrt(saa * sbb);
  int marked = 0;
  int **flag = static_cast<int **>(AmallocCore(1, (int)sizeof(int), nullptr, 2, rows, cols));
  // If the flag array cannot be made, the images are left unchanged and the count is 0, but R is
  // still returned.
  if (!flag) {
    if (count) *count = 0;
    return (float)R;
  }
  for (int i = 1; i + 1 < rows; ++i)
    for (int j = 1; j + 1 < cols; ++j) {
      double a = 0, b = 0, ab = 0, aa = 0, bb = 0;
      for (int r = i - 1; r <= i + 1; ++r)
        for (int c = j - 1; c <= j + 1; ++c) {
          const double x = A[r][c], y = B[r][c];
          a += x, b += y, ab += x * y, aa += x * x, bb += y * y;
        }
      // This is the Pearson coefficient of the nine pixel pairs. A flat block gives 0/0, which is
      // NaN; NaN compares false below, so such a block is never marked.
      const double rho = (ab - a * b / 9.0) / std::sqrt((bb - b * b / 9.0) * (aa - a * a / 9.0));
      if (rho * k < R) {
        flag[i][j] = 1;
        ++marked;
      }
    }
  // Zeroing waits for a second sweep, so blocks already cleared do not change the coefficients of
  // their neighbours.
  for (int i = 1; i + 1 < rows; ++i)
    for (int j = 1; j + 1 < cols; ++j)
      if (flag[i][j]) ZeroBlock(A, B, i, j);
  handmade_aligned_free(flag);
  if (count) *count = marked;
  return (float)R;
}

int PosPart(Vok_Real **img, Vok_Real **out, unsigned char **mask, int rows, int cols, int inc) {
  if (!img || !out || !mask || rows < 1 || cols < 1) return 0;
  // A negative inc first clears the whole mask and then adds |inc|.
  if (inc < 0) {
    for (int i = 0; i < rows; ++i) std::memset(mask[i], 0, (size_t)cols);
    inc = -inc;
  }
  // With fewer than 3 rows nothing is written to out.
  if (rows < 3) return 0;
  if (cols >= 3) {
    for (int i = 1; i + 1 < rows; ++i)
      for (int j = 1; j + 1 < cols; ++j) {
        const double c = img[i][j];
        const double v[4] = {img[i - 1][j], img[i + 1][j], img[i][j - 1], img[i][j + 1]};
        const double S = v[0] + v[1] + v[2] + v[3];
        const double sum = S + c;
        const double sq = c * c + v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
        // sq - 0.2 sum^2 is the sum of squared deviations of the five values from their mean.
        const double den2 = 1.25 * (sq - 0.2 * sum * sum);
        // Example: a centre of 1 with four neighbours of 0 gives S = 0, sum = 1, sq = 1, den2 =
        // 1.25 * 0.8 = 1, so out = 1. A flat patch gives den2 = 0 and out = 0.
        out[i][j] = den2 > 0.0 ? (Vok_Real)((c - 0.25 * S) / std::sqrt(den2)) : 0.0f;
      }
  }
  // The peak scan keeps a two-pixel margin, so every neighbour it reads is a value computed above;
  // out's outermost rows and columns are never written.
  if (rows < 5 || cols < 5) return 0;
  int peaks = 0;
  for (int i = 2; i + 2 < rows; ++i)
    for (int j = 2; j + 2 < cols; ++j) {
      const float q = out[i][j];
      const int m = (out[i - 1][j] < q) + (out[i + 1][j] < q) + (out[i][j - 1] < q) +
                    (out[i][j + 1] < q);
      // A peak is above 0.4 and greater than all four neighbours, or above 0.55 and greater than
      // at least three of them.
      if ((q > 0.4f && m == 4) || (q > 0.55f && m >= 3)) {
        // The unsigned char sum wraps past 255.
        mask[i][j] = (unsigned char)(mask[i][j] + inc);
        ++peaks;
      }
    }
  return peaks;
}

int RemoveNoise1(Vok_Real **A, Vok_Real **B, int rows, int cols, int *count,
                 unsigned char **mask) {
  int n = 0;
  if (A && B && mask && rows >= 5 && cols >= 5) {
    for (int i = 2; i + 2 < rows; ++i)
      for (int j = 2; j + 2 < cols; ++j)
        if (mask[i][j] == 1 || mask[i][j] == 2) {
          ZeroBlock(A, B, i, j);
          ++n;
        }
  }
  if (count) *count = n;
  // The result is always 0; the number of blocks cleared goes out through count.
  return 0;
}

}  // extern "C"
