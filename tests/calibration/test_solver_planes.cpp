/* Plane-by-plane calibration: target poses that are not measured are
 * recovered with the cameras; the relaxation rule and the outlier
 * rejection. */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

/* Error shown after "key" in a report text. */
double shownError(const std::string &text, const char *key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + strlen(key));
}

/* RMS residual of plane p (from 1) over every camera, from the record's
 * point lists (as the outlier rejection left them), constants and poses:
 * the error that an alternation of the procedure reports (the error of
 * the last plane it fitted). */
double planeRms(Calib *c, int p) {
  double s = 0;
  int n = 0;
  Pose pose;
  for (int i = 0; i < 6; i++) pose.v[i] = c->costPlanes[p - 1][i];
  for (int cam = 0; cam < c->NCam; cam++) {
    std::vector<double> row(c->cost[cam], c->cost[cam] + 2 * c->NumCostCalib_All);
    InitTsaiHeiMatRot(row.data());
    const int k = cam * c->Numpiani_PerCam + p - 1;
    for (int j = c->nPointsPlane[k]; j < c->nPointsPlane[k + 1]; j++) {
      double w[3], X, Y;
      procstest::applyPose(pose, c->xAll[j], c->yAll[j], c->zAll[j], w);
      TsaiHeiMatRot(w[0], w[1], w[2], &X, &Y, row.data());
      s += (X - c->XAll[j]) * (X - c->XAll[j]) + (Y - c->YAll[j]) * (Y - c->YAll[j]);
      n++;
    }
  }
  return std::sqrt(s / n);
}

/* A stop is not an error: the record keeps a complete set of cameras and
 * poses, the one whose error the last report showed.  At the first cycle
 * report that is the alternation just made; inside the second of the
 * three final passes (every camera started again from a DLT) it is the set
 * that the first pass left, whose error the pass header shows. */
TEST(SolverPlanes, StopKeepsTheLastCompleteSet) {
  struct Stopper {
    std::string header;  // first text of the report that asked to stop
    bool inPass2 = false;
    int mode;  // 0: stop at the first cycle report; 1: inside the second pass
    static int fn(int flag, char *text, void *user, void *) {
      Stopper *s = static_cast<Stopper *>(user);
      if (!s->header.empty()) return 0;
      const std::string t = text;
      if (s->mode == 0 && t.rfind("** It Est=", 0) == 0) {
        s->header = t;
        return -1;
      }
      if (s->mode == 1 && flag == 0) s->inPass2 = t.rfind("** Pinhole Iterations 2/3", 0) == 0;
      if (s->mode == 1 && s->inPass2 && t.rfind("*** It=", 0) == 0) {
        s->header = "pass 2";
        return -1;
      }
      return 0;
    }
  };
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    procstest::Target t(12, 1, twoCameras(true), kPoses, {0, 0, 0}, 13, 8);
    for (int c = 0; c < 2; c++) t.startFrom(c, procstest::pinholeStart());
    t->ParOpt.OutputInterval = 0;
    t->ParOpt.NumItExtPlane = 1;
    const double startRms = t.rms();
    Stopper stop;
    stop.mode = mode;
    // The pass header comes first in each of its reports: remember it.
    std::string passHeader;
    auto sink = [](int flag, char *text, void *user, void *r) {
      auto *both = static_cast<std::pair<Stopper *, std::string *> *>(user);
      if (flag == 0 && strncmp(text, "** Pinhole Iterations", 21) == 0 && both->first->header.empty())
        *both->second = text;
      return Stopper::fn(flag, text, both->first, r);
    };
    std::pair<Stopper *, std::string *> user(&stop, &passHeader);
    EXPECT_EQ(0, calibrazione(t.get(), sink, &user));
    ASSERT_FALSE(stop.header.empty());
    const double shown = mode == 0 ? shownError(stop.header, " Err=") : shownError(passHeader, "Total Error=");
    ASSERT_TRUE(std::isfinite(shown)) << stop.header << passHeader;
    for (int c = 0; c < 2; c++)
      for (int i = 1; i < 28; i++) EXPECT_TRUE(std::isfinite(t->cost[c][i])) << c << " " << i;
    EXPECT_NEAR(shown, planeRms(t.get(), 3), 1e-5 * shown);
    EXPECT_TRUE(std::isnan(startRms));  // no camera at the start
    EXPECT_LT(t.rms(), mode == 0 ? 1.0 : 0.1);
  }
}

}  // namespace
