/* Time to deform a 1024 x 1024 image pair (both exposures, as one pass of
 * the engine does) with the bilinear, cubic B-spline and sinc kernels, on
 * one thread and on all cores.  Not part of the build:
 *
 *   g++ -O3 -std=c++17 -fopenmp -I. bench/bench_deform.cpp -o build/bench_deform \
 *       -Lbuild -lkovra -lfftw3f -Wl,-rpath,$PWD/build
 *   build/bench_deform [size] [repetitions] [code ...]
 *
 * With codes given, only those run; a B-spline code 52-70 gets coefficients
 * of its own degree (code - 50).  With BENCH_DEFORM_DUMP=dir set, each
 * code's deformed pair is written to dir/deform_<code>.raw (the two images
 * as raw floats, row after row), for comparing two builds.
 */
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "kernels/fftcorr.h"
#include "kernels/resample.h"
#include "piv/deform.h"
#include "piv/piv_records.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
  PIV_State s{};
  explicit Pair(int n) {
    s.ImgH = s.ImgW = s.ImgHMem = s.ImgWMem = n;
    for (Vok_Real ***m : {&s.ImgInA, &s.ImgInB, &s.ImgLavA, &s.ImgLavB, &s.CoefA, &s.CoefB})
      *m = KyAlloc2D<Vok_Real>(n, n);
    s.uPix = fftw_alloc2D(n + 2, n + 2);
    s.vPix = fftw_alloc2D(n + 2, n + 2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        s.ImgInA[i][j] = (float)(100 + 50 * std::sin(0.37 * j) * std::cos(0.29 * i));
        s.ImgInB[i][j] = (float)(100 + 50 * std::sin(0.37 * j + 0.5) * std::cos(0.29 * i));
        s.uPix[i][j] = (float)(3.0 * std::sin(i * 0.01) + 0.3);
        s.vPix[i][j] = (float)(2.0 * std::cos(j * 0.013) - 0.2);
      }
  }
  ~Pair() {
    for (Vok_Real **m : {s.ImgInA, s.ImgInB, s.ImgLavA, s.ImgLavB, s.CoefA, s.CoefB, s.uPix, s.vPix})
      handmade_aligned_free(m);
  }
};

double TimePair(Pair &p, int code, int reps) {
  Distorte_Image(&p.s, code); /* warm-up */
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    Distorte_Image(&p.s, code);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1024;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  Pair p(n);
  InitDist_BSpline(n, n, p.s.CoefA, p.s.ImgInA, 3);
  InitDist_BSpline(n, n, p.s.CoefB, p.s.ImgInB, 3);
  const int all = omp_get_max_threads();
  struct Kernel {
    int code;
    std::string name;
  };
  std::vector<Kernel> kernels = {{5, "bilinear (5)"},         {53, "B-spline 3 (53)"},
                                 {7, "bicubic Lagrange (7)"}, {42, "sinc 4x4 taps (42)"},
                                 {44, "sinc 8x8 taps (44)"},  {28, "FFT sinc 8x8 (28)"}};
  if (argc > 3) {
    kernels.clear();
    for (int a = 3; a < argc; ++a) {
      const int code = std::atoi(argv[a]);
      kernels.push_back({code, (code >= 52 && code <= 70
                                    ? "B-spline " + std::to_string(code - 50)
                                    : std::string("code")) +
                                   " (" + std::to_string(code) + ")"});
    }
  }
  const char *dump = std::getenv("BENCH_DEFORM_DUMP");
  std::printf("pair of %d x %d images, best of %d\n", n, n, reps);
  std::printf("%-22s %12s %12s\n", "kernel", "1 thread", "all threads");
  for (const auto &k : kernels) {
    if (k.code >= 52 && k.code <= 70) {
      InitDist_BSpline(n, n, p.s.CoefA, p.s.ImgInA, k.code - 50);
      InitDist_BSpline(n, n, p.s.CoefB, p.s.ImgInB, k.code - 50);
    }
    omp_set_num_threads(1);
    const double t1 = TimePair(p, k.code, reps);
    omp_set_num_threads(all);
    const double tn = TimePair(p, k.code, reps);
    std::printf("%-22s %9.1f ms %9.1f ms (%d)\n", k.name.c_str(), 1e3 * t1, 1e3 * tn, all);
    if (dump) {
      const std::string path = std::string(dump) + "/deform_" + std::to_string(k.code) + ".raw";
      if (FILE *f = std::fopen(path.c_str(), "wb")) {
        for (Vok_Real **m : {p.s.ImgLavA, p.s.ImgLavB})
          for (int i = 0; i < n; ++i) std::fwrite(m[i], sizeof(Vok_Real), (size_t)n, f);
        std::fclose(f);
      }
    }
  }
  /* The coefficient images are made once per run. */
  omp_set_num_threads(1);
  auto t0 = Clock::now();
  InitDist_BSpline(n, n, p.s.CoefA, p.s.ImgInA, 3);
  const double c1 = std::chrono::duration<double>(Clock::now() - t0).count();
  omp_set_num_threads(all);
  t0 = Clock::now();
  InitDist_BSpline(n, n, p.s.CoefA, p.s.ImgInA, 3);
  const double cn = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%-22s %9.1f ms %9.1f ms (one image)\n", "B-spline 3 prefilter", 1e3 * c1, 1e3 * cn);
  return 0;
}
