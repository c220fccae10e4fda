/* Calibration points files written from a synthetic target, and the start
 * of a new set of plane images. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <memory>
#include <vector>

#include "calibration/calib.h"
#include "calibration/spots.h"
#include "test_calib_util.h"
#include "test_spots_util.h"

namespace {

using caltest::ScratchDir;

// One data line of a points file, in the header order x, y, z, X, Y.
struct Row {
  double v[5];
};

// The first line is returned as the header. A line that does not parse as five comma-separated
// numbers is dropped. A missing or empty file gives no rows and leaves *header untouched.
std::vector<Row> readCsv(const std::string &path, std::string *header) {
  std::vector<Row> rows;
  const auto l = caltest::lines(caltest::readFile(path));
  if (l.empty()) return rows;
  *header = l[0];
  for (size_t i = 1; i < l.size(); i++) {
    Row r;
    if (sscanf(l[i].c_str(), "%lf,%lf,%lf,%lf,%lf", r.v, r.v + 1, r.v + 2, r.v + 3, r.v + 4) == 5) rows.push_back(r);
  }
  return rows;
}

/* Two planes over one synthetic target image, origins picked. */
struct Target {
  spots_test::Camera cam;
  spots_test::TargetImage img{400, 440};
  std::unique_ptr<spots_test::Record> rec;
  Target() {
    img.addGrid(cam, 14);
    img.render(spots_test::DotShape::Gaussian, 2.5, 1);
    rec.reset(new spots_test::Record(img, 2, 1.5, 10, 21, 21, 2));
    Calib &c = rec->c;
    // The camera number -3 appears as "3" in the camera file name Punti_run3.csv checked below.
    c.cam = static_cast<int *>(malloc(sizeof(int)));
    c.cam[0] = -3;
    // Both planes must have an origin before writePoints can run without searching for one.
    for (int k = 0; k < 2; k++) EXPECT_EQ(0, rec->pickOrigin(cam, k));
    // NomeFileOut and imgRoot make up the file names: "Punti_" + NomeFileOut + camera for the
    // camera file, and imgRoot + "_" + z for each plane.
    snprintf(c.NomeFileOut, MAX_CHAR, "run");
    snprintf(c.imgRoot[0], MAX_CHAR, "front");
    snprintf(c.imgRoot[1], MAX_CHAR, "back");
  }
};

TEST(CalibPoints, FilesHoldEveryValidNode) {
  ScratchDir dir;
  Target t;
  Calib &c = t.rec->c;
  snprintf(c.percorsoOut, MAX_CHAR, "%s", dir.path.c_str());
  c.TipoTarget = 1;
  c.z[0] = 0;
  c.z[1] = 12.5;
  c.ColPart = 5;
  c.RigaPart = 7;
  c.xOrShift[1] = 2;
  c.yOrShift[1] = -1;
  // A node that the user removed next to the origin.
  const int j0 = (c.W[0] / 2) * c.H[0] + c.H[0] / 2;
  // Flag 4 marks a node the user removed. writePoints keeps the flag and leaves the node out of
  // the files.
  c.flag[0][j0 + 1] = 4;

  ASSERT_EQ(0, writePoints(&c));
  EXPECT_EQ(4, c.flag[0][j0 + 1]);
  EXPECT_EQ(1, c.flag[0][j0]);
  EXPECT_EQ(0, c.flagPlane[0]);
  EXPECT_EQ(0, c.flagPlane[1]);

  std::string header;
  size_t total = 0;
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(k);
    // z is printed without trailing zeros, so 0 and 12.5 give "front_0.csv" and "back_12.5.csv".
    const std::string name = dir + (k == 0 ? "front_0.csv" : "back_12.5.csv");
    const std::vector<Row> rows = readCsv(name, &header);
    EXPECT_EQ("x,y,z,X,Y", header);
    std::vector<int> valid;
    for (int j = 0; j < c.DimMat; j++)
      if (c.flag[k][j] == 1) valid.push_back(j);
    ASSERT_EQ(valid.size(), rows.size());
    EXPECT_GT(rows.size(), 100u);
    for (size_t i = 0; i < rows.size(); i++) {
      const int j = valid[i];
      // Written world coordinates subtract the plane's shift times the pitch. Plane 1 is moved by
      // 2 pasX along x and -1 pasY along y.
      EXPECT_DOUBLE_EQ(c.x[k][j] - c.xOrShift[k] * c.pasX, rows[i].v[0]);
      EXPECT_DOUBLE_EQ(c.y[k][j] - c.yOrShift[k] * c.pasY, rows[i].v[1]);
      EXPECT_EQ(c.z[k], rows[i].v[2]);
      // Image coordinates gain the image part's offsets, ColPart 5 and RigaPart 7.
      EXPECT_NEAR(c.X[k][j] + 5, rows[i].v[3], 1e-12);
      EXPECT_NEAR(c.Y[k][j] + 7, rows[i].v[4], 1e-12);
    }
    total += rows.size();
  }
  // The camera file repeats the rows of every plane in one table.
  const std::vector<Row> camRows = readCsv(dir + "Punti_run3.csv", &header);
  EXPECT_EQ("x,y,z,X,Y", header);
  EXPECT_EQ(total, camRows.size());
  // Buffer is left holding the name of the last plane file written.
  EXPECT_EQ(dir + "back_12.5.csv", std::string(Buffer));
}

TEST(CalibPoints, FailuresLeaveTheirText) {
  {
    ScratchDir dir;
    Target t;
    Calib &c = t.rec->c;
    // A directory that does not exist makes the camera file fail to open: writePoints returns -2
    // and puts the error text, with the full path, in NomeFileAttuale.
    snprintf(c.percorsoOut, MAX_CHAR, "%s", (dir + "missing/").c_str());
    EXPECT_EQ(-2, writePoints(&c));
    EXPECT_EQ("Error opening file " + dir.path + "missing/Punti_run3.csv", std::string(c.NomeFileAttuale));
  }
  {
    Target t;
    Calib &c = t.rec->c;
    // With the finder bit set, plane 0's origin is searched again and fails. This gives the
    // origin-not-found text, ending in the plane's imgRoot.
    c.Threshold = 1e6;  // no dot passes the peak finder's test
    c.flagPlane[0] |= KY_PLANE_FINDER;
    EXPECT_EQ(-2, writePoints(&c));
    EXPECT_EQ(std::string("Error >:-( Image origin not found (Threshold to high or double target?) front\n"),
              c.NomeFileAttuale);
  }
}

TEST(CalibPoints, InitCalibMarksEveryPlane) {
  Target t;
  Calib &c = t.rec->c;
  // InitCalib copies raggioInizialeRicerca into both window sides and resets piano to 0.
  c.raggioInizialeRicerca = 12;
  c.piano = 1;
  c.flagPlane[0] = c.flagPlane[1] = 0;
  EXPECT_EQ(0, InitCalib(&c));
  EXPECT_EQ(0, c.piano);
  EXPECT_EQ(12, c.WinH);
  EXPECT_EQ(12, c.WinW);
  // Plane 0's finder was installed; every other bit stays to be done.
  EXPECT_EQ(KY_PLANE_POINTS | KY_PLANE_ORIGIN, c.flagPlane[0]);
  // Plane 1 ends up with flag value 7, while plane 0 has only its finder bit cleared.
  EXPECT_EQ(7, c.flagPlane[1]);
  EXPECT_NE(nullptr, c.fTrovaPunto);
}

}  // namespace
