/* Branch-free medians of up to 27 values by compare-exchange networks.
 *
 * The networks are Batcher's odd-even merge sort for the count at hand,
 * built at compile time.  For 3 to 6 values the full sorting network runs
 * (the array ends sorted); for larger counts only the comparators that feed
 * the middle position(s) are kept.  The values are loaded into locals and
 * every comparator is unrolled with constant indices, so they stay in
 * registers and each compare-exchange becomes a min/max pair. */
#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/sortmed.h"

namespace {

constexpr int kMaxNetValues = 27;
constexpr int kMaxComparators = 256;

struct Network {
  unsigned char lo[kMaxComparators];
  unsigned char hi[kMaxComparators];
  int size;
};

/* Batcher's odd-even merge sort for any n (the power-of-two network with the
 * comparators that reach beyond n dropped). */
constexpr Network batcherSort(int n) {
  Network net{};
  for (int p = 1; p < n; p *= 2)
    for (int k = p; k >= 1; k /= 2)
      for (int j = k % p; j + k < n; j += 2 * k)
        for (int i = 0; i < k && i + j + k < n; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
            net.lo[net.size] = (unsigned char)(i + j);
            net.hi[net.size] = (unsigned char)(i + j + k);
            ++net.size;
          }
  return net;
}

/* Keeps only the comparators on which the middle output(s) depend. */
constexpr Network medianOnly(const Network &full, int n) {
  bool need[kMaxNetValues] = {};
  bool keep[kMaxComparators] = {};
  need[n / 2] = true;
  if (n % 2 == 0) need[n / 2 - 1] = true;
  for (int c = full.size - 1; c >= 0; --c) {
    if (need[full.lo[c]] || need[full.hi[c]]) {
      keep[c] = true;
      need[full.lo[c]] = true;
      need[full.hi[c]] = true;
    }
  }
  Network net{};
  for (int c = 0; c < full.size; ++c) {
    if (!keep[c]) continue;
    net.lo[net.size] = full.lo[c];
    net.hi[net.size] = full.hi[c];
    ++net.size;
  }
  return net;
}

template <int N>
struct MedianNetwork {
  static constexpr Network net = N <= 6 ? batcherSort(N) : medianOnly(batcherSort(N), N);
  static_assert(net.size < kMaxComparators, "network table too small");
};

/* Puts the smaller value in x and the larger in y.  std::min/std::max map to
 * single min/max instructions (no branch); for two equal values both
 * outputs are the first one, which compares equal to the second. */
inline void compareExchange(float &x, float &y) {
  const float lo = std::min(x, y);
  const float hi = std::max(x, y);
  x = lo;
  y = hi;
}

template <int N, std::size_t... I>
inline void runNetwork(float (&v)[N], std::index_sequence<I...>) {
  (compareExchange(v[MedianNetwork<N>::net.lo[I]], v[MedianNetwork<N>::net.hi[I]]), ...);
}

template <int N>
float networkMedian(float *a) {
  float v[N];
  for (int i = 0; i < N; ++i) v[i] = a[i];
  runNetwork<N>(v, std::make_index_sequence<(std::size_t)MedianNetwork<N>::net.size>{});
  for (int i = 0; i < N; ++i) a[i] = v[i];
  if (N % 2 == 1) return v[N / 2];
  return (v[N / 2 - 1] + v[N / 2]) * 0.5f;
}

}  // namespace

float median_small(float *a, int n) {
  switch (n) {
    case 1: return a[0];
    case 2: return (a[0] + a[1]) * 0.5f;
    case 3: return networkMedian<3>(a);
    case 4: return networkMedian<4>(a);
    case 5: return networkMedian<5>(a);
    case 6: return networkMedian<6>(a);
    case 7: return networkMedian<7>(a);
    case 8: return networkMedian<8>(a);
    case 9: return networkMedian<9>(a);
    default: return median_small1019(a, n);
  }
}

float median_small1019(float *a, int n) {
  switch (n) {
    case 10: return networkMedian<10>(a);
    case 11: return networkMedian<11>(a);
    case 12: return networkMedian<12>(a);
    case 13: return networkMedian<13>(a);
    case 14: return networkMedian<14>(a);
    case 15: return networkMedian<15>(a);
    case 16: return networkMedian<16>(a);
    case 17: return networkMedian<17>(a);
    case 18: return networkMedian<18>(a);
    case 19: return networkMedian<19>(a);
    default: return median_small2027(a, n);
  }
}

float median_small2027(float *a, int n) {
  switch (n) {
    case 20: return networkMedian<20>(a);
    case 21: return networkMedian<21>(a);
    case 22: return networkMedian<22>(a);
    case 23: return networkMedian<23>(a);
    case 24: return networkMedian<24>(a);
    case 25: return networkMedian<25>(a);
    case 26: return networkMedian<26>(a);
    case 27: return networkMedian<27>(a);
    default: return quick_select_median(a, n);
  }
}
