/* The two disparity runs end to end on synthetic two-camera data: the
 * sheet lies on a tilted, offset plane, both runs start from z = 0 and must
 * find it; then the outcomes and texts of their special cases. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "batch/tpiv.h"
#include "memory_cap.h"
#include "stereo/disparity.h"
#include "batch/disparity_job_priv.h"
#include "stereo/recon_testutil.h"
#include "stereo/stereo_synth.h"
#include "batch/disparity_runs.h"

namespace {

using recontest::exists;
using recontest::slurp;
using stereosynth::Plane;

const Plane kTruth = {0.25, 0.03, -0.02};


/* One data set for every test: cameras, three image numbers, the engine's
 * processing file. */
class DisparityRuns : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kovra_disp_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    using stereosynth::disparityBeta;
    using stereosynth::disparityCamera;
    ASSERT_TRUE(stereosynth::writeCal(dir_ + "cam0.cal", disparityCamera(disparityBeta(0))));
    ASSERT_TRUE(stereosynth::writeCal(dir_ + "cam1.cal", disparityCamera(disparityBeta(1))));
    ASSERT_TRUE(stereosynth::writeCal(dir_ + "mix0.cal", disparityCamera(disparityBeta(0))));
    // another camera model
    ASSERT_TRUE(stereosynth::writeCal(dir_ + "mix1.cal", disparityCamera(disparityBeta(1)), 20));
    for (int n = 1; n <= 3; ++n) stereosynth::writeDisparityImages(dir_, n, kTruth, 100u + n);
    std::ofstream(dir_ + "proc.cfg") << "%Ky000N5 processing parameters\n"
                                        "[32 16], HCellaVec\n[32 16], WCellaVec\n"
                                        "[16 8], HOverlapVec\n[16 8], WOverlapVec\n"
                                        "0, FlagBordo\n2, NIterazioni\n[53 0 53], IntIniz FlagInt IntFin\n"
                                        "1, IntCorr\n1, IntVel\n[2 1 2.0 0.5], median\n[2 1.5 0.3], S/N\n"
                                        "0, region growing\n[2.0 3.0], noise\n0, CorrHart\n1, SecMax\n"
                                        "1, CorrezioneVel\n[1 0], InfoSi InfoNo\n[0],\n[0],\n[0],\n[0],\n"
                                        "[-2 -4], MaxDispInCCVec\n1, SommaProd\n0, adaptive\n0, ItAtt\n"
                                        "0, FlagFilt\n0, FlagRemNoise\n0, PercCap\n";
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }

  /* Ensemble-correlation configuration ("%SP10005"), values by name. */
  std::string avgCfg(const std::string &out, std::map<std::string, std::string> v = {}) {
    auto g = [&](const char *k, const char *def) { return v.count(k) ? v[k] : std::string(def); };
    std::string t = g("tag", "%SP10005") + "\n" + g("cal", "cam") + ",\n" + dir_ + ",\nimg,\n.b16,\n" + dir_ +
                    ",\n" + g("first", "1") + ",\n" + g("last", "3") + ",\n" + g("digits", "4") + ",\n" + g("row0", "0") + ",\n0,\n" + g("rowEnd", "128") +
                    ",\n160,\n1, Sfas\n0, FlagImgTau\n" + out + ",\n" + dir_ + ",\n" + g("int", "53") +
                    ",\n0,\n" + g("niter", "3") + ", iterations\n" + g("hc", "32") + ",\n" + g("wc", "32") +
                    ",\n16,\n16,\n" + g("nepi", "8") + ",\n" + g("radius", "1") + ",\n" + g("thr", "0.3") +
                    ",\n";
    if (g("tag", "%SP10005") == "%SP10006") t += "3.0,\n5,\n";
    t += g("xinf", "-6.5") + ",\n-5,\n6.5,\n5,\n";
    const std::string path = dir_ + out + ".cfg";
    std::ofstream(path) << t;
    return path;
  }

  /* PIV-based configuration ("%SP00005"). */
  std::string pivCfg(const std::string &out, std::map<std::string, std::string> v = {}) {
    auto g = [&](const char *k, const char *def) { return v.count(k) ? v[k] : std::string(def); };
    std::string t = "%SP00005\n" + g("cal", "cam") + ",\n" + dir_ + ",\n" + g("int", "53") + ",\n0,\n" + g("first", "1") + ",\n" +
                    g("last", "3") + ",\n4,\nimg,\n" + dir_ + ",\n.b16,\n" + out + ",\n" + dir_ + ",\n.plt,\n0,\n" +
                    g("wrt", "0") + ",\n0,\n0,\n128,\n160,\n0,\n-6.5,\n-5,\n6.5,\n5,\n1, Sfas\n" +
                    g("rot", "0") + ", rotation\n" + g("tau", "0") + ", FlagImgTau\n0, FlagLog\n" +
                    g("stat", "0") + ", StatFlag\n" + g("niter", "3") + ", Niter\n" + dir_ + "proc.cfg,\n";
    const std::string path = dir_ + out + ".cfg";
    std::ofstream(path) << t;
    return path;
  }

  /* The plane of OutRoot's ".clz" file. */
  bool readPlane(const std::string &out, float abc[3]) {
    SPIVinput job{};
    datiproc dp{};
    initDatiProc(&dp);
    std::snprintf(job.percorsocal, MAX_CHAR, "%s", dir_.c_str());
    std::snprintf(job.NomeCostPiano, MAX_CHAR, "%s", out.c_str());
    char name[MAX_CHAR];
    const bool ok = LeggiCostPiano(name, &dp, &job) == 0;
    for (int k = 0; k < 3; ++k) abc[k] = dp.PianoLaser[k];
    return ok;
  }

  static std::string dir_;
};
std::string DisparityRuns::dir_;

TEST_F(DisparityRuns, EnsembleCorrelationFindsTheTiltedPlane) {
  char msg[MAX_CHAR];
  ASSERT_EQ(DisparityAvgCorr(avgCfg("avg").c_str(), msg), 0) << msg;
  EXPECT_STREQ(msg, "Used resolution=10pix/mm");
  float abc[3];
  ASSERT_TRUE(readPlane("avg", abc));
  const double err = stereosynth::planeErrorPx(kTruth, abc, 0.1);
  EXPECT_LT(err, 0.1) << abc[0] << " " << abc[1] << " " << abc[2];
  RecordProperty("plane_error_px", std::to_string(err));
  EXPECT_TRUE(exists(dir_ + "avg.plt"));
  /* a positive count writes no maps and no dewarped images */
  EXPECT_FALSE(exists(dir_ + "avg_CC_It_0.tif"));
  EXPECT_FALSE(exists(dir_ + "RADDavg_cam0_a0001.b16"));

  /* A second run starts from the plane just written and keeps it. */
  ASSERT_EQ(DisparityAvgCorr(avgCfg("avg", {{"niter", "1"}}).c_str(), msg), 0) << msg;
  float again[3];
  ASSERT_TRUE(readPlane("avg", again));
  EXPECT_LT(stereosynth::planeErrorPx(kTruth, again, 0.1), 0.1);
}

TEST_F(DisparityRuns, PivBasedRunFindsTheTiltedPlane) {
  char msg[MAX_CHAR];
  ASSERT_EQ(Disparity(pivCfg("piv").c_str(), msg), 0) << msg;
  float abc[3];
  ASSERT_TRUE(readPlane("piv", abc));
  const double err = stereosynth::planeErrorPx(kTruth, abc, 0.1);
  EXPECT_LT(err, 0.2) << abc[0] << " " << abc[1] << " " << abc[2];
  RecordProperty("plane_error_px", std::to_string(err));
  EXPECT_TRUE(exists(dir_ + "piv.plt"));          // statistics
  EXPECT_FALSE(exists(dir_ + "piv0_0001.plt"));   // no per-image fields
}

/* Images rendered through the test's own pinhole projection (not the
 * library's camera model) of a sheet on another plane: both runs find it. */
TEST_F(DisparityRuns, BothRunsFindThePlaneOfIndependentlyProjectedImages) {
  const Plane truth = {-0.2, -0.02, 0.025};
  for (int n = 11; n <= 13; ++n) stereosynth::writeDisparityImages(dir_, n, truth, 300u + n, 0.08, 900, true);
  char msg[MAX_CHAR];
  for (bool avg : {true, false}) {
    SCOPED_TRACE(avg ? "ensemble" : "PIV-based");
    const std::map<std::string, std::string> v = {{"first", "11"}, {"last", "13"}};
    const std::string cfg = avg ? avgCfg("own", v) : pivCfg("own", v);
    testing::internal::CaptureStdout();
    const int rc = avg ? DisparityAvgCorr(cfg.c_str(), msg) : Disparity(cfg.c_str(), msg);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << msg;
    float abc[3];
    ASSERT_TRUE(readPlane("own", abc));
    const double err = stereosynth::planeErrorPx(truth, abc, 0.1);
    EXPECT_LT(err, avg ? 0.1 : 0.2) << abc[0] << " " << abc[1] << " " << abc[2];
    /* the plane itself, in world units, at the zone's corners */
    for (double x : {-6.5, 6.5})
      for (double y : {-5.0, 5.0}) EXPECT_NEAR(abc[0] + abc[1] * x + abc[2] * y, truth.at(x, y), 0.025) << x << " " << y;
    std::remove((dir_ + "own.clz").c_str()); /* the next run starts from z = 0 again */
  }
}

TEST_F(DisparityRuns, PivBasedChecksAndReadersFailWithTheirTexts) {
  struct Case {
    std::map<std::string, std::string> v;
    int code;
    std::string text;  // after the configuration path
  } cases[] = {
      {{{"int", "71"}}, -2, "\n Il valore per il metodo di raddrizzamento non e' corretto"},
      {{{"int", "3"}}, -2, "\n Il valore per il metodo di raddrizzamento non e' corretto"},  // no kernel
      {{{"stat", "-1"}}, -2, "\n Il Flag per le statistiche deve essere 0 o 1"},
      {{{"tau", "3"}}, -2, "\n Il Flag per l'immagine da processare deve essere 0, 1 o 2"},
      {{{"rot", "1"}}, -2, "\n Le dimensioni dell'immagine da elaborare risultano essere negative"},
      {{{"rot", "8"}}, -2, "\n Le dimensioni dell'immagine da elaborare risultano essere negative"},
  };
  char msg[MAX_CHAR];
  for (const Case &c : cases) {
    const std::string cfg = pivCfg("chk", c.v);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Disparity(cfg.c_str(), msg), c.code);
    EXPECT_EQ(std::string(msg), "Errore nel file di configurazione " + cfg + c.text);
  }
  /* two camera models */
  EXPECT_EQ(Disparity(pivCfg("chk", {{"cal", "mix"}}).c_str(), msg), -1);
  EXPECT_EQ(std::string(msg), "Errore funzione di mappatura non prevista: File cfg  " + dir_ + "mix1.cal");
  /* a processing file that cannot be opened is named */
  std::string cfg = pivCfg("chk");
  std::string text = slurp(cfg);
  text.replace(text.find(dir_ + "proc.cfg"), dir_.size() + 8, dir_ + "noproc.cfg");
  std::ofstream(cfg) << text;
  EXPECT_EQ(Disparity(cfg.c_str(), msg), -1);
  EXPECT_EQ(std::string(msg), "Error opening test cfg file " + dir_ + "noproc.cfg");
  EXPECT_FALSE(exists(dir_ + "chk.clz"));
  /* an empty processing file fails on its line 1 */
  std::ofstream(dir_ + "noproc.cfg").flush();
  EXPECT_EQ(Disparity(cfg.c_str(), msg), -1);
  EXPECT_EQ(std::string(msg), "Error reading line 1 of cfg file " + dir_ + "noproc.cfg");
  /* line 8 of the main file is a line like any other */
  cfg = pivCfg("chk");
  text = slurp(cfg);
  text.replace(text.find("4,\nimg,"), 2, "x,");
  std::ofstream(cfg) << text;
  EXPECT_EQ(Disparity(cfg.c_str(), msg), -1);
  EXPECT_EQ(std::string(msg), "Error reading line 8 of cfg file " + cfg);
}

TEST_F(DisparityRuns, PivBasedFieldsNoFieldAndLongNames) {
  char msg[MAX_CHAR];
  /* one iteration with the field switch: a field per image and pass */
  ASSERT_EQ(Disparity(pivCfg("fld", {{"niter", "1"}, {"wrt", "1"}, {"last", "2"}}).c_str(), msg), 0) << msg;
  for (const char *f : {"fld0_0001.plt", "fld1_0001.plt", "fld0_0002.plt", "fld1_0002.plt"})
    EXPECT_TRUE(exists(dir_ + f)) << f;
  EXPECT_FALSE(exists(dir_ + "fld0_0003.plt"));

  /* no image can be read: nothing reaches the statistics, no plane is
   * written (the empty first iteration keeps the plane z = 0) */
  std::string cfg = pivCfg("none", {{"niter", "2"}});
  std::string text = slurp(cfg);
  text.replace(text.find("img,"), 4, "nope,");
  std::ofstream(cfg) << text;
  EXPECT_EQ(Disparity(cfg.c_str(), msg), -5);
  EXPECT_EQ(std::string(msg), cfg + " - Neanche un campo buono trovato");
  EXPECT_FALSE(exists(dir_ + "none.clz"));

  /* an output root that does not fit a file name fails the run normally */
  const std::string root(1000, 'r');
  EXPECT_EQ(Disparity(pivCfg(root.substr(0, 10), {{"niter", "0"}}).c_str(), msg), 0) << msg;
  cfg = pivCfg("long", {{"niter", "0"}});
  text = slurp(cfg);
  text.replace(text.find("long,"), 5, root + ",");
  std::ofstream(cfg) << text;
  EXPECT_EQ(Disparity(cfg.c_str(), msg), -1);
  EXPECT_EQ(std::string(msg).rfind("Unable to open the output file: " + dir_ + "rrr", 0), 0u) << msg;
}

TEST_F(DisparityRuns, EnsembleCorrelationSpecialCases) {
  char msg[MAX_CHAR];
  /* no iteration: the initial plane and the empty per-cell file */
  ASSERT_EQ(DisparityAvgCorr(avgCfg("zero", {{"niter", "0"}}).c_str(), msg), 0) << msg;
  float abc[3];
  ASSERT_TRUE(readPlane("zero", abc));
  EXPECT_EQ(abc[0], 0.0f);
  EXPECT_EQ(abc[1], 0.0f);
  EXPECT_EQ(abc[2], 0.0f);
  EXPECT_TRUE(exists(dir_ + "zero.plt"));
  /* the starting plane is read from the calibration directory under the
   * output root, and with no iteration it is the plane written */
  ASSERT_EQ(mkdir((dir_ + "o2").c_str(), 0700), 0);
  ASSERT_TRUE(stereosynth::writeClz(dir_ + "seed.clz", 0.5, 0.01, -0.02, 0.1));
  std::string cfg0 = avgCfg("seed", {{"niter", "0"}});
  std::string text0 = slurp(cfg0);
  text0.replace(text0.find("seed,\n" + dir_ + ",\n"), 6 + dir_.size() + 2, "seed,\n" + dir_ + "o2/,\n");
  std::ofstream(cfg0) << text0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(DisparityAvgCorr(cfg0.c_str(), msg), 0) << msg;
  EXPECT_NE(testing::internal::GetCapturedStdout().find("*** Using plane constants of clz file ***"),
            std::string::npos);
  SPIVinput pj{};
  datiproc pdp{};
  std::snprintf(pj.percorsocal, MAX_CHAR, "%so2/", dir_.c_str());
  std::snprintf(pj.NomeCostPiano, MAX_CHAR, "seed");
  char pname[MAX_CHAR];
  ASSERT_EQ(LeggiCostPiano(pname, &pdp, &pj), 0);
  EXPECT_FLOAT_EQ(pdp.PianoLaser[0], 0.5f);
  EXPECT_FLOAT_EQ(pdp.PianoLaser[2], -0.02f);

  /* a per-cell file that cannot be written leaves its text in msg; the
   * plane is still written */
  ASSERT_EQ(mkdir((dir_ + "blocked.plt").c_str(), 0700), 0);
  ASSERT_EQ(DisparityAvgCorr(avgCfg("blocked", {{"niter", "0"}}).c_str(), msg), 0) << msg;
  EXPECT_EQ(std::string(msg), "Unable to open the output file: " + dir_ + "blocked.plt");
  EXPECT_TRUE(exists(dir_ + "blocked.clz"));

  /* a negative count writes the maps of every iteration and the dewarped
   * images ("%SP10006" file with its outlier settings) */
  ASSERT_EQ(DisparityAvgCorr(avgCfg("neg", {{"niter", "-1"}, {"tag", "%SP10006"}, {"last", "1"}}).c_str(), msg),
            0)
      << msg;
  for (const char *f : {"neg_CC_It_0.tif", "neg_CC_It_0.tif.plt", "neg_CC_Rot_It_0.tif",
                        "neg_CC_Rot_It_0.tif.plt", "RADDneg_cam0_a0001.b16", "RADDneg_cam1_b0001.b16"})
    EXPECT_TRUE(exists(dir_ + f)) << f;
  EXPECT_FALSE(exists(dir_ + "neg_CC_It_1.tif"));

  /* no cell passes the correlation threshold: fewer than ten valid cells */
  const std::string cfg = avgCfg("few", {{"thr", "1.5"}, {"niter", "1"}});
  EXPECT_EQ(DisparityAvgCorr(cfg.c_str(), msg), -4020);
  EXPECT_EQ(std::string(msg),
            cfg + " - The number of independent points should be larger than 10 and at least 2 point per direction");
  EXPECT_FALSE(exists(dir_ + "few.clz"));

  /* two camera models */
  EXPECT_EQ(DisparityAvgCorr(avgCfg("mix", {{"cal", "mix"}}).c_str(), msg), -1);
  EXPECT_EQ(std::string(msg), "Error opening calibration file " + dir_ + "mix1.cal");
}

/* A common zone with corners outside the camera images is refused with the
 * corner text before anything is allocated on its grid: no plane, no
 * statistics, no per-cell file (both runs used to go on with dewarped images
 * of fill values). */
TEST_F(DisparityRuns, ZoneOutsideTheCameraImagesIsRefused) {
  const char *zones[] = {"-9,\n-5,\n9,\n5,\n", "-450,\n-360,\n450,\n360,\n"};
  char msg[MAX_CHAR];
  for (const char *zone : zones) {
    for (bool avg : {false, true}) {
      SCOPED_TRACE(std::string(zone) + (avg ? " ensemble" : " PIV-based"));
      const std::string cfg = avg ? avgCfg("out") : pivCfg("out");
      std::string text = slurp(cfg);
      text.replace(text.find("-6.5,\n-5,\n6.5,\n5,\n"), 19, zone);
      std::ofstream(cfg) << text;
      testing::internal::CaptureStdout();
      const int rc = avg ? DisparityAvgCorr(cfg.c_str(), msg) : Disparity(cfg.c_str(), msg);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(rc, -2);
      const std::string m(msg);
      EXPECT_EQ(m.rfind("******** Error at least a vertex of the common region is out of camera 0 image: ", 0), 0u)
          << m;
      EXPECT_NE(m.find("out of camera 1 image: "), std::string::npos) << m;
      for (const char *f : {"out.clz", "out.plt"}) EXPECT_FALSE(exists(dir_ + f)) << f;
    }
  }
}

/* An image size in the configuration far beyond the image files: the run
 * reads the first images before it allocates buffers of that size, so the
 * reader refuses them and the run ends as one that read no image, without
 * the gigabytes the size asks for. */
TEST_F(DisparityRuns, ImageSizeBeyondTheFilesIsRefusedBeforeItsBuffers) {
  char msg[MAX_CHAR];
  for (bool avg : {false, true}) {
    SCOPED_TRACE(avg ? "ensemble" : "PIV-based");
    std::string cfg = avg ? avgCfg("big") : pivCfg("big");
    std::string text = slurp(cfg);
    text.replace(text.find("128,\n160,\n"), 10, "1000000,\n160,\n");
    std::ofstream(cfg) << text;
    int rc = 0;
    std::string out;
    auto run = [&] {
      testing::internal::CaptureStdout();
      rc = avg ? DisparityAvgCorr(cfg.c_str(), msg) : Disparity(cfg.c_str(), msg);
      out = testing::internal::GetCapturedStdout();
    };
    if (kovra_test::memoryCapAvailable()) kovra_test::withMemoryCap(256, run);
    else run();
    EXPECT_EQ(rc, avg ? -4020 : -5) << msg;
    EXPECT_NE(out.find("img0_0001a.b16 - Image dimensions incompatibles with data in cfg file"), std::string::npos)
        << out;
    EXPECT_EQ(std::string(msg).find("Error allocating memory"), std::string::npos) << msg;
    for (const char *f : {"big.clz", "big.plt"}) EXPECT_FALSE(exists(dir_ + f)) << f;
  }
}

/* An image number whose images cannot be dewarped (here: no dewarping
 * buffers) is skipped with its own text: correlating the dewarped images
 * left by the previous number would count that number twice. */
TEST_F(DisparityRuns, ImagesThatCannotBeDewarpedAreSkipped) {
  SPIVinput job{};
  std::snprintf(job.InDir, MAX_CHAR, "%s", dir_.c_str());
  std::snprintf(job.ImgRoot, MAX_CHAR, "img");
  std::snprintf(job.InExt, MAX_CHAR, ".b16");
  job.Digit = 4;
  job.Sfas = 1;
  datiproc dp{};
  initDatiProc(&dp);
  dp.ImgW = stereosynth::kDispW;
  dp.ImgH = stereosynth::kDispH;
  dp.FlagInt = 53;
  dp.FlagImgProc = 0;
  char number[MAX_CHAR], msg[MAX_CHAR] = "";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(kydisp::dewarpImage(&job, &dp, 1, number, msg, "job.cfg"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(msg), dir_ + "img1_0001b.b16 - The images cannot be dewarped (an exposure or its buffer is "
                                     "missing)");
  EXPECT_EQ(dp.Img16A[0], nullptr); /* the raw images are released */
  EXPECT_EQ(dp.Img16B[1], nullptr);
  dealDatiProc(&dp);
}

TEST_F(DisparityRuns, TheBatchDispatcherRunsBothJobs) {
  const std::string top = dir_ + "top.cfg";
  std::ofstream(top) << "%SP00001\n3,\n" << avgCfg("tpa", {{"niter", "0"}}) << ",\n"
                     << avgCfg("tpb", {{"niter", "0"}, {"tag", "%SP10006"}}) << ",\n"
                     << pivCfg("tpc", {{"niter", "0"}}) << ",\n";
  std::string args[] = {"kovra_tpiv", top, dir_ + "g.log", dir_ + "r.log"};
  char *argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], nullptr};
  char msg[MAX_CHAR];
  ASSERT_EQ(TPIVNoExit(4, argv, msg), 0) << msg;
  for (const char *f : {"tpa.clz", "tpb.clz", "tpc.clz"}) EXPECT_TRUE(exists(dir_ + f)) << f;
  const std::string runLog = slurp(dir_ + "r.log");
  EXPECT_NE(runLog.find("SPIV - Disparity - Version "), std::string::npos);
  EXPECT_EQ(slurp(dir_ + "g.log").find("not available"), std::string::npos);
}

TEST_F(DisparityRuns, EnsembleCorrelationReaderValues) {
  SPIVinput job{};
  datiproc dp{};
  DispAvgCorr dac{};
  InitDisparityAvgCor(&dp, &dac);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LeggiCfgDisparityAvgCorr(avgCfg("rd", {{"hc", "64"}, {"nepi", "20"}, {"niter", "-3"}}).c_str(),
                                     &job, &dp, &dac),
            0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                " warning N_NormEpi automatically adjusted to HCella / 4, from 20 to 16 "),
            std::string::npos);
  EXPECT_EQ(dac.N_NormEpi, 16);
  EXPECT_EQ(job.Niter, 3);
  EXPECT_EQ(job.WrtFlag, 1);
  EXPECT_EQ(dp.ImgH, 128);
  EXPECT_EQ(dac.numStd, 3.0f);
  EXPECT_EQ(dac.nIterMaxValid, 5);
  EXPECT_EQ(dp.ysupZC, 5.0f);
  /* the outlier settings of a "%SP10006" file come before the zone */
  std::string cfg = avgCfg("rd", {{"tag", "%SP10006"}});
  std::string text = slurp(cfg);
  text.replace(text.find("3.0,\n5,\n"), 6, "2.5,\n7,\n");
  std::ofstream(cfg) << text;
  ASSERT_EQ(LeggiCfgDisparityAvgCorr(cfg.c_str(), &job, &dp, &dac), 0);
  EXPECT_EQ(dac.numStd, 2.5f);
  EXPECT_EQ(dac.nIterMaxValid, 7);
  EXPECT_EQ(job.WrtFlag, 0);
  EXPECT_EQ(dp.xinfZC, -6.5f);
}

TEST_F(DisparityRuns, EnsembleCorrelationReaderRefusesUnsoundGeometry) {
  struct Case {
    const char *key, *value;
    int line;
  } cases[] = {
      {"digits", "11", 9},    // more digits than an image number has
      {"digits", "2000", 9},
      {"row0", "-1", 10},     // negative image offset
      {"rowEnd", "0", 12},    // no rows
      {"int", "3", 18},       // interpolation code without a kernel
      {"hc", "0", 21},        // cell height
      {"wc", "4", 22},        // too narrow for the five-parameter peak fit
      {"nepi", "-1", 25},     // negative normalisation half-height
      {"radius", "16", 26},   // moving average wider than the cell
      {"thr", "nan", 27},     // threshold not finite
      {"thr", "1e39", 27},    // beyond the single-precision range
      {"xinf", "1e39", 28},   // a zone limit that would be stored as infinity
  };
  char msg[MAX_CHAR];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    const std::string cfg = avgCfg("geo", {{c.key, c.value}});
    EXPECT_EQ(DisparityAvgCorr(cfg.c_str(), msg), -1);
    EXPECT_EQ(std::string(msg), "Error reading line " + std::to_string(c.line) + " of cfg file " + cfg);
  }
}

}  // namespace
