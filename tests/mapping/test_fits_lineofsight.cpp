/*
 * Tests triangulation of a world point from several cameras and its helpers: gradient rows, the
 * iterative solve Risolvix, reprojection error, intersection of two lines, resolution in pixels
 * per unit length and calibration error, each in double and, where present, float (F) versions.
 * Each camera callback gets its model row through the cost pointer. Rig keeps two pinhole rows
 * plus float copies of them, and Grad supplies four gradient rows, two per camera. A global flag
 * counter records inversion trouble; the tests reset it with ZeroFlagInvMapping so that no count
 * carries over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fits_testutil.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"

namespace {

// Wraps the shared pinhole helper in the callback signature; cost is the camera row.
int refCam(double x, double y, double z, double *X, double *Y, double *cost) {
  fitstest::pinhole(cost, x, y, z, *X, *Y);
  return 0;
}

// The double pinhole helper needs a double row, so the first 19 float entries are copied into one.
int refCamF(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y, Vok_Real *cost) {
  double row[19];
  for (int i = 0; i < 19; ++i) row[i] = cost[i];
  double Xd, Yd;
  fitstest::pinhole(row, x, y, z, Xd, Yd);
  *X = (Vok_Real)Xd;
  *Y = (Vok_Real)Yd;
  return 0;
}

// The image does not depend on the world point, so no inverse exists.
int frozenCam(double, double, double, double *X, double *Y, double *) {
  *X = 100;
  *Y = 200;
  return 0;
}

/* Two cameras 45 degrees left and right of the z axis, 800 away. */
struct Rig {
  std::vector<double> r0, r1;
  double *costs[2];
  std::vector<float> f0, f1;
  Vok_Real *fcosts[2];
  // Rows are zero-filled to 40 entries; entry 1 is the sign set to 1, 3 the second rotation angle,
  // 7 the z translation, 8 the focal length, 9 and 10 the image centre, 17 the pixel ratio and 18
  // the pixel size.
  Rig() : r0(40, 0.0), r1(40, 0.0), f0(40), f1(40) {
    for (auto *r : {&r0, &r1}) {
      (*r)[1] = 1;
      (*r)[7] = 800;
      (*r)[8] = 50;
      (*r)[9] = 640;
      (*r)[10] = 512;
      (*r)[17] = 1;
      (*r)[18] = 0.01;
    }
    r0[3] = 0.6;
    r1[3] = -0.5;
    r1[2] = 0.1;
    costs[0] = r0.data();
    costs[1] = r1.data();
    // The float rows are copies, so they must be refreshed after any edit of r0 or r1, as the
    // resolution test does.
    for (int i = 0; i < 40; ++i) {
      f0[i] = (float)r0[i];
      f1[i] = (float)r1[i];
    }
    fcosts[0] = f0.data();
    fcosts[1] = f1.data();
  }
  // XY holds X0, Y0, X1, Y1, matching the row layout of Grad.
  void image(const float P[3], float XY[4]) const {
    for (int c = 0; c < 2; ++c) {
      double X, Y;
      fitstest::pinhole(costs[c], P[0], P[1], P[2], X, Y);
      XY[2 * c] = (float)X;
      XY[2 * c + 1] = (float)Y;
    }
  }
};

struct Grad {
  float rows[4][3];
  float *G[4];
  Grad() {
    for (int i = 0; i < 4; ++i) G[i] = rows[i];
  }
};

}  // namespace

TEST(FitsLineOfSight, ReferenceProjectionIsThePinholeModel) {
  // The reference projection of these tests agrees with the library model.
  std::vector<double> row(40, 0.0);
  const double v[19] = {0, 1, 0.2, -0.3, 0.15, 20, -10, 800, 50, 640, 512, 0.002, -0.001, 2e-4, -1e-6, 5e-5, -3e-5, 1.02, 0.01};
  for (int i = 0; i < 19; ++i) row[i] = v[i];
  // The row goes through InitTsaiHeiMatRot before TsaiHeiMatRot projects with it. This row also
  // has distortion and a pixel ratio of 1.02.
  InitTsaiHeiMatRot(row.data());
  for (double z : {-30.0, 0.0, 45.0}) {
    double X, Y, Xr, Yr;
    TsaiHeiMatRot(12, -34, z, &X, &Y, row.data());
    fitstest::pinhole(row.data(), 12, -34, z, Xr, Yr);
    EXPECT_NEAR(X, Xr, 1e-9);
    EXPECT_NEAR(Y, Yr, 1e-9);
  }
}

TEST(FitsLineOfSight, TriangulationRecoversTheWorldPoint) {
  Rig rig;
  const float P0[3] = {5, -3, 10};
  float XY[4];
  rig.image(P0, XY);
  Grad g;
  float M[9];

  // Started at the true point: converged at the first step.
  float P[3] = {P0[0], P0[1], P0[2]};
  ASSERT_TRUE(std::isfinite(CalcaGradCompl(2, M, g.G, rig.costs, refCam, P[0], P[1], P[2])));
  // From the true point the solver returns 10; from a displaced start, below, it returns a value
  // in [0, 10).
  EXPECT_EQ(Risolvix(2, XY, g.G, P, rig.costs, refCam), 10);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(P[k], P0[k], 2e-3);

  // Started away from it, with the gradients of the start point.
  for (int prec = 0; prec < 2; ++prec) {
    float Q[3] = {P0[0] + 4, P0[1] - 3, P0[2] + 6};
    int r;
    if (prec == 0) {
      CalcaGradCompl(2, M, g.G, rig.costs, refCam, Q[0], Q[1], Q[2]);
      r = Risolvix(2, XY, g.G, Q, rig.costs, refCam);
    } else {
      FCalcaGradCompl(2, M, g.G, rig.fcosts, refCamF, Q[0], Q[1], Q[2]);
      r = FRisolvix(2, XY, g.G, Q, rig.fcosts, refCamF);
    }
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 10);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(Q[k], P0[k], 5e-3) << prec;
    float XYp[4];
    const float err = prec == 0 ? RisolviCalcErr(2, Q, XY, XYp, rig.costs, refCam)
                                : FRisolviCalcErr(2, Q, XY, XYp, rig.fcosts, refCamF);
    EXPECT_LT(err, 1e-3f);
  }
}

TEST(FitsLineOfSight, ReprojectionError) {
  Rig rig;
  const float P[3] = {1, 2, 3};
  float XY[4], XYp[4];
  rig.image(P, XY);
  XY[0] += 3;
  XY[3] -= 4;  // squared distances 9 and 16
  // Per camera the squared distances are 9 and 0, then 0 and 16, so the expected value is 4·(9 +
  // 16)/2 = 50. XYp gets the exact projections.
  EXPECT_NEAR(RisolviCalcErr(2, P, XY, XYp, rig.costs, refCam), 4.0f * 25.0f / 2.0f, 1e-3f);
  EXPECT_NEAR(XYp[0], XY[0] - 3, 1e-3f);
  EXPECT_NEAR(XYp[3], XY[3] + 4, 1e-3f);
  EXPECT_TRUE(std::isnan(RisolviCalcErr(0, P, XY, XYp, rig.costs, refCam)));
}

TEST(FitsLineOfSight, SingularGradientsAreCountedAndRecomputed) {
  Rig rig;
  const float P0[3] = {-4, 6, -8};
  float XY[4];
  rig.image(P0, XY);
  Grad g;
  for (auto &r : g.rows) r[0] = r[1] = r[2] = 0.0f;
  float M[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  ZeroFlagInvMapping();
  // All-zero rows give a singular matrix: the result is NaN, the counter goes to 1 and M is not
  // written.
  EXPECT_TRUE(std::isnan(CalcaMatDaGrad(2, M, g.G)));
  EXPECT_EQ(GetFlagInvMapping(), 1);
  EXPECT_EQ(M[0], 7.0f);  // untouched

  // Risolvix recomputes the rows at its point and goes on.
  float P[3] = {P0[0] + 1, P0[1], P0[2] - 1};
  EXPECT_GE(Risolvix(2, XY, g.G, P, rig.costs, refCam), 0);
  EXPECT_EQ(GetFlagInvMapping(), 2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(P[k], P0[k], 5e-3);

  // No camera at all: nothing to solve.
  EXPECT_EQ(Risolvix(0, XY, g.G, P, rig.costs, refCam), -1);
  // With zero cameras, -1 is returned and the counter rises by 2, from 2 to 4.
  EXPECT_EQ(GetFlagInvMapping(), 4);
  ZeroFlagInvMapping();
}

TEST(FitsLineOfSight, GradientRows) {
  Rig rig;
  Grad a, b;
  float M[9];
  // CalcaGrad takes no point, yet it matches the full version at (-20, -40, 20), and the forward
  // differences below check it with a step of 1e-3.
  EXPECT_EQ(CalcaGrad(2, a.G, rig.costs, refCam), 0);
  CalcaGradCompl(2, M, b.G, rig.costs, refCam, -20, -40, 20);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.rows[r][k], b.rows[r][k]);
  // The rows approximate the derivatives of the projection.
  double X0, Y0, X1, Y1;
  fitstest::pinhole(rig.costs[0], -20, -40, 20, X0, Y0);
  fitstest::pinhole(rig.costs[0], -20, -40, 20 + 1e-3, X1, Y1);
  EXPECT_NEAR(a.rows[0][2], (X1 - X0) / 1e-3, 0.05);
  EXPECT_NEAR(a.rows[1][2], (Y1 - Y0) / 1e-3, 0.05);
  FCalcaGrad(2, b.G, rig.fcosts, refCamF, -20, -40, 20);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.rows[r][k], b.rows[r][k], 0.05);
}

TEST(FitsLineOfSight, StraightLines) {
  const float A0[3] = {0, 0, 0}, A1[3] = {1, 0, 0}, B0[3] = {0, 1, 1}, B1[3] = {0, 2, 1};
  float out[3] = {9, 9, 9};
  // Line A runs along x at the origin and B along y at x = 0, z = 1. The nearest points are (0, 0,
  // 0) and (0, 0, 1), so the squared distance is 1 and the midpoint is (0, 0, 0.5).
  EXPECT_FLOAT_EQ(FRisolviInteresezionerette(A0, A1, B0, B1, out), 1.0f);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 0.5f);
  float o2[3];
  EXPECT_EQ(FRisolviInteresezionePosSingleStep(A0, A1, B0, B1, o2), 0);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(o2[k], out[k]);
  float u[3], v[3], w[3], o3[3];
  EXPECT_FLOAT_EQ(FRisolviInteresezioneRetteDist(A0, A1, B0, B1, u, v, w), 1.0f);
  EXPECT_FLOAT_EQ(w[1], 1.0f);
  EXPECT_EQ(FRisolviInteresezionePos(A0, B0, o3, u, v, w), 0.0f);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(o3[k], out[k]);

  // Parallel lines: no midpoint, out unchanged; the distance is still right.
  const float C0[3] = {0, 3, 4}, C1[3] = {5, 3, 4};
  float keep[3] = {9, 9, 9};
  // The parallel line lies at y = 3, z = 4, giving 9 + 16 = 25 as the squared distance, while the
  // midpoint calls return 1e21 or -1.
  EXPECT_EQ(FRisolviInteresezionerette(A0, A1, C0, C1, keep), 1e21f);
  EXPECT_EQ(FRisolviInteresezionePosSingleStep(A0, A1, C0, C1, keep), -1);
  EXPECT_FLOAT_EQ(FRisolviInteresezioneRetteDist(A0, A1, C0, C1, u, v, w), 25.0f);
  EXPECT_EQ(FRisolviInteresezionePos(A0, C0, keep, u, v, w), 1e21f);
  for (float k : keep) EXPECT_EQ(k, 9.0f);
}

TEST(FitsLineOfSight, Resolution) {
  // Camera looking straight along z from 800 away: 50 / (800 * 0.01) = 6.25
  // pixels per millimetre at the origin.
  Rig rig;
  rig.r0[3] = 0;
  for (int i = 0; i < 40; ++i) rig.f0[i] = (float)rig.r0[i];
  EXPECT_NEAR(CalcRis(rig.costs[0], refCam, 0, 0, 0), 6.25f, 2e-3f);
  EXPECT_NEAR(FCalcRis(rig.fcosts[0], refCamF, 0, 0, 0), 6.25f, 2e-2f);
  // Off-axis the step crosses the oblique line of sight.
  const float r = CalcRis(rig.costs[0], refCam, 100, 0, 0);
  EXPECT_GT(r, 6.0f);
  EXPECT_LT(r, 6.5f);
  const float mean = CalcMeanRis(2, rig.costs, refCam, 0, 0, 0);
  EXPECT_NEAR(mean, 0.5f * (CalcRis(rig.costs[0], refCam, 0, 0, 0) + CalcRis(rig.costs[1], refCam, 0, 0, 0)), 1e-5f);
  EXPECT_NEAR(FCalcMeanRis(2, rig.fcosts, refCamF, 0, 0, 0), mean, 5e-2f);
  EXPECT_TRUE(std::isnan(CalcMeanRis(0, rig.costs, refCam, 0, 0, 0)));

  // A model that cannot be inverted.
  ZeroFlagInvMapping();
  // The inverse of frozenCam fails, and both resolution calls return -703.
  EXPECT_EQ(CalcRis(rig.costs[0], frozenCam, 0, 0, 0), -703.0f);
  EXPECT_EQ(CalcMeanRis(2, rig.costs, frozenCam, 0, 0, 0), -703.0f);
  ZeroFlagInvMapping();
}

TEST(FitsLineOfSight, CalibrationError) {
  Rig rig;
  std::vector<double> x = {0, 10, -20, 5}, y = {0, 5, 10, -15}, z = {0, 0, 10, -10}, X(4), Y(4);
  for (int i = 0; i < 4; ++i) fitstest::pinhole(rig.costs[0], x[i], y[i], z[i], X[i], Y[i]);
  // Only point 2 is off, by (3, 4), so the largest error is 5 and the RMS over four points is
  // sqrt(25/4).
  X[2] += 3;
  Y[2] += 4;
  double rms = -1, mx = -1;
  EXPECT_EQ(ErrCalib(x.data(), y.data(), z.data(), X.data(), Y.data(), rig.costs[0], 4, &rms, &mx, refCam), 0);
  EXPECT_NEAR(rms, std::sqrt(25.0 / 4.0), 1e-9);
  EXPECT_NEAR(mx, 5.0, 1e-9);
  EXPECT_EQ(ErrCalib(x.data(), y.data(), z.data(), X.data(), Y.data(), rig.costs[0], 0, &rms, &mx, refCam), -1);
}
