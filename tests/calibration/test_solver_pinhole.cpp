/* Pinhole calibration per camera: which constants each option path fits,
 * the DLT variants, the derivative-free refinements, the console lines and
 * the layout of the measurement vector. */
#include <gtest/gtest.h>

#include <string>

#include "test_solver_util.h"

using soltest::Synth;

namespace {

const std::vector<double> kThreePlanes = {-10.0, 0.0, 10.0};

/* The default procedure with the given pinhole options on every camera. */
int runWith(Synth &s, int flags, fptrSolverOut out = nullptr, void *user = nullptr) {
  Calib *c = s.get();
  CopiaInVect(c);
  return calibraTsaiGen(0, c->xAll, c->yAll, c->zAll, c->XAll, c->YAll, c->cost,
                        c->costPlanes[0], c->nPointsPlane, c->NCam, c->Numpiani_PerCam,
                        c->NumCostCalib_All, c->FlagCal, flags, &c->ParOpt, c->fMapp, out, user);
}

int quietSink(int, char *, void *, void *) { return 0; }

TEST(SolverPinhole, FittedEntriesFollowTheModelType) {
  struct Case {
    int flagCal, nFit;
  } cases[] = {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}};
  for (const Case &k : cases) {
    Synth s(1, kThreePlanes, k.flagCal);
    for (int i = 13; i <= 16; ++i) s.rows[0][i] = 0.5;  // a previous calibration's distortion
    ASSERT_EQ(runWith(s, 35, quietSink), 0);
    // The DLT start zeroes k1 .. p2; the fit moves entries 2 .. 2 + n - 1 only.
    for (int i = 2 + k.nFit; i <= 16; ++i) EXPECT_EQ(s.rows[0][i], 0.0) << k.flagCal << " " << i;
    if (k.flagCal > 10) {
      EXPECT_NE(s.rows[0][1 + k.nFit], 0.0) << k.flagCal;
    }
    EXPECT_EQ(s.rows[0][17], 1.0);
    EXPECT_EQ(s.rows[0][18], 0.0065);
    EXPECT_LT(s.rms(0), 1e-3) << k.flagCal;
  }
}

TEST(SolverPinhole, OptionPathsChangeOnlyTheirEntries) {
  Synth base(1, kThreePlanes, 12);
  ASSERT_EQ(runWith(base, 1, quietSink), 0);  // DLT start only
  const std::vector<double> dlt = base.rows[0];
  EXPECT_EQ(dlt[1], 1.0);  // the conversion result
  EXPECT_GT(base.rms(0), 0.5);  // the distortion is not modelled yet

  // Refinement asked for without an optimiser: the row only travels.
  Synth travel(1, kThreePlanes, 12);
  ASSERT_EQ(runWith(travel, 3, quietSink), 0);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(travel.rows[0][i], dlt[i]) << i;

  // Options 163: Levenberg-Marquardt on k1, k2, p1, p2 only.
  Synth dist(1, kThreePlanes, 12);
  ASSERT_EQ(runWith(dist, 163, quietSink), 0);
  for (int i = 0; i < 19; ++i) {
    if (i < 13 || i > 16) {
      EXPECT_EQ(dist.rows[0][i], dlt[i]) << i;
    }
  }
  EXPECT_NE(dist.rows[0][13], 0.0);
  EXPECT_NE(dist.rows[0][14], 0.0);
  EXPECT_LT(dist.rms(0), base.rms(0));
}

TEST(SolverPinhole, DistortionPassesUseTheRowsDistortion) {
  // Rows that already hold the camera (a recalibration): the passes free the
  // image points of its distortion and the DLT is exact from the first pass;
  // the plain DLT zeroes the distortion.
  Synth passes(1, kThreePlanes, 12), plain(1, kThreePlanes, 12);
  for (Synth *s : {&passes, &plain}) s->rows[0] = s->truth[0];
  ASSERT_EQ(runWith(passes, 9, quietSink), 0);
  ASSERT_EQ(runWith(plain, 1, quietSink), 0);
  EXPECT_EQ(passes.rows[0][13], passes.truth[0][13]);
  EXPECT_EQ(passes.rows[0][14], passes.truth[0][14]);
  EXPECT_LT(passes.rms(0), 1e-3);
  EXPECT_EQ(plain.rows[0][13], 0.0);
  EXPECT_GT(plain.rms(0), 0.5);
}

TEST(SolverPinhole, PowellAndPraxisRefineTheDltStart) {
  Synth dlt(1, kThreePlanes, 12, 0.0, {}, 9);
  ASSERT_EQ(runWith(dlt, 1, quietSink), 0);
  const double start = dlt.rms(0);
  struct Case {
    int flags;
    const char *name;
  } cases[] = {{67, "Powell"}, {7, "PRAXIS"}};
  for (const Case &k : cases) {
    Synth s(1, kThreePlanes, 12, 0.0, {}, 9);
    s.c.ParOpt.NumRepPraxis = 2;
    s.c.ParOpt.MaxItPowell = 50;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(runWith(s, k.flags), 0) << k.name;  // no sink: console lines
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_LT(s.rms(0), 0.5 * start) << k.name;
    EXPECT_NE(out.find(std::string(k.flags == 67 ? "Powell" : "Praxis") + " Rms="),
              std::string::npos)
        << out;
  }
  // With a sink the console stays quiet.
  Synth s(1, kThreePlanes, 12, 0.0, {}, 9);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(runWith(s, 35, quietSink), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(runWith(s, 35), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("LevMar Rms=", 0), 0u);
}

TEST(SolverPinhole, MeasurementLayoutOfPlaneFits) {
  // Two cameras, two planes: plane 1 holds 4 points on camera 0 and 3 on
  // camera 1, plane 2 holds 2 and 1.
  std::vector<int> nPP = {0, 4, 6, 9, 10};
  std::vector<double> X(10), Y(10), measure(20, -1.0);
  for (int j = 0; j < 10; ++j) X[j] = j, Y[j] = 100 + j;
  CS = CalSolverState();
  CS.nPointsPlane = nPP.data();
  CS.NCam = 2, CS.Numpiani_PerCam = 2, CS.Numpiani = 4;
  CS.XIn = X.data(), CS.YIn = Y.data(), CS.measure = measure.data();
  EXPECT_EQ(LevMar_CopiaXX(0, 2, 1), 7);
  const double one[7] = {0, 1, 2, 3, 6, 7, 8};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(measure[i], one[i]);
    EXPECT_EQ(measure[7 + i], 100 + one[i]);
  }
  EXPECT_EQ(LevMar_CopiaXX(1, 1, 1), 0);
  EXPECT_EQ(LevMar_CopiaXX(0, 2, 0), 10);  // every plane, plane by plane
  const double all[10] = {0, 1, 2, 3, 6, 7, 8, 4, 5, 9};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(measure[i], all[i]);
    EXPECT_EQ(measure[10 + i], 100 + all[i]);
  }
  CS = CalSolverState();
}

}  // namespace
