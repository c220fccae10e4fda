/* Calibration solver driver: the default procedure on synthetic cameras,
 * the result codes, stops, memory failures, thread independence and the
 * progress texts. */
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "test_solver_util.h"

using soltest::Synth;

namespace {

const std::vector<double> kThreePlanes = {-10.0, 0.0, 10.0};

/* Every text a run sends, with its flag. */
struct Sink {
  std::vector<std::pair<int, std::string>> texts;
  int result = 0;
  static int fn(int flag, char *text, void *user, void *reserved) {
    (void)reserved;
    Sink *s = static_cast<Sink *>(user);
    s->texts.emplace_back(flag, text);
    return s->result;
  }
};

TEST(SolverDefault, RecoversTheCamerasWithoutNoise) {
  struct Case {
    int ncam, flagCal;
  } cases[] = {{1, 11}, {1, 12}, {2, 12}};
  for (const Case &k : cases) {
    Synth s(k.ncam, kThreePlanes, k.flagCal);
    Sink sink;
    ASSERT_EQ(calibrazione(s.get(), Sink::fn, &sink), 0) << k.ncam << " " << k.flagCal;
    EXPECT_EQ(s.c.Npti, k.ncam * 3 * 17 * 17);
    for (int cam = 0; cam < k.ncam; ++cam) {
      EXPECT_LT(s.rms(cam), 1e-3) << k.ncam << " " << k.flagCal << " camera " << cam;
      EXPECT_LT(s.maxProjectionError(cam), 1e-3) << k.flagCal << " camera " << cam;
      // calibrazione recomputes the rotation matrix of the fitted angles.
      std::vector<double> fresh = s.rows[cam];
      InitTsaiHeiMatRot(fresh.data());
      for (int i = 19; i < 28; ++i) EXPECT_EQ(s.rows[cam][i], fresh[i]);
    }
  }
}

TEST(SolverDefault, NoisyTwoCamerasProjectWithinTheNoise) {
  Synth s(2, kThreePlanes, 12, 0.05);
  ASSERT_EQ(calibrazione(s.get(), nullptr, nullptr), 0);
  for (int cam = 0; cam < 2; ++cam) {
    EXPECT_LT(s.rms(cam), 0.1) << cam;
    EXPECT_LT(s.maxProjectionError(cam), 0.05) << cam;
  }
}

TEST(SolverDefault, SameConstantsOnOneAndEightThreads) {
  // 39 x 39 dots on three planes: the camera's point loops are long enough to
  // be split over threads.
  auto run = [](int threads) {
    Synth s(1, kThreePlanes, 12, 0.05, {}, 39);
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    const int rc = calibrazione(s.get(), nullptr, nullptr);
    omp_set_num_threads(before);
    EXPECT_EQ(rc, 0);
    return s.rows[0];
  };
  const std::vector<double> one = run(1), eight = run(8);
  for (int i = 0; i < soltest::kAll; ++i) EXPECT_EQ(one[i], eight[i]) << i;
}

/* A sink that answers -1 to the iteration line of report number stopAt
 * (counted from 1; 0 never), and counts the reports that list exactly one
 * camera (the camera fits of a two-camera run) and those naming camera 0. */
struct StopSink {
  int stopAt = 0, reports = 0, oneCamera = 0, cameraZero = 0, lines = 0;
  bool namesZero = false;
  void close() {
    if (reports == 0) return;
    oneCamera += lines == 1;
    cameraZero += lines == 1 && namesZero;
  }
  static int fn(int flag, char *text, void *user, void *) {
    StopSink *s = static_cast<StopSink *>(user);
    const std::string t = text;
    if (t.rfind("*** It=", 0) == 0) {
      s->close();
      ++s->reports;
      s->lines = 0;
      s->namesZero = false;
      return s->reports == s->stopAt ? -1 : 0;
    }
    (void)flag;
    if (t.rfind("** c=", 0) == 0) {
      ++s->lines;
      s->namesZero = s->namesZero || t.rfind("** c=0", 0) == 0;
    }
    return 0;
  }
};

/* A stop is not an error: calibrazione returns 0 and the record keeps the
 * constants reached, a complete set.  The reference run counts the reports
 * of each phase: two cameras fitted in turn (one camera per report), then
 * one pose per plane (every camera listed). */
TEST(SolverDefault, StopKeepsTheConstantsReached) {
  const std::vector<double> sentinel = {0.5, -0.25, 1.5, 2.0, -3.0, 7.0};
  auto scene = [&](Synth &s) {
    s.c.TipoCal = 8192;  // the plane poses are fitted after the cameras
    s.c.ParOpt.OutputInterval = -1;  // report every iteration
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < 6; ++i) s.planes[6 * p + i] = sentinel[i] + p;
  };
  Synth ref(2, kThreePlanes, 12);
  scene(ref);
  StopSink count;
  ASSERT_EQ(calibrazione(ref.get(), StopSink::fn, &count), 0);
  count.close();
  ASSERT_GT(count.cameraZero, 1);
  ASSERT_GT(count.oneCamera, count.cameraZero);
  ASSERT_GT(count.reports, count.oneCamera);
  const double startRms = Synth(2, kThreePlanes, 12).rms(1);

  // Stop at camera 1's first report: camera 0 is the complete fit, camera
  // 1 its DLT start (the optimiser's first iterate), the poses untouched.
  {
    Synth s(2, kThreePlanes, 12);
    scene(s);
    const auto planes = s.planes;
    StopSink stop;
    stop.stopAt = count.cameraZero + 1;
    EXPECT_EQ(calibrazione(s.get(), StopSink::fn, &stop), 0);
    EXPECT_EQ(stop.reports, stop.stopAt);
    EXPECT_EQ(s.rows[0], ref.rows[0]);
    for (int i = 0; i < soltest::kAll; ++i) EXPECT_TRUE(std::isfinite(s.rows[1][i])) << i;
    std::vector<double> fresh = s.rows[1];  // derived constants of the row kept
    InitTsaiHeiMatRot(fresh.data());
    EXPECT_EQ(fresh, s.rows[1]);
    EXPECT_TRUE(std::isnan(startRms));  // no camera at the start
    EXPECT_LT(s.rms(1), 100.0);
    EXPECT_GT(s.rms(1), ref.rms(1));
    EXPECT_EQ(s.planes, planes);
  }
  // Stop at the first report of the pose step: both cameras fitted, plane
  // 1's pose is its first iterate (from zero), planes 2 and 3 keep theirs.
  {
    Synth s(2, kThreePlanes, 12);
    scene(s);
    const auto planes = s.planes;
    StopSink stop;
    stop.stopAt = count.oneCamera + 1;
    EXPECT_EQ(calibrazione(s.get(), StopSink::fn, &stop), 0);
    EXPECT_EQ(s.rows, ref.rows);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.planes[i], 0.0) << i;
    EXPECT_EQ(s.planes[5], kThreePlanes[0]);
    for (size_t i = 6; i < 18; ++i) EXPECT_EQ(s.planes[i], planes[i]) << i;
  }
}

/* Counts of the record written while the run goes on (a host thread that
 * does not wait): the solver works on the values it read at its start, and
 * gives the constants of an undisturbed run. */
TEST(SolverDriver, CountsWrittenDuringTheRunAreNotRead) {
  Synth ref(2, kThreePlanes, 12);
  ref.c.ParOpt.OutputInterval = -1;
  Sink quiet;
  ASSERT_EQ(calibrazione(ref.get(), Sink::fn, &quiet), 0);

  Synth s(2, kThreePlanes, 12);
  s.c.ParOpt.OutputInterval = -1;
  struct Writer {
    Synth *s;
    int calls = 0;
    static int fn(int, char *, void *user, void *) {
      Writer *w = static_cast<Writer *>(user);
      if (w->calls++ == 0) {
        Calib &c = w->s->c;
        c.NCam = 50;
        c.Numpiani_PerCam = 7;
        c.Numpiani = 350;
        c.DimMat = 1 << 20;
        c.NumCostCalib_All = 1000;
        c.TipoCal = 1;
        c.FlagCal = 2;
        for (int &n : w->s->nPP) n = 1 << 30;
      }
      return 0;
    }
  } writer{&s};
  const std::vector<int> starts = ref.nPP;
  ASSERT_EQ(calibrazione(s.get(), Writer::fn, &writer), 0);
  EXPECT_GT(writer.calls, 1);
  EXPECT_EQ(s.rows, ref.rows);
  EXPECT_EQ(s.nPP, starts);  // the solver's own plane starts written back
}

TEST(SolverDefault, ReportsNameTheCameraBeingFitted) {
  Synth s(2, kThreePlanes, 12);
  s.c.ParOpt.OutputInterval = -1;
  Sink sink;
  ASSERT_EQ(calibrazione(s.get(), Sink::fn, &sink), 0);
  int reports = 0, lines = 0, seen[2] = {0, 0};
  for (size_t i = 0; i <= sink.texts.size(); ++i) {
    if (i == sink.texts.size() || sink.texts[i].first == 0) {
      if (i > 0) {
        EXPECT_EQ(lines, 1) << "report " << reports;  // one camera per report
      }
      if (i == sink.texts.size()) break;
      ++reports;
      lines = 0;
      continue;
    }
    const std::string &t = sink.texts[i].second;
    if (t.rfind("** c=", 0) == 0) {
      ++lines;
      ++seen[t[5] - '0'];
    }
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

TEST(SolverDefault, PoseStepFitsOnePosePerPlane) {
  // Poses start at 0, so each fitted pose is the identity and the third
  // translation is the height of the plane's first point.
  Synth s(2, kThreePlanes, 12);
  s.c.TipoCal = 8192;
  ASSERT_EQ(calibrazione(s.get(), nullptr, nullptr), 0);
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.planes[6 * p + i], 0.0, 1e-6) << p << " " << i;
    EXPECT_NEAR(s.planes[6 * p + 5], kThreePlanes[p], 1e-6) << p;
  }
}

TEST(SolverDriver, PlanesOnlyKeepsTheCamerasAndFitsPlaneOne) {
  const std::vector<double> truePoses = {1.0, -0.5, 2.0, 0.3, -0.2, 1.0,
                                         0.5, 0.2, -1.0, -0.4, 0.1, 6.0};
  Synth s(2, {0.0, 0.0}, 12, 0.0, truePoses);
  for (int cam = 0; cam < 2; ++cam) s.rows[cam] = s.truth[cam];
  s.c.TipoCal = 2;
  for (int i = 0; i < 6; ++i) s.planes[i] = 0.0;  // plane 1 to be found
  const auto rows = s.rows;
  const auto planes = s.planes;
  ASSERT_EQ(calibrazione(s.get(), nullptr, nullptr), 0);
  for (int cam = 0; cam < 2; ++cam)
    for (int i = 0; i < soltest::kAll; ++i) EXPECT_EQ(s.rows[cam][i], rows[cam][i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(s.planes[i], truePoses[i], 1e-6) << i;
  for (size_t i = 6; i < s.planes.size(); ++i) EXPECT_EQ(s.planes[i], planes[i]) << i;
}

TEST(SolverDriver, RefusedRecordsAndTheirTexts) {
  struct Case {
    int flagCal;
    long tipoCal;
    int tipoTarget;
    int code;
    bool flatTouched;
  } cases[] = {
      {30, 1, 0, KY_CAL_ERR_PLANE_MODEL, false},  // plane by plane needs 10-14
      {44, 0, 0, KY_CAL_ERR_NOT_PINHOLE, true},   // beyond the pinhole families
      {45, 3, 0, KY_CAL_ERR_NOT_PINHOLE, true},
      {44, 10, 0, KY_CAL_ERR_NOT_PINHOLE, true},  // not by the self-calibration either
      {2, 0, -1, KY_CAL_ERR_NOT_PINHOLE, true},   // polynomial path needs TipoTarget >= 0
      {16, 0, 0, KY_CAL_ERR_NOT_PINHOLE, true},   // no camera model of that type
      {9, 0, 0, KY_CAL_ERR_NOT_PINHOLE, true},
  };
  for (const Case &k : cases) {
    Synth s(1, kThreePlanes, 12);
    s.c.FlagCal = k.flagCal;
    s.c.TipoCal = k.tipoCal;
    s.c.TipoTarget = k.tipoTarget;
    s.XAll[0] = -123.0;
    const auto rows = s.rows;
    EXPECT_EQ(calibrazione(s.get(), nullptr, nullptr), k.code) << k.flagCal;
    EXPECT_EQ(s.XAll[0] != -123.0, k.flatTouched) << k.flagCal;
    EXPECT_EQ(s.rows, rows) << k.flagCal;
  }
  for (int code : {KY_CAL_ERR_NOT_PINHOLE, KY_CAL_ERR_PLANE_MODEL, KY_CAL_ERR_SOLVER_MEMORY,
                   KY_CAL_ERR_FEW_POINTS, KY_CAL_ERR_RECORD}) {
    char buf[MAX_CHAR] = "";
    EXPECT_EQ(Err_Calib(buf, -3017, code, (char *)nullptr), 0);
    EXPECT_GT(strlen(buf), 10u) << code;
  }
  char a[MAX_CHAR] = "", b[MAX_CHAR] = "";
  Err_Calib(a, -3017, KY_CAL_ERR_SOLVER_MEMORY, (char *)nullptr);
  Err_Calib(b, -3017, KY_CAL_ERR_FEW_POINTS, (char *)nullptr);
  EXPECT_STRNE(a, b);
  EXPECT_NE(std::string(a).find("memory"), std::string::npos);
}

TEST(SolverDriver, IncompleteRecordsAreRefused) {
  EXPECT_EQ(calibrazione(nullptr, nullptr, nullptr), KY_CAL_ERR_RECORD);
  Synth noRows(1, kThreePlanes, 12);
  noRows.c.cost = nullptr;
  EXPECT_EQ(calibrazione(noRows.get(), nullptr, nullptr), KY_CAL_ERR_RECORD);
  noRows.c.FlagCal = 44;  // a model the solver cannot fit: refused as such
  EXPECT_EQ(calibrazione(noRows.get(), nullptr, nullptr), KY_CAL_ERR_NOT_PINHOLE);
  noRows.c.FlagCal = 2;  // the rational fit needs camera 0's row
  EXPECT_EQ(calibrazione(noRows.get(), nullptr, nullptr), KY_CAL_ERR_RECORD);
  Synth counts(1, kThreePlanes, 12);
  counts.c.Numpiani = 4;  // three planes per camera, one camera
  EXPECT_EQ(calibrazione(counts.get(), nullptr, nullptr), KY_CAL_ERR_RECORD);
  Synth shortRows(1, kThreePlanes, 12);
  shortRows.c.NumCostCalib_All = 19;  // the pinhole rows need 28
  EXPECT_EQ(calibrazione(shortRows.get(), nullptr, nullptr), KY_CAL_ERR_RECORD);
  // Missing flat vectors are made for the record.
  Synth noFlat(1, kThreePlanes, 12);
  noFlat.c.XAll = noFlat.c.YAll = noFlat.c.xAll = noFlat.c.yAll = noFlat.c.zAll = nullptr;
  EXPECT_EQ(calibrazione(noFlat.get(), nullptr, nullptr), 0);
  EXPECT_NE(noFlat.c.XAll, nullptr);
  EXPECT_LT(noFlat.rms(0), 1e-3);
  DeallocaVect(&noFlat.c.XAll);
}

TEST(SolverDriver, CameraWithTooFewPointsIsRefused) {
  // Camera 1 keeps 5 dots of plane 1 only: no DLT, and far fewer coordinates
  // than the 13 fitted constants.
  Synth s(2, kThreePlanes, 12);
  const int dim = s.c.DimMat;
  for (int k = 3; k < 6; ++k)
    for (int j = 0; j < dim; ++j) s.flag[k * (dim + 1) + j] = (k == 3 && j < 5) ? 1 : 4;
  const auto rows = s.rows;
  EXPECT_EQ(calibrazione(s.get(), nullptr, nullptr), KY_CAL_ERR_FEW_POINTS);
  EXPECT_EQ(s.rows, rows);
  EXPECT_EQ(s.nPP[6] - s.nPP[3], 5);
}

TEST(SolverDriver, FlatVectorsSkipUnusedNodesAndApplyShifts) {
  Synth s(1, {3.0}, 12);
  s.c.ColPart = 100;
  s.c.RigaPart = 50;
  s.c.pasX = 10;
  s.shiftX[0] = 2;
  s.shiftY[0] = -1;
  s.flag[0] = 4;
  s.flag[1] = 8;
  s.flag[2] = 0;
  CopiaInVect(s.get());
  const int kept = 17 * 17 - 3;
  EXPECT_EQ(s.c.Npti, kept);
  EXPECT_EQ(s.nPP[0], 0);
  EXPECT_EQ(s.nPP[1], kept);
  EXPECT_EQ(s.xAll[0], s.x[3] - 20.0);
  EXPECT_EQ(s.yAll[0], s.y[3] + 5.0);
  EXPECT_EQ(s.zAll[0], 3.0);
  EXPECT_EQ(s.XAll[0], s.X[3] + 100.0);
  EXPECT_EQ(s.YAll[0], s.Y[3] + 50.0);
  for (int j = 0; j < 17 * 17; ++j) s.flag[j] = 0;
  CopiaInVect(s.get());
  EXPECT_EQ(s.c.Npti, 0);
  EXPECT_EQ(s.nPP[1], 0);
}

TEST(SolverDriver, WorkArraysThatCannotBeSizedFail) {
  Synth s(1, kThreePlanes, 12);
  CopiaInVect(s.get());
  const auto rows = s.rows;
  int nPP[1] = {0};
  const int r = calibraTsaiGen(0, s.c.xAll, s.c.yAll, s.c.zAll, s.c.XAll, s.c.YAll, s.c.cost,
                               nullptr, nPP, INT_MAX / 2, 0, INT_MAX, 12, 35, &s.c.ParOpt,
                               s.c.fMapp, nullptr, nullptr);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(s.rows, rows);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(SolverDriverDeathTest, MemoryShortageIsAnErrorCode) {
  // In a child process whose address space is limited, a record whose rows
  // claim 200 million constants cannot get its work arrays: the solver must
  // say so and leave the constants alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Synth s(1, kThreePlanes, 12);
        const auto rows = s.rows;
        s.c.NumCostCalib_All = 200000000;
        struct rlimit lim;
        getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = (rlim_t)1 << 32;  // 4 GiB
        setrlimit(RLIMIT_AS, &lim);
        const int r = calibrazione(s.get(), nullptr, nullptr);
        bool same = true;
        for (int i = 0; i < 19; ++i) same = same && s.rows[0][i] == rows[0][i];
        std::exit(r == KY_CAL_ERR_SOLVER_MEMORY && same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

TEST(SolverProgress, OutOttFormatsAndThrottles) {
  Sink sink;
  CS = CalSolverState();
  EXPECT_EQ(Out_Ott(3, 0.5, 0, 0, 0), 0);  // no sink: nothing
  CS.fOut = Sink::fn;
  CS.userData = &sink;
  CS.outInterval = -1;
  CS.showRepeat = 1;
  CS.repeatIndex = 3;
  sink.result = 7;
  EXPECT_EQ(Out_Ott(17, 0.5, 0, 0, 0), 7);
  ASSERT_EQ(sink.texts.size(), 1u);  // no work table: no constants lines
  EXPECT_EQ(sink.texts[0], std::make_pair(0, std::string("*** It=3,17  Err=0.5 \r\n")));
  EXPECT_EQ(CS.lastOutResult, 7);
  CS.showRepeat = 0;
  CS.headerPending = 1;
  snprintf(AppoBuf, sizeof AppoBuf, "HEADER\r\n");
  Out_Ott(2, 0.25, 0, 0, 0);
  ASSERT_EQ(sink.texts.size(), 3u);
  EXPECT_EQ(sink.texts[1], std::make_pair(0, std::string("HEADER\r\n")));
  EXPECT_EQ(sink.texts[2], std::make_pair(1, std::string("*** It=2  Err=0.25 \r\n")));
  // Within the output interval nothing is sent.
  CS.outInterval = 0.25;
  CS.tLastOut = omp_get_wtime();
  EXPECT_EQ(Out_Ott(4, 1.0, 0, 0, 0), 0);
  EXPECT_EQ(ScriviOut(0, 1, 2, 0.1, 0.2), 0);
  EXPECT_EQ(sink.texts.size(), 3u);
  CS.outInterval = -1;
  sink.result = -1;
  EXPECT_EQ(ScriviOut(0, 1, 2, 0.1, 0.2), -1);
  EXPECT_EQ(sink.texts.back(), std::make_pair(0, std::string("** It Est=2 It Int=1 Err=0.2 Deltae=0.1\r\n")));
  EXPECT_EQ(CS_Stop, 1);
  CS = CalSolverState();
}

}  // namespace

#include "test_procs_util.h"

namespace {

/* A camera row the table below can start from, by model type: a pinhole
 * camera, a camera behind a window, or a plane polynomial (limits 1, 1, 1:
 * X = 500 + 10 x, Y = 400 + 10 y). */
std::vector<double> startRow(int type) {
  if (type >= 30) {
    std::vector<double> r(2 * 89, 0.0);
    r[1] = 1, r[2] = M_PI, r[7] = 500, r[8] = 50, r[9] = 640, r[10] = 512;
    r[21] = 100, r[22] = 10, r[23] = 0.66, r[26] = 1, r[27] = 0.01;
    return r;
  }
  if (type >= 10) return procstest::pinhole(3.1, 0.15, 0.05, 12, -7, 600);
  std::vector<double> r(64, 0.0);
  r[1] = r[2] = r[3] = 1;
  if (type != 3) r[4] = 500, r[5] = 10, r[8] = 400, r[10] = 10;
  return r;
}

int storedFor(int type) { return type == 1 ? 12 : type == 2 ? 15 : type == 3 ? 20 : 0; }

/* Every procedure, with no valid point and with too few for what it fits,
 * refuses the run with -3020 and leaves the constants and poses as they
 * were (a fit on such points gives constants that are not numbers). */
TEST(SolverDriver, EveryProcedureRefusesTooFewPoints) {
  struct Case {
    const char *what;
    int type;
    long tipoCal;
    int cams, keep;  // cameras; valid nodes kept per plane of each camera
  } cases[] = {
      {"default", 12, 0, 2, 1},                  // 3 points per camera, the DLT needs 6
      {"plane by plane", 12, 1, 2, 3},          // 3 points per plane, Zhang's start needs 4
      {"planes only", 12, 2, 2, 1},             // plane 1 holds 2 points, its pose has 6 values
      {"window", 34, 3, 1, 1},                  // 3 points, the window has up to 7 values
      {"window and cameras", 34, 3 + 4096, 2, 2},  // 6 points per camera for 15 constants
      {"window and planes", 34, 3 + 8192, 2, 1},  // 2 points per plane for its pose
      {"self-calibration", 41, 10, 2, 2},       // 6 points per camera for 15 constants
      {"polynomial", 1, 0, 2, 1},               // 3 points per camera for 4 coefficients
      {"rational", 2, 0, 1, 1},                 // 3 points for 11 constants
      {"tensor product", 3, 0, 1, 2},           // 6 points for 8 coefficients
  };
  for (const Case &k : cases) {
    for (int keep : {0, k.keep}) {
      SCOPED_TRACE(testing::Message() << k.what << ", " << keep << " points per plane");
      std::vector<std::vector<double>> cams(k.cams, startRow(k.type));
      procstest::Target t(k.type, k.tipoCal, cams, std::vector<procstest::Pose>(3, procstest::Pose{{0, 0, 0, 0, 0, 0}}),
                          {-20, 0, 20}, 5, 10, storedFor(k.type));
      for (int c = 0; c < k.cams; ++c) t.startFrom(c, cams[c]);
      for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 6; ++i) t->costPlanes[p][i] = p == 0 ? 0.0 : i + p;
      for (int pl = 0; pl < t->Numpiani; ++pl)
        for (int j = 0; j < t->DimMat; ++j) t->flag[pl][j] = j < keep ? 1 : 0;
      const int L = t->NumCostCalib_All;
      std::vector<std::vector<double>> rows;
      for (int c = 0; c < k.cams; ++c) rows.emplace_back(t->cost[c], t->cost[c] + L);
      const std::vector<double> poses(t->costPlanes[0], t->costPlanes[0] + 18);
      EXPECT_EQ(KY_CAL_ERR_FEW_POINTS, calibrazione(t.get(), nullptr, nullptr));
      for (int c = 0; c < k.cams; ++c) EXPECT_EQ(rows[c], std::vector<double>(t->cost[c], t->cost[c] + L)) << c;
      EXPECT_EQ(poses, std::vector<double>(t->costPlanes[0], t->costPlanes[0] + 18));
    }
  }
}

/* Enough points, all at one place: no fit can determine a camera from
 * them.  The run fails (it must not report a camera that is not a number
 * as fitted) and the constants stay. */
TEST(SolverDriver, PointsThatCannotDetermineTheCameraAreRefused) {
  for (long tipoCal : {0L, 10L}) {
    SCOPED_TRACE(tipoCal);
    const int type = tipoCal == 10 ? 40 : 12;
    procstest::Target t(type, tipoCal, {startRow(type)}, std::vector<procstest::Pose>(3, procstest::Pose{{0, 0, 0, 0, 0, 0}}),
                        {-20, 0, 20}, 5, 10);
    t.startFrom(0, startRow(type));
    for (int pl = 0; pl < t->Numpiani; ++pl)
      for (int j = 0; j < t->DimMat; ++j) {
        t->x[pl][j] = t->y[pl][j] = 0;
        t->X[pl][j] = 100;
        t->Y[pl][j] = 200;
      }
    for (int pl = 0; pl < t->Numpiani; ++pl) t->z[pl] = 0;
    const int stored = t->NumCostCalib;  // the derived entries are computed again
    const std::vector<double> row(t->cost[0], t->cost[0] + stored);
    EXPECT_EQ(KY_CAL_ERR_FEW_POINTS, calibrazione(t.get(), nullptr, nullptr));
    EXPECT_EQ(row, std::vector<double>(t->cost[0], t->cost[0] + stored));
  }
}

}  // namespace
