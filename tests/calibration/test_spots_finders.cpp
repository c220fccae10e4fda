/* Spot finders: three-point fits, normalisation, the peak, centroid and
 * correlation finders on synthetic dot images, and the finder set-up. */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "test_spots_util.h"

using namespace spots_test;

namespace {

float **paddedFrom(const std::vector<float> &v, int H, int W) {
  float **a = KyAlloc2D<float>(H, W);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) a[i][j] = v[(size_t)i * W + j];
  return a;
}

}  // namespace

TEST(SpotsFits, ThreePointPeakAndMinimum) {
  // Samples of a Gaussian around a known offset: the log fit is exact.
  for (double off : {-0.42, -0.1, 0.0, 0.27, 0.49}) {
    auto g = [&](double x) { return 1000 * std::exp(-(x - off) * (x - off) / (2 * 1.3 * 1.3)); };
    EXPECT_NEAR(MaxPar(g(-1), g(0), g(1)), off, 1e-12) << off;
    // A parabola sampled around its minimum: MinPar is exact.
    auto p = [&](double x) { return 200 + 35 * (x - off) * (x - off); };
    EXPECT_NEAR(MinPar(p(-1), p(0), p(1)), off, 1e-12) << off;
  }
  // A zero neighbour: no logarithms, the plain parabola (c - a) / (2 (2b - a - c)).
  EXPECT_DOUBLE_EQ(MaxPar(0, 10, 6), 6.0 / (2 * 14));
  // No curvature: offset 0.
  EXPECT_EQ(MaxPar(5, 5, 5), 0.0);
  EXPECT_EQ(MaxPar(-1, 0, 1), 0.0);
  EXPECT_EQ(MinPar(7, 7, 7), 0.0);
  EXPECT_EQ(MinPar(1, 0.5, 0), 0.0);
}

TEST(SpotsFits, TrovaMaxImgAndNormalisation) {
  std::vector<uint16_t> pix = {3, 9, 2, 9, 1, 0};
  std::vector<uint16_t *> rows = {&pix[0], &pix[3]};
  EXPECT_EQ(TrovaMaxImg(rows.data(), 2, 3), 9);
  EXPECT_EQ(TrovaMaxImg(rows.data(), 0, 3), 0);
  EXPECT_EQ(TrovaMaxImg(nullptr, 2, 3), 0);

  // Zero mean and unit energy afterwards.
  std::vector<float> v = {1, 4, 2, 8, 5, 7, 3, 6, 9, 10, 2, 1};
  float **a = paddedFrom(v, 3, 4);
  ASSERT_EQ(NormalizzaUnaCC(a, 3, 4), 0);
  double s = 0, s2 = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      s += a[i][j];
      s2 += a[i][j] * a[i][j];
    }
  EXPECT_NEAR(s, 0, 1e-5);
  EXPECT_NEAR(s2, 1, 1e-5);
  KyFree(a);

  // Flat window (no contrast) and zero-mean window: refused, untouched.
  for (const std::vector<float> &u : {std::vector<float>(6, 500.0f),
                                      std::vector<float>{-1, 1, -2, 2, 0, 0}}) {
    float **b = paddedFrom(u, 2, 3);
    EXPECT_EQ(NormalizzaUnaCC(b, 2, 3), -1);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(b[i][j], u[(size_t)i * 3 + j]);
    KyFree(b);
  }
  EXPECT_EQ(NormalizzaUnaCC(nullptr, 2, 3), -1);
}

namespace {

struct FinderCase {
  int flagPos;
  DotShape shape;
  double size;     // sigma or radius
  int polarity;    // +1 bright dots, -1 dark dots
  double threshold;
  double noise;
  double tol;      // pixels
};

std::string caseName(const FinderCase &fc) {
  return "FlagPos " + std::to_string(fc.flagPos) + (fc.polarity > 0 ? " white" : " black") +
         (fc.shape == DotShape::Disc ? " disc" : " gauss") + " noise " +
         std::to_string((int)fc.noise);
}

}  // namespace

/* Every finder on a grid of dots with known sub-pixel centres, searched from
 * a guess a few pixels off. */
TEST(SpotsFinders, LocateDotsOfEveryKind) {
  const FinderCase cases[] = {
      {2, DotShape::Gaussian, 2.0, +1, 1.5, 0, 0.06},
      {2, DotShape::Gaussian, 2.0, +1, 1.5, 40, 0.12},
      {-2, DotShape::Gaussian, 2.0, -1, 0.8, 0, 0.15},
      {3, DotShape::Gaussian, 2.0, +1, 1.2, 0, 0.03},
      {3, DotShape::Disc, 4.0, +1, 2.0, 40, 0.05},
      {-3, DotShape::Disc, 4.0, -1, 0.95, 0, 0.05},
      {-3, DotShape::Gaussian, 2.0, -1, 0.95, 40, 0.08},
      {1, DotShape::Gaussian, 2.0, +1, 0.5, 0, 0.06},
      {-1, DotShape::Gaussian, 2.0, -1, 0.5, 40, 0.08},
      {4, DotShape::Disc, 3.0, +1, 0.5, 0, 0.06},
      {-4, DotShape::Disc, 3.0, -1, 0.5, 40, 0.08},
      {5, DotShape::Disc, 3.0, +1, 0.5, 0, 0.06},
      {-5, DotShape::Disc, 3.0, -1, 0.5, 0, 0.06},
      {6, DotShape::Gaussian, 2.0, +1, 0.5, 0, 0.06},
      {-6, DotShape::Gaussian, 2.0, -1, 0.5, 40, 0.08},
  };
  Camera cam;
  cam.spacing = 31.3;
  for (const FinderCase &fc : cases) {
    SCOPED_TRACE(caseName(fc));
    TargetImage img(480, 512);
    img.addGrid(cam, 9);
    img.render(fc.shape, fc.size, fc.polarity, 300, 3000, fc.noise);
    Record rec(img, fc.flagPos, fc.threshold, 15);
    ASSERT_EQ(InitTrovaPunto(&rec.c), 0);
    EXPECT_EQ(rec.c.flagPlane[0] & KY_PLANE_FINDER, 0);
    ASSERT_NE(rec.c.fTrovaPunto, nullptr);
    int tested = 0;
    double worst = 0;
    for (const Dot &d : img.dots) {
      if (d.X < 30 || d.Y < 30 || d.X > img.W - 30 || d.Y > img.H - 30) continue;
      const int row = (int)(d.Y + 3.2), col = (int)(d.X - 2.6);
      double X = -1, Y = -1;
      ASSERT_EQ(rec.c.fTrovaPunto(&rec.c, row, col, &X, &Y), 0) << d.X << " " << d.Y;
      worst = std::max(worst, std::max(std::fabs(X - d.X), std::fabs(Y - d.Y)));
      ++tested;
    }
    EXPECT_GT(tested, 100);
    EXPECT_LT(worst, fc.tol);
  }
}

TEST(SpotsFinders, TemplateSizeFollowsSearchWindow) {
  TargetImage img(64, 64);
  img.dots.push_back({32, 32});
  img.render(DotShape::Gaussian, 2, +1);
  const std::pair<int, int> sizes[] = {{15, 25}, {7, 9}, {63, 125}, {10, 15}, {40, 75}};
  for (auto [win, side] : sizes) {
    Record rec(img, 6, 0.5, win);
    ASSERT_EQ(InitTrovaPuntoCC(&rec.c), 0);
    EXPECT_EQ(rec.c.DimWinCC, side) << win;
    EXPECT_EQ(rec.c.fTrovaPunto, &TrovaPuntoCCe);
    // The dot picture: the image's brightest value at the centre, 0 far out.
    const int h = side / 2;
    EXPECT_FLOAT_EQ(rec.c.ccMask[0][h][h], 3300.0f);
    EXPECT_LT(rec.c.ccMask[0][0][0], 50.0f);
  }
}

TEST(SpotsFinders, FlatImageAndThresholds) {
  TargetImage img(64, 64);
  img.render(DotShape::Gaussian, 2, +1, 800, 0);  // flat at 800
  double X, Y;
  {
    Record rec(img, 6, 0.5, 10);
    ASSERT_EQ(InitTrovaPunto(&rec.c), 0);
    EXPECT_EQ(TrovaPuntoCCe(&rec.c, 32, 32, &X, &Y), -1);
  }
  Record rec(img, 2, 1.0, 10);
  // peak / mean = 1: the bright finder fails for Threshold >= 1, the dark one
  // for Threshold <= 1.
  rec.c.Threshold = 1.0;
  EXPECT_EQ(TrovaPuntoWhite(&rec.c, 32, 32, &X, &Y), -2);
  EXPECT_EQ(TrovaPuntoBlack(&rec.c, 32, 32, &X, &Y), -2);
  rec.c.Threshold = 0.99;
  EXPECT_EQ(TrovaPuntoWhite(&rec.c, 32, 32, &X, &Y), 0);
  EXPECT_EQ(TrovaPuntoBlack(&rec.c, 32, 32, &X, &Y), -2);
  rec.c.Threshold = 1.01;
  EXPECT_EQ(TrovaPuntoBlack(&rec.c, 32, 32, &X, &Y), 0);
  // Centroids: no pixel beyond mean * Threshold.
  rec.c.Threshold = 1.0;
  EXPECT_EQ(TrovaPuntoWhiteGeom(&rec.c, 32, 32, &X, &Y), -2);
  EXPECT_EQ(TrovaPuntoBlackGeom(&rec.c, 32, 32, &X, &Y), -2);

  // An all-black image: zero mean, nothing to find (no 0/0 ratio accepted).
  TargetImage black(64, 64);
  Record rb(black, 2, 0.5, 10);
  for (auto f : {TrovaPuntoWhite, TrovaPuntoBlack, TrovaPuntoWhiteGeom, TrovaPuntoBlackGeom})
    EXPECT_EQ(f(&rb.c, 32, 32, &X, &Y), -2);
}

TEST(SpotsFinders, BorderMarginAndEmptyWindow) {
  // A bright dot centred on column 7 and one on row 93 (rows below
  // 100 - 8 = 92 are inside): every finder refuses them with its margin
  // code; the same dot at column 8.3 is accepted.
  for (double col : {7.0, 8.3}) {
    TargetImage img(100, 120);
    img.dots.push_back({col, 50});
    img.dots.push_back({60, 93});
    img.render(DotShape::Gaussian, 1.5, +1);
    const bool ok = col >= 8;
    const struct {
      int flagPos;
      double thr;
      int margin;
    } finders[] = {{2, 1.5, -2}, {3, 2.0, -2}, {6, 0.5, -3}, {5, 0.5, -3}};
    for (const auto &f : finders) {
      SCOPED_TRACE(f.flagPos);
      Record rec(img, f.flagPos, f.thr, 6);
      ASSERT_EQ(InitTrovaPunto(&rec.c), 0);
      double X, Y;
      EXPECT_EQ(rec.c.fTrovaPunto(&rec.c, 50, (int)col, &X, &Y), ok ? 0 : f.margin);
      if (ok) {
        EXPECT_NEAR(X, col, 0.05);
      }
      EXPECT_EQ(rec.c.fTrovaPunto(&rec.c, 93, 60, &X, &Y), f.margin);
    }
  }
  // A search position far outside the image: empty window.
  TargetImage img(64, 64);
  img.dots.push_back({32, 32});
  img.render(DotShape::Gaussian, 2, +1);
  Record rec(img, 2, 1.5, 10);
  double X, Y;
  for (auto f : {TrovaPuntoWhite, TrovaPuntoBlack, TrovaPuntoWhiteGeom, TrovaPuntoBlackGeom}) {
    EXPECT_EQ(f(&rec.c, 500, 32, &X, &Y), -2);
    EXPECT_EQ(f(&rec.c, 32, -200, &X, &Y), -2);
  }
}

TEST(SpotsFinders, CorrelationPeakAtNegativeLagAndWrap) {
  TargetImage img(96, 96);
  img.dots.push_back({40.3, 50.6});
  img.render(DotShape::Gaussian, 2, +1);
  Record rec(img, 6, 0.5, 15);
  ASSERT_EQ(InitTrovaPunto(&rec.c), 0);
  double X, Y;
  // Search one pixel right and below of the dot: the peak sits at lag D - 1
  // in both directions.
  ASSERT_EQ(TrovaPuntoCCe(&rec.c, 52, 41, &X, &Y), 0);
  EXPECT_NEAR(X, 40.3, 0.06);
  EXPECT_NEAR(Y, 50.6, 0.06);
  // Below the threshold: a correlation peak always below 1.01.
  rec.c.Threshold = 1.01;
  EXPECT_EQ(TrovaPuntoCCe(&rec.c, 52, 41, &X, &Y), -7);
  // A window that wraps around the image corner is read without fault.
  rec.c.Threshold = 0.5;
  const int r = TrovaPuntoCCe(&rec.c, -1000, 95, &X, &Y);
  EXPECT_TRUE(r == 0 || r == -7 || r == -3 || r == -1) << r;
}

TEST(SpotsFinders, SetUpCodes) {
  TargetImage img(64, 64);
  img.dots.push_back({32, 32});
  img.render(DotShape::Gaussian, 2, +1);
  for (int bad : {0, 7, -9}) {
    Record rec(img, bad, 0.5, 10);
    EXPECT_EQ(InitTrovaPunto(&rec.c), -1);
    EXPECT_NE(rec.c.flagPlane[0] & KY_PLANE_FINDER, 0);
  }
  // Without bit 4 nothing is installed.
  Record rec(img, 2, 1.5, 10);
  rec.c.flagPlane[0] = 1;
  EXPECT_EQ(InitTrovaPunto(&rec.c), 0);
  EXPECT_EQ(rec.c.fTrovaPunto, nullptr);
  rec.c.flagPlane[0] = 5;
  EXPECT_EQ(InitTrovaPunto(&rec.c), 0);
  EXPECT_EQ(rec.c.fTrovaPunto, &TrovaPuntoWhite);
  EXPECT_EQ(rec.c.flagPlane[0], 1);

  // A correlation finder whose window size changed after its set-up refuses
  // to run instead of overrunning its buffers; set up again, it works.
  Record cc(img, 6, 0.5, 10);
  ASSERT_EQ(InitTrovaPunto(&cc.c), 0);
  cc.c.WinH = cc.c.WinW = 20;
  cc.c.Threshold = 0.3;
  ASSERT_EQ(allocaCCMask(&cc.c), 0);
  double X, Y;
  EXPECT_EQ(TrovaPuntoCCe(&cc.c, 32, 32, &X, &Y), -6);
  EXPECT_NE(cc.c.flagPlane[0] & KY_PLANE_FINDER, 0);
  ASSERT_EQ(InitTrovaPunto(&cc.c), 0);
  EXPECT_EQ(TrovaPuntoCCe(&cc.c, 32, 32, &X, &Y), 0);
  // No image on the plane: the set-up fails, the finder reports it.
  Record none(img, 6, 0.5, 10);
  handmade_aligned_free(none.c.imgPlane[0]);
  none.c.imgPlane[0] = nullptr;
  EXPECT_EQ(InitTrovaPunto(&none.c), -6);
  EXPECT_EQ(none.c.flagPlane[0] & KY_PLANE_FINDER, 0);
  EXPECT_EQ(TrovaPuntoCCe(&none.c, 32, 32, &X, &Y), -6);
  EXPECT_EQ(TrovaPuntoWhite(&none.c, 32, 32, &X, &Y), -2);
}

TEST(SpotsFinders, AutocorrelationTemplateWindow) {
  // The template window given in PuTrovaCC, and one that does not fit the
  // image (the default window is used): both give a working finder.
  Camera cam;
  TargetImage img(300, 320);
  cam.ox = 160.2;
  cam.oy = 150.8;
  img.addGrid(cam, 6);
  img.render(DotShape::Gaussian, 2.0, +1);
  for (auto win : {std::array<int, 4>{100, 100, 128, 96}, std::array<int, 4>{250, 0, 128, 96}}) {
    Record rec(img, 1, 0.5, 15);
    for (int i = 0; i < 4; ++i) rec.c.PuTrovaCC[0][i] = win[i];
    ASSERT_EQ(InitTrovaPunto(&rec.c), 0);
    double X, Y;
    ASSERT_EQ(rec.c.fTrovaPunto(&rec.c, 152, 158, &X, &Y), 0);
    EXPECT_NEAR(X, 160.2, 0.08);
    EXPECT_NEAR(Y, 150.8, 0.08);
  }
}
