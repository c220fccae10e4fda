/*
 * Checks the SVD routines, the pseudo-inverse solver and a few helpers from mapping/fits.h against
 * inputs whose answers are known in advance. Matrices are built as P diag(s) Q^T from rotated
 * identities, so their singular values are exactly the chosen s. Each decomposition overwrites its
 * input with U, so every case keeps an untouched copy (A0 and the like) for expectDecomposition.
 * That helper checks that w is non-negative, that U diag(w) V^T rebuilds the copy, and that V and
 * the U columns with non-zero w are orthonormal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/amalloc.h"
#include "core/numerics.h"
#include "fits_testutil.h"
#include "mapping/fits.h"

using fitstest::Mat;

namespace {

/* Orthonormal k columns of an m x m matrix from Givens rotations of the
 * identity (a deterministic, well-spread basis). */
Mat<double> orthonormal(int m, double seed) {
  // Starts from the identity and applies one plane rotation per column pair (i, j); a product of
  // rotations stays orthogonal, so every column stays a unit vector orthogonal to the others.
  Mat<double> Q(m, m);
  for (int i = 0; i < m; ++i) Q[i][i] = 1.0;
  for (int i = 0; i < m; ++i)
    for (int j = i + 1; j < m; ++j) {
      // The angle varies with both indices so the rotations do not cancel; e.g. seed 0.37, i = 0,
      // j = 1 gives t = 0.37 + 0.7 = 1.07.
      const double t = seed * (1 + i) + 0.7 * j;
      const double c = std::cos(t), s = std::sin(t);
      for (int r = 0; r < m; ++r) {
        // Both old values are read before either is written, otherwise the second update would use
        // the already rotated Q[r][i].
        const double a = Q[r][i], b = Q[r][j];
        Q[r][i] = c * a - s * b;
        Q[r][j] = s * a + c * b;
      }
    }
  return Q;
}

/* A = P diag(s) Q^T with known singular values s (m >= n). */
Mat<double> withSingularValues(int m, int n, const std::vector<double> &s) {
  // Different seeds keep P and Q unrelated; only the first n columns of P are used, and they are
  // orthonormal, so the singular values of A are exactly s. s needs at least n entries.
  Mat<double> P = orthonormal(m, 0.37), Q = orthonormal(n, 1.21), A(m, n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double v = 0;
      for (int k = 0; k < n; ++k) v += P[i][k] * s[k] * Q[j][k];
      A[i][j] = v;
    }
  return A;
}

template <typename T>
void expectDecomposition(Mat<T> &A0, Mat<T> &U, const T *w, Mat<T> &V, double tol) {
  const int m = A0.r, n = A0.c;
  for (int j = 0; j < n; ++j) EXPECT_GE(w[j], T(0));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double v = 0;
      // Sums in double even for float matrices, so the check measures the decomposition rather
      // than its own rounding.
      for (int k = 0; k < n; ++k) v += (double)U[i][k] * w[k] * V[j][k];
      EXPECT_NEAR(v, A0[i][j], tol) << i << "," << j;
    }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double vv = 0, uu = 0;
      for (int k = 0; k < n; ++k) vv += (double)V[k][a] * V[k][b];
      for (int k = 0; k < m; ++k) uu += (double)U[k][a] * U[k][b];
      EXPECT_NEAR(vv, a == b ? 1.0 : 0.0, tol);
      // Columns of U paired with a zero singular value may be null (as in the wide case), so their
      // orthonormality is not required.
      if (w[a] > 0 && w[b] > 0) {
        EXPECT_NEAR(uu, a == b ? 1.0 : 0.0, tol);
      }
    }
}

}  // namespace

TEST(FitsSvd, KnownSingularValuesAndReconstruction) {
  // The smallest value 1e-3 gives a condition number of 5000, still recovered to 1e-13.
  const std::vector<double> s = {5.0, 2.0, 0.5, 1e-3};
  Mat<double> A0 = withSingularValues(6, 4, s), A = A0, V(4, 4);
  double w[4], work[4];
  ASSERT_EQ(svdcmpVok(A.p(), 6, 4, w, V.p(), work), 0);
  std::vector<double> got(w, w + 4), want = s;
  // Sorting both lists means the order in which w comes back is not assumed.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-13);
  expectDecomposition(A0, A, w, V, 1e-13);

  // The same through the self-allocating wrappers.
  Mat<double> B = A0, VB(4, 4);
  double wb[4];
  ASSERT_EQ(svdcmp(B.p(), 6, 4, wb, VB.p()), 0);
  // (A = A0) restores the original matrix first, since A now holds U from the first call; wb and
  // VB are overwritten here, so the following check covers svdcmpNRC only.
  ASSERT_EQ(svdcmpNRC((A = A0).p(), 6, 4, wb, VB.p()), 0);
  expectDecomposition(A0, A, wb, VB, 1e-13);
}

TEST(FitsSvd, SmallAndRankDeficientMatrices) {
  // 3 x 2 with a zero column and 3 x 3 of rank one: still U diag(w) V^T.
  Mat<double> A0(3, 2, {1, 0, 2, 0, 3, 0}), A = A0, V(2, 2);
  double w[3], work[3];
  ASSERT_EQ(svdcmpVok(A.p(), 3, 2, w, V.p(), work), 0);
  expectDecomposition(A0, A, w, V, 1e-14);
  EXPECT_NEAR(std::max(w[0], w[1]), std::sqrt(14.0), 1e-14);
  EXPECT_NEAR(std::min(w[0], w[1]), 0.0, 1e-14);

  // Each row is a multiple of (1, 2, 3), so the rank is one; w and work are sized 3 so they serve
  // this 3 x 3 case too.
  Mat<double> R0(3, 3, {1, 2, 3, 2, 4, 6, -1, -2, -3}), R = R0, VR(3, 3);
  ASSERT_EQ(svdcmpVok(R.p(), 3, 3, w, VR.p(), work), 0);
  expectDecomposition(R0, R, w, VR, 1e-13);

  // A single column and an empty one.
  Mat<double> C0(2, 1, {3, -4}), C = C0, VC(1, 1);
  ASSERT_EQ(svdcmpVok(C.p(), 2, 1, w, VC.p(), work), 0);
  EXPECT_NEAR(w[0], 5.0, 1e-15);
  expectDecomposition(C0, C, w, VC, 1e-15);
  // Zero columns is accepted and returns 0.
  EXPECT_EQ(svdcmpVok(C.p(), 2, 0, w, VC.p(), work), 0);
}

TEST(FitsSvd, WideMatrixIsRefusedExceptByNrc) {
  Mat<double> A0(2, 3, {1, 2, 3, 4, 5, 6}), A = A0, V(3, 3);
  double w[3] = {7, 7, 7}, work[3];
  // More columns than rows: the double version returns -1, and the next two lines show A and w are
  // left untouched.
  EXPECT_EQ(svdcmpVok(A.p(), 2, 3, w, V.p(), work), -1);
  EXPECT_EQ(A.data, A0.data);
  EXPECT_EQ(w[0], 7.0);

  Mat<float> F(2, 3, {1, 2, 3, 4, 5, 6}), FV(3, 3);
  float fw[3], fwork[3];
  // The float versions report the same wide case as -301.
  EXPECT_EQ(svdcmpVok_Vok_Real(F.p(), 2, 3, fw, FV.p(), fwork), -301);
  EXPECT_EQ(svdcmp_Vok_Real(F.p(), 2, 3, fw, FV.p()), -301);

  // svdcmpNRC decomposes the wide matrix: U is 2 x 3 with one null column.
  ASSERT_EQ(svdcmpNRC(A.p(), 2, 3, w, V.p()), 0);
  // expectDecomposition reads 2 rows from A0.r and 3 columns, so the 2 x 3 U with its null column
  // is checked here.
  expectDecomposition(A0, A, w, V, 1e-13);
}

TEST(FitsSvd, SinglePrecisionTwin) {
  const std::vector<double> s = {3.0, 1.0, 0.25};
  Mat<double> D = withSingularValues(5, 3, s);
  Mat<float> A0(5, 3), V(3, 3);
  // The double matrix is rounded to float, so its singular values are exact only to float
  // precision, hence the 1e-5 tolerances.
  for (size_t i = 0; i < D.data.size(); ++i) A0.data[i] = (float)D.data[i];
  Mat<float> A = A0;
  float w[3], work[3];
  ASSERT_EQ(svdcmpVok_Vok_Real(A.p(), 5, 3, w, V.p(), work), 0);
  std::vector<float> got(w, w + 3);
  std::sort(got.begin(), got.end());
  EXPECT_NEAR(got[0], 0.25, 1e-5);
  EXPECT_NEAR(got[1], 1.0, 1e-5);
  EXPECT_NEAR(got[2], 3.0, 1e-5);
  expectDecomposition(A0, A, w, V, 1e-5);

  // Back-substitution of an exact right-hand side.
  const float xTrue[3] = {1.5f, -2.0f, 0.5f};
  float b[5], x[3], tmp[3];
  // b = A0 xTrue is exact up to float rounding, so the back-substitution from U (in A), w and V
  // must recover xTrue.
  for (int i = 0; i < 5; ++i) b[i] = A0[i][0] * xTrue[0] + A0[i][1] * xTrue[1] + A0[i][2] * xTrue[2];
  EXPECT_EQ(svbksbVok_Vok_Real(A.p(), 5, 3, w, V.p(), b, x, tmp), 0);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], xTrue[j], 1e-4);
  float x2[3];
  EXPECT_EQ(svbksb_Vok_Real(A.p(), 5, 3, w, V.p(), b, x2), 0);
  // The wrapper without a scratch buffer must give bit-identical results.
  for (int j = 0; j < 3; ++j) EXPECT_EQ(x2[j], x[j]);
}

TEST(FitsSvd, PseudoSolveMatchesNormalEquations) {
  double *w = nullptr, **v = nullptr, *work = nullptr;
  // With no matrix and mode 1 the call only prepares w, v and work for up to 6 x 3; the later
  // solves pass mode 0 and reuse them for 4 x 3 and 6 x 3.
  ASSERT_EQ(linearSystemPseudoSolve(nullptr, 6, 3, &w, &v, nullptr, nullptr, &work, 1, 0.0), 0);
  ASSERT_TRUE(w && v && work);

  // Consistent full-rank 4 x 3: the exact solution.
  Mat<double> A(4, 3, {1, 2, 0, 0, 1, 1, 2, 0, 1, 1, 1, 1});
  const double xt[3] = {0.5, -1.25, 2.0};
  // b has 6 entries so it fits the largest system below.
  double b[6], x[3];
  for (int i = 0; i < 4; ++i) b[i] = A[i][0] * xt[0] + A[i][1] * xt[1] + A[i][2] * xt[2];
  ASSERT_EQ(linearSystemPseudoSolve(A.p(), 4, 3, &w, &v, b, x, &work, 0, 1e-10), 0);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], xt[j], 1e-13);

  // Inconsistent 6 x 3: the least-squares solution of the normal equations.
  Mat<double> B0(6, 3, {1, 0, 2, 3, 1, 0, 0, 4, 1, 1, 1, 1, 2, -1, 0, 0, 3, -2}), B = B0;
  const double rhs[6] = {1, -2, 3, 0.5, 4, -1};
  std::copy(rhs, rhs + 6, b);
  Mat<double> N(3, 3);
  double nb[3] = {0, 0, 0};
  for (int i = 0; i < 6; ++i)
    for (int r = 0; r < 3; ++r) {
      nb[r] += B0[i][r] * rhs[i];
      // N = B0^T B0 and nb = B0^T rhs; GaussJordanVokSing solves in place, leaving the
      // least-squares solution in nb.
      for (int c = 0; c < 3; ++c) N[r][c] += B0[i][r] * B0[i][c];
    }
  ASSERT_EQ(GaussJordanVokSing(N.p(), 3, nb), 0);
  ASSERT_EQ(linearSystemPseudoSolve(B.p(), 6, 3, &w, &v, b, x, &work, 0, 1e-10), 0);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], nb[j], 1e-12);

  // Two equal columns: the minimum-norm solution splits their weight.
  Mat<double> C(4, 3, {1, 1, 0, 2, 2, 1, 0, 0, 3, 1, 1, -1});
  for (int i = 0; i < 4; ++i) b[i] = 3.0 * C[i][0] + 1.0 * C[i][2];
  ASSERT_EQ(linearSystemPseudoSolve(C.p(), 4, 3, &w, &v, b, x, &work, 0, 1e-10), 0);
  EXPECT_NEAR(x[0], 1.5, 1e-12);
  EXPECT_NEAR(x[1], 1.5, 1e-12);
  EXPECT_NEAR(x[2], 1.0, 1e-12);
  // The exactly zero value shows the solver zeroes singular values below the 1e-10 tolerance.
  EXPECT_EQ(std::min({w[0], w[1], w[2]}), 0.0);  // dropped below the tolerance

  // More unknowns than equations is refused.
  EXPECT_EQ(linearSystemPseudoSolve(C.p(), 2, 3, &w, &v, b, x, &work, 0, 1e-10), -1);

  // Mode -1 releases the buffers and sets the three pointers to null.
  EXPECT_EQ(linearSystemPseudoSolve(nullptr, 0, 0, &w, &v, nullptr, nullptr, &work, -1, 0.0), 0);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(work, nullptr);
  // Solving without prepared buffers is an error, not a crash.
  EXPECT_EQ(linearSystemPseudoSolve(C.p(), 4, 3, &w, &v, b, x, &work, 0, 1e-10), -2);
}

TEST(FitsSvd, Pythag) {
  EXPECT_EQ(pythag(3, 4), 5.0);
  EXPECT_EQ(pythag(0, 0), 0.0);
  EXPECT_EQ(pythag(-4, 3), 5.0);
  // 3e200 squared overflows a double and 3e-200 squared underflows, so these pass only if pythag
  // avoids squaring its raw inputs.
  EXPECT_NEAR(pythag(3e200, 4e200), 5e200, 1e186);
  EXPECT_NEAR(pythag(3e-200, 4e-200), 5e-200, 1e-214);
  EXPECT_EQ(pythag_Vok_Real(3.0f, 4.0f), 5.0f);
  // 3e30f squared is beyond the float range.
  EXPECT_NEAR(pythag_Vok_Real(3e30f, 4e30f), 5e30f, 1e24f);
}

TEST(FitsSvd, FindIndPolGen) {
  // Entry 0 of the limit and power arrays is not used; 99 in pw[0] never changes a result.
  double cost[4] = {0, 1, 1, 0};
  struct Case {
    double i, j, k;
    int want;
  } cases[] = {{0, 0, 0, 4}, {1, 0, 0, 5}, {0, 1, 0, 6}, {1, 1, 0, -1}, {0, 0, 1, -1}, {0.5, 0, 0, -1}};
  for (const Case &c : cases) {
    double pw[4] = {99, c.i, c.j, c.k};
    EXPECT_EQ(findIndPolGen(cost, pw), c.want) << c.i << c.j << c.k;
  }
  // Limits (2, 2, 1): order 1, x, x2, y, xy, y2, z, xz, yz.
  double c2[4] = {0, 2, 2, 1};
  double yz[4] = {0, 0, 1, 1}, y2[4] = {0, 0, 2, 0}, z2[4] = {0, 0, 0, 2};
  // yz is ninth in the listed order and y2 sixth, so each result is the position plus 3 (1-based),
  // matching 4 for the constant term above.
  EXPECT_EQ(findIndPolGen(c2, yz), 12);
  EXPECT_EQ(findIndPolGen(c2, y2), 9);
  EXPECT_EQ(findIndPolGen(c2, z2), -1);
}

namespace {
// Counts parabola evaluations so the minimiser's call budget can be checked.
int gCalls = 0;
float parabola(void *rec, float u) {
  ++gCalls;
  const float c = *static_cast<float *>(rec);
  return (u - c) * (u - c);
}
}  // namespace

TEST(FitsSvd, BrentMinimiser) {
  // Bracket (0, 1, 5) around the minimum at 2; fx carries f(1) = (1 - 2)^2 = 1 so the middle value
  // is not evaluated again.
  float centre = 2.0f, fx = 1.0f, xmin = -1.0f;  // f(1) = 1 given
  gCalls = 0;
  const float r = brentStructKy(&fx, parabola, 100, &centre, &xmin, 0.0f, 1.0f, 5.0f, 1e-4f);
  EXPECT_NEAR(xmin, 2.0f, 1e-3f);
  EXPECT_NEAR(r, 0.0f, 1e-6f);
  // The returned minimum is also written back through fx.
  EXPECT_EQ(r, fx);
  EXPECT_GT(gCalls, 0);
  // Fewer than 100 calls means it stopped on the 1e-4 tolerance, not on the iteration limit.
  EXPECT_LT(gCalls, 100);

  // No iteration allowed: the middle point and its value come back.
  fx = 1.0f;
  gCalls = 0;
  // With zero iterations f is never called, and the middle point 1 and its given value 1 come
  // back.
  EXPECT_EQ(brentStructKy(&fx, parabola, 0, &centre, &xmin, 0.0f, 1.0f, 5.0f, 1e-4f), 1.0f);
  EXPECT_EQ(xmin, 1.0f);
  EXPECT_EQ(gCalls, 0);
}
