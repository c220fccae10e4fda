// Accuracy of the engine on synthetic particle images with a known
// displacement: a uniform sub-pixel shift, a sinusoidal field refined pass
// by pass, the same field on 1 and on 8 threads, and a larger pair with a
// three-step window refinement.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/particle_images.h"
#include "core/amalloc.h"
#include "piv/corrloop_testutil.h"
#include "piv/process.h"

using kytest::setVec;

namespace {

// One engine run on a float image pair: facade defaults, B-spline
// deformation and prediction, dt = 10000 so that the result is in pixels.
struct AccRun {
  PIV_Input p{};
  OutputVar out{};
  Vok_Real **a = nullptr, **b = nullptr;
  AccRun(const kyparticles::Params &sp, const kyparticles::Field &f) {
    DefaultValuesFacade(&p, nullptr, nullptr);
    initVecsIvar(&p);
    p.ImgH = sp.H, p.ImgW = sp.W;
    p.dt = 10000.0f;
    p.FlagLog = 0;
    p.Out = quiet;
    p.TipoImg = 3;
    kytest::setTwoPasses(p, -4);
    p.numInitIt = 1;
    p.NIterazioni = 2;
    p.IntIniz = p.IntFin = 53;
    p.IntVel = 53;
    const kyparticles::Pair pair = kyparticles::makePair(sp, f);
    a = KyAlloc2D<Vok_Real>(sp.H, sp.W);
    b = KyAlloc2D<Vok_Real>(sp.H, sp.W);
    for (size_t k = 0; k < pair.a.size(); ++k) {
      a[0][k] = (float)std::round(pair.a[k]);
      b[0][k] = (float)std::round(pair.b[k]);
    }
    p.rImgA = a, p.rImgB = b;
    InitOutVar(&out);
  }
  ~AccRun() {
    FreeOutVar(&out);
    DeallocaVecsIvar(&p);
    KyFree(a);
    KyFree(b);
  }
  static int quiet(Vok_Real, int, void *) { return 0; }
};

// Largest and rms error of the grid points whose window lies at least
// 'margin' pixels inside the image.
struct Err {
  double max = 0, rms = 0;
  int n = 0, invalid = 0;
};

Err gridError(Vok_Real **x, Vok_Real **y, Vok_Real **u, Vok_Real **v, Vok_Real **info, int nr, int nc, int H, int W,
              double margin, const kyparticles::Field &f) {
  Err e;
  double s2 = 0;
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) {
      const double xx = x[i][j], yy = y[i][j];
      if (xx < margin || yy < margin || xx > W - margin || yy > H - margin) continue;
      double dx, dy;
      f(xx, yy, &dx, &dy);
      const double ex = u[i][j] - dx, ey = v[i][j] - dy;
      const double m = std::sqrt(ex * ex + ey * ey);
      e.max = std::max(e.max, m);
      s2 += m * m;
      ++e.n;
      if (info != nullptr && !(std::fabs(info[i][j]) > 0.001f)) ++e.invalid;
    }
  e.rms = e.n ? std::sqrt(s2 / e.n) : 0.0;
  return e;
}

// Error of the state's grid during a run (positions of the current pass).
Err stateError(const PIV_State *s, double margin, const kyparticles::Field &f) {
  Err e;
  double s2 = 0;
  for (int i = 1; i <= s->NRig; ++i)
    for (int j = 1; j <= s->NCol; ++j) {
      const double xx = (j - 1) * s->WOverlap + 0.5 * s->WCellaEff, yy = (i - 1) * s->HOverlap + 0.5 * s->HCellaEff;
      if (xx < margin || yy < margin || xx > s->ImgW - margin || yy > s->ImgH - margin) continue;
      double dx, dy;
      f(xx, yy, &dx, &dy);
      const double m = std::hypot(s->u[i][j] - dx, s->v[i][j] - dy);
      e.max = std::max(e.max, m);
      s2 += m * m;
      ++e.n;
    }
  e.rms = e.n ? std::sqrt(s2 / e.n) : 0.0;
  return e;
}

kyparticles::Field sinusoid() {
  return [](double x, double y, double *dx, double *dy) {
    *dx = 3.0 * std::sin(2.0 * M_PI * y / 128.0);
    *dy = 1.5 * std::sin(2.0 * M_PI * x / 128.0);
  };
}

}  // namespace

TEST(ProcessAccuracy, UniformSubPixelShift) {
  // Windows 64 -> 32 -> 32, cubic B-spline deformation and prediction.
  // With cubic B-splines, 2-px particles carry an interpolation bias of
  // about 0.015 px at this shift (the same figure comes out of an ideal
  // cubic B-spline resampling of the pair); 3-px particles, or a
  // higher-degree spline on the 2-3 px pair, bring every vector within
  // 0.02 px.
  struct Case {
    double dMin, dMax;
    int code;
  } cases[] = {{3.0, 3.0, 53}, {2.0, 3.0, 57}};
  for (const Case &c : cases) {
    kyparticles::Params sp;
    sp.H = sp.W = 256;
    sp.dMin = c.dMin, sp.dMax = c.dMax;
    const auto f = kyparticles::uniform(2.3, -1.4);
    AccRun r(sp, f);
    r.p.IntIniz = r.p.IntFin = c.code;
    ASSERT_EQ(Process(&r.p, &r.out), 0);
    EXPECT_EQ(r.out.NRig, (256 - 32) / 16 + 1);
    EXPECT_EQ(r.out.NCol, (256 - 32) / 16 + 1);
    EXPECT_EQ(r.out.WCella, 32);
    const Err e =
        gridError(r.out.x, r.out.y, r.out.u, r.out.v, r.out.Info, r.out.NRig, r.out.NCol, 256, 256, 24.0, f);
    EXPECT_GT(e.n, 150);
    EXPECT_LT(e.max, 0.02) << "code " << c.code << " rms " << e.rms;
    EXPECT_EQ(e.invalid, 0);
    EXPECT_EQ(r.out.NVect, r.out.NRig * r.out.NCol);
    EXPECT_GT(r.out.Fc, 0.95f);  // the deformed images match
  }
}

TEST(ProcessAccuracy, SinusoidalFieldRefinesPassByPass) {
  kyparticles::Params sp;
  sp.H = sp.W = 256;
  const auto f = sinusoid();
  AccRun r(sp, f);
  r.p.NIterazioni = 3;
  static std::vector<Err> perPass;
  static kyparticles::Field field;
  perPass.clear();
  field = f;
  r.p.Out = [](Vok_Real, int code, void *st) {
    if (code == 0) perPass.push_back(stateError(static_cast<PIV_State *>(st), 40.0, field));
    return 0;
  };
  ASSERT_EQ(Process(&r.p, &r.out), 0);
  ASSERT_EQ(perPass.size(), 4u);  // passes 0, 1, 2, 3
  const Err last = gridError(r.out.x, r.out.y, r.out.u, r.out.v, nullptr, r.out.NRig, r.out.NCol, 256, 256, 40.0, f);
  EXPECT_NEAR(last.rms, perPass.back().rms, 1e-6);
  EXPECT_LT(last.rms, 0.25 * perPass.front().rms) << "first " << perPass.front().rms << " last " << last.rms;
  EXPECT_LT(perPass[1].rms, perPass[0].rms);
  // What remains is the modulation of a 32-px window on a 128-px wave.
  EXPECT_LT(last.rms, 0.3);
}

TEST(ProcessAccuracy, SameFieldOnOneAndEightThreads) {
  kyparticles::Params sp;
  sp.H = 192, sp.W = 224;
  const auto f = sinusoid();
  const int saved = omp_get_max_threads();
  AccRun one(sp, f), eight(sp, f);
  one.p.FlagNumThreads = 1;
  eight.p.FlagNumThreads = 8;
  ASSERT_EQ(Process(&one.p, &one.out), 0);
  ASSERT_EQ(Process(&eight.p, &eight.out), 0);
  omp_set_num_threads(saved);
  ASSERT_EQ(one.out.NRig, eight.out.NRig);
  ASSERT_EQ(one.out.NCol, eight.out.NCol);
  EXPECT_EQ(one.out.NVect, eight.out.NVect);
  for (int i = 1; i <= one.out.NRig; ++i)
    for (int j = 1; j <= one.out.NCol; ++j) {
      ASSERT_EQ(one.out.u[i][j], eight.out.u[i][j]) << i << "," << j;
      ASSERT_EQ(one.out.v[i][j], eight.out.v[i][j]) << i << "," << j;
      ASSERT_EQ(one.out.Info[i][j], eight.out.Info[i][j]) << i << "," << j;
    }
  for (int k = 0; k < one.out.Proc.NumIt; ++k) EXPECT_EQ(one.out.Proc.Fc[k], eight.out.Proc.Fc[k]);
}

TEST(ProcessAccuracy, ThreeStepRefinementWithHalfOverlap) {
  // Windows 64 -> 32 -> 16 at 50 % overlap (the benchmark's schedule on a
  // smaller pair), B-spline deformation.
  kyparticles::Params sp;
  sp.H = sp.W = 320;
  const auto f = sinusoid();
  AccRun r(sp, f);
  setVec(r.p.HCellaVec, r.p.numHCellaVec, {64, 32, 16});
  setVec(r.p.WCellaVec, r.p.numWCellaVec, {64, 32, 16});
  setVec(r.p.HOverlapVec, r.p.numHOverlapVec, {32, 16, 8});
  setVec(r.p.WOverlapVec, r.p.numWOverlapVec, {32, 16, 8});
  r.p.numInitIt = 2;
  r.p.NIterazioni = 2;
  ASSERT_EQ(Process(&r.p, &r.out), 0);
  EXPECT_EQ(r.out.NRig, (320 - 16) / 8 + 1);
  EXPECT_EQ(r.out.WCella, 16);
  ASSERT_EQ(r.out.Proc.NumIt, 4);
  EXPECT_EQ(r.out.Proc.W[0], (320 - 64) / 32 + 1);
  EXPECT_EQ(r.out.Proc.W[1], (320 - 32) / 16 + 1);
  EXPECT_EQ(r.out.Proc.W[3], (320 - 16) / 8 + 1);
  const Err e = gridError(r.out.x, r.out.y, r.out.u, r.out.v, r.out.Info, r.out.NRig, r.out.NCol, 320, 320, 24.0, f);
  EXPECT_LT(e.rms, 0.1);
  EXPECT_GT(r.out.NVect, (int)(0.95 * r.out.NRig * r.out.NCol));
}

