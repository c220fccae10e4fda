/*
 * Exercises the dense velocity predictors reached through Extrapolate_Vel. A PredictState builds a
 * PIV_State holding one pass's grid, with node values set from functions of the node's pixel
 * position, and padded dense u/v arrays. The tests then call Extrapolate_Vel, or a single
 * predictor, and read uPix and vPix back. IntVel selects the predictor from kCodes, and some
 * IntAtt values leave the dense fields untouched. The checks cover constant and linear fields,
 * writes kept to the image, concurrent runs, the displacement limit, the low-pass filter,
 * degenerate grids, the triangle interpolants and the moving-window bilinear predictor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "core/amalloc.h"
#include "kernels/fftcorr.h"
#include "kernels/fftfilter.h"
#include "piv/piv_records.h"
#include "piv/predict.h"

namespace {

/* An engine state holding a grid result of one pass and the dense fields. */
struct PredictState {
  PIV_State s{};
  // One-entry window vectors that the state points to; they live as long as the object.
  int hvec[1], wvec[1];
  PredictState(int H, int W, int h, int w, int step_r, int step_c, int code) {
    s.ImgH = H;
    s.ImgW = W;
    s.HCellaEff = s.HCella = h;
    s.WCellaEff = s.WCella = w;
    s.HOverlap = step_r;
    s.WOverlap = step_c;
    // Grid size of the pass: with H 100, h 16 and step 8, NRig = 84/8 + 1 = 11.
    s.NRig = (H - h) / step_r + 1;
    s.NCol = (W - w) / step_c + 1;
    s.IntAtt = 5;
    s.IntVel = code;
    hvec[0] = h;
    wvec[0] = w;
    s.HCellaVec = hvec;
    s.WCellaVec = wvec;
    // The grid matrices are 1-based with spare rows and columns, hence the +3.
    s.u = KyAlloc2D<Vok_Real>(s.NRig + 3, s.NCol + 3);
    s.v = KyAlloc2D<Vok_Real>(s.NRig + 3, s.NCol + 3);
    s.uPix = fftw_alloc2D(W + 2, H + 2);
    s.vPix = fftw_alloc2D(W + 2, H + 2);
    // NaN everywhere, so a pixel the predictor leaves unwritten fails the comparisons.
    SetDense(NAN);
  }
  ~PredictState() {
    handmade_aligned_free(s.u);
    handmade_aligned_free(s.v);
    handmade_aligned_free(s.uPix);
    handmade_aligned_free(s.vPix);
  }
  // Pixel position of node r is the centre of its window, (HCellaEff-1)/2 plus r-1 steps; with h
  // 16 and step 8 the nodes lie at rows 7.5, 15.5, 23.5 and so on.
  float NodeY(int r) const { return (s.HCellaEff - 1) * 0.5f + (r - 1) * s.HOverlap; }
  float NodeX(int c) const { return (s.WCellaEff - 1) * 0.5f + (c - 1) * s.WOverlap; }
  /* Grid values from functions of the node's pixel position (row, column). */
  void SetGrid(const std::function<double(double, double)> &fu,
               const std::function<double(double, double)> &fv) {
    for (int r = 1; r <= s.NRig; ++r)
      for (int c = 1; c <= s.NCol; ++c) {
        s.u[r][c] = (float)fu(NodeY(r), NodeX(c));
        s.v[r][c] = (float)fv(NodeY(r), NodeX(c));
      }
  }
  /* Every float of the padded dense arrays (padding included). */
  void SetDense(float x) {
    // Row length of the padded arrays in floats is 2*((ImgW+2)/2+1), for example 94 for ImgW 90,
    // so the floats beyond column ImgW+1 are set as well.
    const int P = 2 * ((s.ImgW + 2) / 2 + 1);
    for (int i = 0; i < s.ImgH + 2; ++i)
      for (int j = 0; j < P; ++j) s.uPix[i][j] = s.vPix[i][j] = x;
  }
};

double Lin(double y, double x) { return 1.5 + 0.02 * x - 0.035 * y; }
double LinV(double y, double x) { return -0.7 - 0.01 * x + 0.025 * y; }

// IntVel codes of the predictors under test.
const int kCodes[] = {1, 2, 3, 4, 5, 52, 53, 57};

TEST(PredictVelocity, UniformGridGivesAUniformDenseField) {
  for (int code : kCodes)
    for (auto [h, w] : {std::pair{16, 16}, {15, 17}}) {
      PredictState st(100, 90, h, w, 8, 7, code);
      // A constant grid must give the same constant at every pixel, both between nodes and beyond
      // the outer ones.
      st.SetGrid([](double, double) { return 2.25; }, [](double, double) { return -1.5; });
      ASSERT_EQ(Extrapolate_Vel(&st.s), 0) << code;
      for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 90; ++j) {
          ASSERT_NEAR(st.s.uPix[i][j], 2.25f, 2e-4) << "code " << code << " at " << i << "," << j;
          ASSERT_NEAR(st.s.vPix[i][j], -1.5f, 2e-4) << "code " << code;
        }
    }
}

/* A field linear in row and column: reproduced everywhere (also beyond the
 * outermost window centres) by the bilinear and triangle predictors; in the
 * part of the image that the scheme's boundary rule leaves exact by the
 * others (they hold values beyond the outer nodes). */
TEST(PredictVelocity, LinearGridIsReproduced) {
  struct Case {
    int code;
    int margin; /* pixels from the image border not checked */
    double tol;
  } cases[] = {{1, 0, 1e-4}, {2, 0, 1e-4}, {3, 16, 1e-3}, {4, 40, 2e-2},
               {5, 48, 2e-3}, {52, 48, 1e-3}, {53, 48, 1e-3}, {57, 72, 1e-3}};
  // margin leaves out a border of that many pixels, where a scheme's end rule holds values beyond
  // the outer nodes and departs from the linear field; tol bounds the error elsewhere.
  for (const Case &c : cases)
    for (auto [h, w] : {std::pair{16, 16}, {15, 17}}) {
      const int H = 256, W = 240;
      // Image of 256x240 pixels with step 8 in both directions.
      PredictState st(H, W, h, w, 8, 8, c.code);
      st.SetGrid(Lin, LinV);
      ASSERT_EQ(Extrapolate_Vel(&st.s), 0);
      double worst = 0.0;
      for (int i = c.margin; i < H - c.margin; ++i)
        for (int j = c.margin; j < W - c.margin; ++j) {
          worst = std::max(worst, std::fabs(st.s.uPix[i][j] - Lin(i, j)));
          worst = std::max(worst, std::fabs(st.s.vPix[i][j] - LinV(i, j)));
        }
      EXPECT_LT(worst, c.tol) << "code " << c.code << " window " << h << "x" << w;
    }
}

TEST(PredictVelocity, BandLimitedWritesExactlyTheImage) {
  for (int code : {3, 4})
    for (auto [h, w] : {std::pair{16, 16}, {15, 17}, {16, 9}}) {
      const int H = 70, W = 61;
      PredictState st(H, W, h, w, 6, 5, code);
      st.SetGrid([](double y, double x) { return std::sin(0.05 * x) + 0.01 * y; },
                 [](double y, double x) { return std::cos(0.04 * y) - 0.02 * x; });
      // Sentinel value: every pixel inside the image must lose it, and every padding float must
      // keep it.
      st.SetDense(-1234.0f);
      ASSERT_EQ(Extrapolate_Vel(&st.s), 0);
      for (int i = 0; i < H + 2; ++i)
        for (int j = 0; j < W + 2; ++j) {
          // Only the ImgH x ImgW block is image; rows H and H+1 and columns W and W+1 are padding.
          const bool inside = i < H && j < W;
          if (inside) {
            ASSERT_NE(st.s.uPix[i][j], -1234.0f) << i << "," << j;
            ASSERT_TRUE(std::isfinite(st.s.uPix[i][j]));
          } else {
            ASSERT_EQ(st.s.uPix[i][j], -1234.0f) << i << "," << j;
            ASSERT_EQ(st.s.vPix[i][j], -1234.0f);
          }
        }
      /* Before the first centres the first node's value is held. */
      for (int i = 0; i < h / 2; ++i)
        for (int j = 0; j < w / 2; ++j) ASSERT_FLOAT_EQ(st.s.uPix[i][j], st.s.u[1][1]);
    }
}

TEST(PredictVelocity, ConcurrentBandLimitedRunsAreIndependent) {
  auto run = [](int H, int W, int h, std::vector<float> &out) {
    // Square windows, half-window steps and code 4; each run has its own state.
    PredictState st(H, W, h, h, h / 2, h / 2, 4);
    st.SetGrid([](double y, double x) { return std::sin(0.03 * x + 0.02 * y); },
               [](double y, double x) { return std::cos(0.02 * x - 0.03 * y); });
    // Twenty repeated calls widen the time in which the two threads overlap; the middle row is
    // kept as the result.
    for (int k = 0; k < 20; ++k) Extrapolate_Vel_ZeroPadAD(&st.s);
    out.assign(st.s.uPix[H / 2], st.s.uPix[H / 2] + W);
  };
  std::vector<float> aloneA, aloneB, parA, parB;
  run(128, 100, 16, aloneA);
  run(90, 150, 12, aloneB);
  std::thread ta([&] { run(128, 100, 16, parA); });
  std::thread tb([&] { run(90, 150, 12, parB); });
  ta.join();
  tb.join();
  // The rows from the concurrent runs must equal those computed alone, bit for bit.
  EXPECT_EQ(parA, aloneA);
  EXPECT_EQ(parB, aloneB);
}

TEST(PredictVelocity, NoDeformationLeavesTheFieldsUntouched) {
  for (int att : {0, 3, 4}) {
    PredictState st(64, 64, 16, 16, 8, 8, 1);
    // With these IntAtt values the sentinel 100 survives, even with the filter and the limit bit
    // set.
    st.s.IntAtt = att;
    st.s.FlagFilt = 1;
    st.s.FlagAttivaValSN = 4;
    st.SetGrid(Lin, LinV);
    st.SetDense(100.0f);
    ASSERT_EQ(Extrapolate_Vel(&st.s), 0);
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j) ASSERT_EQ(st.s.uPix[i][j], 100.0f) << att;
  }
}

TEST(PredictVelocity, LimitFollowsTheFirstWindow) {
  // Windows of 64 rows and 32 columns: the limit is half the first window, 16 for u along x and 32
  // for v along y.
  PredictState st(40, 40, 64, 32, 8, 8, 0);
  st.s.HCellaVec[0] = 64;
  st.s.WCellaVec[0] = 32;
  st.s.NRig = st.s.NCol = 2;
  // Bit 4 turns the limit on; bit 2 alone leaves the values as they are.
  st.s.FlagAttivaValSN = 4 | 2;
  st.SetDense(0.0f);
  st.s.uPix[3][4] = -20.0f;
  st.s.uPix[3][5] = 20.0f;
  st.s.uPix[3][6] = 15.0f;
  st.s.vPix[7][1] = 40.0f;
  st.s.vPix[7][2] = -33.0f;
  st.s.vPix[7][3] = -31.0f;
  ASSERT_EQ(Extrapolate_Vel(&st.s), 0); /* IntVel 0: no prediction, the limit applies */
  // -20 and 20 are clamped to -16 and 16, and 15 lies inside and is kept; for v, 40 and -33 go to
  // ±32 while -31 stays.
  EXPECT_EQ(st.s.uPix[3][4], -16.0f);
  EXPECT_EQ(st.s.uPix[3][5], 16.0f);
  EXPECT_EQ(st.s.uPix[3][6], 15.0f);
  EXPECT_EQ(st.s.vPix[7][1], 32.0f);
  EXPECT_EQ(st.s.vPix[7][2], -32.0f);
  EXPECT_EQ(st.s.vPix[7][3], -31.0f);
  st.s.FlagAttivaValSN = 2; /* bit 4 off: no limit */
  st.s.uPix[3][4] = -20.0f;
  ASSERT_EQ(Extrapolate_Vel(&st.s), 0);
  EXPECT_EQ(st.s.uPix[3][4], -20.0f);
}

TEST(PredictVelocity, LowPassFilterOfTheDenseFields) {
  PredictState st(64, 60, 16, 16, 8, 8, 0); /* IntVel 0: the filter alone */
  st.s.FlagFilt = 1;
  st.s.CutOffH = 18.0f;
  st.s.CutOffW = 12.0f;
  st.s.VelCutH = -1.0f;
  st.s.VelCutW = 0.5f;
  st.SetDense(0.0f);
  Vok_Real **ref = KyAlloc2D<Vok_Real>(64, 60);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 60; ++j) {
      st.s.uPix[i][j] = ref[i][j] = 2.0f + std::sin(1.3f * i) * std::cos(0.9f * j) + 0.01f * j;
      st.s.vPix[i][j] = -1.0f;
    }
  // The same filter applied directly to the reference copy must match Extrapolate_Vel's filtered u
  // bit for bit.
  ASSERT_EQ(FilterAD(ref, 64, 60, 18.0f, 12.0f, -1.0f, 0.5f), 0);
  ASSERT_EQ(Extrapolate_Vel(&st.s), 0);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 60; ++j) {
      ASSERT_EQ(st.s.uPix[i][j], ref[i][j]) << i << "," << j;
      // A constant v passes the low-pass filter almost unchanged.
      ASSERT_NEAR(st.s.vPix[i][j], -1.0f, 1e-4f);
    }
  handmade_aligned_free(ref);
  st.s.FlagFilt = 2; /* the driver's filter of u and v, not this one */
  // A marked pixel that survives shows this filter did not run.
  st.s.uPix[5][5] = 9.0f;
  ASSERT_EQ(Extrapolate_Vel(&st.s), 0);
  EXPECT_EQ(st.s.uPix[5][5], 9.0f);
}

TEST(PredictVelocity, SingleGridLineWritesNothing) {
  for (int code : {1, 5, 53}) {
    // (20-16)/8 + 1 = 1 row of windows leaves nothing to interpolate between rows, so the dense
    // fields keep 7.
    PredictState st(20, 64, 16, 16, 8, 8, code); /* NRig = 1 */
    ASSERT_EQ(st.s.NRig, 1);
    st.SetGrid(Lin, LinV);
    st.SetDense(7.0f);
    ASSERT_EQ(Extrapolate_Vel(&st.s), 0);
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 64; ++j) ASSERT_EQ(st.s.uPix[i][j], 7.0f) << code;
  }
}

TEST(PredictVelocity, ShiftedLinearHoldsBeyondTheOuterShiftedNodes) {
  PredictState st(80, 80, 16, 16, 8, 8, 5);
  st.SetGrid(Lin, LinV);
  ASSERT_EQ(Extrapolate_Vel(&st.s), 0);
  /* The first shifted node lies at column 7.5 + 0.21 * 8: all columns left
   * of it share one value per row. */
  for (int i = 0; i < 80; i += 9)
    for (int j = 1; j <= 9; ++j) EXPECT_EQ(st.s.uPix[i][j], st.s.uPix[i][0]) << i << "," << j;
  // Beyond the first shifted node the values vary again along the row.
  EXPECT_NE(st.s.uPix[40][12], st.s.uPix[40][0]);
}

TEST(PredictVelocity, FailingPrefilterAndBadStates) {
  PredictState st(64, 64, 16, 16, 8, 8, 53);
  st.SetGrid(Lin, LinV);
  // Extrapolate_Vel_BSpline2D returns -1 for degree 21, as Extrapolate_Vel does for a zero row
  // step and for a null state.
  EXPECT_EQ(Extrapolate_Vel_BSpline2D(&st.s, 21), -1);
  st.s.HOverlap = 0;
  EXPECT_EQ(Extrapolate_Vel(&st.s), -1);
  EXPECT_EQ(Extrapolate_Vel(nullptr), -1);
}

TEST(PredictVelocity, TriangleFunctions) {
  using Fn = Vok_Real (*)(int, int, Vok_Real **, Vok_Real *, int, Vok_Real, Vok_Real);
  struct Tri {
    Fn fn;
    int nodes[6][2]; /* (row, column) offsets of c[0..5] */
  } tris[] = {
      {SimplessoSuDx, {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 1}, {0, 2}}},
      {SimplessoSuSx, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 1}, {0, -1}}},
      {SimplessoGiuDx, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 0}, {1, 2}}},
      {SimplessoGiuSx, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {1, -1}}},
  };
  // A full quadratic in x and y: six nodes fix a quadratic, so each triangle interpolant must
  // reproduce it to within rounding.
  auto q = [](double y, double x) { return 0.3 + 0.2 * x - 0.1 * y + 0.05 * x * x - 0.07 * x * y + 0.04 * y * y; };
  Vok_Real **M = KyAlloc2D<Vok_Real>(6, 6);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) M[r][c] = (float)q(r - 2, c - 2); /* origin (2, 2) at (0, 0) */
  for (const Tri &t : tris) {
    Vok_Real c[6];
    // Gather mode (flag 1) copies the six node values around (2, 2) into c and returns 0.
    EXPECT_EQ(t.fn(2, 2, M, c, 1, 0.0f, 0.0f), 0.0f);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c[k], M[2 + t.nodes[k][0]][2 + t.nodes[k][1]]) << k;
    // Evaluation mode (flag 0, no matrix) gives the quadratic through c at local offsets (x, y),
    // including points outside the unit cell.
    for (float x : {-0.5f, 0.0f, 0.3f, 1.0f})
      for (float y : {-0.25f, 0.0f, 0.7f, 1.0f})
        EXPECT_NEAR(t.fn(0, 0, nullptr, c, 0, x, y), q(y, x), 1e-5);
  }
  handmade_aligned_free(M);
}

TEST(PredictVelocity, MovingWindowOnTheSameGridReturnsTheNodes) {
  PredictState st(80, 80, 16, 16, 8, 8, 1);
  // The previous grid equals the current one: same counts, windows and steps, so the moving window
  // must return each node's own value.
  st.s.NRigPrec = st.s.NRig;
  st.s.NColPrec = st.s.NCol;
  st.s.HCellaEffPrec = st.s.WCellaEffPrec = 16;
  st.s.HOverlapPrec = st.s.WOverlapPrec = 8;
  st.SetGrid(Lin, LinV);
  std::vector<float> nodes;
  for (int r = 1; r <= st.s.NRig; ++r)
    for (int c = 1; c <= st.s.NCol; ++c) nodes.push_back(st.s.u[r][c]);
  ASSERT_EQ(Extrapolate_Vel_Bilineare_MovingWindow(&st.s), 0);
  size_t k = 0;
  for (int r = 1; r <= st.s.NRig; ++r)
    for (int c = 1; c <= st.s.NCol; ++c) EXPECT_NEAR(st.s.uPix[r][c], nodes[k++], 1e-5);
}

}  // namespace
