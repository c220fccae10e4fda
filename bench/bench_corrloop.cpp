/* Time of one correlation pass (Process_Cla_DoCo) over a 1024 x 1024 image
 * pair with 32 x 32 windows at 50 % overlap (63 x 63 windows), on one
 * thread and on all cores, for the plain scheme, the double correlation
 * with weighted windows and the direct correlation.  Not part of the build:
 *
 *   g++ -O3 -std=c++17 -fopenmp -I. bench/bench_corrloop.cpp -o build/bench_corrloop \
 *       -Lbuild -lkovra -lfftw3f -Wl,-rpath,$PWD/build
 *   build/bench_corrloop [repetitions]
 */
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/piv/corrloop_testutil.h"

int main(int argc, char **argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 15;
  const int cores = omp_get_num_procs();
  struct Schema {
    const char *nome;
    int windowing, direct;
    double dy, dx;
  };
  const Schema schemi[] = {{"plain FFT", 0, 0, 1.3, -0.7},
                           {"double FFT, weighted", 1, 0, 1.3, -0.7},
                           {"direct (sub-pixel shift)", 1, 1, 0.3, -0.2}};
  kytest::Stato st(1024, 1024, 32, 16);
  std::printf("%d x %d windows per pass\n", st.s->NRig, st.s->NCol);
  for (const Schema &sc : schemi) {
    st.pair(sc.dy, sc.dx);
    st.schema(sc.windowing, sc.direct);
    for (int nt : {1, 2, 4, cores}) {
      omp_set_num_threads(nt);
      Process_Cla_DoCo(st.s); /* warm-up */
      std::vector<double> t;
      for (int k = 0; k < reps; ++k) {
        const double t0 = omp_get_wtime();
        Process_Cla_DoCo(st.s);
        t.push_back(omp_get_wtime() - t0);
      }
      std::sort(t.begin(), t.end());
      std::printf("%-26s %2d thread(s): median %7.2f ms, best %7.2f ms (fallbacks %d)\n", sc.nome,
                  nt, 1e3 * t[t.size() / 2], 1e3 * t[0], st.s->ContErorreDc);
    }
  }
  return 0;
}
