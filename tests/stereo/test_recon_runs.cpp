/* The geometric and Soloff reconstruction runs end to end: synthetic images
 * of two pinhole cameras at +-30 degrees looking at a particle sheet moved by
 * a known three-component displacement, run from their configuration files
 * through the batch dispatcher. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binding/batch/tpiv.h"
#include "core/tecplot.h"
#include "stereo/reconstruction.h"
#include "stereo/stereo_synth.h"

namespace {

using stereosynth::Flow;

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
}

bool exists(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

struct Field {
  int I = 0, J = 0;
  std::vector<std::string> names;
  std::vector<std::vector<float>> vars; /* per variable, row-major J x I */
  int var(const std::string &n) const {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == n) return (int)k;
    return -1;
  }
};

bool readField(const std::string &path, Field *fd) {
  char **names = nullptr;
  float ***vars = nullptr;
  int nvar = 0;
  if (Tecinput(path.c_str(), &names, &fd->I, &fd->J, &vars, &nvar) != 0) return false;
  for (int k = 1; k <= nvar; ++k) fd->names.push_back(names[k]);
  fd->vars.assign(nvar, {});
  for (int k = 0; k < nvar; ++k)
    for (int j = 1; j <= fd->J; ++j)
      for (int i = 1; i <= fd->I; ++i) fd->vars[k].push_back(vars[k][j][i]);
  DeallocTecinput(names, vars, nvar);
  return true;
}

/* Processing settings of the tests: two passes of 64 then 32 pixel windows
 * on a 16 pixel grid, B-spline image deformation. */
const char *kProc =
    "%Ky000N5 processing parameters\n"
    "[64 32], HCellaVec\n"
    "[64 32], WCellaVec\n"
    "[32 16], HOverlapVec\n"
    "[32 16], WOverlapVec\n"
    "0, FlagBordo\n"
    "3, NIterazioni\n"
    "[53 0 53], IntIniz FlagInt IntFin\n"
    "1, IntCorr\n"
    "53, IntVel\n"
    "[2 1 2.0 0.5], median validation\n"
    "[2 1.5 0.3], S/N validation\n"
    "0, region growing\n"
    "[2.0 3.0], SogliaNoise SogliaStd\n"
    "0, FlagCorrHart\n"
    "1, FlagSecMax\n"
    "1, FlagCorrezioneVel\n"
    "[1 0], InfoSi InfoNo\n"
    "[0], FlagCalcVelVec\n"
    "[0], FlagWindowingVec\n"
    "[0], SemiDimCalcVelVec\n"
    "[0], FlagDirectCorrVec\n"
    "[-2 -4], MaxDispInCCVec\n"
    "1, FlagSommaProd\n"
    "0, adaptive\n"
    "-1000, ItAtt\n"
    "0, FlagFilt\n"
    "0, FlagRemNoise\n"
    "0, PercCap\n";

/* Values of a job's main file; the run-specific lines 5-7 are given as
 * text. */
struct JobCfg {
  std::string tag = "%SP10008";
  int parallel = 0;
  std::string specific = "53, FlagInt\n0, dewarping mode\n0, salvarad\n";
  int first = 1, last = 2, digits = 4;
  std::string outRoot = "geo";
  int wrt = 3;
  int endRow = 256, endCol = 256;
  float zone[4] = {-10, -9, 10, 9};
  int flagRis = 0;
  double dt = 1000;
  int sfas = 1, rot = 0, statFlag = 0;

  std::string text(const std::string &dir) const {
    std::ostringstream s;
    s << tag << " stereo job\n"
      << "cam, nomecal\nplane, NomeCostPiano\n" << dir << "/, percorsocal\n";
    if (tag[3] == '1') s << parallel << ", parallel\n";
    s << specific << first << ", first\n" << last << ", last\n" << digits << ", digits\n"
      << "img, ImgRoot\n" << dir << "/, InDir\n.png, InExt\n" << outRoot << ", OutRoot\n" << dir
      << "/out/, OutDir\n.plt, OutExt\n0, OutFlag\n" << wrt << ", WrtFlag\n0, RigaPart\n0, ColPart\n"
      << endRow << ", end row\n" << endCol << ", end column\n0, FlagZonaCom\n";
    for (float z : zone) s << z << ", zone\n";
    s << flagRis << ", FlagRis\n" << dt << ", dt\n" << sfas << ", Sfas\n" << rot << ", FlagRotImg\n"
      << "0, FlagLog\n" << statFlag << ", StatFlag\n" << dir << "/proc.cfg, nomecfgPiv\n";
    return s.str();
  }
};

JobCfg geometric(int parallel) {
  JobCfg c;
  c.parallel = parallel;
  return c;
}

JobCfg soloff(int parallel) {
  JobCfg c;
  c.tag = "%SP10009";
  c.parallel = parallel;
  c.specific = "11, NumVetx\n10, NumVety\n";
  c.outRoot = "sol";
  return c;
}

/* The displacement of the tests (world units; 0.1 is one pixel on the
 * sheet): uniform plus a gentle gradient. */
Flow testFlow() {
  Flow f;
  f.d0[0] = 0.20;
  f.d0[1] = -0.15;
  f.d0[2] = 0.25;
  f.G[0][1] = 0.004;
  f.G[1][0] = -0.003;
  f.G[2][0] = 0.003;
  return f;
}

/* One data set in a temporary directory, shared by the tests of this file:
 * camera files, plane file, processing file and image numbers 1 and 2. */
class ReconData : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kovra_recon_XXXXXX";
    const char *d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir_ = d;
    stereosynth::Rig rig;
    ASSERT_TRUE(stereosynth::writeCal(dir_ + "/cam0.cal", rig.cam[0]));
    ASSERT_TRUE(stereosynth::writeCal(dir_ + "/cam1.cal", rig.cam[1]));
    ASSERT_TRUE(stereosynth::writeClz(dir_ + "/plane.clz", 0.0, 0.0, 0.0, 0.1));
    writeFile(dir_ + "/proc.cfg", kProc);
    const Flow flow = testFlow();
    for (int n = 1; n <= 2; ++n) {
      stereosynth::SheetParams p;
      p.seed = 100 + n;
      const auto im = stereosynth::render(rig.cam, flow, p);
      char number[8];
      std::snprintf(number, sizeof number, "%04d", n);
      ASSERT_TRUE(stereosynth::writeImages(dir_ + "/", "img", number, ".png", im));
    }
  }
  static void TearDownTestSuite() {
    if (!dir_.empty() && std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE();
  }
  void SetUp() override {
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "/out' && mkdir '" + dir_ + "/out'").c_str()), 0);
  }

  /* Runs the job files through the batch dispatcher. */
  int batch(const std::vector<std::string> &jobs) {
    std::ostringstream top;
    top << "%SP00001 top\n" << jobs.size() << ", jobs\n";
    for (const auto &j : jobs) top << j << ",\n";
    writeFile(dir_ + "/top.cfg", top.str());
    std::vector<std::string> args = {"kovra_tpiv", dir_ + "/top.cfg", dir_ + "/out/gen.log",
                                     dir_ + "/out/run.log"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    char msg[MAX_CHAR];
    std::fflush(stdout);
    return TPIVNoExit((int)args.size(), argv.data(), msg);
  }
  std::string job(const std::string &name, const JobCfg &c) {
    writeFile(dir_ + "/" + name, c.text(dir_));
    return dir_ + "/" + name;
  }
  std::string out(const std::string &name) const { return dir_ + "/out/" + name; }

  static std::string dir_;
};

std::string ReconData::dir_;

/* RMS errors (in pixels on the sheet, 0.1 world units) of a 3-C field
 * against the test flow, and the share of valid nodes. */
struct Errors {
  double u = 0, v = 0, w = 0, valid = 0;
  int n = 0;
};

Errors compare(const Field &f) {
  const int x = f.var("x"), y = f.var("y"), u = f.var("u"), v = f.var("v"), w = f.var("w"),
            info = f.var("Info") >= 0 ? f.var("Info") : f.var("NumVet");
  Errors e;
  if (x < 0 || y < 0 || u < 0 || v < 0 || w < 0 || info < 0) return e;
  const Flow flow = testFlow();
  int valid = 0;
  for (size_t k = 0; k < f.vars[x].size(); ++k) {
    if (f.vars[info][k] >= 1.0f) ++valid; /* Info 1, or counted in NumVet */
    double d[3];
    flow.at(f.vars[x][k], f.vars[y][k], d);
    /* dt 1000: the velocities are the displacements */
    e.u += std::pow(f.vars[u][k] - d[0], 2);
    e.v += std::pow(f.vars[v][k] - d[1], 2);
    e.w += std::pow(f.vars[w][k] - d[2], 2);
    ++e.n;
  }
  if (e.n == 0) return e;
  e.u = std::sqrt(e.u / e.n) / 0.1;
  e.v = std::sqrt(e.v / e.n) / 0.1;
  e.w = std::sqrt(e.w / e.n) / 0.1;
  e.valid = (double)valid / e.n;
  return e;
}

void expectAccurate(const std::string &path, bool statistics = false) {
  Field f;
  ASSERT_TRUE(readField(path, &f)) << path;
  if (statistics)
    ASSERT_EQ(f.names, (std::vector<std::string>{"x", "y", "z", "u", "v", "w", "uup", "vvp", "wwp", "uvp",
                                                 "uwp", "vwp", "NumVet"}));
  else
    ASSERT_EQ(f.names, (std::vector<std::string>{"x", "y", "z", "u", "v", "w", "SN", "Info"}));
  const Errors e = compare(f);
  std::printf("%s: rms u %.4f v %.4f w %.4f px, %.1f %% valid of %d\n", path.c_str(), e.u, e.v, e.w,
              100.0 * e.valid, e.n);
  EXPECT_GT(e.n, 50) << path;
  EXPECT_LT(e.u, 0.03) << path;
  EXPECT_LT(e.v, 0.03) << path;
  EXPECT_LT(e.w, 0.06) << path;
  EXPECT_GE(e.valid, 0.95) << path;
}

TEST_F(ReconData, GeometricRunRecoversTheDisplacement) {
  ASSERT_EQ(batch({job("geo.cfg", geometric(0))}), 0);
  const std::string gen = slurp(out("gen.log"));
  EXPECT_EQ(gen.find("Error"), std::string::npos) << gen;
  for (const char *n : {"geo_0001.plt", "geo_0002.plt"}) expectAccurate(out(n));
  for (const char *n : {"geo0_0001.plt", "geo1_0001.plt", "geo0_0002.plt", "geo1_0002.plt"})
    EXPECT_TRUE(exists(out(n))) << n;
  expectAccurate(out("geo.plt"), true);
  EXPECT_NE(slurp(out("run.log")).find("Used resolution="), std::string::npos);
}

TEST_F(ReconData, SoloffRunRecoversTheDisplacement) {
  ASSERT_EQ(batch({job("sol.cfg", soloff(0))}), 0);
  const std::string gen = slurp(out("gen.log"));
  EXPECT_EQ(gen.find("Error"), std::string::npos) << gen;
  for (const char *n : {"sol_0001.plt", "sol_0002.plt"}) {
    expectAccurate(out(n));
    Field f;
    ASSERT_TRUE(readField(out(n), &f));
    EXPECT_EQ(f.I, 11);
    EXPECT_EQ(f.J, 10);
    /* nodes from the zone's corner with spacing 2 */
    EXPECT_FLOAT_EQ(f.vars[0][0], -10.0f);
    EXPECT_FLOAT_EQ(f.vars[0][10], 10.0f);
    EXPECT_FLOAT_EQ(f.vars[1][0], -9.0f);
    EXPECT_FLOAT_EQ(f.vars[1][99], 9.0f);
  }
  expectAccurate(out("sol.plt"), true);
}

/* A parallel run writes the same files as a serial one (statistics within
 * the rounding of the order in which the fields are added). */
TEST_F(ReconData, ParallelRunsWriteTheSerialFiles) {
  for (bool sol : {false, true}) {
    JobCfg serial = sol ? soloff(0) : geometric(0), parallel = sol ? soloff(1) : geometric(1);
    serial.outRoot = "s";
    parallel.outRoot = "p";
    serial.wrt = parallel.wrt = 3;
    ASSERT_EQ(batch({job("s.cfg", serial), job("p.cfg", parallel)}), 0);
    /* the fields are identical (the files differ only in their titles,
     * which are the files' paths) */
    for (const char *n : {"_0001.plt", "_0002.plt", "0_0001.plt", "1_0002.plt"}) {
      Field a, b;
      ASSERT_TRUE(readField(out(std::string("s") + n), &a)) << n;
      ASSERT_TRUE(readField(out(std::string("p") + n), &b)) << n;
      EXPECT_EQ(a.names, b.names);
      EXPECT_TRUE(a.vars == b.vars) << sol << n;
    }
    Field a, b;
    ASSERT_TRUE(readField(out("s.plt"), &a));
    ASSERT_TRUE(readField(out("p.plt"), &b));
    ASSERT_EQ(a.vars.size(), b.vars.size());
    for (size_t k = 0; k < a.vars.size(); ++k)
      for (size_t q = 0; q < a.vars[k].size(); ++q)
        EXPECT_NEAR(a.vars[k][q], b.vars[k][q], 1e-5 + 1e-5 * std::fabs(a.vars[k][q]));
  }
}

}  // namespace
