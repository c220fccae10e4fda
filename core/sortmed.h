/* Kovra - sorting and median selection.
 *
 * Everything works on plain float (Vok_Real) arrays in ascending order and
 * allocates nothing, except the self-test.  All routines but the self-test
 * are reentrant: the parallel median tests of vector validation call
 * medianVok from every thread at once, each on its own buffer.
 *
 * The median of n values is the middle sorted value for odd n (index n/2)
 * and (a + b)*0.5 in single precision of the sorted values at n/2 - 1 and
 * n/2 for even n.  Routines that select rather than sort leave the array
 * permuted (the same values in another order).  Values that are not
 * numbers are not supported.
 *
 * Medians
 *   medianVok(a, n)          the median of n >= 1 values, by the fastest
 *                            method for the count: compare-exchange
 *                            networks up to 27 values, the two-heap
 *                            selection up to 64, quickselect beyond.  The
 *                            array may be permuted (n = 1 and 2 leave it
 *                            untouched; n = 3..6 leave it sorted).
 *   median_small(a, n)       network median for n = 1..9; other counts go
 *                            on to median_small1019.
 *   median_small1019(a, n)   n = 10..19; others go on to median_small2027.
 *   median_small2027(a, n)   n = 20..27; others go on to
 *                            quick_select_median.
 *   heapMedian3(a, n)        two bounded heaps around a candidate; the array
 *                            is only read; meant for 4 <= n <= 119 (the
 *                            heaps hold 59 values each).  Fewer values are
 *                            handled on a copy; more go to
 *                            quick_select_median (the array is then
 *                            permuted).
 *   heapMedianVok(a, n, work, flag, guess)
 *                            the same selection with both heaps in the
 *                            caller's work array (at least n values); with
 *                            flag != 0 the value nearest to guess (lowest
 *                            index on ties) is first swapped to a[0];
 *                            meant for n >= 4 (fewer values are handled on
 *                            a copy).
 *   quick_select_median(a, n) quickselect (median-of-three pivot, Hoare
 *                            partition) in place; the array ends partially
 *                            ordered around the middle.  n < 1 gives 0.
 *   qSortMedian(a, n)        sorts with q_sortMS and returns the median.
 *
 * Sorts (ascending, in place)
 *   q_sortMS(a, n)           iterative quicksort with an explicit stack of
 *                            30 segments and selection sort for segments of
 *                            8 values or fewer; returns a.
 *   q_sortMS3D(a, n)         the same.
 *   q_sort(a, left, right)   quicksort of a[left..right] with the first
 *                            element as pivot.
 *   VokSort(a, n)            insertion sort up to 8 values, q_sort beyond.
 *   hpsort(a, n)             heapsort of a[1..n] (1-based: a[0] is neither
 *                            read nor written).
 *
 * Search
 *   binSearch(key, base, n, size, cmp)
 *                            bisection over n elements of size bytes sorted
 *                            by cmp(key, element); the address of the
 *                            lowest-index element that compares equal, or
 *                            NULL (also for a NULL key, base or cmp, and for
 *                            n = 0).
 *
 * Self-test
 *   permutations_test_all_Median()
 *                            fills 5,000,000 sets of 100 values (about
 *                            2 GB) with rand() % 1000 and, for n = 70..75,
 *                            prints "Sums =%g  " three times: the sums of
 *                            the medians by q_sortMS, quick_select_median
 *                            and heapMedian3.  The three sums of one count
 *                            agree when the methods do.  Prints nothing when
 *                            the buffer cannot be allocated.
 */
#ifndef KOVRA_SORTMED_H
#define KOVRA_SORTMED_H

#include "core/kovra_types.h"

KY_EXTERN_C_BEGIN

KY_EXPORT float medianVok(float *a, int n);
KY_EXPORT float median_small(float *a, int n);
KY_EXPORT float median_small1019(float *a, int n);
KY_EXPORT float median_small2027(float *a, int n);
KY_EXPORT float heapMedian3(float *a, int n);
KY_EXPORT float heapMedianVok(float *a, int n, float *work, int flag, float guess);
KY_EXPORT float quick_select_median(float *a, int n);
KY_EXPORT float qSortMedian(float *a, int n);

KY_EXPORT float *q_sortMS(float *a, int n);
KY_EXPORT float *q_sortMS3D(float *a, int n);
KY_EXPORT void q_sort(float *a, int left, int right);
KY_EXPORT void VokSort(float *a, int n);
KY_EXPORT void hpsort(float *a, int n);

KY_EXPORT void *binSearch(const void *key, const void *base, size_t n, size_t size,
                          int (*cmp)(const void *key, const void *element));

KY_EXPORT void permutations_test_all_Median(void);

KY_EXTERN_C_END

#endif /* KOVRA_SORTMED_H */
