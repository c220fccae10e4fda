/*
 * Tests the image pre-processing batch step end to end: each test writes 16-bit images into a
 * fresh temporary directory, writes a configuration through Cfg, runs the tool and reads the
 * outputs back to compare them pixel by pixel with values computed in the test. The PreProc
 * fixture owns the directory tree with its in/ and out/ subdirectories. Each test edits a Cfg
 * taken from cfg() and then calls run(), which writes the file before calling imgPreProc. Pattern
 * functions give pixels the tests can recompute for expected values. After some runs,
 * imgPreProcLastRun counters show how many images the last run visited and wrote.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/tpiv.h"
#include "core/amalloc.h"
#include "core/imgio.h"
#include "preproc/preproc.h"
#include "batch/imgpreproc.h"

namespace {

using Pixel = std::function<int(int, int)>;

// Row-major copy of a read image: at(i,j) reads px[i*W+j], so with W=16, at(2,3) reads px[35].
struct Image {
  long W = 0, H = 0;
  std::vector<unsigned short> px;
  int at(int i, int j) const { return px[(size_t)i * W + j]; }
};

// Values from f are cast to unsigned short, so anything outside 0..65535 wraps. A failed ASSERT
// here returns from this helper only, not from the calling test.
void writeImage(const std::string &path, int H, int W, const Pixel &f) {
  unsigned short **img = KyAlloc2D<unsigned short>(H, W);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) img[i][j] = (unsigned short)f(i, j);
  // The writer takes a non-const char*, so the path is copied into a mutable string first.
  std::string name = path;
  ASSERT_EQ(KyWriteFreeImguShort(&name[0], W, H, img), 0) << path;
  KyFree(img);
}

bool readImage(const std::string &path, Image *out) {
  // The reader takes a char*, so the path goes through a MAX_CHAR buffer; snprintf cuts longer
  // paths short.
  char name[MAX_CHAR];
  snprintf(name, sizeof name, "%s", path.c_str());
  unsigned short **img = nullptr;
  long W = 0, H = 0;
  if (LeggiImguShort(name, &img, &W, &H) < 0) return false;
  out->W = W;
  out->H = H;
  // The pixels are copied from img[0] as one run of W*H values, which relies on the 2-D allocation
  // keeping its rows contiguous.
  out->px.assign(img[0], img[0] + W * H);
  KyFree(img);
  return true;
}

// True whenever stat succeeds, for directories as well as files.
bool exists(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

// A file that cannot be opened yields an empty string; callers treat emptiness as a missing
// output.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

/* A pre-processing configuration, written line by line. */
struct Cfg {
  // Fields follow the order in which text() writes them. Counting the comment line text() inserts,
  // range is the sixth line, cams the eighth and origin the ninth, matching the line numbers in
  // the expected error messages.
  std::string inRoot = "img{#i2}", inExt = ".tif", inDir;
  std::string range = "[1 3]";
  int mode = 0;
  std::string cams = "[0]";
  std::string origin = "[0 0]", end = "[0 0]";
  int outNameMode = 0;
  std::string outRoot = "out{#i2}", outExt = ".tif", outDir;
  int operation = 0;
  std::vector<std::string> extra;
  // The first line of the file; any other tag makes the reader refuse the whole file with -2000.
  std::string tag = "%IMPR001";

  // Each value is followed by ", label", one value per line, and an empty inDir or outDir still
  // produces its line.
  std::string text() const {
    std::ostringstream s;
    s << tag << " image pre-processing\n"
      << inRoot << ", input root\n"
      << inExt << ", input extension\n"
      << "% a comment line\n"
      << inDir << ", input directory\n"
      << range << ", first and last image\n"
      << mode << ", mode\n"
      << cams << ", cameras\n"
      << origin << ", window origin\n"
      << end << ", window end\n"
      << outNameMode << ", output names\n"
      << outRoot << ", output root\n"
      << outExt << ", output extension\n"
      << outDir << ", output directory\n"
      << operation << ", operation\n";
    // Operation parameters follow the operation line one per line, so the eighth extra is the
    // twenty-third line of the file.
    for (const std::string &e : extra) s << e << ", more\n";
    return s.str();
  }
};

class PreProc : public testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place and creates a uniquely named directory. Paths end in '/'
  // because every file name is built by plain concatenation.
  void SetUp() override {
    char tmpl[] = "/tmp/kovra_preproc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    in_ = dir_ + "in/";
    out_ = dir_ + "out/";
    ASSERT_EQ(mkdir(in_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(out_.c_str(), 0700), 0);
  }
  void TearDown() override {
    // The OpenMP thread count is global, so it is set back to four here so that a test that
    // changed it does not carry the change into later tests.
    omp_set_num_threads(4);
    // The path is single-quoted for the shell, and rm -rf removes every file the runs left behind.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  Cfg cfg() const {
    // Default configuration pointed at this test's own input and output directories.
    Cfg c;
    c.inDir = in_;
    c.outDir = out_;
    return c;
  }
  /* Writes the configuration and runs the tool on it. */
  int run(const Cfg &c, std::string *msg = nullptr, const std::string &name = "job.cfg") {
    // The file is rewritten on every call, so runs sharing a name overwrite it; msg receives the
    // tool's text even when the run succeeds.
    const std::string path = dir_ + name;
    std::ofstream(path) << c.text();
    char m[MAX_CHAR];
    // Flushing first keeps the test's buffered output ahead of anything the tool prints.
    fflush(stdout);
    const int rc = imgPreProc(path.c_str(), m);
    if (msg) *msg = m;
    return rc;
  }
  std::string dir_, in_, out_;
};

/* Background and sequence images of a camera, with pixels below the
 * background so that the subtraction clamps. */
int background(int cam, int i, int j) { return 40 + 3 * cam + (i * 16 + j) % 37; }
// The offset (n*7+3i+5j+cam)%200-20 lies in -20..179, so where it is negative the expected
// difference from the background clamps to 0.
int sequence(int cam, int n, int i, int j) { return background(cam, i, j) + (n * 7 + i * 3 + j * 5 + cam) % 200 - 20; }

// Mode -1 subtracts a background image per camera; here that image is named like the sequence root
// with no number field, e.g. c1_img.tif next to c1_img01.tif.
TEST_F(PreProc, SubtractsTheBackgroundMinimum) {
  const int H = 12, W = 16;
  for (int cam : {1, 2}) {
    writeImage(in_ + "c" + std::to_string(cam) + "_img.tif", H, W, [&](int i, int j) { return background(cam, i, j); });
    for (int n = 1; n <= 3; ++n) {
      char name[64];
      snprintf(name, sizeof name, "c%d_img%02d.tif", cam, n);
      writeImage(in_ + name, H, W, [&](int i, int j) { return sequence(cam, n, i, j); });
    }
  }
  struct {
    const char *origin, *end;
    int r0, c0, rows, cols;
  } constexpr windows[] = {{"[0 0]", "[0 0]", 0, 0, H, W}, {"[2 3]", "[10 13]", 2, 3, 8, 10}, {"[4 4]", "[4 9]", 0, 0, H, W}};
  for (const auto &win : windows) {
    Cfg c = cfg();
    c.inRoot = "c{#c1}_img{#i2}";
    c.mode = -1;
    c.cams = "[1 2]";
    c.origin = win.origin;
    c.end = win.end;
    c.outRoot = "o{#c1}_{#i2}";
    std::string msg;
    ASSERT_EQ(run(c, &msg), 0) << msg;
    for (int cam : {1, 2})
      for (int n = 1; n <= 3; ++n) {
        char name[64];
        snprintf(name, sizeof name, "o%d_%02d.tif", cam, n);
        Image out;
        ASSERT_TRUE(readImage(out_ + name, &out)) << name;
        ASSERT_EQ(out.H, win.rows);
        ASSERT_EQ(out.W, win.cols);
        for (int i = 0; i < win.rows; ++i)
          for (int j = 0; j < win.cols; ++j) {
            // Output pixel (i,j) is compared with input pixel (i+r0, j+c0), shifted by the window
            // origin.
            const int r = i + win.r0, q = j + win.c0;
            const int want = std::max(sequence(cam, n, r, q) - background(cam, r, q), 0);
            ASSERT_EQ(out.at(i, j), want) << name << " " << i << "," << j;
          }
        // Outputs are removed so that the next window's run must write them again.
        unlink((out_ + name).c_str());
      }
  }
}

// The root {a|b} names two exposure files per number. The expected values treat the threshold
// 100.9 as 100: a pixel of exactly 100 is kept and 99 becomes 0.
TEST_F(PreProc, ThresholdOnDoubleExposureFiles) {
  const int H = 10, W = 9;
  // Values stay within 0..219, and the b exposure is shifted by 50 before the modulus.
  auto pix = [](int n, char e, int i, int j) { return (n * 31 + (e == 'a' ? 0 : 50) + i * 17 + j * 11) % 220; };
  for (int n = 4; n <= 5; ++n)
    for (char e : {'a', 'b'})
      writeImage(in_ + "img0" + std::to_string(n) + e + ".tif", H, W, [&](int i, int j) { return pix(n, e, i, j); });
  Cfg c = cfg();
  c.inRoot = "img{#i2}{a|b}";
  c.range = "[4 5]";
  // The output alternative {A|B} pairs with the input one, so img04a.tif becomes o04A.tif.
  c.outRoot = "o{#i2}{A|B}";
  c.operation = 2;
  c.extra = {"100.9"};
  std::string msg;
  ASSERT_EQ(run(c, &msg), 0) << msg;
  for (int n = 4; n <= 5; ++n)
    for (char e : {'a', 'b'}) {
      Image out;
      const std::string name = "o0" + std::to_string(n) + (e == 'a' ? "A" : "B") + ".tif";
      ASSERT_TRUE(readImage(out_ + name, &out)) << name;
      for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
          const int v = pix(n, e, i, j);
          ASSERT_EQ(out.at(i, j), v < 100 ? 0 : v) << name;
        }
    }
}

/* The filtered window computed directly with the filter. */
std::vector<int> filteredWindow(const std::vector<int> &win, int rows, int cols, const AniDiff &settings) {
  // The copy drops the caller's buffers and allocation sizes so that allAniDiff allocates fresh
  // ones, and a single thread computes the reference on its own.
  AniDiff a = settings;
  a.work = a.img = a.boxAverage = nullptr;
  a.nItAlloc = a.rowsAlloc = a.colsAlloc = 0;
  a.imgRows = rows;
  a.imgCols = cols;
  a.numThreads = 1;
  unsigned short **img = KyAlloc2D<unsigned short>(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) img[i][j] = (unsigned short)win[(size_t)i * cols + j];
  EXPECT_EQ(allAniDiff(&a), 0);
  aniDiffCopyImg(a.img, img, rows, cols);
  EXPECT_EQ(aniDiff(&a), 0);
  std::vector<int> out;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) out.push_back(abs(win[(size_t)i * cols + j] - (int)(a.img[i][j] + 0.5)));
  deallocAniDiff(&a);
  KyFree(img);
  return out;
}

// A slope 300+2i+j with 900 added where 7i+3j+n is a multiple of 11; for n=1, i=0, j=7 that gives
// 300+7+900=1207.
int particles(int n, int i, int j) {
  int v = 300 + 2 * i + j;
  if ((i * 7 + j * 3 + n) % 11 == 0) v += 900;
  return v;
}

TEST_F(PreProc, DiffusionMatchesTheFilterAndWritesBoxMeans) {
  const int H = 16, W = 18;
  for (int n = 1; n <= 2; ++n)
    writeImage(in_ + "img0" + std::to_string(n) + ".tif", H, W, [&](int i, int j) { return particles(n, i, j); });
  Cfg c = cfg();
  c.range = "[1 2]";
  // The window from [1 2] to [13 16] gives 12 rows and 14 columns, the rows and cols checked
  // below.
  c.origin = "[1 2]";
  c.end = "[13 16]";
  c.operation = 1;
  c.extra = {"12", "1e4", "0.2", "2", "1", "0", "2", "[0 0 5 5]", "[3 4 11 13 99]"};
  std::string msg;
  ASSERT_EQ(run(c, &msg), 0) << msg;
  // The reference copies only the first five extras (12, 1e4, 0.2, 2, 1) into the filter settings;
  // the remaining items give the boxes whose .plt file is checked for existence.
  AniDiff settings;
  initAniDiff(&settings);
  settings.nIt = 12;
  settings.K = 1e4;
  settings.lam = 0.2;
  settings.semiLen = 2;
  settings.flagFilter = 1;
  const int rows = 12, cols = 14;
  for (int n = 1; n <= 2; ++n) {
    std::vector<int> win;
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) win.push_back(particles(n, i + 1, j + 2));
    const std::vector<int> want = filteredWindow(win, rows, cols, settings);
    Image out;
    const std::string name = out_ + "out0" + std::to_string(n);
    ASSERT_TRUE(readImage(name + ".tif", &out));
    ASSERT_EQ(out.H, rows);
    ASSERT_EQ(out.W, cols);
    for (int k = 0; k < rows * cols; ++k) ASSERT_EQ(out.px[(size_t)k], want[(size_t)k]) << k;
    EXPECT_TRUE(exists(name + ".plt"));
  }
}

// Runs the same sixteen-image filtering job with one and then four OpenMP threads and requires
// byte-identical image and .plt files.
TEST_F(PreProc, ParallelRunWritesTheSameFilesAsASerialRun) {
  const int H = 24, W = 20, N = 16;
  for (int n = 1; n <= N; ++n) {
    char name[64];
    snprintf(name, sizeof name, "img%02d.tif", n);
    writeImage(in_ + name, H, W, [&](int i, int j) { return particles(n, i, j) + n; });
  }
  std::string outputs[2];
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    Cfg c = cfg(); /* the same output directory: the box files name their path */
    c.range = "[1 16]";
    // The end [24 20] equals the image size, so each image is filtered whole.
    c.end = "[24 20]";
    c.operation = 1;
    c.extra = {"20", "50", "0.2", "1", "0", "1", "1", "[2 2 10 10]"};
    std::string msg;
    ASSERT_EQ(run(c, &msg), 0) << msg;
    std::string &all = outputs[threads == 1 ? 0 : 1];
    for (int n = 1; n <= N; ++n) {
      char name[64];
      snprintf(name, sizeof name, "out%02d", n);
      const std::string img = slurp(c.outDir + name + ".tif"), plt = slurp(c.outDir + name + ".plt");
      ASSERT_FALSE(img.empty()) << name;
      ASSERT_FALSE(plt.empty()) << name;
      all += img + plt;
      // Files are removed after being read so the four-thread run must produce its own.
      unlink((c.outDir + name + ".tif").c_str());
      unlink((c.outDir + name + ".plt").c_str());
    }
  }
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

TEST_F(PreProc, TimeResolvedMarkersChooseTheNumbers) {
  // Files run010 to run016 exist; the cases differ only in the marker and range.
  for (int n = 10; n <= 16; ++n)
    writeImage(in_ + "run0" + std::to_string(n) + ".tif", 4, 4, [&](int i, int j) { return n + i + j; });
  struct {
    const char *root, *range;
    std::vector<int> visited;
  } const cases[] = {
      {"run{|}{#i3}", "[10 16]", {11, 13, 15}},
      {"run{||}{#i3}", "[10 16]", {10, 12, 14, 16}},
      {"run{||}{#i3}", "[11 15]", {12, 14}},
      {"run{|}{#i3}", "[10 10]", {}},
      {"run{#i3}", "[16 10]", {}},
  };
  for (const auto &tc : cases) {
    Cfg c = cfg();
    c.inRoot = tc.root;
    c.range = tc.range;
    c.outRoot = "o{#i3}{a|b}"; /* second frames need the b text */
    std::string msg;
    ASSERT_EQ(run(c, &msg), 0) << msg;
    const bool second = strstr(tc.root, "||") != nullptr;
    // Numbers 9 and 17 are checked as well, so a run that visits outside its range or past the
    // files also fails.
    for (int n = 9; n <= 17; ++n) {
      const std::string name = out_ + "o0" + std::to_string(n) + (second ? "b" : "a") + ".tif";
      const bool want = std::find(tc.visited.begin(), tc.visited.end(), n) != tc.visited.end();
      EXPECT_EQ(exists(name), want) << tc.root << " " << tc.range << " " << n;
      // Each output is removed so that the next case sees only its own files.
      unlink(name.c_str());
    }
  }
}

TEST_F(PreProc, DoubleImagesGiveBothFramesFromOneRead) {
  const int H = 20, W = 8;
  auto bg = [](int i, int j) { return 10 + i + j; };
  auto seq = [&](int n, int i, int j) { return bg(i, j) + 100 * n + 5 * i + j; };
  writeImage(in_ + "d.tif", H, W, bg);
  for (int n = 1; n <= 2; ++n)
    writeImage(in_ + "d0" + std::to_string(n) + ".tif", H, W, [&](int i, int j) { return seq(n, i, j); });
  for (int mode : {8, -8}) {
    Cfg c = cfg();
    c.inRoot = "d{#i2}";
    c.range = "[1 2]";
    c.mode = mode;
    c.origin = "[1 0]";
    c.end = "[7 8]";
    c.outRoot = "o{#i2}{a|b}";
    std::string msg;
    ASSERT_EQ(run(c, &msg), 0) << msg;
    ImgPreProcRunCounts counts;
    ASSERT_EQ(imgPreProcLastRun(&counts), 0);
    // Counted per frame, not per file read.
    EXPECT_EQ(counts.images, 4); /* 2 numbers x 1 camera x 2 frames */
    EXPECT_EQ(counts.written, 4);
    for (int n = 1; n <= 2; ++n)
      for (int e = 0; e < 2; ++e) {
        Image out;
        const std::string name = out_ + "o0" + std::to_string(n) + (e ? "b" : "a") + ".tif";
        ASSERT_TRUE(readImage(name, &out)) << name;
        ASSERT_EQ(out.H, 6);
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j < W; ++j) {
            // For this window the second frame is taken 8 rows below the first, so output row i of
            // frame b comes from input row 9+i.
            const int r = 1 + i + 8 * e;
            /* with minima both frames lose the background at their rows */
            const int want = mode < 0 ? seq(n, r, j) - bg(r, j) : seq(n, r, j);
            ASSERT_EQ(out.at(i, j), want) << name << " " << i << "," << j;
          }
      }
  }
  /* a second frame that would reach past the image stops the run */
  Cfg c = cfg();
  c.inRoot = "d{#i2}";
  c.range = "[1 2]";
  c.mode = 8;
  c.origin = "[1 0]";
  c.end = "[13 8]";
  c.outRoot = "o{#i2}{a|b}";
  std::string msg;
  EXPECT_EQ(run(c, &msg), -604);
  EXPECT_NE(msg.find("Image dimensions incompatibles with data in cfg file"), std::string::npos) << msg;
}

// img02 is missing and img04 has 7 rows instead of 5; the run still returns 0, visiting four
// numbers and writing three.
TEST_F(PreProc, SingleImageFailuresAreSkipped) {
  writeImage(in_ + "img01.tif", 5, 6, [](int i, int j) { return i + j; });
  writeImage(in_ + "img03.tif", 5, 6, [](int i, int j) { return i * j; });
  writeImage(in_ + "img04.tif", 7, 6, [](int i, int j) { return i * j; }); /* another size */
  Cfg c = cfg();
  c.range = "[1 4]";
  c.origin = "[1 1]";
  c.end = "[4 5]";
  std::string msg;
  ASSERT_EQ(run(c, &msg), 0) << msg;
  ImgPreProcRunCounts counts;
  ASSERT_EQ(imgPreProcLastRun(&counts), 0);
  EXPECT_EQ(counts.images, 4);
  EXPECT_EQ(counts.written, 3);
  EXPECT_TRUE(exists(out_ + "out01.tif"));
  EXPECT_FALSE(exists(out_ + "out02.tif"));
  EXPECT_TRUE(exists(out_ + "out03.tif"));
  EXPECT_TRUE(exists(out_ + "out04.tif")); /* another size, but the window fits */
  /* without a window every image is written whole, whatever its size */
  c.origin = c.end = "[0 0]";
  ASSERT_EQ(run(c, &msg), 0) << msg;
  Image a, b;
  ASSERT_TRUE(readImage(out_ + "out01.tif", &a));
  ASSERT_TRUE(readImage(out_ + "out04.tif", &b));
  EXPECT_EQ(a.H, 5);
  EXPECT_EQ(b.H, 7);
  EXPECT_EQ(b.at(6, 5), 30);
  /* an output name that does not fit, an output that cannot be written */
  c.outRoot = "o{#i1200}";
  ASSERT_EQ(run(c, &msg), 0) << msg;
  c.outRoot = "sub/o{#i2}";
  ASSERT_EQ(run(c, &msg), 0) << msg;
  EXPECT_FALSE(exists(out_ + "sub"));
  ASSERT_EQ(imgPreProcLastRun(&counts), 0);
  EXPECT_EQ(counts.images, 4);
  EXPECT_EQ(counts.written, 0);
  /* a run refused before its loop made nothing and had nothing to make */
  c.tag = "%IMPR002";
  EXPECT_EQ(run(c, &msg), -2000);
  ASSERT_EQ(imgPreProcLastRun(&counts), 0);
  EXPECT_EQ(counts.images, 0);
  EXPECT_EQ(counts.written, 0);
  c.tag = "%IMPR001";
  /* an input path that does not fit */
  c.outRoot = "out{#i2}";
  // A 1000-character input root fails per image, yet the run still returns 0.
  c.inRoot = std::string(1000, 'x') + "{#i2}";
  ASSERT_EQ(run(c, &msg), 0) << msg;
}

TEST_F(PreProc, RefusesBadConfigurations) {
  writeImage(in_ + "img01.tif", 6, 6, [](int i, int j) { return i + j; });
  struct Case {
    std::function<void(Cfg &)> edit;
    int code;
    const char *text;
  };
  // Each case edits the default single-image configuration and gives the expected return code and
  // a fragment of the expected message.
  const Case cases[] = {
      {[](Cfg &c) { c.tag = "%IMPR002"; }, -2000, "Error reading TAG of the .cfg file"},
      {[](Cfg &c) { c.range = "[1 2 3]"; }, -6, "Error reading line 6 of cfg file"},
      {[](Cfg &c) { c.origin = "[1]"; }, -9, "Error reading line 9 of cfg file"},
      {[](Cfg &c) { c.cams = "two"; }, -8, "Error reading line 8 of cfg file"},
      {[](Cfg &c) {
         c.operation = 1;
         // The seventh extra is the box count; 9 exceeds the limit of 8.
         c.extra = {"5", "2", "0.2", "2", "0", "0", "9"};
       },
       -603, "The maximum number of the boxes is 8"},
      {[](Cfg &c) {
         c.operation = 1;
         // A box given with three values instead of four is rejected at the twenty-third line.
         c.extra = {"5", "2", "0.2", "2", "0", "0", "1", "[0 0 1]"};
       },
       -23, "Error reading line 23 of cfg file"},
      {[](Cfg &c) { c.inRoot = "img{#i2"; }, -506, "Input root, the number of open brackets"},
      {[](Cfg &c) { c.outRoot = "o{#i2}}"; }, -505, "Output root, the number of open brackets"},
      {[](Cfg &c) { c.inRoot = "a|b{#i2}"; }, -501, "missing '|' or bracket in input root"},
      {[](Cfg &c) {
         c.inRoot = "i{a|b}{#i2}";
         c.outRoot = "o{a|}{#i2}";
       },
       -502, "The Output root should compatible"},
      {[](Cfg &c) {
         c.mode = 7;
         c.outNameMode = 1;
       },
       -503, "in output only separate images"},
      {[](Cfg &c) {
         c.mode = 7;
         c.inRoot = "i{a|b}{#i2}";
         c.outRoot = "o{a|b}{#i2}";
       },
       -504, "double image but the input root is not time resolved"},
      {[](Cfg &c) {
         c.operation = 1;
         // With a 5 x 5 window, a half width of 21 is refused; the next case with 0 is refused as
         // too small.
         c.end = "[5 5]";
         c.extra = {"5", "2", "0.2", "21", "0", "0", "0"};
       },
       -601, "The half width is to large)"},
      {[](Cfg &c) {
         c.operation = 1;
         c.extra = {"5", "2", "0.2", "2", "0", "0", "1", "[0 0 2 2]"};
       },
       -602, "The indexes of the boxes"}, /* whole image: boxes checked against 0 x 0 */
      {[](Cfg &c) {
         c.operation = 1;
         c.end = "[5 5]";
         c.extra = {"5", "2", "0.2", "0", "0", "0", "0"};
       },
       -605, "The half width should be at least 1"},
      {[](Cfg &c) { c.outDir = "/nonexistent_kovra_dir/"; }, -4013, "Error opening output file in dir:\n/nonexistent"},
      {[](Cfg &c) { c.mode = -1; }, -510, "reading img:"},
      {[](Cfg &c) { c.end = "[7 6]"; }, -604, "Image dimensions incompatibles"},
      {[](Cfg &c) {
         c.origin = "[3 3]";
         c.end = "[7 6]";
       },
       -604, "Image dimensions incompatibles"},
      {[](Cfg &c) {
         c.origin = "[4 4]";
         c.end = "[2 6]";
       },
       -604, "Image dimensions incompatibles"},
  };
  for (const Case &tc : cases) {
    Cfg c = cfg();
    c.range = "[1 1]";
    tc.edit(c);
    std::string msg;
    EXPECT_EQ(run(c, &msg), tc.code) << tc.text;
    EXPECT_NE(msg.find(tc.text), std::string::npos) << msg;
    // Apart from these two codes, each message must also name the configuration file that was
    // read.
    if (tc.code != -4013 && tc.code != -510) {
      EXPECT_NE(msg.find(dir_ + "job.cfg"), std::string::npos) << msg;
    }
  }
  // No refused configuration may have written an output.
  EXPECT_FALSE(exists(out_ + "out01.tif"));
  char msg[MAX_CHAR];
  const std::string missing = dir_ + "missing.cfg";
  // A missing file is reported with -1000 and an exact message naming the path.
  EXPECT_EQ(imgPreProc(missing.c_str(), msg), -1000);
  EXPECT_EQ(std::string(msg), "Error opening test cfg file " + missing);
  /* a camera list given as a single number */
  Cfg c = cfg();
  c.range = "[1 1]";
  // A bare number is accepted as a one-camera list, and {#c1} in the output root turns camera 5
  // into o5.tif.
  c.cams = "5";
  c.inRoot = "img{#i2}";
  c.outRoot = "o{#c1}";
  std::string m;
  EXPECT_EQ(run(c, &m), 0) << m;
  EXPECT_TRUE(exists(out_ + "o5.tif"));
}

// Calls the reader and the checker directly and inspects the filled record without running the
// loop.
TEST_F(PreProc, ReaderAndCheckFillTheRecord) {
  Cfg c = cfg();
  c.inRoot = "cam{#c1}_{|}{#i4}";
  c.range = "[6 20]";
  c.mode = -3;
  c.cams = "[3 4 5]";
  c.origin = "[2 3]";
  c.end = "[12 33]";
  c.outNameMode = 3;
  c.operation = 2;
  c.extra = {"65636.7"}; /* low 16 bits of 65636: 100 */
  const std::string path = dir_ + "r.cfg";
  std::ofstream(path) << c.text();
  ImgPreProcData *d = new ImgPreProcData;
  initImgPreProc(d);
  ASSERT_EQ(leggiCfgImgPreProc(path.c_str(), d), 0);
  EXPECT_EQ(d->numCam, 3);
  EXPECT_EQ(d->camList[2], 5);
  // The window size is end minus origin: 12-2=10 rows and 33-3=30 columns.
  EXPECT_EQ(d->winRows, 10);
  EXPECT_EQ(d->winCols, 30);
  EXPECT_EQ(d->threshold, 100);
  EXPECT_STREQ(d->inDir, in_.c_str());
  // After the check, the negative mode is stored as 3 with flagMin set, and the {|} root yields
  // inKind 1 and two exposures.
  ASSERT_EQ(checkAndInitImgPreProc(d), 0);
  EXPECT_EQ(d->mode, 3);
  EXPECT_EQ(d->flagMin, 1);
  EXPECT_EQ(d->flagDouble, 0);
  EXPECT_EQ(d->inKind, 1);
  EXPECT_EQ(d->numExp, 2);
  EXPECT_EQ(d->firstImgRun, 6);
  EXPECT_STREQ(d->outExt, ".tif");
  deallocImgPreProc(d);
  // Deallocation also sets camList back to null.
  EXPECT_EQ(d->camList, nullptr);
  delete d;

  char text[MAX_CHAR] = "";
  // An unknown code gives no text and a null result; known codes format the name and an optional
  // inner code.
  EXPECT_EQ(errImgPreProc(text, -12345, "x"), nullptr);
  EXPECT_STREQ(errImgPreProc(text, -510, "/a/b.tif", -16), "Error (-16) reading img:/a/b.tif");
  EXPECT_STREQ(errImgPreProc(text, -511, "/a/c.tif", -2), "Error (-2) writing img:/a/c.tif");
  EXPECT_STREQ(errImgPreProc(text, -11, "f.plt"), "Unable to open the output file: f.plt");
}

TEST_F(PreProc, TheBatchDispatcherRunsAJob) {
  // Pixels are 100+i*j. With threshold 110, at(5,6)=130 is kept and at(1,6)=106 becomes 0.
  writeImage(in_ + "img01.tif", 6, 7, [](int i, int j) { return 100 + i * j; });
  Cfg c = cfg();
  c.range = "[1 1]";
  c.operation = 2;
  c.extra = {"110"};
  std::ofstream(dir_ + "job.cfg") << c.text();
  // The top-level file lists one job by a relative name, so the dispatcher must run from dir_.
  std::ofstream(dir_ + "top.cfg") << "%SP00001 top\n1, jobs\njob.cfg, pre-processing\n";
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::vector<std::string> args = {"kovra_tpiv", "top.cfg"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  char msg[MAX_CHAR];
  fflush(stdout);
  const int rc = TPIVNoExit(2, argv.data(), msg);
  // The working directory is restored before checking rc, so a failed run does not leave later
  // tests in dir_.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(rc, 0) << msg;
  Image out;
  ASSERT_TRUE(readImage(out_ + "out01.tif", &out));
  EXPECT_EQ(out.at(5, 6), 130);
  EXPECT_EQ(out.at(1, 6), 0);
  // The run log is written in the working directory, which is dir_ here.
  const std::string runLog = slurp(dir_ + "TPivProve.log");
  EXPECT_NE(runLog.find("SPIV - image pre-processing - Version "), std::string::npos);
  EXPECT_NE(runLog.find("Written 1 in "), std::string::npos);
}

/* The batch program kovra_tpiv beside the test programs (build/tests/x ->
 * build/kovra_tpiv); empty when it is not there. */
std::string tpivProgram() {
  char exe[PATH_MAX];
  // readlink does not terminate its result, so one byte is reserved and the terminator is added by
  // hand.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string prog = exe;
  // Two path components are dropped: /x/build/tests/t becomes /x/build/kovra_tpiv.
  prog = prog.substr(0, prog.rfind('/'));
  prog = prog.substr(0, prog.rfind('/')) + "/kovra_tpiv";
  return exists(prog) ? prog : "";
}

/* A pre-processing job that returns 0 but wrote none of the images it had
 * to make fails the batch program; one with no image number to visit does
 * not. */
TEST_F(PreProc, TheBatchProgramFailsAJobThatWroteNothing) {
  // Runs the built program in a shell so its exit status can be checked. Missing inputs give
  // status 1, but an empty range [2 1] gives 0.
  const std::string prog = tpivProgram();
  if (prog.empty()) GTEST_SKIP() << "kovra_tpiv is not built";
  writeImage(in_ + "img01.tif", 4, 5, [](int i, int j) { return 10 * i + j; });
  writeImage(in_ + "img02.tif", 4, 5, [](int i, int j) { return i + 10 * j; });
  const struct {
    const char *what, *inRoot, *range;
    int status;
    const char *written[2];
  } kCases[] = {
      {"images there", "img{#i2}", "[1 2]", 0, {"out01.tif", "out02.tif"}},
      {"no input image", "none{#i2}", "[1 2]", 1, {}},
      {"no image number", "none{#i2}", "[2 1]", 0, {}},
  };
  for (const auto &k : kCases) {
    SCOPED_TRACE(k.what);
    // Outputs and logs from the previous case are removed so that existence checks and the log
    // tail see only this case.
    ASSERT_EQ(system(("rm -f '" + out_ + "'* '" + dir_ + "'*.log").c_str()), 0);
    Cfg c = cfg();
    c.inRoot = k.inRoot;
    c.range = k.range;
    std::ofstream(dir_ + "job.cfg") << c.text();
    std::ofstream(dir_ + "top.cfg") << "%SP00001 top\n1, jobs\njob.cfg, pre-processing\n";
    fflush(stdout);
    // Console output is redirected into prog.out inside dir_, so it can be searched after the
    // process exits.
    const int st = system(("cd '" + dir_ + "' && '" + prog + "' top.cfg > prog.out 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(st));
    const std::string out = slurp(dir_ + "prog.out");
    EXPECT_EQ(WEXITSTATUS(st), k.status) << out;
    for (const char *name : k.written) {
      // Unused slots of the two-name array are null in cases that list fewer names.
      if (name != nullptr) {
        EXPECT_TRUE(exists(out_ + name)) << name;
      }
    }
    // The failure summary must be absent on success, and when the job fails it must end both the
    // console output and Piv.log.
    const size_t summary = out.find("1 of 1 jobs failed");
    if (k.status == 0) {
      EXPECT_EQ(summary, std::string::npos) << out;
    } else {
      /* the summary is the last line of the console and of the general log */
      EXPECT_EQ(summary, out.size() - strlen("1 of 1 jobs failed\n")) << out;
      const std::string log = slurp(dir_ + "Piv.log");
      EXPECT_EQ(log.rfind("1 of 1 jobs failed\n"), log.size() - strlen("1 of 1 jobs failed\n")) << log;
      EXPECT_NE(out.find("Written 0 in "), std::string::npos) << out; /* the run's own line stays */
    }
  }
}

}  // namespace
