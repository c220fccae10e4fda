/* Cylinder-window calibration: the window position (and the cameras) of
 * cameras that look through the wall of a glass cylinder come back from
 * synthetic data; the parameter lists of the combined fits. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib.h"
#include "calibration/solver.h"
#include "mapping/mapping.h"
#include "test_procs_util.h"

namespace {

using procstest::Pose;

/* A camera 500 mm from the cylinder axis (world x through (0, w17, w18),
 * tilted by alpha, beta), looking at the axis from an angle tilt about x;
 * 50 mm lens, shell between radii 100 and 110, index ratio 0.66. */
std::vector<double> windowCamera(double tilt, const double win[4]) {
  std::vector<double> r(2 * 89, 0.0);
  r[1] = 1;
  r[2] = M_PI + tilt;
  r[7] = 500;
  r[8] = 50;
  r[9] = 640;
  r[10] = 512;
  r[17] = win[0];
  r[18] = win[1];
  r[19] = win[2];
  r[20] = win[3];
  r[21] = 100;
  r[22] = 10;
  r[23] = 0.66;
  r[26] = 1;
  r[27] = 0.01;
  return r;
}

const double kTrueWindow[4] = {4, -3, 0.03, -0.02};
const double kZeroWindow[4] = {0, 0, 0, 0};
const std::vector<Pose> kPlanes = {{{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}};

/* Two cameras through one window: an 11 x 11 target, dots 14 mm apart, on
 * three planes at z = -40, 0, 40 (poses given), filling most of the
 * cylinder so that the rays cross the wall at angles that tell the window's
 * position from the cameras'. */
struct WindowScene {
  std::vector<std::vector<double>> truth;
  procstest::Target t;
  WindowScene(int type, long tipoCal, const std::vector<Pose> &poses = kPlanes)
      : truth{windowCamera(0, kTrueWindow), windowCamera(0.35, kTrueWindow)},
        t(type, tipoCal, truth, poses, {-40, 0, 40}, 11, 14) {}
  double window(int i) { return t->cost[0][17 + i]; }
};

/* Position only (mode 0, neither "F_Ph" nor "F_Pl"): the cameras are known,
 * the window starts at the axis through the origin. */
TEST(SolverCylinder, WindowPositionIsRecoveredWithKnownCameras) {
  WindowScene s(34, 3);
  for (int c = 0; c < 2; c++) s.t.startFrom(c, windowCamera(c ? 0.35 : 0, kZeroWindow));
  ASSERT_GT(s.t.rms(), 0.5);
  ASSERT_EQ(0, calibrazione(s.t.get(), nullptr, nullptr));
  EXPECT_LT(s.t.rms(), 1e-3);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(kTrueWindow[i], s.window(i), 1e-4 * (1 + std::fabs(kTrueWindow[i])));
  // Every camera carries the shared window.
  for (int i = 17; i <= 23; i++) EXPECT_EQ(s.t->cost[0][i], s.t->cost[1][i]) << i;
}

/* "F_Pl" without "F_Ph": the cameras are known; the window position and
 * the poses of every plane (the first included) are fitted in turn in the
 * cycles, from poses known to a few tenths (the two sets are strongly
 * coupled: from poses far off, the first position fit moves the window
 * where the alternation no longer finds its way back). */
TEST(SolverCylinder, WindowAndPlanePosesAreRecoveredWithKnownCameras) {
  const std::vector<Pose> poses = {{{1.5, -1, 0.5, 1, -2, 0.5}}, {{0, 0, 0, 0, 0, 0}}, {{-1, 2, -0.5, -1.5, 1, -1}}};
  WindowScene s(34, 3 + 8192, poses);
  for (int c = 0; c < 2; c++) s.t.startFrom(c, windowCamera(c ? 0.35 : 0, kZeroWindow));
  for (int p = 0; p < 3; p++) {
    Pose start = poses[p];
    for (int i = 0; i < 6; i++) start.v[i] += (i % 2 ? 0.2 : -0.3);
    s.t.startPose(p, start);
  }
  ASSERT_EQ(0, calibrazione(s.t.get(), nullptr, nullptr));
  EXPECT_LT(s.t.rms(), 1e-3);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(kTrueWindow[i], s.window(i), 1e-4 * (1 + std::fabs(kTrueWindow[i])));
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < 6; i++) EXPECT_NEAR(poses[p].v[i], s.t->costPlanes[p][i], 1e-4) << p << " " << i;
}

/* "F_Ph" with window mode 1: the cameras, known to about five pixels (as a
 * fit that ignored the window's offset leaves them; much worse starts make
 * the first position fit tilt the axis far off), are fitted by a DLT
 * through the window in each cycle, and the final fit adjusts every
 * camera's counted constants with the window position and thickness. */
TEST(SolverCylinder, CamerasAndWindowAreRecoveredTogether) {
  WindowScene s(34, 3 + (1 << 4) + 4096);
  for (int c = 0; c < 2; c++) {
    std::vector<double> start = windowCamera(c ? 0.35 : 0, kZeroWindow);
    start[2] += 0.002;
    start[3] -= 0.002;
    start[5] += 0.5;
    start[7] -= 1;
    start[8] = 49.8;
    start[22] = 9.5;
    s.t.startFrom(c, start);
  }
  // A few cycles bring the window near; the final fit of everything at
  // once does the rest.
  s.t->ParOpt.NumItIntPlane = 5;
  ASSERT_EQ(0, calibrazione(s.t.get(), nullptr, nullptr));
  EXPECT_LT(s.t.rms(), 1e-3);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(kTrueWindow[i], s.window(i), 1e-4 * (1 + std::fabs(kTrueWindow[i])));
  EXPECT_NEAR(10, s.t->cost[0][22], 1e-4);
  for (int c = 0; c < 2; c++) {
    for (int i = 2; i <= 4; i++)  // angles, up to whole turns
      EXPECT_NEAR(0, std::remainder(s.truth[c][i] - s.t->cost[c][i], 2 * M_PI), 1e-6) << c << " " << i;
    for (int i = 5; i <= 10; i++)
      EXPECT_NEAR(s.truth[c][i], s.t->cost[c][i], 1e-4 * (1 + std::fabs(s.truth[c][i]))) << c << " " << i;
  }
}

/* Self-calibration (procedure 10): the target points are used as they are.
 * Type 40 alternates window-position cycles with camera fits (only four
 * camera refits in all, too few to undo a wrong camera: it starts from the
 * true cameras); type 43 fits window and cameras in one global fit, from
 * cameras about five pixels off. */
TEST(SolverCylinder, SelfCalibrationRecoversTheWindowPosition) {
  for (int type : {40, 43}) {
    SCOPED_TRACE(type);
    WindowScene s(type, 10);
    for (int c = 0; c < 2; c++) {
      std::vector<double> start = windowCamera(c ? 0.35 : 0, kZeroWindow);
      if (type >= 43) {
        start[5] += 0.5;
        start[8] = 49.8;
      }
      s.t.startFrom(c, start);
    }
    s.t->ParOpt.NumItIntPlane = 5;
    ASSERT_EQ(0, calibrazione(s.t.get(), nullptr, nullptr));
    EXPECT_LT(s.t.rms(), 1e-3);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(kTrueWindow[i], s.window(i), 1e-4 * (1 + std::fabs(kTrueWindow[i])));
  }
}

/* The window procedures on a model without a window would fit the pixel
 * ratio and size (entries 17-18 of a pinhole row) as a window position:
 * they are refused, the constants untouched. */
TEST(SolverCylinder, WindowProceduresRefuseModelsWithoutAWindow) {
  for (long tipoCal : {3L, 10L}) {
    procstest::Target t(12, tipoCal, {procstest::pinhole(3.1, 0.15, 0.05, 12, -7, 600)}, kPlanes, {-30, 0, 30});
    t.startFrom(0, procstest::pinholeStart());
    EXPECT_EQ(KY_CAL_ERR_NOT_PINHOLE, calibrazione(t.get(), nullptr, nullptr)) << tipoCal;
    EXPECT_EQ(1.0, t->cost[0][17]);
    EXPECT_EQ(0.01, t->cost[0][18]);
  }
}

/* Report headers collected by a sink: the texts sent first in a report. */
int collectHeaders(int flag, char *text, void *user, void *) {
  if (flag == 0) static_cast<std::vector<std::string> *>(user)->push_back(text);
  return 0;
}

bool hasHeader(const std::vector<std::string> &h, const std::string &start, const std::string &end) {
  for (const std::string &t : h)
    if (t.compare(0, start.size(), start) == 0 && t.size() >= end.size() &&
        t.compare(t.size() - end.size(), end.size(), end) == 0)
      return true;
  return false;
}

/* The two earlier cycle procedures, run on their own over the window scene
 * with the true cameras: they find the window and announce their steps
 * with their own headers.  The "VeryOLd" cycles fit the ratio with the
 * thickness every tenth cycle (the tenth is reached with no stop on the
 * error change). */
TEST(SolverCylinder, EarlierCyclesFindTheWindowWithTheirHeaders) {
  for (int variant = 0; variant < 2; variant++) {
    SCOPED_TRACE(variant);
    WindowScene s(34, 3);
    for (int c = 0; c < 2; c++) s.t.startFrom(c, windowCamera(c ? 0.35 : 0, kZeroWindow));
    s.t->ParOpt.OutputInterval = 0;
    s.t->ParOpt.NumItIntPlane = 10;
    std::vector<std::string> headers;
    procstest::SolverWork w(s.t.get(), collectHeaders, &headers);
    const double r = variant == 0
                         ? calibraTsaiCyl_A_ExternalOld(2, s.t->cost, &s.t->ParOpt, 0, 0, 1e-7, 1e-20)
                         : calibraTsaiCyl_A_ExternalVeryOLd(0, s.t->cost, &s.t->ParOpt, 0, 0, -1, 1e-20);
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 1e-6);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(kTrueWindow[i], CS.parWork[17 + i], 1e-4 * (1 + std::fabs(kTrueWindow[i])));
    for (int i = 21; i <= 23; i++) EXPECT_NEAR(s.truth[0][i], CS.parWork[i], 1e-6) << i;
    if (variant == 0) {
      EXPECT_TRUE(hasHeader(headers, "** It Est=2 Int=0 Deltae=100 Position \r\n", ""));
      EXPECT_TRUE(hasHeader(headers, "** It Est=2 Int=0 Deltae=100 Diameter \r\n", ""));
      EXPECT_TRUE(hasHeader(headers, "** It Est=2 Int=0 Deltae=100 Int Diameter Refractive index \r\n", ""));
    } else {
      EXPECT_TRUE(hasHeader(headers, "** It Est=0 Int=0 Deltae=100  Refractive index \r\n", ""));
      EXPECT_TRUE(hasHeader(headers, "** It Est=0 Int=9 Deltae=", " Diameter Refractive index \r\n"));
      EXPECT_FALSE(hasHeader(headers, "** It Est=0 Int=10 ", ""));
    }
  }
}

/* Self-calibration of type 41 from the true cameras and the window at the
 * axis through the origin: each cycle adds a fit of the inner radius and
 * thickness {21, 22} ("Diameter"), which finds them from 99 and 9.6; the
 * ratio is not fitted (no "Refractive index" step). */
TEST(SolverCylinder, SelfCalibrationFitsTheWindowDimensions) {
  WindowScene s(41, 10);
  for (int c = 0; c < 2; c++) {
    std::vector<double> start = windowCamera(c ? 0.35 : 0, kZeroWindow);
    start[21] = 99;
    start[22] = 9.6;
    s.t.startFrom(c, start);
  }
  s.t->ParOpt.NumItIntPlane = 5;
  s.t->ParOpt.OutputInterval = 0;
  std::vector<std::string> headers;
  ASSERT_EQ(0, calibrazione(s.t.get(), collectHeaders, &headers));
  for (int i = 0; i < 4; i++) EXPECT_NEAR(kTrueWindow[i], s.window(i), 1e-4 * (1 + std::fabs(kTrueWindow[i])));
  EXPECT_LT(s.t.rms(), 1e-3);
  EXPECT_NEAR(100, s.t->cost[0][21], 1e-3);
  EXPECT_NEAR(10, s.t->cost[0][22], 1e-4);
  EXPECT_EQ(0.66, s.t->cost[0][23]);
  EXPECT_TRUE(hasHeader(headers, "** It Est=0 Int=0 Deltae=100 Diameter \r\n", ""));
  EXPECT_FALSE(hasHeader(headers, "** It Est=0 Int=0 Deltae=100 Refractive index \r\n", ""));
  for (int i = 17; i <= 23; i++) EXPECT_EQ(s.t->cost[0][i], s.t->cost[1][i]) << i;
}

/* Type 42 also fits the refraction ratio after {21, 22} in each cycle
 * ("Refractive index"), and keeps it at or below 1: with data made with a
 * ratio of 1.2 the fit of {23} goes above 1 (the reports of that step show
 * it), and each time the ratio goes back to the value it had (0.9 from the
 * start); with data made with 0.8 the fitted ratio is taken. */
TEST(SolverCylinder, SelfCalibrationPutsBackARatioAboveOne) {
  struct Seen {
    bool inRatio = false;
    double largest = 0;
    std::vector<std::string> headers;
  };
  for (double truth : {1.2, 0.8}) {
    SCOPED_TRACE(truth);
    std::vector<double> cams[2] = {windowCamera(0, kTrueWindow), windowCamera(0.35, kTrueWindow)};
    for (auto &r : cams) r[23] = truth;
    procstest::Target t(42, 10, {cams[0], cams[1]}, kPlanes, {-40, 0, 40}, 11, 14);
    for (int c = 0; c < 2; c++) {
      std::vector<double> start = cams[c];
      start[23] = 0.9;
      t.startFrom(c, start);
    }
    t->ParOpt.NumItIntPlane = 3;
    t->ParOpt.OutputInterval = 0;
    Seen seen;
    auto sink = [](int flag, char *text, void *user, void *) {
      Seen *s = static_cast<Seen *>(user);
      const std::string txt = text;
      if (flag == 0) {
        s->headers.push_back(txt);
        s->inRatio = txt.find("Refractive index") != std::string::npos;
      }
      const size_t at = txt.find("rho=");
      if (s->inRatio && at != std::string::npos) s->largest = std::fmax(s->largest, std::atof(txt.c_str() + at + 4));
      return 0;
    };
    ASSERT_EQ(0, calibrazione(t.get(), sink, &seen));
    EXPECT_TRUE(hasHeader(seen.headers, "** It Est=0 Int=0 Deltae=100 Diameter \r\n", ""));
    EXPECT_TRUE(hasHeader(seen.headers, "** It Est=0 Int=0 Deltae=100 Refractive index \r\n", ""));
    if (truth > 1) {
      EXPECT_GT(seen.largest, 1.0);
      EXPECT_EQ(0.9, t->cost[0][23]);
      EXPECT_EQ(0.9, t->cost[1][23]);
    } else {
      EXPECT_LT(t->cost[0][23], 0.9);
      EXPECT_GT(t->cost[0][23], 0.8);
    }
  }
}

/* A stop inside the self-calibration's camera fits (each camera starts
 * again from a DLT that ignores the window, far off) ends the run and puts
 * every camera back to the rows that the window cycles left: the cameras'
 * constants are those they started with, the window is the one the cycles
 * fitted. */
TEST(SolverCylinder, StopInTheSelfCalibrationCameraFitsKeepsTheCycles) {
  WindowScene s(40, 10);
  const double nearWindow[4] = {4.1, -3.1, 0.031, -0.021};
  std::vector<double> starts[2];
  for (int c = 0; c < 2; c++) {
    starts[c] = windowCamera(c ? 0.35 : 0, nearWindow);
    s.t.startFrom(c, starts[c]);
  }
  const double startRms = s.t.rms();
  s.t->ParOpt.NumItIntPlane = 3;
  s.t->ParOpt.OutputInterval = 0;
  struct Stop {
    double limit;
    std::vector<double> errors;
    int stops = 0;
  } stop{5 * startRms, {}, 0};
  auto sink = [](int, char *text, void *user, void *) {
    Stop *k = static_cast<Stop *>(user);
    if (strncmp(text, "*** It=", 7) != 0) return 0;
    const double e = std::atof(strstr(text, "Err=") + 4);
    k->errors.push_back(e);
    if (e > k->limit) {
      k->stops++;
      return -1;
    }
    return 0;
  };
  ASSERT_EQ(0, calibrazione(s.t.get(), sink, &stop));
  ASSERT_EQ(1, stop.stops);  // the run ended at the first stop
  for (int c = 0; c < 2; c++)
    for (int i = 1; i <= 16; i++) EXPECT_EQ(starts[c][i], s.t->cost[c][i]) << c << " " << i;
  EXPECT_LT(s.t.rms(), startRms / 10);
  for (int i = 17; i <= 23; i++) EXPECT_EQ(s.t->cost[0][i], s.t->cost[1][i]) << i;
}

/* Window modes of procedure 3 with known cameras (neither "F_Ph" nor
 * "F_Pl").  Mode 2: the cycles fit the position and the thickness
 * ("Diameter"), the final fit adds the thickness and the ratio; mode 4:
 * no thickness step in the cycles, the final fit adds the inner radius and
 * the ratio.  Each finds what its final fit holds. */
TEST(SolverCylinder, WindowModesTwoAndFour) {
  for (int mode : {2, 4}) {
    SCOPED_TRACE(mode);
    WindowScene s(34, 3 + (mode << 4));
    for (int c = 0; c < 2; c++) {
      std::vector<double> start = windowCamera(c ? 0.35 : 0, kZeroWindow);
      if (mode == 2) start[22] = 9.7;
      if (mode == 4) start[21] = 99.5;
      start[23] = 0.65;
      s.t.startFrom(c, start);
    }
    s.t->ParOpt.NumItIntPlane = 5;
    s.t->ParOpt.OutputInterval = 0;
    std::vector<std::string> headers;
    ASSERT_EQ(0, calibrazione(s.t.get(), collectHeaders, &headers));
    EXPECT_LT(s.t.rms(), 1e-3);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(kTrueWindow[i], s.window(i), 1e-4 * (1 + std::fabs(kTrueWindow[i])));
    EXPECT_NEAR(100, s.t->cost[0][21], 1e-3);
    EXPECT_NEAR(10, s.t->cost[0][22], 1e-4);
    EXPECT_NEAR(0.66, s.t->cost[0][23], 1e-5);
    EXPECT_EQ(mode == 2, hasHeader(headers, "** It Est=0 Int=0 Deltae=100 Diameter \r\n", ""));
    EXPECT_FALSE(hasHeader(headers, "** It Est=0 Int=0 Deltae=100 Int Diameter", ""));
    EXPECT_TRUE(hasHeader(headers, "** Final iteration Levenberg - Marquardt\r\n", ""));
  }
}

/* The cameras, the poses of planes 2 and 3 and the window (mode 2) at once:
 * "F_Ph" and "F_Pl" together, from cameras, poses and window slightly off;
 * plane 1 fixes the frame.  The cycles fit the position, every camera
 * (a DLT through the window), the thickness and the poses in turn; the
 * final fit the cameras with the window.  The DLT steps keep the cycles
 * from settling exactly: the window and cameras come closer to the truth,
 * the poses are fitted (they move, and stay near the truth), and the error
 * falls by two orders. */
TEST(SolverCylinder, CamerasPosesAndWindowTogether) {
  const std::vector<Pose> poses = {{{0, 0, 0, 0, 0, 0}}, {{1.5, -1, 0.5, 1, -2, 0.5}}, {{-1, 2, -0.5, -1.5, 1, -1}}};
  WindowScene s(34, 3 + (2 << 4) + 4096 + 8192, poses);
  for (int c = 0; c < 2; c++) {
    std::vector<double> start = windowCamera(c ? 0.35 : 0, kZeroWindow);
    start[2] += 0.001;
    start[5] += 0.2;
    start[8] = 49.9;
    start[22] = 9.9;
    s.t.startFrom(c, start);
  }
  const double off = 0.05;
  for (int p = 1; p < 3; p++) {
    Pose start = poses[p];
    for (int i = 0; i < 6; i++) start.v[i] += (i % 2 ? off : -off);
    s.t.startPose(p, start);
  }
  const double startRms = s.t.rms();
  s.t->ParOpt.NumItIntPlane = 20;
  s.t->ParOpt.OutputInterval = 0;
  std::vector<std::string> headers;
  ASSERT_EQ(0, calibrazione(s.t.get(), collectHeaders, &headers));
  EXPECT_LT(s.t.rms(), startRms / 100);
  // (the DLT step through the window makes no report of its own)
  for (const char *step : {" Position \r\n", " Diameter \r\n", "Plane\r\n"})
    EXPECT_TRUE(hasHeader(headers, "** It Est=0 Int=0 Deltae=100", step)) << step;
  EXPECT_TRUE(hasHeader(headers, "** Final iteration Levenberg - Marquardt\r\n", ""));
  for (int i = 0; i < 4; i++)
    EXPECT_LT(std::fabs(kTrueWindow[i] - s.window(i)), 0.05 * std::fabs(kTrueWindow[i])) << i;
  EXPECT_LT(std::fabs(10 - s.t->cost[0][22]), 0.05);
  for (int c = 0; c < 2; c++) EXPECT_LT(std::fabs(50 - s.t->cost[c][8]), 0.05) << c;
  for (int i = 0; i < 6; i++) EXPECT_EQ(0.0, s.t->costPlanes[0][i]) << i;  // plane 1 fixed
  for (int p = 1; p < 3; p++)
    for (int i = 0; i < 6; i++) {
      EXPECT_NE(poses[p].v[i] + (i % 2 ? off : -off), s.t->costPlanes[p][i]) << p << " " << i;
      EXPECT_LT(std::fabs(poses[p].v[i] - s.t->costPlanes[p][i]), 2 * off) << p << " " << i;
    }
}

/* The window lines of the progress report: origin and axis angles (in
 * degrees), inner and outer radius and the ratio, sent as continuation
 * lines; with no camera and no plane to list, nothing else. */
TEST(SolverCylinder, ReportListsTheWindow) {
  std::vector<std::string> texts;
  std::vector<int> flags;
  struct Sink {
    std::vector<std::string> *texts;
    std::vector<int> *flags;
  } sink{&texts, &flags};
  std::vector<double> row = windowCamera(0, kTrueWindow);
  CS = CalSolverState{};
  CS.isCylinder = 1;
  CS.NCam = 1;
  CS.NumCostCalib_All = 89;
  CS.parWork = row.data();
  CS.userData = &sink;
  CS.fOut = [](int flag, char *text, void *user, void *) {
    auto *k = static_cast<Sink *>(user);
    k->texts->push_back(text);
    k->flags->push_back(flag);
    return 0;
  };
  ScriviCost(1);
  CS = CalSolverState{};
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("T(Cyl)=[+4.00,-3.00] Ang(\xC2\xB0)=[+1.7,-1.1]\r\n", texts[0]);
  EXPECT_EQ("r(Cyl) [+100.00,+110.00] rho=0.66  \r\n", texts[1]);
  EXPECT_EQ(std::vector<int>({1, 1}), flags);
}

/* The parameter list of a combined fit, with the row length of the
 * cylinder types. */
TEST(SolverCylinder, CombinedFitParameterList) {
  std::vector<double> parWork(2 * 89, 0.0), parFit(200, 0.0), planes(12, 0.0);
  std::vector<int> parIndex(200, -1);
  std::vector<std::vector<double>> rows(2, std::vector<double>(2 * 89, 0.0));
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < 89; i++) rows[c][i] = 1000 * c + i;
  std::vector<double *> cost = {rows[0].data(), rows[1].data()};
  CS = CalSolverState{};
  CS.parWork = parWork.data();
  CS.parFit = parFit.data();
  CS.parIndex = parIndex.data();
  CS.costPlanes = planes.data();
  CS.NCam = 2;
  CS.Numpiani_PerCam = 2;
  CS.NumCostCalib_All = 89;
  planes[6 + 2] = 7.5;

  ASSERT_EQ(35, IntiCostMin(cost.data(), 34, 0, 1, -1, 0, 0, 1, 0, nullptr));
  std::vector<int> want = {17, 18, 19, 20, 22};
  for (int i = 2; i <= 16; i++) want.push_back(i);
  for (int i = 91; i <= 105; i++) want.push_back(i);
  EXPECT_EQ(want, std::vector<int>(parIndex.begin(), parIndex.begin() + 35));
  EXPECT_EQ(1002 + 14, parWork[89 + 16]);  // camera 1's row copied in
  EXPECT_EQ(1016, parFit[2 + 34]);          // current values in the optimiser vector

  // A given list instead of the mode's set, no camera, the poses of plane 2.
  const int list[2] = {21, 23};
  ASSERT_EQ(8, IntiCostMin(cost.data(), 0, 0, 1, 0, 1, 1, 3, 2, list));
  EXPECT_EQ(21, parIndex[0]);
  EXPECT_EQ(23, parIndex[1]);
  EXPECT_EQ(10006, parIndex[2]);
  EXPECT_EQ(10011, parIndex[7]);
  EXPECT_EQ(7.5, parFit[2 + 4]);
  // Modes 6 and above add no window entry; a negative mode none either.
  EXPECT_EQ(0, IntiCostMin(cost.data(), 0, 0, 1, -1, 0, 0, 6, 0, nullptr));
  EXPECT_EQ(11, IntiCostMin(cost.data(), 30, 0, 0, -1, 0, 0, -1, 0, nullptr));
  CS = CalSolverState{};
}

}  // namespace
