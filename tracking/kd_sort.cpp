/* Parallel merge sort over POSIX threads and the in-place quicksort of its
 * leaf ranges (see tracking/kdtree.h). */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tracking/kd_threads_priv.h"
#include "tracking/kdtree.h"

namespace {

/* Parameters of one qsortR call. */
struct QsParams {
  size_t size = 0;
  size_t thresh = 0;  /* partition threshold: 4 elements, in bytes */
  size_t mthresh = 0; /* median-of-three threshold: 6 elements, in bytes */
  KyCmpParam cmp = nullptr;
};

/* The parameters of the qsortR call running on this thread, for the
 * exported qst. */
thread_local QsParams tlsParams;

/* Exchanges two elements of n bytes, in 32- and 8-byte blocks then bytes. */
inline void swapBytes(char *a, char *b, size_t n) {
  unsigned char tmp[32];
  while (n >= 32) {
    memcpy(tmp, a, 32);
    memcpy(a, b, 32);
    memcpy(b, tmp, 32);
    a += 32;
    b += 32;
    n -= 32;
  }
  while (n >= 8) {
    memcpy(tmp, a, 8);
    memcpy(a, b, 8);
    memcpy(b, tmp, 8);
    a += 8;
    b += 8;
    n -= 8;
  }
  while (n--) {
    const char c = *a;
    *a++ = *b;
    *b++ = c;
  }
}

/* Quicksort pass over [base, max): ranges shorter than thresh bytes are left
 * unsorted in place between the partitions.  Recurses into the shorter part
 * and loops on the longer one. */
void qstImpl(const QsParams &p, char *base, char *max, int param) {
  const size_t qsz = p.size;
  size_t lo = (size_t)(max - base);
  do {
    char *i = base + qsz * ((lo / qsz) >> 1);
    char *mid = i;
    char *j, *jj, *tmp;
    if (lo >= p.mthresh) {
      jj = base;
      j = p.cmp(jj, i, param) > 0 ? jj : i;
      tmp = max - qsz;
      if (p.cmp(j, tmp, param) > 0) {
        j = (j == jj ? i : jj);
        if (p.cmp(j, tmp, param) < 0) j = tmp;
      }
      if (j != i) swapBytes(i, j, qsz);
    }
    /* Partition around the element at mid; the pivot moves with the
     * exchanges until both scans meet at its final place. */
    for (i = base, j = max - qsz;;) {
      while (i < mid && p.cmp(i, mid, param) <= 0) i += qsz;
      bool doSwap = false;
      while (j > mid) {
        if (p.cmp(mid, j, param) <= 0) {
          j -= qsz;
          continue;
        }
        tmp = i + qsz;
        if (i == mid) {
          mid = jj = j;
        } else {
          jj = j;
          j -= qsz;
        }
        doSwap = true;
        break;
      }
      if (!doSwap) {
        if (i == mid) break;
        jj = mid;
        tmp = mid = i;
        j -= qsz;
      }
      swapBytes(i, jj, qsz);
      i = tmp;
    }
    j = mid;
    i = mid + qsz;
    const size_t left = (size_t)(j - base);
    const size_t right = (size_t)(max - i);
    if (left <= right) {
      if (left >= p.thresh) qstImpl(p, base, j, param);
      base = i;
      lo = right;
    } else {
      if (right >= p.thresh) qstImpl(p, i, max, param);
      max = j;
      lo = left;
    }
  } while (lo >= p.thresh);
}

void qsortImpl(const QsParams &p, char *base, size_t n, int param) {
  const size_t qsz = p.size;
  char *max = base + n * qsz;
  char *hi;
  if (n >= 4) {
    qstImpl(p, base, max, param);
    hi = base + p.thresh;
  } else {
    hi = max;
  }
  /* The smallest of the first min(n, 4) elements is the smallest of all;
   * it goes first and bounds the insertion sort. */
  char *j = base;
  for (char *lo = base + qsz; lo < hi; lo += qsz)
    if (p.cmp(j, lo, param) > 0) j = lo;
  if (j != base) swapBytes(base, j, qsz);
  /* Insertion sort: walk back while the previous element is greater, then
   * rotate the element into the gap byte by byte. */
  for (char *min = base + qsz; min < max; min += qsz) {
    hi = min;
    while (hi > base && p.cmp(hi - qsz, min, param) > 0) hi -= qsz;
    if (hi != min) {
      for (char *lo = min + qsz; --lo >= min;) {
        const char c = *lo;
        char *a = lo, *b = lo;
        while ((size_t)(b - hi) >= qsz) { /* b - qsz >= hi */
          b -= qsz;
          *a = *b;
          a = b;
        }
        *a = c;
      }
    }
  }
}

void *mergeThreadMain(void *arg) {
  mergesort_t(static_cast<MergeSortArgs *>(arg));
  return nullptr;
}

}  // namespace

extern "C" {

void qsortR(void *base, size_t n, size_t size, KyCmpParam cmp, int param) {
  if (!base || n < 2 || size == 0 || !cmp) return;
  QsParams p;
  p.size = size;
  p.thresh = 4 * size;
  p.mthresh = 6 * size;
  p.cmp = cmp;
  const QsParams saved = tlsParams; /* a comparator may sort on its own */
  tlsParams = p;
  qsortImpl(p, static_cast<char *>(base), n, param);
  tlsParams = saved;
}

void qst(char *lo, char *hi, int param) {
  const QsParams p = tlsParams;
  if (!lo || !hi || hi <= lo || p.size == 0 || !p.cmp) return;
  if ((size_t)(hi - lo) % p.size != 0) return;
  qstImpl(p, lo, hi, param);
}

void pm_buildparams(MergeSortArgs *a, void *base, void *scratch, size_t lo, size_t n, size_t size,
                    KyCmpParam cmp, int param, int threads) {
  if (!a) return;
  a->base = base;
  a->scratch = scratch;
  a->lo = lo;
  a->n = n;
  a->size = size;
  a->cmp = cmp;
  a->param = param;
  a->threads = threads;
}

int mergesort_t(MergeSortArgs *a) {
  if (!a || a->n < 2) return 0;
  char *base = static_cast<char *>(a->base);
  if (a->threads <= 1) {
    qsortR(base + a->lo * a->size, a->n, a->size, a->cmp, a->param);
    return 0;
  }
  const size_t half = a->n / 2;
  MergeSortArgs halves[2];
  pm_buildparams(&halves[0], a->base, a->scratch, a->lo, half, a->size, a->cmp, a->param, a->threads / 2);
  pm_buildparams(&halves[1], a->base, a->scratch, a->lo + half, a->n - half, a->size, a->cmp, a->param,
                 a->threads / 2);
  void *args[2] = {&halves[0], &halves[1]};
  kytrack::runPair(mergeThreadMain, mergeThreadMain, args);

  /* Merge into the same positions of the work array; the right element is
   * taken only when the left one compares greater, which keeps equal
   * elements in order. */
  const size_t sz = a->size;
  char *scratch = static_cast<char *>(a->scratch);
  char *l = base + a->lo * sz, *lEnd = l + half * sz;
  char *r = lEnd, *rEnd = base + (a->lo + a->n) * sz;
  char *dst = scratch + a->lo * sz;
  while (l < lEnd && r < rEnd) {
    if (a->cmp(l, r, a->param) > 0) {
      memcpy(dst, r, sz);
      r += sz;
    } else {
      memcpy(dst, l, sz);
      l += sz;
    }
    dst += sz;
  }
  if (l < lEnd) memcpy(dst, l, (size_t)(lEnd - l));
  if (r < rEnd) memcpy(dst, r, (size_t)(rEnd - r));
  memcpy(base + a->lo * sz, scratch + a->lo * sz, a->n * sz);
  return 0;
}

int pmergesort(void *base, size_t n, size_t size, KyCmpParam cmp, int param, int threads) {
  if (n < 2 || size == 0) return 1;
  if (!base || !cmp) return 0;
  if (n > SIZE_MAX / size) return 0;
  void *work = calloc(n, size);
  if (!work) {
    perror("malloc");
    return 0;
  }
  MergeSortArgs a;
  pm_buildparams(&a, base, work, 0, n, size, cmp, param, threads);
  mergesort_t(&a);
  free(work);
  return 1;
}

}  // extern "C"
