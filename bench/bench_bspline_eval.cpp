/* Hand-run benchmark of the 2-D B-spline evaluator (not built by CMake).
 *   g++ -O3 -fopenmp -std=c++17 -I. bench/bench_bspline_eval.cpp -Lbuild -lkovra \
 *       -Wl,-rpath,$PWD/build -o /tmp/bench_bspline && /tmp/bench_bspline
 * Prints, per degree, the prefilter time of a 1024^2 image and the cost per
 * point of the single-point evaluator and of the batch evaluator (scattered
 * sub-pixel positions, as the deformation of an image uses them).
 */
#include <chrono>
#include <cstdio>
#include <vector>

#include "kernels/bspline.h"

int main() {
  const long W = 1024, H = 1024;
  std::vector<float> img(W * H);
  for (long i = 0; i < W * H; ++i) img[i] = (float)((i * 2654435761u) % 1000) / 1000.0f;
  std::vector<float> xs(W), ys(W), out(W);
  for (int deg : {3, 5, 7, 9, 20}) {
    std::vector<float> c = img;
    auto t0 = std::chrono::steady_clock::now();
    SamplesToCoefficients(c.data(), W, H, deg);
    auto t1 = std::chrono::steady_clock::now();
    fptrInterpolatedValue_2D f = SetFunction_InterpolatedValue_2D(deg, W, H);
    double sum = 0;
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x)
        sum += f(c.data(), W, H, deg, x + 0.37f + 0.3f * (float)((x * 7) % 5),
                 y + 0.61f - 0.2f * (float)((x * 3) % 7));
    auto t2 = std::chrono::steady_clock::now();
    double sum2 = 0;
    for (long y = 0; y < H; ++y) {
      for (long x = 0; x < W; ++x) {
        xs[x] = x + 0.37f + 0.3f * (float)((x * 7) % 5);
        ys[x] = y + 0.61f - 0.2f * (float)((x * 3) % 7);
      }
      kyBSplineEvalPoints(c.data(), W, H, deg, xs.data(), ys.data(), out.data(), W);
      for (long x = 0; x < W; ++x) sum2 += out[x];
    }
    auto t3 = std::chrono::steady_clock::now();
    double pre = std::chrono::duration<double, std::milli>(t1 - t0).count();
    double ev = std::chrono::duration<double, std::nano>(t2 - t1).count() / (W * H);
    double ev2 = std::chrono::duration<double, std::nano>(t3 - t2).count() / (W * H);
    std::printf(
        "degree %2d: prefilter %7.1f ms (1024^2), evaluation %6.1f ns/point, batch %6.1f "
        "ns/point (%.6f %.6f)\n",
        deg, pre, ev, ev2, sum, sum2);
  }
}
