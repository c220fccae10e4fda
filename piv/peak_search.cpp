/* Kovra - correlation-peak search, second peak and signal-to-noise ratio. */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu_dispatch.h"
#include "piv/peak.h"

namespace {

bool MapIsEmpty(const DatiPicco *rec) { return rec->CC == nullptr || rec->W < 1 || rec->H < 1; }

/* Search limit bounded to the map: limit n/2 already reaches every row
 * (or column), so nothing beyond it is ever read. */
int BoundLimit(int lim, int n) { return std::clamp(lim, 0, n / 2); }

int Wrap(int i, int n) {
  int r = i % n;
  return r < 0 ? r + n : r;
}

/* The position is far enough from the peak along one axis: at least 4
 * away both ways round the circle. */
bool FarFromPeak(int i, int peak, int n) {
  const int d = std::abs(i - peak);
  return d >= 4 && n - d >= 4;
}

/* An inclusive range of indices (empty when hi < lo). */
struct Range {
  int lo, hi;
};

/* Running maximum over runs of map values, four lanes at a time: a value
 * replaces the running one only when greater, so values that are not
 * numbers are passed over (_mm_max_ps(x, m) is x > m ? x : m, lane by
 * lane).  The lanes are folded once, at the end. */
class MaxScan {
 public:
  explicit MaxScan(float init) : m_(init) {
#ifdef __SSE2__
    v_ = _mm_set1_ps(init);
#endif
  }
  void Add(const float *row, const Range &rg) {
    int c = rg.lo;
#ifdef __SSE2__
    const int end = rg.hi + 1;
    if (end - c >= 4) {
      for (; c + 4 <= end; c += 4) v_ = _mm_max_ps(_mm_loadu_ps(row + c), v_);
      /* The last values of the run once more, with some seen already: a
       * maximum does not change by taking a value twice. */
      if (c < end) v_ = _mm_max_ps(_mm_loadu_ps(row + end - 4), v_);
      return;
    }
#endif
    for (; c <= rg.hi; ++c) m_ = row[c] > m_ ? row[c] : m_;
  }
  float Result() const {
    float m = m_;
#ifdef __SSE2__
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v_);
    for (float v : lanes) m = v > m ? v : m;
#endif
    return m;
  }

 private:
  float m_;
#ifdef __SSE2__
  __m128 v_;
#endif
};

/* First column of the run holding a value equal to v, or -1. */
int FirstEqual(const float *row, const Range &rg, float v) {
  int c = rg.lo;
#ifdef __SSE2__
  const __m128 vv = _mm_set1_ps(v);
  for (; c + 4 <= rg.hi + 1; c += 4) {
    const int mask = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(row + c), vv));
    if (mask) return c + __builtin_ctz((unsigned)mask);
  }
#endif
  for (; c <= rg.hi; ++c)
    if (row[c] == v) return c;
  return -1;
}

#if defined(__GNUC__) && defined(__x86_64__)
/* Maps of 8 to 64 columns in whole vectors of eight, the usual window
 * sizes: every row of the visit is read as W/8 vectors, the columns left
 * out of the visit masked to minus infinity (never a maximum), and the
 * positions equal to the maximum found from one bit mask per row.  The
 * results are those of the run-wise searches below, bit for bit. */
bool rowVectorsUsable(int W) { return W >= 8 && W <= 64 && W % 8 == 0 && kyCpuAvx2(); }

/* Lane masks of the visited columns (ok[c] true), eight per vector. */
struct ColumnMasks {
  __m256 v[8];
  int n;
};

template <typename Ok>
__attribute__((target("avx2"))) ColumnMasks columnMasks(int W, Ok ok) {
  ColumnMasks cl;
  cl.n = W / 8;
  for (int q = 0; q < cl.n; ++q) {
    alignas(32) int32_t b[8];
    for (int k = 0; k < 8; ++k) b[k] = ok(8 * q + k) ? -1 : 0;
    cl.v[q] = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i *>(b)));
  }
  return cl;
}

/* Running maximum of the visited columns of one row (values that are not
 * numbers passed over, as in MaxScan). */
__attribute__((target("avx2"))) inline __m256 rowMax(const float *row, const ColumnMasks &cl,
                                                     __m256 m) {
  const __m256 meno = _mm256_set1_ps(-INFINITY);
  for (int q = 0; q < cl.n; ++q)
    m = _mm256_max_ps(_mm256_blendv_ps(meno, _mm256_loadu_ps(row + 8 * q), cl.v[q]), m);
  return m;
}

__attribute__((target("avx2"))) inline float horizontalMax(__m256 v) {
  alignas(32) float l[8];
  _mm256_store_ps(l, v);
  float m = l[0];
  for (int k = 1; k < 8; ++k) m = l[k] > m ? l[k] : m;
  return m;
}

/* Bit c set where column c of the row is visited and equals v. */
__attribute__((target("avx2"))) inline uint64_t rowEquals(const float *row, const ColumnMasks &cl,
                                                          float v) {
  const __m256 vv = _mm256_set1_ps(v);
  uint64_t bits = 0;
  for (int q = 0; q < cl.n; ++q) {
    const __m256 eq = _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(row + 8 * q), vv, _CMP_EQ_OQ),
                                    cl.v[q]);
    bits |= (uint64_t)(unsigned)_mm256_movemask_ps(eq) << (8 * q);
  }
  return bits;
}

/* trovamax_TMLim's visit over the row ranges and column ranges given;
 * start = m[0][0], a number. */
__attribute__((target("avx2"))) void peakAvx2(DatiPicco *rec, const Range (&rows)[2],
                                              const Range (&cols)[2]) {
  float **m = rec->CC;
  const ColumnMasks cl = columnMasks(rec->W, [&](int c) {
    return (c >= cols[0].lo && c <= cols[0].hi) || (c >= cols[1].lo && c <= cols[1].hi);
  });
  const float start = m[0][0];
  __m256 acc = _mm256_set1_ps(start);
  for (const Range &rr : rows)
    for (int r = rr.lo; r <= rr.hi; ++r) acc = rowMax(m[r], cl, acc);
  const float best = horizontalMax(acc);
  if (!(best > start)) return;
  /* The visit is column by column: the smallest column holding the
   * maximum, and the first row of it. */
  int br = 0, bc = rec->W;
  for (const Range &rr : rows)
    for (int r = rr.lo; r <= rr.hi; ++r) {
      const uint64_t bits = rowEquals(m[r], cl, best);
      if (bits != 0) {
        const int c = __builtin_ctzll(bits);
        if (c < bc) br = r, bc = c;
      }
    }
  rec->ValMax = m[br][bc];
  rec->RigMax = br;
  rec->ColMax = bc;
}

/* trovamax_TMLim1's scan: the largest value above 0.0 at least 4 away from
 * the peak (pr, pc) both ways round each axis, first in row-major order. */
__attribute__((target("avx2"))) void secondPeakAvx2(DatiPicco *rec, int pr, int pc) {
  const int H = rec->H;
  float **m = rec->CC;
  const ColumnMasks cl = columnMasks(rec->W, [&](int c) { return FarFromPeak(c, pc, rec->W); });
  __m256 acc = _mm256_setzero_ps();
  for (int r = 0; r < H; ++r)
    if (FarFromPeak(r, pr, H)) acc = rowMax(m[r], cl, acc);
  const float best = horizontalMax(acc);
  if (!(best > 0.0f)) return;
  for (int r = 0; r < H; ++r) {
    if (!FarFromPeak(r, pr, H)) continue;
    const uint64_t bits = rowEquals(m[r], cl, best);
    if (bits != 0) {
      const int c = __builtin_ctzll(bits);
      rec->ValSec = m[r][c];
      rec->RigSec = r;
      rec->ColSec = c;
      return;
    }
  }
}
#endif

}  // namespace

int SetLimitiPicco(DatiPicco *rec) {
  if (rec == nullptr) return PEAK_ERR_NULL;
  const long long k = rec->MaxDispInCC;
  long long lx = 2, ly = 2;
  if (k >= 1) {
    lx = ly = std::max(k, 2LL);
  } else if (k <= -1) {
    lx = std::max(2LL, (long long)rec->W / -k);
    ly = std::max(2LL, (long long)rec->H / -k);
  }
  rec->Lx = (int)std::clamp(lx, 0LL, (long long)std::max(rec->W, 0) / 2);
  rec->Ly = (int)std::clamp(ly, 0LL, (long long)std::max(rec->H, 0) / 2);
  return 0;
}

int trovamax_TMLim(DatiPicco *rec) {
  if (rec == nullptr) return 0;
  if (MapIsEmpty(rec)) {
    rec->ValMax = 0.0f;
    rec->RigMax = rec->ColMax = 0;
    return 0;
  }
  const int W = rec->W, H = rec->H;
  const int lx = BoundLimit(rec->Lx, W), ly = BoundLimit(rec->Ly, H);
  float **m = rec->CC;
  rec->ValMax = m[0][0];
  rec->RigMax = rec->ColMax = 0;
  /* The visited rows and columns as ascending, disjoint ranges (one range
   * when they meet): the order of first visits of the search is
   * column-major over them, so its result is the first position, in that
   * order, holding the largest value (values that are not numbers are never
   * taken; a start value that is not a number is never replaced). */
  const bool wholeRow = W - lx <= lx + 1;
  const Range cols[2] = {{0, wholeRow ? W - 1 : lx}, {wholeRow ? W : W - lx, W - 1}};
  const Range rows[2] = {{0, ly}, {std::max(ly + 1, H - ly), H - 1}};
  const float start = m[0][0];
  if (std::isnan(start)) return 0;
#if defined(__GNUC__) && defined(__x86_64__)
  if (rowVectorsUsable(W)) {
    peakAvx2(rec, rows, cols);
    return 0;
  }
#endif
  MaxScan scan(start);
  for (const Range &rr : rows)
    for (int r = rr.lo; r <= rr.hi; ++r)
      for (const Range &cc : cols) scan.Add(m[r], cc);
  const float best = scan.Result();
  if (!(best > start)) return 0;
  int br = 0, bc = W;
  for (const Range &rr : rows)
    for (int r = rr.lo; r <= rr.hi; ++r)
      for (const Range &cc : cols) {
        if (cc.lo >= bc) break;
        const int c = FirstEqual(m[r], Range{cc.lo, std::min(cc.hi, bc - 1)}, best);
        if (c >= 0) {
          br = r, bc = c;
          break;
        }
      }
  rec->ValMax = m[br][bc];
  rec->RigMax = br;
  rec->ColMax = bc;
  return 0;
}

int trovamax_TMLim1(DatiPicco *rec) {
  if (rec == nullptr) return 0;
  rec->ValSec = 0.0f;
  rec->RigSec = rec->ColSec = 0;
  if (MapIsEmpty(rec)) return 0;
  const int W = rec->W, H = rec->H;
  /* A position left at -1, H or W by a sub-pixel fit is the same place
   * circularly; the circular distances do not change by wrapping it. */
  const int pr = Wrap(rec->RigMax, H), pc = Wrap(rec->ColMax, W);
  /* The columns at least 4 away from the peak both ways round: one range
   * before the peak column and one after it, in ascending order. */
#if defined(__GNUC__) && defined(__x86_64__)
  if (rowVectorsUsable(W)) {
    secondPeakAvx2(rec, pr, pc);
    return 0;
  }
#endif
  const Range cols[2] = {{std::max(0, pc - W + 4), pc - 4}, {pc + 4, std::min(W - 1, pc + W - 4)}};
  /* The largest value above 0.0 outside the zone, then its first
   * position in row-major order: the result of the in-order scan. */
  MaxScan scan(0.0f);
  for (int r = 0; r < H; ++r)
    if (FarFromPeak(r, pr, H))
      for (const Range &cc : cols) scan.Add(rec->CC[r], cc);
  const float best = scan.Result();
  int br = 0, bc = 0;
  if (best > 0.0f) {
    bool found = false;
    for (int r = 0; r < H && !found; ++r) {
      if (!FarFromPeak(r, pr, H)) continue;
      for (const Range &cc : cols) {
        const int c = FirstEqual(rec->CC[r], cc, best);
        if (c >= 0) {
          br = r, bc = c, found = true;
          break;
        }
      }
    }
  }
  rec->ValSec = best > 0.0f ? rec->CC[br][bc] : 0.0f;
  rec->RigSec = br;
  rec->ColSec = bc;
  return 0;
}

int trovamax1(DatiPicco *rec) {
  if (rec == nullptr) return 0;
  trovamax_TMLim(rec);
  trovamax_TMLim1(rec);
  rec->sn = std::fabs(rec->ValSec) > 1e-21f ? rec->ValMax / rec->ValSec : 1e7f;
  return 0;
}
