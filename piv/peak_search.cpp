/* Kovra - correlation-peak search, second peak and signal-to-noise ratio. */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

}  // namespace

int SetLimitiPicco(DatiPicco *rec) {
  if (rec == nullptr) return -1;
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
