/* Camera-constants files, residual statistics and residual files. */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "calibration/calib.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"
#include "mapping/mapping_testutil.h"
#include "test_calib_util.h"

namespace {

using caltest::Record;
using caltest::ScratchDir;

/* A polynomial row of type 1-3 with degree limits (2, 2, 1) and smooth
 * coefficients; stored count in *num. */
std::vector<double> polyRow(int type, int *num) {
  // This first row only carries the degree limits (2, 2, 1) in entries 1 to 3, so that NumCoefPGen
  // can count the terms n before the real row is sized.
  std::vector<double> r(8, 0.0);
  r[1] = 2;
  r[2] = 2;
  r[3] = 1;
  int maxDeg;
  const int n = NumCoefPGen(r.data(), &maxDeg);
  *num = type == 1 ? 2 * n + 4 : type == 2 ? 3 * n + 3 : 2 * 18 + 4;
  // The row is twice num + 2 long and zero-filled, so the limits cleared by assign are written
  // again.
  r.assign(2 * (*num + 2), 0.0);
  r[1] = 2;
  r[2] = 2;
  r[3] = 1;
  // Type 3 fills 18 terms per block whatever n is.
  const int terms = type == 3 ? 18 : n;
  for (int i = 0; i < terms; i++) {
    // The constant and linear terms dominate and higher terms stay small. The added thirds give
    // values with no short decimal form, so the round trip below only passes if the file keeps
    // full precision.
    r[4 + i] = (i == 0 ? 400 : i == 1 ? 5 : 0.01 / (i + 1)) + 1e-7 / 3.0;
    r[4 + terms + i] = (i == 0 ? 300 : i == 3 ? 5 : -0.02 / (i + 2)) + 1.0 / 3.0 * 1e-6;
  }
  if (type == 2)
    for (int i = 1; i < n; i++) r[4 + 2 * n + i - 1] = 1e-4 / (i + 3);
  return r;
}

/* One camera, one plane, constants row given; the record's counts from the
 * model's rule. */
void setUpCamera(Calib *c, int type, const std::vector<double> &row, int num, const std::string &out) {
  // The camera number is -3; the tests expect file names ending in "cam3".
  c->NCam = 1;
  c->cam = static_cast<int *>(malloc(sizeof(int)));
  c->cam[0] = -3;
  c->Numpiani_PerCam = c->Numpiani = 1;
  c->WinH = c->WinW = 10;
  // The per-plane buffers are allocated first; W and H are set afterwards so that the allocation
  // cannot overwrite them.
  ASSERT_EQ(0, AllocaCalibOr(c));
  c->W[0] = c->H[0] = 3;
  c->FlagCal = type;
  c->NumCostCalib = num;
  // InitMappFunction picks the evaluator and fills both counts for the type. NumCostCalib is
  // preset to num, which is 0 for the pinhole and cylinder families.
  ASSERT_EQ(0, InitMappFunction(type, &c->fMapp, &c->NumCostCalib, &c->NumCostCalib_All));
  // Allocated only after InitMappFunction, once NumCostCalib_All is known.
  ASSERT_EQ(0, AllocaCalibPos(c));
  // The copy is bounded by both the row and 2 * NumCostCalib_All doubles. A shorter row leaves the
  // rest as allocated, and a longer one is cut.
  const size_t n = std::min(row.size(), (size_t)2 * c->NumCostCalib_All);
  memcpy(c->cost[0], row.data(), n * sizeof(double));
  // Called after the copy, as the round-trip test also does with the row it reads back.
  InitCostMappFunction(type, c->cost[0], &c->fMapp);
  snprintf(c->percorsoOut, MAX_CHAR, "%s", out.c_str());
  snprintf(c->NomeFileOut, MAX_CHAR, "%s", "cam");
}

// The origin plus three points spread over both signs of each axis.
const double kWorld[][3] = {{0, 0, 0}, {12.3, -4.5, 2.2}, {-33.3, 41.7, -9.1}, {25, 20, 11.9}};

// The name only labels the trace; type is the calibration type handed to the model functions.
struct Family {
  const char *name;
  int type;
};

TEST(CalibCalFile, RoundTripKeepsEveryModelUsable) {
  const Family families[] = {{"pinhole", 14}, {"pinhole", 10}, {"scheimpflug", 22}, {"cylinder", 31},
                             {"polynomial", 1}, {"rational", 2}, {"tensor", 3},      {"bspline", 100}};
  for (const Family &fam : families) {
    SCOPED_TRACE(fam.name);
    ScratchDir dir;
    Record r;
    std::vector<double> row;
    int num = 0;
    // Types 10 to 29 take a pinhole row and 30 to 99 a cylinder row. Type 100 takes a spline row
    // whose count is its size, and the rest take a polynomial row from polyRow.
    if (fam.type >= 10 && fam.type < 30) {
      row = maptest::pinholeRow();
      row[13] = 1e-4;  // some distortion, so that every stored value counts
      row[15] = 2e-5;
    } else if (fam.type >= 30 && fam.type < 100) {
      row = maptest::cylinderRow(1.33);
    } else if (fam.type == 100) {
      row = maptest::splineRow(3);
      num = (int)row.size();
    } else {
      row = polyRow(fam.type, &num);
    }
    setUpCamera(r.get(), fam.type, row, num, dir.path);
    fptrMapp fn = r->fMapp;
    double before[4][2];
    // These reference projections come from the in-memory row, before anything is saved.
    for (int i = 0; i < 4; i++) fn(kWorld[i][0], kWorld[i][1], kWorld[i][2], &before[i][0], &before[i][1], r->cost[0]);

    ASSERT_EQ(0, salvacost(r.get()));
    EXPECT_EQ(dir + "cam3.cal", std::string(r->NomeFileAttuale));

    // Sized like the cost row and zero-filled; only NumCostCalib values are read into it.
    std::vector<double> back(2 * r->NumCostCalib_All, 0.0);
    ASSERT_EQ(0, LeggiCostCal(r->NomeFileAttuale, fam.type, r->NumCostCalib, back.data()));
    // The tolerance is relative: a value of 400 may differ by about 4e-11.
    for (int i = 0; i < r->NumCostCalib; i++) EXPECT_NEAR(r->cost[0][i], back[i], 1e-13 * (1 + fabs(back[i])));
    fptrMapp fn2 = nullptr;
    // nc starts from num, the same way setUpCamera seeded NumCostCalib.
    int nc = num, nca = 0;
    ASSERT_EQ(0, InitMappFunction(fam.type, &fn2, &nc, &nca));
    InitCostMappFunction(fam.type, back.data(), &fn2);
    for (int i = 0; i < 4; i++) {
      double X, Y;
      fn2(kWorld[i][0], kWorld[i][1], kWorld[i][2], &X, &Y, back.data());
      EXPECT_TRUE(std::isfinite(before[i][0]));
      EXPECT_NEAR(before[i][0], X, 1e-8);
      EXPECT_NEAR(before[i][1], Y, 1e-8);
    }
  }
}

/* The line kinds of a ".cal" file, by their first characters. */
std::vector<std::string> shape(const std::string &text) {
  std::vector<std::string> out;
  for (const std::string &l : caltest::lines(text)) {
    // Specific prefixes are tested before the generic "Parameter" checks; any other line is kept
    // with a "?" prefix, so a mismatch shows its text.
    if (l.rfind("%SP00015", 0) == 0) out.push_back("tag");
    else if (l.rfind("% Number of points", 0) == 0) out.push_back("npt");
    else if (l.rfind("% Max error point", 0) == 0) out.push_back("max");
    else if (l.rfind("% Angles(", 0) == 0) out.push_back("ang");
    else if (l.rfind("% Origin(Physical)", 0) == 0) out.push_back("org");
    else if (l.rfind("% f=", 0) == 0) out.push_back("f");
    else if (l.rfind("% Distortion b1", 0) == 0) out.push_back("dist");
    else if (l.rfind("% Origin(Cyl)", 0) == 0) out.push_back("cyl");
    else if (l.rfind("% Distortion (Cyl)", 0) == 0) out.push_back("cyldist");
    else if (l.rfind("% Pixel Ratio", 0) == 0) out.push_back("pix");
    else if (l.rfind("% Plane ", 0) == 0) out.push_back("plane");
    else if (l == "% **************  ") out.push_back("sep");
    else if (l.find(", Calibration type") != std::string::npos) out.push_back("type");
    else if (l.find(", # of parameters ") != std::string::npos) out.push_back("count");
    else if (l == "% ************** Camera parameters  ") out.push_back("cam");
    else if (l == "% ************** Planes parameters (6 per plane)  ") out.push_back("planes");
    else if (l.find("Plane") != std::string::npos && l.find("Parameter") != std::string::npos) {
      // A run of plane-parameter lines collapses into one "pp". This test comes before the plain
      // "Parameter" test because those lines hold both words.
      if (out.back() != "pp") out.push_back("pp");
    } else if (l.find("Parameter") != std::string::npos) {
      // Consecutive camera-parameter lines likewise collapse into one "p".
      if (out.back() != "p") out.push_back("p");
    } else if (l == "%") out.push_back("end");
    else out.push_back("?" + l);
  }
  return out;
}

TEST(CalibCalFile, LinesPresentByModelAndCalibrationType) {
  using V = std::vector<std::string>;
  struct Case {
    int type;
    long tipoCal;
    V expected;
  };
  const V pin = {"tag", "npt", "max", "ang", "org", "f", "dist"};
  // TipoCal 0 writes no plane data, and 1 adds one "% Plane" line per plane plus the planes block.
  // 2 + 4096 writes the planes block without the per-plane lines, and polynomial type 1 writes no
  // geometry lines.
  const Case cases[] = {
      {14, 0, {"tag", "npt", "max", "ang", "org", "f", "dist", "pix", "sep", "type", "count", "cam", "p", "end"}},
      {31, 0, {"tag", "npt", "max", "ang", "org", "f", "dist", "cyl", "cyldist", "pix", "sep", "type", "count",
               "cam", "p", "end"}},
      {1, 0, {"tag", "npt", "max", "sep", "type", "count", "cam", "p", "end"}},
      {14, 1, {"tag", "npt", "max", "ang", "org", "f", "dist", "pix", "plane", "plane", "sep", "type", "count",
               "cam", "p", "planes", "pp", "end"}},
      {14, 2 + 4096, {"tag", "npt", "max", "ang", "org", "f", "dist", "pix", "sep", "type", "count", "cam", "p",
                      "planes", "pp", "end"}},
  };
  for (const Case &cs : cases) {
    // The trace packs both fields, e.g. 14 * 10000 + 4098 = 144098.
    SCOPED_TRACE(cs.type * 10000 + cs.tipoCal);
    ScratchDir dir;
    Record r;
    int num = 0;
    std::vector<double> row = cs.type == 1 ? polyRow(1, &num)
                              : cs.type == 31 ? maptest::cylinderRow(1.2)
                                              : maptest::pinholeRow();
    setUpCamera(r.get(), cs.type, row, num, dir.path);
    r->Numpiani_PerCam = 1;
    // Two planes of poses for the plane lines.
    r->TipoCal = cs.tipoCal;
    // Two planes per camera make TipoCal 1 produce two "plane" lines.
    r->Numpiani_PerCam = 2;
    r->Numpiani = 1;
    ASSERT_EQ(0, salvacost(r.get()));
    const std::string text = caltest::readFile(r->NomeFileAttuale);
    EXPECT_EQ(cs.expected, shape(text));
    ASSERT_FALSE(text.empty());
    // The file ends on a bare "%" with no newline after it.
    EXPECT_EQ('%', text.back());
    r->Numpiani_PerCam = 1;
  }
}

TEST(CalibCalFile, HeaderFiguresAndValueFormats) {
  ScratchDir dir;
  Record r;
  std::vector<double> row = maptest::cylinderRow(1.33);
  // Entry 0 shows up twice: as "xdim pixel=0.01" and as Parameter 0.
  row[0] = 0.01;
  // pi / 6 is printed as alpha=30.00, so the angle appears in degrees.
  row[19] = M_PI / 6;
  setUpCamera(r.get(), 31, row, 0, dir.path);
  r->Npti = 12;
  // The RMS is printed to five significant digits: 0.12346.
  r->Errrms = 0.123456789;
  r->ErrMax = 1.5;
  r->xMax = 1;
  r->yMax = -2.5;
  r->zMax = 3;
  r->XMax = 100.25;
  r->YMax = 7;
  ASSERT_EQ(0, salvacost(r.get()));
  const auto l = caltest::lines(caltest::readFile(r->NomeFileAttuale));
  // l[14] is read, so at least 15 lines are required; l[6] and l[10] are not checked.
  ASSERT_GT(l.size(), 16u);
  EXPECT_EQ("%SP00015 Non modificare la stringa precedente perche' indica la versione del file", l[0]);
  EXPECT_EQ("% Number of points =12  Error RMS=0.12346 Max=1.5 pixel", l[1]);
  EXPECT_EQ("% Max error point coordinates  Physical 1 -2.5 3   Img  100.25 7", l[2]);
  EXPECT_EQ("% Angles(°)=(180.00,0.00,0.00)  ", l[3]);
  EXPECT_EQ("% Origin(Physical)=(0.00,0.00,500.00)", l[4]);
  EXPECT_EQ("% f=50 Origin(Img)=(640.00,512.00)  ", l[5]);
  EXPECT_EQ("% Origin(Cyl)=(0.00,0.00) alpha=30.00 beta=0.00", l[7]);
  EXPECT_EQ("% Distortion (Cyl) Rint=100.00 Rest=110.00 rho=1.33  ", l[8]);
  EXPECT_EQ("% Pixel Ratio=1.00 xdim pixel=0.01 ", l[9]);
  EXPECT_EQ("31, Calibration type", l[11]);
  // The cylinder model stores 28 parameters.
  EXPECT_EQ("28, # of parameters ", l[12]);
  EXPECT_EQ("1.00000000000000e-02,\t\tParameter 0 ", l[14]);
}

TEST(CalibCalFile, ReaderCodes) {
  ScratchDir dir;
  double row[40] = {0};
  // -2999: the file cannot be opened.
  EXPECT_EQ(-2999, LeggiCostCal((dir + "none.cal").c_str(), 14, 19, row));
  caltest::writeFile(dir + "tag.cal", "%SP00016 old\n14, type\n");
  // -2998: the tag is not "%SP00015"; an empty file gets the same code.
  EXPECT_EQ(-2998, LeggiCostCal((dir + "tag.cal").c_str(), 14, 19, row));
  caltest::writeFile(dir + "empty.cal", "");
  EXPECT_EQ(-2998, LeggiCostCal((dir + "empty.cal").c_str(), 14, 19, row));
  caltest::writeFile(dir + "type.cal", "%SP00015\n% c\n10, type\n19, n\n");
  // -2997: the file's type 10 differs from the requested 14.
  EXPECT_EQ(-2997, LeggiCostCal((dir + "type.cal").c_str(), 14, 19, row));
  // Line 5 after the tag (comment counted) is not a number.
  caltest::writeFile(dir + "bad.cal", "%SP00015\n% c\n14, type\n3, n\n1.5, p0\nabc, p1\n");
  EXPECT_EQ(-3005, LeggiCostCal((dir + "bad.cal").c_str(), 14, 3, row));
  // Ends after the two lines of the header: the constant line is line 4.
  caltest::writeFile(dir + "short.cal", "%SP00015\n% c\n14, type\n3, n\n%");
  EXPECT_EQ(-3005, LeggiCostCal((dir + "short.cal").c_str(), 14, 3, row));
  // A file that holds fewer constants than the model needs.
  caltest::writeFile(dir + "few.cal", "%SP00015\n14, type\n2, n\n1, a\n2, b\n3, c\n");
  // A count of 2 below the 3 requested fails on the count line, which is position 2 after the tag.
  EXPECT_EQ(-3002, LeggiCostCal((dir + "few.cal").c_str(), 14, 3, row));
  caltest::writeFile(dir + "ok.cal", "%SP00015\n14, type\n3, n\n1, a\n% note\n2, b\n3, c\n%");
  // The comment line between constants is skipped, and all three values land in order.
  EXPECT_EQ(0, LeggiCostCal((dir + "ok.cal").c_str(), 14, 3, row));
  EXPECT_EQ(1, row[0]);
  EXPECT_EQ(3, row[2]);
}

/* Type, count and constant lines must hold whole numbers of their type:
 * "4294967306" would be the pinhole type 10 by a wrapping conversion, "3.5"
 * a count of 3, "1O" a constant of 1. */
TEST(CalibCalFile, ValuesThatAreNotWholeNumbersAreLineErrors) {
  // Line errors read as -3000 minus the line's position after the tag: the type is 1, the count 2
  // and constant b 4.
  ScratchDir dir;
  struct Case {
    const char *type, *count, *c1;
    int flagCal, rc;
  } cases[] = {
      {"4294967306", "3", "2", 10, -3001},
      {"10.0", "3", "2", 10, -3001},
      {"14", "3.5", "2", 14, -3002},
      {"14", "0x3", "2", 14, -3002},
      {"14", "3", "1O", 14, -3004},
      {"14", "3", "inf", 14, -3004},
      {"14", "3", "1e999", 14, -3004},
      {"14", "3", "2 mm", 14, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.count + " " + c.c1);
    caltest::writeFile(dir + "n.cal", std::string("%SP00015\n") + c.type + ", type\n" + c.count + ", n\n1, a\n" +
                                          c.c1 + ", b\n3, c\n%");
    double row[40] = {0};
    EXPECT_EQ(c.rc, LeggiCostCal((dir + "n.cal").c_str(), c.flagCal, 3, row));
    // Only the "2 mm" case reaches this check; the number before the trailing text is read as 2,
    // just as labels after the comma are ignored.
    if (c.rc == 0) {
      EXPECT_EQ(2, row[1]);
    }
  }
}

/* A B-spline row whose forward-block offset points far outside the row is
 * refused where it is read, before an evaluator follows it. */
TEST(CalibCalFile, SplineRowReachingBeyondItselfIsRefused) {
  ScratchDir dir;
  std::vector<double> row = maptest::splineRow(3);
  // Only the first num values are written, two fewer than the row holds.
  const int num = (int)row.size() - 2;
  auto text = [&](const std::vector<double> &v) {
    std::string t = "%SP00015\n100, type\n" + std::to_string(num) + ", n\n";
    char line[64];
    for (int i = 0; i < num; i++) {
      // Each constant is written with 14 decimals and a bare comma, without a label.
      snprintf(line, sizeof line, "%.14e,\n", v[i]);
      t += line;
    }
    return t + "%";
  };
  std::vector<double> back(row.size(), 0.0);
  caltest::writeFile(dir + "good.cal", text(row));
  ASSERT_EQ(0, LeggiCostCal((dir + "good.cal").c_str(), 100, num, back.data()));
  // The good file gives back the offset entry exactly.
  EXPECT_EQ(row[1], back[1]);
  row[1] = 1e9;
  caltest::writeFile(dir + "far.cal", text(row));
  // The reported position num + 2 is the last constant line (type 1, count 2, constants 3 to num +
  // 2), so the offset is checked once the whole row is read.
  EXPECT_EQ(-3000 - (num + 2), LeggiCostCal((dir + "far.cal").c_str(), 100, num, back.data()));
}

TEST(CalibCalFile, WriteFailureReportsMinusTwo) {
  ScratchDir dir;
  Record r;
  // The output directory does not exist, so no file can be created.
  setUpCamera(r.get(), 14, maptest::pinholeRow(), 0, dir + "missing/");
  EXPECT_EQ(-2, salvacost(r.get()));
  // Stat also writes a file and fails the same way.
  EXPECT_EQ(-2, Stat(r.get(), 1));
}

/* Two planes of a 3 x 3 grid seen by a pinhole camera, image points exact
 * (less the image part's origin). */
void fillGrid(Calib *c, double z0 = 0) {
  // The grid pitch is 10 by 8; ColPart and RigaPart are the image part's origin.
  c->pasX = 10;
  c->pasY = 8;
  c->ColPart = 100;
  c->RigaPart = 50;
  for (int k = 0; k < c->Numpiani; k++) {
    // Planes are 5 apart along z, starting from z0.
    c->z[k] = z0 + 5 * k;
    c->xOrShift[k] = k;
    c->yOrShift[k] = -1;
    for (int col = 0; col < 3; col++)
      for (int row = 0; row < 3; row++) {
        // j = col * 3 + row, so node 4 is the centre and nodes 0 to 2 form the first column.
        const int j = col * 3 + row;
        c->x[k][j] = (col - 1) * c->pasX;
        c->y[k][j] = (row - 1) * c->pasY;
        c->flag[k][j] = 1;
        double X, Y;
        // The mapped point is shifted by the plane's origin shift times the pitch: plane 1 with
        // shifts (1, -1) maps x - 10 and y + 8.
        const double xs = c->x[k][j] - c->xOrShift[k] * c->pasX, ys = c->y[k][j] - c->yOrShift[k] * c->pasY;
        c->fMapp(xs, ys, c->z[k], &X, &Y, c->cost[0]);
        // The part origin is subtracted here; Stat's CSV adds it back.
        c->X[k][j] = X - c->ColPart;
        c->Y[k][j] = Y - c->RigaPart;
      }
  }
}

/* Type 1 with limits (1, 1, 0): X = 400 + 5x, Y = 300 + 5y, exact in
 * binary for the grid's coordinates. */
std::vector<double> exactPolyRow() {
  // Limits (1, 1, 0) give three terms per block: X sits in entries 4 to 6 and Y in 7 to 9. The 24
  // entries are 2 * (10 + 2).
  std::vector<double> r(24, 0.0);
  r[1] = 1;
  r[2] = 1;
  r[3] = 0;
  r[4] = 400;
  r[5] = 5;
  r[7] = 300;
  r[9] = 5;
  return r;
}

void twoPlanes(Calib *c, const std::string &out, int type = 14) {
  if (type == 1)
    setUpCamera(c, 1, exactPolyRow(), 10, out);
  else
    setUpCamera(c, 14, maptest::pinholeRow(), 0, out);
  // The per-plane buffers are reallocated for two planes.
  c->Numpiani_PerCam = c->Numpiani = 2;
  ASSERT_EQ(0, AllocaCalibOr(c));
  c->W[0] = c->H[0] = c->W[1] = c->H[1] = 3;
  // The cost row is copied out before AllocaCalibPos and written back after it, so the constants
  // survive the reallocation.
  std::vector<double> row(c->cost[0], c->cost[0] + 2 * c->NumCostCalib_All);
  ASSERT_EQ(0, AllocaCalibPos(c));
  memcpy(c->cost[0], row.data(), row.size() * sizeof(double));
  // With "run", Stat names its file Residual_run_cam3.csv.
  snprintf(c->NomeFileOut, MAX_CHAR, "%s", "run");
}

TEST(CalibStat, ResidualFiguresAgainstKnownOffsets) {
  ScratchDir dir;
  Record r;
  twoPlanes(r.get(), dir.path);
  fillGrid(r.get());
  r->X[1][4] += 0.3;
  r->Y[1][4] -= 0.4;  // error 0.5
  r->X[0][2] += 0.3;  // error 0.3
  // Flag 4 leaves the node out: 18 nodes less one give 17.
  r->flag[0][8] = 4;  // removed: not counted
  ASSERT_EQ(0, Stat(r.get(), 1));
  EXPECT_EQ(17, r->Npti);
  EXPECT_NEAR(0.5, r->ErrMax, 1e-9);
  // The RMS is taken over the counted points: sqrt(0.34 / 17) ≈ 0.1414.
  EXPECT_NEAR(sqrt((0.25 + 0.09) / 17), r->Errrms, 1e-9);
  EXPECT_EQ(4, r->jMax);
  EXPECT_EQ(1, r->kMax);
  EXPECT_EQ(r->x[1][4], r->xMax);
  EXPECT_EQ(r->z[1], r->zMax);
  EXPECT_EQ(r->X[1][4], r->XMax);
  EXPECT_EQ(r->Y[1][4], r->YMax);
  EXPECT_EQ(dir + "Residual_run_cam3.csv", std::string(r->NomeFileAttuale));
  const auto l = caltest::lines(caltest::readFile(r->NomeFileAttuale));
  ASSERT_EQ(17u, l.size());
  // Line of node 4 of plane 1: 9 - 1 nodes of plane 0, then nodes 0..3.
  double v[8];
  ASSERT_EQ(8, sscanf(l[8 + 4].c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", v, v + 1, v + 2, v + 3, v + 4, v + 5,
                      v + 6, v + 7));
  // CSV columns are the shifted world x, y and z, image X and Y with the part origin restored, the
  // residuals in X and Y, and their length.
  EXPECT_DOUBLE_EQ(r->x[1][4] - 1 * r->pasX, v[0]);
  EXPECT_DOUBLE_EQ(r->y[1][4] + r->pasY, v[1]);
  EXPECT_DOUBLE_EQ(5, v[2]);
  EXPECT_NEAR(r->X[1][4] + 100, v[3], 1e-9);
  EXPECT_NEAR(r->Y[1][4] + 50, v[4], 1e-9);
  // A residual is mapped minus measured: raising the measured X by 0.3 gives -0.3, and lowering Y
  // by 0.4 gives +0.4.
  EXPECT_NEAR(-0.3, v[5], 1e-5);
  EXPECT_NEAR(0.4, v[6], 1e-5);
  EXPECT_NEAR(0.5, v[7], 1e-5);
}

TEST(CalibStat, TheFirstOfEqualErrorsIsTheLargest) {
  ScratchDir dir;
  Record r;
  // The exact polynomial makes both errors exactly 0.5, so EXPECT_EQ can be used.
  twoPlanes(r.get(), dir.path, 1);
  fillGrid(r.get());
  r->X[0][5] += 0.5;
  r->X[1][1] -= 0.5;
  ASSERT_EQ(0, Stat(r.get(), 0));
  EXPECT_EQ(0.5, r->ErrMax);
  // A tie keeps the first node in scan order: plane 0 node 5 wins over plane 1 node 1.
  EXPECT_EQ(5, r->jMax);
  EXPECT_EQ(0, r->kMax);
}

TEST(CalibStat, PoseAndEmptySets) {
  ScratchDir dir;
  Record r;
  twoPlanes(r.get(), dir.path);
  fillGrid(r.get());

  // With plane poses the world point is moved by the pose of its plane.
  r->TipoCal = 2;
  // The pose of plane 1 is three angles in degrees followed by a translation.
  const double pose[6] = {10, -5, 30, 1, 2, 3};
  memcpy(r->costPlanes[1], pose, sizeof pose);
  ASSERT_EQ(0, Stat(r.get(), 1));
  // With poses, the file name gains a "Plane_" prefix.
  EXPECT_EQ(dir + "Plane_Residual_run_cam3.csv", std::string(r->NomeFileAttuale));
  const auto l = caltest::lines(caltest::readFile(r->NomeFileAttuale));
  // Nothing is flagged, so all 18 nodes appear.
  ASSERT_EQ(18u, l.size());
  double v[8];
  ASSERT_EQ(8, sscanf(l[9 + 7].c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", v, v + 1, v + 2, v + 3, v + 4, v + 5,
                      v + 6, v + 7));
  const double d = M_PI / 180, ang[3] = {pose[0] * d, pose[1] * d, pose[2] * d};
  double R[9];
  MatRot(R, ang);
  const double s[3] = {r->x[1][7] - r->pasX, r->y[1][7] + r->pasY, r->z[1]};
  for (int i = 0; i < 3; i++)
    EXPECT_NEAR(pose[3 + i] + R[3 * i] * s[0] + R[3 * i + 1] * s[1] + R[3 * i + 2] * s[2], v[i], 1e-9);
  double X, Y;
  r->fMapp(v[0], v[1], v[2], &X, &Y, r->cost[0]);
  // Xc holds the mapped image X of the moved point.
  EXPECT_NEAR(X, r->Xc[1][7], 1e-6);

  // After clearing, no point counts: Npti is 0, the RMS becomes NaN from zero over zero, and both
  // indices are 0.
  AzzeraMemoriaTuttiPiani(r.get());
  ASSERT_EQ(0, Stat(r.get(), 0));
  EXPECT_EQ(0, r->Npti);
  EXPECT_TRUE(std::isnan(r->Errrms));
  EXPECT_EQ(0, r->jMax);
  EXPECT_EQ(0, r->kMax);
}

}  // namespace

namespace {

TEST(CalibLineOfSight, TableLayoutAndPointsOnTheLine) {
  ScratchDir dir;
  Record r;
  setUpCamera(r.get(), 31, maptest::cylinderRow(1.33), 0, dir.path);
  r->ImgW = 6;
  r->ImgH = 5;
  int calls = 0;
  // The sink counts its calls through the user pointer and returns 0.
  auto sink = [](int, char *, void *user, void *) {
    ++*static_cast<int *>(user);
    return 0;
  };
  ASSERT_EQ(0, SalvaLineofsight(r.get(), sink, &calls));
  EXPECT_EQ(dir + "cam3.bin", std::string(r->NomeFileAttuale));
  const std::string bin = caltest::readFile(dir + "cam3.bin");
  // A 16-byte header is followed by six floats per pixel, 6 x 5 pixels.
  ASSERT_EQ(16u + 6 * 5 * 6 * 4, bin.size());
  int64_t hw[2];
  memcpy(hw, bin.data(), 16);
  // The header holds the height, then the width, as int64.
  EXPECT_EQ(5, hw[0]);
  EXPECT_EQ(6, hw[1]);
  std::vector<float> t(6 * 5 * 6);
  memcpy(t.data(), bin.data() + 16, t.size() * 4);
  int found = 0;
  for (int X = 0; X < 6; X++)
    for (int Y = 0; Y < 5; Y++) {
      // Pixels are stored X-major at (X * H + Y) * 6, each holding two 3D end points.
      const float *p = &t[(X * 5 + Y) * 6];
      // A NaN first value marks a pixel without a line; every one of the 30 pixels has a line
      // here.
      if (std::isnan(p[0])) continue;
      found++;
      // Both ends of the stored segment are seen at the pixel.
      for (int e = 0; e < 2; e++) {
        double PX, PY;
        r->fMapp(p[3 * e], p[3 * e + 1], p[3 * e + 2], &PX, &PY, r->cost[0]);
        EXPECT_NEAR(X, PX, 0.05) << X << "," << Y;
        EXPECT_NEAR(Y, PY, 0.05) << X << "," << Y;
      }
      EXPECT_GT(std::fabs(p[2] - p[5]), 100.f);  // a segment across the inner region
    }
  EXPECT_EQ(30, found);

  snprintf(r->percorsoOut, MAX_CHAR, "%s", (dir + "missing/").c_str());
  // A null sink is accepted on this failing path.
  EXPECT_EQ(-2, SalvaLineofsight(r.get(), nullptr, nullptr));
  EXPECT_EQ(-2, SalvaLineofsight1(r.get()));
}

TEST(CalibLineOfSight, RecordsFromPixel500On) {
  ScratchDir dir;
  Record r;
  setUpCamera(r.get(), 31, maptest::cylinderRow(1.33), 0, dir.path);
  r->ImgW = 502;
  r->ImgH = 501;
  ASSERT_EQ(0, SalvaLineofsight1(r.get()));
  const std::string bin = caltest::readFile(dir + "cam3.bin");
  // Only pixels with both coordinates at least 500 are written, here (500, 500) and (501, 500).
  // That gives two 28-byte records and then an 8-byte count.
  ASSERT_EQ(2u * 28 + 8, bin.size());
  int64_t n;
  memcpy(&n, bin.data() + bin.size() - 8, 8);
  EXPECT_EQ(2, n);
  uint16_t yx[2];
  // The second record starts at byte 28; it opens with y, then x, as uint16.
  memcpy(yx, bin.data() + 28, 4);
  EXPECT_EQ(500, yx[0]);
  EXPECT_EQ(501, yx[1]);
  // With width 500 no X reaches 500, so only the 8-byte count remains.
  r->ImgW = 500;  // no pixel in range: only the count
  ASSERT_EQ(0, SalvaLineofsight1(r.get()));
  EXPECT_EQ(8u, caltest::readFile(dir + "cam3.bin").size());
}

}  // namespace
