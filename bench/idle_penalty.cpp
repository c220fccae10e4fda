// What this machine itself charges for all-core work after its processors
// were idle: an OpenMP loop over a buffer that fits the last-level cache
// (15 parallel regions per "pair", as a Kovra pair has), timed back to back,
// after 100 ms of one-thread work of the caller's, and after 100 ms asleep.
// No Kovra code: the ratios are the yardstick for the library's own
// "first all-core run after the caller" figure (bench/speed_ratios.py).
// Not built by CMake.  Build and run by hand:
//   g++ -O2 -fopenmp -std=c++17 bench/idle_penalty.cpp -o /tmp/idle_penalty
//   /tmp/idle_penalty [MB of the buffer, 4] [rounds, 30]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

double now() { return omp_get_wtime(); }

/* One "pair": 15 regions, each a sweep over the buffer by the whole team. */
double pair(std::vector<float> &buf) {
  const double t0 = now();
  const long n = (long)buf.size();
  for (int k = 0; k < 15; ++k) {
    float *b = buf.data();
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i) b[i] = b[i] * 0.999f + 1.0f;
  }
  return now() - t0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const long mb = argc > 1 ? std::max(1L, std::atol(argv[1])) : 4;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  std::vector<float> buf((size_t)mb * 262144, 1.0f);
  std::vector<double> b2b, busy, sleep;
  for (int k = 0; k < 3; ++k) pair(buf);
  for (int r = 0; r < rounds; ++r) b2b.push_back(pair(buf));
  volatile double sink = 0.0;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = now();
    while (now() - t0 < 0.1) sink = sink + 1e-9;
    busy.push_back(pair(buf));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sleep.push_back(pair(buf));
  }
  const double m = median(b2b);
  std::printf("%d threads, %ld MB: back to back %.2f ms; after the caller's work %.2fx, after sleeping %.2fx\n",
              omp_get_max_threads(), mb, m * 1e3, median(busy) / m, median(sleep) / m);
  return 0;
}
