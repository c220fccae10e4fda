/* Kovra - anisotropic diffusion: border rules, neighbour means and the
 * diffusion pass. */
#include <omp.h>
#include <stdlib.h>

#include <vector>

#include "core/kyomp.h"
#include "preproc/anidiff.h"

namespace {

/* Mirror folding: -1 -> 0, n -> n - 1; indices further out keep folding
 * (period 2n), so any index lands inside 0..n-1. */
inline int mirrorIndex(int i, int n) {
  const long p = 2L * n;
  long r = (long)i % p;
  if (r < 0) r += p;
  return (int)(r < n ? r : p - 1 - r);
}

/* Periodic wrap into 0..n-1. */
inline int periodicIndex(int i, int n) {
  int r = i % n;
  return r < 0 ? r + n : r;
}

/* Threads of a pass: the requested count, or with 0 the OpenMP maximum,
 * limited so that each thread has at least about 16k pixels (a pass over a
 * small image costs less than waking a team; the result does not depend on
 * the thread count). */
inline int teamSize(int numThreads, int rows, int cols) {
  if (numThreads > 0) return numThreads;
  const long long byWork = (long long)rows * (long long)cols / 16384 + 1;
  const int maxThreads = omp_get_max_threads();
  return byWork < maxThreads ? (int)byWork : maxThreads;
}

/* Neighbour mean over a diamond (diamond true) or a square of half width h,
 * the centre excluded.  Every source row of the neighbourhood and every
 * column position outside the image is resolved once through the border
 * rule into index tables; along a row the sum is a running sum: the columns
 * entering the neighbourhood are added, those leaving it subtracted. */
int neighbourMean(bool diamond, imgPre_Real **src, imgPre_Real **dst, int rows, int cols, int h, int flagBC,
                  int numThreads) {
  if (h < 1) return ANIDIFF_ERR_SEMILEN_SMALL;
  if (rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return 0;
  auto fold = [flagBC](int i, int n) { return flagBC == 0 ? mirrorIndex(i, n) : periodicIndex(i, n); };

  /* rowIdx[r + h] for r in -h .. rows - 1 + h */
  std::vector<int> rowIdx((size_t)rows + 2 * (size_t)h);
  for (int r = -h; r < rows + h; ++r) rowIdx[(size_t)(r + h)] = fold(r, rows);
  /* colIdx[c + h + 1] for c in -h - 1 .. cols - 1 + h */
  const int cOff = h + 1;
  std::vector<int> colIdx((size_t)cols + 2 * (size_t)h + 1);
  for (int c = -h - 1; c < cols + h; ++c) colIdx[(size_t)(c + cOff)] = fold(c, cols);

  const double count = diamond ? 2.0 * h * (h + 1.0) : (2.0 * h + 1.0) * (2.0 * h + 1.0) - 1.0;
  const double weight = 1.0 / count;
  const int span = 2 * h + 1;

#pragma omp parallel num_threads(KyOmpTeam(teamSize(numThreads, rows, cols)))
  {
    std::vector<const imgPre_Real *> rp((size_t)span);
    std::vector<int> w((size_t)span);
#pragma omp for schedule(static)
    for (int i = 0; i < rows; ++i) {
      for (int k = 0; k < span; ++k) {
        const int di = k - h;
        rp[(size_t)k] = src[rowIdx[(size_t)(i + di + h)]];
        w[(size_t)k] = diamond ? h - abs(di) : h;
      }
      double s = 0.0;
      for (int k = 0; k < span; ++k) {
        const imgPre_Real *r = rp[(size_t)k];
        for (int dj = -w[(size_t)k]; dj <= w[(size_t)k]; ++dj) s += r[colIdx[(size_t)(dj + cOff)]];
      }
      const imgPre_Real *centre = src[i];
      imgPre_Real *out = dst[i];
      out[0] = (s - centre[0]) * weight;
      for (int j = 1; j < cols; ++j) {
        for (int k = 0; k < span; ++k) {
          const imgPre_Real *r = rp[(size_t)k];
          const int wk = w[(size_t)k];
          s += r[colIdx[(size_t)(j + wk + cOff)]] - r[colIdx[(size_t)(j - 1 - wk + cOff)]];
        }
        out[j] = (s - centre[j]) * weight;
      }
    }
  }
  return 0;
}

}  // namespace

double mirror_I(int i, int j, int rows, int cols, imgPre_Real **m) {
  return m[mirrorIndex(i, rows)][mirrorIndex(j, cols)];
}

double periodic_I(int i, int j, int rows, int cols, imgPre_Real **m) {
  return m[periodicIndex(i, rows)][periodicIndex(j, cols)];
}

int aniDiffFilterDiamond(imgPre_Real **src, imgPre_Real **dst, int rows, int cols, int h, int flagBC,
                         int numThreads) {
  return neighbourMean(true, src, dst, rows, cols, h, flagBC, numThreads);
}

int aniDiffFilterSquare(imgPre_Real **src, imgPre_Real **dst, int rows, int cols, int h, int flagBC,
                        int numThreads) {
  return neighbourMean(false, src, dst, rows, cols, h, flagBC, numThreads);
}

int aniDiffDiffusion(imgPre_Real **img, imgPre_Real **work, int rows, int cols, int numThreads, double lam,
                     double K) {
  if (rows < 3 || cols < 3 || img == nullptr || work == nullptr) return 0;
  const int nt = KyOmpTeam(teamSize(numThreads, rows, cols));
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int i = 1; i < rows - 1; ++i) {
    const imgPre_Real *up = img[i - 1], *row = img[i], *down = img[i + 1];
    imgPre_Real *out = work[i];
    for (int j = 1; j < cols - 1; ++j) {
      const double c = row[j];
      const double g = c > 1e-8 ? (out[j] / c) / K : 1e8 / K;
      /* A zero difference contributes nothing (also when g is infinite). */
      auto flux = [g](double d) { return d == 0.0 ? 0.0 : d / (1.0 + (g * d) * (g * d)); };
      const double sum = flux(row[j - 1] - c) + flux(row[j + 1] - c) + flux(up[j] - c) + flux(down[j] - c);
      out[j] = c + lam * sum;
    }
  }
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int i = 1; i < rows - 1; ++i)
    for (int j = 1; j < cols - 1; ++j) img[i][j] = work[i][j];
  return 0;
}
