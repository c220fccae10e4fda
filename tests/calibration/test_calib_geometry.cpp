/* Plane origins, grid sizes, constant counts and start constants of the
 * calibration record, against targets and cameras whose images are known. */
#include <gtest/gtest.h>

#include <string.h>

#include <climits>
#include <cmath>
#include <vector>

#include "calibration/calib.h"
#include "test_calib_util.h"

namespace {

using caltest::Record;

/* An affine camera over a dotted target: the grid step along the target's
 * x axis is dCol pixels at angle angCol, along y dRig pixels at angle
 * angRow; the world origin moves by (vx, vy) pixels per mm of z.  The
 * second surface of a double target lies behind the first with its dots
 * moved by (dx, dy) mm. */
struct AffineCamera {
  double X0 = 300, Y0 = 200;
  int dCol = 12, dRig = 9;
  double angCol = 0, angRow = M_PI / 2;
  double pasX = 5, pasY = 4;
  double vx = 1.5, vy = -0.75;
  double image(double x, double y, double z, bool alongY) const {
    const double c = x / pasX, r = y / pasY;
    if (!alongY) return X0 + c * dCol * std::cos(angCol) + r * dRig * std::cos(angRow) + vx * z;
    return Y0 + c * dCol * std::sin(angCol) + r * dRig * std::sin(angRow) + vy * z;
  }
  double X(double x, double y, double z) const { return image(x, y, z, false); }
  double Y(double x, double y, double z) const { return image(x, y, z, true); }
};

/* A record of n planes with its per-plane arrays, image 640 x 480, every
 * plane's origin still to find. */
void planes(Calib *c, int n) {
  c->NCam = 1;
  c->Numpiani_PerCam = c->Numpiani = n;
  c->ImgW = 640;
  c->ImgH = 480;
  ASSERT_EQ(0, AllocaCalibOr(c));
  for (int k = 0; k < n; ++k) {
    c->flagPlane[k] = KY_PLANE_POINTS | KY_PLANE_ORIGIN | KY_PLANE_FINDER;
    c->XOr[k] = c->YOr[k] = c->z[k] = c->angCol[k] = c->angRow[k] = 0;
    c->W[k] = c->H[k] = c->dColPix[k] = c->dRigPix[k] = 0;
  }
}

/* Plane k's origin, grid directions and spacing as the camera sees them;
 * its origin then counts as found. */
void place(Calib *c, int k, const AffineCamera &cam, double x, double y) {
  c->XOr[k] = cam.X(x, y, c->z[k]);
  c->YOr[k] = cam.Y(x, y, c->z[k]);
  c->dColPix[k] = cam.dCol;
  c->dRigPix[k] = cam.dRig;
  c->angCol[k] = cam.angCol;
  c->angRow[k] = cam.angRow;
  c->W[k] = 21 + k;
  c->H[k] = 15 + k;
  c->flagPlane[k] &= ~KY_PLANE_ORIGIN;
}

bool originFound(const Calib *c, int k) { return (c->flagPlane[k] & KY_PLANE_ORIGIN) == 0; }

void expectGridOf(const Calib *c, int k, int from) {
  EXPECT_EQ(c->dColPix[from], c->dColPix[k]);
  EXPECT_EQ(c->dRigPix[from], c->dRigPix[k]);
  EXPECT_EQ(c->angCol[from], c->angCol[k]);
  EXPECT_EQ(c->angRow[from], c->angRow[k]);
  EXPECT_EQ(c->W[from], c->W[k]);
  EXPECT_EQ(c->H[from], c->H[k]);
}

/* ---- origins ------------------------------------------------------------ */

TEST(CalibGeometry, ExtrapolatedOriginIsWhereTheCameraSeesIt) {
  Record r;
  planes(r.get(), 4);
  const AffineCamera cam;
  const double z[4] = {0, -10, -25, -32.5};
  for (int k = 0; k < 4; ++k) r->z[k] = z[k];
  place(r.get(), 0, cam, 0, 0);
  place(r.get(), 1, cam, 0, 0);
  for (int p = 2; p < 4; ++p) {
    ASSERT_EQ(0, CalibExtrapolateOrigin(r.get(), p)) << p;
    EXPECT_NEAR(cam.X(0, 0, z[p]), r->XOr[p], 1e-9);
    EXPECT_NEAR(cam.Y(0, 0, z[p]), r->YOr[p], 1e-9);
    EXPECT_TRUE(originFound(r.get(), p));
    EXPECT_EQ(p, r->piano);
    expectGridOf(r.get(), p, p - 1);
  }
}

TEST(CalibGeometry, ExtrapolationRefusals) {
  const AffineCamera cam;
  struct Case {
    const char *what;
    int plane;
    double z2;       // z of plane 2
    bool found1;     // origin of plane 1 found
    double zSame;    // z of plane 1 (0: same as plane 0)
    int code;
  } cases[] = {
      {"plane below 2", 1, -20, true, -10, CALGEO_ERR_PLANE},
      {"origin before not found", 2, -20, false, -10, CALGEO_ERR_ORIGIN},
      {"two planes at one z", 2, -20, true, 5e-9, CALGEO_ERR_SAME_Z},
      {"guess beyond the image", 2, -400, true, -10, CALGEO_ERR_OUTSIDE},
  };
  for (const Case &t : cases) {
    Record r;
    planes(r.get(), 3);
    r->z[1] = t.zSame;
    r->z[2] = t.z2;
    place(r.get(), 0, cam, 0, 0);
    place(r.get(), 1, cam, 0, 0);
    if (!t.found1) r->flagPlane[1] |= KY_PLANE_ORIGIN;
    EXPECT_EQ(t.code, CalibExtrapolateOrigin(r.get(), t.plane)) << t.what;
    EXPECT_FALSE(originFound(r.get(), 2)) << t.what;
    EXPECT_EQ(0, r->W[2]) << t.what;  // the grid was not copied
    if (t.code == CALGEO_ERR_OUTSIDE) {
      // The guess stays stored: x = 300 - 1.5 * 400 lies left of the image.
      EXPECT_NEAR(cam.X(0, 0, t.z2), r->XOr[2], 1e-9);
      EXPECT_NEAR(cam.Y(0, 0, t.z2), r->YOr[2], 1e-9);
    } else {
      EXPECT_EQ(0, r->XOr[2]) << t.what;
    }
  }
  EXPECT_EQ(CALGEO_ERR_RECORD, CalibExtrapolateOrigin(nullptr, 2));
  Record r;
  planes(r.get(), 3);
  EXPECT_EQ(CALGEO_ERR_RECORD, CalibExtrapolateOrigin(r.get(), 3));
  EXPECT_EQ(CALGEO_ERR_RECORD, CalibExtrapolateOrigin(r.get(), -1));
}

TEST(CalibGeometry, SecondPlaneOriginTakesTheFirstPlanesGrid) {
  Record r;
  planes(r.get(), 2);
  const AffineCamera cam;
  EXPECT_EQ(CALGEO_ERR_ORIGIN, CalibSecondOrigin(r.get(), 1, 10, 20));
  place(r.get(), 0, cam, 0, 0);
  EXPECT_EQ(CALGEO_ERR_PLANE, CalibSecondOrigin(r.get(), 0, 10, 20));
  EXPECT_EQ(0, r->XOr[1]);
  ASSERT_EQ(0, CalibSecondOrigin(r.get(), 1, 10.25, 20.5));
  EXPECT_EQ(10.25, r->XOr[1]);
  EXPECT_EQ(20.5, r->YOr[1]);
  EXPECT_TRUE(originFound(r.get(), 1));
  EXPECT_EQ(1, r->piano);
  expectGridOf(r.get(), 1, 0);
}

/* A double target: the front surface (even planes) holds the origin dot at
 * world (0, 0); the back surface (odd planes) lies dz behind with its dots
 * moved by (dx, dy) mm, so its origin dot is at world (dx, dy). */
TEST(CalibGeometry, DoubleTargetOriginsFollowTheCamera) {
  Record r;
  planes(r.get(), 5);
  AffineCamera cam;
  r->pasX = cam.pasX;
  r->pasY = cam.pasY;
  r->dx = 10;  // two grid steps along x
  r->dy = 8;   // two grid steps along y
  const double z[5] = {0, -3, -20, -23, -40};
  for (int k = 0; k < 5; ++k) r->z[k] = z[k];
  auto worldX = [&](int k) { return k % 2 ? r->dx : 0.0; };
  auto worldY = [&](int k) { return k % 2 ? r->dy : 0.0; };

  place(r.get(), 0, cam, 0, 0);
  place(r.get(), 1, cam, worldX(1), worldY(1));
  for (int p = 2; p < 5; ++p) {
    ASSERT_EQ(0, CalibDoubleTargetOrigin(r.get(), p)) << p;
    EXPECT_NEAR(cam.X(worldX(p), worldY(p), z[p]), r->XOr[p], 1e-9) << p;
    EXPECT_NEAR(cam.Y(worldX(p), worldY(p), z[p]), r->YOr[p], 1e-9) << p;
    EXPECT_TRUE(originFound(r.get(), p));
    EXPECT_EQ(p, r->piano);
    expectGridOf(r.get(), p, p - 1);
  }

  // Plane 1 of a target whose second surface is half a step off in both
  // directions (same z): half a grid diagonal from plane 0's origin, on a
  // rotated grid too.
  cam.angCol = 0.3;
  cam.angRow = 0.3 + M_PI / 2;
  r->z[1] = 0;
  place(r.get(), 0, cam, 0, 0);
  r->flagPlane[1] |= KY_PLANE_ORIGIN;
  ASSERT_EQ(0, CalibDoubleTargetOrigin(r.get(), 1));
  EXPECT_NEAR(cam.X(cam.pasX / 2, cam.pasY / 2, 0), r->XOr[1], 1e-9);
  EXPECT_NEAR(cam.Y(cam.pasX / 2, cam.pasY / 2, 0), r->YOr[1], 1e-9);
  EXPECT_TRUE(originFound(r.get(), 1));

  EXPECT_EQ(CALGEO_ERR_PLANE, CalibDoubleTargetOrigin(r.get(), 0));
  r->flagPlane[3] |= KY_PLANE_ORIGIN;
  EXPECT_EQ(CALGEO_ERR_ORIGIN, CalibDoubleTargetOrigin(r.get(), 4));
}

TEST(CalibGeometry, CopyGridNeedsAPlaneBefore) {
  Record r;
  planes(r.get(), 2);
  place(r.get(), 0, AffineCamera(), 0, 0);
  EXPECT_EQ(CALGEO_ERR_RECORD, CalibCopyGrid(r.get(), 0));
  EXPECT_EQ(CALGEO_ERR_RECORD, CalibCopyGrid(r.get(), 2));
  ASSERT_EQ(0, CalibCopyGrid(r.get(), 1));
  expectGridOf(r.get(), 1, 0);
  EXPECT_FALSE(originFound(r.get(), 1));  // only the grid is copied
}

/* ---- grids -------------------------------------------------------------- */

TEST(CalibGeometry, GridsCoverTheImageDiagonal) {
  Record r;
  planes(r.get(), 2);
  // 640 x 480: a diagonal of 800 pixels.  Spacing 10 -> 2 * 80 + 11,
  // 7 -> 2 * 114 + 11, 16 -> 2 * 50 + 11, 25 -> 2 * 32 + 11.
  r->dColPix[0] = 10, r->dRigPix[0] = 7;
  r->dColPix[1] = 16, r->dRigPix[1] = 25;
  long long w = 0, h = 0;
  ASSERT_EQ(0, CalibGridNeed(r.get(), &w, &h, nullptr));
  EXPECT_EQ(171, w);
  EXPECT_EQ(239, h);
  ASSERT_EQ(0, CalibSizeGrids(r.get()));
  EXPECT_EQ(171, r->W[0]);
  EXPECT_EQ(239, r->H[0]);
  EXPECT_EQ(111, r->W[1]);
  EXPECT_EQ(75, r->H[1]);
  int wMax = 0, hMax = 0;
  EXPECT_EQ(171LL * 239, CalibLargestGrid(r.get(), &wMax, &hMax));
  EXPECT_EQ(171, wMax);  // plane 0's columns
  EXPECT_EQ(239, hMax);  // plane 0's rows
  r->W[1] = 200;         // the largest sides may come from different planes
  EXPECT_EQ(200LL * 239, CalibLargestGrid(r.get(), nullptr, &hMax));
  EXPECT_EQ(239, hMax);
  wMax = hMax = 5;
  EXPECT_EQ(0, CalibLargestGrid(nullptr, &wMax, &hMax));
  EXPECT_EQ(0, wMax);
  EXPECT_EQ(0, hMax);
}

TEST(CalibGeometry, GridRefusals) {
  struct Case {
    const char *what;
    long imgW, imgH;
    int spacing1;
    int code;
  } cases[] = {
      {"negative image", -1, 480, 10, CALGEO_ERR_IMAGE},
      {"zero spacing", 640, 480, 0, CALGEO_ERR_SPACING},
      {"a billion pixels a side", 1000000000L, 1000000000L, 1, CALGEO_ERR_TOO_LARGE},
      // Sides beyond the range of a 64-bit count are still too large.
      {"2^62 pixels a side", 1L << 62, 1L << 62, 1, CALGEO_ERR_TOO_LARGE},
      {"largest image", LONG_MAX, LONG_MAX, 1, CALGEO_ERR_TOO_LARGE},
  };
  for (const Case &t : cases) {
    Record r;
    planes(r.get(), 2);
    r->ImgW = t.imgW;
    r->ImgH = t.imgH;
    r->dColPix[0] = r->dRigPix[0] = 10;
    r->dColPix[1] = r->dRigPix[1] = t.spacing1;
    int plane = -1;
    long long w = 0, h = 0;
    EXPECT_EQ(t.code, CalibGridNeed(r.get(), &w, &h, &plane)) << t.what;
    if (t.code == CALGEO_ERR_SPACING) {
      EXPECT_EQ(1, plane);
    }
    if (t.code == CALGEO_ERR_TOO_LARGE) {
      EXPECT_GT((double)w * (double)h * 2, (double)KY_CALIB_MAX_NODES) << t.what;
    }
    EXPECT_EQ(t.code, CalibSizeGrids(r.get())) << t.what;
    EXPECT_EQ(0, r->W[0]) << t.what;  // nothing sized
  }
}

/* ---- constants ---------------------------------------------------------- */

TEST(CalibGeometry, PolynomialConstantCounts) {
  // Limits (2, 2, 1) give 9 monomials, (3, 3, 1) 16 and (1, 1, 0) 3; the
  // tensor product has (dx + 1)(dy + 1)(dz + 1) terms.
  struct Case {
    int type;
    double dx, dy, dz;
    int count;
  } cases[] = {
      {1, 2, 2, 1, 2 * 9 + 4},  {1, 3, 3, 1, 2 * 16 + 4}, {1, 1, 1, 0, 2 * 3 + 4},
      {2, 2, 2, 1, 3 * 9 + 3},  {2, 3, 3, 1, 3 * 16 + 3}, {3, 2, 2, 1, 2 * 18 + 4},
      {3, 1, 1, 0, 2 * 4 + 4},
  };
  for (const Case &t : cases) {
    const double v[4] = {(double)t.type, t.dx, t.dy, t.dz};
    int n = -1;
    EXPECT_EQ(0, CalibPolyConstCount(t.type, v, 4, &n, nullptr));
    EXPECT_EQ(t.count, n) << t.type << " " << t.dx << t.dy << t.dz;
  }
  const double deep[4] = {1, 2, KY_CALIB_MAX_DEG + 1, 1}, notANumber[4] = {1, NAN, 1, 1}, ok[4] = {1, 1, 1, 1};
  int n = 7, bad = 0;
  EXPECT_EQ(CALGEO_ERR_DEGREE, CalibPolyConstCount(1, deep, 4, &n, &bad));
  EXPECT_EQ(2, bad);
  EXPECT_EQ(CALGEO_ERR_DEGREE, CalibPolyConstCount(1, notANumber, 4, &n, &bad));
  EXPECT_EQ(1, bad);
  EXPECT_EQ(CALGEO_ERR_FEW_VALUES, CalibPolyConstCount(1, ok, 3, &n, &bad));
  EXPECT_EQ(CALGEO_ERR_MODEL, CalibPolyConstCount(14, ok, 4, &n, &bad));
  EXPECT_EQ(7, n);
}

/* A record of nCam cameras whose constants rows hold `len` doubles, every
 * entry set to -1. */
struct CostRows {
  Record r;
  std::vector<double> block;
  std::vector<double *> rows;
  CostRows(int nCam, int len, int flagCal) : block((size_t)nCam * len, -1.0), rows((size_t)nCam) {
    for (int c = 0; c < nCam; ++c) rows[(size_t)c] = &block[(size_t)c * len];
    r->NCam = nCam;
    r->FlagCal = flagCal;
    r->cost = rows.data();
  }
  ~CostRows() { r->cost = nullptr; }
};

TEST(CalibGeometry, StartConstantsOfEachModel) {
  const double poly[4] = {2, 3, 2, 1}, pin[3] = {12, 1.0, 0.0065}, cylShort[3] = {31, 1.0, 0.01},
               cyl6[6] = {31, 1.0, 0.01, 50, 5, 1.5}, cyl10[10] = {31, 1.0, 0.01, 50, 5, 1.5, 1, 2, 3, 4};
  struct Case {
    const char *what;
    int flagCal;
    const double *v;
    int m;
    std::vector<std::pair<int, double>> set;  // every other entry keeps -1
  } cases[] = {
      {"rational polynomial", 2, poly, 4, {{0, 0.01}, {1, 3}, {2, 2}, {3, 1}}},
      {"pinhole", 12, pin, 3, {{0, 0.01}, {17, 1.0}, {18, 0.0065}}},
      {"cylinder, three values", 31, cylShort, 3, {{0, 0.01}, {26, 1.0}, {27, 0.01}, {21, 10}, {22, 10}, {23, 1}}},
      {"cylinder, six values",
       31,
       cyl6,
       6,
       {{0, 0.01}, {26, 1.0}, {27, 0.01}, {21, 50}, {22, 5}, {23, 1.5}, {17, 0}, {18, 0}, {19, 0}, {20, 0}}},
      {"cylinder, ten values",
       31,
       cyl10,
       10,
       {{0, 0.01}, {26, 1.0}, {27, 0.01}, {21, 50}, {22, 5}, {23, 1.5}, {17, 1}, {18, 2}, {19, 3}, {20, 4}}},
  };
  for (const Case &t : cases) {
    CostRows rows(2, 89, t.flagCal);
    ASSERT_EQ(0, CalibStartConstants(rows.r.get(), t.v, t.m, 89)) << t.what;
    for (int c = 0; c < 2; ++c) {
      std::vector<double> want(89, -1.0);
      for (const auto &e : t.set) want[(size_t)e.first] = e.second;
      EXPECT_EQ(want, std::vector<double>(rows.rows[(size_t)c], rows.rows[(size_t)c] + 89)) << t.what << " cam " << c;
    }
  }
}

TEST(CalibGeometry, StartConstantsRefusals) {
  const double two[2] = {12, 1.0}, pin[3] = {12, 1.0, 0.0065};
  {
    // The values of a pinhole model given to a polynomial one: its degree
    // limits are not there, and nothing past the values is read.
    CostRows rows(1, 28, 1);
    EXPECT_EQ(CALGEO_ERR_FEW_VALUES, CalibStartConstants(rows.r.get(), pin, 3, 28));
    EXPECT_EQ(std::vector<double>(28, -1.0), rows.block);
  }
  {
    CostRows rows(2, 28, 12);
    EXPECT_EQ(CALGEO_ERR_FEW_VALUES, CalibStartConstants(rows.r.get(), two, 2, 28));
    EXPECT_EQ(0.01, rows.block[0]);  // the first camera's first entry only
    EXPECT_EQ(-1.0, rows.block[28]);
  }
  {
    CostRows rows(1, 18, 12);  // entry 18 is not in the row
    EXPECT_EQ(CALGEO_ERR_SHORT_ROW, CalibStartConstants(rows.r.get(), pin, 3, 18));
    EXPECT_EQ(std::vector<double>(18, -1.0), rows.block);
  }
  {
    CostRows rows(1, 27, 31);
    const double cyl[3] = {31, 1, 0.01};
    EXPECT_EQ(CALGEO_ERR_SHORT_ROW, CalibStartConstants(rows.r.get(), cyl, 3, 27));
  }
  Record empty;
  EXPECT_EQ(CALGEO_ERR_RECORD, CalibStartConstants(empty.get(), pin, 3, 28));
}

/* ---- origins of the image part, node counts ----------------------------- */

TEST(CalibGeometry, OriginsShiftByTheImagePartAndBack) {
  Record r;
  planes(r.get(), 3);
  r->ColPart = 128;
  r->RigaPart = 64;
  const double x[3] = {100.25, 0, -3.5}, y[3] = {50.5, 7, 1e3};
  for (int k = 0; k < 3; ++k) r->XOr[k] = x[k], r->YOr[k] = y[k];
  r->XOr[3] = r->YOr[3] = 42;  // the entry past the planes is not touched
  ASSERT_EQ(0, CalibShiftOrigins(r.get(), +1));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(x[k] + 128, r->XOr[k]);
    EXPECT_EQ(y[k] + 64, r->YOr[k]);
  }
  ASSERT_EQ(0, CalibShiftOrigins(r.get(), -1));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(x[k], r->XOr[k]);
    EXPECT_EQ(y[k], r->YOr[k]);
  }
  EXPECT_EQ(42, r->XOr[3]);
  EXPECT_EQ(CALGEO_ERR_RECORD, CalibShiftOrigins(nullptr, 1));
}

/* A two-plane record with W x H grids in point matrices of W * H nodes. */
void withMatrices(Calib *c, int W, int H) {
  planes(c, 2);
  for (int k = 0; k < 2; ++k) c->W[k] = W, c->H[k] = H;
  c->DimMat = -1;
  ASSERT_EQ(0, AzzeraPiano(c));
  ASSERT_EQ(W * H, c->DimMat);
}

TEST(CalibGeometry, ValidNodesCountOnlyFlagOne) {
  Record r;
  EXPECT_EQ(0, CalibValidNodes(r.get()));
  withMatrices(r.get(), 5, 3);
  const int flags[2][4] = {{1, 4, 1, 8}, {0, 1, 1, 1}};
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j) r->flag[k][j] = flags[k][j];
  r->flag[0][15] = 1;  // the entry past DimMat is no node
  EXPECT_EQ(5, CalibValidNodes(r.get()));
}

TEST(CalibGeometry, GrownGridsKeepTheOtherPlanesNodes) {
  Record r;
  withMatrices(r.get(), 5, 3);
  // Plane 0 searched: nodes at grid offsets (-2, -1), (0, 0) and (2, 1)
  // from its centre (2, 1); plane 1 is to grow to 9 x 7.
  struct Node {
    int dc, dr, flag;
  } nodes[] = {{-2, -1, 1}, {0, 0, 1}, {2, 1, 4}};
  for (const Node &n : nodes) {
    const int j = (2 + n.dc) * 3 + (1 + n.dr);
    r->flag[0][j] = n.flag;
    r->X[0][j] = 100 + n.dc;
    r->Y[0][j] = 200 + n.dr;
    r->x[0][j] = 10.0 * n.dc;
    r->y[0][j] = 10.0 * n.dr;
  }
  r->flagPlane[0] = 0;
  r->flagPlane[1] = 3;
  r->piano = 0;

  int calls = 0;
  auto count = [](void *n) { ++*static_cast<int *>(n); };
  EXPECT_EQ(0, CalibFitGrids(r.get(), 1, count, &calls));  // 5 x 3 fits
  EXPECT_EQ(0, calls);

  r->W[1] = 9;
  r->H[1] = 7;
  ASSERT_EQ(1, CalibFitGrids(r.get(), 1, count, &calls));
  EXPECT_EQ(1, calls);
  EXPECT_EQ(63, r->DimMat);
  EXPECT_EQ(9, r->W[0]);
  EXPECT_EQ(7, r->H[0]);
  EXPECT_EQ(0, r->flagPlane[0]);                      // plane 0 keeps its state
  EXPECT_EQ(3 | KY_PLANE_POINTS, r->flagPlane[1]);    // plane 1 is to search
  EXPECT_EQ(0, r->piano);
  int kept = 0;
  for (int j = 0; j < 63; ++j) kept += r->flag[0][j] != 0;
  EXPECT_EQ(3, kept);
  for (const Node &n : nodes) {
    const int j = (4 + n.dc) * 7 + (3 + n.dr);  // same offset from the new centre (4, 3)
    EXPECT_EQ(n.flag, r->flag[0][j]);
    EXPECT_EQ(100 + n.dc, r->X[0][j]);
    EXPECT_EQ(200 + n.dr, r->Y[0][j]);
    EXPECT_EQ(10.0 * n.dc, r->x[0][j]);
    EXPECT_EQ(10.0 * n.dr, r->y[0][j]);
  }
  for (int j = 0; j < 63; ++j) EXPECT_EQ(0, r->flag[1][j]);

  r->W[0] = 0;
  EXPECT_EQ(CALGEO_ERR_GRID, CalibFitGrids(r.get(), -1, count, &calls));
  EXPECT_EQ(CALGEO_ERR_RECORD, CalibFitGrids(r.get(), 2, count, &calls));
  EXPECT_EQ(1, calls);
}

}  // namespace
