/* Plane-by-plane calibration: target poses that are not measured are
 * recovered with the cameras; the relaxation rule and the outlier
 * rejection. */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "calibration/calib.h"
#include "calibration/solver.h"
#include "mapping/mapping.h"
#include "test_procs_util.h"

namespace {

using procstest::Pose;

TEST(SolverPlanes, RelaxationFactorRule) {
  struct Case {
    double delta, thr, omegaMax, omega, want;
  };
  const Case table[] = {
      {-0.2, 0.3, 0.8, 0.5, 0.0},    // the error rose by more than thr / 2
      {-0.1, 0.3, 0.8, 0.5, 0.275},  // rose a little: 0.7 omega - 0.25 (max - omega)
      {0.1, 0.3, 0.8, 0.0, 0.01},    // small fall from 0
      {0.1, 0.3, 0.8, 0.5, 0.53},    // small fall: a tenth of the way to the largest
      {0.5, 0.3, 0.8, 0.5, 0.275},   // large fall
      {0.5, 0.3, 0.8, 0.1, 0.0},     // large fall, negative value clipped
  };
  for (const Case &c : table)
    EXPECT_NEAR(c.want, ScegliOmega(c.delta, c.thr, c.omegaMax, c.omega), 1e-12)
        << c.delta << " " << c.omega;
}

/* Solver state over two cameras of one plane each, held by the test. */
struct TwoCameraState {
  std::vector<double> x, y, z, X, Y, xw, yw, zw, parWork, planes;
  std::vector<int> nPP;
  std::vector<std::vector<double>> rows;
  std::vector<double *> rowPtr;

  TwoCameraState(int n0, int n1) : planes(12, 0.0), nPP{0, n0, n0 + n1} {
    rows = {procstest::pinhole(3.1, 0.15, 0.05, 12, -7, 600), procstest::pinhole(3.1, -0.2, -0.03, -20, 5, 620)};
    for (auto &r : rows) {
      InitTsaiHeiMatRot(r.data());
      rowPtr.push_back(r.data());
    }
    for (int i = 0; i < n0 + n1; i++) {
      x.push_back(-40 + 7.0 * (i % 12));
      y.push_back(-30 + 6.0 * (i / 12));
      z.push_back(0);
      double u, v;
      TsaiHeiMatRot(x.back(), y.back(), 0, &u, &v, rows[i < n0 ? 0 : 1].data());
      X.push_back(u);
      Y.push_back(v);
    }
    xw = x, yw = y, zw = z;
    parWork.assign(2 * 28, 0.0);
    CS = CalSolverState{};
    CS.xIn = x.data(), CS.yIn = y.data(), CS.zIn = z.data(), CS.XIn = X.data(), CS.YIn = Y.data();
    CS.xWork = xw.data(), CS.yWork = yw.data(), CS.zWork = zw.data();
    CS.parWork = parWork.data();
    CS.nPointsPlane = nPP.data();
    CS.costPlanes = planes.data();
    CS.NCam = 2;
    CS.Numpiani_PerCam = 1;
    CS.Numpiani = 2;
    CS.NumCostCalib_All = 28;
    CS.FlagCal = 10;
    CS.fMapp = TsaiHeiMatRot;
    CS.fInitCost = InitTsaiHeiMatRot;
    CS.camSel = -1;
  }
  ~TwoCameraState() { CS = CalSolverState{}; }
};

/* Camera 0's residuals give an RMS of exactly 0.5 pixel (sum of squares
 * 25 over 100 points), so the limit is a squared residual of 4: the three
 * points at 2.5 pixels go, the one at exactly 2 stays.  Camera 1 fits
 * exactly and keeps every point.  The lists are compacted in order. */
TEST(SolverPlanes, PointsBeyondFourTimesTheCameraRmsAreDropped) {
  TwoCameraState s(100, 30);
  const int bad[3] = {5, 40, 77};
  for (int j : bad) s.X[j] += 2.5;  // 3 x 6.25
  s.Y[60] += 2.0;                   // 4
  s.X[90] += 1.5;                   // 2.25
  const std::vector<double> x0 = s.x, X0 = s.X;
  EXPECT_EQ(3, ScartaPunti(s.rowPtr.data()));
  EXPECT_EQ(97, s.nPP[1]);
  EXPECT_EQ(127, s.nPP[2]);
  int w = 0;
  for (int j = 0; j < 130; j++) {
    if (j == 5 || j == 40 || j == 77) continue;
    EXPECT_EQ(x0[j], s.x[w]) << j;
    EXPECT_EQ(X0[j], s.X[w]) << j;
    w++;
  }
}

const std::vector<Pose> kPoses = {{{0, 0, 0, 0, 0, 0}}, {{12, -8, 5, 6, -4, 25}}, {{-10, 9, -4, -5, 7, -20}}};

/* Two cameras 600 mm from the target, one with a 45 mm lens; with
 * radial distortion of about a pixel at the corners when asked. */
std::vector<std::vector<double>> twoCameras(bool distorted) {
  std::vector<std::vector<double>> cams = {procstest::pinhole(3.1, 0.15, 0.05, 12, -7, 600),
                                           procstest::pinhole(3.1, -0.2, -0.03, -20, 5, 620, 45)};
  if (distorted) {
    cams[0][13] = 2e-4, cams[0][14] = -1e-6;
    cams[1][13] = -1.5e-4, cams[1][14] = 2e-6;
  }
  return cams;
}

/* Two cameras see a target in three poses; only the first pose is given.
 * The poses and the cameras come back from Zhang's start, the alternating
 * cycles and the global fit: without distortion (type 10, where the DLT
 * cycles converge at once) and with two radial terms (type 12, which runs
 * the external cycles, the outlier rejection and the distortion fits). */
TEST(SolverPlanes, TwoCamerasAndThreeUnknownPosesAreRecovered) {
  // Type 12 also without external cycles: Zhang's start, the three passes
  // and the global fit alone.
  struct Case {
    int type, external;
  };
  for (Case cs : {Case{10, 3}, Case{12, 3}, Case{12, 0}}) {
    const int type = cs.type;
    SCOPED_TRACE(testing::Message() << type << " " << cs.external);
    const auto cams = twoCameras(type == 12);
    procstest::Target t(type, 1, cams, kPoses, {0, 0, 0}, 13, 8);
    for (int c = 0; c < 2; c++) t.startFrom(c, procstest::pinholeStart());
    // The DLT cycles cannot take the distortion in and stall near 0.2
    // pixel; a few of them are enough to reach the passes that fit it.
    t->ParOpt.NumItExtPlane = cs.external;
    t->ParOpt.NumItIntPlane = 10;
    ASSERT_EQ(0, calibrazione(t.get(), nullptr, nullptr));
    EXPECT_LT(t.rms(), 1e-3);
    for (int p = 1; p < 3; p++)
      for (int i = 0; i < 6; i++) EXPECT_NEAR(kPoses[p].v[i], t->costPlanes[p][i], 1e-3) << p << " " << i;
    for (int c = 0; c < 2; c++) {
      EXPECT_NEAR(cams[c][8], t->cost[c][8], 1e-3);  // focal length
      for (int i = 5; i <= 7; i++) EXPECT_NEAR(cams[c][i], t->cost[c][i], 1e-2);
      for (int i = 13; i <= 14; i++) EXPECT_NEAR(cams[c][i], t->cost[c][i], 1e-3 * std::fabs(cams[c][i]) + 1e-12);
    }
  }
}

/* The procedure's result does not depend on the number of threads that
 * evaluate the cameras. */
TEST(SolverPlanes, SameResultOnOneAndFourThreads) {
  std::vector<std::vector<double>> rows, poses;
  const int before = omp_get_max_threads();
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    procstest::Target t(12, 1, twoCameras(true), kPoses, {0, 0, 0}, 13, 8);
    for (int c = 0; c < 2; c++) t.startFrom(c, procstest::pinholeStart());
    t->ParOpt.NumItExtPlane = 2;
    t->ParOpt.NumItIntPlane = 10;
    ASSERT_EQ(0, calibrazione(t.get(), nullptr, nullptr));
    for (int c = 0; c < 2; c++) rows.emplace_back(t->cost[c], t->cost[c] + 28);
    poses.emplace_back(t->costPlanes[0], t->costPlanes[0] + 18);
  }
  omp_set_num_threads(before);
  EXPECT_EQ(rows[0], rows[2]);
  EXPECT_EQ(rows[1], rows[3]);
  EXPECT_EQ(poses[0], poses[1]);
}

/* A stop asked at the first cycle report ends the run; the record keeps
 * the constants and poses it had. */
TEST(SolverPlanes, StopFromTheCycleReportLeavesTheRecord) {
  procstest::Target t(12, 1, twoCameras(true), kPoses, {0, 0, 0}, 13, 8);
  for (int c = 0; c < 2; c++) t.startFrom(c, procstest::pinholeStart());
  t->ParOpt.OutputInterval = 0;
  int reports = 0;
  auto sink = [](int, char *text, void *user, void *) {
    if (strncmp(text, "** It Est=", 10) != 0) return 0;
    ++*static_cast<int *>(user);
    return -1;
  };
  EXPECT_EQ(KY_CAL_STOPPED, calibrazione(t.get(), sink, &reports));
  EXPECT_EQ(1, reports);
  for (int p = 1; p < 3; p++)
    for (int i = 0; i < 6; i++) EXPECT_EQ(0.0, t->costPlanes[p][i]);
  EXPECT_EQ(0.0, t->cost[0][8]);
  EXPECT_EQ(0.01, t->cost[1][18]);
}

}  // namespace
