/* Median selection: the dispatcher, the two-heap selection and
 * quickselect. */
#include <cmath>
#include <utility>

#include "core/sortmed.h"

namespace {

/* Largest heap of the two-heap selection in heapMedian3. */
constexpr int kHeapCapacity = 59;

/* Orders a heap as a max-heap (MinHeap = false) or a min-heap
 * (MinHeap = true): before(x, y) means x belongs above y. */
template <bool MinHeap>
inline bool before(float x, float y) {
  return MinHeap ? x < y : x > y;
}

/* A heap whose entries 1..count live at base[0..count-1].  Entry 0 is the
 * candidate, the common root above the two tops (entries 1 and 2); it is
 * not stored.  The children of entry k are 2k + 1 and 2k + 2. */
template <bool MinHeap>
struct CandidateHeap {
  float *base;
  int count;

  float &at(int k) const { return base[k - 1]; }

  void push(float x) {
    int k = ++count;
    while (k > 2) {
      const int parent = (k - 1) / 2;
      if (!before<MinHeap>(x, at(parent))) break;
      at(k) = at(parent);
      k = parent;
    }
    at(k) = x;
  }

  /* The top nearest to the candidate (both tops exist: count >= 2). */
  int innerTop() const { return before<MinHeap>(at(2), at(1)) ? 2 : 1; }

  /* Puts x at entry k and lets it sink into its subtree. */
  void sink(int k, float x) {
    for (;;) {
      int child = 2 * k + 1;
      if (child > count) break;
      if (child + 1 <= count && before<MinHeap>(at(child + 1), at(child))) ++child;
      if (!before<MinHeap>(at(child), x)) break;
      at(k) = at(child);
      k = child;
    }
    at(k) = x;
  }
};

/* Continues the selection once heap `full` holds h values: the candidate m
 * and the heap are the h + 1 values nearest one end; every later value on
 * that side of m displaces the innermost of them. */
template <bool MinHeap>
float finishSelection(const float *a, int n, int next, float m, CandidateHeap<MinHeap> &full) {
  for (int i = next; i < n; ++i) {
    const float x = a[i];
    if (!before<!MinHeap>(x, m)) continue;  // x is not beyond m
    const int t = full.innerTop();
    const float tv = full.at(t);
    if (before<MinHeap>(tv, x)) {
      m = tv;
      full.sink(t, x);
    } else {
      m = x;
    }
  }
  if (n % 2 == 1) return m;
  /* Even count: the other middle value is the innermost value of the heap. */
  return (m + full.at(full.innerTop())) * 0.5f;
}

/* Two-heap median of a[0..n-1] (n >= 4), the heaps at lowBase (values below
 * the candidate, max-heap) and highBase (the others, min-heap), each with
 * room for n/2 values.  The input is only read. */
float twoHeapMedian(const float *a, int n, float *lowBase, float *highBase) {
  if (n < 4) {
    /* Below four values the heaps have no two tops: take the median of a
     * copy, so the input stays unchanged. */
    if (n < 1) return 0.0f;
    float copy[3] = {a[0], 0.0f, 0.0f};
    for (int i = 1; i < n; ++i) copy[i] = a[i];
    return median_small(copy, n);
  }
  const int h = n / 2;
  float m = a[0];
  CandidateHeap<false> low{lowBase, 0};
  CandidateHeap<true> high{highBase, 0};
  int i = 1;
  for (; i < n; ++i) {
    const float x = a[i];
    if (x < m) {
      low.push(x);
      if (low.count == h) return finishSelection(a, n, i + 1, m, low);
    } else {
      high.push(x);
      if (high.count == h) return finishSelection(a, n, i + 1, m, high);
    }
  }
  return m;  // not reached for n >= 2: one heap always fills
}

/* Value of rank k (0-based) by quickselect; partially orders a. */
float selectRank(float *a, int n, int k) {
  int low = 0, high = n - 1;
  for (;;) {
    if (high <= low) return a[k];
    if (high == low + 1) {
      if (a[low] > a[high]) std::swap(a[low], a[high]);
      return a[k];
    }
    const int middle = (low + high) / 2;
    if (a[middle] > a[high]) std::swap(a[middle], a[high]);
    if (a[low] > a[high]) std::swap(a[low], a[high]);
    if (a[middle] > a[low]) std::swap(a[middle], a[low]);
    std::swap(a[middle], a[low + 1]);
    int ll = low + 1, hh = high;
    for (;;) {
      do ++ll;
      while (a[ll] < a[low]);
      do --hh;
      while (a[hh] > a[low]);
      if (hh < ll) break;
      std::swap(a[ll], a[hh]);
    }
    std::swap(a[low], a[hh]);
    if (hh <= k) low = ll;
    if (hh >= k) high = hh - 1;
  }
}

}  // namespace

float heapMedian3(float *a, int n) {
  /* More values than the fixed heaps hold: select in place instead of
   * writing past them (the array is then permuted). */
  if (n > 2 * kHeapCapacity + 1) return quick_select_median(a, n);
  float low[kHeapCapacity];
  float high[kHeapCapacity];
  return twoHeapMedian(a, n, low, high);
}

float heapMedianVok(float *a, int n, float *work, int flag, float guess) {
  if (flag != 0) {
    int best = 0;
    float bestDist = std::fabs(a[0] - guess);
    for (int i = 1; i < n; ++i) {
      const float d = std::fabs(a[i] - guess);
      if (d < bestDist) {
        bestDist = d;
        best = i;
      }
    }
    std::swap(a[0], a[best]);
  }
  return twoHeapMedian(a, n, work, work + n / 2);
}

float quick_select_median(float *a, int n) {
  if (n < 1) return 0.0f;
  if (n == 1) return a[0];
  const int k = (n - 1) / 2;
  const float lower = selectRank(a, n, k);
  if (n % 2 == 1) return lower;
  const float upper = selectRank(a, n, k + 1);
  return (lower + upper) * 0.5f;
}

float medianVok(float *a, int n) {
  if (n <= 27) return median_small(a, n);
  if (n <= 64) return heapMedian3(a, n);
  return quick_select_median(a, n);
}
