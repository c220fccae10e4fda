/* Calibration configuration files and the optimiser options file. */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "calibration/calib.h"
#include "calibration/spots.h"
#include "mapping/mapping.h"
#include "mapping/mapping_testutil.h"
#include "test_calib_util.h"

namespace {

using caltest::CfgBuilder;
using caltest::Record;
using caltest::ScratchDir;

/* Value lines of the builder start at file line 3 (tag and one comment);
 * line numbers below are those of the builder's layout for "%TARVO01". */
constexpr int kLineCamera = 5, kLineCalType = 14, kLineModel = 15, kLinePlanes = 24;
constexpr int kLinePose = 27;

int readCfg(Calib *c, const ScratchDir &dir, const std::string &text, int *perCamera = nullptr) {
  caltest::writeFile(dir + "c.cfg", text);
  int pc = -7;
  const int r = LeggiCfg(c, (dir + "c.cfg").c_str(), &pc);
  if (perCamera) *perCamera = pc;
  return r;
}

CfgBuilder::Plane plane(const std::string &root, const std::string &pos, int nCam = 0, double x = 600) {
  CfgBuilder::Plane p{root, pos, {}};
  for (int c = 0; c < nCam; c++) {
    p.camLines.push_back("[" + std::to_string(x + c) + " 480.5 1 -2]");
    p.camLines.push_back("[0.01 1.58 10 20 30 40]");
    p.camLines.push_back("[40.4 39.6 3 4 5 6]");
  }
  return p;
}

TEST(CalibCfg, OldestFileDefaultsAndSpotDiameter) {
  for (int diameter : {3, 8}) {
    ScratchDir dir;
    Record r;
    CfgBuilder b;
    b.tag = "%SP00016";
    b.radius = std::to_string(diameter);
    b.planes = {plane("img_a", "-10"), plane("img_b", "12.5")};
    int perCamera;
    ASSERT_EQ(0, readCfg(r.get(), dir, b.text(), &perCamera));
    EXPECT_EQ(0, perCamera);
    EXPECT_STREQ(".b16", r->EstensioneIn);
    EXPECT_EQ(1, r->NCam);
    EXPECT_EQ(-1, r->cam[0]);
    EXPECT_EQ(diameter == 3 ? 10 : 20, r->raggioInizialeRicerca);
    EXPECT_EQ(0, r->TipoCal);
    EXPECT_EQ(2, r->Numpiani);
    EXPECT_STREQ("img_b", r->imgRoot[1]);
    EXPECT_EQ(12.5, r->z[1]);
    EXPECT_EQ(1, r->W[1]);
    EXPECT_EQ(1, r->H[1]);
    EXPECT_EQ(0, r->dx);  // not a double target
    EXPECT_EQ(10, r->FlagCal);
    EXPECT_EQ(19, r->NumCostCalib);
    EXPECT_EQ(28, r->NumCostCalib_All);
    EXPECT_EQ(0.01, r->cost[0][0]);
    EXPECT_EQ(1, r->cost[0][17]);
    EXPECT_EQ(0.0065, r->cost[0][18]);
    EXPECT_EQ(0, r->cost[0][5]);
    EXPECT_EQ(5, r->pasX);
    EXPECT_EQ(4.5, r->pasY);
    EXPECT_EQ(2, r->FlagPos);
    EXPECT_EQ(0.6, r->Threshold);
    EXPECT_EQ(1280, r->ImgW);
    EXPECT_STREQ("./img/", r->percorso);
    EXPECT_STREQ("./out/", r->percorsoOut);
    EXPECT_STREQ("cal", r->NomeFileOut);
    EXPECT_EQ(0, memcmp(r->Tag, "%SP00016", 8));
    ASSERT_NE(nullptr, r->X);  // point matrices and template stack made
    ASSERT_NE(nullptr, r->ccMask);
  }
}

TEST(CalibCfg, NegativeTargetTypeCarriesTheCalibrationType) {
  const long table[][2] = {{-1, 12289}, {-2, 2},    {-3, 8195}, {-4, 3},   {-5, 12291},
                           {-6, 4099},  {-7, 24579}, {-8, 16387}, {0, 0}, {1, 0}};
  for (const auto &t : table) {
    SCOPED_TRACE(t[0]);
    ScratchDir dir;
    Record r;
    CfgBuilder b;
    b.tag = "%SP00021";
    b.target = std::to_string(t[0]);
    const bool pose = t[1] & 15;
    b.planes = {plane("p", pose ? "[0 0 0 0 0 10]" : "3")};
    // Types 2 and 3 read the cameras' constants back.
    if ((t[1] & 15) >= 2) {
      std::string cal = "%SP00015\n10, type\n19, n\n";
      for (int i = 0; i < 19; i++) cal += std::to_string(i) + ", p\n";
      caltest::writeFile(dir + "cal1.cal", cal);
      b.path = dir.path;
    }
    b.cams = "1";
    ASSERT_EQ(0, readCfg(r.get(), dir, b.text()));
    EXPECT_EQ(t[1], r->TipoCal);
    EXPECT_EQ(t[0] == 1 ? 1 : 0, r->TipoTarget);
    EXPECT_STREQ(".tif", r->EstensioneIn);
    EXPECT_EQ(1, r->cam[0]);
  }
}

TEST(CalibCfg, CalibrationTypeLineAndWriteBack) {
  ScratchDir dir;
  Record r;
  // A constants file for camera 1 to read back (type 2 asks for it).
  {
    Record src;
    src->NCam = 1;
    src->cam = static_cast<int *>(malloc(sizeof(int)));
    src->cam[0] = 1;
    src->Numpiani_PerCam = src->Numpiani = 1;
    ASSERT_EQ(0, AllocaCalibOr(src.get()));
    src->W[0] = src->H[0] = 1;
    src->FlagCal = 10;
    ASSERT_EQ(0, InitMappFunction(10, &src->fMapp, &src->NumCostCalib, &src->NumCostCalib_All));
    ASSERT_EQ(0, AllocaCalibPos(src.get()));
    const std::vector<double> row = maptest::pinholeRow();
    memcpy(src->cost[0], row.data(), 56 * sizeof(double));
    snprintf(src->percorsoOut, MAX_CHAR, "%s", dir.path.c_str());
    snprintf(src->NomeFileOut, MAX_CHAR, "cal");
    ASSERT_EQ(0, salvacost(src.get()));
  }
  CfgBuilder b;
  b.path = dir.path;
  b.calType = "[2 1 0 0 3 4]";
  b.planes = {plane("p1", "[1 2 3 4 5 6]", 1), plane("p2", "[0 0 0 0 0 7]", 1)};
  int perCamera;
  ASSERT_EQ(0, readCfg(r.get(), dir, b.text(), &perCamera));
  EXPECT_EQ(1, perCamera);
  EXPECT_EQ(4146, r->TipoCal);
  EXPECT_EQ(dir + "cal1.cal", std::string(Buffer));
  // The constants came from the file, ready to project.
  const std::vector<double> row = maptest::pinholeRow();
  for (int i = 0; i < 19; i++) EXPECT_NEAR(row[i], r->cost[0][i], 1e-12 * (1 + fabs(row[i])));
  double X, Y, eX, eY;
  std::vector<double> ref = row;
  InitTsaiHeiMatRot(ref.data());
  TsaiHeiMatRot(3, 4, 5, &eX, &eY, ref.data());
  r->fMapp(3, 4, 5, &X, &Y, r->cost[0]);
  EXPECT_NEAR(eX, X, 1e-8);
  EXPECT_NEAR(eY, Y, 1e-8);
  EXPECT_EQ(7, r->costPlanes[1][5]);
  EXPECT_EQ(0, r->z[1]);

  ASSERT_EQ(0, SalvaFileCfg(r.get(), 0, (dir + "job.cfg").c_str()));
  EXPECT_EQ(dir + "job_Mod.cfg", std::string(r->NomeFileAttuale));
  const std::string text = caltest::readFile(r->NomeFileAttuale);
  EXPECT_NE(std::string::npos,
            text.find("[2 1 0 0 3 0 ], Calibration type [Type F_Ph F_Pl F_Sa P_Cyl P_Ph] \t(11)\n"));
  EXPECT_EQ(0u, text.find("%TARVO01 Do not modify the previous string - It indicates the file type \n"));
  EXPECT_NE(std::string::npos, text.find("\n% -------------------------------------- %\n"
                                         "%      Input and Output parameters       %\n"));
  // The poses are written as "%.14e" (exponents with '+') and read back.
  EXPECT_NE(std::string::npos, text.find("[1.00000000000000e+00 2.00000000000000e+00 "));
  Record back;
  ASSERT_EQ(0, LeggiCfg(back.get(), r->NomeFileAttuale, &perCamera));
  EXPECT_EQ(4146, back->TipoCal);
  for (int i = 0; i < 6; i++) EXPECT_EQ(i + 1, back->costPlanes[0][i]);
  EXPECT_EQ(7, back->costPlanes[1][5]);
}

/* Every value of a full file survives a write and a read. */
TEST(CalibCfg, FullFileRoundTrip) {
  ScratchDir dir;
  Record r;
  CfgBuilder b;
  b.cams = "[4 -5]";
  b.colPart = "10";
  b.rigaPart = "20";
  b.model = "[31 1.1 0.007 90 8 1.4 3 4 0.1 0.2]";
  b.target = "1";
  b.planes = {plane("first", "-3.5", 2, 600), plane("second", "4.25", 2, 700)};
  int perCamera;
  ASSERT_EQ(0, readCfg(r.get(), dir, b.text(), &perCamera));
  ASSERT_EQ(1, perCamera);
  ASSERT_EQ(2, r->NCam);
  EXPECT_EQ(-5, r->cam[1]);
  ASSERT_EQ(4, r->Numpiani);
  EXPECT_EQ(2, r->Numpiani_PerCam);  // group A: no generated planes
  EXPECT_EQ(1, r->TipoTarget);
  EXPECT_EQ(1, r->dx);
  // Plane 1 of camera 1 is k = 3.
  EXPECT_STREQ("second", r->imgRoot[3]);
  EXPECT_EQ(4.25, r->z[3]);
  EXPECT_EQ(711, r->XOr[3]);  // 700 + camera 1 + ColPart
  EXPECT_EQ(500.5, r->YOr[3]);
  EXPECT_EQ(1, r->xOrShift[3]);
  EXPECT_EQ(-2, r->yOrShift[3]);
  EXPECT_EQ(1.58, r->angRow[3]);
  EXPECT_EQ(30, r->PuTrovaCC[3][2]);
  EXPECT_EQ(40, r->dColPix[3]);
  EXPECT_EQ(40, r->dRigPix[3]);
  EXPECT_EQ(6, r->remPointsRi[3]);
  const int D = (int)sqrt(1280.0 * 1280 + 1024 * 1024);
  EXPECT_EQ(2 * (int)(D / 40.0) + 11, r->W[0]);
  EXPECT_EQ(31, r->FlagCal);
  EXPECT_EQ(1.1, r->cost[1][26]);
  EXPECT_EQ(0.007, r->cost[1][27]);
  EXPECT_EQ(90, r->cost[1][21]);
  EXPECT_EQ(1.4, r->cost[1][23]);
  EXPECT_EQ(0.2, r->cost[1][20]);
  EXPECT_EQ(15, r->raggioInizialeRicerca);  // group A: radius as given

  ASSERT_EQ(0, SalvaFileCfg(r.get(), 0, (dir + "out.cfg").c_str()));
  Record back;
  ASSERT_EQ(0, LeggiCfg(back.get(), r->NomeFileAttuale, &perCamera));
  EXPECT_EQ(0, memcmp(back->Tag, "%TARVO01", 8));
  EXPECT_EQ(r->NCam, back->NCam);
  EXPECT_EQ(r->Numpiani, back->Numpiani);
  for (int k = 0; k < r->Numpiani; k++) {
    SCOPED_TRACE(k);
    EXPECT_STREQ(r->imgRoot[k], back->imgRoot[k]);
    EXPECT_EQ(r->z[k], back->z[k]);
    EXPECT_EQ(r->XOr[k], back->XOr[k]);  // the image part's origin is not added twice
    EXPECT_EQ(r->YOr[k], back->YOr[k]);
    EXPECT_EQ(r->xOrShift[k], back->xOrShift[k]);
    EXPECT_EQ(r->angCol[k], back->angCol[k]);
    EXPECT_EQ(r->PuTrovaCC[k][3], back->PuTrovaCC[k][3]);
    EXPECT_EQ(r->dRigPix[k], back->dRigPix[k]);
    EXPECT_EQ(r->remPointsUp[k], back->remPointsUp[k]);
    EXPECT_EQ(r->W[k], back->W[k]);
  }
  for (int i : {21, 22, 23, 26, 27}) EXPECT_EQ(r->cost[0][i], back->cost[0][i]) << i;
  EXPECT_EQ(r->ImgH, back->ImgH);
  EXPECT_EQ(r->ColPart, back->ColPart);
  EXPECT_EQ(r->TipoTarget, back->TipoTarget);
  EXPECT_EQ(r->dz, back->dz);
  EXPECT_EQ(r->pasY, back->pasY);
  EXPECT_EQ(r->Threshold, back->Threshold);
  EXPECT_EQ(r->raggioInizialeRicerca, back->raggioInizialeRicerca);
  EXPECT_STREQ(r->EstensioneIn, back->EstensioneIn);
  EXPECT_STREQ(r->percorsoOut, back->percorsoOut);
}

TEST(CalibCfg, DoubleTargetGeneratesTheSecondPlanes) {
  ScratchDir dir;
  Record r;
  CfgBuilder b;
  b.tag = "%TARVO00";
  b.cams = "[1 2]";
  b.target = "1";
  b.dz = "2.5";
  b.planes = {plane("a", "10"), plane("b", "20")};
  ASSERT_EQ(0, readCfg(r.get(), dir, b.text()));
  ASSERT_EQ(4, r->Numpiani_PerCam);
  ASSERT_EQ(8, r->Numpiani);
  const double z[4] = {10, 12.5, 20, 22.5};
  const char *roots[4] = {"a", "a", "b", "b"};
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(z[k % 4], r->z[k]) << k;
    EXPECT_STREQ(roots[k % 4], r->imgRoot[k]) << k;
    EXPECT_EQ(1, r->W[k]);
  }
  EXPECT_EQ(2.5, r->dz);
}

TEST(CalibCfg, CameraNumberAsAPlainInteger) {
  ScratchDir dir;
  Record r;
  CfgBuilder b;
  b.cams = "3";
  b.planes = {plane("a", "0", 1)};
  ASSERT_EQ(0, readCfg(r.get(), dir, b.text()));
  EXPECT_EQ(1, r->NCam);
  EXPECT_EQ(3, r->cam[0]);
}

TEST(CalibCfg, PlaneOnlyFileRoundTrip) {
  for (int radius : {25, 24}) {
    ScratchDir dir;
    Record r;
    CfgBuilder b;
    b.path = dir.path;
    b.radius = std::to_string(radius);
    b.target = "1";
    b.planes = {plane("a", "5", 1), plane("b", "6", 1)};
    ASSERT_EQ(0, readCfg(r.get(), dir, b.text()));
    ASSERT_EQ(0, SalvaFileCfg(r.get(), 1, (dir + "job.cfg").c_str()));
    EXPECT_EQ(dir + "job_Piano.cfg", std::string(r->NomeFileAttuale));
    // Type 2 reads the constants back: give them.
    std::string cal = "%SP00015\n10, type\n19, n\n";
    for (int i = 0; i < 19; i++) cal += "1, p\n";
    caltest::writeFile(dir + "cal1.cal", cal);
    Record back;
    int perCamera;
    ASSERT_EQ(0, LeggiCfg(back.get(), r->NomeFileAttuale, &perCamera));
    EXPECT_EQ(0, perCamera);
    EXPECT_EQ(2, back->TipoCal & 15);
    EXPECT_EQ(1, back->Numpiani_PerCam);
    EXPECT_EQ(0, back->TipoTarget);
    EXPECT_EQ(25, back->raggioInizialeRicerca);
    EXPECT_STREQ("a", back->imgRoot[0]);
  }
}

struct BadCase {
  const char *what;
  int expected;
  void (*edit)(CfgBuilder &);
};

/* Reads a one-plane configuration edited by each case (the text can be
 * touched up after it is built) and checks the reader's result. */
template <size_t N>
void expectReadResults(const BadCase (&cases)[N], void (*touchUp)(const BadCase &, std::string &) = nullptr) {
  for (const BadCase &bc : cases) {
    SCOPED_TRACE(bc.what);
    ScratchDir dir;
    Record r;
    CfgBuilder b;
    b.planes = {plane("a", "0", 1)};
    bc.edit(b);
    std::string text = b.text();
    if (touchUp) touchUp(bc, text);
    EXPECT_EQ(bc.expected, readCfg(r.get(), dir, text));
  }
}

TEST(CalibCfg, BadLinesGiveTheirNumber) {
  const BadCase cases[] = {
      {"camera vector not a number", -kLineCamera, [](CfgBuilder &b) { b.cams = "[1 x]"; }},
      {"camera text", -kLineCamera, [](CfgBuilder &b) { b.cams = "abc"; }},
      {"empty camera vector", -kLineCamera, [](CfgBuilder &b) { b.cams = "[]"; }},
      {"short calibration type", -kLineCalType, [](CfgBuilder &b) { b.calType = "[0 0 0 0 0]"; }},
      {"short polynomial", -kLineModel, [](CfgBuilder &b) { b.model = "[1 2 2]"; }},
      {"negative polynomial degree", -kLineModel, [](CfgBuilder &b) { b.model = "[1 2 -1 1]"; }},
      {"zero planes", -kLinePlanes, [](CfgBuilder &b) { b.nPlanes = "0"; }},
      {"long extension", -4, [](CfgBuilder &b) { b.ext = ".tiffff8"; }},
      {"pose of five values", -(kLinePose + 1),
       [](CfgBuilder &b) {
         b.calType = "[1 0 0 0 0 0]";
         b.planes[0].pos = "[1 2 3 4 5]";
       }},
      {"missing plane lines", -(kLinePose + 4), [](CfgBuilder &b) { b.nPlanes = "2"; }},
      {"origin of one value", -(kLinePose + 1), [](CfgBuilder &b) { b.planes[0].camLines[0] = "[600]"; }},
      {"spot spacing beyond an int", -(kLinePose + 3), [](CfgBuilder &b) { b.planes[0].camLines[2] = "[3e9 40]"; }},
      {"grid too large for the image", -(kLinePose + 3),
       [](CfgBuilder &b) {
         b.imgW = "4000000000";
         b.planes[0].camLines[2] = "[1 40]";
       }},
      {"threshold not a number", -12, [](CfgBuilder &b) { b.threshold = "high"; }},
      {"no comma", -16, [](CfgBuilder &b) { b.imgW = "1280 width"; }},
      {"unknown model", 2, [](CfgBuilder &b) { b.model = "[7 1 1]"; }},
      {"short pinhole line", -2994, [](CfgBuilder &b) { b.model = "[10 1]"; }},
  };
  expectReadResults(cases, [](const BadCase &bc, std::string &text) {
    if (std::string(bc.what) == "no comma") {
      const size_t at = text.find("1280 width, w\n");
      text.replace(at, 14, "1280 width\n");
    }
  });
}

/* Steps, thresholds and plane heights that are not finite numbers, and any
 * value that is not wholly a number of its type, are errors of their line
 * when the file is read (not only when a calibration starts). */
TEST(CalibCfg, NumbersThatAreNotFiniteOrNotWholeAreLineErrors) {
  const BadCase cases[] = {
      {"step x nan", -9, [](CfgBuilder &b) { b.pasX = "nan"; }},
      {"step y infinite", -10, [](CfgBuilder &b) { b.pasY = "inf"; }},
      {"threshold -inf", -12, [](CfgBuilder &b) { b.threshold = "-inf"; }},
      {"threshold overflowing", -12, [](CfgBuilder &b) { b.threshold = "1e999"; }},
      {"radius with a fraction", -13, [](CfgBuilder &b) { b.radius = "15.5"; }},
      {"camera beyond int", -kLineCamera, [](CfgBuilder &b) { b.cams = "[4294967297]"; }},
      {"model letter glued", -kLineModel, [](CfgBuilder &b) { b.model = "[10 1 0.0065O]"; }},
      {"model nan", -kLineModel, [](CfgBuilder &b) { b.model = "[10 nan 0.0065]"; }},
      {"width with a fraction", -16, [](CfgBuilder &b) { b.imgW = "1280.0"; }},
      {"dz infinite", -23, [](CfgBuilder &b) { b.dz = "inf"; }},
      {"planes 2.0", -kLinePlanes, [](CfgBuilder &b) { b.nPlanes = "2.0"; }},
      {"plane height nan", -kLinePose, [](CfgBuilder &b) { b.planes[0].pos = "nan"; }},
      {"plane height 1O", -kLinePose, [](CfgBuilder &b) { b.planes[0].pos = "1O"; }},
      {"pose with inf", -kLinePose,
       [](CfgBuilder &b) {
         b.calType = "[1 0 0 0 0 0]";
         b.planes[0].pos = "[1 2 inf 4 5 6]";
       }},
      {"origin 1O", -(kLinePose + 1), [](CfgBuilder &b) { b.planes[0].camLines[0] = "[600 480.5 1O -2]"; }},
  };
  expectReadResults(cases);
  // The generated second plane of a double target must lie at a finite z.
  ScratchDir dir;
  Record r;
  CfgBuilder b;
  b.tag = "%TARVO00";
  b.target = "1";
  b.dz = "1e308";
  b.planes = {plane("a", "1e308")};
  EXPECT_EQ(-kLinePose, readCfg(r.get(), dir, b.text()));
  b.planes = {plane("a", "10")};
  EXPECT_EQ(0, readCfg(r.get(), dir, b.text()));
  EXPECT_EQ(10 + 1e308, r->z[1]);
}

TEST(CalibCfg, FileAndTagErrors) {
  ScratchDir dir;
  Record r;
  r->NCam = 42;
  EXPECT_EQ(-1000, LeggiCfg(r.get(), (dir + "none.cfg").c_str(), nullptr));
  EXPECT_EQ(42, r->NCam);  // untouched
  EXPECT_EQ(-2000, readCfg(r.get(), dir, "%TARVO02\n"));
  EXPECT_EQ(-2000, readCfg(r.get(), dir, ""));
  EXPECT_EQ(-2000, readCfg(r.get(), dir, "%TARVO\n"));
}

TEST(CalibCfg, ConstantsFileCodes) {
  ScratchDir dir;
  CfgBuilder b;
  b.path = dir.path;
  b.calType = "[2 0 0 0 0 0]";
  b.cams = "[1]";
  b.planes = {plane("a", "[0 0 0 0 0 0]", 1)};
  {
    Record r;
    EXPECT_EQ(-2999, readCfg(r.get(), dir, b.text()));
  }
  struct Case {
    std::string cal;
    int expected;
  };
  std::string full = "%SP00015\n% c\n10, type\n19, n\n";
  for (int i = 0; i < 19; i++) full += "0.5, p\n";
  const Case cases[] = {
      {"%SP00014\n", -2998},
      {"%SP00015\n% c\n14, type\n19, n\n", -2997},
      {"%SP00015\n% c\n10, type\n19, n\n1, a\n", -3005},
      {full, 0},
  };
  for (const Case &cs : cases) {
    caltest::writeFile(dir + "cal1.cal", cs.cal);
    Record r;
    EXPECT_EQ(cs.expected, readCfg(r.get(), dir, b.text())) << cs.cal;
  }
}

/* A constants file read back must fit the row the configuration sized: a
 * rational model of limits (0, 0, 0) holds 6 constants, and a file whose own
 * limits ask for more (or whose count is another) would have the evaluator
 * index past the row. */
TEST(CalibCfg, ConstantsFileThatDoesNotFitItsModelIsRefused) {
  ScratchDir dir;
  CfgBuilder b;
  b.path = dir.path;
  b.calType = "[2 0 0 0 0 0]";
  b.model = "[2 0 0 0]";
  b.planes = {plane("a", "[0 0 0 0 0 0]", 1)};
  auto cal = [](int type, const std::vector<double> &v, int count = -1) {
    std::string s = "%SP00015\n" + std::to_string(type) + ", type\n" +
                    std::to_string(count < 0 ? (int)v.size() : count) + ", n\n";
    for (double d : v) s += std::to_string(d) + ", p\n";
    return s;
  };
  struct Case {
    std::string cal;
    int expected;
  };
  const Case cases[] = {
      {cal(2, {0, 0, 0, 0, 7, 8}), 0},
      // Limits (1, 1, 0) need 3 * 3 + 3 = 12 constants, the row holds 6.
      {cal(2, {0, 1, 1, 0, 7, 8}), -2997},
      // Limits that are not whole numbers, or negative.
      {cal(2, {0, 0.5, 0, 0, 7, 8}), -2997},
      {cal(2, {0, 0, -1, 0, 7, 8}), -2997},
      // A count other than the row's, the six constants all there.
      {cal(2, {0, 0, 0, 0, 7, 8, 9}), -2997},
  };
  for (const Case &cs : cases) {
    caltest::writeFile(dir + "cal1.cal", cs.cal);
    Record r;
    EXPECT_EQ(cs.expected, readCfg(r.get(), dir, b.text())) << cs.cal;
    if (cs.expected == 0) {
      EXPECT_EQ(7, r->cost[0][4]);
      EXPECT_EQ(8, r->cost[0][5]);
    }
  }
  // A refused file leaves the caller's row alone.
  caltest::writeFile(dir + "p.cal", cal(2, {0, 1, 1, 0, 7, 8}));
  std::vector<double> row(8, -5.0);
  EXPECT_EQ(-2997, LeggiCostCal((dir + "p.cal").c_str(), 2, 6, row.data()));
  for (double d : row) EXPECT_EQ(-5.0, d);
}

TEST(CalibCfg, OptimiserOptionsRoundTrip) {
  ScratchDir dir;
  ParOptTarvo o, back;
  InitParOptTarvo(&o);
  o.OutputInterval = 1.5;
  o.MaxItPowell = 77;
  o.TolMin = 3e-12;
  o.NumRepPraxis = 9;
  o.MaxDeltaErrPraxis = 2e-6;
  o.TolMinPlane = 4e-9;
  o.MaxDeltaErrPlane = 5e-8;
  o.NumItExtPlane = 11;
  o.NumItIntPlane = 12;
  o.TolMinAcc = 0.7;
  o.MaxDeltaErrAcc = 0.2;
  const std::string path = dir + "Tarvo_Opt.cfg";
  ASSERT_EQ(0, ScriviCfgParOptTarvoPath(&o, path.c_str()));
  memset(&back, 0, sizeof back);
  ASSERT_EQ(0, LeggiCfgParOptTarvoPath(&back, path.c_str()));
  EXPECT_EQ(o.MaxItPowell, back.MaxItPowell);
  EXPECT_EQ(o.TolMinAcc, back.TolMinAcc);
  EXPECT_EQ(o.NumItIntPlane, back.NumItIntPlane);
  const auto l = caltest::lines(caltest::readFile(path));
  EXPECT_EQ("%TaRVo01 Non modificare la stringa precedente perche' indica la versione del file", l[0]);
  EXPECT_EQ("5e-08,      (1e-7) Maximum delta error ", l[10]);
  EXPECT_EQ(" 11,      (200) Number of external cycle iteration ", l[11]);

  EXPECT_EQ(-1000, LeggiCfgParOptTarvoPath(&back, (dir + "none").c_str()));
  caltest::writeFile(dir + "tag.cfg", "%TARVO01\n");
  EXPECT_EQ(-2000, LeggiCfgParOptTarvoPath(&back, (dir + "tag.cfg").c_str()));
  std::string text = caltest::readFile(path);
  text.replace(text.find("77,"), 3, "x7,");
  caltest::writeFile(dir + "bad.cfg", text);
  EXPECT_EQ(-5, LeggiCfgParOptTarvoPath(&back, (dir + "bad.cfg").c_str()));
}

}  // namespace

namespace {

TEST(CalibCfg, OlderPerCameraFiles) {
  for (const char *tag : {"%SP00022", "%SP00018"}) {
    SCOPED_TRACE(tag);
    ScratchDir dir;
    Record r;
    CfgBuilder b;
    b.tag = tag;
    b.cams = "[2 6]";
    b.radius = "12";
    b.target = "-2";  // planes only: constants read back
    b.path = dir.path;
    const bool n = std::string(tag) == "%SP00022";
    const int nCam = n ? 2 : 1;
    b.planes = {plane("a", "[0 0 0 1 2 3]", nCam, 300)};
    for (int cam : {2, 6, -1}) {
      std::string cal = "%SP00015\n10, type\n19, n\n";
      for (int i = 0; i < 19; i++) cal += std::to_string(cam) + ", p\n";
      caltest::writeFile(dir + "cal" + std::to_string(cam < 0 ? 1 : cam) + ".cal", cal);
    }
    int perCamera;
    ASSERT_EQ(0, readCfg(r.get(), dir, b.text(), &perCamera));
    EXPECT_EQ(1, perCamera);
    EXPECT_EQ(12, r->raggioInizialeRicerca);
    EXPECT_EQ(2, r->TipoCal);
    EXPECT_EQ(nCam, r->NCam);
    EXPECT_STREQ(n ? ".tif" : ".b16", r->EstensioneIn);
    EXPECT_EQ(nCam, r->Numpiani);
    EXPECT_EQ(300 + nCam - 1, r->XOr[nCam - 1]);
    EXPECT_EQ(n ? 6 : -1, r->cam[nCam - 1]);
    EXPECT_EQ(n ? 6 : -1, r->cost[nCam - 1][5]);  // from the camera's own file
    EXPECT_EQ(3, r->costPlanes[0][5]);
  }
}

}  // namespace

namespace {

/* A file cut after any of its lines is refused with the number of the first
 * missing line, never read as complete; the record is released cleanly
 * afterwards (the sanitizer build checks). */
TEST(CalibCfg, TruncatedFilesAreRefusedAtTheirEnd) {
  ScratchDir dir;
  CfgBuilder b;
  b.cams = "[1 2]";
  b.planes = {plane("a", "0", 2), plane("b", "5", 2)};
  const auto all = caltest::lines(b.text());
  Record r;
  for (size_t keep = 1; keep < all.size(); keep++) {
    std::string text;
    for (size_t i = 0; i < keep; i++) text += all[i] + "\n";
    const int got = readCfg(r.get(), dir, text);
    EXPECT_EQ(-(int)(keep + 1), got) << keep;
  }
  EXPECT_EQ(0, readCfg(r.get(), dir, b.text()));
}

}  // namespace

namespace {

/* A record as the facade's defaults make it (one row of zero constants of
 * the pinhole model, every plane never searched), with nCam cameras and
 * planes planes each. */
void freshRecord(Calib *c, int nCam, int planes) {
  c->NCam = nCam;
  c->cam = static_cast<int *>(calloc((size_t)nCam, sizeof(int)));
  c->Numpiani_PerCam = planes;
  c->Numpiani = planes * nCam;
  c->dx = c->dy = c->dz = 5.0;
  c->PercErrMax = 0.1;
  c->FlagCal = 14;
  c->pasX = c->pasY = 10.0;
  c->WinH = c->WinW = 15;
  c->Threshold = 0.55;
  c->FlagPos = -1;
  c->DimMat = -1;
  ASSERT_EQ(0, AllocaCalibOr(c));
  for (int k = 0; k < c->Numpiani; k++) c->W[k] = c->H[k] = 2;
  ASSERT_EQ(0, InitMappFunction(c->FlagCal, &c->fMapp, &c->NumCostCalib, &c->NumCostCalib_All));
  ASSERT_EQ(0, AllocaCalibPos(c));
  for (int cam = 0; cam < nCam; cam++) memset(c->cost[cam], 0, 2 * c->NumCostCalib_All * sizeof(double));
}

/* Saved before its planes were searched, a record reads back with every
 * value it was saved with: a plane never searched carries spot spacings 0,
 * which mark a grid still to be found, next to a plane whose grid was
 * given (with no grid given at all, W = H = 1: see the facade's tests). */
TEST(CalibCfg, RecordWithPlanesNeverSearchedRoundTrips) {
  ScratchDir dir;
  Record r;
  Calib *c = r.get();
  freshRecord(c, 2, 2);
  c->pasX = 2.5;
  c->pasY = 3;
  c->ImgW = 640;
  c->ImgH = 480;
  c->cam[1] = 7;
  // Plane 1 of camera 1 (k = 3) has its grid.
  c->XOr[3] = 300.5;
  c->YOr[3] = 220.25;
  c->angCol[3] = 0.01;
  c->angRow[3] = 1.5;
  c->dColPix[3] = 20;
  c->dRigPix[3] = 18;
  c->W[3] = 91;
  c->H[3] = 99;
  ASSERT_EQ(0, SalvaFileCfg(c, 0, (dir + "fresh.cfg").c_str()));
  ASSERT_EQ(dir + "fresh_Mod.cfg", std::string(c->NomeFileAttuale));
  Record back;
  Calib *b = back.get();
  int perCamera = -1;
  ASSERT_EQ(0, LeggiCfg(b, c->NomeFileAttuale, &perCamera));
  EXPECT_EQ(1, perCamera);
  EXPECT_STREQ("", b->percorso);
  EXPECT_STREQ("", b->EstensioneIn);
  EXPECT_STREQ("", b->percorsoOut);
  EXPECT_STREQ("", b->NomeFileOut);
  ASSERT_EQ(2, b->NCam);
  EXPECT_EQ(0, b->cam[0]);
  EXPECT_EQ(7, b->cam[1]);
  ASSERT_EQ(4, b->Numpiani);
  EXPECT_EQ(2.5, b->pasX);
  EXPECT_EQ(3, b->pasY);
  EXPECT_EQ(-1, b->FlagPos);
  EXPECT_EQ(0.55, b->Threshold);
  EXPECT_EQ(0, b->raggioInizialeRicerca);
  EXPECT_EQ(0, b->TipoCal);
  EXPECT_EQ(14, b->FlagCal);
  EXPECT_EQ(c->NumCostCalib, b->NumCostCalib);
  EXPECT_EQ(0, b->cost[1][17]);
  EXPECT_EQ(0, b->cost[1][18]);
  EXPECT_EQ(640, b->ImgW);
  EXPECT_EQ(0, b->TipoTarget);
  EXPECT_EQ(0, b->dz);  // the offsets belong to double targets only
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(k);
    EXPECT_STREQ("", b->imgRoot[k]);
    EXPECT_EQ(c->z[k], b->z[k]);
    EXPECT_EQ(c->XOr[k], b->XOr[k]);
    EXPECT_EQ(c->YOr[k], b->YOr[k]);
    EXPECT_EQ(c->angCol[k], b->angCol[k]);
    EXPECT_EQ(c->angRow[k], b->angRow[k]);
    EXPECT_EQ(c->dColPix[k], b->dColPix[k]);
    EXPECT_EQ(c->dRigPix[k], b->dRigPix[k]);
    // The point matrices are sized for the largest grid, which every
    // plane then gets (the spacings still tell the planes to be found).
    EXPECT_EQ(91, b->W[k]);  // 2 (int)(800 / 20) + 11
    EXPECT_EQ(99, b->H[k]);  // 2 (int)(800 / 18) + 11
  }
  EXPECT_EQ(99 * 91, b->DimMat);
  // Saved again, the record read back gives the same file (the reader
  // clears the offsets of a single target, which the fresh record holds).
  b->dx = b->dy = b->dz = 5;
  ASSERT_EQ(0, SalvaFileCfg(b, 0, (dir + "again.cfg").c_str()));
  EXPECT_EQ(caltest::readFile(dir + "fresh_Mod.cfg"), caltest::readFile(dir + "again_Mod.cfg"));
}

/* Spacings that round below one pixel mark a grid still to be found,
 * whatever the other values of the line; the grid walk refuses such a
 * plane before it searches anything. */
TEST(CalibCfg, SpacingBelowOnePixelMarksAGridStillToBeFound) {
  const struct {
    const char *line;
    int dCol, dRig;
  } cases[] = {{"[0 40]", 0, 40}, {"[40 0.4]", 40, 0}, {"[0.3 -0.2 1 2 3 4]", 0, 0}, {"[-3 -4]", -2, -3}};
  for (const auto &t : cases) {
    SCOPED_TRACE(t.line);
    ScratchDir dir;
    Record r;
    CfgBuilder b;
    b.planes = {plane("a", "0", 1)};
    b.planes[0].camLines[2] = t.line;
    ASSERT_EQ(0, readCfg(r.get(), dir, b.text()));
    EXPECT_EQ(t.dCol, r->dColPix[0]);
    EXPECT_EQ(t.dRig, r->dRigPix[0]);
    EXPECT_EQ(1, r->W[0]);
    EXPECT_EQ(1, r->H[0]);
    EXPECT_EQ(600, r->XOr[0]);  // the rest of the plane's lines as read
    r->piano = 0;
    r->X[0][0] = 123;
    EXPECT_EQ(KY_SPOT_ERR_SPACING, posizioneVok(r.get()));
    EXPECT_EQ(0, r->flag[0][0]);
    EXPECT_EQ(123, r->X[0][0]);
  }
}

/* The writer refuses, naming the field and writing no file, a record with
 * a value that the reader would refuse or read as another. */
TEST(CalibCfg, WriterRefusesValuesThatWouldNotReadBack) {
  struct Case {
    const char *field;
    void (*edit)(Calib *);
  };
  const Case cases[] = {
      {"percorso holds a comma", [](Calib *c) { snprintf(c->percorso, MAX_CHAR, "/data,old/"); }},
      {"NomeFileOut begins with '%'", [](Calib *c) { snprintf(c->NomeFileOut, MAX_CHAR, "%%run"); }},
      {"EstensioneIn holds a comma", [](Calib *c) { memcpy(c->EstensioneIn, ".t,f", 5); }},
      {"imgRoot[1] holds a comma or a line end", [](Calib *c) { snprintf(c->imgRoot[1], MAX_CHAR, "a\nb"); }},
      {"percorsoOut is too long", [](Calib *c) { memset(c->percorsoOut, 'p', 1000); }},
      {"pasY is nan", [](Calib *c) { c->pasY = NAN; }},
      {"Threshold is inf", [](Calib *c) { c->Threshold = INFINITY; }},
      {"dz is -inf", [](Calib *c) { c->dz = -INFINITY; }},
      {"cost[0][18] is nan", [](Calib *c) { c->cost[0][18] = NAN; }},
      {"z[1] is nan", [](Calib *c) { c->z[1] = NAN; }},
      {"XOr[1] is inf", [](Calib *c) { c->XOr[1] = INFINITY; }},
      {"angRow[0] is nan", [](Calib *c) { c->angRow[0] = NAN; }},
      {"costPlanes[1][4] is nan",
       [](Calib *c) {
         c->TipoCal = 1;
         c->costPlanes[1][4] = NAN;
       }},
      {"cost[0][2] is 21, not a polynomial degree limit",
       [](Calib *c) {
         c->FlagCal = 1;
         c->cost[0][2] = 21;
       }},
      {"dColPix[1] and dRigPix give a grid too large",
       [](Calib *c) {
         c->ImgW = 4000000000L;
         c->dColPix[1] = c->dRigPix[1] = 1;
       }},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(t.field);
    ScratchDir dir;
    Record r;
    freshRecord(r.get(), 1, 2);
    t.edit(r.get());
    EXPECT_EQ(KY_CALIB_ERR_CFG_UNREADABLE, SalvaFileCfg(r.get(), 0, (dir + "x.cfg").c_str()));
    EXPECT_EQ(nullptr, fopen((dir + "x_Mod.cfg").c_str(), "r"));
    char text[MAX_CHAR] = "";
    EXPECT_EQ(KY_CALIB_ERR_CFG_UNREADABLE, CalibCfgUnreadable(r.get(), 0, text));
    EXPECT_EQ(0u, std::string(text).find(std::string("The configuration would not read back: ") + t.field)) << text;
  }
  // The plane-only file holds the first plane's texts and pose only.
  ScratchDir dir;
  Record r;
  freshRecord(r.get(), 1, 2);
  r->z[1] = NAN;
  r->costPlanes[1][0] = NAN;
  EXPECT_EQ(0, CalibCfgUnreadable(r.get(), 1, nullptr));
  r->costPlanes[0][5] = INFINITY;
  EXPECT_EQ(KY_CALIB_ERR_CFG_UNREADABLE, SalvaFileCfg(r.get(), 1, (dir + "x.cfg").c_str()));
}

}  // namespace
