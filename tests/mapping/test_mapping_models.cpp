/* Polynomial, pinhole and Scheimpflug camera models against hand-computed
 * projections. */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mapping/mapping.h"
#include "mapping_testutil.h"

namespace {

// Mixed signs and sizes, and a last point next to the origin where higher terms nearly vanish.
const double kPts[][3] = {{0.3, -0.7, 0.2}, {12.5, 3.0, -4.0}, {-20.0, 15.0, 8.0}, {1e-3, 0, 0}};

/* ---- Polynomials -------------------------------------------------------- */

TEST(MappingPolynomial, GeneralPolynomialTermOrder) {
  /* Limits (2, 2, 1): terms 1, x, x^2, y, xy, y^2, z, xz, yz. */
  std::vector<double> row(30, 0.0);
  row[1] = 2;
  row[2] = 2;
  row[3] = 1;
  // Nine terms for limits (2, 2, 1): X coefficients sit at 4..12 and Y at 13..21. Each term gets a
  // distinct value, so any reordering of the monomials changes the result.
  const int n = 9;
  for (int t = 0; t < n; ++t) {
    row[4 + t] = 0.5 + t;
    row[4 + n + t] = -1.0 + 0.25 * t * t;
  }
  std::vector<double> fast = row;
  // InitPGen works on a copy, so PGen is checked on the raw row and PGenFast on the row holding
  // count 9 at 0 and degree 2 at 22.
  ASSERT_EQ(0, InitPGen(fast.data()));
  EXPECT_EQ(9, fast[0]);
  EXPECT_EQ(2, fast[22]);
  std::vector<float> frow(row.begin(), row.end()), ffast(fast.begin(), fast.end());
  for (const auto &p : kPts) {
    const double x = p[0], y = p[1], z = p[2];
    const double m[9] = {1, x, x * x, y, x * y, y * y, z, x * z, y * z};
    double eX = 0, eY = 0;
    for (int t = 0; t < n; ++t) {
      eX += row[4 + t] * m[t];
      eY += row[4 + n + t] * m[t];
    }
    double X, Y;
    PGen(x, y, z, &X, &Y, row.data());
    // The tolerance is relative, 1e-12 times (1 + |expected|), so large values such as those at
    // (-20, 15, 8) are not held to an absolute bound.
    EXPECT_NEAR(eX, X, 1e-12 * (1 + std::fabs(eX)));
    EXPECT_NEAR(eY, Y, 1e-12 * (1 + std::fabs(eY)));
    PGenFast(x, y, z, &X, &Y, fast.data());
    EXPECT_NEAR(eX, X, 1e-12 * (1 + std::fabs(eX)));
    EXPECT_NEAR(eY, Y, 1e-12 * (1 + std::fabs(eY)));
    float fX, fY;
    FPGen(float(x), float(y), float(z), &fX, &fY, frow.data());
    EXPECT_NEAR(eX, fX, 2e-5 * (1 + std::fabs(eX)));
    EXPECT_NEAR(eY, fY, 2e-5 * (1 + std::fabs(eY)));
    FPGenFast(float(x), float(y), float(z), &fX, &fY, ffast.data());
    EXPECT_NEAR(eX, fX, 2e-5 * (1 + std::fabs(eX)));
  }
}

TEST(MappingPolynomial, SmallLimits) {
  double X, Y;
  /* (1, 1, 0): X = c4 + c5 x + c6 y, Y = c7 + c8 x + c9 y. */
  double lin[12] = {0, 1, 1, 0, 2, 3, 4, 5, 6, 7, 0, 0};
  // The z limit is 0, so z = 99 is ignored: X = 2 + 3*2 + 4*3 = 20 and Y = 5 + 6*2 + 7*3 = 38.
  PGen(2, 3, 99, &X, &Y, lin);
  EXPECT_DOUBLE_EQ(2 + 3 * 2 + 4 * 3, X);
  EXPECT_DOUBLE_EQ(5 + 6 * 2 + 7 * 3, Y);
  /* (0, 0, 0): constant. */
  double cst[8] = {0, 0, 0, 0, 7, 8, 0, 0};
  PGen(2, 3, 4, &X, &Y, cst);
  EXPECT_EQ(7, X);
  EXPECT_EQ(8, Y);
  /* A negative z limit. */
  double neg[12] = {0, 1, 1, -1, 2, 3, 4, 5, 6, 7, 0, 0};
  // With dz = -1 the test expects 0 from the general and tensor evaluators and NaN from the
  // rational ones, in both precisions.
  PGen(2, 3, 4, &X, &Y, neg);
  EXPECT_EQ(0, X);
  EXPECT_EQ(0, Y);
  TriPGen(2, 3, 4, &X, &Y, neg);
  EXPECT_EQ(0, X);
  EXPECT_EQ(0, Y);
  RGen(2, 3, 4, &X, &Y, neg);
  EXPECT_TRUE(std::isnan(X));
  EXPECT_TRUE(std::isnan(Y));
  float fneg[12] = {0, 1, 1, -1, 2, 3, 4, 5, 6, 7, 0, 0};
  float fX, fY;
  FPGen(2, 3, 4, &fX, &fY, fneg);
  EXPECT_EQ(0, fX);
  FRGen(2, 3, 4, &fX, &fY, fneg);
  EXPECT_TRUE(std::isnan(fX));
}

TEST(MappingPolynomial, RationalPolynomial) {
  /* (1, 1, 0): X = (a0 + a1 x + a2 y) / (1 + c1 x + c2 y). */
  double row[14] = {0, 1, 1, 0, 2, 3, 4, 5, 6, 7, 0.01, -0.02, 0, 0};
  // X numerator coefficients sit at 4..6 and Y at 7..9, and the denominator's x and y coefficients
  // at 10..11 with the constant 1 implicit. At x = y = 0 this gives X = 2, Y = 5.
  std::vector<double> fast(row, row + 14);
  InitRGen(fast.data());
  // InitRGen writes the term count 3 and the degree 1 at 12 = 4 + 3*3 - 1.
  EXPECT_EQ(3, fast[0]);
  EXPECT_EQ(1, fast[12]);
  float frow[14];
  for (int i = 0; i < 14; ++i) frow[i] = float(row[i]);
  for (const auto &p : kPts) {
    const double x = p[0], y = p[1];
    const double den = 1 + 0.01 * x - 0.02 * y;
    double X, Y;
    RGen(x, y, p[2], &X, &Y, row);
    EXPECT_NEAR((2 + 3 * x + 4 * y) / den, X, 1e-12 * (1 + std::fabs(X)));
    EXPECT_NEAR((5 + 6 * x + 7 * y) / den, Y, 1e-12 * (1 + std::fabs(Y)));
    double Xf, Yf;
    RGenFast(x, y, p[2], &Xf, &Yf, fast.data());
    // The fast variant must agree bit for bit, not merely within a tolerance.
    EXPECT_EQ(X, Xf);
    EXPECT_EQ(Y, Yf);
    float fX, fY;
    FRGen(float(x), float(y), float(p[2]), &fX, &fY, frow);
    EXPECT_NEAR(X, fX, 1e-4 * (1 + std::fabs(X)));
  }
  /* With a unit denominator it is the general polynomial. */
  row[10] = row[11] = 0;
  // With both denominator coefficients zeroed, the numerators occupy the same slots as the general
  // polynomial's X and Y blocks for n = 3, so RGen and PGen must agree.
  double X, Y, gX, gY;
  RGen(1.5, -2.5, 0, &X, &Y, row);
  PGen(1.5, -2.5, 0, &gX, &gY, row);
  EXPECT_DOUBLE_EQ(gX, X);
  EXPECT_DOUBLE_EQ(gY, Y);
}

TEST(MappingPolynomial, TensorProduct) {
  /* (1, 1, 1): terms 1, x, y, xy, z, xz, yz, xyz; Y from entry 12. */
  std::vector<double> row(20, 0.0);
  // Limits (1, 1, 1) give 2*2*2 = 8 terms, with x varying fastest, then y, then z; the Y
  // coefficients start at 12 = 4 + 8.
  row[1] = row[2] = row[3] = 1;
  for (int t = 0; t < 8; ++t) {
    row[4 + t] = 1 + t;
    row[12 + t] = 0.5 - t;
  }
  std::vector<float> frow(row.begin(), row.end());
  for (const auto &p : kPts) {
    const double x = p[0], y = p[1], z = p[2];
    const double m[8] = {1, x, y, x * y, z, x * z, y * z, x * y * z};
    double eX = 0, eY = 0;
    for (int t = 0; t < 8; ++t) {
      eX += row[4 + t] * m[t];
      eY += row[12 + t] * m[t];
    }
    double X, Y;
    TriPGen(x, y, z, &X, &Y, row.data());
    EXPECT_NEAR(eX, X, 1e-12 * (1 + std::fabs(eX)));
    EXPECT_NEAR(eY, Y, 1e-12 * (1 + std::fabs(eY)));
    float fX, fY;
    FTriPGen(float(x), float(y), float(z), &fX, &fY, frow.data());
    EXPECT_NEAR(eX, fX, 2e-5 * (1 + std::fabs(eX)));
  }
}

/* ---- Rotations ------------------------------------------------------------ */

TEST(MappingRotation, MatRotIsTheProductOfElementaryRotations) {
  // Some first and third angles exceed pi/2 in magnitude, and InvMatRot must still recover each
  // triple within 1e-12.
  const double angles[][3] = {{0, 0, 0}, {0.1, -0.2, 0.3}, {3.0, 1.2, -2.5}, {-1.0, 0.7, 2.9}};
  for (const auto &a : angles) {
    double R[9], E[9];
    MatRot(R, a);
    maptest::elementaryRotation(a[0], a[1], a[2], E);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(E[i], R[i], 1e-15);
    double back[3];
    InvMatRot(R, back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], back[i], 1e-12);
    float fa[3] = {float(a[0]), float(a[1]), float(a[2])}, fR[9], fb[3];
    FMatRot(fR, fa);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(E[i], fR[i], 1e-6);
    FInvMatRot(fR, fb);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], fb[i], 1e-5);
  }
  double I[9];
  const double zero[3] = {0, 0, 0};
  MatRot(I, zero);
  // Zero angles give the identity: i % 4 == 0 picks the diagonal entries 0, 4 and 8 of the
  // row-major 3x3.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(i % 4 == 0 ? 1.0 : 0.0, I[i]);
}

TEST(MappingRotation, InPlace) {
  // Only the first three entries hold angles. MatRot(buf, buf) must read all three before writing
  // the matrix over them, and InvMatRot must read the matrix before writing the angles back.
  double buf[9] = {0.4, -0.3, 1.1};
  double E[9];
  maptest::elementaryRotation(0.4, -0.3, 1.1, E);
  MatRot(buf, buf);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(E[i], buf[i], 1e-15);
  InvMatRot(buf, buf);
  EXPECT_NEAR(0.4, buf[0], 1e-12);
  EXPECT_NEAR(-0.3, buf[1], 1e-12);
  EXPECT_NEAR(1.1, buf[2], 1e-12);
}

/* ---- Pinhole -------------------------------------------------------------- */

/* Hand projection of a distortion-free pinhole. */
void handPinhole(const std::vector<double> &r, double x, double y, double z, double *X,
                 double *Y) {
  // Camera coordinates come from rotating by angles r[2..4] and adding r[5..7]. The pixel is
  // centre r[9] or r[10] plus focal r[8] times Xc/Zc or Yc/Zc, divided by the pixel size r[18];
  // the terms r[11..17] are left out.
  double R[9];
  maptest::elementaryRotation(r[2], r[3], r[4], R);
  const double Xc = R[0] * x + R[1] * y + R[2] * z + r[5];
  const double Yc = R[3] * x + R[4] * y + R[5] * z + r[6];
  const double Zc = R[6] * x + R[7] * y + R[8] * z + r[7];
  *X = r[9] + r[8] * Xc / (Zc * r[18]);
  *Y = r[10] + r[8] * Yc / (Zc * r[18]);
}

// InitTsaiHeiMatRot runs first because TsaiHeiMatRot reads the stored rotation. TsaiHei must give
// the same pixel, and only Y is compared for DiamTsaiHeiMatRot.
TEST(MappingPinhole, MatchesHandProjection) {
  std::vector<double> r = maptest::pinholeRow();
  ASSERT_EQ(0, InitTsaiHeiMatRot(r.data()));
  std::vector<float> fr(r.begin(), r.end());
  for (const auto &p : kPts) {
    double eX, eY, X, Y;
    handPinhole(r, p[0], p[1], p[2], &eX, &eY);
    EXPECT_EQ(0, TsaiHeiMatRot(p[0], p[1], p[2], &X, &Y, r.data()));
    EXPECT_NEAR(eX, X, 1e-9);
    EXPECT_NEAR(eY, Y, 1e-9);
    EXPECT_EQ(0, TsaiHei(p[0], p[1], p[2], &X, &Y, r.data()));
    EXPECT_NEAR(eX, X, 1e-9);
    DiamTsaiHeiMatRot(p[0], p[1], p[2], &X, &Y, r.data());
    EXPECT_NEAR(eY, Y, 1e-9);
    float fX, fY;
    EXPECT_EQ(0, FTsaiHeiMatRot(float(p[0]), float(p[1]), float(p[2]), &fX, &fY, fr.data()));
    EXPECT_NEAR(eX, fX, 2e-3);
    EXPECT_NEAR(eY, fY, 2e-3);
  }
}

TEST(MappingPinhole, AffineAndDistortionTerms) {
  std::vector<double> r = maptest::pinholeRow();
  // Affine terms b1 and b2 mix Xc and Yc before the radial and tangential corrections are
  // subtracted. As the expected values below show, the pixel ratio scales X only.
  r[11] = 0.01;   /* b1 */
  r[12] = -0.02;  /* b2 */
  r[13] = 2e-4;   /* k1 */
  r[14] = -3e-7;  /* k2 */
  r[15] = 1e-4;   /* p1 */
  r[16] = -2e-4;  /* p2 */
  r[17] = 1.05;   /* pixel ratio */
  InitTsaiHeiMatRot(r.data());
  double R[9];
  maptest::elementaryRotation(r[2], r[3], r[4], R);
  for (const auto &p : kPts) {
    const double Xc = R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + r[5];
    const double Yc = R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + r[6];
    const double Zc = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + r[7];
    const double u = r[8] * ((1 + r[11]) * Xc + r[12] * Yc) / Zc;
    const double v = r[8] * (r[12] * Xc + (1 - r[11]) * Yc) / Zc;
    const double r2 = u * u + v * v, q = r[13] * r2 + r[14] * r2 * r2;
    const double du = u * q + 2 * r[15] * u * v + r[16] * (r2 + 2 * u * u);
    const double dv = v * q + r[15] * (r2 + 2 * v * v) + 2 * r[16] * u * v;
    double X, Y;
    TsaiHeiMatRot(p[0], p[1], p[2], &X, &Y, r.data());
    EXPECT_NEAR(r[9] + 1.05 * (u - du) / r[18], X, 1e-9);
    EXPECT_NEAR(r[10] + (v - dv) / r[18], Y, 1e-9);
  }
}

TEST(MappingPinhole, SideSignAndUnderivedRow) {
  std::vector<double> r = maptest::pinholeRow();
  InitTsaiHeiMatRot(r.data());
  std::vector<double> neg = r;
  neg[1] = -1;
  double X1, Y1, X2, Y2;
  // Side sign -1 negates z inside the model, so (3, 4, 5) on the negative row must equal (3, 4,
  // -5) on the positive row exactly.
  TsaiHeiMatRot(3, 4, 5, &X1, &Y1, neg.data());
  TsaiHeiMatRot(3, 4, -5, &X2, &Y2, r.data());
  EXPECT_EQ(X2, X1);
  EXPECT_EQ(Y2, Y1);
  /* Without its derived rotation every point maps to the pixel of T. */
  std::vector<double> raw = maptest::pinholeRow();
  TsaiHeiMatRot(3, 4, 5, &X1, &Y1, raw.data());
  TsaiHeiMatRot(-30, 14, 1, &X2, &Y2, raw.data());
  EXPECT_EQ(X1, X2);
  EXPECT_EQ(Y1, Y2);
  // The expected pixel is X0 + f * Tx / (Tz * size), the projection of the translation alone.
  EXPECT_NEAR(raw[9] + raw[8] * raw[5] / (raw[7] * raw[18]), X1, 1e-9);
}

/* ---- Scheimpflug ---------------------------------------------------------- */

TEST(MappingScheimpflug, TiltAboutTheYAxis) {
  /* a = 0, b = pi/6, T = (0, 0, 500), f = 50: tilt axis (0, 1, 0), so
   * Z' = Zc + Xc tan(phi), X = X0 + u / (cos(phi) size), Y = Y0 + v / size. */
  std::vector<double> r(40, 0.0);
  // Side 1, second angle pi/6, Tz 500, f 50, centre (640, 512), ratio 1, size 0.01; every other
  // entry, including the first and third angles, is 0.
  r[1] = 1;
  r[3] = M_PI / 6;
  r[7] = 500;
  r[8] = 50;
  r[9] = 640;
  r[10] = 512;
  r[17] = 1;
  r[18] = 0.01;
  // phi = atan(f tan(b) / Tz) = atan(50 * 0.577 / 500), about 0.0577 rad.
  const double phi = std::atan2(50 * std::tan(M_PI / 6), 500);
  double R[9];
  maptest::elementaryRotation(0, M_PI / 6, 0, R);
  std::vector<float> fr(r.begin(), r.end());
  for (const auto &p : kPts) {
    const double Xc = R[0] * p[0] + R[1] * p[1] + R[2] * p[2];
    const double Yc = R[3] * p[0] + R[4] * p[1] + R[5] * p[2];
    const double Zc = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + 500;
    const double Zt = Zc + Xc * std::tan(phi);
    double X, Y;
    EXPECT_EQ(0, TsaiModScheimfplug(p[0], p[1], p[2], &X, &Y, r.data()));
    EXPECT_NEAR(640 + 50 * Xc / Zt / (std::cos(phi) * 0.01), X, 1e-8);
    EXPECT_NEAR(512 + 50 * Yc / Zt / 0.01, Y, 1e-8);
    float fX, fY;
    FTsaiModScheimfplug(float(p[0]), float(p[1]), float(p[2]), &fX, &fY, fr.data());
    EXPECT_NEAR(X, fX, 2e-3);
    EXPECT_NEAR(Y, fY, 2e-3);
  }
}

TEST(MappingScheimpflug, NoTiltAxisIsThePlainPinhole) {
  std::vector<double> r = maptest::pinholeRow(0, 0, 0.3);
  r[7] = 500;
  double X, Y, eX, eY;
  // The row from pinholeRow(0, 0, 0.3) must give a finite pixel through TsaiModScheimfplug, equal
  // within 1e-9 to the one from TsaiHei.
  TsaiModScheimfplug(5, -6, 7, &X, &Y, r.data());
  TsaiHei(5, -6, 7, &eX, &eY, r.data());
  EXPECT_TRUE(std::isfinite(X) && std::isfinite(Y));
  EXPECT_NEAR(eX, X, 1e-9);
  EXPECT_NEAR(eY, Y, 1e-9);
}

}  // namespace
