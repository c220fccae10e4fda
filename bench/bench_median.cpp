/* Hand-run benchmark of the median methods (not built by CMake).
 *   g++ -O3 -std=c++17 -I.. bench_median.cpp -L../build -lkovra \
 *       -Wl,-rpath,$PWD/../build -o /tmp/bench_median && /tmp/bench_median
 * Prints nanoseconds per median for each count and method. */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/sortmed.h"

int main() {
  const int sets = 200000;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-10.0f, 10.0f);
  for (int n : {9, 25, 27, 28, 49, 64, 65, 121}) {
    std::vector<float> data((size_t)sets * n);
    for (float &x : data) x = d(rng);
    const char *names[] = {"medianVok", "qSortMedian", "quick_select"};
    std::printf("n=%3d", n);
    for (int method = 0; method < 3; ++method) {
      float buf[128];
      double sink = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (int s = 0; s < sets; ++s) {
        std::memcpy(buf, &data[(size_t)s * n], sizeof(float) * n);
        sink += method == 0 ? medianVok(buf, n) : method == 1 ? qSortMedian(buf, n) : quick_select_median(buf, n);
      }
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / sets;
      std::printf("  %s %6.1f ns", names[method], ns);
      if (sink == 12345.678) std::printf("!");
    }
    std::printf("\n");
  }
}
