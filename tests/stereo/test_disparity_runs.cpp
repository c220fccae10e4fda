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

#include "stereo/disparity.h"
#include "test_disparity_synth.h"

namespace {

using disptest::Plane;

// The plane the synthetic images are drawn on and the reference that planeErrorPx measures each
// recovered plane against.
const Plane kTruth = {0.25, 0.03, -0.02};

// Any stat failure counts as absent, so this only tells whether a run wrote or skipped an output
// file.
bool exists(const std::string &p) {
  struct stat s;
  return stat(p.c_str(), &s) == 0;
}


/* One data set for every test: cameras, three image numbers, the engine's
 * processing file. */
class DisparityRuns : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; the
    // directory is shared by every test of the suite.
    char tmpl[] = "/tmp/kovra_disp_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    disptest::writeCal(dir_ + "cam0.cal", 0);
    disptest::writeCal(dir_ + "cam1.cal", 1);
    disptest::writeCal(dir_ + "mix0.cal", 0);
    // The mix0/mix1 pair can be chosen through the "cal" key of avgCfg or pivCfg, which defaults
    // to the cam pair.
    disptest::writeCal(dir_ + "mix1.cal", 1, 20);  // another camera model
    // Image numbers 1 to 3 match the default "last" of 3 in both configurations; the last argument
    // differs per number (101, 102, 103).
    for (int n = 1; n <= 3; ++n) disptest::writeImages(dir_, n, kTruth, 100u + n);
    // pivCfg's final line names this file, so the PIV-based run cannot start without it.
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
    // The path is single-quoted for the shell; a failed removal is reported as a test failure
    // rather than aborting.
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }

  /* Ensemble-correlation configuration ("%SP10005"), values by name. */
  std::string avgCfg(const std::string &out, std::map<std::string, std::string> v = {}) {
    // g returns the caller's override when the key is present, else the default. For example,
    // {{"niter", "1"}} changes only the iteration line and leaves every other value at its
    // default.
    auto g = [&](const char *k, const char *def) { return v.count(k) ? v[k] : std::string(def); };
    std::string t = g("tag", "%SP10005") + "\n" + g("cal", "cam") + ",\n" + dir_ + ",\nimg,\n.b16,\n" + dir_ +
                    ",\n1,\n" + g("last", "3") + ",\n4,\n" + g("row0", "0") + ",\n0,\n" + g("rowEnd", "128") +
                    ",\n160,\n1, Sfas\n0, FlagImgTau\n" + out + ",\n" + dir_ + ",\n" + g("int", "53") +
                    ",\n0,\n" + g("niter", "3") + ", iterations\n" + g("hc", "32") + ",\n" + g("wc", "32") +
                    ",\n16,\n16,\n" + g("nepi", "8") + ",\n" + g("radius", "1") + ",\n" + g("thr", "0.3") +
                    ",\n";
    // Only this tag takes two extra values, inserted before the four bounds so the remaining
    // fields stay in order.
    if (g("tag", "%SP10005") == "%SP10006") t += "3.0,\n5,\n";
    // The same four bounds that pivCfg writes.
    t += "-6.5,\n-5,\n6.5,\n5,\n";
    // The file is named after the output root, so a second call with "avg" overwrites the first
    // configuration.
    const std::string path = dir_ + out + ".cfg";
    std::ofstream(path) << t;
    return path;
  }

  /* PIV-based configuration ("%SP00005"). */
  std::string pivCfg(const std::string &out, std::map<std::string, std::string> v = {}) {
    auto g = [&](const char *k, const char *def) { return v.count(k) ? v[k] : std::string(def); };
    std::string t = "%SP00005\n" + g("cal", "cam") + ",\n" + dir_ + ",\n" + g("int", "53") + ",\n0,\n1,\n" +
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
    // initDatiProc gives PianoLaser defined values even when the read fails; abc is copied either
    // way, so callers must check the returned flag.
    SPIVinput job{};
    datiproc dp{};
    initDatiProc(&dp);
    std::snprintf(job.percorsocal, MAX_CHAR, "%s", dir_.c_str());
    std::snprintf(job.NomeCostPiano, MAX_CHAR, "%s", out.c_str());
    char name[MAX_CHAR];
    // Only a zero return counts as success; name serves as a scratch buffer.
    const bool ok = LeggiCostPiano(name, &dp, &job) == 0;
    for (int k = 0; k < 3; ++k) abc[k] = dp.PianoLaser[k];
    return ok;
  }

  // Static so the static suite setup and teardown can reach it; it ends in '/' so file names
  // append directly.
  static std::string dir_;
};
std::string DisparityRuns::dir_;

TEST_F(DisparityRuns, EnsembleCorrelationFindsTheTiltedPlane) {
  char msg[MAX_CHAR];
  ASSERT_EQ(DisparityAvgCorr(avgCfg("avg").c_str(), msg), 0) << msg;
  // The run's message text is checked exactly.
  EXPECT_STREQ(msg, "Used resolution=10pix/mm");
  float abc[3];
  ASSERT_TRUE(readPlane("avg", abc));
  // The ensemble run must come within 0.1 px; the PIV-based run below is allowed 0.2.
  const double err = disptest::planeErrorPx(kTruth, abc, 0.1);
  EXPECT_LT(err, 0.1) << abc[0] << " " << abc[1] << " " << abc[2];
  RecordProperty("plane_error_px", std::to_string(err));
  EXPECT_TRUE(exists(dir_ + "avg.plt"));
  /* a positive count writes no maps and no dewarped images */
  EXPECT_FALSE(exists(dir_ + "avg_CC_It_0.tif"));
  // With the default count of 3, neither correlation maps nor dewarped images may appear.
  EXPECT_FALSE(exists(dir_ + "RADDavg_cam0_a0001.b16"));

  /* A second run starts from the plane just written and keeps it. */
  ASSERT_EQ(DisparityAvgCorr(avgCfg("avg", {{"niter", "1"}}).c_str(), msg), 0) << msg;
  // The same root "avg" makes this one-iteration run start from the plane the first run wrote, and
  // its error must stay under the same bound.
  float again[3];
  ASSERT_TRUE(readPlane("avg", again));
  EXPECT_LT(disptest::planeErrorPx(kTruth, again, 0.1), 0.1);
}

TEST_F(DisparityRuns, PivBasedRunFindsTheTiltedPlane) {
  char msg[MAX_CHAR];
  ASSERT_EQ(Disparity(pivCfg("piv").c_str(), msg), 0) << msg;
  float abc[3];
  ASSERT_TRUE(readPlane("piv", abc));
  const double err = disptest::planeErrorPx(kTruth, abc, 0.1);
  EXPECT_LT(err, 0.2) << abc[0] << " " << abc[1] << " " << abc[2];
  RecordProperty("plane_error_px", std::to_string(err));
  EXPECT_TRUE(exists(dir_ + "piv.plt"));          // statistics
  // With the default "wrt" of 0, only the statistics file is written.
  EXPECT_FALSE(exists(dir_ + "piv0_0001.plt"));   // no per-image fields
}

}  // namespace
