/* Cost of one window correlation (two forward transforms, the spectrum
 * product, one inverse) on one core.  Not part of the build:
 *
 *   g++ -O3 -std=c++17 -fopenmp -I. bench/bench_fftcorr.cpp -o build/bench_fftcorr \
 *       -Lbuild -lkovra -lfftw3f -Wl,-rpath,$PWD/build
 *   build/bench_fftcorr [size] [iterations]
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/amalloc.h"
#include "kernels/fftcorr.h"

namespace {

using Clock = std::chrono::steady_clock;

/* Windows of fresh data are copied in before every correlation (the
 * transforms work in place); the copy is timed alone and subtracted. */
struct Bench {
  int n, P;
  float **A, **B, **S, **T;
  std::vector<float> a, b;
  explicit Bench(int size) : n(size), P(2 * (size / 2 + 1)) {
    A = fftw_alloc2D(n, n);
    B = fftw_alloc2D(n, n);
    S = fftw_alloc2D(n, n);
    T = fftw_alloc2D(n, n);
    a.resize((size_t)n * P);
    b.resize((size_t)n * P);
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (auto &v : a) v = u(g);
    for (auto &v : b) v = u(g);
  }
  ~Bench() {
    for (float **m : {A, B, S, T}) handmade_aligned_free(m);
  }
  void refill() {
    std::memcpy(A[0], a.data(), a.size() * sizeof(float));
    std::memcpy(B[0], b.data(), b.size() * sizeof(float));
  }
};

/* Best time per call over several blocks (the machine may be shared). */
template <typename F>
double perCallNs(int iters, F &&f) {
  for (int i = 0; i < iters / 10; ++i) f();  // warm-up
  const int blocks = 9, per = iters / blocks > 0 ? iters / blocks : 1;
  double best = 1e300;
  for (int k = 0; k < blocks; ++k) {
    const auto t0 = Clock::now();
    for (int i = 0; i < per; ++i) f();
    const auto t1 = Clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / per);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 32;
  const int iters = argc > 2 ? std::atoi(argv[2]) : 200000;
  Bench bn(n);
  fftwf_plan p[3], d[6];
  if (Cross_CorrConPlan(bn.A, bn.B, n, n, &p[0], &p[1], &p[2], 0) != 0) return 1;
  std::fill(bn.S[0], bn.S[0] + (size_t)n * bn.P, 1.0f);
  std::fill(bn.T[0], bn.T[0] + (size_t)n * bn.P, 1.0f);
  if (Cross_DoppiaCorrConPlan(bn.A, bn.B, bn.S, bn.T, n, n, &d[0], &d[1], &d[2], &d[3], &d[4],
                              &d[5], 0) != 0)
    return 1;

  const double copy = perCallNs(iters, [&] { bn.refill(); });
  const double fftwOnly = perCallNs(iters, [&] {
    bn.refill();
    fftwf_execute(p[0]);
    fftwf_execute(p[1]);
    fftwf_execute(p[2]);
  });
  const double kernel = perCallNs(iters, [&] {
    bn.refill();
    Cross_CorrConPlan(bn.A, bn.B, n, n, &p[0], &p[1], &p[2], 1);
  });
  const double doppia = perCallNs(iters, [&] {
    bn.refill();
    std::fill(bn.S[0], bn.S[0] + (size_t)n * bn.P, 1.0f);
    Cross_DoppiaCorrConPlan(bn.A, bn.B, bn.S, bn.T, n, n, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                            1);
  });
  const double fill = perCallNs(iters, [&] {
    bn.refill();
    std::fill(bn.S[0], bn.S[0] + (size_t)n * bn.P, 1.0f);
  });

  std::printf("%dx%d window, %d iterations, one thread\n", n, n, iters);
  std::printf("  copy of the two windows         %8.0f ns\n", copy);
  std::printf("  FFTW alone (2 fwd + 1 inv)      %8.0f ns\n", fftwOnly - copy);
  std::printf("  Cross_CorrConPlan mode 1        %8.0f ns  (kernel adds %.0f ns)\n", kernel - copy,
              kernel - fftwOnly);
  std::printf("  Cross_DoppiaCorrConPlan mode 1  %8.0f ns\n", doppia - fill);

  Cross_CorrConPlan(bn.A, bn.B, n, n, &p[0], &p[1], &p[2], -1);
  Cross_DoppiaCorrConPlan(bn.A, bn.B, bn.S, bn.T, n, n, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], -1);
  return 0;
}
