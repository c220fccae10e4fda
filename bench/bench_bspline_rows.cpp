/* Hand-run benchmark of the batch B-spline evaluator as the deformation of
 * an image calls it (not built by CMake): the 1024 x 1024 points of an
 * image moved by a smooth field, one image row per call, on one thread.
 *   g++ -O2 -std=c++17 -I. bench/bench_bspline_rows.cpp -Lbuild -lkovra \
 *       -Wl,-rpath,$PWD/build -o /tmp/bench_bspline_rows
 *   taskset -c 5 /tmp/bench_bspline_rows [degree] [repeat] [amplitude]
 * The field is 0.3 + a (3 sin(2 pi y / 256), 1.5 sin(2 pi x / 256)) pixels,
 * a the amplitude (default 1; 0 gives a uniform shift, larger values more
 * groups whose whole-sample shift changes inside).  Prints the fastest of
 * the repeats and a hash of the values, for comparing two builds.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernels/bspline.h"

int main(int argc, char **argv) {
  const long W = 1024, H = 1024;
  const int deg = argc > 1 ? std::atoi(argv[1]) : 7;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 20;
  const double amp = argc > 3 ? std::atof(argv[3]) : 1.0;
  std::vector<float> c(W * H);
  for (long i = 0; i < W * H; ++i) c[i] = (float)((i * 2654435761u) % 1000) / 1000.0f;
  SamplesToCoefficients(c.data(), W, H, deg);
  std::vector<float> xs(W * H), ys(W * H), out(W * H);
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x) {
      xs[y * W + x] = (float)x + (float)(0.3 + amp * 3.0 * std::sin(2 * M_PI * y / 256.0));
      ys[y * W + x] = (float)y + (float)(0.3 + amp * 1.5 * std::sin(2 * M_PI * x / 256.0));
    }
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long y = 0; y < H; ++y)
      kyBSplineEvalPoints(c.data(), W, H, deg, xs.data() + y * W, ys.data() + y * W,
                          out.data() + y * W, W);
    const double t =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (t < best) best = t;
  }
  unsigned long long h = 1469598103934665603ull;
  for (float v : out) {
    unsigned u;
    std::memcpy(&u, &v, sizeof u);
    h = (h ^ u) * 1099511628211ull;
  }
  std::printf("degree %d amplitude %.2f: best of %d %.2f ms per 1024^2 points, hash %016llx\n",
              deg, amp, reps, best, h);
  return 0;
}
