/* Volume B-splines: prefilter, evaluator and pre-interpolation, checked
 * against the samples, polynomials, the image routines and brute force. */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "kernels/bspline.h"
#include "kernels/bspline3d.h"

namespace {

/* A volume v[y][x][z] owned by the test. */
struct Vol {
  // W, H and D are the x, y and z extents, but storage is indexed v[y][x][z], so the allocation
  // below passes height first, then width, then depth, each narrowed to int.
  long W, H, D;
  float ***v;
  Vol(long w, long h, long d) : W(w), H(h), D(d), v(KyAlloc3D<float>((int)h, (int)w, (int)d)) {}
  // The volume owns its storage and frees it in the destructor, so copying is deleted: two copies
  // would both free the same pointer.
  ~Vol() { KyFree(v); }
  Vol(const Vol &) = delete;
  Vol &operator=(const Vol &) = delete;
  // f is called with (x, y, z) while the loops run in storage order y, x, z, with z innermost.
  void fill(const std::function<float(long, long, long)> &f) {
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x)
        for (long z = 0; z < D; ++z) v[y][x][z] = f(x, y, z);
  }
  // Reads o by this volume's extents, so o must be at least as large on every axis.
  void copyFrom(const Vol &o) { fill([&](long x, long y, long z) { return o.v[y][x][z]; }); }
  // Used to scale tolerances to the size of the coefficients; gives 0 for an all-zero volume.
  float maxAbs() const {
    float m = 0;
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x)
        for (long z = 0; z < D; ++z) m = std::fmax(m, std::fabs(v[y][x][z]));
    return m;
  }
};

// A fixed seed gives the same uniform values in [-1, 1) on every run, so failures repeat.
void fillNoise(Vol &vol, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  vol.fill([&](long, long, long) { return d(rng); });
}

// Degree 20 is the highest accepted by the prefilter; 1 and 21 are rejected, as
// InvalidDegreeAndArguments checks.
const long kDegrees[] = {2, 3, 5, 7, 20};

// Prefiltering followed by evaluation at every grid node must give back the samples, which is the
// interpolation property of the coefficients.
TEST(BSpline3DPrefilter, ReproducesSamplesAtIntegerPositions) {
  for (long deg : kDegrees) {
    /* Every axis at least 11 samples: the degree-20 support then stays in
     * the single-reflection range at every integer position. */
    Vol s(13, 11, 12), c(13, 11, 12);
    // The seed changes with the degree, so each degree sees different noise.
    fillNoise(s, 7 + (unsigned)deg);
    // The output goes to c, so s stays as the reference samples.
    ASSERT_EQ(SamplesToCoefficients_3D(s.v, c.v, s.W, s.H, s.D, deg), 0);
    // Relative plus absolute tolerance: with a largest coefficient of 10 the bound is 2e-6 + 1e-6
    // = 3e-6.
    const float tol = 2e-7f * c.maxAbs() + 1e-6f;
    float worst = 0;
    for (long y = 0; y < s.H; ++y)
      for (long x = 0; x < s.W; ++x)
        for (long z = 0; z < s.D; ++z) {
          // The evaluator takes sizes in W, H, D order and the position as x, y, z, unlike the
          // v[y][x][z] storage.
          const float got = InterpolatedValue_3D(c.v, c.W, c.H, c.D, deg, (float)x, (float)y,
                                                 (float)z);
          worst = std::fmax(worst, std::fabs(got - s.v[y][x][z]));
        }
    EXPECT_LT(worst, tol) << "degree " << deg;
  }
}

TEST(BSpline3DPrefilter, ConstantVolumeStaysConstant) {
  for (long deg : kDegrees) {
    Vol c(12, 14, 11);
    c.fill([](long, long, long) { return 2.5f; });
    // The _Ori variant with a null output converts the volume in place, so c now holds
    // coefficients.
    ASSERT_EQ(SamplesToCoefficients_3D_Ori(c.v, nullptr, c.W, c.H, c.D, deg), 0);
    for (long y = 0; y < c.H; ++y)
      for (long x = 0; x < c.W; ++x)
        for (long z = 0; z < c.D; ++z) ASSERT_NEAR(c.v[y][x][z], 2.5f, 2.5e-6f) << deg;
    // The positions (t, 12.9 - t, 0.5 t) cover the volume diagonally; for example t = 10 gives
    // (10, 2.9, 5), all inside 12 x 14 x 11.
    for (float t : {0.0f, 3.3f, 5.5f, 7.81f, 10.0f})
      EXPECT_NEAR(InterpolatedValue_3D(c.v, c.W, c.H, c.D, deg, t, 12.9f - t, 0.5f * t), 2.5f,
                  1e-5f)
          << "degree " << deg << " t " << t;
  }
}

/* A field of degree 1 in x and y and 2 in z: reproduced exactly by the
 * spline far enough from the borders that the mirror no longer matters. */
float polyField(double x, double y, double z) {
  // Each of x and y appears at most linearly in every term, including x*y*z, while z appears up to
  // z*z, hence degree 1, 1 and 2.
  return (float)(0.5 + 0.02 * x - 0.03 * y + 0.01 * z + 0.001 * x * y - 0.0005 * y * z +
                 0.0002 * x * z + 0.0004 * z * z + 0.00001 * x * y * z);
}

TEST(BSpline3DEvaluate, ReproducesLowOrderPolynomialInside) {
  // With N = 56 the sampled box [25, 31) lies about 25 samples from every face.
  const long N = 56;
  Vol c(N, N, N);
  c.fill([](long x, long y, long z) { return polyField(x, y, z); });
  Vol s(N, N, N);
  s.copyFrom(c);
  for (long deg : {2L, 3L, 5L, 7L}) {
    // The prefilter below overwrites c in place, so the samples are restored from s for each
    // degree.
    c.copyFrom(s);
    ASSERT_EQ(SamplesToCoefficients_3D(c.v, nullptr, N, N, N, deg), 0);
    // Reseeding per degree makes every degree evaluate the same 200 positions.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(25.0f, 31.0f);
    float worst = 0;
    for (int k = 0; k < 200; ++k) {
      const float x = pos(rng), y = pos(rng), z = pos(rng);
      worst = std::fmax(worst, std::fabs(InterpolatedValue_3D(c.v, N, N, N, deg, x, y, z) -
                                         polyField(x, y, z)));
    }
    EXPECT_LT(worst, 2e-5f) << "degree " << deg;
  }
}

// With a depth of one, the volume prefilter must match the image prefilter bit for bit.
TEST(BSpline3DPrefilter, DepthOneEqualsImagePrefilter) {
  const long W = 17, H = 9;
  for (long deg : kDegrees) {
    Vol s(W, H, 1), c(W, H, 1);
    fillNoise(s, 11);
    // Row-major image, index y * W + x, as SamplesToCoefficients expects with width then height.
    std::vector<float> img((size_t)(W * H));
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x) img[(size_t)(y * W + x)] = s.v[y][x][0];
    ASSERT_EQ(SamplesToCoefficients(img.data(), W, H, deg), 0);
    // ASSERT_EQ demands exact equality, so an axis of length one passes its values through
    // unchanged.
    ASSERT_EQ(SamplesToCoefficients_3D_Ori(s.v, c.v, W, H, 1, deg), 0);
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x)
        ASSERT_EQ(c.v[y][x][0], img[(size_t)(y * W + x)]) << deg << " " << x << " " << y;
    /* A depth of one never fits the single-reflection range. */
    EXPECT_EQ(InterpolatedValue_3D(c.v, W, H, 1, deg, 4.0f, 4.0f, 0.0f), 0.0f);
  }
}

// A volume that does not vary along z must evaluate like the 2-D spline of one of its slices,
// whatever z is.
TEST(BSpline3DEvaluate, VolumeConstantAlongZMatchesImageSpline) {
  const long W = 15, H = 12, D = 11;
  for (long deg : kDegrees) {
    Vol c(W, H, D);
    std::vector<float> img((size_t)(W * H));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float &p : img) p = d(rng);
    c.fill([&](long x, long y, long) { return img[(size_t)(y * W + x)]; });
    ASSERT_EQ(SamplesToCoefficients(img.data(), W, H, deg), 0);
    // In place, with a null output.
    ASSERT_EQ(SamplesToCoefficients_3D(c.v, nullptr, W, H, D, deg), 0);
    const float tol = 2e-7f * c.maxAbs() + 1e-6f;
    // x and y reach 0.4 beyond the grid on both sides, so evaluation close to the mirrored borders
    // is compared too; z stays inside [0, 10].
    std::uniform_real_distribution<float> px(-0.4f, 14.4f), py(-0.4f, 11.4f), pz(0.0f, 10.0f);
    for (int k = 0; k < 100; ++k) {
      const float x = px(rng), y = py(rng), z = pz(rng);
      EXPECT_NEAR(InterpolatedValue_3D(c.v, W, H, D, deg, x, y, z),
                  InterpolatedValue_2D(img.data(), W, H, deg, x, y), tol)
          << "degree " << deg << " at " << x << "," << y << "," << z;
    }
  }
}

// The out-of-place call must leave its source untouched and give bitwise the same result as the
// in-place call.
TEST(BSpline3DPrefilter, OutputVolumeAndDegenerateShapes) {
  const long W = 9, H = 10, D = 8;
  Vol s(W, H, D), keep(W, H, D), out(W, H, D), inplace(W, H, D);
  fillNoise(s, 21);
  keep.copyFrom(s);
  inplace.copyFrom(s);
  ASSERT_EQ(SamplesToCoefficients_3D_Ori(s.v, out.v, W, H, D, 3), 0);
  ASSERT_EQ(SamplesToCoefficients_3D_Ori(inplace.v, nullptr, W, H, D, 3), 0);
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x)
      for (long z = 0; z < D; ++z) {
        ASSERT_EQ(s.v[y][x][z], keep.v[y][x][z]);
        ASSERT_EQ(out.v[y][x][z], inplace.v[y][x][z]);
      }

  /* One sample wide: copied along x, converted along y and z, i.e. the
   * coefficients of the (y, z) image. */
  Vol thin(1, H, D), thinOut(1, H, D);
  fillNoise(thin, 4);
  std::vector<float> img((size_t)(H * D));
  for (long y = 0; y < H; ++y)
    for (long z = 0; z < D; ++z) img[(size_t)(y * D + z)] = thin.v[y][0][z];
  // The (y, z) slice is passed as an image of width D and height H, so z plays the role of x.
  ASSERT_EQ(SamplesToCoefficients(img.data(), D, H, 5), 0);
  // Only a 1e-5 tolerance is required here, not bitwise equality.
  ASSERT_EQ(SamplesToCoefficients_3D_Ori(thin.v, thinOut.v, 1, H, D, 5), 0);
  for (long y = 0; y < H; ++y)
    for (long z = 0; z < D; ++z)
      EXPECT_NEAR(thinOut.v[y][0][z], img[(size_t)(y * D + z)], 1e-5f);
}

TEST(BSpline3DPrefilter, InvalidDegreeAndArguments) {
  Vol s(6, 5, 4), keep(6, 5, 4);
  fillNoise(s, 2);
  keep.copyFrom(s);
  for (long deg : {1L, 21L, -3L}) {
    // The degree error is printed to stdout, so it is captured on each pass to check the exact
    // text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(SamplesToCoefficients_3D_Ori(s.v, nullptr, 6, 5, 4, deg), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid spline degree\n");
  }
  // A null input or a negative width returns -1; a zero width returns 0. The loop after these
  // calls checks that none of them changed s.
  EXPECT_EQ(SamplesToCoefficients_3D_Ori(nullptr, nullptr, 6, 5, 4, 3), -1);
  EXPECT_EQ(SamplesToCoefficients_3D_Ori(s.v, nullptr, -1, 5, 4, 3), -1);
  EXPECT_EQ(SamplesToCoefficients_3D_Ori(s.v, nullptr, 0, 5, 4, 3), 0);
  for (long y = 0; y < 5; ++y)
    for (long x = 0; x < 6; ++x)
      for (long z = 0; z < 4; ++z) ASSERT_EQ(s.v[y][x][z], keep.v[y][x][z]);
}

// Every invalid position or argument must give exactly 0.0, not a mirrored or clamped value.
TEST(BSpline3DEvaluate, OutsideRangeAndDegenerateInputsGiveZero) {
  Vol c(8, 8, 8);
  c.fill([](long, long, long) { return 1.0f; });
  ASSERT_EQ(SamplesToCoefficients_3D(c.v, nullptr, 8, 8, 8, 3), 0);
  // Positions exactly on the first and last nodes (x = 0, y = 7) are still in range.
  EXPECT_NEAR(InterpolatedValue_3D(c.v, 8, 8, 8, 3, 0.0f, 7.0f, 3.5f), 1.0f, 1e-6f);
  EXPECT_EQ(InterpolatedValue_3D(c.v, 8, 8, 8, 3, -7.0f, 3.0f, 3.0f), 0.0f);
  EXPECT_EQ(InterpolatedValue_3D(c.v, 8, 8, 8, 3, 3.0f, 3.0f, 14.0f), 0.0f);
  EXPECT_EQ(InterpolatedValue_3D(c.v, 8, 8, 8, 3, 3.0f, NAN, 3.0f), 0.0f);
  EXPECT_EQ(InterpolatedValue_3D(c.v, 8, 8, 8, 3, 3.0f, 3.0f, 3e30f), 0.0f);
  EXPECT_EQ(InterpolatedValue_3D(c.v, 8, 8, 8, -1, 3.0f, 3.0f, 3.0f), 0.0f);
  EXPECT_EQ(InterpolatedValue_3D(c.v, 8, 8, 8, 21, 3.0f, 3.0f, 3.0f), 0.0f);
  EXPECT_EQ(InterpolatedValue_3D(nullptr, 8, 8, 8, 3, 3.0f, 3.0f, 3.0f), 0.0f);

  // Selects an evaluator for degree 3 and these sizes; its result must match InterpolatedValue_3D
  // bitwise.
  fptrInterpolatedValue_3D f = nullptr;
  SetFunction_InterpolatedValue_3D(3, 8, 8, 8, &f);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(c.v, 8, 8, 8, 3, 2.3f, 4.1f, 5.9f), InterpolatedValue_3D(c.v, 8, 8, 8, 3, 2.3f, 4.1f, 5.9f));
  // Spost_BSpline1 takes the same arguments in the same order.
  EXPECT_EQ(Spost_BSpline1(c.v, 8, 8, 8, 3, 2.3f, 4.1f, 5.9f), InterpolatedValue_3D(c.v, 8, 8, 8, 3, 2.3f, 4.1f, 5.9f));
}

TEST(BSpline3DDisplacement, InitSpostPrefiltersThreeVolumes) {
  const long W = 10, H = 9, D = 8;
  Vol u(W, H, D), v(W, H, D), w(W, H, D), ref(W, H, D);
  fillNoise(u, 1);
  fillNoise(v, 2);
  fillNoise(w, 3);
  Vol *vols[3] = {&u, &v, &w};
  Vol keep0(W, H, D);
  keep0.copyFrom(u);
  // InitSpost_BSpline takes height, width and depth in that order. A degree of 1 is refused with
  // -1, and the loop below checks that u was left untouched.
  EXPECT_EQ(InitSpost_BSpline(u.v, v.v, w.v, (int)H, (int)W, (int)D, 1), -1);
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x)
      for (long z = 0; z < D; ++z) ASSERT_EQ(u.v[y][x][z], keep0.v[y][x][z]);

  // Samples are recorded in y, x, z order, the same order the check below walks with i.
  std::vector<std::vector<float>> samples;
  for (Vol *p : vols) {
    samples.emplace_back();
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x)
        for (long z = 0; z < D; ++z) samples.back().push_back(p->v[y][x][z]);
  }
  // On success all three volumes hold coefficients in place, so evaluating at a node must give
  // back that node's sample.
  ASSERT_EQ(InitSpost_BSpline(u.v, v.v, w.v, (int)H, (int)W, (int)D, 5), 0);
  for (int k = 0; k < 3; ++k) {
    size_t i = 0;
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x)
        for (long z = 0; z < D; ++z, ++i)
          ASSERT_NEAR(Spost_BSpline1(vols[k]->v, (int)W, (int)H, (int)D, 5, (float)x, (float)y,
                                     (float)z),
                      samples[(size_t)k][i], 1e-5f)
              << "volume " << k;
  }
}

/* The pre-interpolation routines combined with the last axis give the
 * evaluator's value wherever the support stays within one reflection. */
TEST(BSpline3DPreInterpolation, CombinesToTheEvaluator) {
  const long W = 14, H = 12, D = 13;
  for (long deg : kDegrees) {
    if (deg == 20) continue; /* no position of these sizes fits degree 20's support */
    Vol u(W, H, D), v(W, H, D), w(W, H, D);
    fillNoise(u, 31);
    fillNoise(v, 32);
    fillNoise(w, 33);
    ASSERT_EQ(InitSpost_BSpline(u.v, v.v, w.v, (int)H, (int)W, (int)D, (int)deg), 0);

    // For every degree tested, the selector must return the generic routines.
    fptrBS_Int1D_uvw int1D = nullptr;
    fptrBS_PreInt2Dz_uvw pre = nullptr;
    fptrCalcolaPesi weights = nullptr;
    SetFunctions_Extrapolate_Vel_BSpline((int)deg, &int1D, &pre, &weights);
    ASSERT_EQ(int1D, &BS_Int1D_uvw);
    ASSERT_EQ(pre, &BS_PreInt2Dz_uvw);
    ASSERT_EQ(weights, &CalcolaPesi);

    std::mt19937 rng(9);
    // Positions run from -1 up to each size, so some fall beyond the last node or before the
    // first.
    std::uniform_real_distribution<float> px(-1.0f, (float)W), py(-1.0f, (float)H),
        pz(-1.0f, (float)D);
    // The tolerance scales with all three volumes' coefficients together.
    const float tol = 2e-6f * (u.maxAbs() + v.maxAbs() + w.maxAbs());
    for (int k = 0; k < 60; ++k) {
      const float x = px(rng), y = py(rng), z = pz(rng);
      // The base node of the support: odd degrees floor, even degrees round. For x = 3.7, degree 3
      // gives base 3 and offset 0.7, while degree 2 gives base 4 and offset -0.3.
      auto base = [&](float p) {
        return (deg & 1) ? std::floor(p) : std::floor(p + 0.5f);
      };
      // A degree-n spline has n + 1 taps per axis.
      std::vector<float> wx((size_t)deg + 1), wy((size_t)deg + 1), wz((size_t)deg + 1);
      weights(wx.data(), deg, x - base(x));
      weights(wy.data(), deg, y - base(y));
      weights(wz.data(), deg, z - base(z));
      std::vector<long> ix((size_t)deg + 1), iy((size_t)deg + 1), iz((size_t)deg + 1);
      std::vector<float> oU((size_t)deg + 1), oV((size_t)deg + 1), oW((size_t)deg + 1);
      // pre reduces x and y with their weights, leaving deg + 1 partial sums per component along
      // z. It also fills the index arrays.
      pre(u.v, v.v, w.v, W, H, D, oU.data(), oV.data(), oW.data(), wx.data(), wy.data(),
          ix.data(), iy.data(), iz.data(), deg, x, y, z);
      float ru = 0, rv = 0, rw = 0;
      // Applying the z weights to those partial sums must reproduce the full 3-D evaluation.
      int1D(oU.data(), oV.data(), oW.data(), wz.data(), &ru, &rv, &rw, deg);
      const float eu = InterpolatedValue_3D(u.v, W, H, D, deg, x, y, z);
      const float ev = InterpolatedValue_3D(v.v, W, H, D, deg, x, y, z);
      const float ew = InterpolatedValue_3D(w.v, W, H, D, deg, x, y, z);
      EXPECT_NEAR(ru, eu, tol) << deg << " at " << x << "," << y << "," << z;
      EXPECT_NEAR(rv, ev, tol) << deg;
      EXPECT_NEAR(rw, ew, tol) << deg;

      std::vector<float> oY((size_t)deg + 1);
      // BS_PreInt2D instead reduces x and z with wx and wz, leaving sums along y, and returns 0.0.
      // The index arrays from the previous call are passed again.
      EXPECT_EQ(BS_PreInt2D(v.v, W, H, D, oY.data(), wx.data(), wz.data(), ix.data(),
                            iy.data(), iz.data(), deg, x, y, z),
                0.0f);
      EXPECT_NEAR(BS_Int1D(oY.data(), wy.data(), deg), ev, tol) << deg;
    }
  }
}

TEST(BSpline3DPreInterpolation, FarPositionsStayInsideAndNegativeDegree) {
  const long N = 6, deg = 3;
  Vol c(N, N, N);
  c.fill([](long, long, long) { return 1.0f; });
  // Equal weights summing to 1, so on the all-ones volume every partial sum must be 1.
  float wts[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  long ix[4], iy[4], iz[4];
  float oU[4], oV[4], oW[4];
  /* Positions far outside or not finite: every index stays in the volume
   * (checked by the sanitizer build) and the weights of a constant sum up. */
  for (float p : {-1e6f, -9.0f, 17.5f, 1e12f, INFINITY, NAN}) {
    // x is p and z is -p, so both axes get the extreme values, one on each side.
    BS_PreInt2Dz_uvw(c.v, c.v, c.v, N, N, N, oU, oV, oW, wts, wts, ix, iy, iz, deg, p, 2.0f,
                     -p);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(oU[k], 1.0f, 1e-6f) << p;
      // Only the x and z indices are checked after this call.
      ASSERT_TRUE(ix[k] >= 0 && ix[k] < N && iz[k] >= 0 && iz[k] < N) << p;
    }
    // Here y takes the extreme value.
    BS_PreInt2D(c.v, N, N, N, oU, wts, wts, ix, iy, iz, deg, 2.0f, p, 3.0f);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(oU[k], 1.0f, 1e-6f) << p;
  }
  /* Degenerate volume one sample long on every axis. */
  Vol one(1, 1, 1);
  one.v[0][0][0] = 4.0f;
  // A single sample: every reduction gives that sample, 4, for any position.
  BS_PreInt2D(one.v, 1, 1, 1, oU, wts, wts, ix, iy, iz, deg, 0.3f, 0.0f, -2.0f);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(oU[k], 4.0f, 1e-6f);

  /* Negative degree: nothing written, sums 0.0. */
  oU[0] = oV[0] = oW[0] = 7.0f;
  // Degree -1 must leave the outputs untouched.
  BS_PreInt2Dz_uvw(c.v, c.v, c.v, N, N, N, oU, oV, oW, wts, wts, ix, iy, iz, -1, 1, 1, 1);
  EXPECT_EQ(oU[0], 7.0f);
  float ra = 5, rb = 5, rc = 5;
  // The three results are set to 0.0 rather than left at 5.
  BS_Int1D_uvw(wts, wts, wts, wts, &ra, &rb, &rc, -1);
  EXPECT_EQ(ra, 0.0f);
  EXPECT_EQ(rb, 0.0f);
  EXPECT_EQ(rc, 0.0f);
  EXPECT_EQ(BS_Int1D(wts, wts, -2), 0.0f);
  const float a[4] = {1, 2, 3, 4};
  // A weighted sum: 0.25 * (1 + 2 + 3 + 4) = 2.5.
  EXPECT_FLOAT_EQ(BS_Int1D(a, wts, 3), 2.5f);
}

}  // namespace
