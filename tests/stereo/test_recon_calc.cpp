/* The three-component steps of the geometric and Soloff methods on camera
 * fields made by projecting a known world displacement through two pinhole
 * cameras, the Soloff grids, and the small-matrix routines. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/amalloc.h"
#include "mapping/mapping.h"
#include "stereo/reconstruction.h"
#include "stereo/stereo_synth.h"

namespace {

using stereosynth::PinholeCam;

/* A datiproc with the rig's two cameras and the plane z = a + b x + c y. */
struct Geometry {
  datiproc dp{};
  stereosynth::Rig rig;
  Geometry(double a, double b, double c) {
    initDatiProc(&dp);
    int n = 0, all = 0;
    EXPECT_EQ(InitMappFunction(10, &dp.IntPar, &n, &all), 0);
    dp.FlagCal = 10;
    dp.NumCostCalib = n;
    dp.cost = KyAlloc2D<double>(2, all, true);
    for (int k = 0; k < 2; ++k) {
      const std::vector<double> r = stereosynth::libraryRow(rig.cam[k]);
      std::copy(r.begin(), r.end(), dp.cost[k]);
    }
    dp.PianoLaser[0] = (float)a;
    dp.PianoLaser[1] = (float)b;
    dp.PianoLaser[2] = (float)c;
    dp.ImgW = dp.ImgH = 256;
  }
  ~Geometry() { dealDatiProc(&dp); }
  double plane(double x, double y) const {
    return dp.PianoLaser[0] + dp.PianoLaser[1] * x + dp.PianoLaser[2] * y;
  }
  /* Where camera k's line of sight through world point q meets the plane. */
  void seenOnPlane(int k, const double q[3], double out[3]) const {
    double C[3], d[3];
    rig.cam[k].centre(C);
    for (int i = 0; i < 3; ++i) d[i] = q[i] - C[i];
    PinholeCam::lineOnPlane(C, d, dp.PianoLaser[0], dp.PianoLaser[1], dp.PianoLaser[2], out);
  }
};

/* A 1-based rows x cols result record with every matrix allocated. */
struct Field {
  OutputVar o{};
  Field(int rows, int cols) {
    InitOutVar(&o);
    o.NRig = rows;
    o.NCol = cols;
    for (Vok_Real ***m : {&o.x, &o.y, &o.u, &o.v, &o.sn, &o.FCl, &o.Info})
      *m = KyAlloc2D<Vok_Real>(rows + 2, cols + 2, true);
  }
  ~Field() { FreeOutVar(&o); }
};

/* Geometric method: each camera's field on the dewarped grid is the
 * apparent in-plane displacement of a particle moved by d from the plane
 * point of the node (mid-point convention). */
TEST(Calcolo3C, RecoversTheWorldDisplacement) {
  struct Case {
    double a, b, c;
    int flagRis;
  } cases[] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0.5, 0.08, -0.05, 0}};
  const double d[3] = {0.03, -0.02, 0.04};
  for (const Case &cs : cases) {
    Geometry g(cs.a, cs.b, cs.c);
    g.dp.xinf = -8;
    g.dp.yinf = -6;
    g.dp.RisxRadd = g.dp.RisyRadd = 0.1f;
    const int rows = 4, cols = 5;
    Field f0(rows, cols), f1(rows, cols);
    const double dt = 1000.0, scale = cs.flagRis == 1 ? 1.0 : 10000.0 / dt;
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) {
        const double x = 40.0 * j, y = 30.0 * i; /* dewarped pixels */
        const double P[3] = {g.dp.xinf + x * 0.1, g.dp.yinf + y * 0.1, 0};
        const double Pz[3] = {P[0], P[1], g.plane(P[0], P[1])};
        for (int k = 0; k < 2; ++k) {
          OutputVar &o = k == 0 ? f0.o : f1.o;
          double qa[3], qb[3], sa[3], sb[3];
          for (int q = 0; q < 3; ++q) {
            qa[q] = Pz[q] - 0.5 * d[q];
            qb[q] = Pz[q] + 0.5 * d[q];
          }
          g.seenOnPlane(k, qa, sa);
          g.seenOnPlane(k, qb, sb);
          o.x[i][j] = (float)x;
          o.y[i][j] = (float)y;
          o.u[i][j] = (float)(scale * (sb[0] - sa[0]) / 0.1);
          o.v[i][j] = (float)(scale * (sb[1] - sa[1]) / 0.1);
          o.sn[i][j] = (float)(k == 0 ? 5 + i : 6 + j);
          o.FCl[i][j] = (float)(k == 0 ? 0.8 : 0.7);
          o.Info[i][j] = 1.0f;
        }
      }
    f1.o.Info[2][3] = 0.0f; /* camera 1 invalid there */
    f1.o.u[4][5] = NAN;     /* and no usable value there */
    ASSERT_EQ(Calcolo3C(&g.dp, &f0.o, &f1.o, cs.flagRis, 0.0f), 0);
    ASSERT_NE(f0.o.w, nullptr);
    ASSERT_NE(f0.o.z, nullptr);
    /* velocities: 1000 d / dt world units, or dewarped pixels */
    const double unit = cs.flagRis == 1 ? 1.0 / 0.1 : 1000.0 / dt;
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) {
        SCOPED_TRACE(testing::Message() << "case " << cs.b << " " << cs.flagRis << " node " << i << "," << j);
        if (i == 4 && j == 5) {
          EXPECT_EQ(f0.o.u[i][j], 0.0f);
          EXPECT_EQ(f0.o.w[i][j], 0.0f);
          EXPECT_EQ(f0.o.Info[i][j], 0.0f);
          continue;
        }
        EXPECT_NEAR(f0.o.u[i][j], d[0] * unit, 2e-3 * unit * 0.1);
        EXPECT_NEAR(f0.o.v[i][j], d[1] * unit, 2e-3 * unit * 0.1);
        EXPECT_NEAR(f0.o.w[i][j], d[2] * unit, 4e-3 * unit * 0.1);
        const double X = g.dp.xinf + 40.0 * j * 0.1, Y = g.dp.yinf + 30.0 * i * 0.1;
        EXPECT_NEAR(f0.o.z[i][j], g.plane(X, Y), 1e-5);
        EXPECT_FLOAT_EQ(f0.o.x[i][j], cs.flagRis == 1 ? 40.0f * j : (float)X);
        EXPECT_FLOAT_EQ(f0.o.y[i][j], cs.flagRis == 1 ? 30.0f * i : (float)Y);
        EXPECT_FLOAT_EQ(f0.o.sn[i][j], (float)std::min(5 + i, 6 + j));
        EXPECT_FLOAT_EQ(f0.o.FCl[i][j], 0.7f);
        EXPECT_FLOAT_EQ(f0.o.Info[i][j], i == 2 && j == 3 ? 0.0f : 1.0f);
      }
  }
}

TEST(Calcolo3C, RefusesMissingOrMismatchedFields) {
  Geometry g(0, 0, 0);
  Field a(3, 4), b(3, 5);
  EXPECT_EQ(Calcolo3C(&g.dp, &a.o, &b.o, 1, 0.0f), -2);
  EXPECT_EQ(a.o.w, nullptr);
  EXPECT_EQ(Calcolo3C(nullptr, &a.o, &a.o, 1, 0.0f), -2);
  g.dp.IntPar = nullptr;
  EXPECT_EQ(Calcolo3C(&g.dp, &a.o, &a.o, 1, 0.0f), -2);
}

/* Soloff method: each camera's engine field on its own pixel grid is the
 * image displacement of a particle moved by d from the plane point seen at
 * the grid node. */
struct SoloffSetup {
  Geometry g;
  Field cam0{14, 14}, cam1{14, 14};
  OutputVar out{};
  StatVar st{};
  PIV_Input inp{};
  int steps[1] = {16};
  SoloffSetup(const double d[3], double b = 0, double c = 0) : g(0, b, c) {
    g.dp.ColPart = 3;
    g.dp.RigaPart = 5;
    g.dp.dt = 1000.0f;
    for (int k = 0; k < 2; ++k) {
      OutputVar &o = k == 0 ? cam0.o : cam1.o;
      for (int i = 1; i <= o.NRig; ++i)
        for (int j = 1; j <= o.NCol; ++j) {
          const double x = 16.0 * j, y = 16.0 * i; /* engine positions */
          double P[3], pa[2], pb[2];
          g.rig.cam[k].backProject(x + g.dp.ColPart - 0.5, y + g.dp.RigaPart - 0.5, g.dp.PianoLaser[0],
                                   b, c, P);
          g.rig.cam[k].project(P[0] - 0.5 * d[0], P[1] - 0.5 * d[1], P[2] - 0.5 * d[2], &pa[0], &pa[1]);
          g.rig.cam[k].project(P[0] + 0.5 * d[0], P[1] + 0.5 * d[1], P[2] + 0.5 * d[2], &pb[0], &pb[1]);
          o.x[i][j] = (float)x;
          o.y[i][j] = (float)y;
          o.u[i][j] = (float)(pb[0] - pa[0]);
          o.v[i][j] = (float)(pb[1] - pa[1]);
          o.sn[i][j] = (float)(k + 4);
          o.Info[i][j] = 1.0f;
        }
    }
    g.dp.xinf = -8;
    g.dp.yinf = -7;
    g.dp.xsup = 8;
    g.dp.ysup = 7;
    g.dp.NumVetx = 5;
    g.dp.NumVety = 4;
    InitOutVar(&out);
    std::memset(&st, 0, sizeof st);
    EXPECT_EQ(AllocaAndInitVar3d(&out, &g.dp, &st), 0);
    std::memset(&inp, 0, sizeof inp);
    inp.WOverlapVec = inp.HOverlapVec = steps;
    inp.numWOverlapVec = inp.numHOverlapVec = 1;
    inp.InfoSi = 1.0f;
    inp.InfoNo = 0.0f;
  }
  ~SoloffSetup() { DeallocaVar(&out); }
};

TEST(Calcolo3CSoloff, RecoversTheWorldDisplacement) {
  const double d[3] = {0.2, -0.15, 0.25};
  for (double b : {0.0, 0.06}) {
    SoloffSetup s(d, b, -0.04);
    OutputVar cams[2] = {s.cam0.o, s.cam1.o};
    ASSERT_EQ(Calcolo3CSoloff(&s.g.dp, cams, &s.out, &s.inp), 0);
    for (int i = 1; i <= s.out.NRig; ++i)
      for (int j = 1; j <= s.out.NCol; ++j) {
        SCOPED_TRACE(testing::Message() << "b " << b << " node " << i << "," << j);
        /* u = 1000 d / dt with dt 1000 */
        EXPECT_NEAR(s.out.u[i][j], d[0], 1e-3);
        EXPECT_NEAR(s.out.v[i][j], d[1], 1e-3);
        EXPECT_NEAR(s.out.w[i][j], d[2], 2e-3);
        EXPECT_FLOAT_EQ(s.out.Info[i][j], 1.0f);
        EXPECT_FLOAT_EQ(s.out.sn[i][j], 4.0f);
      }
  }
}

/* A camera blind to z makes every normal matrix singular: the nodes are
 * marked invalid and the run goes on. */
TEST(Calcolo3CSoloff, SingularNormalMatrixMarksTheNodeInvalid) {
  const double d[3] = {0.2, -0.15, 0.25};
  SoloffSetup s(d);
  /* general polynomial of x and y only: X = 128 + 10 x, Y = 128 + 10 y */
  int n = 10, all = 0;
  ASSERT_EQ(InitMappFunction(1, &s.g.dp.IntPar, &n, &all), 0);
  KyFree(s.g.dp.cost);
  s.g.dp.cost = KyAlloc2D<double>(2, all, true);
  for (int k = 0; k < 2; ++k) {
    double *r = s.g.dp.cost[k];
    r[1] = 1;
    r[2] = 1;
    r[3] = 0;
    r[4] = 128;
    r[5] = 10;
    r[6] = 0;
    r[7] = 128;
    r[8] = 0;
    r[9] = 10;
    InitCostMappFunction(1, r, &s.g.dp.IntPar);
  }
  OutputVar cams[2] = {s.cam0.o, s.cam1.o};
  ASSERT_EQ(Calcolo3CSoloff(&s.g.dp, cams, &s.out, &s.inp), 0);
  for (int i = 1; i <= s.out.NRig; ++i)
    for (int j = 1; j <= s.out.NCol; ++j) {
      EXPECT_EQ(s.out.u[i][j], 0.0f);
      EXPECT_EQ(s.out.w[i][j], 0.0f);
      EXPECT_EQ(s.out.Info[i][j], 0.0f);
    }
}

TEST(Calcolo3CSoloff, InvalidCameraNodeAndDistantNodes) {
  const double d[3] = {0.1, 0.1, 0.1};
  SoloffSetup s(d);
  for (int i = 1; i <= 14; ++i)
    for (int j = 1; j <= 14; ++j) s.cam1.o.Info[i][j] = 0.0f;
  /* a node far outside both images: its cell is clamped to measured nodes */
  s.out.x[1][1] = -400.0f;
  OutputVar cams[2] = {s.cam0.o, s.cam1.o};
  ASSERT_EQ(Calcolo3CSoloff(&s.g.dp, cams, &s.out, &s.inp), 0);
  for (int i = 1; i <= s.out.NRig; ++i)
    for (int j = 1; j <= s.out.NCol; ++j) {
      EXPECT_EQ(s.out.Info[i][j], 0.0f);
      EXPECT_TRUE(std::isfinite(s.out.u[i][j]) && std::isfinite(s.out.w[i][j]));
    }
  /* a camera grid below 2 x 2 or missing settings */
  s.inp.WOverlapVec = nullptr;
  EXPECT_EQ(Calcolo3CSoloff(&s.g.dp, cams, &s.out, &s.inp), -2);
}

/* Output and statistics grids of the Soloff run over the common zone. */
TEST(SoloffGrids, NodeCountsAndSpacings) {
  int hc[1] = {32}, hs[1] = {16};
  PIV_Input inp{};
  inp.HCellaVec = inp.WCellaVec = hc;
  inp.HOverlapVec = inp.WOverlapVec = hs;
  inp.numHCellaVec = inp.numWCellaVec = inp.numHOverlapVec = inp.numWOverlapVec = 1;
  inp.NIterazioni = 1;
  inp.ImgW = 256;
  inp.ImgH = 128;
  struct Case {
    float W, H;
    int nx, ny;
    int cols, rows;         /* output grid, 0 0: refused */
    float dx, dy;
    int statCols, statRows; /* 0 0: refused */
  } cases[] = {
      {40, 20, 5, 3, 5, 3, 10, 10, 5, 3},
      {40, 25, 5, -1, 5, 2, 10, 10, 5, 3},
      {40, 20, -1, 3, 4, 3, 10, 10, 6, 3},
      {40, 20, 0, 0, 15, 7, 40.0f / 14, 20.0f / 6, 15, 7},
      {40, 20, 1, 1, 1, 1, 0, 0, 1, 1},     /* a single node: spacing 0 */
      {40, 20, 1, 4, 1, 4, 0, 20.0f / 3, 1, 4},
      {40, 25, 1, -1, 0, 0, 0, 0, 0, 0},    /* spacing 0 gives no count */
      {0, 25, 5, -1, 0, 0, 0, 0, 0, 0},     /* zero-width zone */
      {40, 0, -1, 3, 0, 0, 0, 0, 0, 0},     /* zero-height zone */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " " << c.nx << "," << c.ny);
    datiproc dp{};
    initDatiProc(&dp);
    dp.xinf = 2;
    dp.yinf = -3;
    dp.xsup = 2 + c.W;
    dp.ysup = -3 + c.H;
    dp.PianoLaser[0] = 1;
    dp.PianoLaser[1] = 0.5f;
    dp.NumVetx = c.nx;
    dp.NumVety = c.ny;
    StatVar st{};
    st.ModoStat = 7;
    const int rs = InitStatSoloff(&dp, &st, &inp, 0);
    if (c.statCols == 0) {
      EXPECT_EQ(rs, -1);
      EXPECT_EQ(st.u, nullptr);
    } else {
      ASSERT_EQ(rs, 0);
      EXPECT_EQ(st.NCol, c.statCols);
      EXPECT_EQ(st.NRig, c.statRows);
      EXPECT_NE(st.w, nullptr);
    }
    OutputVar o{};
    InitOutVar(&o);
    const int ro = AllocaAndInitVar3d(&o, &dp, &st);
    if (c.cols == 0) {
      EXPECT_EQ(ro, -1);
      EXPECT_EQ(o.x, nullptr);
    } else {
      ASSERT_EQ(ro, 0);
      EXPECT_EQ(o.NCol, c.cols);
      EXPECT_EQ(o.NRig, c.rows);
      for (int i = 1; i <= o.NRig; ++i)
        for (int j = 1; j <= o.NCol; ++j) {
          EXPECT_NEAR(o.x[i][j], 2 + (j - 1) * c.dx, 1e-4);
          EXPECT_NEAR(o.y[i][j], -3 + (i - 1) * c.dy, 1e-4);
          EXPECT_NEAR(o.z[i][j], 1 + 0.5 * o.x[i][j], 1e-4);
        }
    }
    DeallocaVar(&o);
    DeallocStat(&st);
  }
}

TEST(SoloffNumeric, GaussJordanSolvesAndReportsSingularMatrices) {
  double **a = dmatrix(1, 3, 1, 3), **b = dmatrix(1, 3, 1, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const double A[3][3] = {{0, 2, 1}, {1, 1, 0}, {3, 0, 1}};
  const double x[2][3] = {{1, -2, 3}, {0.5, 4, -1}};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) a[i][j] = A[i - 1][j - 1];
    for (int k = 1; k <= 2; ++k) {
      b[i][k] = 0;
      for (int j = 1; j <= 3; ++j) b[i][k] += A[i - 1][j - 1] * x[k - 1][j - 1];
    }
  }
  ASSERT_EQ(gaussj(a, 3, b, 2), 0);
  for (int k = 1; k <= 2; ++k)
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(b[i][k], x[k - 1][i - 1], 1e-12);
  /* a holds the inverse */
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += A[i][k] * a[k + 1][j + 1];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  /* singular: two equal rows, and the zero matrix; the process goes on */
  const double S[3][3] = {{1, 2, 3}, {1, 2, 3}, {0, 1, 1}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a[i][j] = S[i - 1][j - 1];
  EXPECT_EQ(gaussj(a, 3, b, 2), -1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a[i][j] = 0;
  EXPECT_EQ(gaussj(a, 3, b, 2), -1);
  free_dmatrix(b, 1, 3, 1, 2);
  free_dmatrix(a, 1, 3, 1, 3);
  /* allocations that cannot be made return NULL */
  EXPECT_EQ(dmatrix(1, 1L << 40, 1, 3), nullptr);
  EXPECT_EQ(dmatrix(3, 1, 1, 3), nullptr);
  EXPECT_EQ(ivector(1, 0), nullptr);
}

TEST(SoloffNumeric, DerivativesOfTheMapping) {
  Geometry g(0, 0, 0);
  double *row = g.dp.cost[0];
  const double x = 1.5, y = -2.0, z = 0.3, h = 1e-3;
  double X1, Y1, X0, Y0, dX, dY;
  using Fn = int (*)(double *, double *, fptrMapp, double *, double, double, double);
  const Fn fns[3] = {dxfunz, dyfunz, dzfunz};
  for (int q = 0; q < 3; ++q) {
    double p[3] = {x, y, z}, m[3] = {x, y, z};
    p[q] += h;
    m[q] -= h;
    g.rig.cam[0].project(p[0], p[1], p[2], &X1, &Y1);
    g.rig.cam[0].project(m[0], m[1], m[2], &X0, &Y0);
    ASSERT_EQ(fns[q](&dX, &dY, g.dp.IntPar, row, x, y, z), 0);
    EXPECT_NEAR(dX, (X1 - X0) / (2 * h), 1e-4) << q;
    EXPECT_NEAR(dY, (Y1 - Y0) / (2 * h), 1e-4) << q;
  }
  /* directional derivatives of a linear scalar along the plane's axes */
  g.dp.PianoLaser[1] = 0.2f;
  g.dp.PianoLaser[2] = -0.1f;
  auto lin = [](void *, double a, double b, double c) { return 2 * a - 3 * b + 5 * c; };
  const double t = std::atan(0.2f), f = std::atan(-0.1f);
  EXPECT_NEAR(dx_funz(lin, nullptr, &g.dp, x, y, z), 2 * std::cos(t) + 5 * std::sin(t), 1e-6);
  EXPECT_NEAR(dy_funz(lin, nullptr, &g.dp, x, y, z), -3 * std::cos(f) + 5 * std::sin(f), 1e-6);
  EXPECT_NEAR(dz_funz(lin, nullptr, &g.dp, x, y, z),
              -(2 * std::sin(t) - 3 * std::sin(f)) + 5 * (std::cos(t) + std::cos(f)), 1e-6);
}

}  // namespace
