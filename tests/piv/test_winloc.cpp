// Tests of the weighting windows and of the velocity update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/amalloc.h"
#include "piv/winloc.h"

namespace {

// Returns an empty vector whenever WinLoc reports an error or gives no block, so a caller can tell
// failure from a real table. The block is released in every case because WinLoc hands one back
// even for unknown types. The optional code receives the raw return value.
std::vector<float> win(int n, int type, int *code = nullptr) {
  Vok_Real *w = nullptr;
  const int rc = WinLoc(n, type, &w);
  if (code) *code = rc;
  std::vector<float> out;
  if (rc == 0 && w) out.assign(w, w + n);
  handmade_aligned_free(w);
  return out;
}

// Independent double-precision formulas of the window table.
double refWeight(int n, int type, int i) {
  const double PI = 3.14159265358979323846;
  // c is the window centre and t is the distance from it as a fraction of n. For example, with n =
  // 8, c = 3.5: i = 1 gives t = 0.3125, so type 3 gives 0, and i = 2 gives t = 0.1875, so type 3
  // gives 1. This matches {0, 0, 1, 1, 1, 1, 0, 0} in ExactCases.
  const double c = (n - 1) / 2.0;
  const double t = std::fabs(c - i) / n;
  switch (type) {
    case 0: return 1;
    case 1: return (1 - 2 * t) * (1 - 2 * t);
    // Uses (i + 1) / (n + 1) rather than i / (n - 1), so even the end points get a nonzero weight
    // and n = 1 needs no special case.
    case 2: return 0.42 - 0.5 * std::cos(2 * PI * (i + 1) / (n + 1)) + 0.08 * std::cos(4 * PI * (i + 1) / (n + 1));
    case 3: return t <= 0.25 ? 1 : 0;
    case 4: return (i == 0 || i == n - 1) ? 0 : 1;
    case 21:
      return (3 * (1 - 2 * t) * (1 - 2 * t) + 0.15 * std::cos(4 * PI * t) + 0.2 * std::cos(6 * PI * t) +
              0.1 * std::cos(8 * PI * t) + 0.05 * std::cos(10 * PI * t)) /
             3.5;
    case 22: {
      // k is the distance from the nearer end. For n = 4, i = 2 lies past (n - 1) / 2 = 1, so k =
      // 1 and the weight is 2 * 2 / 5 = 0.8, as in e4.
      const int k = i <= (n - 1) / 2 ? i : n - 1 - i;
      return 2.0 * (k + 1) / (n + 1);
    }
    case 23: return 0.5 - 0.5 * std::cos(2 * PI * (i + 1) / (n + 1));
    default: break;
  }
  // Each type from 5 to 10 picks one coefficient row, type 5 taking the first, over x = i / (n -
  // 1) spanning [0, 1]. A single point returns 1 before that division by zero.
  if (type >= 5 && type <= 10) {
    static const double a[6][4] = {{0.42, 0.5, 0.08, 0},
                                   {0.42659071, 0.49656062, 0.07684867, 0},
                                   {0.42323, 0.49755, 0.07922, 0},
                                   {0.44959, 0.49364, 0.05677, 0},
                                   {0.35875, 0.48829, 0.14128, 0.01168},
                                   {0.40217, 0.49703, 0.09392, 0.00183}};
    if (n == 1) return 1.0;
    const double x = double(i) / (n - 1);
    const double *k = a[type - 5];
    return k[0] - k[1] * std::cos(2 * PI * x) + k[2] * std::cos(4 * PI * x) - k[3] * std::cos(6 * PI * x);
  }
  // Every remaining type is taken as a Gaussian with s = (type - 100) / 10. Type 100 gives s = 0
  // and weight 1 everywhere, which is the win(6, 100) expectation. Type 150 gives y = 10 (c - i) /
  // n.
  const double s = (type - 100) / 10.0;
  const double y = 2 * s * (c - i) / n;
  return std::exp(-0.5 * y * y);
}

// A synthetic engine state: image ImgH x ImgW, window H x W, steps sh, sw.
struct VelState {
  PIV_State s{};
  VelState(int imgH, int imgW, int H, int W, int sh, int sw) {
    s.ImgH = imgH;
    s.ImgW = imgW;
    s.HCella = s.HCellaEff = H;
    s.WCella = s.WCellaEff = W;
    s.HOverlap = sh;
    s.WOverlap = sw;
    // Counts the windows that fit along each axis. For example, a 64-pixel image with 16-pixel
    // windows and step 8 gives (64 - 16) / 8 + 1 = 7.
    s.NRig = (imgH - H) / sh + 1;
    s.NCol = (imgW - W) / sw + 1;
    s.IntAtt = 1;
    s.ItAtt = 1;
    s.NIterazioni = 1;
    s.LarMin = 1;
    s.LarMax = 16;
    s.MaxC = 0.4f;
    s.MinC = 0.1f;
    // The grid is read and written from index 1 to NRig and NCol, so three extra rows and columns
    // leave index 0 and spares unused. EmptyWindowOrZeroWeightLeavesVector relies on two spare
    // columns.
    const int gr = s.NRig + 3, gc = s.NCol + 3;
    for (Vok_Real ***m : {&s.u, &s.v, &s.uSec, &s.vSec, &s.FCl, &s.SemiDimAdapt}) *m = KyAlloc2D<Vok_Real>(gr, gc);
    // The predictor rows are wider than the image; for ImgW = 64 they have 2 * (33 + 1) = 68
    // columns. The fill helpers only write [0, ImgH) x [0, ImgW).
    const int padded = 2 * ((imgW + 2) / 2 + 1);
    s.uPix = KyAlloc2D<Vok_Real>(imgH + 2, padded);
    s.vPix = KyAlloc2D<Vok_Real>(imgH + 2, padded);
  }
  ~VelState() {
    // Releases all eight matrices allocated in the constructor.
    for (Vok_Real ***m : {&s.u, &s.v, &s.uSec, &s.vSec, &s.FCl, &s.SemiDimAdapt, &s.uPix, &s.vPix}) KyFree(*m);
  }
  void fillPredictor(float pu, float pv) {
    for (int y = 0; y < s.ImgH; ++y)
      for (int x = 0; x < s.ImgW; ++x) {
        s.uPix[y][x] = pu;
        s.vPix[y][x] = pv;
      }
  }
  void fillRandom(unsigned seed) {
    std::mt19937 g(seed);
    // A fixed seed makes each test repeatable. u and v draw alternately from one generator, so
    // they differ.
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    for (int y = 0; y < s.ImgH; ++y)
      for (int x = 0; x < s.ImgW; ++x) {
        s.uPix[y][x] = d(g);
        s.vPix[y][x] = d(g);
      }
  }
  void setGrid(Vok_Real **m, float val) {
    // Only grid entries 1..NRig by 1..NCol are set; row and column 0 and the spares keep their
    // values.
    for (int i = 1; i <= s.NRig; ++i)
      for (int j = 1; j <= s.NCol; ++j) m[i][j] = val;
  }
  // Snapshot of u and v over the grid.
  std::vector<float> grid(Vok_Real **m) const {
    std::vector<float> out;
    for (int i = 1; i <= s.NRig; ++i)
      for (int j = 1; j <= s.NCol; ++j) out.push_back(m[i][j]);
    return out;
  }
};

// Brute-force weighted mean of the predictor over one vector's window:
// half-sizes hr, hc and lengths mr, mc, weights of type (or plain when
// type < 0).  Returns false when the window has no weight.
bool bruteMean(const PIV_State &s, int i, int j, int hr, int mr, int hc, int mc, int type, double *du, double *dv) {
  // Centre of vector (i, j) in pixels is half the window plus (i - 1) steps. For H = 16, step 8, i
  // = 3 that gives 24. With hr = 8 and mr = 16 the rows run from 16 to 31, which is [cy - 8, cy +
  // 8).
  const int cy = s.HCellaEff / 2 + s.HOverlap * (i - 1), cx = s.WCellaEff / 2 + s.WOverlap * (j - 1);
  const int ys = cy + hr - mr, xs = cx + hc - mc;
  double nu = 0, nv = 0, den = 0;
  for (int y = ys; y < ys + mr; ++y)
    for (int x = xs; x < xs + mc; ++x) {
      // Pixels outside the image add neither value nor weight, yet the weight still follows the
      // position in the full window. A clipped window thus averages its remaining pixels with
      // off-centre weights.
      if (y < 0 || y >= s.ImgH || x < 0 || x >= s.ImgW) continue;
      const double w = type < 0 ? 1.0 : refWeight(mr, type, y - ys) * refWeight(mc, type, x - xs);
      nu += w * s.uPix[y][x];
      nv += w * s.vPix[y][x];
      den += w;
    }
  // den is zero when every pixel lies outside the image or every weight is zero; callers then
  // expect the update to add 0.
  if (den == 0) return false;
  *du = nu / den;
  *dv = nv / den;
  return true;
}

const int kAllTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 21, 22, 23, 100, 115, 150, 200};

}  // namespace

TEST(WinLocTable, ExactCases) {
  EXPECT_EQ(win(5, 0), std::vector<float>(5, 1.0f));
  EXPECT_EQ(win(5, 4), (std::vector<float>{0, 1, 1, 1, 0}));
  EXPECT_EQ(win(8, 3), (std::vector<float>{0, 0, 1, 1, 1, 1, 0, 0}));
  // Type 100 is the Gaussian with s = 0, so it weighs every point 1.
  EXPECT_EQ(win(6, 100), std::vector<float>(6, 1.0f));
  const std::vector<float> t4 = win(4, 22), t5 = win(5, 22);
  const float e4[] = {0.4f, 0.8f, 0.8f, 0.4f};
  const float e5[] = {1 / 3.0f, 2 / 3.0f, 1.0f, 2 / 3.0f, 1 / 3.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(t4[i], e4[i]);
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(t5[i], e5[i]);
}

TEST(WinLocTable, EveryTypeMatchesItsFormula) {
  for (int type : kAllTypes)
    for (int n : {1, 2, 3, 5, 8, 17, 32}) {
      int rc = -9;
      const std::vector<float> w = win(n, type, &rc);
      ASSERT_EQ(rc, 0) << type;
      ASSERT_EQ((int)w.size(), n);
      for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(std::isfinite(w[i])) << "type " << type << " n " << n;
        // The tolerance allows for the float table against these double formulas.
        EXPECT_NEAR(w[i], refWeight(n, type, i), 2e-6) << "type " << type << " n " << n << " i " << i;
      }
    }
}

TEST(WinLocTable, OnePointWindows) {
  // Types that divide by n - 1 give weight 1 for a single point; type 4
  // gives 0 (both ends), which the velocity update treats as no weight.
  for (int type = 5; type <= 10; ++type) EXPECT_EQ(win(1, type), std::vector<float>{1.0f}) << type;
  EXPECT_EQ(win(1, 4), std::vector<float>{0.0f});
  // With n = 1, c = 0 and t = 0, so type 1 gives (1 - 0)^2 = 1.
  EXPECT_EQ(win(1, 1), std::vector<float>{1.0f});
}

TEST(WinLocTable, UnknownTypesAndEmptyWindows) {
  for (int type : {-1, 11, 20, 24, 99, 201, 1000}) {
    Vok_Real *w = nullptr;
    // Unknown types return -2 yet still leave an allocated block in w.
    EXPECT_EQ(WinLoc(8, type, &w), -2) << type;
    EXPECT_NE(w, nullptr);  // the block is the caller's to release
    handmade_aligned_free(w);
  }
  for (int n : {0, -3}) {
    Vok_Real *w = nullptr;
    // A zero or negative length is not an error: the call returns 0 with a non-null block.
    EXPECT_EQ(WinLoc(n, 1, &w), 0);
    EXPECT_NE(w, nullptr);
    handmade_aligned_free(w);
  }
  Vok_Real *w = nullptr;
  ASSERT_EQ(WinLoc(9, 23, &w), 0);
  // The table start is expected on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
  handmade_aligned_free(w);
}

TEST(WinLocAverages, MeanAndExtremes) {
  Vok_Real **m = KyAlloc2D<Vok_Real>(3, 4);
  // Filling m[0][0..11] through the first row pointer treats the 3 x 4 storage as one contiguous
  // run of values from -5 to 6, whose mean is 0.5.
  for (int k = 0; k < 12; ++k) m[0][k] = (Vok_Real)(k - 5);
  float mx = 0, mn = 0;
  EXPECT_FLOAT_EQ(Evaluate_Avg_Max_Min(m, 3, 4, &mx, &mn), 0.5f);
  EXPECT_FLOAT_EQ(mx, 6.0f);
  EXPECT_FLOAT_EQ(mn, -5.0f);
  // -3.5 is the mean of -5, -4, -3, -2, the first rows * cols values in storage order rather than
  // a 2 x 2 corner of the 4-wide rows.
  EXPECT_FLOAT_EQ(Evaluate_Avg(m, 2, 2), -3.5f);
  // Zero rows gives 0 rather than a division by zero.
  EXPECT_FLOAT_EQ(Evaluate_Avg(m, 0, 4), 0.0f);
  KyFree(m);
}

TEST(WinLocUpdate, IntegerShiftCodes) {
  struct Case {
    int code;
    float p;
    float add;
  };
  // Code 4 rounds to the nearest integer (2.6 gives 3, 2.4 gives 2). Code 3 rounds to the nearest
  // even integer through 2 * floor(p / 2 + 0.5): 2.6 gives 2 * floor(1.8) = 2, 3.0 gives 4, and
  // -2.6 gives 2 * floor(-0.8) = -2. Code 0 adds nothing.
  const Case cases[] = {{4, 2.6f, 3}, {4, -2.6f, -3}, {4, 2.4f, 2}, {3, 2.6f, 2}, {3, 3.0f, 4},
                        {3, -2.6f, -2}, {3, 1.0f, 2}, {0, 2.6f, 0}};
  for (const Case &c : cases) {
    VelState vs(64, 64, 16, 16, 8, 8);
    vs.s.IntAtt = c.code;
    vs.setGrid(vs.s.uPix, c.p);  // one value per grid vector for codes 3, 4
    vs.setGrid(vs.s.vPix, -c.p);
    vs.setGrid(vs.s.u, 0.25f);
    vs.setGrid(vs.s.vSec, 0.5f);
    ASSERT_EQ(CorrectVelocity(&vs.s), 0);
    for (int i = 1; i <= vs.s.NRig; ++i)
      for (int j = 1; j <= vs.s.NCol; ++j) {
        // u keeps its 0.25 and gains the shift, while uSec is expected to hold the shift alone.
        EXPECT_FLOAT_EQ(vs.s.u[i][j], 0.25f + c.add) << c.code << " " << c.p;
        EXPECT_FLOAT_EQ(vs.s.uSec[i][j], c.add);
        const double q = -c.p;  // vPix holds -p
        const double addV = c.code == 4 ? std::floor(q + 0.5) : c.code == 3 ? 2 * std::floor(0.5 * q + 0.5) : 0.0;
        EXPECT_FLOAT_EQ(vs.s.v[i][j], (float)addV);
        // vSec is expected to keep its 0.5 and gain the same shift as v.
        EXPECT_FLOAT_EQ(vs.s.vSec[i][j], vs.s.v[i][j] + 0.5f);
      }
  }
}

// Any weighted mean of a constant field is that constant. So for every type, with fixed half-size
// 5 or with adaptive sizing, u must go from 1 to 1 + pu and the other three outputs must equal the
// predictor. Odd window widths and steps (15, 7) are covered too.
TEST(WinLocUpdate, ConstantPredictorAddsItself) {
  const float pu = 1.75f, pv = -0.625f;
  struct Mode {
    int calcVel;
    int semi;
    int adaptive;
  };
  std::vector<Mode> modes;
  for (int type : kAllTypes) {
    modes.push_back({type, 0, 0});
    modes.push_back({type, 5, 0});
    modes.push_back({type, 0, 1});
  }
  for (const Mode &m : modes) {
    VelState vs(80, 72, 16, 15, 8, 7);
    vs.fillPredictor(pu, pv);
    vs.s.FlagCalcVel = m.calcVel;
    vs.s.SemiDimCalcVel = m.semi;
    vs.s.flagAdaptive = m.adaptive;
    // FCl feeds the adaptive sizing in the modes that set flagAdaptive.
    vs.setGrid(vs.s.FCl, 0.5f);
    vs.setGrid(vs.s.u, 1.0f);
    ASSERT_EQ(CorrectVelocity(&vs.s), 0) << m.calcVel;
    for (int i = 1; i <= vs.s.NRig; ++i)
      for (int j = 1; j <= vs.s.NCol; ++j) {
        ASSERT_NEAR(vs.s.u[i][j], 1.0f + pu, 1e-5) << m.calcVel << " " << m.semi << " " << m.adaptive;
        ASSERT_NEAR(vs.s.uSec[i][j], pu, 1e-5);
        ASSERT_NEAR(vs.s.v[i][j], pv, 1e-5);
        ASSERT_NEAR(vs.s.vSec[i][j], pv, 1e-5);
      }
  }
}

TEST(WinLocUpdate, BoxAndWeightedMatchBruteForce) {
  // Window and step combinations: overlapping windows (ring reuse),
  // windows clipped by the image, odd sizes, and steps larger than the
  // update window.
  struct Geo {
    int H, W, sh, sw, semi;
  };
  const Geo geos[] = {{16, 16, 8, 8, 0}, {15, 16, 8, 4, 0}, {16, 15, 4, 8, 12}, {16, 16, 20, 20, 3},
                      {31, 32, 8, 8, 8}, {16, 16, 8, 8, 30}};
  for (const Geo &g : geos)
    for (int type : {0, 1, 3, 9, 22, 130}) {
      VelState vs(72, 88, g.H, g.W, g.sh, g.sw);
      vs.fillRandom(7u + type);
      vs.s.FlagCalcVel = type;
      vs.s.SemiDimCalcVel = g.semi;
      ASSERT_EQ(CorrectVelocity(&vs.s), 0);
      // Without a half-size the window is the whole cell with h = (H + 1) / 2. With one, the
      // length is 2 * semi - H % 2. For H = 31, semi = 8: h = 8 and m = 15, so rows run from cy -
      // 7 to cy + 7.
      const int hr = g.semi > 0 ? g.semi : (g.H + 1) / 2, mr = g.semi > 0 ? 2 * g.semi - g.H % 2 : g.H;
      const int hc = g.semi > 0 ? g.semi : (g.W + 1) / 2, mc = g.semi > 0 ? 2 * g.semi - g.W % 2 : g.W;
      // A window of 2 or fewer points on both axes falls back to the plain mean, as
      // TwoByTwoWindowUsesPlainMean checks. Type 4 would give it no weight.
      const bool weighted = type != 0 && (mr > 2 || mc > 2);
      for (int i = 1; i <= vs.s.NRig; ++i)
        for (int j = 1; j <= vs.s.NCol; ++j) {
          double du = 0, dv = 0;
          // Empty or zero-weight windows are expected to add nothing.
          if (!bruteMean(vs.s, i, j, hr, mr, hc, mc, weighted ? type : -1, &du, &dv)) du = dv = 0;
          ASSERT_NEAR(vs.s.u[i][j], du, 2e-5) << type << " geo " << g.H << "x" << g.W << " at " << i << "," << j;
          ASSERT_NEAR(vs.s.vSec[i][j], dv, 2e-5);
        }
    }
}

TEST(WinLocUpdate, HalfSizeEightWindowPlacement) {
  // SemiDimCalcVel 8, window 32 x 31: rows [c - 8, c + 8), columns
  // [c - 7, c + 8).  With pu = column and pv = row the means are c (columns
  // c - 7 .. c + 7) and c - 0.5 (rows c - 8 .. c + 7).
  VelState vs(128, 128, 32, 31, 16, 16);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      vs.s.uPix[y][x] = (Vok_Real)x;
      vs.s.vPix[y][x] = (Vok_Real)y;
    }
  vs.s.SemiDimCalcVel = 8;
  ASSERT_EQ(CorrectVelocity(&vs.s), 0);
  const int i = 3, j = 3;
  // For i = j = 3: cy = 48 and cx = 47. Rows 40..55 average to 47.5 = cy - 0.5, and columns 40..54
  // average to 47 = cx.
  const int cy = 16 + 16 * (i - 1), cx = 15 + 16 * (j - 1);
  EXPECT_NEAR(vs.s.u[i][j], cx, 1e-4);
  EXPECT_NEAR(vs.s.v[i][j], cy - 0.5, 1e-4);
}

TEST(WinLocUpdate, TwoByTwoWindowUsesPlainMean) {
  // Type 4 on a 2 x 2 window would weigh nothing; the plain mean is used.
  VelState vs(64, 64, 16, 16, 8, 8);
  vs.fillRandom(3u);
  vs.s.FlagCalcVel = 4;
  // Half-size 1 on even 16-pixel windows gives m = 2 on both axes, where type 4 weighs both ends
  // 0.
  vs.s.SemiDimCalcVel = 1;
  ASSERT_EQ(CorrectVelocity(&vs.s), 0);
  for (int i = 1; i <= vs.s.NRig; ++i)
    for (int j = 1; j <= vs.s.NCol; ++j) {
      double du, dv;
      ASSERT_TRUE(bruteMean(vs.s, i, j, 1, 2, 1, 2, -1, &du, &dv));
      EXPECT_NEAR(vs.s.u[i][j], du, 1e-5);
      EXPECT_NEAR(vs.s.v[i][j], dv, 1e-5);
    }
}

TEST(WinLocUpdate, EmptyWindowOrZeroWeightLeavesVector) {
  // Grid columns past the image: their windows hold no pixel.
  {
    VelState vs(64, 64, 16, 16, 8, 8);
    vs.fillPredictor(2.0f, 2.0f);
    // With NCol = 9, column 9 is centred at 8 + 64 = 72, so its window starts at 64, wholly past
    // the 64-pixel image, and u there stays 0. Column 6 is centred at 48, wholly inside, and gains
    // the predictor 2.
    vs.s.NCol += 2;  // the matrices have two spare columns
    for (int type : {0, 1}) {
      vs.s.FlagCalcVel = type;
      vs.setGrid(vs.s.u, 0.0f);
      ASSERT_EQ(CorrectVelocity(&vs.s), 0);
      EXPECT_FLOAT_EQ(vs.s.u[1][vs.s.NCol], 0.0f) << type;
      EXPECT_FLOAT_EQ(vs.s.u[1][vs.s.NCol - 3], 2.0f);
    }
  }
  // Adaptive window of half-size 1 with type 4: weights 0, 0 along each
  // axis; half-size 0: no pixel.
  VelState vs(64, 64, 16, 16, 8, 8);
  vs.fillPredictor(2.0f, 2.0f);
  vs.s.FlagCalcVel = 4;
  for (float half : {1.0f, 0.0f, 0.4f}) {
    // Unlike the fixed-size path, the adaptive update is expected to leave u unchanged for a
    // 2-point type 4 window. It must do the same for half-sizes 0 and 0.4, which leave no pixel.
    vs.s.SemiDimAdapt[2][2] = half;
    vs.s.u[2][2] = 0.5f;
    // Indices 1, 1 address grid entry [2][2], one past the 1-based origin.
    ASSERT_EQ(correctVelocityInternalAdaptive(&vs.s, 1, 1), 0);
    EXPECT_FLOAT_EQ(vs.s.u[2][2], 0.5f) << half;
  }
  vs.s.FlagCalcVel = 0;
  vs.s.SemiDimAdapt[2][2] = 1.0f;
  ASSERT_EQ(correctVelocityInternalAdaptive(&vs.s, 1, 1), 0);
  // Type 0 weighs the constant 2 plainly, so u goes from 0.5 to 2.5.
  EXPECT_FLOAT_EQ(vs.s.u[2][2], 2.5f);
}

TEST(WinLocUpdate, UnknownWeightTypeFails) {
  VelState vs(64, 64, 16, 16, 8, 8);
  vs.fillPredictor(1.0f, 1.0f);
  vs.s.FlagCalcVel = 50;
  const std::vector<float> before = vs.grid(vs.s.u);
  // Type 50 is neither a listed type nor in the Gaussian range, so the update fails with -1 and
  // leaves u as it was.
  EXPECT_EQ(CorrectVelocity(&vs.s), -1);
  EXPECT_EQ(vs.grid(vs.s.u), before);
  vs.s.SemiDimAdapt[1][1] = 3.0f;
  // Indices 0, 0 address entry [1][1], whose half-size was just set, so the failure comes from the
  // weight type and not from an empty window.
  EXPECT_EQ(correctVelocityInternalAdaptive(&vs.s, 0, 0), -1);
  vs.s.flagAdaptive = 1;
  EXPECT_EQ(CorrectVelocity(&vs.s), -1);
}

TEST(WinLocAdaptive, SizeRule) {
  struct Case {
    float x;
    int size;
  };
  // Sizes shrink as x rises: 0.1 or less gives LarMax 16, 0.41 and above give LarMin 1, and the
  // midpoint 0.25 gives 9. 0.4 itself still gives 2.
  const Case cases[] = {{0.4f, 2}, {0.1f, 16}, {0.5f, 1}, {0.41f, 1}, {0.0f, 16}, {0.25f, 9}, {100.0f, 1}};
  for (const Case &c : cases) EXPECT_EQ(GuessLarWinCorVel(1, 16, c.x, 0.4f, 0.1f), c.size) << c.x;
  // Degenerate bounds divide by zero: the size stays in range, no overflow.
  EXPECT_EQ(GuessLarWinCorVel(1, 16, 0.3f, 0.4f, 0.4f), 1);
  EXPECT_EQ(GuessLarWinCorVel(1, 16, 0.5f, 0.4f, 0.4f), 16);
  // A NaN input is expected to give LarMin.
  EXPECT_EQ(GuessLarWinCorVel(1, 16, NAN, 0.4f, 0.1f), 1);
}

TEST(WinLocAdaptive, SizingMatchesBruteForce) {
  VelState vs(96, 96, 16, 15, 8, 8);
  vs.fillRandom(11u);
  // Smooth the field a little so that the sizes spread over the range.
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) vs.s.uPix[y][x] = 0.02f * vs.s.uPix[y][x] + 0.001f * (x - 40) * (x - 40);
  std::mt19937 g(5);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (int i = 1; i <= vs.s.NRig; ++i)
    for (int j = 1; j <= vs.s.NCol; ++j) vs.s.FCl[i][j] = d(g);
  ASSERT_EQ(CalcolaSemiDimAdapt(&vs.s), 0);
  int distinct = 0, last = -1, exact = 0, total = 0;
  for (int i = 1; i <= vs.s.NRig; ++i)
    for (int j = 1; j <= vs.s.NCol; ++j) {
      // With H = 16 and W = 15 the centres are 8 and 7 plus steps of 8. Rows span [cy - 8, cy + 8)
      // and columns [cx - 7, cx + 8), clipped to the image.
      const int cy = 8 + 8 * (i - 1), cx = 7 + 8 * (j - 1);
      const int y0 = std::max(cy + 8 - 16, 0), y1 = std::min(cy + 8, 96);
      const int x0 = std::max(cx + 8 - 15, 0), x1 = std::min(cx + 8, 96);
      double n = 0, su = 0, su2 = 0, sv = 0, sv2 = 0;
      // Pairs each pixel of the leading corner block with its mirror through the window centre, y0
      // + y1 - 1 - y, and averages the two. For y0 = 0, y1 = 16, row 0 pairs with 15 and row 7
      // with 8.
      for (int y = y0; y <= (y0 + y1 - 1) / 2; ++y)
        for (int x = x0; x <= (x0 + x1 - 1) / 2; ++x) {
          const double a = 0.5 * (vs.s.uPix[y][x] + vs.s.uPix[y0 + y1 - 1 - y][x0 + x1 - 1 - x]);
          const double b = 0.5 * (vs.s.vPix[y][x] + vs.s.vPix[y0 + y1 - 1 - y][x0 + x1 - 1 - x]);
          n += 1;
          su += a;
          su2 += a * a;
          sv += b;
          sv2 += b * b;
        }
      // The sample variances of u and v are summed. The size rule then gets var^(1/8) times FCl,
      // using the state's MaxC 0.4 and MinC 0.1.
      const double var = (su2 - su * su / n) / (n - 1) + (sv2 - sv * sv / n) / (n - 1);
      const double q = std::pow(var, 0.125);
      const int expect = GuessLarWinCorVel(1, 16, (float)(q * vs.s.FCl[i][j]), 0.4f, 0.1f);
      EXPECT_NEAR(vs.s.SemiDimAdapt[i][j], expect, 1.0) << i << "," << j;  // rounding at a step edge
      if (vs.s.SemiDimAdapt[i][j] == (float)expect) ++exact;
      ++total;
      if (expect != last) ++distinct;
      last = expect;
    }
  EXPECT_GT(distinct, 3);
  EXPECT_GE(exact * 100, total * 95);
}

TEST(WinLocAdaptive, AdaptiveUpdateMatchesBruteForce) {
  VelState vs(80, 80, 16, 16, 8, 8);
  vs.fillRandom(21u);
  vs.s.flagAdaptive = 1;
  vs.s.NIterazioni = 2;
  vs.s.ItAtt = 2;  // the last pass: adaptive
  vs.s.FlagCalcVel = 23;
  std::mt19937 g(9);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (int i = 1; i <= vs.s.NRig; ++i)
    for (int j = 1; j <= vs.s.NCol; ++j) vs.s.FCl[i][j] = d(g);
  ASSERT_EQ(CorrectVelocity(&vs.s), 0);
  for (int i = 1; i <= vs.s.NRig; ++i)
    for (int j = 1; j <= vs.s.NCol; ++j) {
      // The stored half-size is rounded and must lie in [LarMin, LarMax] = [1, 16]. The window is
      // then 2L by 2L with type 23 weights, even for odd sizes.
      const int L = (int)std::floor(vs.s.SemiDimAdapt[i][j] + 0.5);
      ASSERT_GE(L, 1);
      ASSERT_LE(L, 16);
      double du = 0, dv = 0;
      if (!bruteMean(vs.s, i, j, L, 2 * L, L, 2 * L, 23, &du, &dv)) du = dv = 0;
      ASSERT_NEAR(vs.s.u[i][j], du, 2e-5) << i << "," << j;
      ASSERT_NEAR(vs.s.v[i][j], dv, 2e-5);
    }
}

TEST(WinLocAdaptive, EarlyPassesUseSmallestWindow) {
  // flagAdaptive set but not in its last passes, pass number >= 0: the
  // plain update runs with h = LarMin, m = 2 LarMin - size % 2.
  VelState vs(64, 64, 16, 15, 8, 8);
  vs.fillRandom(4u);
  vs.s.flagAdaptive = 1;
  vs.s.NIterazioni = 3;
  vs.s.ItAtt = 0;
  vs.s.LarMin = 3;
  ASSERT_EQ(CorrectVelocity(&vs.s), 0);
  for (int i = 1; i <= vs.s.NRig; ++i)
    for (int j = 1; j <= vs.s.NCol; ++j) {
      double du, dv;
      // LarMin 3 with H = 16 gives m = 6 rows, and W = 15 gives 2 * 3 - 1 = 5 columns.
      ASSERT_TRUE(bruteMean(vs.s, i, j, 3, 6, 3, 5, -1, &du, &dv));
      ASSERT_NEAR(vs.s.u[i][j], du, 1e-5);
    }
}
