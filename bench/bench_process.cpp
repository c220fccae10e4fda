// Benchmark of the engine driver: one 1024 x 1024 synthetic pair, windows
// 64 -> 32 -> 16 at 50 % overlap, B-spline deformation and prediction.
// Not built by CMake.  Build by hand against a built library, e.g.
//   g++ -O3 -fopenmp -std=c++17 -I. -Itests bench/bench_process.cpp
//       -Lbuild -lkovra -Wl,-rpath,$PWD/build -o /tmp/bench_process
//   /usr/bin/time -v /tmp/bench_process [threads] [size] [repeat] [degree] [intcorr]
// threads 0 (the default) uses every core; degree (default 3) is the
// B-spline degree of the deformation (IntIniz = IntFin = 50 + degree; the
// predictor stays at degree 3) and intcorr the sub-pixel estimator
// (default 0, the three-point Gaussian); with repeat > 1 the pair is run
// that many times and the fastest run is reported (the figures of a loaded
// machine scatter upwards).  Three passes, as bench/run.sh times them.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/amalloc.h"
#include "piv/process.h"
#include "apps/particle_images.h"

namespace {

int *vec(std::initializer_list<int> vals, int *num) {
  int *p = static_cast<int *>(std::malloc(vals.size() * sizeof(int)));
  int k = 0;
  for (int v : vals) p[k++] = v;
  *num = (int)vals.size();
  return p;
}

int quiet(Vok_Real, int, void *) { return 0; }

}  // namespace

int main(int argc, char **argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 0;
  const int N = argc > 2 ? std::atoi(argv[2]) : 1024;
  const int repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const int degree = argc > 4 ? std::atoi(argv[4]) : 3;
  const int intCorr = argc > 5 ? std::atoi(argv[5]) : 0;
  kyparticles::Params sp;
  sp.H = sp.W = N;
  const auto field = [](double x, double y, double *dx, double *dy) {
    *dx = 3.0 * std::sin(2.0 * M_PI * y / 256.0);
    *dy = 1.5 * std::sin(2.0 * M_PI * x / 256.0);
  };
  const kyparticles::Pair pair = kyparticles::makePair(sp, field);

  PIV_Input p{};
  DefaultValuesFacade(&p, nullptr, nullptr);
  initVecsIvar(&p);
  p.ImgH = p.ImgW = N;
  p.dt = 10000.0f;
  p.FlagLog = 0;
  p.Out = quiet;
  p.TipoImg = 3;
  p.FlagNumThreads = threads;
  p.HCellaVec = vec({64, 32, 16}, &p.numHCellaVec);
  p.WCellaVec = vec({64, 32, 16}, &p.numWCellaVec);
  p.HOverlapVec = vec({32, 16, 8}, &p.numHOverlapVec);
  p.WOverlapVec = vec({32, 16, 8}, &p.numWOverlapVec);
  p.MaxDispInCCVec = vec({-2}, &p.numMaxDispInCCVec);
  p.FlagCalcVelVec = vec({0}, &p.numFlagCalcVelVec);
  p.FlagWindowingVec = vec({0}, &p.numFlagWindowingVec);
  p.SemiDimCalcVelVec = vec({0}, &p.numSemiDimCalcVelVec);
  p.FlagDirectCorrVec = vec({0}, &p.numFlagDirectCorrVec);
  p.numInitIt = 2;
  p.NIterazioni = 1;
  p.IntIniz = p.IntFin = 50 + degree;
  p.IntVel = 53;
  p.IntCorr = intCorr; /* 0: three-point Gaussian, as bench/run.sh runs Kovra */
  p.FlagInt = 0;
  p.FlagBordo = 0;
  p.FlagFilt = 0;
  Vok_Real **a = KyAlloc2D<Vok_Real>(N, N), **b = KyAlloc2D<Vok_Real>(N, N);
  for (size_t k = 0; k < pair.a.size(); ++k) {
    a[0][k] = (float)std::round(pair.a[k]);
    b[0][k] = (float)std::round(pair.b[k]);
  }
  p.rImgA = a, p.rImgB = b;

  OutputVar out;
  InitOutVar(&out);
  int r = 0;
  double best = 1e30, bestInit = 1e30, bestProc = 1e30, bestDist = 1e30, bestExtr = 1e30;
  for (int k = 0; k < repeat; ++k) {
    if (k > 0) {
      FreeOutVar(&out);
      InitOutVar(&out);
    }
    const double t0 = omp_get_wtime();
    r = Process(&p, &out);
    best = std::min(best, omp_get_wtime() - t0);
    if (r != 0) break;
    bestInit = std::min(bestInit, out.tInit);
    bestProc = std::min(bestProc, out.tProc);
    bestDist = std::min(bestDist, out.tDistorte);
    bestExtr = std::min(bestExtr, out.tExtrVel);
  }
  double s2 = 0;
  int n = 0;
  if (r == 0)
    for (int i = 1; i <= out.NRig; ++i)
      for (int j = 1; j <= out.NCol; ++j) {
        const double x = out.x[i][j], y = out.y[i][j];
        if (x < 32 || y < 32 || x > N - 32 || y > N - 32) continue;
        double dx, dy;
        field(x, y, &dx, &dy);
        s2 += std::pow(out.u[i][j] - dx, 2) + std::pow(out.v[i][j] - dy, 2);
        ++n;
      }
  std::printf("code %d threads %d grid %dx%d valid %d rms %.4f px\n", r, omp_get_max_threads(), out.NCol, out.NRig,
              out.NVect, n ? std::sqrt(s2 / n) : 0.0);
  std::printf("best of %d: %.1f ms per pair (best tInit %.1f tProc %.1f tDistorte %.1f tExtrVel %.1f ms)\n",
              repeat, best * 1e3, bestInit * 1e3, bestProc * 1e3, bestDist * 1e3, bestExtr * 1e3);
  std::printf("last run: tTot %.3f s  tInit %.3f  tProc %.3f  tValid %.3f  tDistorte %.3f  tExtrVel %.3f\n", out.tTot, out.tInit,
              out.tProc, out.tValid, out.tDistorte, out.tExtrVel);
  FreeOutVar(&out);
  DeallocaVecsIvar(&p);
  KyFree(a);
  KyFree(b);
  return r == 0 ? 0 : 1;
}
