/*
 * Checks the image preprocessing by anisotropic diffusion, one stage at a time and then as a
 * whole. The neighbour-mean filters (square or diamond window, mirrored or periodic borders, one
 * or more threads) are compared with a brute-force mean, a single diffusion pass with the flux law
 * it is meant to apply, and the settings checks with their error codes. Whole runs must keep a
 * constant image constant, conserve the mean away from the fixed border, and smooth along an edge
 * more than across it. `Rec` owns an `AniDiff`. The tests call `checkAniDif` and `allAniDiff`
 * before `aniDiff`, and `aniDiff` returns -1 when the settings have outgrown the allocated arrays.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/tecplot.h"
#include "preproc/anidiff.h"

namespace {

using Real = imgPre_Real;

/* A record with its own arrays, released at the end of the test. */
struct Rec {
  AniDiff a;
  // `initAniDiff` runs first so every field the test does not set keeps its default. The tests
  // then call `allAniDiff` or `aniDiffAndCopy` before they touch `img`.
  Rec(int rows, int cols, int nIt, double K, double lam, int h) {
    initAniDiff(&a);
    a.imgRows = rows;
    a.imgCols = cols;
    a.nIt = nIt;
    a.K = K;
    a.lam = lam;
    a.semiLen = h;
  }
  // This also runs after a test's own `deallocAniDiff`, which has already left the pointers null
  // and the allocated sizes at zero.
  ~Rec() { deallocAniDiff(&a); }
  // Stores the corners of box k and raises `numBoxes` to cover k, so boxes can be set in any
  // order. `numBoxes` never shrinks.
  void box(int k, int x0, int y0, int x1, int y1) {
    a.indBoxes[k][0] = x0;
    a.indBoxes[k][1] = y0;
    a.indBoxes[k][2] = x1;
    a.indBoxes[k][3] = y1;
    if (a.numBoxes < k + 1) a.numBoxes = k + 1;
  }
  // Sums the half-open rows [r0, r1) and columns [c0, c1), the same extent the box means use.
  double sum(int r0, int c0, int r1, int c1) const {
    double s = 0;
    for (int i = r0; i < r1; ++i)
      for (int j = c0; j < c1; ++j) s += a.img[i][j];
    return s;
  }
};

// Owns a rows x cols matrix from `KyAlloc2D`, released with `KyFree`.
struct Mat {
  Real **m;
  Mat(int rows, int cols) : m(KyAlloc2D<Real>(rows, cols)) {}
  ~Mat() { KyFree(m); }
};

/* Border rules written as repeated reflections / wraps, independently of
 * the library's folding. */
int reflect(int i, int n) {
  while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
  // Mirrors with the edge pixel repeated, looping until i is inside, so windows wider than the
  // image fold more than once. For n = 4: -1 gives 0, -2 gives 1, 4 gives 3, 5 gives 2.
  return i;
}
// Periodic index: n is added or subtracted until 0 <= i < n, so -1 gives n - 1.
int wrap(int i, int n) {
  while (i < 0) i += n;
  while (i >= n) i -= n;
  return i;
}

// Averages every offset within h except the centre: (2h+1)^2 - 1 offsets for the square, or
// 2h(h+1) with |di| + |dj| <= h for the diamond (24 and 12 for h = 2). A folded index can land on
// the same pixel more than once, and each landing is counted.
double bruteMean(Real **src, int rows, int cols, int i, int j, int h, bool diamond, int bc) {
  double s = 0;
  int n = 0;
  for (int di = -h; di <= h; ++di)
    for (int dj = -h; dj <= h; ++dj) {
      if (di == 0 && dj == 0) continue;
      if (diamond && abs(di) + abs(dj) > h) continue;
      const int r = bc == 0 ? reflect(i + di, rows) : wrap(i + di, rows);
      const int c = bc == 0 ? reflect(j + dj, cols) : wrap(j + dj, cols);
      s += src[r][c];
      ++n;
    }
  return s / n;
}

TEST(AniDiffFilter, NeighbourMeansMatchBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  struct {
    int rows, cols, h;
  } constexpr sizes[] = {{7, 9, 1}, {7, 9, 2}, {9, 7, 3}, {12, 5, 4}, {5, 4, 6}, {1, 6, 2}, {6, 1, 3}};
  for (const auto &s : sizes) {
    Mat src(s.rows, s.cols), dst(s.rows, s.cols);
    for (int i = 0; i < s.rows; ++i)
      for (int j = 0; j < s.cols; ++j) src.m[i][j] = u(rng);
    for (int diamond = 0; diamond <= 1; ++diamond)
      for (int bc = 0; bc <= 1; ++bc)
        for (int threads : {0, 3}) {
          const int rc = diamond ? aniDiffFilterDiamond(src.m, dst.m, s.rows, s.cols, s.h, bc, threads)
                                 : aniDiffFilterSquare(src.m, dst.m, s.rows, s.cols, s.h, bc, threads);
          ASSERT_EQ(rc, 0);
          for (int i = 0; i < s.rows; ++i)
            for (int j = 0; j < s.cols; ++j)
              ASSERT_NEAR(dst.m[i][j], bruteMean(src.m, s.rows, s.cols, i, j, s.h, diamond, bc), 1e-9)
                  << s.rows << "x" << s.cols << " h " << s.h << " diamond " << diamond << " bc " << bc << " at "
                  << i << "," << j;
        }
  }
}

TEST(AniDiffFilter, NeighbourCountsAndBorderRules) {
  /* a single 1 in a zero image: its neighbours see 1/12 (diamond, h 2) or
   * 1/24 (square, h 2); the centre itself is excluded */
  Mat src(11, 11), dst(11, 11);
  src.m[5][5] = 1.0;
  // Diamond window, h 2, mirrored borders, one thread.
  aniDiffFilterDiamond(src.m, dst.m, 11, 11, 2, 0, 1);
  EXPECT_DOUBLE_EQ(dst.m[7][5], 1.0 / 12);
  EXPECT_DOUBLE_EQ(dst.m[6][6], 1.0 / 12);
  // Offset (2, 1) has |di| + |dj| = 3 > 2, so it lies outside the diamond and sees nothing, while
  // (2, 0) and (1, 1) are inside.
  EXPECT_DOUBLE_EQ(dst.m[7][6], 0.0);
  EXPECT_DOUBLE_EQ(dst.m[5][5], 0.0);
  aniDiffFilterSquare(src.m, dst.m, 11, 11, 2, 0, 1);
  // (7, 7) is the corner offset (2, 2) of the square, which the diamond would exclude.
  EXPECT_DOUBLE_EQ(dst.m[7][7], 1.0 / 24);
  EXPECT_DOUBLE_EQ(dst.m[5][5], 0.0);
  // A window half-length of 0 is refused with its own code.
  EXPECT_EQ(aniDiffFilterSquare(src.m, dst.m, 11, 11, 0, 0, 1), ANIDIFF_ERR_SEMILEN_SMALL);

  Mat m(3, 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = 10 * i + j;
  // m holds 10 i + j. The mirror sends (-1, -1) to (0, 0), (3, 4) to (2, 3) and (-2, 5) to (1, 2),
  // because 5 folds to 2 * 4 - 1 - 5 = 2.
  EXPECT_EQ(mirror_I(-1, -1, 3, 4, m.m), 0.0);
  EXPECT_EQ(mirror_I(3, 4, 3, 4, m.m), 23.0);
  EXPECT_EQ(mirror_I(-2, 5, 3, 4, m.m), 12.0);
  // The periodic border sends (-1, -1) to (2, 3) = 23 and (3, 5) to (0, 1) = 1.
  EXPECT_EQ(periodic_I(-1, -1, 3, 4, m.m), 23.0);
  EXPECT_EQ(periodic_I(3, 5, 3, 4, m.m), 1.0);
}

TEST(AniDiffFilter, DiffusionPassFollowsTheLaw) {
  const int R = 4, C = 5;
  Mat img(R, C), work(R, C), old(R, C);
  const double vals[R][C] = {{3, 7, 1, 9, 4}, {2, 0, 8, 5, 6}, {1, 4, 2, 7, 3}, {9, 8, 6, 5, 4}};
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) {
      img.m[i][j] = old.m[i][j] = vals[i][j];
      // `work` plays the neighbour means and is set independently of `img`, so the expected values
      // depend only on these numbers.
      work.m[i][j] = 1.5 + 0.25 * (i + j); /* neighbour means */
    }
  const double lam = 0.2, K = 2.0;
  // Only interior pixels are updated. The borders keep their values.
  ASSERT_EQ(aniDiffDiffusion(img.m, work.m, R, C, 2, lam, K), 0);
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) {
      if (i == 0 || j == 0 || i == R - 1 || j == C - 1) {
        EXPECT_EQ(img.m[i][j], old.m[i][j]);
        continue;
      }
      const double c = old.m[i][j], A = 1.5 + 0.25 * (i + j);
      // The edge-stopping factor is the neighbour mean over the pixel over K. At a pixel of value
      // 1e-8 or less it becomes 1e8 / K, which makes every flux almost zero. That is why pixel (1,
      // 1), which is 0, stays near 0.
      const double g = c > 1e-8 ? A / c / K : 1e8 / K;
      double s = 0;
      // The expected update reads only the pre-pass values, so the pass must not use neighbours it
      // has already updated.
      for (double n : {old.m[i - 1][j], old.m[i + 1][j], old.m[i][j - 1], old.m[i][j + 1]}) {
        const double d = n - c;
        s += d / (1 + g * g * d * d);
      }
      EXPECT_NEAR(img.m[i][j], c + lam * s, 1e-12) << i << "," << j;
    }
  /* the zero pixel (1,1) barely moves */
  EXPECT_LT(fabs(img.m[1][1]), 1e-6);

  /* fewer than 3 rows or columns: nothing changes */
  Mat thin(2, 6), tw(2, 6);
  thin.m[0][2] = 100;
  // Two rows leave no interior pixel to update.
  aniDiffDiffusion(thin.m, tw.m, 2, 6, 1, 0.2, 2.0);
  EXPECT_EQ(thin.m[0][2], 100.0);
  EXPECT_EQ(thin.m[1][2], 0.0);
}

TEST(AniDiff, ChecksSettings) {
  struct {
    // Each case gives the window half-length, the box count, one box copied into every slot, and
    // the expected code.
    int semiLen, numBoxes;
    int box[4];
    int code;
  } constexpr cases[] = {
      {2, 0, {0, 0, 0, 0}, 0},       {20, 0, {0, 0, 0, 0}, 0},      {21, 0, {0, 0, 0, 0}, -601},
      {0, 0, {0, 0, 0, 0}, -605},    {-3, 0, {0, 0, 0, 0}, -605},   {2, 9, {0, 0, 1, 1}, -603},
      {2, 1, {0, 0, 9, 9}, 0},       {2, 1, {0, 0, 10, 9}, -602},   {2, 1, {0, 0, 9, 11}, -602},
      {2, 1, {3, 0, 3, 5}, -602},    {2, 1, {0, 4, 5, 2}, -602},    {2, 1, {-1, 0, 5, 5}, -602},
      {2, 1, {0, -1, 5, 5}, -602},
  };
  for (const auto &c : cases) {
    Rec r(10, 11, 5, 2.0, 0.2, c.semiLen);
    r.a.numBoxes = c.numBoxes;
    // Every slot gets the case's box, so only `numBoxes` decides which boxes are checked. The zero
    // boxes pass when `numBoxes` is 0, even though a box whose start equals its end is refused.
    for (int k = 0; k < NUMBOXMAX; ++k)
      for (int q = 0; q < 4; ++q) r.a.indBoxes[k][q] = c.box[q];
    // The table shows the limits. On this 10 x 11 image, half-lengths 1 to 20 pass, 21 gives -601
    // and values of 0 or less give -605. A box ending at 9, 9 passes, while a first end of 10 or a
    // second end of 11 gives -602. Equal or reversed corners and negative starts also give -602,
    // and `numBoxes` 9 gives -603.
    EXPECT_EQ(checkAniDif(&r.a), c.code) << c.semiLen << " " << c.numBoxes << " " << c.box[2];
  }
}

TEST(AniDiff, ConstantImageStaysConstant) {
  for (int filter : {0, 1})
    for (int bc : {0, 1}) {
      Rec r(16, 13, 25, 2.0, 0.2, 2);
      r.a.flagFilter = filter;
      r.a.flagBC = bc;
      // A box reaching row 15 and column 12 of the 16 x 13 image is accepted.
      r.box(0, 0, 0, 15, 12);
      r.box(1, 3, 4, 8, 6);
      ASSERT_EQ(checkAniDif(&r.a), 0);
      ASSERT_EQ(allAniDiff(&r.a), 0);
      for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 13; ++j) r.a.img[i][j] = 321.25;
      ASSERT_EQ(aniDiff(&r.a), 0);
      for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 13; ++j) ASSERT_EQ(r.a.img[i][j], 321.25);
      for (int k = 0; k < 2; ++k)
        for (int t = 0; t < 25; ++t) ASSERT_DOUBLE_EQ(r.a.boxAverage[k][t], 321.25);
    }
}

TEST(AniDiff, ConservesTheMeanAwayFromFixedBorders) {
  /* Far from the fixed border rows and columns, in the law's linear limit
   * (large K: every pair of fluxes cancels), the total intensity is
   * conserved, and so is the mean of the interior box at every sample. */
  const int R = 40, C = 40;
  for (int filter : {0, 1}) {
    // K of 1e9 makes the edge-stopping factor negligible, giving the linear limit.
    Rec r(R, C, 20, 1e9, 0.2, 2);
    r.a.flagFilter = filter;
    r.box(0, 1, 1, R - 1, C - 1);
    ASSERT_EQ(allAniDiff(&r.a), 0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 400.0);
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < C; ++j) r.a.img[i][j] = (i >= 16 && i < 24 && j >= 16 && j < 24) ? 200 + u(rng) : 100;
    const double before = r.sum(0, 0, R, C);
    ASSERT_EQ(aniDiff(&r.a), 0);
    EXPECT_NEAR(r.sum(0, 0, R, C), before, 1e-9 * before);
    // The 2C + 2(R - 2) = 156 border pixels stay at 100. The interior box covers rows and columns
    // 1 to 38, so its 38 x 38 = 1444 pixels share the rest of the total.
    const double interior = (before - (2 * C + 2 * (R - 2)) * 100.0) / ((R - 2) * (C - 2));
    for (int t = 0; t < 20; ++t) EXPECT_NEAR(r.a.boxAverage[0][t], interior, 1e-9 * interior) << t;
    /* and the blob has spread */
    EXPECT_GT(r.a.img[14][20], 101.0);
  }
}

/* Mean jump between the two column halves, and the spread of the pixels
 * along each half's columns, on a step image. */
struct StepStats {
  double jump, noise;
};
// The jump is the mean of column C/2 minus the mean of column C/2 - 1, over rows 2 to R - 3. The
// noise is the rms deviation of each column from its own mean, over columns 3 to C - 4 without the
// six columns around the step. For C = 40 that is 28 columns of 36 rows.
StepStats stepStats(Real **img, int R, int C) {
  double left = 0, right = 0, var = 0;
  int n = 0;
  for (int i = 2; i < R - 2; ++i) {
    left += img[i][C / 2 - 1];
    right += img[i][C / 2];
  }
  left /= R - 4;
  right /= R - 4;
  for (int j = 3; j < C - 3; ++j) {
    if (j >= C / 2 - 3 && j < C / 2 + 3) continue;
    double m = 0;
    for (int i = 2; i < R - 2; ++i) m += img[i][j];
    m /= R - 4;
    for (int i = 2; i < R - 2; ++i) var += (img[i][j] - m) * (img[i][j] - m);
    n += R - 4;
  }
  return {right - left, sqrt(var / n)};
}

TEST(AniDiff, SmoothsAlongAnEdgeMoreThanAcross) {
  const int R = 40, C = 40;
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<double> start(R * C);
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) start[i * C + j] = (j < C / 2 ? 100.0 : 300.0) + noise(rng);
  // Both runs start from the same noisy step image and use semiLen 1 and 60 samples. Only K
  // differs.
  auto run = [&](double K, StepStats *before) {
    Rec r(R, C, 60, K, 0.2, 1);
    EXPECT_EQ(allAniDiff(&r.a), 0);
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < C; ++j) r.a.img[i][j] = start[i * C + j];
    *before = stepStats(r.a.img, R, C);
    EXPECT_EQ(aniDiff(&r.a), 0);
    return stepStats(r.a.img, R, C);
  };
  StepStats b0, b1;
  const StepStats edge = run(20.0, &b0);   /* edge-stopping law */
  const StepStats linear = run(1e9, &b1);  /* plain diffusion */
  // The clean step is 300 - 100 = 200, so a measured start above 190 shows the noise has not
  // hidden it.
  EXPECT_GT(b0.jump, 190.0);
  EXPECT_LT(edge.noise, 0.4 * b0.noise);   /* noise along the edge smoothed */
  EXPECT_GT(edge.jump, 0.85 * b0.jump);    /* the step across it kept */
  EXPECT_LT(linear.jump, 0.5 * b1.jump);   /* plain diffusion blurs it */
}

TEST(AniDiff, SingleSampleLeavesTheImage) {
  // With a single sample, `aniDiff` must leave the image as it is and only record the box mean.
  Rec r(8, 9, 1, 2.0, 0.2, 2);
  r.box(0, 1, 2, 5, 7);
  ASSERT_EQ(allAniDiff(&r.a), 0);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 9; ++j) r.a.img[i][j] = i * 9 + j;
  ASSERT_EQ(aniDiff(&r.a), 0);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 9; ++j) ASSERT_EQ(r.a.img[i][j], i * 9 + j);
  // Box (1, 2, 5, 7) covers rows 1 to 4 and columns 2 to 6, which is 20 pixels.
  EXPECT_DOUBLE_EQ(r.a.boxAverage[0][0], r.sum(1, 2, 5, 7) / 20.0);
}

TEST(AniDiff, CopyToShortAndBack) {
  unsigned short **img = KyAlloc2D<unsigned short>(1, 5);
  Real **res = KyAlloc2D<Real>(1, 5);
  const unsigned short in[5] = {12, 12, 12, 3, 0};
  const Real r[5] = {10.4, 10.5, NAN, -1e12, 65535.7};
  for (int j = 0; j < 5; ++j) {
    img[0][j] = in[j];
    res[0][j] = r[j];
  }
  // `img` becomes the absolute difference from `res`, limited to 0..65535.
  aniDiffCopyImg2ushort(img, res, 1, 5);
  // The expectations match `res` being rounded before the difference is taken: 12 - 10 = 2 and 12
  // - 11 = 1. Rounding the differences 1.6 and 1.5 could not give 2 and 1.
  EXPECT_EQ(img[0][0], 2);
  EXPECT_EQ(img[0][1], 1);
  EXPECT_EQ(img[0][2], 12);    /* not a number counts as 0 */
  EXPECT_EQ(img[0][3], 65535); /* limited to 16 bits */
  EXPECT_EQ(img[0][4], 65535);  /* |0 - 65536| limited */
  // The copy back turns the stored difference into the real matrix.
  aniDiffCopyImg(res, img, 1, 5);
  EXPECT_EQ(res[0][0], 2.0);
  KyFree(img);
  KyFree(res);
}

TEST(AniDiff, AndCopyOnASmoothImageGivesZero) {
  const int R = 12, C = 15;
  unsigned short **img = KyAlloc2D<unsigned short>(R, C);
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) img[i][j] = (unsigned short)(1000 + 7 * j); /* a ramp: every flux cancels */
  Rec r(R, C, 30, 2.0, 0.2, 2);
  // No `allAniDiff` is called first, and the call still succeeds.
  ASSERT_EQ(aniDiffAndCopy(&r.a, img), 0);
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) ASSERT_LE(img[i][j], 1) << i << "," << j;
  /* with plain diffusion (large K) a particle leaves the filtered image
   * and stays in the difference */
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) img[i][j] = 500;
  img[6][7] = 1500;
  r.a.K = 1e6;
  ASSERT_EQ(aniDiffAndCopy(&r.a, img), 0);
  // With near-linear diffusion the spike of 1500 spreads out, so its difference from the filtered
  // value stays large.
  EXPECT_GT(img[6][7], 900);
  KyFree(img);
}

TEST(AniDiff, ArraysFollowTheSettings) {
  Rec r(6, 7, 3, 2.0, 0.2, 1);
  r.box(0, 0, 0, 2, 2);
  ASSERT_EQ(allAniDiff(&r.a), 0);
  // The allocated history and row counts follow `nIt` and `imgRows`.
  EXPECT_EQ(r.a.nItAlloc, 3);
  EXPECT_EQ(r.a.rowsAlloc, 6);
  /* more boxes with the same nIt: the matrix is large enough */
  for (int k = 1; k < NUMBOXMAX; ++k) r.box(k, k % 4, 0, k % 4 + 1, 3);
  ASSERT_EQ(allAniDiff(&r.a), 0);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 7; ++j) r.a.img[i][j] = i;
  ASSERT_EQ(aniDiff(&r.a), 0);
  EXPECT_DOUBLE_EQ(r.a.boxAverage[NUMBOXMAX - 1][0], 3.0);
  /* a size change without allAniDiff is refused, the arrays untouched */
  r.a.imgRows = 9;
  r.a.indBoxes[0][2] = 1;
  // Nine rows exceed the six allocated, so the run is refused until `allAniDiff` reallocates.
  EXPECT_EQ(aniDiff(&r.a), -1);
  ASSERT_EQ(allAniDiff(&r.a), 0);
  EXPECT_EQ(r.a.rowsAlloc, 9);
  /* longer history */
  r.a.nIt = 5;
  // Five samples exceed the three allocated, so the run is refused in the same way.
  EXPECT_EQ(aniDiff(&r.a), -1);
  ASSERT_EQ(allAniDiff(&r.a), 0);
  EXPECT_EQ(r.a.nItAlloc, 5);
  deallocAniDiff(&r.a);
  EXPECT_EQ(r.a.img, nullptr);
  EXPECT_EQ(r.a.boxAverage, nullptr);
  // After `deallocAniDiff`, all three allocated sizes are back to zero.
  EXPECT_EQ(r.a.nItAlloc + r.a.rowsAlloc + r.a.colsAlloc, 0);
}

TEST(AniDiff, SavesTheBoxMeans) {
  Rec r(10, 10, 4, 2.0, 0.2, 2);
  r.box(0, 0, 0, 5, 5);
  r.box(1, 4, 4, 9, 9);
  ASSERT_EQ(allAniDiff(&r.a), 0);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) r.a.img[i][j] = (i + j) % 3 == 0 ? 50 : 10;
  ASSERT_EQ(aniDiff(&r.a), 0);
  char tmpl[] = "/tmp/kovra_anidiff_XXXXXX";
  // `mkdtemp` replaces the X's in place, so `tmpl` then names the new directory.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/boxes.plt";
  ASSERT_EQ(aniDiffSaveVectors(&r.a, path.c_str()), 0);
  char **names = nullptr;
  float ***vars = nullptr;
  int I = 0, J = 0, nvar = 0;
  ASSERT_EQ(Tecinput(path.c_str(), &names, &I, &J, &vars, &nvar), 0);
  EXPECT_EQ(I, 4);
  EXPECT_EQ(J, 2);
  ASSERT_EQ(nvar, 1);
  // Tecinput's names are 1-based.
  EXPECT_STREQ(names[1], "Average");
  for (int k = 0; k < 2; ++k)
    for (int t = 0; t < 4; ++t) EXPECT_NEAR(vars[0][k + 1][t + 1], r.a.boxAverage[k][t], 1e-3);
  DeallocTecinput(names, vars, nvar);
  // A path whose directory does not exist gives -11.
  EXPECT_EQ(aniDiffSaveVectors(&r.a, (std::string(tmpl) + "/no/such/dir.plt").c_str()), -11);
  unlink(path.c_str());
  rmdir(tmpl);
}

}  // namespace
