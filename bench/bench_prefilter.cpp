/* Time of the B-spline image prefilter (SamplesToCoefficients) on a square
 * image for several degrees, on one thread and on all cores; best of the
 * repetitions.  With --dump FILE it writes the coefficients of one random
 * image for every degree 2..20 instead (raw floats, degree after degree),
 * to compare two builds bit for bit with cmp.  Not part of the build:
 *
 *   g++ -O3 -std=c++17 -fopenmp -I. bench/bench_prefilter.cpp -o build/bench_prefilter \
 *       -Lbuild -lkovra -lfftw3f -Wl,-rpath,$PWD/build
 *   build/bench_prefilter [size] [repetitions] [degrees...]
 *   build/bench_prefilter --dump coef.bin [width height]
 */
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernels/bspline.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> randomImage(long n, unsigned seed) {
  std::vector<float> v((size_t)n);
  unsigned s = seed;
  for (float &x : v) {
    s = s * 1664525u + 1013904223u;
    x = (float)(s >> 8) * (255.0f / 16777216.0f);
  }
  return v;
}

/* Best time in milliseconds of reps prefilters of a fresh copy of img. */
double bestMs(const std::vector<float> &img, long n, long degree, int reps) {
  std::vector<float> work(img.size());
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    std::memcpy(work.data(), img.data(), img.size() * sizeof(float));
    const auto t0 = Clock::now();
    if (SamplesToCoefficients(work.data(), n, n, degree) != 0) {
      std::fprintf(stderr, "prefilter failed\n");
      std::exit(1);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--dump") == 0) {
    const long w = argc > 3 ? std::atol(argv[3]) : 301, h = argc > 4 ? std::atol(argv[4]) : 257;
    std::FILE *f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    const std::vector<float> img = randomImage(w * h, 7u);
    for (long deg = 2; deg <= 20; ++deg) {
      std::vector<float> c = img;
      if (SamplesToCoefficients(c.data(), w, h, deg) != 0) return 1;
      std::fwrite(c.data(), sizeof(float), c.size(), f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
  }
  const long n = argc > 1 ? std::atol(argv[1]) : 1024;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 20;
  std::vector<long> degrees;
  for (int a = 3; a < argc; ++a) degrees.push_back(std::atol(argv[a]));
  if (degrees.empty()) degrees = {3, 5, 7};
  const std::vector<float> img = randomImage(n * n, 1u);
  const int all = omp_get_max_threads();
  std::printf("%ld x %ld, best of %d\n", n, n, reps);
  for (long deg : degrees) {
    omp_set_num_threads(1);
    const double one = bestMs(img, n, deg, reps);
    omp_set_num_threads(all);
    const double many = bestMs(img, n, deg, reps);
    std::printf("degree %2ld: %8.3f ms on 1 thread, %8.3f ms on %d threads\n", deg, one, many,
                all);
  }
  return 0;
}
