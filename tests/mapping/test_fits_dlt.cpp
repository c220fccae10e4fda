#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/amalloc.h"
#include "fits_testutil.h"
#include "mapping/fits.h"

namespace {

/* A pinhole camera row (28 entries + spare) with pixel ratio 1. */
std::vector<double> cameraRow() {
  std::vector<double> r(60, 0.0);
  r[1] = 1;
  r[2] = 0.2;
  r[3] = -0.3;
  r[4] = 0.15;
  r[5] = 20;
  r[6] = -10;
  r[7] = 800;
  r[8] = 50;
  r[9] = 640;
  r[10] = 512;
  r[11] = 0.002;
  r[12] = -0.001;
  r[17] = 1;
  r[18] = 0.01;
  return r;
}

struct Points {
  std::vector<double> x, y, z, X, Y;
  Points(const std::vector<double> &row, int ri = 17) {
    for (int k = -1; k <= 1; ++k)
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
          x.push_back(-100 + 40 * i);
          y.push_back(-100 + 40 * j);
          z.push_back(25.0 * k);
          double Xp, Yp;
          fitstest::pinhole(row.data(), x.back(), y.back(), z.back(), Xp, Yp, ri);
          X.push_back(Xp);
          Y.push_back(Yp);
        }
  }
  int n() const { return (int)x.size(); }
};

/* The exact DLT of a distortion-free camera: K [R | T] / Tz. */
void exactDlt(const std::vector<double> &row, double L[11]) {
  double R[9];
  fitstest::rotation(row[2], row[3], row[4], R);
  const double f = row[8], r = row[17], s = row[18], b1 = row[11], b2 = row[12];
  const double K[2][3] = {{r * f * (1 + b1) / s, r * f * b2 / s, row[9]}, {f * b2 / s, f * (1 - b1) / s, row[10]}};
  const double T[3] = {row[5], row[6], row[7]};
  const double Tz = T[2];
  for (int q = 0; q < 2; ++q) {
    for (int c = 0; c < 3; ++c) L[4 * q + c] = (K[q][0] * R[c] + K[q][1] * R[3 + c] + K[q][2] * R[6 + c]) / Tz;
    L[4 * q + 3] = (K[q][0] * T[0] + K[q][1] * T[1] + K[q][2] * T[2]) / Tz;
  }
  for (int c = 0; c < 3; ++c) L[8 + c] = R[6 + c] / Tz;
}

void expectPinholeRecovered(const std::vector<double> &got, const std::vector<double> &want) {
  for (int e = 2; e <= 4; ++e) EXPECT_NEAR(got[e], want[e], 1e-7) << "angle " << e;
  for (int e = 5; e <= 7; ++e) EXPECT_NEAR(got[e], want[e], 1e-4) << "translation " << e;
  EXPECT_NEAR(got[8], want[8], 1e-5);
  EXPECT_NEAR(got[9], want[9], 1e-4);
  EXPECT_NEAR(got[10], want[10], 1e-4);
  EXPECT_NEAR(got[11], want[11], 1e-8);
  EXPECT_NEAR(got[12], want[12], 1e-8);
}

}  // namespace

TEST(FitsDlt, RecoversTheExactDlt) {
  const std::vector<double> row = cameraRow();
  Points p(row);
  double L[11], Lt[11];
  exactDlt(row, Lt);
  ASSERT_EQ(CalDLT(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), L, p.n(), nullptr), 0);
  for (int k = 0; k < 11; ++k) EXPECT_NEAR(L[k], Lt[k], 1e-7 * (1 + std::fabs(Lt[k]))) << k;

  // With a caller's work matrix the result is the same; mode -1 of the
  // distortion variant is the plain DLT, and so is mode 0 without distortion.
  double **work = static_cast<double **>(AmallocCore(1, (int)sizeof(double), nullptr, 2, 11, 11));
  ASSERT_NE(work, nullptr);
  double L2[11], L3[11];
  ASSERT_EQ(CalDLT(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), L2, p.n(), work), 0);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(L2[k], L[k]);
  ASSERT_EQ(CalDLTDist(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), L3, row.data() + 2, -1, p.n(),
                       work),
            0);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(L3[k], L[k]);
  ASSERT_EQ(CalDLTDist(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), L3, row.data() + 2, 0, p.n(),
                       work),
            0);
  for (int k = 0; k < 11; ++k) EXPECT_NEAR(L3[k], L[k], 1e-9 * (1 + std::fabs(L[k])));
  handmade_aligned_free(work);
}

TEST(FitsDlt, SingularPointSets) {
  double L[11];
  double x[12] = {0}, y[12] = {0}, z[12] = {0}, X[12] = {0}, Y[12] = {0};
  EXPECT_EQ(CalDLT(x, y, z, X, Y, L, 0, nullptr), -2);
  EXPECT_EQ(CalDLT(x, y, z, X, Y, L, 12, nullptr), -2);  // every point the same
}

TEST(FitsDlt, ConversionRecoversThePinholeCamera) {
  const std::vector<double> row = cameraRow();
  Points p(row);
  double L[11];
  ASSERT_EQ(CalDLT(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), L, p.n(), nullptr), 0);
  std::vector<double> got(60, 0.0);
  got[17] = 1;
  got[18] = 0.01;
  got[13] = 9;  // distortion constants are zeroed without flag bit 1
  got[16] = 9;
  EXPECT_EQ(DLT_To_Tsai(L, got.data() + 2, 0, 0), 1);
  expectPinholeRecovered(got, row);
  for (int e = 13; e <= 16; ++e) EXPECT_EQ(got[e], 0.0);
  EXPECT_EQ(got[19], 0.0);  // nothing beyond the stored constants
  // The DLT array is left with K's rows and the translation terms.
  EXPECT_NEAR(L[2 + 0], 640.0, 1e-4);
  EXPECT_NEAR(L[4 + 2], 512.0, 1e-4);

  // The exact DLT converts exactly.
  double Lt[11];
  exactDlt(row, Lt);
  std::vector<double> ex(60, 0.0);
  ex[17] = 1;
  ex[18] = 0.01;
  EXPECT_EQ(DLT_To_Tsai(Lt, ex.data() + 2, 0, 0), 1);
  for (int e = 2; e <= 12; ++e) EXPECT_NEAR(ex[e], row[e], 1e-9 * (1 + std::fabs(row[e]))) << e;
}

TEST(FitsDlt, MirroredWorldZ) {
  std::vector<double> row = cameraRow();
  row[1] = -1;  // the camera sees (x, y, -z)
  Points p(row);
  double L[11];
  ASSERT_EQ(CalDLT(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), L, p.n(), nullptr), 0);
  std::vector<double> got(60, 0.0);
  got[17] = 1;
  got[18] = 0.01;
  EXPECT_EQ(DLT_To_Tsai(L, got.data() + 2, 0, 0), -1);
  expectPinholeRecovered(got, row);
}

TEST(FitsDlt, ConversionFlags) {
  const std::vector<double> row = cameraRow();
  double Lt[11];
  // Flag bit 1 keeps the distortion constants.
  {
    exactDlt(row, Lt);
    std::vector<double> got(60, 0.0);
    got[17] = 1;
    got[18] = 0.01;
    got[13] = 1e-4;
    got[14] = 2e-6;
    got[15] = 3e-5;
    got[16] = -4e-5;
    EXPECT_EQ(DLT_To_Tsai(Lt, got.data() + 2, 0, 2), 1);
    EXPECT_EQ(got[13], 1e-4);
    EXPECT_EQ(got[14], 2e-6);
    EXPECT_EQ(got[15], 3e-5);
    EXPECT_EQ(got[16], -4e-5);
  }
  // Flag bit 0 reads the pixel ratio and size at 26 and 27.
  {
    std::vector<double> cyl = row;
    cyl[17] = 77;  // would be wrong if read
    cyl[18] = 77;
    cyl[26] = 1;
    cyl[27] = 0.008;
    std::vector<double> ref = row;
    ref[18] = 0.008;
    exactDlt(ref, Lt);
    std::vector<double> got = cyl;
    EXPECT_EQ(DLT_To_Tsai(Lt, got.data() + 2, 0, 1), 1);
    for (int e = 2; e <= 12; ++e) EXPECT_NEAR(got[e], row[e], 1e-9 * (1 + std::fabs(row[e]))) << e;
  }
  // A pixel ratio other than 1 with b2 = 0 is still exact.
  {
    std::vector<double> r2 = row;
    r2[12] = 0;
    r2[17] = 1.05;
    exactDlt(r2, Lt);
    std::vector<double> got(60, 0.0);
    got[17] = 1.05;
    got[18] = 0.01;
    EXPECT_EQ(DLT_To_Tsai(Lt, got.data() + 2, 0, 0), 1);
    for (int e = 2; e <= 12; ++e) EXPECT_NEAR(got[e], r2[e], 1e-9 * (1 + std::fabs(r2[e]))) << e;
  }
}

TEST(FitsDlt, UndistortedPointsGiveTheIdealDlt) {
  std::vector<double> row = cameraRow();
  row[13] = 2e-4;
  row[14] = -1e-6;
  row[15] = 5e-5;
  row[16] = -3e-5;
  Points p(row);  // distorted image points
  std::vector<double> ideal = row;
  for (int e = 13; e <= 16; ++e) ideal[e] = 0;
  double Lt[11], L[11];
  exactDlt(ideal, Lt);
  ASSERT_EQ(CalDLTDist(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), L, row.data() + 2, 0, p.n(),
                       nullptr),
            0);
  for (int k = 0; k < 11; ++k) EXPECT_NEAR(L[k], Lt[k], 1e-6 * (1 + std::fabs(Lt[k]))) << k;
  // The plain DLT of the same points is visibly off.
  double Lp[11];
  ASSERT_EQ(CalDLT(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), Lp, p.n(), nullptr), 0);
  EXPECT_GT(std::fabs(Lp[3] - Lt[3]), 1e-3);

  // Mode 1 reads the pixel ratio and size at 26 and 27.
  std::vector<double> cyl = row;
  cyl[17] = 3;
  cyl[18] = 3;
  cyl[26] = 1;
  cyl[27] = 0.01;
  double L1[11];
  ASSERT_EQ(CalDLTDist(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), L1, cyl.data() + 2, 1, p.n(),
                       nullptr),
            0);
  for (int k = 0; k < 11; ++k) EXPECT_NEAR(L1[k], L[k], 1e-9 * (1 + std::fabs(L[k])));
}

TEST(FitsDlt, TiltedConversion) {
  // A camera looking straight along z has no tilt axis: the tilted
  // conversion equals the plain one.
  std::vector<double> straight = cameraRow();
  straight[2] = straight[3] = 0;
  double L[11], L2[11];
  exactDlt(straight, L);
  for (int k = 0; k < 11; ++k) L2[k] = L[k];
  std::vector<double> a(60, 0.0), b(60, 0.0);
  a[17] = b[17] = 1;
  a[18] = b[18] = 0.01;
  EXPECT_EQ(DLT_To_Tsai(L, a.data() + 2, 0, 0), 1);
  EXPECT_EQ(DLT_To_Tsai(L2, b.data() + 2, 1, 0), 1);
  for (int e = 2; e <= 12; ++e) EXPECT_NEAR(a[e], b[e], 1e-9 * (1 + std::fabs(a[e]))) << e;

  // An oblique camera: the sensor tilt lengthens the focal length and keeps
  // the distance of the camera centre from the origin.
  const std::vector<double> row = cameraRow();
  exactDlt(row, L);
  std::vector<double> t(60, 0.0);
  t[17] = 1;
  t[18] = 0.01;
  EXPECT_EQ(DLT_To_Tsai(L, t.data() + 2, 1, 0), 1);
  EXPECT_GT(t[8], row[8]);
  const double n0 = std::sqrt(row[5] * row[5] + row[6] * row[6] + row[7] * row[7]);
  const double n1 = std::sqrt(t[5] * t[5] + t[6] * t[6] + t[7] * t[7]);
  EXPECT_NEAR(n1, n0, 1e-6);
  for (int e = 2; e <= 12; ++e) EXPECT_TRUE(std::isfinite(t[e])) << e;
}

TEST(FitsDlt, RationalForms) {
  double L[11];
  for (int k = 0; k < 11; ++k) L[k] = k + 1;
  double rX[7], rY[7];
  EXPECT_EQ(DLT_To_R11(L, rX, rY), 0);
  const double wx[7] = {4, 1, 2, 3, 9, 10, 11}, wy[7] = {8, 5, 6, 7, 9, 10, 11};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(rX[k], wx[k]);
    EXPECT_EQ(rY[k], wy[k]);
  }
  double sX[19], sY[19];
  for (int k = 0; k < 19; ++k) sX[k] = sY[k] = -1;
  EXPECT_EQ(DLT_To_R22(L, sX, sY), 0);
  for (int k = 0; k < 19; ++k) {
    const double ex = k < 4 ? wx[k] : (k >= 10 && k < 13 ? wx[k - 6] : 0.0);
    const double ey = k < 4 ? wy[k] : (k >= 10 && k < 13 ? wy[k - 6] : 0.0);
    EXPECT_EQ(sX[k], ex) << k;
    EXPECT_EQ(sY[k], ey) << k;
  }
}
