/* Hand-run benchmark of the calibration solver (not built by CMake): the
 * default procedure on two synthetic cameras seeing three target planes of
 * side x side dots, 0.05 px of noise.
 *   g++ -O3 -std=c++17 -fopenmp -I.. -I../tests/calibration bench_calibration.cpp \
 *       -L../build -lkovra -Wl,-rpath,$PWD/../build -o /tmp/bench_cal && /tmp/bench_cal [side] [runs]
 * Prints the best and median wall time of calibrazione per thread count. */
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "test_solver_util.h"

int main(int argc, char **argv) {
  const int side = argc > 1 ? std::atoi(argv[1]) : 17;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  for (int threads : {1, 4, 8}) {
    omp_set_num_threads(threads);
    std::vector<double> t;
    double rms = 0;
    for (int r = 0; r < runs; ++r) {
      soltest::Synth s(2, {-10.0, 0.0, 10.0}, 12, 0.05, {}, side);
      const double t0 = omp_get_wtime();
      const int rc = calibrazione(s.get(), nullptr, nullptr);
      t.push_back(omp_get_wtime() - t0);
      if (rc != 0) std::printf("calibrazione returned %d\n", rc);
      rms = s.rms(0);
    }
    std::sort(t.begin(), t.end());
    std::printf("side %d (%d points per camera), %d thread(s): best %.1f ms, median %.1f ms, rms %.3f px\n",
                side, 3 * side * side, threads, 1e3 * t.front(), 1e3 * t[t.size() / 2], rms);
  }
  return 0;
}
