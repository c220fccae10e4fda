/*
 * Checks the median, sort and search routines against std::sort on inputs shaped to stress
 * selection: random, duplicate-heavy, sorted, reversed, constant and a repeating saw tooth.
 * Besides the value, each check pins what a routine does to its input: leaves it untouched,
 * reorders it into a permutation of itself, or sorts it fully. sortedMedian is the reference,
 * averaging the two middle values for even counts, and samePermutation compares the contents as
 * multisets. Each routine is run only over the range of counts the tests give it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/sortmed.h"

namespace {

/* Median of a copy by full sort: the reference. */
float sortedMedian(std::vector<float> v) {
  // The copy is taken by value so the caller's data stays as it was; for 3, 2, 3, 2 the sorted 2,
  // 2, 3, 3 gives (2 + 3) / 2 = 2.5.
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) * 0.5f;
}

// Equal as multisets: both copies are sorted, then compared element by element.
bool samePermutation(std::vector<float> a, std::vector<float> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

/* Data shapes that stress selection and sorting. */
std::vector<std::vector<float>> shapes(int n, std::mt19937 &rng) {
  // The generator is passed by reference, so each call continues its stream and the data depend on
  // the order of calls.
  std::uniform_real_distribution<float> real(-100.0f, 100.0f);
  std::uniform_int_distribution<int> few(0, 3);
  std::vector<std::vector<float>> out(6, std::vector<float>(n));
  for (int i = 0; i < n; ++i) {
    out[0][i] = real(rng);             // random
    out[1][i] = (float)few(rng);       // many duplicates
    out[2][i] = (float)i;              // sorted
    out[3][i] = (float)(n - i);        // reversed
    out[4][i] = 7.5f;                  // constant
    // 37 ≡ 4 (mod 11) and 4 is coprime to 11, so the indices cycle through every residue once per
    // 11 values, giving -5..5 with repeats.
    out[5][i] = (float)((i * 37) % 11) - 5.0f;  // saw tooth with repeats
  }
  return out;
}

}  // namespace

// For every count from 1 to 130 medianVok must match the reference and keep a permutation of the
// input; up to 2 values it must not move anything, and from 3 to 6 it leaves the array fully
// sorted.
TEST(SortMedMedian, MedianVokMatchesSortedMedianForEveryCount) {
  std::mt19937 rng(12345);
  for (int n = 1; n <= 130; ++n) {
    for (int trial = 0; trial < 20; ++trial) {
      for (const std::vector<float> &data : shapes(n, rng)) {
        std::vector<float> work = data;
        const float got = medianVok(work.data(), n);
        ASSERT_EQ(got, sortedMedian(data)) << "n=" << n;
        ASSERT_TRUE(samePermutation(work, data)) << "n=" << n;
        if (n <= 2) {
          ASSERT_EQ(work, data);
        }
        if (n >= 3 && n <= 6) {
          ASSERT_TRUE(std::is_sorted(work.begin(), work.end()));
        }
      }
    }
  }
}

TEST(SortMedMedian, NetworksAreExactOnAllZeroOneInputs) {
  // A compare-exchange network selects correctly for all inputs when it
  // does for every 0/1 input.
  for (int n = 3; n <= 20; ++n) {
    std::vector<float> a(n);
    // 2^n inputs for each n, which for n = 20 is 1048576 calls.
    for (uint32_t bits = 0; bits < (1u << n); ++bits) {
      int ones = 0;
      for (int i = 0; i < n; ++i) {
        a[i] = (float)((bits >> i) & 1u);
        ones += (bits >> i) & 1u;
      }
      // The sorted element at index n/2 is 1 exactly when the zeros number at most n/2; for n = 4
      // with two zeros, hi = 1 and lo = 0, so the expected median is 0.5.
      const int zeros = n - ones;
      const float hi = (n / 2 >= zeros) ? 1.0f : 0.0f;
      const float lo = (n / 2 - 1 >= zeros) ? 1.0f : 0.0f;
      const float expected = n % 2 ? hi : (lo + hi) * 0.5f;
      ASSERT_EQ(medianVok(a.data(), n), expected) << "n=" << n << " bits=" << bits;
    }
  }
}

TEST(SortMedMedian, RepeatedValuesAndEvenCounts) {
  float a[] = {1, 5, 1, 1};
  EXPECT_EQ(medianVok(a, 4), 1.0f);
  float b[] = {3, 2, 3, 2};
  EXPECT_EQ(medianVok(b, 4), 2.5f);
  float c[] = {3, 2, 3, 2};
  // c is used again after heapMedian3, which the range test below shows only reads its input.
  EXPECT_EQ(heapMedian3(c, 4), 2.5f);
  EXPECT_EQ(quick_select_median(c, 4), 2.5f);
  float d[] = {3, 2, 3, 2};
  EXPECT_EQ(qSortMedian(d, 4), 2.5f);
  float one = 4.25f;
  EXPECT_EQ(medianVok(&one, 1), 4.25f);
  EXPECT_EQ(quick_select_median(&one, 1), 4.25f);
}

// quick_select_median must return a permutation, qSortMedian must leave the data sorted,
// median_small is tried up to 27 values and the heap methods from 4 to 119.
TEST(SortMedMedian, EachMethodOverItsRange) {
  std::mt19937 rng(777);
  for (int n = 1; n <= 200; ++n) {
    for (int trial = 0; trial < 5; ++trial) {
      for (const std::vector<float> &data : shapes(n, rng)) {
        const float expected = sortedMedian(data);
        std::vector<float> w = data;
        ASSERT_EQ(quick_select_median(w.data(), n), expected) << n;
        ASSERT_TRUE(samePermutation(w, data));
        w = data;
        ASSERT_EQ(qSortMedian(w.data(), n), expected) << n;
        ASSERT_TRUE(std::is_sorted(w.begin(), w.end()));
        if (n <= 27) {
          w = data;
          ASSERT_EQ(median_small(w.data(), n), expected) << n;
          ASSERT_TRUE(samePermutation(w, data));
        }
        if (n >= 4 && n <= 119) {
          w = data;
          ASSERT_EQ(heapMedian3(w.data(), n), expected) << n;
          ASSERT_EQ(w, data);  // only read
          // work is prefilled with -1e30 so that the result cannot depend on its initial contents.
          std::vector<float> work(n, -1e30f);
          w = data;
          // With mode 0 heapMedianVok only reads its input; with mode 1 and a guess near the
          // median it may reorder it, but it must keep a permutation.
          ASSERT_EQ(heapMedianVok(w.data(), n, work.data(), 0, 0.0f), expected) << n;
          ASSERT_EQ(w, data);
          w = data;
          ASSERT_EQ(heapMedianVok(w.data(), n, work.data(), 1, expected + 0.1f), expected) << n;
          ASSERT_TRUE(samePermutation(w, data));
        }
      }
    }
  }
}

TEST(SortMedMedian, HeapMedianOutsideItsRangeStaysSafe) {
  // Fewer than four values: the input is only read.
  for (int n = 1; n <= 3; ++n) {
    std::vector<float> v = {9.0f, -1.0f, 4.0f};
    v.resize(n);
    const std::vector<float> keep = v;
    float work[3];
    EXPECT_EQ(heapMedian3(v.data(), n), sortedMedian(keep)) << n;
    EXPECT_EQ(heapMedianVok(v.data(), n, work, 0, 0.0f), sortedMedian(keep)) << n;
    EXPECT_EQ(v, keep);
  }
  // More values than the fixed heaps hold (119): still the median.
  std::mt19937 rng(5);
  for (int n : {120, 121, 300}) {
    std::vector<float> v = shapes(n, rng)[0];
    const float expected = sortedMedian(v);
    EXPECT_EQ(heapMedian3(v.data(), n), expected) << n;
  }
}

TEST(SortMedMedian, HeapMedianVokSwapsNearestToGuessFirst) {
  float a[] = {10, 4, 7, 6.5f, 1, 6.5f};
  float work[6];
  // 6.5 at index 3 and at index 5 both lie 0.1 from the guess; the first is swapped with a[0], so
  // 10 lands at index 3 and index 5 keeps its value.
  EXPECT_EQ(heapMedianVok(a, 6, work, 1, 6.4f), 6.5f);
  EXPECT_EQ(a[0], 6.5f);
  EXPECT_EQ(a[3], 10.0f);  // the first of the two nearest values moved
  EXPECT_EQ(a[5], 6.5f);
}

// q_sortMS and q_sortMS3D return the pointer they were given, q_sort takes inclusive bounds and
// hpsort works on elements 1..n, so it gets a copy shifted by one with a sentinel at index 0.
TEST(SortMedSort, LargeSortedReversedConstantAndRandomInputs) {
  const int n = 10000;
  std::mt19937 rng(99);
  using Sorter = std::function<void(std::vector<float> &)>;
  const std::pair<std::string, Sorter> sorters[] = {
      {"q_sortMS", [](std::vector<float> &v) { EXPECT_EQ(q_sortMS(v.data(), (int)v.size()), v.data()); }},
      {"q_sortMS3D", [](std::vector<float> &v) { EXPECT_EQ(q_sortMS3D(v.data(), (int)v.size()), v.data()); }},
      {"VokSort", [](std::vector<float> &v) { VokSort(v.data(), (int)v.size()); }},
      {"q_sort", [](std::vector<float> &v) { q_sort(v.data(), 0, (int)v.size() - 1); }},
      {"hpsort",
       [](std::vector<float> &v) {
         std::vector<float> one(v.size() + 1, -12345.0f);
         std::copy(v.begin(), v.end(), one.begin() + 1);
         hpsort(one.data(), (int)v.size());
         EXPECT_EQ(one[0], -12345.0f);  // element 0 untouched
         std::copy(one.begin() + 1, one.end(), v.begin());
       }},
  };
  for (const auto &[name, sort] : sorters) {
    for (const std::vector<float> &data : shapes(n, rng)) {
      std::vector<float> v = data, ref = data;
      std::sort(ref.begin(), ref.end());
      sort(v);
      ASSERT_EQ(v, ref) << name;
    }
    // Every short length, around the switch to the quadratic sorts.
    for (int len = 0; len <= 40; ++len) {
      for (const std::vector<float> &data : shapes(len, rng)) {
        std::vector<float> v = data, ref = data;
        std::sort(ref.begin(), ref.end());
        sort(v);
        ASSERT_EQ(v, ref) << name << " len=" << len;
      }
    }
  }
}

TEST(SortMedSort, QSortTouchesOnlyItsRange) {
  std::vector<float> v = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, -2};
  // Only the inclusive range 2..9 is sorted; the two values on each side stay in place.
  q_sort(v.data(), 2, 9);
  const std::vector<float> expected = {9, 8, 0, 1, 2, 3, 4, 5, 6, 7, -1, -2};
  EXPECT_EQ(v, expected);
}

namespace {
int cmpInt(const void *key, const void *elem) {
  const int k = *static_cast<const int *>(key), e = *static_cast<const int *>(elem);
  // A three-way result from two comparisons, which avoids the overflow that subtracting ints could
  // cause.
  return (k > e) - (k < e);
}
}  // namespace

// binSearch must return the first element of a run of equal keys, the one std::find reaches, and
// null when the key is absent, the count is 0 or the key, array or comparator is null.
TEST(SortMedSearch, BinSearchReturnsFirstOfRun) {
  const int v[] = {1, 3, 3, 3, 3, 3, 3, 8, 9, 9};
  const size_t n = sizeof v / sizeof v[0];
  for (int key : {1, 3, 8, 9}) {
    const int *found = static_cast<const int *>(binSearch(&key, v, n, sizeof(int), cmpInt));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, std::find(v, v + n, key)) << key;
  }
  for (int key : {0, 2, 5, 10}) EXPECT_EQ(binSearch(&key, v, n, sizeof(int), cmpInt), nullptr);
  const int all[] = {4, 4, 4, 4, 4, 4, 4};
  const int four = 4;
  EXPECT_EQ(binSearch(&four, all, 7, sizeof(int), cmpInt), all);
  EXPECT_EQ(binSearch(&four, all, 1, sizeof(int), cmpInt), all);
  EXPECT_EQ(binSearch(&four, all, 0, sizeof(int), cmpInt), nullptr);
  EXPECT_EQ(binSearch(nullptr, all, 7, sizeof(int), cmpInt), nullptr);
  EXPECT_EQ(binSearch(&four, nullptr, 7, sizeof(int), cmpInt), nullptr);
  EXPECT_EQ(binSearch(&four, all, 7, sizeof(int), nullptr), nullptr);
}
