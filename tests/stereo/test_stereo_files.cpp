/* Stereo constants files (".cal" pair, ".clz" plane) and stereo messages. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "mapping/mapping.h"
#include "stereo/reconstruction.h"
#include "stereo/stereo.h"
#include "mapping/mapping_testutil.h"
#include "batch/reconstruction_runs.h"

namespace {

// Creates the scratch directory once per process, on the first call, because the static local runs
// its lambda only once. The process id in the name keeps concurrently running test binaries apart.
// Every .cal, .clz and .cfg file below is written here, and the trailing slash lets names be
// appended directly.
std::string tmpDir() {
  static const std::string d = [] {
    std::string t = ::testing::TempDir() + "kovra_stereo_files_" + std::to_string(getpid()) + "/";
    std::string cmd = "mkdir -p '" + t + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return t;
  }();
  return d;
}

// Writes the bytes as given in binary mode. An empty string still leaves an existing, empty file,
// which the readers treat differently from a missing one.
void writeText(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Reads a whole file back byte for byte so the exact text written by ScriviCostPiano can be
// checked.
std::string readText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

/* A ".cal" file laid out as the calibration writes it: pinhole-family
 * comment lines for types outside 1..3, then type, count and constants. */
std::string calText(int type, int count, const std::vector<double> &v) {
  char line[256];
  std::string t = "%SP00015 Non modificare la stringa precedente perche' indica la versione del file\n";
  t += "% Number of points =120  Error RMS=0.12 Max=0.4 pixel\n";
  t += "% Max error point coordinates  Physical 1 2 3   Img  4 5\n";
  if (type > 3) {
    t += "% Angles(\xc2\xb0)=(1.00,2.00,3.00)  \n% Origin(Physical)=(1.00,2.00,3.00)\n";
    t += "% f=50 Origin(Img)=(1.00,2.00)  \n";
    t += "% Distortion b1=0.00e+00 b2=0.00e+00  k1=0.00e+00 k2=0.00e+00  p1=0.00e+00 p2=0.00e+00 \n";
    t += "% Pixel Ratio=1.00 xdim pixel=0.01 \n";
  }
  t += "% **************  \n";
  // The count is written independently of v.size(), so a test can declare more or fewer constants
  // than the lines that follow.
  std::snprintf(line, sizeof line, "%d, Calibration type\n%d, # of parameters \n", type, count);
  t += line;
  t += "% ************** Camera parameters  \n";
  for (size_t i = 0; i < v.size(); ++i) {
    // %.14e keeps 15 significant digits, close enough that EXPECT_DOUBLE_EQ's few-ULP tolerance
    // accepts the doubles read back.
    std::snprintf(line, sizeof line, "%.14e,\t\tParameter %zu \n", v[i], i);
    t += line;
  }
  return t + "%";
}

// Gives nineteen pinhole constants, with unset entries left at zero. shift changes constants 2 and
// 5, so the two cameras differ and a swapped camera order would show. The constants from index 2
// are what MatRot reads below.
std::vector<double> pinholeConstants(double shift) {
  std::vector<double> v(19, 0.0);
  v[1] = 1;
  v[2] = 0.1 + shift;
  v[3] = -0.2;
  v[4] = 0.3;
  v[5] = 10 + shift;
  v[6] = -5;
  v[7] = 800;
  v[8] = 50;
  v[9] = 512;
  v[10] = 384;
  v[13] = 1e-5;
  v[17] = 1;
  v[18] = 0.01;
  return v;
}

// Gives each test its own files, since nomecal carries the test name. LeggiCostCalib opens
// percorsocal + nomecal + camera + ".cal", the same path calPath builds. SetUp initialises dp
// before any read, and TearDown releases what the last read allocated.
struct StereoCal : ::testing::Test {
  SPIVinput job{};
  datiproc dp{};
  char name[MAX_CHAR] = {0};
  void SetUp() override {
    initDatiProc(&dp);
    std::snprintf(job.percorsocal, MAX_CHAR, "%s", tmpDir().c_str());
    std::snprintf(job.nomecal, MAX_CHAR, "cam_%s_", ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { dealDatiProc(&dp); }
  std::string calPath(int c) { return tmpDir() + job.nomecal + std::to_string(c) + ".cal"; }
};

}  // namespace

// The count line says 12, yet all nineteen constants that follow are stored for this type, and the
// pinhole mapping function is selected. name keeps the camera 1 path, the last file opened.
TEST_F(StereoCal, PinholeCountLineTwelveReadsNineteen) {
  const auto v0 = pinholeConstants(0.0), v1 = pinholeConstants(0.05);
  writeText(calPath(0), calText(10, 12, v0));
  writeText(calPath(1), calText(10, 12, v1));
  ASSERT_EQ(LeggiCostCalib(name, &job, &dp), 0);
  EXPECT_EQ(std::string(name), calPath(1));
  EXPECT_EQ(std::memcmp(job.Tag, "%SP00015", 8), 0);
  EXPECT_EQ(dp.FlagCal, 10);
  EXPECT_EQ(dp.NumCostCalib, 19);
  EXPECT_EQ(dp.IntPar, (fptrMapp)TsaiHeiMatRot);
  for (int i = 0; i < 19; ++i) {
    EXPECT_DOUBLE_EQ(dp.cost[0][i], v0[i]) << i;
    EXPECT_DOUBLE_EQ(dp.cost[1][i], v1[i]) << i;
  }
  for (int c = 0; c < 2; ++c) {  // rotation matrix completed from the angles
    double R[9];
    // Entries 19..27 of each camera's array hold the 3x3 matrix MatRot builds from the constants
    // starting at index 2. The array is therefore longer than the 19 constants read.
    MatRot(R, &dp.cost[c][2]);
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(dp.cost[c][19 + k], R[k]);
  }
}

TEST_F(StereoCal, PolynomialRowMapsAsWritten) {
  /* limits (1, 1, 0): monomials 1, x, y; 2 * 3 + 4 = 10 stored constants. */
  const std::vector<double> v = {0, 1, 1, 0, 100, 2, 0.5, 50, -0.25, 3};
  writeText(calPath(0), calText(1, 10, v));
  writeText(calPath(1), calText(1, 10, v));
  ASSERT_EQ(LeggiCostCalib(name, &job, &dp), 0);
  double X = 0, Y = 0;
  // After the three limits, constants 4..6 and 7..9 are the coefficients of 1, x, y for X and Y.
  // So X = 100 + 2*4 + 0.5*8 = 112 and Y = 50 - 0.25*4 + 3*8 = 73.
  dp.IntPar(4.0, 8.0, 0.0, &X, &Y, dp.cost[1]);
  EXPECT_NEAR(X, 100 + 2 * 4 + 0.5 * 8, 1e-12);
  EXPECT_NEAR(Y, 50 - 0.25 * 4 + 3 * 8, 1e-12);
}

// Codes such as -6, -10, -11, -18 and -24 are the negative numbers of the refused line in
// calText's layout. -1000 comes with a camera file absent, -2000 with an empty file or a foreign
// tag, and 2 with two cameras of different types.
TEST_F(StereoCal, Failures) {
  const auto v = pinholeConstants(0.0);
  struct Case {
    const char *what;
    std::string f0, f1;
    int code;
  };
  std::string badTag = calText(10, 19, v);
  // Index 7 is the tag's last digit, so the first line no longer matches. The file is refused with
  // -2000 before any number is read.
  badTag[7] = '6';
  std::string badValue = calText(10, 19, v);  // constant 5 (file line 18) loses its comma
  {
    // That single missing comma makes the reader refuse the whole constant line, reported as -18.
    const size_t p = badValue.find(",\t\tParameter 5 ");
    badValue.erase(p, 1);
  }
  // Limits (1, 1, 0) need 2 * 3 + 4 = 10 constants. A declared count of 8, zero, or camera 1
  // limits needing 14 are all refused at the type 1 count line, -6.
  std::vector<double> poly = {0, 1, 1, 0, 100, 2, 0.5, 50, -0.25, 3};
  const Case cases[] = {
      {"types differ", calText(10, 19, v), calText(20, 19, v), 2},
      {"camera 1 missing", calText(10, 19, v), "", -1000},
      {"tag of another file", badTag, calText(10, 19, v), -2000},
      {"empty file", "", calText(10, 19, v), -2000},
      {"bad constant line", badValue, calText(10, 19, v), -18},
      {"unknown model", calText(7, 19, v), calText(7, 19, v), -4015},
      {"too few constants", calText(10, 19, std::vector<double>(v.begin(), v.begin() + 10)),
       calText(10, 19, v), -24},  // the closing "%" line is line 23
      {"polynomial count too small", calText(1, 8, std::vector<double>(poly.begin(), poly.begin() + 8)),
       calText(1, 8, poly), -6},
      {"camera 1 polynomial needs more", calText(1, 10, poly),
       [&] {
         // Only camera 1's first limit changes, so camera 0 stays valid and the refusal comes from
         // the second file.
         std::vector<double> p2 = poly;
         p2[1] = 2;  // limits (2, 1, 0): 5 monomials, 14 constants
         return calText(1, 10, p2);
       }(),
       -6},
      {"zero count", calText(1, 0, {}), calText(1, 0, {}), -6},
      // 4294967306 would wrap to the pinhole type 10 of camera 1.
      {"type beyond int", [&] {
         // 4294967306 is 2^32 + 10. Narrowed to int it would read as the pinhole type, so the
         // reader must refuse it at the type line, -10.
         std::string t = calText(10, 19, v);
         t.replace(t.find("10, Calibration type"), 2, "4294967306");
         return t;
       }(),
       calText(10, 19, v), -10},
      {"count with a fraction", [&] {
         // A count of 19.5 is refused at the count line, -11, rather than truncated to 19.
         std::string t = calText(10, 19, v);
         t.replace(t.find("19, # of"), 2, "19.5");
         return t;
       }(),
       calText(10, 19, v), -11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are removed first, so a case with an empty f1 really lacks camera 1 instead of
    // finding the previous case's file.
    std::remove(calPath(0).c_str());
    std::remove(calPath(1).c_str());
    writeText(calPath(0), c.f0);
    if (!c.f1.empty()) writeText(calPath(1), c.f1);
    EXPECT_EQ(LeggiCostCalib(name, &job, &dp), c.code);
    // Releases whatever a partial read allocated, so the next case starts from an empty record.
    dealDatiProc(&dp);
  }
}

/* B-spline rows are read whole; one whose sizes reach beyond its stored
 * constants is refused at its count line (line 11 in these files). */
TEST_F(StereoCal, SplineRowReachingBeyondItselfIsRefused) {
  // The shortened row is still accepted, as the first read shows. That read is the baseline
  // against which the two altered rows are refused.
  std::vector<double> row = maptest::splineRow(3);
  row.resize(row.size() - 2);
  const int n = (int)row.size();
  writeText(calPath(0), calText(100, n, row));
  writeText(calPath(1), calText(100, n, row));
  ASSERT_EQ(LeggiCostCalib(name, &job, &dp), 0);
  dealDatiProc(&dp);
  std::vector<double> bad = row;
  bad[3] = 21;  // inverse degree outside what the weights support
  writeText(calPath(1), calText(100, n, bad));
  // Camera 0 still holds the accepted row, so -11 comes from camera 1's count line, judged against
  // the sizes the row itself declares.
  EXPECT_EQ(LeggiCostCalib(name, &job, &dp), -11);
  dealDatiProc(&dp);
  bad = row;
  bad[2] = 4e6;  // component stride: C3 would start far past the row
  writeText(calPath(0), calText(100, n, bad));
  EXPECT_EQ(LeggiCostCalib(name, &job, &dp), -11);
}

TEST_F(StereoCal, NameTooLongIsRefused) {
  // A name of MAX_CHAR - 1 characters leaves no room for the directory, camera number and
  // extension. The read fails with -1000 before allocating anything, so dp.cost stays null.
  std::memset(job.nomecal, 'n', MAX_CHAR - 1);
  job.nomecal[MAX_CHAR - 1] = '\0';
  EXPECT_EQ(LeggiCostCalib(name, &job, &dp), -1000);
  EXPECT_EQ(dp.cost, nullptr);
}

/* A geometric stereo job whose first image number does not fit an int
 * (2147483648 would wrap to -2^31 and start a 2^31-image loop) is refused
 * at its line. */
TEST(StereoJobFile, FirstImageNumberMustFitAnInt) {
  auto read = [](const char *first, SPIVinput *job) {
    const std::string path = tmpDir() + "job_first.cfg";
    writeText(path, std::string("%SP00008 geometric job\ncam_, cal root\nplane, plane\n./, cal dir\n3, FlagInt\n") +
                        "0, mode\n0, salvarad\n" + first +
                        ", first image\n4, last\n4, digits\nimg, root\n./, in dir\n.png, ext\nout, root\n"
                        "./, out dir\n.plt, ext\n0, OutFlag\n0, WrtFlag\n0, row\n0, col\n64, end row\n"
                        "64, end col\n0, zone\n-1, xinf\n-1, yinf\n1, xsup\n1, ysup\n0, FlagRis\n1, dt\n"
                        "1, Sfas\n0, rot\n0, log\n0, stat\nproc.cfg, piv\n");
    PIV_Input inp{};
    datiproc dp{};
    initDatiProc(&dp);
    const int rc = LeggiCfgStereoMain(path.c_str(), job, &inp, &dp);
    dealDatiProc(&dp);
    return rc;
  };
  SPIVinput job{};
  EXPECT_EQ(read("2", &job), 0);
  EXPECT_EQ(job.FirstImg, 2);
  EXPECT_EQ(read("2147483648", &job), -8);
  EXPECT_EQ(read("2e3", &job), -8);
  EXPECT_EQ(job.FirstImg, 2);
}

/* The end row line: an empty value leaves the size as it was; every number,
 * the int range's lowest included, gives the size value - first row, which
 * the job check then judges. */
TEST(StereoJobFile, EndRowLineEmptyOrWritten) {
  struct Case {
    const char *firstRow, *endRow;
    int rc, imgH, check;
  } cases[] = {
      {"4", "64", 0, 60, 0},
      {"4", "", 0, 77, 0},  // empty: the size stays
      {"4", "  ", 0, 77, 0},
      {"0", "-2147483648", 0, INT_MIN, -7},  // written, not taken for an empty line
      {"0", "-2147483647", 0, INT_MIN + 1, -7},
      {"4", "2147483648", -21, 77, 0},  // not an int
      {"4", "64x", -21, 77, 0},
      {"1", "-2147483648", -21, 77, 0},  // a size below the int range
  };
  const std::string path = tmpDir() + "job_end.cfg";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.endRow);
    writeText(path, std::string("%SP00008 geometric job\ncam_, cal root\nplane, plane\n./, cal dir\n53, FlagInt\n") +
                        "0, mode\n0, salvarad\n1, first image\n4, last\n4, digits\nimg, root\n./, in dir\n"
                        ".png, ext\nout, root\n./, out dir\n.plt, ext\n0, OutFlag\n0, WrtFlag\n" + c.firstRow +
                        ", row\n0, col\n" + c.endRow + ", end row\n"
                        "64, end col\n0, zone\n-1, xinf\n-1, yinf\n1, xsup\n1, ysup\n0, FlagRis\n1, dt\n"
                        "1, Sfas\n0, rot\n0, log\n0, stat\nproc.cfg, piv\n");
    SPIVinput job{};
    PIV_Input inp{};
    datiproc dp{};
    initDatiProc(&dp);
    dp.ImgH = 77;
    EXPECT_EQ(LeggiCfgStereoMain(path.c_str(), &job, &inp, &dp), c.rc);
    EXPECT_EQ(dp.ImgH, c.imgH);
    if (c.rc == 0) {
      // Only a successful read is checked further, with VerificaDatiStereo judging the size the
      // reader stored.
      EXPECT_EQ(VerificaDatiStereo(&job, &dp), c.check);
    }
    dealDatiProc(&dp);
  }
  std::remove(path.c_str());
}

TEST(StereoPlane, WriteReadRoundTrip) {
  const std::string path = tmpDir() + "plane_rt.clz";
  // The last argument, 0.05, appears in the head as 20pix/mm, its reciprocal. Each constant is
  // written with %.14e and a trailing comma on its own line after the tag line.
  ASSERT_EQ(ScriviCostPiano(path.c_str(), 1.5f, 0.0f, -2.0f, 0.05f), 0);
  const std::string text = readText(path);
  EXPECT_EQ(text.substr(0, 9), "%SP00007\n");
  EXPECT_NE(text.find("% Used resolution=20pix/mm\n% Laser plane constants\n"), std::string::npos);
  EXPECT_NE(text.find("1.50000000000000e+00,\n"), std::string::npos);

  SPIVinput job{};
  datiproc dp{};
  std::snprintf(job.percorsocal, MAX_CHAR, "%s", tmpDir().c_str());
  std::snprintf(job.NomeCostPiano, MAX_CHAR, "plane_rt");
  char name[MAX_CHAR];
  // The path is built from percorsocal, NomeCostPiano and ".clz" and returned in name, and the tag
  // is copied into job.Tag.
  ASSERT_EQ(LeggiCostPiano(name, &dp, &job), 0);
  EXPECT_EQ(std::string(name), path);
  EXPECT_EQ(std::memcmp(job.Tag, "%SP00007", 8), 0);
  EXPECT_EQ(dp.PianoLaser[0], 1.5f);
  EXPECT_EQ(dp.PianoLaser[1], 0.0f);
  EXPECT_EQ(dp.PianoLaser[2], -2.0f);

  // None of these values has a short decimal form. Exact equality shows the written precision
  // returns each float unchanged.
  const float exact[3] = {0.123456789f, -3.25e-4f, 7.0e3f};
  ASSERT_EQ(ScriviCostPiano(path.c_str(), exact[0], exact[1], exact[2], 0.1f), 0);
  ASSERT_EQ(LeggiCostPiano(name, &dp, &job), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(dp.PianoLaser[k], exact[k]);
}

TEST(StereoPlane, ReaderCases) {
  SPIVinput job{};
  std::snprintf(job.percorsocal, MAX_CHAR, "%s", tmpDir().c_str());
  std::snprintf(job.NomeCostPiano, MAX_CHAR, "plane_cases");
  const std::string path = tmpDir() + "plane_cases.clz";
  const std::string head = "%SP00007\n% Used resolution=10pix/mm\n% Laser plane constants\n";
  struct Case {
    const char *what;
    std::string text;
    int code;
    float expect[3];
  };
  const Case cases[] = {
      {"plain", head + "1,\n2,\n3,\n", 0, {1, 2, 3}},
      {"only tag and constants", "%SP00007\n4.5,\n-1,\n0.25,\n", 0, {4.5f, -1, 0.25f}},
      {"comment between constants", head + "1,\n% note\n2,\n3,\n", 0, {1, 2, 3}},
      {"other tag", "%SP00015\n1,\n2,\n3,\n", -2000, {9, 9, 9}},
      {"no tag line", "", -2000, {9, 9, 9}},
      {"sixth line without comma", head + "1,\n2,\n3\n", -6, {1, 2, 9}},
      {"missing constant", head + "1,\n2,\n", -6, {1, 2, 9}},
      {"empty constant", head + "1,\n,\n3,\n", -5, {1, 9, 9}},
      {"not a number", head + "1,\n2,\nnan,\n", -6, {1, 2, 9}},
      {"beyond single precision", head + "1,\n1e39,\n3,\n", -5, {1, 9, 9}},
      {"largest single", head + "1,\n-3.4e38,\n3,\n", 0, {1, -3.4e38f, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeText(path, c.text);
    datiproc dp{};
    dp.PianoLaser[0] = dp.PianoLaser[1] = dp.PianoLaser[2] = 9;
    char name[MAX_CHAR];
    EXPECT_EQ(LeggiCostPiano(name, &dp, &job), c.code);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dp.PianoLaser[k], c.expect[k]) << k;
  }
  std::remove(path.c_str());
  datiproc dp{};
  char name[MAX_CHAR];
  // With the file removed the read fails with -1000. Writing into a directory that does not exist
  // returns -11.
  EXPECT_EQ(LeggiCostPiano(name, &dp, &job), -1000);
  EXPECT_EQ(ScriviCostPiano((tmpDir() + "no_such_dir/x.clz").c_str(), 0, 0, 0, 1), -11);
}

// Err_Disparity reads further arguments according to the code. -4018 takes a sub-code and a file
// name, -6 a line number and a file name, and the others a name or nothing. A null destination
// still returns 0. Codes it does not handle return -1 and leave the destination untouched.
TEST(StereoMessages, ErrDisparityTexts) {
  char dst[MAX_CHAR];
  struct Case {
    int code;
    std::string text;
  };
  ASSERT_EQ(Err_Disparity(dst, -4018, -3, "a.cfg"), 0);
  EXPECT_STREQ(dst,
               "Errore nel file di configurazione a.cfg\n Il Numero dell'ultima immagine da processare "
               "deve essere maggiore del numero della prima!!!!");
  ASSERT_EQ(Err_Disparity(dst, -4018, -11, "a.cfg"), 0);
  EXPECT_STREQ(dst, "Errore nel file di configurazione a.cfg\n Lo sfasamento non puo' essere uguale a 0");
  // -12 is not a -4018 sub-code it handles, so the generic text is used with the file name.
  ASSERT_EQ(Err_Disparity(dst, -4018, -12, "a.cfg"), 0);
  EXPECT_STREQ(dst, "Errore Sconosciuto a.cfg\n ");
  ASSERT_EQ(Err_Disparity(dst, -4012, "c0.cal"), 0);
  EXPECT_STREQ(dst, "Error opening calibration file c0.cal");
  ASSERT_EQ(Err_Disparity(dst, -4013, "out/"), 0);
  EXPECT_STREQ(dst, "Error opening output file in dir:\nout/");
  ASSERT_EQ(Err_Disparity(dst, -4015, "s.cfg"), 0);
  EXPECT_STREQ(dst, "Errore funzione di mappatura non prevista: File cfg  s.cfg");
  ASSERT_EQ(Err_Disparity(dst, -4016), 0);
  EXPECT_STREQ(dst, "Error inverting mapping function ");
  ASSERT_EQ(Err_Disparity(dst, -4019, "s.cfg"), 0);
  EXPECT_STREQ(dst, "s.cfg - Neanche un campo buono trovato");
  ASSERT_EQ(Err_Disparity(dst, -4020, "s.cfg"), 0);
  EXPECT_STREQ(dst,
               "s.cfg - The number of independent points should be larger than 10 and at least 2 point "
               "per direction");
  ASSERT_EQ(Err_Disparity(dst, -6, 12, "p.cfg"), 0);
  EXPECT_STREQ(dst, "Error reading line 12 of cfg file p.cfg");
  ASSERT_EQ(Err_Disparity(nullptr, -4012, "x"), 0);

  std::strcpy(dst, "unchanged");
  EXPECT_EQ(Err_Disparity(dst, -4017, "x"), -1);
  EXPECT_EQ(Err_Disparity(dst, -4014), -1);
  EXPECT_EQ(Err_Disparity(dst, 0), -1);
  EXPECT_STREQ(dst, "unchanged");

  const std::string longName(3000, 'L');  // cut to the buffer, never overflowed
  ASSERT_EQ(Err_Disparity(dst, -4019, longName.c_str()), 0);
  // The text is cut at MAX_CHAR - 1 characters plus the terminator.
  EXPECT_EQ(std::strlen(dst), size_t(MAX_CHAR - 1));
}

// The mask bits select corners outside an image. 0x21 sets bit 0, reported for camera 0 at (xinf,
// yinf), and bit 5, camera 1 at (xinf, ysup). 0xC0 sets bits 6 and 7, camera 1's two xsup corners,
// listed on one line. A zero mask leaves str as it was, and a null record returns -1.
TEST(StereoMessages, CommonZoneCornerText) {
  datiproc dp{};
  dp.xinf = 1.5f;
  dp.yinf = -2;
  dp.xsup = 30;
  dp.ysup = 40.25f;
  char str[MAX_CHAR];
  std::strcpy(str, "kept");
  EXPECT_EQ(ErrorZonaComune(&dp, 0, str), 0);
  EXPECT_STREQ(str, "kept");
  EXPECT_EQ(ErrorZonaComune(&dp, 0x21, str), 0);
  EXPECT_STREQ(str,
               "******** Error at least a vertex of the common region is out of camera 0 image: "
               "(x,y)=(1.5,-2)  *****\n"
               "******** Error at least a vertex of the common region is out of camera 1 image: "
               "(x,y)=(1.5,40.25)  *****\n");
  EXPECT_EQ(ErrorZonaComune(&dp, 0xC0, str), 0);
  EXPECT_STREQ(str,
               "******** Error at least a vertex of the common region is out of camera 1 image: "
               "(x,y)=(30,-2) (x,y)=(30,40.25)  *****\n");
  EXPECT_EQ(ErrorZonaComune(&dp, 0xFF, str), 0);  // both full lines fit
  EXPECT_LT(std::strlen(str), size_t(MAX_CHAR));
  EXPECT_EQ(ErrorZonaComune(nullptr, 1, str), -1);
}
