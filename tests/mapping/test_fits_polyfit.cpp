#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fits_testutil.h"
#include "mapping/fits.h"

namespace {

/* A point cloud on a few planes, scaled by `scale` and shifted by `shift`. */
struct Cloud {
  std::vector<double> x, y, z, X, Y;
  Cloud(double scale, double shift, int nz = 3) {
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 7; ++i) {
          x.push_back(shift + scale * (-1.0 + i / 3.0 + 0.01 * j));
          y.push_back(shift + scale * (-1.0 + j / 2.5 - 0.02 * i));
          z.push_back(shift + scale * (nz > 1 ? -0.5 + k / (nz - 1.0) : 0.0));
        }
    X.resize(x.size());
    Y.resize(x.size());
  }
  int n() const { return (int)x.size(); }
};

}  // namespace

TEST(FitsPolyFit, MonomialCounts) {
  struct {
    int dx, dy, dz, n;
  } cases[] = {{2, 2, 0, 6}, {1, 1, 1, 4}, {2, 2, 2, 10}, {2, 2, 1, 9}, {3, 3, 1, 16}, {1, 1, 0, 3},
               {0, 0, 0, 1}, {2, 2, -1, 0}, {3, 2, 1, 15}};
  for (const auto &c : cases) {
    EXPECT_EQ(NumCoefPGenabc(c.dx, c.dy, c.dz), c.n) << c.dx << c.dy << c.dz;
    const double row[4] = {0, (double)c.dx, (double)c.dy, (double)c.dz};
    int D = -1;
    EXPECT_EQ(NumCoefPGen(row, &D), c.n);
    EXPECT_EQ(D, std::max(c.dx, std::max(c.dy, c.dz)));
  }
  // Limits are truncated: 1.9 counts as 1.
  const double frac[4] = {0, 1.9, 1.9, 0};
  int D = -1;
  EXPECT_EQ(NumCoefPGen(frac, &D), 3);
  EXPECT_EQ(D, 1);
}

TEST(FitsPolyFit, GeneralPolynomialRecoveredAtAnyScale) {
  // Limits (2, 2, 1): 1, x, x2, y, xy, y2, z, xz, yz, written out by hand.
  const double a[9] = {512, 11.5, -0.02, 0.3, 0.004, 0.01, -2.5, 0.05, -0.03};
  const double b[9] = {384, -0.4, 0.003, 12.2, -0.006, 0.015, 1.5, -0.02, 0.04};
  for (double scale : {1.0, 100.0}) {
    for (double shift : {0.0, 1000.0}) {
      Cloud c(scale, shift);
      auto poly = [](const double *q, double x, double y, double z) {
        return q[0] + q[1] * x + q[2] * x * x + q[3] * y + q[4] * x * y + q[5] * y * y + q[6] * z + q[7] * x * z +
               q[8] * y * z;
      };
      for (int i = 0; i < c.n(); ++i) {
        c.X[i] = poly(a, c.x[i], c.y[i], c.z[i]);
        c.Y[i] = poly(b, c.x[i], c.y[i], c.z[i]);
      }
      std::vector<double> row(40, -7.0);
      row[1] = 2;
      row[2] = 2;
      row[3] = 1;
      ASSERT_EQ(CalibraPGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), c.n()), 0);
      // Compare the fitted model with the data rather than raw coefficients
      // where the shift makes them ill-determined; without shift the
      // coefficients themselves come back.
      double worst = 0;
      for (int i = 0; i < c.n(); ++i) {
        worst = std::fmax(worst, std::fabs(poly(row.data() + 4, c.x[i], c.y[i], c.z[i]) - c.X[i]));
        worst = std::fmax(worst, std::fabs(poly(row.data() + 13, c.x[i], c.y[i], c.z[i]) - c.Y[i]));
      }
      EXPECT_LT(worst, 1e-6) << scale << " " << shift;
      if (shift == 0.0)
        for (int t = 0; t < 9; ++t) {
          EXPECT_NEAR(row[4 + t], a[t], 1e-9 * (1 + std::fabs(a[t]))) << t;
          EXPECT_NEAR(row[13 + t], b[t], 1e-9 * (1 + std::fabs(b[t]))) << t;
        }
      EXPECT_EQ(row[22], -7.0);  // nothing written past the Y coefficients
      EXPECT_EQ(row[0], -7.0);
    }
  }
}

TEST(FitsPolyFit, FailedFitsLeaveTheRowAlone) {
  Cloud c(10.0, 0.0, 1);
  std::vector<double> row(40, -7.0);
  row[1] = 2;
  row[2] = 2;
  row[3] = 1;
  const std::vector<double> before = row;
  // Five points for nine monomials.
  EXPECT_LT(CalibraPGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), 5), 0);
  EXPECT_LT(CalibraTriPGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), 5), 0);
  EXPECT_LT(CalibraRGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), 5), 0);
  // All coordinates zero: no scale.
  std::vector<double> zero(c.n(), 0.0);
  EXPECT_LT(CalibraPGen(zero.data(), zero.data(), zero.data(), c.X.data(), c.Y.data(), row.data(), c.n()), 0);
  EXPECT_LT(CalibraPGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), 0), 0);
  // A negative z limit leaves no monomial.
  row[3] = -1;
  EXPECT_LT(CalibraPGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), c.n()), 0);
  row[3] = 1;
  EXPECT_EQ(row, before);
}

TEST(FitsPolyFit, RankDeficientSetGivesAnExactFit) {
  // Points on one plane z = 0 with limits (1, 1, 1): the z column vanishes,
  // the singular value is dropped and the in-plane model is still exact.
  Cloud c(5.0, 0.0, 1);
  for (int i = 0; i < c.n(); ++i) {
    c.X[i] = 100 + 2 * c.x[i] - 0.5 * c.y[i];
    c.Y[i] = 50 + 0.25 * c.x[i] + 3 * c.y[i];
  }
  std::vector<double> row(20, 0.0);
  row[1] = row[2] = row[3] = 1;
  ASSERT_EQ(CalibraPGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), c.n()), 0);
  const double want[8] = {100, 2, -0.5, 0, 50, 0.25, 3, 0};  // 1, x, y, z for X then Y
  for (int t = 0; t < 8; ++t) EXPECT_NEAR(row[4 + t], want[t], 1e-10) << t;
}

TEST(FitsPolyFit, TensorProductRecoversEightTerms) {
  // Limits (1, 1, 1): 1, x, y, xy, z, xz, yz, xyz.
  const double a[8] = {10, 2, -1, 0.5, 3, -0.25, 0.125, 0.75};
  const double b[8] = {-4, 0.5, 2, -0.5, 1, 0.25, -0.375, -0.5};
  Cloud c(3.0, 0.0);
  auto tri = [](const double *q, double x, double y, double z) {
    return q[0] + q[1] * x + q[2] * y + q[3] * x * y + q[4] * z + q[5] * x * z + q[6] * y * z + q[7] * x * y * z;
  };
  for (int i = 0; i < c.n(); ++i) {
    c.X[i] = tri(a, c.x[i], c.y[i], c.z[i]);
    c.Y[i] = tri(b, c.x[i], c.y[i], c.z[i]);
  }
  std::vector<double> row(30, 0.0);
  row[1] = row[2] = row[3] = 1;
  ASSERT_EQ(CalibraTriPGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), c.n()), 0);
  for (int t = 0; t < 8; ++t) {
    EXPECT_NEAR(row[4 + t], a[t], 1e-10) << t;
    EXPECT_NEAR(row[12 + t], b[t], 1e-10) << t;
  }
}

TEST(FitsPolyFit, RationalModelRecovered) {
  // Limits (1, 1, 1), D = 1: monomials 1, x, y, z; 3m - 1 = 11 values.
  const double a[4] = {500, 20, -1, 4}, b[4] = {300, 0.5, 18, -3}, den[3] = {0.01, -0.02, 0.005};
  Cloud c(4.0, 0.0);
  for (int i = 0; i < c.n(); ++i) {
    const double d = 1 + den[0] * c.x[i] + den[1] * c.y[i] + den[2] * c.z[i];
    c.X[i] = (a[0] + a[1] * c.x[i] + a[2] * c.y[i] + a[3] * c.z[i]) / d;
    c.Y[i] = (b[0] + b[1] * c.x[i] + b[2] * c.y[i] + b[3] * c.z[i]) / d;
  }
  std::vector<double> row(20, -7.0);
  row[1] = row[2] = row[3] = 1;
  ASSERT_EQ(CalibraRGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), c.n()), 0);
  for (int t = 0; t < 4; ++t) {
    EXPECT_NEAR(row[4 + t], a[t], 1e-8 * (1 + std::fabs(a[t])));
    EXPECT_NEAR(row[8 + t], b[t], 1e-8 * (1 + std::fabs(b[t])));
  }
  for (int t = 0; t < 3; ++t) EXPECT_NEAR(row[12 + t], den[t], 1e-11);
  EXPECT_EQ(row[15], -7.0);

  // With a constant denominator the rational fit is the polynomial one.
  for (int i = 0; i < c.n(); ++i) {
    c.X[i] = a[0] + a[1] * c.x[i] + a[2] * c.y[i] + a[3] * c.z[i];
    c.Y[i] = b[0] + b[1] * c.x[i] + b[2] * c.y[i] + b[3] * c.z[i];
  }
  ASSERT_EQ(CalibraRGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), row.data(), c.n()), 0);
  std::vector<double> prow(row);
  ASSERT_EQ(CalibraPGen(c.x.data(), c.y.data(), c.z.data(), c.X.data(), c.Y.data(), prow.data(), c.n()), 0);
  for (int t = 0; t < 8; ++t) EXPECT_NEAR(row[4 + t], prow[4 + t], 1e-8 * (1 + std::fabs(prow[4 + t])));
  for (int t = 0; t < 3; ++t) EXPECT_NEAR(row[12 + t], 0.0, 1e-12);
}

TEST(FitsPolyFit, CopyRationalCoefficientsIntoAHigherDegree) {
  // Source (1, 1, 0): m = 3 (1, x, y): X 4..6, Y 7..9, denominator 10..11.
  double src[12] = {0, 1, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Destination (2, 2, 0): m = 6 (1, x, x2, y, xy, y2): X 4..9, Y 10..15,
  // denominator 16..20.
  std::vector<double> dst(21, -1.0);
  dst[0] = 0;
  dst[1] = 2;
  dst[2] = 2;
  dst[3] = 0;
  EXPECT_EQ(copyCoefCalRat(dst.data(), src), 0);
  const double want[21] = {0,  2, 2, 0,  /**/ 1, 2, -1, 3, -1, -1, /**/ 4, 5, -1, 6, -1, -1,
                           /* c1 (x) */ 7, -1, /* c3 (y) */ 8, -1, -1};
  for (int i = 0; i < 21; ++i) EXPECT_EQ(dst[i], want[i]) << i;

  // A destination with a negative z limit is left alone.
  std::vector<double> none(8, -1.0);
  none[1] = 1;
  none[2] = 1;
  none[3] = -1;
  const std::vector<double> keep = none;
  EXPECT_EQ(copyCoefCalRat(none.data(), src), 0);
  EXPECT_EQ(none, keep);
}

TEST(FitsPolyFit, CopyRationalCoefficientsByMonomialNotByPosition) {
  // Source (1, 1, 1): m = 4 (1, x, y, z): X 4..7, Y 8..11, denominator 12..14.
  double src[15] = {0, 1, 1, 1, 10, 11, 12, 13, 20, 21, 22, 23, 31, 32, 33};
  // Destination (2, 0, 1): m = 5 (1, x, x2, z, xz): X 4..8, Y 9..13,
  // denominator 14..17.  Its z takes the source's z, not the source's y
  // (which the destination lacks).
  std::vector<double> dst(18, -1.0);
  dst[1] = 2;
  dst[2] = 0;
  dst[3] = 1;
  EXPECT_EQ(copyCoefCalRat(dst.data(), src), 0);
  const double want[18] = {-1, 2, 0, 1, /**/ 10, 11, -1, 13, -1, /**/ 20, 21, -1, 23, -1,
                           /* c(x) */ 31, -1, /* c(z) */ 33, -1};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(dst[i], want[i]) << i;
}

namespace {
double linearModel(double *p, double x, double y, double) {
  p[0] = 2 * y;  // the second coordinate travels through p[0]
  return x + 1;
}
}  // namespace

TEST(FitsPolyFit, ReprojectionErrorAndMaxima) {
  double x[2] = {0, 1}, y[2] = {1, 2}, z[2] = {0, 0};
  double X[2] = {1 + 3, 2}, Y[2] = {2, 4 - 4};  // errors (3, 0) and (0, 4)
  double p[1] = {0};
  EXPECT_NEAR(ErrCalibRPGen(x, y, z, X, Y, p, 2, linearModel), std::sqrt((9.0 + 16.0) / 2.0), 1e-15);

  const double a[3] = {1, -9, 2}, b[3] = {0, 3, -4}, c[3] = {5, 0, 1};
  EXPECT_EQ(evalMax(a, b, c, 3), 9.0);
  EXPECT_EQ(evalMax(a, b, c, 0), 0.0);
  const float fa[2] = {1, -2}, fb[2] = {0.5f, 7}, fc[2] = {-8, 0};
  EXPECT_EQ(FevalMax(fa, fb, fc, 2), 8.0f);
  EXPECT_EQ(FevalMax(fa, fb, fc, 0), 0.0f);
}
