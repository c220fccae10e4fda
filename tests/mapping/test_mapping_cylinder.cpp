/* Pinhole camera behind a cylindrical window: refraction against the flat
 * slab it becomes in a plane through the axis, frame, tracer pieces. */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mapping/mapping.h"
#include "mapping_testutil.h"

namespace {

/* In the plane through the cylinder axis and the camera the walls are flat
 * slabs |c3| in [Ri, Ro]: a ray leaving the camera (frame (0, 0, 500)) at
 * angle th0 from the -c3 direction runs at th1 (sin th1 = eta sin th0) in
 * the walls and at th0 elsewhere.  Axial offset of the real ray at depth c3: */
double slabOffset(double c3, double th0, double eta, double Ro, double Ri) {
  // t0 is the slope outside the walls and t1 the slope inside them, from sin th1 = eta sin th0.
  const double t0 = std::tan(th0), t1 = std::tan(std::asin(eta * std::sin(th0)));
  const double K = 500;
  // The offset builds up layer by layer from the camera at depth 500: slope t0 down to Ro, t1
  // through the near wall, t0 across the inside, t1 through the far wall and t0 beyond; e.g. c3 =
  // 105 gives 390 t0 + 5 t1.
  if (c3 >= Ro) return (K - c3) * t0;
  double s = (K - Ro) * t0;
  if (c3 >= Ri) return s + (Ro - c3) * t1;
  s += (Ro - Ri) * t1;
  if (c3 >= -Ri) return s + (Ri - c3) * t0;
  s += 2 * Ri * t0;
  if (c3 >= -Ro) return s + (-Ri - c3) * t1;
  s += (Ro - Ri) * t1;
  return s + (-Ro - c3) * t0;
}

TEST(MappingCylinder, FlatSlabRefractionInThePlaneOfTheAxis) {
  const double eta = 0.66, Ro = 110, Ri = 100;
  std::vector<double> r = maptest::cylinderRow(eta);
  ASSERT_EQ(0, InitTsaiHeiCylMatRot(r.data()));
  struct Case {
    double c3;
    int code;
  } cases[] = {{200, 16}, {105, 1}, {60, 3}, {0, 3}, {-80, 3}, {-105, 5}, {-150, 6}};
  for (double th0 : {0.05, 0.2, -0.12}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "th0 " << th0 << " depth " << c.c3);
      // The real point sits on the refracted ray; y = 0 keeps it in the plane of the axis and the
      // camera, where the walls act as flat slabs.
      double real[3] = {slabOffset(c.c3, th0, eta, Ro, Ri), 0, c.c3}, wReal[3];
      // Flag 0 converts from the cylinder frame to world coordinates; flag 1 converts back.
      ConvertToCylCoord(wReal, real, r.data(), 0);
      double v[3], vc[3];
      const int code = ImplicitCylDist(v, r.data(), wReal[0], wReal[1], wReal[2]);
      EXPECT_EQ(c.code, code);
      ConvertToCylCoord(v, vc, r.data(), 1);
      // The virtual point lies on the straight, unrefracted ray at the same depth.
      EXPECT_NEAR((500 - c.c3) * std::tan(th0), vc[0], 1e-6);
      EXPECT_NEAR(0, vc[1], 1e-6);
      EXPECT_NEAR(c.c3, vc[2], 1e-9);

      /* The projection is the pinhole's of the virtual point: R diag(1, -1,
       * -1), camera at z = 500, f 50, pixel 0.01. */
      double X, Y;
      EXPECT_EQ(c.code, TsaiHeiCylMatRot(wReal[0], wReal[1], wReal[2], &X, &Y, r.data()));
      // Focal 50, pixel 0.01 and centre (640, 512); the R diag(1, -1, -1) flips the sign of the Y
      // term.
      EXPECT_NEAR(640 + 50 * v[0] / ((500 - v[2]) * 0.01), X, 1e-6);
      EXPECT_NEAR(512 - 50 * v[1] / ((500 - v[2]) * 0.01), Y, 1e-6);
    }
  }
}

TEST(MappingCylinder, NoRefractionIsThePlainPinhole) {
  /* Index ratio 1 (refraction skipped) or a wall of zero thickness. */
  std::vector<double> pin(56, 0.0);
  pin[1] = 1;
  pin[2] = M_PI;
  pin[7] = 500;
  pin[8] = 50;
  pin[9] = 640;
  pin[10] = 512;
  pin[17] = 1;
  pin[18] = 0.01;
  InitTsaiHeiMatRot(pin.data());
  std::vector<double> same = maptest::cylinderRow(1.0, 0);
  std::vector<double> thin = maptest::cylinderRow(0.66, 0);
  // An index ratio within 5e-6 of 1 is handled like 1 even with a 10-unit wall.
  std::vector<double> nearOne = maptest::cylinderRow(1.0 + 5e-6, 10);
  InitTsaiHeiCylMatRot(same.data());
  InitTsaiHeiCylMatRot(thin.data());
  InitTsaiHeiCylMatRot(nearOne.data());
  const double pts[][3] = {{10, 20, 30}, {-40, 35, -60}, {70, -5, 150}, {5, 80, -170}};
  for (const auto &p : pts) {
    double eX, eY, X, Y;
    TsaiHeiMatRot(p[0], p[1], p[2], &eX, &eY, pin.data());
    EXPECT_EQ(0, TsaiHeiCylMatRot(p[0], p[1], p[2], &X, &Y, same.data()));
    EXPECT_NEAR(eX, X, 1e-9);
    EXPECT_NEAR(eY, Y, 1e-9);
    EXPECT_EQ(0, TsaiHeiCylMatRot(p[0], p[1], p[2], &X, &Y, nearOne.data()));
    EXPECT_NEAR(eX, X, 1e-9);
    double nX, nY;
    EXPECT_EQ(0, TsaiHeiCylMatRotNoDistCyl(p[0], p[1], p[2], &nX, &nY, same.data()));
    EXPECT_NEAR(eX, nX, 1e-9);
    // The zero-thickness wall can return a non-zero region code, but the projection still matches
    // the pinhole.
    EXPECT_GE(TsaiHeiCylMatRot(p[0], p[1], p[2], &X, &Y, thin.data()), 0);
    EXPECT_NEAR(eX, X, 1e-6);
    EXPECT_NEAR(eY, Y, 1e-6);
  }
  /* The side sign negates z before the projection. */
  same[1] = -1;
  double X1, Y1, X2, Y2;
  TsaiHeiCylMatRot(3, 4, 5, &X1, &Y1, same.data());
  TsaiHeiMatRot(3, 4, -5, &X2, &Y2, pin.data());
  EXPECT_NEAR(X2, X1, 1e-9);
  EXPECT_NEAR(Y2, Y1, 1e-9);
}

/* A camera and a tilted cylinder in general position. */
std::vector<double> tiltedRow(double Tz) {
  std::vector<double> r = maptest::cylinderRow(0.7);
  r[2] = 2.9;
  r[3] = -0.1;
  r[4] = 0.4;
  r[5] = 10;
  r[6] = 20;
  r[7] = Tz;
  r[17] = 5;
  r[18] = -3;
  r[19] = 0.1;
  r[20] = 0.3;
  // Initialisation fills the derived entries 28 to 49 used by the projection.
  InitTsaiHeiCylMatRot(r.data());
  return r;
}

TEST(MappingCylinder, FrameHoldsTheCameraOnItsThirdAxis) {
  for (double Tz : {450.0, -450.0}) { /* camera above and below z = 0 */
    SCOPED_TRACE(Tz);
    std::vector<double> r = tiltedRow(Tz);
    double R[9];
    maptest::elementaryRotation(r[2], r[3], r[4], R);
    double K[3];
    // The camera centre in world coordinates, -R^T T.
    for (int i = 0; i < 3; ++i) K[i] = -(R[i] * r[5] + R[3 + i] * r[6] + R[6 + i] * r[7]);
    // Axis direction from the angles in [19] and [20]; the axis passes through (0, 5, -3) from
    // [17] and [18].
    const double e1[3] = {std::cos(0.1) * std::cos(0.3), std::cos(0.1) * std::sin(0.3),
                          -std::sin(0.1)};
    const double d[3] = {K[0], K[1] - 5, K[2] + 3};
    const double along = d[0] * e1[0] + d[1] * e1[1] + d[2] * e1[2];
    double perp2 = 0;
    for (int i = 0; i < 3; ++i) perp2 += (d[i] - along * e1[i]) * (d[i] - along * e1[i]);
    // [49] holds the distance from the camera to the axis.
    EXPECT_NEAR(std::sqrt(perp2), r[49], 1e-9);
    EXPECT_EQ(0, r[47]);
    EXPECT_EQ(0, r[48]);
    double c[3], back[3];
    // In the cylinder frame the camera lies on the third axis at distance [49].
    ConvertToCylCoord(K, c, r.data(), 1);
    EXPECT_NEAR(0, c[0], 1e-9);
    EXPECT_NEAR(0, c[1], 1e-9);
    EXPECT_NEAR(r[49], c[2], 1e-9);
    ConvertToCylCoord(back, c, r.data(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(K[i], back[i], 1e-9);
  }
}

TEST(MappingCylinder, VirtualPointTracesOntoTheRealPoint) {
  std::vector<double> r = tiltedRow(450);
  const double Ro = 110, Ri = 100;
  // The last point, at depth -104, lies in the far wall.
  const double frame[][3] = {{5, 10, 20}, {-30, -40, -50}, {12, 60, 70}, {0, -20, -104}};
  for (const auto &f : frame) {
    double w[3];
    ConvertToCylCoord(w, const_cast<double *>(f), r.data(), 0);
    double v[3], vc[3], traced[3];
    const int code = ImplicitCylDist(v, r.data(), w[0], w[1], w[2]);
    ASSERT_GE(code, 0);
    ConvertToCylCoord(v, vc, r.data(), 1);
    // Tracing from the virtual point back through the walls must end on the real point with the
    // same region code.
    EXPECT_EQ(code, CylDefRays(vc, r.data(), traced, Ro, Ri));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], traced[i], 1e-5);
  }
}

TEST(MappingCylinder, SinglePrecisionTwinAgrees) {
  std::vector<double> r = tiltedRow(450);
  std::vector<float> fr(r.begin(), r.end());
  const double pts[][3] = {{5, 10, 20}, {-30, -40, -50}, {12, 60, 70}};
  for (const auto &p : pts) {
    double X, Y;
    float fX, fY;
    const int code = TsaiHeiCylMatRot(p[0], p[1], p[2], &X, &Y, r.data());
    EXPECT_EQ(code, FTsaiHeiCylMatRot(float(p[0]), float(p[1]), float(p[2]), &fX, &fY, fr.data()));
    EXPECT_NEAR(X, fX, 0.05);
    EXPECT_NEAR(Y, fY, 0.05);
    FTsaiHeiCylMatRotOnlyInternal(float(p[0]), float(p[1]), float(p[2]), &fX, &fY, fr.data());
    EXPECT_NEAR(X, fX, 0.05);
  }
  std::vector<float> frInit(fr);
  // The derived entries are cleared so FInitTsaiHeiCylMatRot must recompute them, to float
  // precision.
  std::fill(frInit.begin() + 28, frInit.begin() + 50, 0.f);
  FInitTsaiHeiCylMatRot(frInit.data());
  for (int i = 28; i < 50; ++i) EXPECT_NEAR(r[i], frInit[i], 1e-3 * (1 + std::fabs(r[i])));
  EXPECT_EQ(1, Is_FTsaiHeiCylMatRot(FTsaiHeiCylMatRot));
  EXPECT_EQ(0, Is_FTsaiHeiCylMatRot(FTsaiHeiMatRot));
}

TEST(MappingCylinder, LineCrossings) {
  const double A[3] = {1, 0, 200}, B[3] = {1, 0, 150};
  double out[3];
  // The axis runs along x and the radius is measured in (y, z); from z = 200 to 150 the segment
  // stops before z = 100, and -1 accepts only crossings inside the segment.
  EXPECT_EQ(0, CylxLine(A, B, out, -1, 100)); /* crossing beyond B */
  EXPECT_EQ(1, CylxLine(A, B, out, 1, 100));  /* far crossing, outside the segment */
  EXPECT_NEAR(-100, out[2], 1e-12);
  EXPECT_EQ(1, CylxLine(A, B, out, 0, 100));
  EXPECT_NEAR(100, out[2], 1e-12);
  EXPECT_NEAR(1, out[0], 1e-12);
  const double C[3] = {1, 0, 50};
  EXPECT_EQ(1, CylxLine(A, C, out, -1, 100)); /* within the segment */
  EXPECT_NEAR(100, out[2], 1e-12);
  const double D[3] = {0, 0, 200}, E[3] = {0, 300, 200};
  // At z = 200 this line stays outside radius 100.
  EXPECT_EQ(0, CylxLine(D, E, out, 1, 100)); /* misses */
  const double P[3] = {0, 5, 5}, Q[3] = {10, 5, 5};
  EXPECT_EQ(0, CylxLine(P, Q, out, 1, 100)); /* parallel to the axis */
  float fA[3] = {1, 0, 200}, fB[3] = {1, 0, 150}, fo[3];
  EXPECT_EQ(1, FCylxLine(fA, fB, fo, 1, 100.f));
  EXPECT_NEAR(-100, fo[2], 1e-4);
}

TEST(MappingCylinder, SnellAtTheSurface) {
  const double A[3] = {3, 10, 300};
  // B lies on the surface of radius 100 at angle 0.3 from the z axis.
  const double B[3] = {0, 100 * std::sin(0.3), 100 * std::cos(0.3)};
  double e[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  for (double &v : e) v /= len;
  double d[3];
  // With ratio 1 the direction is just the unit vector from A to B.
  ASSERT_EQ(0, SnellCyl(A, B, d, 100, 1.0));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], d[i], 1e-15);
  /* Snell's law: eta sin(incidence) = sin(refraction), unit result. */
  ASSERT_EQ(0, SnellCyl(A, B, d, 100, 0.66));
  // The surface normal at B is radial, so it has no x part.
  const double n[3] = {0, B[1] / 100, B[2] / 100};
  auto sinTo = [&](const double *u) {
    const double c = u[0] * n[0] + u[1] * n[1] + u[2] * n[2];
    return std::sqrt(1 - c * c);
  };
  EXPECT_NEAR(1, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-12);
  EXPECT_NEAR(0.66 * sinTo(e), sinTo(d), 1e-12);
  /* Total reflection and a zero-length ray. */
  const double G[3] = {0, 400, 100 * std::cos(0.3)};
  // From G the incidence is steep enough that 1.5 times its sine exceeds 1: -1.
  EXPECT_EQ(-1, SnellCyl(G, B, d, 100, 1.5));
  // A zero-length ray from B to B: -2.
  EXPECT_EQ(-2, SnellCyl(B, B, d, 100, 0.66));
  float fA[3] = {3, 10, 300}, fB[3] = {float(B[0]), float(B[1]), float(B[2])}, fd[3];
  ASSERT_EQ(0, FSnellCyl(fA, fB, fd, 100.f, 0.66f));
  SnellCyl(A, B, d, 100, 0.66);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], fd[i], 1e-5);
}

TEST(MappingCylinder, TracerPiecesAndCodes) {
  std::vector<double> r = maptest::cylinderRow(0.66);
  InitTsaiHeiCylMatRot(r.data());
  /* A point between the camera and the window is reached unrefracted. */
  const double P[3] = {7, 3, 300};
  double out[3];
  // A point before the window comes back unchanged with code 16.
  EXPECT_EQ(16, CylDefRays(P, r.data(), out, 110, 100));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(P[i], out[i]);
  /* A negative thickness puts the wall inside radius [21]. */
  std::vector<double> neg = maptest::cylinderRow(0.66, -10);
  InitTsaiHeiCylMatRot(neg.data());
  const double inWall[3] = {0, 0, 95};
  double v[3];
  EXPECT_EQ(1, ImplicitCylDist(v, neg.data(), inWall[0], inWall[1], inWall[2]));
  const double beyond[3] = {0, 0, 105}; /* outside the wall: unrefracted */
  EXPECT_EQ(16, ImplicitCylDist(v, neg.data(), beyond[0], beyond[1], beyond[2]));
  /* FinalPointCyl: the point of a ray at a depth. */
  const double A[3] = {1, 2, 10}, dir[3] = {1, 1, -2}, Q[3] = {0, 0, 4};
  // z = 10 - 2t = 4 gives t = 3 and the point (4, 5, 4); the returned value 41 is its squared
  // distance from Q in x and y.
  EXPECT_DOUBLE_EQ(5 * 5 + 4 * 4, FinalPointCyl(Q, A, dir, out));
  EXPECT_DOUBLE_EQ(4, out[0]);
  EXPECT_DOUBLE_EQ(5, out[1]);
  EXPECT_DOUBLE_EQ(4, out[2]);
  /* The older initialiser layout. */
  std::vector<double> old = tiltedRow(450);
  InitTsaiHeiCylMatRotOldToDel(old.data());
  // The older layout stores the cosine and sine of angle [19] in [37] and [38].
  EXPECT_DOUBLE_EQ(std::cos(0.1), old[37]);
  EXPECT_DOUBLE_EQ(std::sin(0.1), old[38]);
}

TEST(MappingCylinder, TsaiHeiCylDerivesItsConstants) {
  std::vector<double> r = tiltedRow(450), raw = r;
  // With the derived entries cleared, TsaiHeiCyl must compute them itself to match the initialised
  // row exactly.
  std::fill(raw.begin() + 28, raw.begin() + 50, 0.0);
  double X, Y, eX, eY;
  TsaiHeiCyl(1, 2, 3, &X, &Y, raw.data());
  TsaiHeiCylMatRot(1, 2, 3, &eX, &eY, r.data());
  EXPECT_DOUBLE_EQ(eX, X);
  EXPECT_DOUBLE_EQ(eY, Y);
}

}  // namespace
