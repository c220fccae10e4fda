/* In-place ascending sorts of float arrays and a generic binary search. */
#include <utility>

#include "core/sortmed.h"

namespace {

/* Segments of this many values or fewer are sorted by a quadratic sort. */
constexpr int kShortSegment = 8;
/* Pending segments of q_sortMS: it pushes only the larger part and goes on
 * with the smaller one, and never pushes a part of 8 values or fewer, so the
 * depth stays below log2(n/8) + 1 < 30 for every int count. */
constexpr int kStackSize = 30;

/* Selection sort from the top: the largest value (the first one on ties)
 * goes to the last position, then the segment shrinks. */
void selectionSortFromTop(float *a, int lo, int hi) {
  while (hi > lo) {
    int best = lo;
    for (int p = lo + 1; p <= hi; ++p)
      if (a[p] > a[best]) best = p;
    std::swap(a[best], a[hi]);
    --hi;
  }
}

void siftDown(float *a, int j, int n) {
  const float x = a[j];
  while (2 * j <= n) {
    int child = 2 * j;
    if (child < n && a[child + 1] > a[child]) ++child;
    if (!(a[child] > x)) break;
    a[j] = a[child];
    j = child;
  }
  a[j] = x;
}

}  // namespace

float *q_sortMS(float *a, int n) {
  if (n < 2) return a;
  int stackLo[kStackSize];
  int stackHi[kStackSize];
  int depth = 0;
  int lo = 0, hi = n - 1;
  for (;;) {
    const int size = hi - lo + 1;
    if (size <= kShortSegment) {
      selectionSortFromTop(a, lo, hi);
    } else {
      std::swap(a[lo], a[lo + size / 2]);
      const float pivot = a[lo];
      int i = lo, j = hi + 1;
      for (;;) {
        do ++i;
        while (i <= hi && a[i] <= pivot);
        do --j;
        while (j > lo && a[j] >= pivot);
        if (j < i) break;
        std::swap(a[i], a[j]);
      }
      std::swap(a[lo], a[j]);
      /* Left part [lo, j - 1], right part [i, hi]; values between them
       * equal the pivot and are in place. */
      const int leftSize = j - lo;
      const int rightSize = hi - i + 1;
      if (leftSize >= rightSize) {
        if (leftSize >= 2) {
          stackLo[depth] = lo;
          stackHi[depth] = j - 1;
          ++depth;
        }
        if (rightSize >= 2) {
          lo = i;
          continue;
        }
      } else {
        if (rightSize >= 2) {
          stackLo[depth] = i;
          stackHi[depth] = hi;
          ++depth;
        }
        if (leftSize >= 2) {
          hi = j - 1;
          continue;
        }
      }
    }
    if (depth == 0) return a;
    --depth;
    lo = stackLo[depth];
    hi = stackHi[depth];
  }
}

float *q_sortMS3D(float *a, int n) { return q_sortMS(a, n); }

float qSortMedian(float *a, int n) {
  q_sortMS(a, n);
  if (n < 2 || n % 2 == 1) return a[n / 2];
  return (a[n / 2 - 1] + a[n / 2]) * 0.5f;
}

void q_sort(float *a, int left, int right) {
  while (left < right) {
    const float pivot = a[left];
    int l = left, r = right;
    while (l < r) {
      while (a[r] >= pivot && l < r) --r;
      if (l != r) a[l++] = a[r];
      while (a[l] <= pivot && l < r) ++l;
      if (l != r) a[r--] = a[l];
    }
    a[l] = pivot;
    /* The two parts are disjoint: sort the shorter one by recursion and go
     * on with the longer one, so the depth stays logarithmic even for
     * sorted or reversed input. */
    if (l - left < right - l) {
      if (left < l) q_sort(a, left, l - 1);
      left = l + 1;
    } else {
      if (l < right) q_sort(a, l + 1, right);
      right = l - 1;
    }
  }
}

void VokSort(float *a, int n) {
  if (n < 2) return;
  if (n <= kShortSegment) {
    for (int i = 1; i < n; ++i) {
      const float x = a[i];
      int j = i;
      while (j > 0 && a[j - 1] > x) {
        a[j] = a[j - 1];
        --j;
      }
      a[j] = x;
    }
    return;
  }
  q_sort(a, 0, n - 1);
}

void hpsort(float *a, int n) {
  if (n < 2) return;
  for (int k = n / 2; k >= 1; --k) siftDown(a, k, n);
  for (int last = n; last > 1;) {
    std::swap(a[1], a[last]);
    --last;
    siftDown(a, 1, last);
  }
}

void *binSearch(const void *key, const void *base, size_t n, size_t size,
                int (*cmp)(const void *key, const void *element)) {
  if (!key || !base || !cmp || n == 0) return nullptr;
  const char *bytes = static_cast<const char *>(base);
  const void *found = nullptr;
  size_t lo = 0, hi = n - 1;
  for (;;) {
    const size_t mid = lo + (hi - lo) / 2;
    const void *elem = bytes + mid * size;
    const int c = cmp(key, elem);
    if (c > 0) {
      lo = mid + 1;
    } else {
      if (c == 0) found = elem;
      if (mid == 0) break;  // hi would fall below index 0
      hi = mid - 1;
    }
    if (lo > hi) break;
  }
  return const_cast<void *>(found);
}
