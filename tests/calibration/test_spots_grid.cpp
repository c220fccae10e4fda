/* Grid walk over synthetic targets seen by a known camera, and the point
 * bookkeeping functions. */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "test_spots_util.h"

using namespace spots_test;

namespace {

constexpr int kImgH = 480, kImgW = 512;

bool safe(double X, double Y, double m) { return X >= m && Y >= m && X < kImgW - m && Y < kImgH - m; }

/* Checks every valid node of plane k against the camera: right (i, j) from
 * the origin, right image position, right world position.  Returns the
 * number of valid nodes. */
int checkNodes(const Calib &c, const Camera &cam, int k, double tol) {
  const int W = c.W[k], H = c.H[k];
  int n = 0;
  for (int col = 0; col < W; ++col)
    for (int row = 0; row < H; ++row) {
      const int j = col * H + row;
      if (c.flag[k][j] != 1) continue;
      ++n;
      const int gi = col - W / 2, gj = row - H / 2;
      double X, Y;
      cam.project(gi, gj, &X, &Y);
      EXPECT_NEAR(c.X[k][j], X, tol) << gi << "," << gj;
      EXPECT_NEAR(c.Y[k][j], Y, tol) << gi << "," << gj;
      EXPECT_DOUBLE_EQ(c.x[k][j], gi * c.pasX + (k % 2) * c.dx);
      EXPECT_DOUBLE_EQ(c.y[k][j], gj * c.pasY + (k % 2) * c.dy);
    }
  return n;
}

int nodeFlag(const Calib &c, int k, int gi, int gj) {
  const int H = c.H[k];
  return c.flag[k][(gi + c.W[k] / 2) * H + gj + H / 2];
}

}  // namespace

TEST(SpotsGrid, WalkFindsEveryDotWithItsIndices) {
  struct {
    int flagPos;
    int polarity;
    double threshold;
    double noise;
    double tol;
  } cases[] = {{2, +1, 1.5, 0, 0.06}, {-2, -1, 0.8, 30, 0.2}, {3, +1, 1.2, 30, 0.08},
               {6, +1, 0.5, 30, 0.08}, {-6, -1, 0.5, 0, 0.08}, {1, +1, 0.5, 0, 0.08}};
  Camera cam;
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.flagPos);
    TargetImage img(kImgH, kImgW);
    img.addGrid(cam, 14);
    img.render(DotShape::Gaussian, 2.0, tc.polarity, 300, 3000, tc.noise);
    Record rec(img, tc.flagPos, tc.threshold, 10);
    ASSERT_EQ(rec.pickOrigin(cam), 0);
    Calib &c = rec.c;
    EXPECT_EQ(c.flagPlane[0] & KY_PLANE_ORIGIN, 0);
    // Sentinels on nodes that lie beyond the image: never visited.
    const int far1 = (c.W[0] - 1) * c.H[0] + c.H[0] / 2, far2 = (c.W[0] / 2) * c.H[0] + c.H[0] - 1;
    c.flag[0][far1] = c.flag[0][far2] = 4;

    ASSERT_EQ(posizioneVok(&c), 0);
    EXPECT_NEAR(c.XOr[0], cam.ox, tc.tol);
    EXPECT_NEAR(c.YOr[0], cam.oy, tc.tol);
    EXPECT_EQ(nodeFlag(c, 0, 0, 0), 1);
    const int found = checkNodes(c, cam, 0, tc.tol);
    EXPECT_EQ(c.flag[0][far1], 4);
    EXPECT_EQ(c.flag[0][far2], 4);

    // Every dot away from the border whose row is reachable from the central
    // column is found.
    int expected = 0;
    for (int gj = -14; gj <= 14; ++gj)
      for (int gi = -14; gi <= 14; ++gi) {
        double X, Y, X0, Y0;
        cam.project(gi, gj, &X, &Y);
        cam.project(0, gj, &X0, &Y0);
        if (!safe(X, Y, 12) || !safe(X0, Y0, 12)) continue;
        ++expected;
        EXPECT_EQ(nodeFlag(c, 0, gi, gj), 1) << gi << "," << gj;
      }
    EXPECT_GT(expected, 150);
    EXPECT_GE(found, expected);
    EXPECT_EQ(NumPunti(&c), found);
    EXPECT_EQ(c.Npti, found);
  }
}

TEST(SpotsGrid, MissingAndExtraDots) {
  Camera cam;
  auto build = [&](bool damaged) {
    TargetImage img(kImgH, kImgW);
    for (int gj = -10; gj <= 10; ++gj)
      for (int gi = -10; gi <= 10; ++gi) {
        if (damaged && ((gi == 3 && gj == 0) || (gi == 0 && gj == -2) || (gi == -4 && gj == 2)))
          continue;  // missing dots
        double X, Y;
        cam.project(gi, gj, &X, &Y);
        if (X >= 0 && Y >= 0 && X < kImgW && Y < kImgH) img.dots.push_back({X, Y});
      }
    if (damaged)  // extra dots in the middle of grid cells
      for (auto [a, b] : {std::pair{1.5, 0.5}, {-2.5, -1.5}, {0.5, 3.5}}) {
        double X, Y;
        cam.project(a, b, &X, &Y);
        img.dots.push_back({X, Y});
      }
    img.render(DotShape::Gaussian, 2.0, +1);
    return img;
  };
  const TargetImage clean = build(false), damaged = build(true);
  Record a(clean, 2, 1.5, 10), b(damaged, 2, 1.5, 10);
  ASSERT_EQ(a.pickOrigin(cam), 0);
  ASSERT_EQ(b.pickOrigin(cam), 0);
  ASSERT_EQ(posizioneVok(&a.c), 0);
  ASSERT_EQ(posizioneVok(&b.c), 0);
  checkNodes(b.c, cam, 0, 0.06);

  // The missing dots leave empty nodes and the walk goes on past them.
  EXPECT_EQ(nodeFlag(b.c, 0, 3, 0), 0);
  EXPECT_EQ(nodeFlag(b.c, 0, 4, 0), 1);
  EXPECT_EQ(nodeFlag(b.c, 0, 0, -2), 0);
  EXPECT_EQ(nodeFlag(b.c, 0, 0, -3), 1);
  EXPECT_EQ(nodeFlag(b.c, 0, -4, 2), 0);
  EXPECT_EQ(nodeFlag(b.c, 0, -5, 2), 1);
  // Row -2 is walked only from its central dot, which is missing.
  EXPECT_EQ(nodeFlag(b.c, 0, 1, -2), 0);
  EXPECT_EQ(nodeFlag(b.c, 0, -5, -2), 0);

  // Everything else is as on the clean target; the extra dots are ignored.
  const int D = a.c.W[0] * a.c.H[0];
  int differ = 0;
  for (int j = 0; j < D; ++j) {
    const int col = j / a.c.H[0], row = j % a.c.H[0];
    const int gi = col - a.c.W[0] / 2, gj = row - a.c.H[0] / 2;
    const bool touched = (gi == 3 && gj == 0) || gj == -2 || (gi == -4 && gj == 2);
    if (touched) continue;
    EXPECT_EQ(a.c.flag[0][j], b.c.flag[0][j]) << gi << "," << gj;
    if (a.c.flag[0][j] == 1 && (a.c.X[0][j] != b.c.X[0][j] || a.c.Y[0][j] != b.c.Y[0][j])) ++differ;
  }
  EXPECT_EQ(differ, 0);
}

TEST(SpotsGrid, SingleRowAndTooManyDots) {
  Camera cam;
  cam.angle = 0.03;
  cam.px = cam.py = 0;
  TargetImage img(kImgH, kImgW);
  img.addGrid(cam, 12);
  img.render(DotShape::Gaussian, 2.0, +1);
  auto setOrigin = [&](Calib &c) {
    c.piano = 0;
    c.XOr[0] = std::round(cam.ox);
    c.YOr[0] = std::round(cam.oy);
    c.angCol[0] = cam.angle;
    c.angRow[0] = cam.angle + M_PI / 2;
    c.dColPix[0] = c.dRigPix[0] = 30;
  };
  {
    // One grid row: only the central row is walked, result 0.
    Record rec(img, 2, 1.5, 10, 41, 1);
    setOrigin(rec.c);
    ASSERT_EQ(posizioneVok(&rec.c), 0);
    const int n = checkNodes(rec.c, cam, 0, 0.06);
    int inRow = 0;
    for (const Dot &d : img.dots) inRow += std::fabs(d.Y - (cam.oy + (d.X - cam.ox) * std::tan(cam.angle))) < 1 && safe(d.X, d.Y, 10);
    EXPECT_EQ(n, inRow);

    // The row walk hands back the first accepted step.
    double sx = 30, sy = 1;
    ASSERT_EQ(TrovaRigaCol(&rec.c, 20, 0, &sx, &sy), 0);
    double X1, Y1;
    cam.project(1, 0, &X1, &Y1);
    EXPECT_NEAR(sx, X1 - cam.ox, 0.1);
    EXPECT_NEAR(sy, Y1 - cam.oy, 0.1);
    EXPECT_EQ(TrovaRigaCol(&rec.c, 41, 0, &sx, &sy), -6);
  }
  {
    // A grid of 7 columns on a row of many dots: more than W/2 per row.
    Record rec(img, 2, 1.5, 10, 7, 41);
    setOrigin(rec.c);
    EXPECT_EQ(posizioneVok(&rec.c), -3);
  }
  {
    // A grid of 7 rows: more than H/2 on the central column.
    Record rec(img, 2, 1.5, 10, 41, 7);
    setOrigin(rec.c);
    EXPECT_EQ(posizioneVok(&rec.c), -4);
  }
  {
    // Origin not found (no dot near it) and finder that cannot be set up.
    Record rec(img, 2, 1.5, 10, 41, 41);
    setOrigin(rec.c);
    rec.c.XOr[0] += 15;
    rec.c.YOr[0] += 15;
    EXPECT_EQ(posizioneVok(&rec.c), -2);
    Record bad(img, 0, 1.5, 10, 41, 41);
    setOrigin(bad.c);
    EXPECT_EQ(posizioneVok(&bad.c), -10);
    // A grid larger than the point matrices is refused.
    Record big(img, 2, 1.5, 10, 41, 41);
    setOrigin(big.c);
    big.c.W[0] = 50;
    EXPECT_EQ(posizioneVok(&big.c), -6);
  }
}

TEST(SpotsGrid, SecondPlaneOfDoubleTargetAndCalcolaAng) {
  Camera cam;
  TargetImage img(kImgH, kImgW);
  img.addGrid(cam, 12);
  img.render(DotShape::Gaussian, 2.0, +1);
  Record rec(img, 2, 1.5, 10, 21, 21, 2);
  rec.c.dx = 2.5;
  rec.c.dy = -1.5;
  ASSERT_EQ(rec.pickOrigin(cam, 1), 0);
  ASSERT_EQ(posizioneVok(&rec.c), 0);
  EXPECT_GT(checkNodes(rec.c, cam, 1, 0.06), 150);

  Calib &c = rec.c;
  const _Punto p[3] = {{100, 50}, {130, 53}, {97.5, 80.2}};
  c.flagPlane[0] = 7;
  ASSERT_EQ(calcolaAng(&c, p, 0), 0);
  EXPECT_DOUBLE_EQ(c.angCol[0], std::atan2(3.0, 30.0));
  EXPECT_DOUBLE_EQ(c.angRow[0], std::atan2(30.2, -2.5));
  EXPECT_EQ(c.dColPix[0], 30);
  EXPECT_EQ(c.dRigPix[0], 30);
  EXPECT_EQ(c.XOr[0], 100);
  EXPECT_EQ(c.YOr[0], 50);
  const double D = std::sqrt(512.0 * 512 + 480.0 * 480);
  EXPECT_EQ(c.W[0], 2 * (int)(D / 30) + 11);
  EXPECT_EQ(c.H[0], 2 * (int)(D / 30) + 11);
  EXPECT_EQ(c.flagPlane[0], 5);
  // Coincident points and a plane outside the record: refused, nothing set.
  const _Punto q[3] = {{10, 10}, {10.5, 10.5}, {40, 10}};
  EXPECT_EQ(calcolaAng(&c, q, 0), -1);
  EXPECT_EQ(calcolaAng(&c, p, 2), -1);
  EXPECT_EQ(c.XOr[0], 100);
}

namespace {

/* A 5 x 5 grid of valid nodes at (100 + 10 col, 200 + 10 row). */
struct SmallGrid {
  TargetImage img{64, 64};
  Record rec{img, 2, 1.5, 15, 5, 5, 2};
  SmallGrid() {
    Calib &c = rec.c;
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < c.DimMat; ++j) {
        c.X[k][j] = 100 + 10 * (j / 5);
        c.Y[k][j] = 200 + 10 * (j % 5);
        c.flag[k][j] = k == 0 ? 1 : 0;
      }
  }
};

}  // namespace

TEST(SpotsPoints, RemovePointRadius) {
  // WinH = WinW = 15: radius 8, tested on rows and columns separately.
  const struct {
    double x, y;
    int result;
  } cases[] = {{107.4, 200, -1}, {108.6, 200, 0}, {100, 192.6, -1}, {100, 191.4, 0},
               {92.6, 207.4, -1}, {91.4, 200, 0}, {100, 208.4, -1}, {100, 209.6, 0}};
  for (const auto &tc : cases) {
    SmallGrid g;
    Calib &c = g.rec.c;
    c.X[0][0] = 100;
    c.Y[0][0] = 200;
    for (int j = 1; j < c.DimMat; ++j) c.flag[0][j] = 0;
    EXPECT_EQ(RemovePoint(&c, tc.x, tc.y), tc.result) << tc.x << "," << tc.y;
    EXPECT_EQ(c.flag[0][0], tc.result ? 4 : 1);
  }
  // The first valid node in index order; a removed node is not matched again.
  SmallGrid g;
  Calib &c = g.rec.c;
  c.X[0][7] = c.X[0][3] = 300;
  c.Y[0][7] = c.Y[0][3] = 300;
  EXPECT_EQ(RemovePoint(&c, 301, 301), -1);
  EXPECT_EQ(c.flag[0][3], 4);
  EXPECT_EQ(c.flag[0][7], 1);
  EXPECT_EQ(RemovePoint(&c, 301, 301), -1);
  EXPECT_EQ(c.flag[0][7], 4);
  EXPECT_EQ(RemovePoint(&c, 301, 301), 0);
  EXPECT_EQ(RemovePoint(&c, NAN, 1e300), 0);
}

TEST(SpotsPoints, LimitsCountAndAdd) {
  SmallGrid g;
  Calib &c = g.rec.c;
  // Ri = 2: nodes with col - W/2 >= 2 set aside; back to 0 restores them.
  c.flag[0][24] = 4;  // removed by the user: left alone
  c.remPointsRi[0] = 2;
  ASSERT_EQ(removePointsLimit(&c), 0);
  for (int j = 0; j < 25; ++j) {
    const int want = j == 24 ? 4 : (j / 5 - 2 >= 2 ? 8 : 1);
    EXPECT_EQ(c.flag[0][j], want) << j;
  }
  EXPECT_EQ(NumPunti(&c), 20);
  c.remPointsRi[0] = 0;
  removePointsLimit(&c);
  EXPECT_EQ(NumPunti(&c), 24);
  // Up = 1 and Le = 1: only rows below the centre row... d < 1, and c > -1.
  c.remPointsUp[0] = 1;
  c.remPointsLe[0] = 1;
  removePointsLimit(&c);
  std::set<int> valid;
  for (int j = 0; j < 25; ++j)
    if (c.flag[0][j] == 1) valid.insert(j);
  // cols 2..4 (c > -1) and rows 0..2 (d < 1), minus the removed node 24.
  EXPECT_EQ(valid, (std::set<int>{10, 11, 12, 15, 16, 17, 20, 21, 22}));
  c.remPointsUp[0] = c.remPointsLe[0] = 0;
  removePointsLimit(&c);

  // Counting covers every plane.
  c.flag[1][3] = c.flag[1][9] = 1;
  EXPECT_EQ(NumPunti(&c), 26);
  EXPECT_EQ(c.Npti, 26);

  // AddPoint: a dot found is stored in the first node that is not valid.
  TargetImage img(64, 64);
  img.dots.push_back({40.3, 30.6});
  img.render(DotShape::Gaussian, 2.0, +1);
  Record rec(img, 2, 1.5, 6, 3, 3);
  Calib &a = rec.c;
  for (int j = 0; j < a.DimMat; ++j) a.flag[0][j] = j == 0 ? 1 : 0;
  a.flag[0][1] = 4;
  EXPECT_EQ(AddPoint(&a, 42.0, 29.0), 0);
  EXPECT_EQ(a.fTrovaPunto, &TrovaPuntoWhite);  // installed on the way
  EXPECT_EQ(a.flag[0][1], 1);
  EXPECT_NEAR(a.X[0][1], 40.3, 0.06);
  EXPECT_NEAR(a.Y[0][1], 30.6, 0.06);
  EXPECT_EQ(AddPoint(&a, 12.0, 50.0), -2);  // nothing there
  EXPECT_EQ(a.flag[0][2], 0);
  for (int j = 0; j < a.DimMat; ++j) a.flag[0][j] = 1;
  a.X[0][2] = -1;
  EXPECT_EQ(AddPoint(&a, 42.0, 29.0), 0);  // every node valid: nothing stored
  EXPECT_EQ(a.X[0][2], -1);
}
