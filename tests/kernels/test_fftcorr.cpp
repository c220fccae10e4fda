/*
 * Tests the FFT correlation kernels and their helpers: padded allocators, circular
 * cross-correlation in one, two and three dimensions against brute-force double sums, the
 * fixed-template and energy-divided variants, window normalisation, and results repeated across
 * threads. Each kernel follows a mode protocol on caller-owned buffers and plan handles. Mode 0
 * plans on the given arrays, mode 1 runs on whatever the arrays hold at that moment, and mode -1
 * releases the plans. The result of a plain correlation lands in the second array. The helpers
 * copy double windows into the float padded layout and compute reference results from the same
 * float-rounded values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "core/amalloc.h"
#include "kernels/fftcorr.h"

namespace {

// Row pitch of a real-to-complex buffer, in floats: 5 gives 6, 6 gives 8, 32 gives 34 and 1 gives
// 2, matching the allocation cases below.
int padded(int n) { return 2 * (n / 2 + 1); }
uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

/* Owner of a padded 2-D array. */
struct Pad2 {
  float **a;
  // Pad2 takes (H, W) while fftw_alloc2D takes width first.
  Pad2(int H, int W) : a(fftw_alloc2D(W, H)) {}
  ~Pad2() { handmade_aligned_free(a); }
  Pad2(const Pad2 &) = delete;
  Pad2 &operator=(const Pad2 &) = delete;
  // Returns a row, so A[y][x] indexes like the raw array.
  float *operator[](int r) const { return a[r]; }
};

// Same ownership rule as Pad2, for a 3-D buffer whose last axis is padded to padded(D2).
struct Pad3 {
  float ***a;
  Pad3(int D0, int D1, int D2) : a(fftw3_alloc(D0, D1, D2)) {}
  ~Pad3() { handmade_aligned_free(a); }
  Pad3(const Pad3 &) = delete;
  Pad3 &operator=(const Pad3 &) = delete;
};

using Win = std::vector<std::vector<double>>;

// Values are rounded to float before being stored as double, so the references use exactly what
// the float arrays will hold.
Win randomWin(int H, int W, unsigned seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  Win w(H, std::vector<double>(W));
  for (auto &row : w)
    for (double &v : row) v = (float)u(g);
  return w;
}

// Writes only the first W floats of each row and leaves the padding as it was.
void put(float **a, const Win &w) {
  for (size_t y = 0; y < w.size(); ++y)
    for (size_t x = 0; x < w[y].size(); ++x) a[y][x] = (float)w[y][x];
}

/* R[r][c] = sum A[(y + r) mod H][(x + c) mod W] * B[y][x], in double. */
Win bruteCorr(const Win &A, const Win &B) {
  const int H = (int)A.size(), W = (int)A[0].size();
  Win R(H, std::vector<double>(W, 0.0));
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) R[r][c] += A[(y + r) % H][(x + c) % W] * B[y][x];
  return R;
}

/* Largest |difference| between a padded array and a window. */
double maxDiff(float **a, const Win &w) {
  // Compares only the window, not the padding.
  double d = 0.0;
  for (size_t y = 0; y < w.size(); ++y)
    for (size_t x = 0; x < w[y].size(); ++x) d = std::max(d, std::fabs(a[y][x] - w[y][x]));
  return d;
}

// The strict > keeps the first maximum in row-major order when values tie.
void argMax(float **a, int H, int W, int *r, int *c) {
  *r = *c = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (a[y][x] > a[*r][*c]) *r = y, *c = x;
}

struct Size2 {
  int H, W;
};
// Includes odd sizes, non-square shapes and single rows and columns, whose padded widths differ.
const Size2 kSizes[] = {{32, 32}, {16, 24}, {15, 9}, {9, 15}, {7, 5}, {1, 8}, {6, 1}};

}  // namespace

/* ---- padded arrays ----------------------------------------------------- */

TEST(FftCorrAlloc, PaddedRowsAreContiguousAndAligned) {
  struct Case {
    // P is the expected row pitch, padded(W).
    int W, H, P;
  } cases[] = {{5, 3, 6}, {6, 3, 8}, {32, 32, 34}, {1, 1, 2}, {17, 7, 18}};
  for (const Case &k : cases) {
    float **a = fftw_alloc2D(k.W, k.H);
    ASSERT_NE(a, nullptr);
    // The first row starts on a 64-byte boundary.
    EXPECT_EQ(addr(a[0]) % 64, 0u);
    for (int r = 0; r < k.H; ++r) EXPECT_EQ(a[r], a[0] + (size_t)r * k.P) << k.W << "x" << k.H;
    // Writes over the padding too, so the clear below is checked on the whole run.
    for (int i = 0; i < k.H * k.P; ++i) a[0][i] = 1.0f;  // the whole run is ours
    // Clears the padding as well, not only the W columns.
    fftw_zeroMem2D(k.W, k.H, a);
    for (int i = 0; i < k.H * k.P; ++i) ASSERT_EQ(a[0][i], 0.0f);
    handmade_aligned_free(a);
  }
  // A zero or negative size yields no allocation.
  EXPECT_EQ(fftw_alloc2D(0, 4), nullptr);
  EXPECT_EQ(fftw_alloc2D(4, -1), nullptr);
}

TEST(FftCorrAlloc, ThreeDimensionalLayout) {
  float ***a = fftw3_alloc(3, 4, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(addr(a[0][0]) % 64, 0u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(a[i][j], a[0][0] + (i * 4 + j) * 6);
  for (int i = 0; i < 3 * 4 * 6; ++i) a[0][0][i] = 2.0f;
  // With a fourth argument of 12345, the whole padded run is still cleared.
  fftw3_zeroMem(3, 4, 5, 12345, a);
  for (int i = 0; i < 3 * 4 * 6; ++i) ASSERT_EQ(a[0][0][i], 0.0f);
  handmade_aligned_free(a);
  EXPECT_EQ(fftw3_alloc(3, 0, 5), nullptr);
}

TEST(FftCorrAlloc, TomoLayoutAndFill) {
  const int seven = 7;
  // The arguments are element size, a pointer to the fill value, the number of dimensions and then
  // the sizes. Zero dimensions, the seven-dimension call and a zero size are all refused.
  EXPECT_EQ(amallocFFTTomo(4, &seven, 0, 3), nullptr);
  EXPECT_EQ(amallocFFTTomo(4, &seven, 7, 1, 1, 1, 1, 1, 1, 1), nullptr);
  EXPECT_EQ(amallocFFTTomo(4, &seven, 2, 3, 0), nullptr);

  // One dimension: a plain run of 5 ints, each set to the fill value.
  int *v = static_cast<int *>(amallocFFTTomo(4, &seven, 1, 5));
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], 7);
  handmade_aligned_free(v);

  // 2 x 3 x 4 ints: 2 top pointers, 6 row pointers, then 24 elements.
  int ***t = static_cast<int ***>(amallocFFTTomo(4, &seven, 3, 2, 3, 4));
  ASSERT_NE(t, nullptr);
  const uintptr_t base = addr(t);
  // t[1] follows t[0]'s three row pointers: 2 top pointers + 3 = 5.
  EXPECT_EQ(addr(t[0]), base + 2 * sizeof(void *));
  EXPECT_EQ(addr(t[1]), base + 5 * sizeof(void *));
  // Data begins after all 2 + 6 = 8 pointers and is contiguous in row-major order.
  EXPECT_EQ(addr(t[0][0]), base + 8 * sizeof(void *));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(&t[i][j][k], t[0][0] + (i * 3 + j) * 4 + k);
        EXPECT_EQ(t[i][j][k], 7);
      }
  handmade_aligned_free(t);
}

/* ---- two-dimensional kernels ------------------------------------------- */

TEST(FftCorr2D, MatchesBruteForceCircularCorrelation) {
  // The seed advances with every window, so all windows and sizes differ.
  unsigned seed = 1;
  for (const Size2 s : kSizes) {
    SCOPED_TRACE(::testing::Message() << s.H << "x" << s.W);
    Pad2 A(s.H, s.W), B(s.H, s.W);
    fftwf_plan p[3];
    // Mode 0 only plans on A and B; their contents are filled afterwards.
    ASSERT_EQ(Cross_CorrConPlan(A.a, B.a, s.H, s.W, &p[0], &p[1], &p[2], 0), 0);
    for (int rep = 0; rep < 2; ++rep) {  // plans are reused
      const Win a = randomWin(s.H, s.W, seed++), b = randomWin(s.H, s.W, seed++);
      put(A.a, a);
      put(B.a, b);
      // The correlation replaces B, while A is left holding A's spectrum.
      ASSERT_EQ(Cross_CorrConPlan(A.a, B.a, s.H, s.W, &p[0], &p[1], &p[2], 1), 0);
      // The tolerance grows with the window area, like the rounding of the sums.
      EXPECT_LT(maxDiff(B.a, bruteCorr(a, b)), 1e-5 * s.H * s.W);
      // A keeps its spectrum: DC term is the plain sum, with no imaginary part.
      double sum = 0.0;
      for (const auto &row : a)
        for (double v : row) sum += v;
      // The spectrum is interleaved, so A[0][0] is the real DC term and A[0][1] its imaginary
      // part.
      EXPECT_NEAR(A[0][0], sum, 1e-4 * s.H * s.W);
      EXPECT_NEAR(A[0][1], 0.0, 1e-5);
    }
    EXPECT_EQ(Cross_CorrConPlan(A.a, B.a, s.H, s.W, &p[0], &p[1], &p[2], -1), 0);
  }
}

// The peak row and column give the shift modulo the size. For dy = 2 and dx = -3 the peak lands at
// row 2, column W - 3 = 21.
TEST(FftCorr2D, PeakSitsAtTheDisplacement) {
  const int H = 16, W = 24;
  const Win b = randomWin(H, W, 7, 0.0, 1.0);
  struct Case {
    int dy, dx, row, col;
  } cases[] = {{0, 0, 0, 0}, {2, -3, 2, W - 3}, {-5, 4, H - 5, 4}, {7, 11, 7, 11}};
  Pad2 A(H, W), B(H, W);
  fftwf_plan p[3];
  ASSERT_EQ(Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], 0), 0);
  for (const Case &k : cases) {
    // A[y][x] = B[y - dy][x - dx]: A's content is B's moved by (dy, dx).
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        A[y][x] = (float)b[((y - k.dy) % H + H) % H][((x - k.dx) % W + W) % W];
    put(B.a, b);
    ASSERT_EQ(Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], 1), 0);
    int r, c;
    argMax(B.a, H, W, &r, &c);
    EXPECT_EQ(r, k.row) << "shift " << k.dy << "," << k.dx;
    EXPECT_EQ(c, k.col) << "shift " << k.dy << "," << k.dx;
  }
  Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], -1);
}

// The fixed-template kernel reads T only at set-up and correlates each new A against it, leaving
// the result in A. That result must match the plain kernel's result in Q.
TEST(FftCorr2D, UnaFissaEqualsPlainKernel) {
  for (const Size2 s : {Size2{32, 32}, Size2{15, 9}}) {
    const Win tpl = randomWin(s.H, s.W, 99);
    Pad2 A(s.H, s.W), T(s.H, s.W), P(s.H, s.W), Q(s.H, s.W);
    put(T.a, tpl);
    fftwf_plan u[3], p[3];
    ASSERT_EQ(Cross_CorrConPlanUnaFissa(A.a, T.a, s.H, s.W, &u[0], &u[1], &u[2], 0), 0);
    ASSERT_EQ(Cross_CorrConPlan(P.a, Q.a, s.H, s.W, &p[0], &p[1], &p[2], 0), 0);
    for (unsigned w = 0; w < 5; ++w) {
      const Win win = randomWin(s.H, s.W, 200 + w);
      put(A.a, win);
      put(P.a, win);
      // The plain kernel overwrites Q, so the template is copied in again before each run.
      put(Q.a, tpl);
      ASSERT_EQ(Cross_CorrConPlanUnaFissa(A.a, T.a, s.H, s.W, &u[0], &u[1], &u[2], 1), 0);
      ASSERT_EQ(Cross_CorrConPlan(P.a, Q.a, s.H, s.W, &p[0], &p[1], &p[2], 1), 0);
      for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) ASSERT_NEAR(A[y][x], Q[y][x], 1e-5f) << y << "," << x;
    }
    Cross_CorrConPlanUnaFissa(A.a, T.a, s.H, s.W, &u[0], &u[1], &u[2], -1);
    Cross_CorrConPlan(P.a, Q.a, s.H, s.W, &p[0], &p[1], &p[2], -1);
  }
}

// The double correlation leaves corr(S, T) in S, and in B it leaves corr(A, B) divided by
// sqrt(corr(S, T)) where that is positive, or 0 otherwise.
TEST(FftCorr2D, DoubleCorrelationDividesBySqrtEnergy) {
  const int H = 12, W = 10;
  Pad2 A(H, W), B(H, W), S(H, W), T(H, W);
  const Win a = randomWin(H, W, 3), b = randomWin(H, W, 4);
  const Win ones(H, std::vector<double>(W, 1.0));
  const Win s = randomWin(H, W, 5);  // both signs: corr(S, T) crosses zero
  const Win t = randomWin(H, W, 6, 0.0, 1.0);
  struct Case {
    const Win *s, *t;
  } cases[] = {{&ones, &ones}, {&s, &t}};
  for (const Case &k : cases) {
    // T is filled before set-up and never again, like the fixed template.
    put(T.a, *k.t);
    fftwf_plan p[6];
    ASSERT_EQ(Cross_DoppiaCorrConPlan(A.a, B.a, S.a, T.a, H, W, &p[0], &p[1], &p[2], &p[3], &p[4],
                                      &p[5], 0),
              0);
    put(A.a, a);
    put(B.a, b);
    put(S.a, *k.s);
    ASSERT_EQ(Cross_DoppiaCorrConPlan(A.a, B.a, S.a, T.a, H, W, &p[0], &p[1], &p[2], &p[3], &p[4],
                                      &p[5], 1),
              0);
    const Win r = bruteCorr(a, b), e = bruteCorr(*k.s, *k.t);
    int zeros = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // S must hold the brute-force correlation of S with T.
        ASSERT_NEAR(S[y][x], e[y][x], 1e-4);
        ASSERT_TRUE(std::isfinite(B[y][x]));
        if (S[y][x] > 0.0f) {
          ASSERT_NEAR(B[y][x], r[y][x] / std::sqrt((double)S[y][x]), 1e-4);
        } else {
          ASSERT_EQ(B[y][x], 0.0f);  // no energy: 0, never NaN
          ++zeros;
        }
      }
    // With all ones every entry of corr(S, T) is H * W = 120 > 0, so nothing is zeroed. Random
    // signs produce some entries that are not positive.
    if (k.s == &ones) {
      EXPECT_EQ(zeros, 0);
    } else {
      EXPECT_GT(zeros, 0);
    }
    Cross_DoppiaCorrConPlan(A.a, B.a, S.a, T.a, H, W, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], -1);
  }
}

/* ---- one- and three-dimensional kernels -------------------------------- */

TEST(FftCorr1D, MatchesBruteForce) {
  // Includes an odd length and a length of one.
  for (int n : {16, 15, 1}) {
    SCOPED_TRACE(n);
    const Win a = randomWin(1, n, 11), b = randomWin(1, n, 12);
    const Win r = bruteCorr(a, b);
    std::vector<float> va(padded(n)), vb(padded(n));
    for (int i = 0; i < n; ++i) va[i] = (float)a[0][i], vb[i] = (float)b[0][i];
    fftwf_plan p[3];
    ASSERT_EQ(Cross_CorrConPlan1D(va.data(), vb.data(), n, &p[0], &p[1], &p[2], 0), 0);
    ASSERT_EQ(Cross_CorrConPlan1D(va.data(), vb.data(), n, &p[0], &p[1], &p[2], 1), 0);
    // The result lands in vb.
    for (int k = 0; k < n; ++k) EXPECT_NEAR(vb[k], r[0][k], 1e-5);
    EXPECT_EQ(Cross_CorrConPlan1D(va.data(), vb.data(), n, &p[0], &p[1], &p[2], -1), 0);

    // The precomputed second operand: b is transformed once at set-up.
    for (int i = 0; i < n; ++i) va[i] = (float)a[0][i], vb[i] = (float)b[0][i];
    fftwf_plan q[2];
    // b is transformed at set-up, so each run only refills va, and the result comes back in va.
    ASSERT_EQ(Cross_CorrConPlan1DPreeCalcIn2(va.data(), vb.data(), n, &q[0], &q[1], 0), 0);
    for (int rep = 0; rep < 2; ++rep) {
      for (int i = 0; i < n; ++i) va[i] = (float)a[0][i];
      ASSERT_EQ(Cross_CorrConPlan1DPreeCalcIn2(va.data(), vb.data(), n, &q[0], &q[1], 1), 0);
      for (int k = 0; k < n; ++k) EXPECT_NEAR(va[k], r[0][k], 1e-5);
    }
    EXPECT_EQ(Cross_CorrConPlan1DPreeCalcIn2(va.data(), vb.data(), n, &q[0], &q[1], -1), 0);
  }
}

namespace {
using Vol = std::vector<double>;  // D0 x D1 x D2, row-major

Vol randomVol(int n, unsigned seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  Vol v(n);
  for (double &x : v) x = (float)u(g);
  return v;
}

// Same rule as bruteCorr on the flattened D0 x D1 x D2 index; cost grows with N squared.
Vol bruteCorr3(const Vol &A, const Vol &B, int D0, int D1, int D2) {
  Vol R(A.size(), 0.0);
  auto at = [&](int i, int j, int k) { return (i * D1 + j) * D2 + k; };
  for (int i = 0; i < D0; ++i)
    for (int j = 0; j < D1; ++j)
      for (int k = 0; k < D2; ++k)
        for (int a = 0; a < D0; ++a)
          for (int b = 0; b < D1; ++b)
            for (int c = 0; c < D2; ++c)
              R[at(i, j, k)] += A[at((a + i) % D0, (b + j) % D1, (c + k) % D2)] * B[at(a, b, c)];
  return R;
}

void put3(float ***a, const Vol &v, int D0, int D1, int D2) {
  for (int i = 0; i < D0; ++i)
    for (int j = 0; j < D1; ++j)
      for (int k = 0; k < D2; ++k) a[i][j][k] = (float)v[(i * D1 + j) * D2 + k];
}
}  // namespace

TEST(FftCorr3D, MatchesBruteForce) {
  // Both even and odd last axes, so both padding cases are covered.
  const int dims[][3] = {{4, 5, 6}, {3, 4, 5}};
  for (const auto &d : dims) {
    const int D0 = d[0], D1 = d[1], D2 = d[2], N = D0 * D1 * D2;
    const Vol a = randomVol(N, 21), b = randomVol(N, 22);
    const Vol r = bruteCorr3(a, b, D0, D1, D2);
    Pad3 A(D0, D1, D2), B(D0, D1, D2);
    fftwf_plan p[3];
    ASSERT_EQ(Cross_CorrConPlan3D(A.a, B.a, D0, D1, D2, &p[0], &p[1], &p[2], 0), 0);
    put3(A.a, a, D0, D1, D2);
    put3(B.a, b, D0, D1, D2);
    ASSERT_EQ(Cross_CorrConPlan3D(A.a, B.a, D0, D1, D2, &p[0], &p[1], &p[2], 1), 0);
    for (int i = 0; i < D0; ++i)
      for (int j = 0; j < D1; ++j)
        for (int k = 0; k < D2; ++k) ASSERT_NEAR(B.a[i][j][k], r[(i * D1 + j) * D2 + k], 1e-4);
    EXPECT_EQ(Cross_CorrConPlan3D(A.a, B.a, D0, D1, D2, &p[0], &p[1], &p[2], -1), 0);

    // Filtered variant: B / sqrt(corr(T, S)) where that is positive, else 0.
    const Vol s = randomVol(N, 23), t = randomVol(N, 24, 0.0, 1.0);
    // The operands are in the order (t, s), so the expected S output is T shifted against S.
    const Vol e = bruteCorr3(t, s, D0, D1, D2);
    Pad3 S(D0, D1, D2), T(D0, D1, D2);
    put3(T.a, t, D0, D1, D2);
    fftwf_plan q[6];
    ASSERT_EQ(Cross_CorrConPlan3D_Filt(A.a, B.a, S.a, T.a, D0, D1, D2, &q[0], &q[1], &q[2], &q[3],
                                       &q[4], &q[5], 0),
              0);
    put3(A.a, a, D0, D1, D2);
    put3(B.a, b, D0, D1, D2);
    put3(S.a, s, D0, D1, D2);
    ASSERT_EQ(Cross_CorrConPlan3D_Filt(A.a, B.a, S.a, T.a, D0, D1, D2, &q[0], &q[1], &q[2], &q[3],
                                       &q[4], &q[5], 1),
              0);
    for (int i = 0; i < D0; ++i)
      for (int j = 0; j < D1; ++j)
        for (int k = 0; k < D2; ++k) {
          const int m = (i * D1 + j) * D2 + k;
          ASSERT_NEAR(S.a[i][j][k], e[m], 1e-4);
          const double want = S.a[i][j][k] > 0.0f ? r[m] / std::sqrt((double)S.a[i][j][k]) : 0.0;
          // The tolerance is relative once the expected value exceeds 1, because dividing by a
          // small sqrt can make values large.
          ASSERT_NEAR(B.a[i][j][k], want, 1e-3 * std::max(1.0, std::fabs(want)));
        }
    EXPECT_EQ(Cross_CorrConPlan3D_Filt(A.a, B.a, S.a, T.a, D0, D1, D2, &q[0], &q[1], &q[2], &q[3],
                                       &q[4], &q[5], -1),
              0);
  }
}

/* ---- the mode protocol ------------------------------------------------- */

namespace {
/* One kernel driven through the protocol: call(mode, valid) runs it on
 * good arrays, or with a zero size when valid is false. */
struct KernelCase {
  const char *name;
  int nHandles;
  // Runs the kernel with the given handles and mode; false replaces one argument with an invalid
  // one.
  std::function<int(fftwf_plan *, int, bool)> call;
};

// The lambdas capture the buffers by value. Each kernel has its own invalid argument: a zero size,
// a negative length, or a null second or template array.
std::vector<KernelCase> kernelCases(float **A, float **B, float **S, float **T, float *a, float *b,
                                    float ***A3, float ***B3, float ***S3, float ***T3) {
  const int H = 8, W = 6, n = 10;
  return {
      {"Cross_CorrConPlan", 3,
       [=](fftwf_plan *p, int m, bool ok) {
         return Cross_CorrConPlan(A, B, H, ok ? W : 0, &p[0], &p[1], &p[2], m);
       }},
      {"Cross_CorrConPlanUnaFissa", 3,
       [=](fftwf_plan *p, int m, bool ok) {
         return Cross_CorrConPlanUnaFissa(A, ok ? B : nullptr, H, W, &p[0], &p[1], &p[2], m);
       }},
      {"Cross_DoppiaCorrConPlan", 6,
       [=](fftwf_plan *p, int m, bool ok) {
         return Cross_DoppiaCorrConPlan(A, B, S, T, ok ? H : 0, W, &p[0], &p[1], &p[2], &p[3],
                                        &p[4], &p[5], m);
       }},
      {"Cross_CorrConPlan1D", 3,
       [=](fftwf_plan *p, int m, bool ok) {
         return Cross_CorrConPlan1D(a, b, ok ? n : 0, &p[0], &p[1], &p[2], m);
       }},
      {"Cross_CorrConPlan1DPreeCalcIn2", 2,
       [=](fftwf_plan *p, int m, bool ok) {
         return Cross_CorrConPlan1DPreeCalcIn2(a, b, ok ? n : -3, &p[0], &p[1], m);
       }},
      {"Cross_CorrConPlan3D", 3,
       [=](fftwf_plan *p, int m, bool ok) {
         return Cross_CorrConPlan3D(A3, B3, 3, ok ? 4 : 0, 5, &p[0], &p[1], &p[2], m);
       }},
      {"Cross_CorrConPlan3D_Filt", 6,
       [=](fftwf_plan *p, int m, bool ok) {
         return Cross_CorrConPlan3D_Filt(A3, B3, S3, ok ? T3 : nullptr, 3, 4, 5, &p[0], &p[1],
                                         &p[2], &p[3], &p[4], &p[5], m);
       }},
  };
}
}  // namespace

TEST(FftCorrPlans, ModeProtocolAndFaults) {
  Pad2 A(8, 6), B(8, 6), S(8, 6), T(8, 6);
  std::vector<float> a(12, 1.0f), b(12, 1.0f);
  Pad3 A3(3, 4, 5), B3(3, 4, 5), S3(3, 4, 5), T3(3, 4, 5);
  for (float **m : {A.a, B.a, S.a, T.a}) fftw_zeroMem2D(6, 8, m);
  for (float ***m : {A3.a, B3.a, S3.a, T3.a}) fftw3_zeroMem(3, 4, 5, 0, m);

  for (const KernelCase &k :
       kernelCases(A.a, B.a, S.a, T.a, a.data(), b.data(), A3.a, B3.a, S3.a, T3.a)) {
    SCOPED_TRACE(k.name);
    fftwf_plan p[6];

    // A failed set-up returns its negative code and leaves null handles
    // (even where the caller's handles held stale values), so running it
    // fails cleanly and releasing it is harmless.
    for (int i = 0; i < 6; ++i) p[i] = reinterpret_cast<fftwf_plan>(uintptr_t(0x10 + i));
    // A failed set-up returns -1 and overwrites every handle it owns with null.
    EXPECT_EQ(k.call(p, 0, false), -1);
    for (int i = 0; i < k.nHandles; ++i) EXPECT_EQ(p[i], nullptr);
    // Running on the nulled handles fails with -1 instead of touching the plans.
    EXPECT_EQ(k.call(p, 1, true), -1);
    EXPECT_EQ(k.call(p, -1, true), 0);

    // A good set-up: unknown modes do nothing; release nulls the handles
    // and a second release or a late run is harmless.
    ASSERT_EQ(k.call(p, 0, true), 0);
    for (int i = 0; i < k.nHandles; ++i) EXPECT_NE(p[i], nullptr);
    // These marks would change if an unknown mode ran anything; a[4] and A[2][1] are checked after
    // modes 2 and -2.
    a.assign(12, 3.0f);
    A[2][1] = 5.0f;
    EXPECT_EQ(k.call(p, 2, true), -1);
    EXPECT_EQ(k.call(p, -2, true), -1);
    EXPECT_EQ(a[4], 3.0f);
    EXPECT_EQ(A[2][1], 5.0f);
    // Even with good plans, a run with the invalid argument is refused.
    EXPECT_EQ(k.call(p, 1, false), -1);
    EXPECT_EQ(k.call(p, 1, true), 0);
    EXPECT_EQ(k.call(p, -1, true), 0);
    for (int i = 0; i < k.nHandles; ++i) EXPECT_EQ(p[i], nullptr);
    // A second release returns 0, and a run after release returns -1.
    EXPECT_EQ(k.call(p, -1, true), 0);
    EXPECT_EQ(k.call(p, 1, true), -1);
  }
  // Null handle addresses are refused, not dereferenced.
  EXPECT_EQ(Cross_CorrConPlan(A.a, B.a, 8, 6, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(Cross_CorrConPlan(A.a, B.a, 8, 6, nullptr, nullptr, nullptr, 1), -1);
  EXPECT_EQ(Cross_CorrConPlan(A.a, B.a, 8, 6, nullptr, nullptr, nullptr, -1), 0);
}

/* ---- normalisation ----------------------------------------------------- */

TEST(FftCorrNorm, NormalizzaFFTThresholds) {
  const int H = 4, W = 4;
  // Each window alternates lo, hi over its 16 samples.
  struct Case {
    float loA, hiA, loB, hiB;
    int expected;
  } cases[] = {
      {1.0f, 5.0f, 1.0f, 5.0f, 0},       // mean 3 exactly, mean square 13: passes
      {-9.0f, 14.0f, 1.0f, 5.0f, -10},   // mean 2.5 < 3 although mean square is large
      {1.0f, 5.0f, -20.0f, 25.0f, -10},  // second window's mean too low
      {3.0f, 3.2f, 1.0f, 5.0f, -10},     // mean square 9.6 < 10
      {7.0f, 7.0f, 1.0f, 5.0f, -10},     // constant window: no energy
      {1.0f, 5.0f, 9.0f, 9.0f, -10},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << k.loA << " " << k.hiA << " " << k.loB << " " << k.hiB);
    Pad2 A(H, W), B(H, W);
    for (int i = 0; i < H * W; ++i) {
      A[i / W][i % W] = (i % 2) ? k.hiA : k.loA;
      B[i / W][i % W] = (i % 2) ? k.hiB : k.loB;
    }
    // The cases show that 3.0 bounds each window's mean from below and 10.0 bounds its mean
    // square. For example, lo 3 and hi 3.2 give a mean square of 9.62 and are rejected. A constant
    // window is rejected whatever its mean, and -10 marks any rejection.
    EXPECT_EQ(NormalizzaFFT(A.a, B.a, H, W, 10.0f, 3.0f), k.expected);
    if (k.expected != 0) {  // rejected couples are left untouched
      for (int i = 0; i < H * W; ++i) {
        ASSERT_EQ(A[i / W][i % W], (i % 2) ? k.hiA : k.loA);
        ASSERT_EQ(B[i / W][i % W], (i % 2) ? k.hiB : k.loB);
      }
    }
  }
  Pad2 A(2, 2), B(2, 2);
  // A zero height returns 0.
  EXPECT_EQ(NormalizzaFFT(A.a, B.a, 0, 2, 10.0f, 3.0f), 0);
}

TEST(FftCorrNorm, NormalisedCouplesCorrelateToTheirCoefficient) {
  const int H = 32, W = 32;
  // Values in [10, 200) satisfy both thresholds, so the normalisation is accepted.
  const Win w = randomWin(H, W, 31, 10.0, 200.0);
  const Win v = randomWin(H, W, 32, 10.0, 200.0);
  Pad2 A(H, W), B(H, W);
  fftwf_plan p[3];
  ASSERT_EQ(Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], 0), 0);

  // A window with a copy of itself: the zero shift is 1, the peak.
  put(A.a, w);
  put(B.a, w);
  ASSERT_EQ(NormalizzaFFT(A.a, B.a, H, W, 10.0f, 3.0f), 0);
  ASSERT_EQ(Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], 1), 0);
  // After normalising both windows, the zero shift of a window with itself is 1.
  EXPECT_NEAR(B[0][0], 1.0f, 1e-4f);
  int r, c;
  argMax(B.a, H, W, &r, &c);
  // The peak sits at shift (0, 0), index 0.
  EXPECT_EQ(r * W + c, 0);

  // Two windows: the zero shift is their correlation coefficient.
  double ma = 0, mb = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ma += w[y][x], mb += v[y][x];
  ma /= H * W, mb /= H * W;
  double sab = 0, saa = 0, sbb = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      sab += (w[y][x] - ma) * (v[y][x] - mb);
      saa += (w[y][x] - ma) * (w[y][x] - ma);
      sbb += (v[y][x] - mb) * (v[y][x] - mb);
    }
  put(A.a, w);
  put(B.a, v);
  ASSERT_EQ(NormalizzaFFT(A.a, B.a, H, W, 10.0f, 3.0f), 0);
  ASSERT_EQ(Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], 1), 0);
  // The zero-shift value must equal the Pearson coefficient, so each window is made zero-mean with
  // unit energy.
  EXPECT_NEAR(B[0][0], sab / std::sqrt(saa * sbb), 1e-4);

  // Single-window normaliser: self-correlation 1 as well.
  put(A.a, w);
  ASSERT_EQ(normalizzSingleMatForFFT(A.a, H, W), 0);
  // Copies only the unpadded part of each row.
  for (int y = 0; y < H; ++y) std::memcpy(B[y], A[y], W * sizeof(float));
  ASSERT_EQ(Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], 1), 0);
  EXPECT_NEAR(B[0][0], 1.0f, 1e-4f);
  Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], -1);
}

TEST(FftCorrNorm, SingleWindowZeroMeanUnitEnergy) {
  const int H = 9, W = 7;
  const Win w = randomWin(H, W, 41, 0.0, 1000.0);
  // A generic lambda, so the same check serves float and double rows.
  auto check = [&](auto **m, const char *what) {
    double s = 0, ss = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) s += m[y][x], ss += (double)m[y][x] * m[y][x];
    EXPECT_NEAR(s, 0.0, 1e-5) << what;
    EXPECT_NEAR(ss, 1.0, 1e-5) << what;
  };
  Pad2 A(H, W), D(H, W);
  put(A.a, w);
  // The out-of-place form writes D and leaves A as it was.
  ASSERT_EQ(normalizzSingleMatForFFTOutOfPlace(A.a, D.a, H, W), 0);
  EXPECT_EQ(maxDiff(A.a, w), 0.0);  // source unchanged
  check(D.a, "out of place");
  ASSERT_EQ(normalizzSingleMatForFFT(A.a, H, W), 0);
  check(A.a, "in place");
  // The in-place and out-of-place results must match bitwise.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(A[y][x], D[y][x]);

  // Double rows are pointers into one contiguous vector.
  std::vector<double> dd(H * W);
  std::vector<double *> drows(H);
  for (int y = 0; y < H; ++y) {
    drows[y] = dd.data() + y * W;
    for (int x = 0; x < W; ++x) drows[y][x] = w[y][x];
  }
  ASSERT_EQ(dNormalizzSingleMatForFFT(drows.data(), H, W), 0);
  check(drows.data(), "double");

  std::vector<float> v(W);
  for (int x = 0; x < W; ++x) v[x] = (float)w[0][x];
  ASSERT_EQ(normalizzSingleVectForFFT(v.data(), W), 0);
  double s = 0, ss = 0;
  for (int x = 0; x < W; ++x) s += v[x], ss += (double)v[x] * v[x];
  EXPECT_NEAR(s, 0.0, 1e-5);
  EXPECT_NEAR(ss, 1.0, 1e-5);
}

TEST(FftCorrNorm, SingleWindowWithoutEnergyBecomesZero) {
  const int H = 5, W = 6;
  Pad2 A(H, W), D(H, W);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) A[y][x] = 7.3f, D[y][x] = 1.0f;
  // A constant window returns -10 and zeroes the output while leaving the source untouched.
  EXPECT_EQ(normalizzSingleMatForFFTOutOfPlace(A.a, D.a, H, W), -10);
  EXPECT_EQ(A[2][3], 7.3f);
  // In place, the window itself is zeroed.
  EXPECT_EQ(normalizzSingleMatForFFT(A.a, H, W), -10);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      ASSERT_EQ(A[y][x], 0.0f);
      ASSERT_EQ(D[y][x], 0.0f);
    }
  std::vector<float> v(4, 2.5f);
  EXPECT_EQ(normalizzSingleVectForFFT(v.data(), 4), -10);
  EXPECT_EQ(v[1], 0.0f);
  double d[3] = {4.0, 4.0, 4.0};
  double *drow[1] = {d};
  EXPECT_EQ(dNormalizzSingleMatForFFT(drow, 1, 3), -10);
  EXPECT_EQ(d[2], 0.0);
  // Empty sizes change nothing.
  v.assign(4, 2.5f);
  // Zero sizes return 0 and change nothing.
  EXPECT_EQ(normalizzSingleVectForFFT(v.data(), 0), 0);
  EXPECT_EQ(normalizzSingleMatForFFT(A.a, 0, W), 0);
  EXPECT_EQ(v[0], 2.5f);
}

/* ---- threads ----------------------------------------------------------- */

namespace {
/* Correlates `count` window pairs (plain, fixed template and double
 * correlation) on plans of its own, set up and released `cycles` times,
 * and returns every result value in order. */
std::vector<float> correlateSeries(int H, int W, int count, int cycles) {
  // Every buffer and plan is local, so concurrent calls share nothing the test creates. The output
  // holds cycles * count * 3 * H * W values.
  std::vector<float> out;
  Pad2 A(H, W), B(H, W), S(H, W), T(H, W), U(H, W), F(H, W);
  const Win tpl = randomWin(H, W, 5000);
  const Win ones(H, std::vector<double>(W, 1.0));
  for (int cyc = 0; cyc < cycles; ++cyc) {
    fftwf_plan p[3], u[3], d[6];
    put(F.a, tpl);
    put(T.a, ones);
    // Any failed set-up returns an empty vector, which the caller's size check then rejects.
    if (Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], 0) != 0 ||
        Cross_CorrConPlanUnaFissa(U.a, F.a, H, W, &u[0], &u[1], &u[2], 0) != 0 ||
        Cross_DoppiaCorrConPlan(A.a, B.a, S.a, T.a, H, W, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                                0) != 0)
      return {};
    for (int w = 0; w < count; ++w) {
      const Win a = randomWin(H, W, 1000 + w), b = randomWin(H, W, 3000 + w);
      put(A.a, a);
      put(B.a, b);
      Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], 1);
      // Only the W window columns of each row are appended, never the padding.
      for (int y = 0; y < H; ++y) out.insert(out.end(), B[y], B[y] + W);
      put(U.a, a);
      Cross_CorrConPlanUnaFissa(U.a, F.a, H, W, &u[0], &u[1], &u[2], 1);
      for (int y = 0; y < H; ++y) out.insert(out.end(), U[y], U[y] + W);
      put(A.a, a);
      put(B.a, b);
      // S is reset to ones before each run because the double correlation overwrites S.
      put(S.a, ones);
      Cross_DoppiaCorrConPlan(A.a, B.a, S.a, T.a, H, W, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                              1);
      for (int y = 0; y < H; ++y) out.insert(out.end(), B[y], B[y] + W);
    }
    Cross_CorrConPlan(A.a, B.a, H, W, &p[0], &p[1], &p[2], -1);
    Cross_CorrConPlanUnaFissa(U.a, F.a, H, W, &u[0], &u[1], &u[2], -1);
    Cross_DoppiaCorrConPlan(A.a, B.a, S.a, T.a, H, W, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], -1);
  }
  return out;
}
}  // namespace

TEST(FftCorrThreads, EightThreadsMatchOneThread) {
  const int H = 32, W = 24, count = 6, cycles = 4;
  // A single-threaded run is the reference.
  const std::vector<float> ref = correlateSeries(H, W, count, cycles);
  ASSERT_EQ(ref.size(), (size_t)cycles * count * 3 * H * W);
  std::vector<std::vector<float>> got(8);
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t)
    pool.emplace_back([&, t] { got[t] = correlateSeries(H, W, count, cycles); });
  for (auto &th : pool) th.join();
  for (int t = 0; t < 8; ++t) {
    ASSERT_EQ(got[t].size(), ref.size()) << "thread " << t;
    // Threads must reproduce the reference bitwise, not just within a tolerance.
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(got[t][i], ref[i]) << "thread " << t;
  }
}
