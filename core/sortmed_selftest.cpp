/* Exported self-test comparing three median methods on random sets. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kyomp.h"
#include "core/sortmed.h"

namespace {

constexpr long kSets = 5000000;
constexpr int kSetSize = 100;

}  // namespace

void permutations_test_all_Median(void) {
  std::srand(42);
  // 5,000,000 sets of 100 floats each is 500,000,000 values, so this buffer takes 2,000,000,000
  // bytes at 4 bytes per float.
  float *sets = static_cast<float *>(std::malloc(sizeof(float) * (size_t)kSets * kSetSize));
  if (!sets) return;  // nothing to test without the buffer

#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (long s = 0; s < kSets; ++s)
    for (int k = 0; k < kSetSize; ++k) sets[s * kSetSize + k] = (float)(std::rand() % 1000);

  // For each of the six counts 70 to 75, three sums are printed in turn: full sort, quickselect
  // and two-heap selection. Equal sums for one count show that the three methods agree.
  for (int n = 70; n <= 75; ++n) {
    for (int method = 0; method < 3; ++method) {
      double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum) num_threads(KyOmpTeamAll())
      for (long s = 0; s < kSets; ++s) {
        // Each set is copied because q_sortMS and quick_select_median reorder the array they get.
        // Only the first n of its 100 values are used.
        float local[kSetSize];
        std::memcpy(local, sets + s * kSetSize, sizeof(float) * (size_t)n);
        float med;
        if (method == 0) {
          q_sortMS(local, n);
          // The middle by index: n = 71 gives local[35], and n = 70 gives the mean of local[34]
          // and local[35].
          med = n % 2 == 1 ? local[n / 2] : (local[n / 2 - 1] + local[n / 2]) * 0.5f;
        } else if (method == 1) {
          med = quick_select_median(local, n);
        } else {
          med = heapMedian3(local, n);
        }
        sum += med;
      }
      std::printf("Sums =%g  ", sum);
      std::fflush(stdout);
    }
  }
  std::free(sets);
}
