/* Image-to-world inversion, lines of sight and viewing angles. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mapping/mapping.h"
#include "mapping_testutil.h"

namespace {

struct Model {
  std::string name;
  std::vector<double> row;
  fptrMapp map;
  fptrFMapp fmap;
  std::vector<float> frow;
};

Model makeModel(const std::string &name, int code, std::vector<double> row) {
  Model m{name, row, nullptr, nullptr, {}};
  int n = int(row.size()) - 2, all = 0;
  EXPECT_EQ(0, InitMappFunction(code, &m.map, &n, &all));
  EXPECT_EQ(0, FInitMappFunction(code, &m.fmap, &n, &all));
  m.frow.assign(row.begin(), row.end());
  InitCostMappFunction(code, m.row.data(), &m.map);
  FInitCostMappFunction(code, m.frow.data(), &m.fmap);
  return m;
}

std::vector<Model> models() {
  std::vector<Model> ms;
  /* General polynomial (2, 2, 1): a mildly curved camera, 5 px per mm. */
  std::vector<double> g(2 * 9 + 6, 0.0);
  g[1] = 2;
  g[2] = 2;
  g[3] = 1;
  const double gx[9] = {400, 5, 1e-3, 0.5, 5e-4, 0, 0.8, 0, 0};
  const double gy[9] = {300, -0.3, 0, 5, 0, 1e-3, 0.2, 0, 0};
  for (int t = 0; t < 9; ++t) {
    g[4 + t] = gx[t];
    g[13 + t] = gy[t];
  }
  ms.push_back(makeModel("general", 1, g));
  /* Rational (1, 1, 0). */
  std::vector<double> r = {0, 1, 1, 0, 400, 5, 0.5, 300, -0.3, 5, 1e-4, -2e-4, 0, 0};
  ms.push_back(makeModel("rational", 2, r));
  /* Tensor product (1, 1, 1). */
  std::vector<double> t = {0,   1,    1, 1,   400, 5, 0.5, 1e-3, 0.8, 0, 0, 0,
                           300, -0.3, 5, 0, 0.2, 0, 0, 0,    0,   0};
  ms.push_back(makeModel("tensor", 3, t));
  std::vector<double> pin = maptest::pinholeRow();
  pin.resize(30);
  pin[13] = 1e-4; /* some radial distortion */
  ms.push_back(makeModel("pinhole", 12, pin));
  std::vector<double> sch = maptest::pinholeRow(3.0, 0.3, 0.1);
  sch.resize(21);
  ms.push_back(makeModel("scheimpflug", 21, sch));
  std::vector<double> cyl = maptest::cylinderRow(0.66);
  cyl.resize(91);
  ms.push_back(makeModel("cylinder", 31, cyl));
  return ms;
}

TEST(MappingInverse, WorldImageWorldRoundTripForEveryFamily) {
  const double pts[][2] = {{0, 0}, {12.5, -7.25}, {-30, 25}, {41, 38}};
  for (Model &m : models()) {
    SCOPED_TRACE(m.name);
    for (double z0 : {-8.0, 0.0, 15.0}) {
      for (const auto &p : pts) {
        double X, Y;
        m.map(p[0], p[1], z0, &X, &Y, m.row.data());
        float w[3] = {0, 0, float(z0)};
        EXPECT_EQ(0, Img2Vol(w, m.row.data(), m.map, float(X), float(Y)));
        EXPECT_NEAR(p[0], w[0], 2e-3);
        EXPECT_NEAR(p[1], w[1], 2e-3);
        EXPECT_EQ(float(z0), w[2]);
        double wd[3] = {1, -1, z0};
        EXPECT_EQ(0, Img2VolDouble(wd, m.row.data(), m.map, X, Y));
        EXPECT_NEAR(p[0], wd[0], 1e-5); /* ends on a step below 1e-4 */
        EXPECT_NEAR(p[1], wd[1], 1e-5);
        float fX, fY;
        m.fmap(float(p[0]), float(p[1]), float(z0), &fX, &fY, m.frow.data());
        float wf[3] = {0, 0, float(z0)};
        EXPECT_EQ(0, FImg2Vol(wf, m.frow.data(), m.fmap, fX, fY));
        EXPECT_NEAR(p[0], wf[0], 5e-3);
        EXPECT_NEAR(p[1], wf[1], 5e-3);
        /* The two precisions of the model agree. */
        EXPECT_NEAR(X, fX, 0.02);
        EXPECT_NEAR(Y, fY, 0.02);
      }
    }
  }
}

TEST(MappingInverse, LinearModelIsExactAfterOneUpdate) {
  double row[12] = {0, 1, 1, 0, 2, 3, 4, 5, 6, 7, 0, 0};
  float w[3] = {100, -50, 0};
  EXPECT_EQ(0, Img2Vol(w, row, PGen, 2 + 3 * 1.5f + 4 * 2.5f, 5 + 6 * 1.5f + 7 * 2.5f));
  EXPECT_NEAR(1.5, w[0], 1e-4);
  EXPECT_NEAR(2.5, w[1], 1e-4);
}

TEST(MappingInverse, SlowConvergenceFailsWithoutCounting) {
  /* X = x^3, Y = y (limits (3, 1, 0)): from x = 1e4 Newton shrinks x by a
   * third per update and is still moving after every update allowed. */
  std::vector<double> row(20, 0.0);
  row[1] = 3;
  row[2] = 1;
  row[3] = 0;
  row[4 + 3] = 1;     /* x^3 in X */
  row[4 + 7 + 4] = 1; /* y in Y */
  std::vector<float> frow(row.begin(), row.end());
  ZeroFlagInvMapping();
  float w[3] = {1e4f, 0, 0};
  EXPECT_EQ(-1, Img2Vol(w, row.data(), PGen, 1, 0));
  EXPECT_GT(w[0], 1.5f); /* the last iterate */
  double wd[3] = {1e4, 0, 0};
  EXPECT_EQ(-1, Img2VolDouble(wd, row.data(), PGen, 1, 0));
  float wf[3] = {1e4f, 0, 0};
  EXPECT_EQ(-1, FImg2Vol(wf, frow.data(), FPGen, 1, 0));
  EXPECT_EQ(0, GetFlagInvMapping());
  /* A constant model is counted. */
  std::vector<float> cst = {0, 0, 0, 0, 3, 4, 0};
  float wc[3] = {0, 0, 0};
  EXPECT_EQ(-1, FImg2Vol(wc, cst.data(), FPGen, 1, 1));
  EXPECT_EQ(1, GetFlagInvMapping());
}

TEST(MappingInverse, LineOfSightOfAPinhole) {
  std::vector<double> r = maptest::pinholeRow();
  InitTsaiHeiMatRot(r.data());
  float p0[3] = {0, 0, -20}, p1[3] = {0, 0, 30};
  ASSERT_EQ(0, MaxMinImg2Vol(p0, p1, r.data(), TsaiHeiMatRot, 700, 450, 0));
  for (float *p : {p0, p1}) {
    double X, Y;
    TsaiHeiMatRot(p[0], p[1], p[2], &X, &Y, r.data());
    EXPECT_NEAR(700, X, 1e-2);
    EXPECT_NEAR(450, Y, 1e-2);
  }
  EXPECT_EQ(-20.f, p0[2]);
  EXPECT_EQ(30.f, p1[2]);
}

TEST(MappingInverse, LineOfSightInsideTheCylinder) {
  std::vector<double> r = maptest::cylinderRow(0.66);
  InitTsaiHeiCylMatRot(r.data());
  std::vector<float> fr(r.begin(), r.end());
  const double pix[][2] = {{700, 450}, {640, 512}, {400, 700}};
  for (const auto &px : pix) {
    float p0[3] = {0, 0, -50}, p1[3] = {0, 0, 50};
    ASSERT_EQ(0, MaxMinImg2Vol(p0, p1, r.data(), TsaiHeiCylMatRot, float(px[0]), float(px[1]), 0));
    /* Both ends lie on the inner surface (frame = world here). */
    EXPECT_NEAR(100, std::hypot(p0[1], p0[2]), 1e-3);
    EXPECT_NEAR(100, std::hypot(p1[1], p1[2]), 1e-3);
    EXPECT_GT(p0[2], p1[2]); /* near end first */
    /* Points between them are seen at the pixel through the window. */
    for (double s : {0.25, 0.5, 0.75}) {
      double q[3], X, Y;
      for (int i = 0; i < 3; ++i) q[i] = p0[i] + s * (p1[i] - p0[i]);
      EXPECT_GE(TsaiHeiCylMatRot(q[0], q[1], q[2], &X, &Y, r.data()), 0);
      EXPECT_NEAR(px[0], X, 2e-2);
      EXPECT_NEAR(px[1], Y, 2e-2);
    }
    float f0[3] = {0, 0, -50}, f1[3] = {0, 0, 50};
    ASSERT_EQ(0, FMaxMinImg2Vol(f0, f1, fr.data(), FTsaiHeiCylMatRot, float(px[0]),
                                float(px[1]), 0));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(p0[i], f0[i], 2e-2);
      EXPECT_NEAR(p1[i], f1[i], 2e-2);
    }
  }
  /* With the side sign negative the planes and the result are in the
   * caller's world (z negated inside the model). */
  std::vector<double> neg = r;
  neg[1] = -1;
  float n0[3] = {0, 0, 50}, n1[3] = {0, 0, -50};
  ASSERT_EQ(0, MaxMinImg2Vol(n0, n1, neg.data(), TsaiHeiCylMatRot, 700, 450, 0));
  double X, Y;
  TsaiHeiCylMatRot(0.5 * (n0[0] + n1[0]), 0.5 * (n0[1] + n1[1]), 0.5 * (n0[2] + n1[2]), &X, &Y,
                   neg.data());
  EXPECT_NEAR(700, X, 2e-2);
  EXPECT_NEAR(450, Y, 2e-2);
  /* A pixel whose line of sight misses the inner region. */
  float p0[3] = {0, 0, -50}, p1[3] = {0, 0, 50};
  EXPECT_EQ(-1, MaxMinImg2Vol(p0, p1, r.data(), TsaiHeiCylMatRot, 640, 512 + 2600, 0));
}

TEST(MappingInverse, ClipSegmentToSlab) {
  double a[3] = {0, 0, 5}, b[3] = {1, 1, 15};
  EXPECT_EQ(0, MaxMinImg2VolFroLineofSight(a, b, 10, 12));
  EXPECT_NEAR(0.5, a[0], 1e-15);
  EXPECT_NEAR(0.5, a[1], 1e-15);
  EXPECT_EQ(10, a[2]);
  EXPECT_NEAR(0.7, b[0], 1e-15);
  EXPECT_NEAR(0.7, b[1], 1e-15);
  EXPECT_EQ(12, b[2]);
  /* Ends given in the other order are swapped first. */
  double c[3] = {1, 1, 15}, d[3] = {0, 0, 5};
  EXPECT_EQ(0, MaxMinImg2VolFroLineofSight(c, d, 10, 12));
  EXPECT_EQ(10, c[2]);
  EXPECT_EQ(12, d[2]);
  double e[3] = {0, 0, 5}, f[3] = {1, 1, 5};
  EXPECT_EQ(-1, MaxMinImg2VolFroLineofSight(e, f, 0, 10));
  float fa[3] = {0, 0, 5}, fb[3] = {1, 1, 15};
  EXPECT_EQ(0, FMaxMinImg2VolFromLineofSight(fa, fb, 10, 12));
  EXPECT_NEAR(0.7f, fb[0], 1e-6);
}

TEST(MappingInverse, ViewingAngles) {
  /* R the identity: the slopes are Xc/Zc and Yc/Zc. */
  std::vector<double> r = maptest::pinholeRow(0, 0, 0);
  r[5] = 10;
  r[6] = -20;
  r[7] = 500;
  InitTsaiHeiMatRot(r.data());
  EXPECT_NEAR((3 + 10) / (7 + 500.0), CalcoloTanAlfa1(r.data(), TsaiHeiMatRot, 3, 4, 7), 1e-7);
  EXPECT_NEAR((4 - 20) / (7 + 500.0), CalcoloTanBeta1(r.data(), TsaiHeiMatRot, 3, 4, 7), 1e-7);
  /* A rotated camera: the slopes of the line from its centre -R^T T. */
  std::vector<double> q = maptest::pinholeRow(2.8, 0.3, -0.2);
  InitTsaiHeiMatRot(q.data());
  double R[9], C[3];
  maptest::elementaryRotation(q[2], q[3], q[4], R);
  for (int i = 0; i < 3; ++i) C[i] = -(R[i] * q[5] + R[3 + i] * q[6] + R[6 + i] * q[7]);
  const double P[3] = {-15, 22, 4};
  EXPECT_NEAR((P[0] - C[0]) / (P[2] - C[2]),
              CalcoloTanAlfa1(q.data(), TsaiHeiMatRot, P[0], P[1], P[2]), 1e-7);
  EXPECT_NEAR((P[1] - C[1]) / (P[2] - C[2]),
              CalcoloTanBeta1(q.data(), TsaiHeiMatRot, P[0], P[1], P[2]), 1e-7);
}

TEST(MappingInverse, TomographicProjection) {
  double p[16] = {0};
  p[2] = 0.1;  /* second angle */
  p[3] = -0.2; /* first angle */
  p[4] = 0.3;
  p[5] = 4;
  p[6] = -3;
  p[7] = 400;
  p[8] = 25;
  p[9] = 100;
  p[10] = 200;
  p[12] = 1.1;
  p[14] = 50;
  double R[9];
  maptest::elementaryRotation(-0.2, 0.1, 0.3, R);
  const double x = 7, y = -9, z = 11;
  const double Xc = R[0] * x + R[1] * y + R[2] * z + 4;
  const double Yc = R[3] * x + R[4] * y + R[5] * z - 3;
  const double Zc = R[6] * x + R[7] * y + R[8] * z + 400;
  const double u = 25 * Xc / Zc, v = 25 * Yc / Zc;
  TsaiHeiComeTomo(p, x, y, z);
  EXPECT_NEAR(200 + 50 * v, p[0], 1e-9);
  EXPECT_NEAR(100 + 1.1 * 50 * u, p[1], 1e-9);
  /* Radial term: s solves s = r2 (1 + k1 s + k2 s^2), the root near r2. */
  p[11] = 0.05;
  p[13] = 0.01;
  const double r2 = u * u + v * v;
  const double A = 0.01 * r2, B = 0.05 * r2 - 1;
  const double s = (-B - std::sqrt(B * B - 4 * A * r2)) / (2 * A);
  const double g = 1 + 0.05 * s + 0.01 * s * s;
  TsaiHeiComeTomo(p, x, y, z);
  EXPECT_NEAR(200 + 50 * v * g, p[0], 1e-7);
  EXPECT_NEAR(100 + 1.1 * 50 * u * g, p[1], 1e-7);
}

}  // namespace
