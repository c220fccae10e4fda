/*
 * Checks the numeric helpers against values worked out by hand: three-point peak fits,
 * Gauss–Jordan inversion and solving, separable Gaussian smoothing, a matrix product and
 * transpose, maximum searches over one to three dimensions, a zero-shift cross-correlation and the
 * seeded random generator. DMat and FMat own contiguous row-major storage together with a table of
 * row pointers, so the routines receive the double** or float** they take while vectors manage the
 * memory. Each test builds its input, calls one routine and compares the result with sums computed
 * in the test itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/amalloc.h"
#include "core/numerics.h"

namespace {

/* A matrix of doubles with a row table, filled row by row. */
struct DMat {
  // Zero-filled n * m values in row order; rows points into this buffer, so it must never be
  // resized after construction or every row pointer dangles.
  std::vector<double> data;
  std::vector<double *> rows;
  // Values in v fill data from element 0 in row order and any rest stays 0; v may hold at most n *
  // m values, since k is not bounded.
  DMat(int n, int m, std::initializer_list<double> v = {}) : data((size_t)n * m, 0.0), rows(n) {
    size_t k = 0;
    for (double x : v) data[k++] = x;
    // Row i starts i * m elements in; the size_t cast keeps the product out of int arithmetic.
    for (int i = 0; i < n; ++i) rows[i] = data.data() + (size_t)i * m;
  }
  // The row table in the double** form the routines take, valid only while this DMat lives.
  double **p() { return rows.data(); }
};

// Float counterpart of DMat without initial values, keeping its height and width in h and w.
struct FMat {
  int h, w;
  std::vector<float> data;
  std::vector<float *> rows;
  FMat(int H, int W) : h(H), w(W), data((size_t)H * W, 0.0f), rows(H) {
    for (int i = 0; i < H; ++i) rows[i] = data.data() + (size_t)i * W;
  }
  float **p() { return rows.data(); }
};

}  // namespace

// Each case holds samples at -1, 0 and +1 and the expected vertex offsets; for 2, 8, 4 the
// parabola vertex (a - c) / (2(a - 2b + c)) = -2 / -20 = 0.1, and the same formula on logarithms
// gives -ln2 / -6 ln2 = 1/6, while 0, 1, 1.5 gives -1.5 / -1 = 1.5 and is clamped to 0.55.
TEST(NumericsFit, ThreePointCases) {
  struct Case {
    float a, b, c, gaus, parab;
  } cases[] = {
      {1, 4, 1, 0.0f, 0.0f},                          // symmetric
      {2, 8, 4, 1.0f / 6.0f, 2.0f / 20.0f},           // logarithms for gausint
      {4, 2, 4, 0.0f, 0.0f},                          // a minimum
      {0, 4, 2, 1.0f / 6.0f, 1.0f / 6.0f},            // a not positive: parabola
      {1, 1, 1, 0.0f, 0.0f},                          // flat
      {0, 1, 1.5f, 0.55f, 0.55f},                     // clamped at +0.55
      {1.5f, 1, 0, -0.55f, -0.55f},                   // clamped at -0.55
      {1, -1, 2, 0.0f, 0.0f},                         // gausint: b <= 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " " << c.b << " " << c.c);
    EXPECT_NEAR(gausint(c.a, c.b, c.c), c.gaus, 1e-6f);
    // The last case has b = -1, so only gausint is checked there; parabInt is compared only for
    // positive centres.
    if (c.b > 0) {
      EXPECT_NEAR(parabInt(c.a, c.b, c.c), c.parab, 1e-6f);
    }
  }
}

// Samples of a Gaussian have logarithms lying exactly on a parabola, so the log fit recovers x0 to
// float precision and gausintVal also gives back the height and a width of 16 sigma^2.
TEST(NumericsFit, SampledGaussianAndParabolaGiveVertex) {
  // Gaussian of height 100, standard deviation 1.3, vertex at +0.3 and -0.42.
  for (float x0 : {0.3f, -0.42f, 0.0f}) {
    const float sigma = 1.3f, height = 100.0f;
    auto g = [&](float x) { return height * std::exp(-(x - x0) * (x - x0) / (2 * sigma * sigma)); };
    EXPECT_NEAR(gausint(g(-1), g(0), g(1)), x0, 1e-5f);
    float peak = 0, width = 0;
    EXPECT_NEAR(gausintVal(&peak, &width, g(-1), g(0), g(1)), x0, 1e-5f);
    EXPECT_NEAR(peak, height, 1e-3f);
    EXPECT_NEAR(width, 16 * sigma * sigma, 1e-3f);  // (4 sigma)^2
  }
  // Parabola 1 - 2 (x - 0.2)^2 is negative at -1: raw values are fitted.
  auto p = [](float x) { return 1.0f - 2.0f * (x - 0.2f) * (x - 0.2f); };
  // p(-1) = 1 - 2 * 1.44 = -1.88, so both fits fall back to the raw values and agree on 0.2; the
  // peak is the vertex value 1 and the width comes back as exactly 4.
  EXPECT_NEAR(parabInt(p(-1), p(0), p(1)), 0.2f, 1e-6f);
  EXPECT_NEAR(gausint(p(-1), p(0), p(1)), 0.2f, 1e-6f);
  float peak = 0, width = 0;
  EXPECT_NEAR(gausintVal(&peak, &width, p(-1), p(0), p(1)), 0.2f, 1e-6f);
  EXPECT_NEAR(peak, 1.0f, 1e-6f);
  EXPECT_EQ(width, 4.0f);
}

// With 1, 0, 1 the centre is not positive and everything returns 0; when the logarithms curve
// upward with no maximum, the result is half a step towards the larger neighbour, whose value
// becomes the peak.
TEST(NumericsFit, GausintValDegenerateCases) {
  float peak = -1, width = -1;
  EXPECT_EQ(gausintVal(&peak, &width, 1, 0, 1), 0.0f);
  EXPECT_EQ(peak, 0.0f);
  EXPECT_EQ(width, 0.0f);
  // ln: 0, ln2, 3 ln2 -> d < 0, rising to the right.
  EXPECT_EQ(gausintVal(&peak, &width, 1, 2, 8), 0.5f);
  EXPECT_EQ(peak, 8.0f);
  EXPECT_EQ(width, 4.0f);
  // Rising to the left.
  EXPECT_EQ(gausintVal(&peak, &width, 8, 2, 1), -0.5f);
  EXPECT_EQ(peak, 8.0f);
  EXPECT_EQ(width, 4.0f);
}

// GaussJordanVok overwrites a with its inverse and b with the solution and returns 0 on success;
// the 2 x 2 inverse is [[0.1, -3], [-3, 0.1]] divided by the determinant -8.99.
TEST(NumericsGaussJordan, InverseAndSolution) {
  // Full pivoting swaps the rows here (largest element off the diagonal).
  DMat a(2, 2, {0.1, 3, 3, 0.1});
  DMat b(2, 1, {3.1, 3.1});  // a * [1, 1]
  ASSERT_EQ(GaussJordanVok(a.p(), 2, b.p(), 1), 0);
  const double det = 0.01 - 9.0;
  EXPECT_NEAR(a.p()[0][0], 0.1 / det, 1e-14);
  EXPECT_NEAR(a.p()[0][1], -3 / det, 1e-14);
  EXPECT_NEAR(a.p()[1][0], -3 / det, 1e-14);
  EXPECT_NEAR(a.p()[1][1], 0.1 / det, 1e-14);
  EXPECT_NEAR(b.p()[0][0], 1.0, 1e-14);
  EXPECT_NEAR(b.p()[1][0], 1.0, 1e-14);

  // A symmetric positive-definite 4 x 4 with two right-hand sides.
  const double A[4][4] = {{10, 1, 2, 0}, {1, 8, 1, 3}, {2, 1, 9, 1}, {0, 3, 1, 7}};
  const double X[4][2] = {{1, -2}, {2, 0.5}, {-1, 3}, {0.25, 4}};
  DMat m(4, 4), rhs(4, 2);
  // The right-hand sides are built as A * X, so the exact solutions are the columns of X; the next
  // loop checks that A times the returned inverse is the identity.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m.p()[i][j] = A[i][j];
    for (int c = 0; c < 2; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += A[i][k] * X[k][c];
      rhs.p()[i][c] = s;
    }
  }
  ASSERT_EQ(GaussJordanVok(m.p(), 4, rhs.p(), 2), 0);
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(rhs.p()[i][c], X[i][c], 1e-12);
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += A[i][k] * m.p()[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  }

  // Single right-hand side on the same system.
  DMat m2(4, 4);
  std::vector<double> v(4);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m2.p()[i][j] = A[i][j];
    v[i] = rhs.p()[i][0];  // now holds X[.][0]
  }
  std::vector<double> bvec(4);
  // bvec = A * X[.][1], so solving in place must leave the second column of X.
  for (int i = 0; i < 4; ++i) {
    bvec[i] = 0;
    for (int k = 0; k < 4; ++k) bvec[i] += A[i][k] * X[k][1];
  }
  ASSERT_EQ(GaussJordanVokSing(m2.p(), 4, bvec.data()), 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(bvec[i], X[i][1], 1e-12);
}

// A 1 x 1 inverse of 2 is 0.5 and the solution of 2x = 6 is 3; zero, negative and rank-deficient
// pivots return -2, and a size of 0 returns 0 with null pointers.
TEST(NumericsGaussJordan, SmallAndSingularMatrices) {
  DMat one(1, 1, {2});
  double b = 6;
  EXPECT_EQ(GaussJordanVokSing(one.p(), 1, &b), 0);
  EXPECT_EQ(one.p()[0][0], 0.5);
  EXPECT_EQ(b, 3.0);

  DMat neg(1, 1, {-2});
  EXPECT_EQ(GaussJordanVokSing(neg.p(), 1, &b), -2);  // a negative pivot counts as singular
  DMat zero(3, 3);
  std::vector<double> bz(3, 1.0);
  EXPECT_EQ(GaussJordanVokSing(zero.p(), 3, bz.data()), -2);
  DMat rank1(2, 2, {1, 2, 2, 4});
  DMat b2(2, 2, {1, 0, 0, 1});
  EXPECT_EQ(GaussJordanVok(rank1.p(), 2, b2.p(), 2), -2);
  EXPECT_EQ(GaussJordanVokSing(nullptr, 0, nullptr), 0);
}

// The output of a unit impulse is the kernel itself, the product of the two 1-D passes, with
// centre weight 1, so the weights are not normalised; the 21 x 23 image keeps the radius-5 square
// (rows 5..15, columns 6..16) clear of the borders.
TEST(NumericsSmoothing, DeltaImageShowsWeightsAndRadius) {
  // s = 4: radius trunc(4 * 2.399263 * 0.5 + 0.5) = 5, weights exp(-d^2/2).
  const int H = 21, W = 23, ci = 10, cj = 11;
  FMat img(H, W);
  img.p()[ci][cj] = 1.0f;
  ASSERT_EQ(gauss_2d_ip(img.p(), H, W, 4.0f), 0);
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) {
      const int di = i - ci, dj = j - cj;
      const double expected =
          (std::abs(di) <= 5 && std::abs(dj) <= 5) ? std::exp(-0.5 * (di * di + dj * dj)) : 0.0;
      EXPECT_NEAR(img.p()[i][j], expected, 1e-6 + 1e-5 * expected) << i << "," << j;
    }
  }
}

// Each pass over a constant image multiplies it by the weight sum, so two passes give 2 * wsum^2
// everywhere, the corners included.
TEST(NumericsSmoothing, BordersRepeatAndDegenerateSigmas) {
  // A constant image: every output is the constant times the sum of the
  // weights, also at the borders (repeated samples).
  const int H = 6, W = 5;
  FMat img(H, W);
  for (float &x : img.data) x = 2.0f;
  ASSERT_EQ(gauss_2d_ip(img.p(), H, W, 3.0f), 0);
  double wsum = 0;  // R = trunc(3.598 + 0.5) = 4, weights exp(-8 d^2 / 9)
  for (int d = -4; d <= 4; ++d) wsum += std::exp(-8.0 * d * d / 9.0);
  for (float x : img.data) EXPECT_NEAR(x, 2.0 * wsum * wsum, 1e-4);

  FMat keep(3, 3);
  for (int k = 0; k < 9; ++k) keep.data[k] = (float)k;
  ASSERT_EQ(gauss_2d_ip(keep.p(), 3, 3, 0.0f), 0);  // zero width: unchanged
  for (int k = 0; k < 9; ++k) EXPECT_EQ(keep.data[k], (float)k);
  ASSERT_EQ(gauss_2d_ip(keep.p(), 3, 3, -2.0f), 0);  // negative radius: zero
  for (float x : keep.data) EXPECT_EQ(x, 0.0f);

  // gauss_h with an asymmetric kernel and a clamped border.
  FMat src(1, 4), dst(1, 4);
  for (int j = 0; j < 4; ++j) src.p()[0][j] = (float)(j + 1);
  // With src = 1, 2, 3, 4 and clamped ends, position 0 takes src[0] * 1 + src[0] * 10 + src[1] *
  // 100 = 211, and position 3 takes 3 * 1 + 4 * 10 + 4 * 100 = 443.
  const float k3[3] = {1.0f, 10.0f, 100.0f};  // taps at j-1, j, j+1
  gauss_h(src.p(), dst.p(), 1, 4, k3, 3);
  EXPECT_EQ(dst.p()[0][0], 1 + 10 + 200.0f);
  EXPECT_EQ(dst.p()[0][3], 3 + 40 + 400.0f);
  FMat col(4, 1), colOut(4, 1);
  for (int i = 0; i < 4; ++i) col.p()[i][0] = (float)(i + 1);
  // gauss_v applies the same taps down a column: row 2 is 2 * 1 + 3 * 10 + 4 * 100 = 432.
  gauss_v(col.p(), colOut.p(), 4, 1, k3, 3);
  EXPECT_EQ(colOut.p()[0][0], 1 + 10 + 200.0f);
  EXPECT_EQ(colOut.p()[2][0], 2 + 30 + 400.0f);
  // A kernel of length 0 leaves every output at 0.
  gauss_h(src.p(), dst.p(), 1, 4, k3, 0);
  for (float x : dst.data) EXPECT_EQ(x, 0.0f);
}

TEST(NumericsMatrix, ProductAndTranspose) {
  DMat A(2, 3, {1, 2, 3, 4, 5, 6}), B(3, 2, {7, 8, 9, 10, 11, 12}), Q(2, 2, {9, 9, 9, 9});
  // Q = A * B with A's rows, B's columns and the inner size as the last three arguments; for
  // instance 58 = 1 * 7 + 2 * 9 + 3 * 11. Q's earlier 9s are overwritten, not accumulated.
  righexcolonne(A.p(), B.p(), Q.p(), 2, 2, 3);
  EXPECT_EQ(Q.p()[0][0], 58);
  EXPECT_EQ(Q.p()[0][1], 64);
  EXPECT_EQ(Q.p()[1][0], 139);
  EXPECT_EQ(Q.p()[1][1], 154);
  // With an inner size of 0 the output is all zeros, so Q is cleared before summing.
  righexcolonne(A.p(), B.p(), Q.p(), 2, 2, 0);
  for (double x : Q.data) EXPECT_EQ(x, 0.0);
  DMat T(3, 2);
  // trasponi writes T[j][i] = A[i][j] and returns its first argument.
  EXPECT_EQ(trasponi(A.p(), T.p(), 2, 3), A.p());
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(T.p()[j][i], A.p()[i][j]);
}

// maxVetInt returns the largest value and the index of its first occurrence, accepts a null index
// pointer and handles all-negative input.
TEST(NumericsMax, FirstOccurrenceAndEmptySizes) {
  const int v[3] = {3, 7, 7};
  int idx = -1;
  EXPECT_EQ(maxVetInt(v, 3, &idx), 7);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(maxVetInt(v, 3, nullptr), 7);
  const int neg[3] = {-5, -2, -9};
  EXPECT_EQ(maxVetInt(neg, 3, &idx), -2);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(maxVetInt(v + 2, 1, &idx), 7);
  EXPECT_EQ(idx, 0);

  FMat m(3, 4);
  for (float &x : m.data) x = -1.0f;
  m.p()[1][2] = 5.0f;
  m.p()[2][0] = 5.0f;
  int r = -1, c = -1;
  // 5 appears at (1, 2) and (2, 0); a row-major scan keeps the first, and zero rows gives 0 with
  // index 0.
  EXPECT_EQ(evalMax2D(m.p(), 3, 4, &r, &c), 5.0f);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(evalMax2D(m.p(), 0, 4, &r, &c), 0.0f);
  EXPECT_EQ(r, 0);

  float ***vol = KyAlloc3D<float>(2, 3, 4);
  int ***ivol = KyAlloc3D<int>(2, 3, 4);
  ASSERT_NE(vol, nullptr);
  ASSERT_NE(ivol, nullptr);
  vol[1][0][3] = 2.5f;
  vol[1][2][1] = 2.5f;
  ivol[0][2][2] = 9;
  ivol[1][1][1] = 9;
  int i0 = -1, i1 = -1, i2 = -1;
  EXPECT_EQ(Max3D(vol, 2, 3, 4, &i0, &i1, &i2), 2.5f);
  // Indices packed as i0 * 100 + i1 * 10 + i2: 103 is (1, 0, 3), the first of the two planted 2.5s
  // in scan order, and 22 is (0, 2, 2), ahead of (1, 1, 1).
  EXPECT_EQ(i0 * 100 + i1 * 10 + i2, 103);
  EXPECT_EQ(Max3DInt(ivol, 2, 3, 4, &i0, &i1, &i2), 9);
  EXPECT_EQ(i0 * 100 + i1 * 10 + i2, 22);
  KyFree(vol);
  KyFree(ivol);
}

TEST(NumericsMax, CrossCorrelationAtZeroShift) {
  FMat a(3, 5), b(3, 5);
  double expected = 0;
  for (int i = 0; i < 15; ++i) {
    a.data[i] = 0.5f * (float)i - 2.0f;
    b.data[i] = (float)((i * 7) % 5) + 0.25f;
    expected += (double)a.data[i] * b.data[i];
  }
  // At zero shift the correlation is the plain sum of element products; zero rows give 0.
  EXPECT_FLOAT_EQ(crossCorrCentro2D(a.p(), b.p(), 3, 5), (float)expected);
  EXPECT_EQ(crossCorrCentro2D(a.p(), b.p(), 0, 5), 0.0f);
}

TEST(NumericsRandom, SeedReproducesSequenceInUnitInterval) {
  // RandomInit fills the exported state xXdUmDum; the same seed must reproduce both the state
  // bytes and the first 50 draws, and a different seed must change the first draw.
  RandomInit(1234);
  const KyMwcState start = xXdUmDum;
  std::vector<uint32_t> first(50);
  for (uint32_t &x : first) x = BRandom();
  RandomInit(1234);
  EXPECT_EQ(std::memcmp(&start, &xXdUmDum, sizeof start), 0);
  for (uint32_t x : first) EXPECT_EQ(BRandom(), x);
  RandomInit(99);
  EXPECT_NE(BRandom(), first[0]);

  // The state is the exported record: one step by hand from it.
  RandomInit(7);
  const KyMwcState s = xXdUmDum;
  // One multiply-with-carry step: weighted history plus the carry x4; the low 32 bits are the
  // output, the high 32 become the new carry and the history shifts so that x1 takes the old x0.
  const uint64_t sum = 2111111111ull * s.x3 + 1492ull * s.x2 + 1776ull * s.x1 + 5115ull * s.x0 + s.x4;
  EXPECT_EQ(BRandom(), (uint32_t)sum);
  EXPECT_EQ(xXdUmDum.x4, (uint32_t)(sum >> 32));
  EXPECT_EQ(xXdUmDum.x1, s.x0);

  double mean = 0;
  const int draws = 100000;
  for (int i = 0; i < draws; ++i) {
    const double r = Random();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    mean += r;
  }
  // The mean of 100000 uniform draws has a standard deviation of about 0.289 / 316 ≈ 0.0009, so
  // 0.01 is more than ten of them.
  EXPECT_NEAR(mean / draws, 0.5, 0.01);
}
