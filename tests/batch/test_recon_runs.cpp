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

#include "batch/tpiv.h"
#include "core/tecplot.h"
#include "stereo/reconstruction.h"
#include "stereo/recon_testutil.h"
#include "stereo/stereo_synth.h"
#include "batch/reconstruction_runs.h"

namespace {

using stereosynth::Flow;
using namespace recontest;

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

void expectAccurate(const std::string &path, bool statistics = false);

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
    ASSERT_TRUE(writeRigFiles(dir_, rig));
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

  /* A data set of its own in dir_/name: the rig's files for p's image size
   * and image number 1 rendered with p, written as writeImages does. */
  void ownData(const std::string &name, const stereosynth::SheetParams &p, bool transposed, int layout) {
    const std::string sub = dir_ + "/" + name;
    ASSERT_EQ(std::system(("mkdir -p '" + sub + "/out'").c_str()), 0);
    stereosynth::Rig rig(p.W, p.H);
    ASSERT_TRUE(writeRigFiles(sub, rig));
    const auto im = stereosynth::render(rig.cam, testFlow(), p);
    ASSERT_TRUE(stereosynth::writeImages(sub + "/", "img", "0001", ".png", im, transposed, layout));
  }
  /* Runs both reconstructions on image number 1 of dir_/name, each job
   * changed by edit, and checks both results against the flow. */
  template <class Edit>
  void expectBothAccurate(const std::string &name, Edit edit) {
    const std::string sub = dir_ + "/" + name;
    for (bool sol : {false, true}) {
      JobCfg c = sol ? soloff(0) : geometric(0);
      c.first = c.last = 1;
      edit(c);
      writeFile(sub + "/" + name + ".cfg", c.text(sub));
      ASSERT_EQ(batch({sub + "/" + name + ".cfg"}), 0);
      expectAccurate(sub + "/out/" + c.outRoot + "_0001.plt");
    }
  }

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

void expectAccurate(const std::string &path, bool statistics) {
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
    if (!sol) serial.specific = parallel.specific = "53, FlagInt\n0, dewarping mode\n1, salvarad\n";
    ASSERT_EQ(batch({job("s.cfg", serial), job("p.cfg", parallel)}), 0);
    if (!sol) {
      /* each thread names its dewarped images in its own buffer */
      for (const char *n : {"_cam0_a0001.b16", "_cam1_b0001.b16", "_cam0_b0002.b16", "_cam1_a0002.b16"}) {
        const std::string a = slurp(out(std::string("RADDs") + n)), b = slurp(out(std::string("RADDp") + n));
        EXPECT_FALSE(a.empty()) << n;
        EXPECT_EQ(a, b) << n;
      }
    }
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

/* StatFlag -1: no statistics and no statistics file; a missing image
 * number is reported and skipped, and an image number whose camera-1
 * images are missing leaves no file, not even camera 0's field. */
TEST_F(ReconData, NoStatisticsAndAMissingImageNumber) {
  for (const char *e : {"a", "b"})
    ASSERT_EQ(std::system(("cp '" + dir_ + "/img0_0002" + e + ".png' '" + dir_ + "/img0_0004" + e + ".png'").c_str()),
              0);
  for (bool sol : {false, true}) {
    JobCfg c = sol ? soloff(0) : geometric(0);
    c.first = 2;
    c.last = 4;
    c.statFlag = -1;
    c.wrt = 3;
    ASSERT_EQ(batch({job("n.cfg", c)}), 0) << sol;
    EXPECT_TRUE(exists(out(c.outRoot + "_0002.plt")));
    EXPECT_TRUE(exists(out(c.outRoot + "0_0002.plt")));
    for (const char *f : {"_0003.plt", "0_0003.plt", "_0004.plt", "0_0004.plt", "1_0004.plt", ".plt"})
      EXPECT_FALSE(exists(out(c.outRoot + f))) << f;
    expectAccurate(out(c.outRoot + "_0002.plt"));
    const std::string log = slurp(out("run.log"));
    EXPECT_NE(log.find(dir_ + "/img0_0003a.png - File not found or reading error"), std::string::npos);
    EXPECT_NE(log.find(dir_ + "/img1_0004a.png - File not found or reading error"), std::string::npos);
  }
  for (const char *e : {"a", "b"}) std::remove((dir_ + "/img0_0004" + e + ".png").c_str());
}

/* A common zone with corners outside the camera images is refused with the
 * corner text, before anything is allocated on its grid and before any file
 * is written: a zone just outside (the run used to succeed with fill values
 * at the edges), and one whose dewarped grid would need gigabytes. */
TEST_F(ReconData, ZoneOutsideTheCameraImagesIsRefused) {
  const float halfWidths[] = {20.0f, 450.0f};
  /* the larger zone's dewarped image alone would take more than 400 MB */
  {
    datiproc dp{};
    initDatiProc(&dp);
    stereosynth::Rig rig;
    ASSERT_TRUE(stereosynth::setCameras(&dp, rig.cam[0], rig.cam[1]));
    dp.ImgW = dp.ImgH = 256;
    dp.FlagZonaCom = 0;
    dp.xinfZC = -halfWidths[1];
    dp.xsupZC = halfWidths[1];
    dp.yinfZC = -0.9f * halfWidths[1];
    dp.ysupZC = 0.9f * halfWidths[1];
    EXPECT_EQ(ZonaCom(&dp), 0xff);
    EXPECT_GT((double)dp.ImgHRad * dp.ImgWRad * sizeof(Vok_Real), 400e6);
    dealDatiProc(&dp);
  }
  for (float half : halfWidths) {
    for (bool sol : {false, true}) {
      SCOPED_TRACE(std::to_string(half) + (sol ? " Soloff" : " geometric"));
      JobCfg c = sol ? soloff(0) : geometric(0);
      c.zone[0] = -half;
      c.zone[1] = -0.9f * half;
      c.zone[2] = half;
      c.zone[3] = 0.9f * half;
      const std::string cfg = job("zone.cfg", c);
      char msg[MAX_CHAR];
      testing::internal::CaptureStdout();
      const int rc = sol ? Soloff(cfg.c_str(), msg) : RedozeVUD(cfg.c_str(), msg);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(rc, -2);
      const std::string text(msg);
      EXPECT_EQ(text.rfind("******** Error at least a vertex of the common region is out of camera 0 image: ", 0), 0u)
          << text;
      EXPECT_NE(text.find("out of camera 1 image: "), std::string::npos) << text;
      char corner[64];
      std::snprintf(corner, sizeof corner, "(x,y)=(%g,%g)", (double)-half, (double)(-0.9f * half));
      EXPECT_NE(text.find(corner), std::string::npos) << text;
      for (const char *f : {"_0001.plt", "0_0001.plt", ".plt"}) EXPECT_FALSE(exists(out(c.outRoot + f))) << f;
    }
  }
}

/* Each camera's field is written after its engine run: an image number
 * whose camera-1 images hold no particles (the engine fails there) keeps
 * camera 0's field, and nothing else is written for it. */
TEST_F(ReconData, CameraZeroFieldKeptWhenCameraOneEngineFails) {
  for (const char *e : {"a", "b"}) {
    ASSERT_EQ(std::system(("cp '" + dir_ + "/img0_0002" + e + ".png' '" + dir_ + "/img0_0006" + e + ".png'").c_str()),
              0);
    unsigned short **flat = KyAlloc2D<unsigned short>(256, 256, true);
    ASSERT_NE(flat, nullptr);
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 256; ++j) flat[i][j] = 200;
    std::string name = dir_ + "/img1_0006" + e + ".png";
    ASSERT_EQ(KyWriteFreeImguShort(&name[0], 256, 256, flat), 0);
    KyFree(flat);
  }
  for (bool sol : {false, true}) {
    SCOPED_TRACE(sol ? "Soloff" : "geometric");
    JobCfg c = sol ? soloff(0) : geometric(0);
    c.first = c.last = 6;
    c.wrt = 3;
    const std::string cfg = job("e1.cfg", c);
    char msg[MAX_CHAR];
    testing::internal::CaptureStdout();
    const int rc = sol ? Soloff(cfg.c_str(), msg) : RedozeVUD(cfg.c_str(), msg);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -5) << msg;
    EXPECT_TRUE(exists(out(c.outRoot + "0_0006.plt")));
    for (const char *f : {"1_0006.plt", "_0006.plt"}) EXPECT_FALSE(exists(out(c.outRoot + f))) << f;
    Field f;
    ASSERT_TRUE(readField(out(c.outRoot + "0_0006.plt"), &f));
    EXPECT_EQ(f.names, (std::vector<std::string>{"x", "y", "u", "v", "SN", "Info"}));
  }
  for (const char *e : {"a", "b"})
    for (const char *cam : {"0", "1"}) std::remove((dir_ + "/img" + cam + "_0006" + e + ".png").c_str());
}

/* FlagRis 1: displacements in dewarped pixels at dewarped pixel positions,
 * whatever dt the file gives. */
TEST_F(ReconData, GeometricRunInDewarpedPixels) {
  JobCfg c = geometric(0);
  c.first = c.last = 1;
  c.flagRis = 1;
  c.dt = 0;
  ASSERT_EQ(batch({job("px.cfg", c)}), 0);
  EXPECT_FALSE(exists(out("geo.plt"))); /* a single image number: no statistics */
  const std::string log = slurp(out("run.log"));
  const size_t at = log.find("Used resolution=");
  ASSERT_NE(at, std::string::npos);
  const double ris = 1.0 / std::atof(log.c_str() + at + 16);
  Field f;
  ASSERT_TRUE(readField(out("geo_0001.plt"), &f));
  const Flow flow = testFlow();
  double e2 = 0;
  for (size_t k = 0; k < f.vars[0].size(); ++k) {
    double d[3];
    flow.at(c.zone[0] + f.vars[0][k] * ris, c.zone[1] + f.vars[1][k] * ris, d);
    for (int q = 0; q < 3; ++q) e2 += std::pow(f.vars[3 + q][k] - d[q] / ris, 2);
  }
  EXPECT_LT(std::sqrt(e2 / (3.0 * f.vars[0].size())), 0.05);
  /* node positions are window centres in dewarped pixels */
  EXPECT_FLOAT_EQ(f.vars[0][0], 16.0f);
  EXPECT_FLOAT_EQ(f.vars[1][0], 16.0f);
}

/* A transposing orientation code reads windows of exchanged size: images
 * stored transposed, turned back by code 7, give the field of the
 * untransposed images. */
TEST_F(ReconData, TransposedImagesWithOrientationCode) {
  stereosynth::SheetParams p;
  p.H = 224;
  ASSERT_NO_FATAL_FAILURE(ownData("t", p, true, 1));
  expectBothAccurate("t", [](JobCfg &c) {
    c.endRow = 224;
    c.rot = 7;
  });
}

/* Dewarping mode 1: the engine dewarps the raw exposures itself. */
TEST_F(ReconData, GeometricRunWithTheEngineDewarping) {
  JobCfg c = geometric(0);
  c.first = c.last = 1;
  c.specific = "53, FlagInt\n1, dewarping mode\n1, salvarad\n";
  ASSERT_EQ(batch({job("e.cfg", c)}), 0);
  expectAccurate(out("geo_0001.plt"));
  EXPECT_FALSE(exists(out("RADDgeo_cam0_a0001.b16"))); /* not dewarped by the run */
}

/* Frame layout 4: both cameras' files share the image root, camera 0 with
 * the suffixes ".LA", ".LB" and camera 1 with ".RA", ".RB". */
TEST_F(ReconData, LeftAndRightCameraFileNames) {
  stereosynth::SheetParams p;
  p.seed = 7;
  ASSERT_NO_FATAL_FAILURE(ownData("lr", p, false, 4));
  expectBothAccurate("lr", [](JobCfg &c) { c.sfas = 4; });
}

}  // namespace
