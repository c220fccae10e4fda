#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "piv/peak.h"

namespace {

/* A correlation map (and optional bias weights) in the circular layout of
 * the record.  Every row is its own heap block of exactly W floats, so the
 * sanitizer build catches any read past a row. */
struct PeakMap {
  int W, H;
  std::vector<std::vector<float>> m, b;
  std::vector<float *> mp, bp;
  DatiPicco rec{};

  PeakMap(int w, int h, bool withBias = false, int maxDisp = 0)
      : W(w), H(h), m(h, std::vector<float>(w, 0.0f)), b(h, std::vector<float>(w, 1.0f)) {
    for (auto &row : m) mp.push_back(row.data());
    for (auto &row : b) bp.push_back(row.data());
    rec.W = W;
    rec.H = H;
    rec.CC = mp.data();
    rec.Bias = withBias ? bp.data() : nullptr;
    rec.MaxDispInCC = maxDisp;
    SetLimitiPicco(&rec);
  }
  /* Integer displacement that a column / row stands for. */
  int dx(int c) const { return c > W / 2 ? c - W : c; }
  int dy(int r) const { return r > H / 2 ? r - H : r; }
  /* Element at a displacement (dy, dx), wrapped into the map. */
  float &at(int y, int x) { return m[((y % H) + H) % H][((x % W) + W) % W]; }
  /* Fills every element from f(x, y), with (x, y) the displacement of the
   * element taken as the circular difference nearest to the centre. */
  void fill(std::vector<std::vector<float>> &dst, double cx, double cy,
            const std::function<double(double, double)> &f) {
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        double x = dx(c) - cx, y = dy(r) - cy;
        x -= W * std::round(x / W);
        y -= H * std::round(y / H);
        dst[r][c] = (float)f(x, y);
      }
  }
  void addGaussian(double amp, double cx, double cy, double sigma) {
    std::vector<std::vector<float>> g(m);
    fill(g, cx, cy, [&](double x, double y) {
      return amp * std::exp(-(x * x + y * y) / (2 * sigma * sigma));
    });
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) m[r][c] += g[r][c];
  }
};

struct Result {
  float u, v, uSec, vSec, sn;
};

Result Estimate(fptrDisplacement f, PeakMap &pm) {
  Result res{};
  EXPECT_EQ(f(&pm.rec, &res.u, &res.v, &res.uSec, &res.vSec, &res.sn), 0);
  return res;
}

const fptrDisplacement kEstimators[3] = {spostamenti, spostamenti1, spostamenti2};

/* ---------------------------------------------------------------- limits */

TEST(PeakLimits, FromMaxDispAndBoundedToTheMap) {
  struct Case {
    int k, W, H, lx, ly;
  } cases[] = {
      {0, 32, 32, 2, 2},      {1, 32, 32, 2, 2},      {5, 32, 32, 5, 5},
      {-4, 48, 32, 12, 8},    {-16, 32, 32, 2, 2},    {-1, 32, 32, 16, 16},
      {-1, 48, 33, 24, 16},   {20, 32, 32, 16, 16},   {INT_MAX, 32, 16, 16, 8},
      {INT_MIN, 32, 32, 2, 2}, {3, 3, 2, 1, 1},       {0, 1, 1, 0, 0},
  };
  for (const Case &cs : cases) {
    DatiPicco rec{};
    rec.W = cs.W;
    rec.H = cs.H;
    rec.MaxDispInCC = cs.k;
    ASSERT_EQ(SetLimitiPicco(&rec), 0);
    EXPECT_EQ(rec.Lx, cs.lx) << "k " << cs.k << " W " << cs.W;
    EXPECT_EQ(rec.Ly, cs.ly) << "k " << cs.k << " H " << cs.H;
  }
  EXPECT_EQ(SetLimitiPicco(nullptr), -1);
}

/* ----------------------------------------------------------- peak search */

TEST(PeakSearch, IntegerDisplacementOfTheLargestValue) {
  PeakMap pm(32, 32, false, 5);
  pm.m[2][32 - 3] = 1.0f;  // a single spike: the fits give no offset
  for (fptrDisplacement f : {spostamenti, spostamenti1}) {
    Result r = Estimate(f, pm);
    EXPECT_EQ(pm.rec.RigMax, 2);
    EXPECT_EQ(pm.rec.ColMax, 29);
    EXPECT_FLOAT_EQ(r.u, -3.0f);
    EXPECT_FLOAT_EQ(r.v, 2.0f);
  }
}

/* With W = H = 32 the column (row) 16 is +16 and 17 is -15, with every
 * estimator; a symmetric 3 x 3 blob keeps every fit at offset 0. */
TEST(PeakSearch, WrapAroundConvention) {
  struct Case {
    int r, c;
    float u, v;
  } cases[] = {{0, 16, 16.0f, 0.0f}, {0, 17, -15.0f, 0.0f}, {16, 0, 0.0f, 16.0f},
               {17, 17, -15.0f, -15.0f}, {31, 1, 1.0f, -1.0f}};
  for (const Case &cs : cases)
    for (int e = 0; e < 3; ++e) {
      PeakMap pm(32, 32, false, -1);  // limits reach the whole map
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
          pm.at(cs.r + i, cs.c + j) = 1.0f / (float)((1 << std::abs(i)) * (1 << std::abs(j)));
      Result r = Estimate(kEstimators[e], pm);
      EXPECT_FLOAT_EQ(r.u, cs.u) << "estimator " << e << " at " << cs.r << "," << cs.c;
      EXPECT_FLOAT_EQ(r.v, cs.v) << "estimator " << e << " at " << cs.r << "," << cs.c;
    }
}

TEST(PeakSearch, TiesKeepTheFirstVisitedColumnByColumn) {
  {
    PeakMap pm(16, 16, false, 4);
    pm.m[0][0] = pm.m[1][0] = 2.0f;
    trovamax_TMLim(&pm.rec);
    EXPECT_EQ(pm.rec.RigMax, 0);
    EXPECT_EQ(pm.rec.ColMax, 0);
  }
  {
    // Columns are the outer loop: (1, 0) is visited before (0, 1), and the
    // positive shifts before the negative ones.
    PeakMap pm(16, 16, false, 4);
    pm.m[0][1] = pm.m[1][0] = pm.m[15][15] = 2.0f;
    trovamax_TMLim(&pm.rec);
    EXPECT_EQ(pm.rec.RigMax, 1);
    EXPECT_EQ(pm.rec.ColMax, 0);
    EXPECT_FLOAT_EQ(pm.rec.ValMax, 2.0f);
  }
  {
    // Negative map with [0][0] the largest: the start value holds.
    PeakMap pm(8, 8, false, 2);
    for (auto &row : pm.m)
      for (float &x : row) x = -5.0f;
    pm.m[0][0] = -1.0f;
    trovamax_TMLim(&pm.rec);
    EXPECT_EQ(pm.rec.RigMax, 0);
    EXPECT_EQ(pm.rec.ColMax, 0);
    EXPECT_FLOAT_EQ(pm.rec.ValMax, -1.0f);
  }
}

TEST(PeakSearch, ValueOutsideTheLimitsIsOnlyASecondPeak) {
  PeakMap pm(32, 32, false, 3);
  pm.at(1, -2) = 1.0f;   // inside the limits
  pm.at(-2, 3) = 0.8f;   // inside, but 3 rows from the peak: no second peak
  pm.at(8, -9) = 5.0f;   // outside the limits, larger than all
  trovamax1(&pm.rec);
  EXPECT_EQ(pm.rec.RigMax, 1);
  EXPECT_EQ(pm.rec.ColMax, 30);
  EXPECT_FLOAT_EQ(pm.rec.ValMax, 1.0f);
  EXPECT_EQ(pm.rec.RigSec, 8);
  EXPECT_EQ(pm.rec.ColSec, 23);
  EXPECT_FLOAT_EQ(pm.rec.ValSec, 5.0f);
  EXPECT_FLOAT_EQ(pm.rec.sn, 0.2f);
}

/* Limits far beyond the map (set directly, bypassing SetLimitiPicco) and
 * odd sizes: the search covers the map once and reads nothing outside it
 * (this is what the sanitizer build checks). */
TEST(PeakSearch, HugeLimitsStayInsideTheMap) {
  struct Case {
    int W, H, lim, r, c;
  } cases[] = {{32, 32, 1000000, 16, 16}, {7, 5, INT_MAX, 3, 4}, {8, 6, 40, 3, 4},
               {4, 3, 1000, 2, 3},        {2, 1, 1000, 0, 1}};
  for (const Case &cs : cases) {
    PeakMap pm(cs.W, cs.H);
    for (int r = 0; r < cs.H; ++r)
      for (int c = 0; c < cs.W; ++c) pm.m[r][c] = 0.01f * (float)(r + c);
    pm.m[cs.r][cs.c] = 10.0f;
    pm.rec.Lx = pm.rec.Ly = cs.lim;
    trovamax_TMLim(&pm.rec);
    EXPECT_EQ(pm.rec.RigMax, cs.r) << cs.W << "x" << cs.H;
    EXPECT_EQ(pm.rec.ColMax, cs.c) << cs.W << "x" << cs.H;
    for (int e = 0; e < 3; ++e) {
      pm.rec.Lx = pm.rec.Ly = cs.lim;
      Estimate(kEstimators[e], pm);
    }
  }
  PeakMap pm(16, 16, false, INT_MAX);
  pm.at(-8, 8) = 3.0f;  // row 8 stands for +8: reachable only with limit 8
  EXPECT_EQ(pm.rec.Lx, 8);
  trovamax_TMLim(&pm.rec);
  EXPECT_EQ(pm.rec.RigMax, 8);
  EXPECT_EQ(pm.rec.ColMax, 8);
}

TEST(PeakSearch, EmptyOrMissingMapGivesZeros) {
  DatiPicco rec{};
  rec.ValMax = rec.ValSec = 7.0f;
  rec.RigMax = rec.ColMax = rec.RigSec = rec.ColSec = 3;
  rec.Lx = rec.Ly = 2;
  float u = 1, v = 1, us = 1, vs = 1, sn = 0;
  EXPECT_EQ(spostamenti(&rec, &u, &v, &us, &vs, &sn), 0);
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(vs, 0.0f);
  EXPECT_EQ(sn, 1e7f);
  EXPECT_EQ(rec.ValMax, 0.0f);
  EXPECT_EQ(rec.RigSec, 0);
  PeakMap pm(8, 8);
  pm.rec.H = 0;
  pm.rec.ValSec = 4.0f;
  pm.rec.RigSec = pm.rec.ColSec = 2;
  EXPECT_EQ(trovamax_TMLim1(&pm.rec), 0);
  EXPECT_EQ(pm.rec.ValSec, 0.0f);
  EXPECT_EQ(pm.rec.RigSec, 0);
  EXPECT_EQ(pm.rec.ColSec, 0);
}

/* ------------------------------------------------- second peak, sn rule */

TEST(PeakSecond, ExcludedZoneIsACrossMeasuredCircularly) {
  struct Case {
    int dr, dc;
    bool candidate;
  } cases[] = {{0, 10, false}, {10, 0, false}, {3, 8, false}, {-3, 8, false},
               {8, -3, false}, {4, 4, true},   {-4, -4, true}, {12, -9, true},
               {4, 16, true},  {-16, 4, true}};
  for (const Case &cs : cases) {
    PeakMap pm(32, 32, false, 4);
    pm.at(1, 30) = 1.0f;  // the peak, at (1, -2)
    pm.at(1 + cs.dr, 30 + cs.dc) = 0.5f;
    trovamax1(&pm.rec);
    ASSERT_EQ(pm.rec.RigMax, 1);
    ASSERT_EQ(pm.rec.ColMax, 30);
    if (cs.candidate) {
      EXPECT_FLOAT_EQ(pm.rec.ValSec, 0.5f) << cs.dr << "," << cs.dc;
      EXPECT_FLOAT_EQ(pm.rec.sn, 2.0f);
    } else {
      EXPECT_EQ(pm.rec.ValSec, 0.0f) << cs.dr << "," << cs.dc;
      EXPECT_EQ(pm.rec.RigSec, 0);
      EXPECT_EQ(pm.rec.ColSec, 0);
      EXPECT_EQ(pm.rec.sn, 1e7f);
    }
  }
}

TEST(PeakSecond, SignalToNoiseRule) {
  struct Case {
    float second, sn;
  } cases[] = {{0.25f, 4.0f},    {-0.5f, 1e7f},  // negative values never qualify
               {0.0f, 1e7f},     {1e-22f, 1e7f},  // taken, but too small to divide by
               {2e-21f, 1.0f / 2e-21f}};
  for (const Case &cs : cases) {
    PeakMap pm(16, 16, false, 2);
    for (auto &row : pm.m)
      for (float &x : row) x = -1.0f;  // every other value is <= 0
    pm.m[0][0] = 1.0f;
    pm.m[8][8] = cs.second;
    float u, v, us, vs, sn = 0;
    spostamenti(&pm.rec, &u, &v, &us, &vs, &sn);
    EXPECT_FLOAT_EQ(sn, cs.sn) << cs.second;
    EXPECT_FLOAT_EQ(pm.rec.sn, cs.sn);
    if (cs.second > 0.0f) {
      EXPECT_EQ(pm.rec.RigSec, 8);
    } else {
      EXPECT_EQ(pm.rec.RigSec, 0);
      EXPECT_EQ(pm.rec.ColSec, 0);
      EXPECT_EQ(pm.rec.ValSec, 0.0f);
    }
  }
}

TEST(PeakSecond, ScanAloneAroundAStoredPosition) {
  PeakMap pm(16, 16);
  pm.at(5, 5) = 9.0f;
  pm.at(-2, 6) = 3.0f;  // 3 rows from row -1 (circularly): excluded
  pm.at(7, 7) = 2.0f;
  pm.rec.RigMax = -1;  // a position a 3 x 3 fit may leave behind
  pm.rec.ColMax = 16;  // column 0
  pm.rec.sn = 42.0f;
  trovamax_TMLim1(&pm.rec);
  EXPECT_EQ(pm.rec.RigSec, 5);
  EXPECT_EQ(pm.rec.ColSec, 5);
  EXPECT_FLOAT_EQ(pm.rec.ValSec, 9.0f);
  EXPECT_FLOAT_EQ(pm.rec.sn, 42.0f);  // untouched
  pm.rec.ColMax = 7;  // now column 5 (2 away) is excluded, column 7 too
  trovamax_TMLim1(&pm.rec);
  EXPECT_EQ(pm.rec.ValSec, 0.0f);
}

/* ------------------------------------------------------- sub-pixel fits */

/* Sampled Gaussian peaks at known sub-pixel positions, some near the
 * wrap-around edges; a smaller second Gaussian sits well away.  Estimators
 * 0 and 1 must find both to within 0.01 px. */
TEST(PeakSubpixel, GaussianPeakFoundByEstimators0And1) {
  struct Case {
    int W, H;
    double x, y, sigma, x2, y2;
  } cases[] = {
      {32, 32, 0.3, -0.2, std::sqrt(0.5), 9.0, 8.0},
      {32, 32, -3.3, 2.4, 1.5, 8.2, -9.6},
      {32, 32, -0.45, 0.49, 1.2, 10.3, 10.1},  // peak at column 0, left neighbour W - 1
      {32, 32, 15.7, -15.3, 1.0, 5.5, 4.4},    // across the map edge
      {48, 32, -7.8, 6.35, 2.0, 14.1, -9.7},
  };
  for (const Case &cs : cases)
    for (int e = 0; e < 2; ++e)
      for (bool withBias : {false, true}) {
        PeakMap pm(cs.W, cs.H, withBias, -1);
        pm.addGaussian(1.0, cs.x, cs.y, cs.sigma);
        pm.addGaussian(0.4, cs.x2, cs.y2, cs.sigma);
        Result r = Estimate(kEstimators[e], pm);
        const char *what = e == 0 ? "estimator 0" : "estimator 1";
        EXPECT_NEAR(r.u, cs.x, 0.01) << what << " x " << cs.x;
        EXPECT_NEAR(r.v, cs.y, 0.01) << what << " y " << cs.y;
        EXPECT_NEAR(r.uSec, cs.x2, 0.01) << what << " x2 " << cs.x2;
        EXPECT_NEAR(r.vSec, cs.y2, 0.01) << what << " y2 " << cs.y2;
      }
}

/* The spec case: an exact Gaussian around (0, 0) gives its centre within
 * float precision. */
TEST(PeakSubpixel, ExactGaussianWithinFloatPrecision) {
  for (int e = 0; e < 2; ++e) {
    PeakMap pm(32, 32, true, 4);
    pm.fill(pm.m, 0.3, -0.2, [](double x, double y) { return std::exp(-(x * x + y * y)); });
    Result r = Estimate(kEstimators[e], pm);
    EXPECT_NEAR(r.u, 0.3f, 2e-5f) << e;
    EXPECT_NEAR(r.v, -0.2f, 2e-5f) << e;
  }
}

/* The fits use map x bias: a bias exp(kx*x + ky*y) turns a Gaussian of
 * variance s2 at c into one at c + k*s2, one step away diagonally from the
 * raw peak.  Estimator 0 climbs one column and one row (retaking the column
 * triple on the new row); estimator 1 moves once diagonally. */
TEST(PeakSubpixel, FitsClimbOnTheWeightedMap) {
  const double s2 = 2.0, kx = 0.5, ky = -0.45;
  const double cx = 0.2 + kx * s2, cy = -0.1 + ky * s2;  // (1.2, -1.0)
  for (int e = 0; e < 2; ++e) {
    PeakMap pm(32, 32, true, 4);
    pm.fill(pm.m, 0.2, -0.1, [&](double x, double y) { return std::exp(-(x * x + y * y) / (2 * s2)); });
    pm.fill(pm.b, 0.0, 0.0, [&](double x, double y) { return std::exp(kx * x + ky * y); });
    Result r = Estimate(kEstimators[e], pm);
    EXPECT_NEAR(r.u, cx, 1e-3) << e;
    EXPECT_NEAR(r.v, cy, 1e-3) << e;
    EXPECT_FLOAT_EQ(pm.rec.ValMax, 1.0f * (float)std::exp(-(0.04 + 0.01) / (2 * s2)));
    if (e == 0) {
      EXPECT_EQ(pm.rec.ColMax, 1);
      EXPECT_EQ(pm.rec.RigMax, 31);  // moved position wrapped into the map
    } else {
      EXPECT_EQ(pm.rec.ColMax, 1);
      EXPECT_EQ(pm.rec.RigMax, -1);  // the 3 x 3 fits leave it unwrapped
    }
  }
}

TEST(PeakSubpixel, Estimator0StepsLeftAcrossColumnZero) {
  PeakMap pm(32, 32, true, 4);
  pm.at(0, 0) = 1.0f;
  pm.at(0, -1) = 0.9f;
  pm.at(0, 1) = 0.5f;
  pm.at(0, -2) = 0.3f;
  pm.b[0][31] = 3.0f;  // weighted left neighbour 2.7 > 1.0
  Result r = Estimate(spostamenti, pm);
  EXPECT_EQ(pm.rec.ColMax, 31);
  EXPECT_FLOAT_EQ(pm.rec.ValMax, 1.0f);
  EXPECT_GT(r.u, -1.55f);
  EXPECT_LT(r.u, -0.75f);
  EXPECT_FLOAT_EQ(r.v, 0.0f);
  // Without weights the peak stays at column 0, pulled left.
  pm.rec.Bias = nullptr;
  r = Estimate(spostamenti, pm);
  EXPECT_EQ(pm.rec.ColMax, 0);
  EXPECT_GT(r.u, -0.5f);
  EXPECT_LT(r.u, 0.0f);
}

/* A tilted Gaussian (cross term) needs the alternating row/column fits of
 * estimator 1 to converge on its centre. */
TEST(PeakSubpixel, Estimator1IteratesOnATiltedGaussian) {
  struct Case {
    double x, y, c;
  } cases[] = {{0.3, -0.25, 0.4}, {-2.4, 5.45, -0.6}, {0.45, 0.4, 0.5}};
  for (const Case &cs : cases) {
    PeakMap pm(32, 32, true, 8);
    pm.fill(pm.m, cs.x, cs.y, [&](double x, double y) {
      return std::exp(-(0.5 * x * x + 0.5 * y * y + cs.c * x * y));
    });
    Result r = Estimate(spostamenti1, pm);
    EXPECT_NEAR(r.u, cs.x, 1e-3) << cs.x;
    EXPECT_NEAR(r.v, cs.y, 1e-3) << cs.y;
  }
}

/* A row step makes estimator 0 take the column triple again on the new
 * row, where the peak is shaped differently from the old one. */
TEST(PeakSubpixel, Estimator0RowStepRetakesColumnsOnTheNewRow) {
  PeakMap pm(16, 16, true, 3);
  pm.at(0, 0) = 1.0f;
  pm.at(0, -1) = 0.2f;
  pm.at(0, 1) = 0.5f;
  pm.at(-1, -1) = 0.2f;
  pm.at(-1, 0) = 0.75f;
  pm.at(-1, 1) = 0.6f;
  pm.at(-2, 0) = 0.3f;
  for (float &b : pm.b[15]) b = 2.0f;  // weighted row -1: 0.4, 1.5, 1.2
  const auto gauss = [](double a, double b, double c) {
    a = std::log(a), b = std::log(b), c = std::log(c);
    return (c - a) / (2 * (2 * b - a - c));
  };
  Result r = Estimate(spostamenti, pm);
  EXPECT_EQ(pm.rec.RigMax, 15);
  EXPECT_EQ(pm.rec.ColMax, 0);
  EXPECT_NEAR(r.u, gauss(0.4, 1.5, 1.2), 1e-5);
  EXPECT_NEAR(r.v, -1.0 + gauss(0.3, 1.5, 1.0), 1e-5);
}

/* Samples of a quadratic surface: estimator 2 returns its vertex exactly
 * (up to float rounding), also when the vertex is nearer a neighbour. */
TEST(PeakSubpixel, QuadraticVertexByEstimator2) {
  struct Case {
    double x, y, a, b, c;
  } cases[] = {{0.3, -0.2, 1.0, 2.0, 0.5},
               {-4.4, 3.45, 0.8, 0.6, -0.3},
               {-0.4, -0.45, 1.5, 1.0, 0.9},
               {6.49, -0.49, 0.5, 0.7, 0.0}};
  for (const Case &cs : cases) {
    PeakMap pm(32, 32, true, 8);
    pm.fill(pm.m, cs.x, cs.y, [&](double x, double y) {
      return 100.0 - (cs.a * x * x + cs.b * y * y + cs.c * x * y);
    });
    Result r = Estimate(spostamenti2, pm);
    EXPECT_NEAR(r.u, cs.x, 2e-3) << cs.x;
    EXPECT_NEAR(r.v, cs.y, 2e-3) << cs.y;
  }
}

TEST(PeakSubpixel, FlatNeighbourhood) {
  for (int e = 0; e < 3; ++e) {
    PeakMap pm(16, 16, true, 3);
    for (auto &row : pm.m)
      for (float &x : row) x = 1.0f;
    Result r = Estimate(kEstimators[e], pm);
    if (e < 2) {
      EXPECT_EQ(r.u, 0.0f) << e;
      EXPECT_EQ(r.v, 0.0f) << e;
    } else {
      EXPECT_FALSE(std::isfinite(r.u));
      EXPECT_FALSE(std::isfinite(r.v));
    }
    EXPECT_FLOAT_EQ(r.sn, 1.0f);
    EXPECT_EQ(pm.rec.RigSec, 4);
    EXPECT_EQ(pm.rec.ColSec, 4);
  }
}

TEST(PeakSubpixel, NonFiniteInputGivesNonFiniteDisplacement) {
  PeakMap pm(16, 16, false, 3);
  pm.at(0, 0) = 1.0f;
  pm.at(0, 1) = std::nanf("");
  for (int e = 0; e < 3; ++e) {
    Result r = Estimate(kEstimators[e], pm);
    EXPECT_FALSE(std::isfinite(r.u) && std::isfinite(r.v)) << e;
  }
}

}  // namespace
