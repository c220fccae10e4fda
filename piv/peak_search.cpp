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

/* max(init, row[lo..hi]) where a value replaces the running one only when
 * greater: values that are not numbers are passed over. */
float RunMax(const float *row, const Range &rg, float init) {
  int c = rg.lo;
  float m = init;
#ifdef __SSE2__
  if (rg.hi - c + 1 >= 8) {
    /* _mm_max_ps(x, m) is (x > m ? x : m), lane by lane. */
    __m128 m0 = _mm_set1_ps(init), m1 = m0;
    for (; c + 8 <= rg.hi + 1; c += 8) {
      m0 = _mm_max_ps(_mm_loadu_ps(row + c), m0);
      m1 = _mm_max_ps(_mm_loadu_ps(row + c + 4), m1);
    }
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, m0);
    _mm_store_ps(lanes + 4, m1);
    for (float v : lanes) m = v > m ? v : m;
  }
#endif
  for (; c <= rg.hi; ++c) m = row[c] > m ? row[c] : m;
  return m;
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
  /* The visited rows and columns as ascending, disjoint ranges: the order
   * of first visits of the search is column-major over them, so its result
   * is the first position, in that order, holding the largest value (values
   * that are not numbers are never taken; a start value that is not a
   * number is never replaced).  One pass over the rows: a row whose maximum
   * beats the current value gives the new position; one that ties with it
   * wins when its first such column comes earlier. */
  const Range cols[2] = {{0, lx}, {std::max(lx + 1, W - lx), W - 1}};
  const Range rows[2] = {{0, ly}, {std::max(ly + 1, H - ly), H - 1}};
  float best = m[0][0];
  if (std::isnan(best)) return 0;
  int br = 0, bc = 0;
  for (const Range &rr : rows)
    for (int r = rr.lo; r <= rr.hi; ++r) {
      const float *row = m[r];
      float rm = -INFINITY;
      for (const Range &cc : cols) rm = RunMax(row, cc, rm);
      if (rm < best || std::isnan(rm)) continue;
      const bool beats = rm > best;
      int c = W;
      for (const Range &cc : cols) {
        for (int k = cc.lo; k <= cc.hi; ++k)
          if (row[k] == rm) {
            c = k;
            break;
          }
        if (c < W) break;
      }
      if (beats || c < bc) best = rm, br = r, bc = c;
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
  float best = 0.0f;
  int br = 0, bc = 0;
  for (int r = 0; r < H; ++r) {
    if (!FarFromPeak(r, pr, H)) continue;
    const float *row = rec->CC[r];
    for (const Range &cc : cols) {
      /* Most runs hold nothing above the current value: a vector maximum
       * tells, and only the others are scanned in order. */
      if (!(RunMax(row, cc, best) > best)) continue;
      for (int c = cc.lo; c <= cc.hi; ++c)
        if (row[c] > best) best = row[c], br = r, bc = c;
    }
  }
  rec->ValSec = best;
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
