/* B-spline camera model on rows built from a known affine camera. */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mapping/mapping.h"
#include "mapping_testutil.h"

namespace {

using maptest::camFwd;
using maptest::camInv;
using maptest::splineRow;

const double kWorld[][3] = {{0, 0, 0}, {12.3, -4.5, 2.2}, {-33.3, 41.7, -9.1}, {55, 60, 11.9}};

TEST(MappingBSpline, SplinesReproduceTheAffineCamera) {
  for (int n : {2, 3, 4, 5}) {
    SCOPED_TRACE(n);
    std::vector<double> r = splineRow(n);
    std::vector<float> fr(r.begin(), r.end());
    const int F = int(r[1]);
    for (const auto &w : kWorld) {
      double eX, eY, X, Y;
      camFwd(w[0], w[1], w[2], &eX, &eY);
      EXPECT_EQ(0, calbSpline(w[0], w[1], w[2], &X, &Y, r.data() + F));
      EXPECT_NEAR(eX, X, 1e-9);
      EXPECT_NEAR(eY, Y, 1e-9);
      float fX, fY;
      EXPECT_EQ(0, fCalbSpline(float(w[0]), float(w[1]), float(w[2]), &fX, &fY, fr.data() + F));
      EXPECT_NEAR(eX, fX, 2e-3);
      EXPECT_NEAR(eY, fY, 2e-3);

      /* The inverse spline, and its linearity in z. */
      double p[3] = {0, 0, w[2]}, ex, ey;
      EXPECT_EQ(0, calbSplinePhInv(p, r.data(), eX, eY));
      camInv(eX, eY, w[2], &ex, &ey);
      EXPECT_NEAR(ex, p[0], 1e-9);
      EXPECT_NEAR(ey, p[1], 1e-9);
      EXPECT_NEAR(w[0], p[0], 1e-9);
      float fp[3] = {0, 0, float(w[2])};
      EXPECT_EQ(0, fCalbSplinePhInv(fp, fr.data(), float(eX), float(eY)));
      EXPECT_NEAR(ex, fp[0], 1e-3);
    }
    /* Just outside the grids the border pieces extend the same affine map:
     * the first full piece starts at u = n, the last ends at u = N. */
    const double x = -100 + 10 * (n - 1.5), y = -100 + 10 * (22 + n + 0.5),
                 z = -30 + 5 * (n - 0.7);
    double X, Y, eX, eY;
    calbSpline(x, y, z, &X, &Y, r.data() + F);
    camFwd(x, y, z, &eX, &eY);
    EXPECT_NEAR(eX, X, 1e-8);
    EXPECT_NEAR(eY, Y, 1e-8);
  }
}

TEST(MappingBSpline, EvenDegreesAreContinuousAcrossKnots) {
  /* Degree 2 with a non-affine coefficient pattern: values just before and
   * after each knot of the inverse grid agree. */
  std::vector<double> r = splineRow(2, 0, [](double X, double Y, double *dx, double *dy) {
    *dx = 3 * std::sin(0.013 * X) + 0.001 * Y * Y / 100;
    *dy = std::cos(0.007 * Y);
  });
  for (double knot = -250; knot < 1200; knot += 50) { /* knots and mid-knots */
    double a[3] = {0, 0, 1.5}, b[3] = {0, 0, 1.5};
    calbSplinePhInv(a, r.data(), knot - 1e-7, 333);
    calbSplinePhInv(b, r.data(), knot + 1e-7, 333);
    EXPECT_NEAR(a[0], b[0], 1e-6) << knot;
    calbSplinePhInv(a, r.data(), 333, knot - 1e-7);
    calbSplinePhInv(b, r.data(), 333, knot + 1e-7);
    EXPECT_NEAR(a[1], b[1], 1e-6) << knot;
  }
}

TEST(MappingBSpline, NewtonMakesTheTwoDirectionsAgree) {
  /* The forward spline is 0.4 pixel off; the model follows the inverse. */
  std::vector<double> r = splineRow(3, 0.4);
  std::vector<float> fr(r.begin(), r.end());
  for (const auto &w : kWorld) {
    double eX, eY, X, Y;
    camFwd(w[0], w[1], w[2], &eX, &eY);
    EXPECT_EQ(0, calbSplinePh(w[0], w[1], w[2], &X, &Y, r.data()));
    EXPECT_NEAR(eX, X, 1e-6);
    EXPECT_NEAR(eY, Y, 1e-6);
    float fX, fY;
    EXPECT_EQ(0, fCalbSplinePh(float(w[0]), float(w[1]), float(w[2]), &fX, &fY, fr.data()));
    EXPECT_NEAR(eX, fX, 5e-3);
    EXPECT_NEAR(eY, fY, 5e-3);
  }
  /* A curved inverse map: the result maps back onto the world point. */
  std::vector<double> c = splineRow(3, 0, [](double X, double Y, double *dx, double *dy) {
    *dx = 2 * std::sin(X / 300);
    *dy = 1.5 * std::cos(Y / 250) + 1e-6 * X * Y;
  });
  for (const auto &w : kWorld) {
    double X, Y;
    EXPECT_EQ(0, calbSplinePh(w[0], w[1], w[2], &X, &Y, c.data()));
    double p[3] = {0, 0, w[2]};
    calbSplinePhInv(p, c.data(), X, Y);
    EXPECT_NEAR(w[0], p[0], 1e-6);
    EXPECT_NEAR(w[1], p[1], 1e-6);
  }
}

TEST(MappingBSpline, SingularInverseIsCountedAndKeepsTheForwardEstimate) {
  std::vector<double> r = splineRow(3, 0.4);
  const int K = int(r[2]);
  for (int s = 0; s < 4 * K; ++s) r[10 + s] = 1.0; /* constant inverse spline */
  std::vector<float> fr(r.begin(), r.end());
  double eX, eY, X, Y;
  calbSpline(5, 6, 7, &eX, &eY, r.data() + int(r[1]));
  ZeroFlagInvMapping();
  EXPECT_EQ(-1, calbSplinePh(5, 6, 7, &X, &Y, r.data()));
  EXPECT_EQ(1, GetFlagInvMapping());
  EXPECT_EQ(eX, X);
  EXPECT_EQ(eY, Y);
  float fX, fY;
  EXPECT_EQ(-1, fCalbSplinePh(5, 6, 7, &fX, &fY, fr.data()));
  EXPECT_EQ(2, GetFlagInvMapping());
  EXPECT_NEAR(eX, fX, 1e-3);
}

TEST(MappingBSpline, UnreachablePointDoesNotConverge) {
  /* World x along the inverse spline has a maximum near 50: x = 80 is never
   * reached. */
  std::vector<double> r = splineRow(3, 0, [](double X, double, double *dx, double *) {
    double x0, y0;
    camInv(X, 300, 0, &x0, &y0);
    *dx = 50 - 0.001 * (X - 400) * (X - 400) - x0;
  });
  std::vector<float> fr(r.begin(), r.end());
  ZeroFlagInvMapping();
  double X, Y;
  EXPECT_EQ(-1, calbSplinePh(80, 0, 0, &X, &Y, r.data()));
  EXPECT_TRUE(X != -100.0 || Y != -100.0);
  float fX, fY;
  EXPECT_EQ(-1, fCalbSplinePh(80, 0, 0, &fX, &fY, fr.data()));
  EXPECT_EQ(-100.f, fX);
  EXPECT_EQ(-100.f, fY);
  EXPECT_EQ(0, GetFlagInvMapping());
}

TEST(MappingBSpline, InversionUsesTheInverseSpline) {
  std::vector<double> r = splineRow(3, 0.4);
  std::vector<float> fr(r.begin(), r.end());
  float w[3] = {0, 0, 4};
  EXPECT_EQ(0, Img2Vol(w, r.data(), calbSplinePh, 512, 384));
  double ex, ey;
  camInv(512, 384, 4, &ex, &ey);
  EXPECT_NEAR(ex, w[0], 1e-4);
  EXPECT_NEAR(ey, w[1], 1e-4);
  double wd[3] = {0, 0, 4};
  EXPECT_EQ(0, Img2VolDouble(wd, r.data(), calbSplinePh, 512, 384));
  EXPECT_NEAR(ex, wd[0], 1e-9);
  float wf[3] = {0, 0, 4};
  EXPECT_EQ(0, FImg2Vol(wf, fr.data(), fCalbSplinePh, 512, 384));
  EXPECT_NEAR(ex, wf[0], 1e-3);
  /* Even an unusable inverse spline counts as inverted. */
  r[3] = -2;
  float z[3] = {7, 7, 4};
  EXPECT_EQ(0, Img2Vol(z, r.data(), calbSplinePh, 512, 384));
  EXPECT_EQ(0, z[0]);
}

TEST(MappingBSpline, UnusableDegreesGiveZero) {
  std::vector<double> r = splineRow(3);
  const int F = int(r[1]);
  double X = 7, Y = 7;
  r[F + 2] = -1;
  calbSpline(1, 2, 3, &X, &Y, r.data() + F);
  EXPECT_EQ(0, X);
  EXPECT_EQ(0, Y);
  r[F + 2] = 1; /* reported by the weight routine */
  X = Y = 7;
  calbSpline(1, 2, 3, &X, &Y, r.data() + F);
  EXPECT_EQ(0, X);
  r[F + 2] = 3;
  r[F + 3] = 3; /* fewer coefficients than the degree needs */
  X = Y = 7;
  calbSpline(1, 2, 3, &X, &Y, r.data() + F);
  EXPECT_EQ(0, X);
  double p[3] = {5, 5, 0};
  r[3] = 25;
  calbSplinePhInv(p, r.data(), 100, 100);
  EXPECT_EQ(0, p[0]);
  EXPECT_EQ(0, p[1]);
}

}  // namespace
