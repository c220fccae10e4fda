// Derivative-free minimisers: Powell's direction set with its line search,
// and PRAXIS with its process-wide state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calibration/optim.h"

namespace {

int g_fevals = 0;

// Costs read their parameters at p[1..n].
double rosen(double *p) {
  ++g_fevals;
  const double a = p[2] - p[1] * p[1], b = 1.0 - p[1];
  return 100.0 * a * a + b * b;
}

// Quadratic bowl with cross terms, minimum 3 at c.
const double kC[4] = {1.5, -2.0, 0.25, 4.0};
double bowl(double *p) {
  ++g_fevals;
  double d[4];
  for (int i = 0; i < 4; ++i) d[i] = p[i + 1] - kC[i];
  return 3.0 + d[0] * d[0] + 2 * d[1] * d[1] + 5 * d[2] * d[2] + 0.5 * d[3] * d[3] +
         d[0] * d[1] - 0.8 * d[2] * d[3] + 0.3 * d[0] * d[3];
}

double parab1(double *p) {
  ++g_fevals;
  return (p[1] - 0.7) * (p[1] - 0.7) + 1.0;
}

double flat(double *) {
  ++g_fevals;
  return 2.0;
}

struct OutLog {
  std::vector<int> count;
  std::vector<double> err, a, b, c;
  int answer = 0;
};
OutLog *g_log = nullptr;
int logOut(int count, double err, double a, double b, double c) {
  g_log->count.push_back(count);
  g_log->err.push_back(err);
  g_log->a.push_back(a);
  g_log->b.push_back(b);
  g_log->c.push_back(c);
  return g_log->answer;
}

double shifted(double x) { return (x + 3.0) * (x + 3.0); }
double quartic(double x) { return std::pow(x - 1.234, 4) + 0.5 * (x - 1.234) * (x - 1.234); }
double constant1(double) { return 1.0; }

}  // namespace

// ---- Powell ------------------------------------------------------------------

TEST(OptimPowell, MinimisesRosenbrockAndBowl) {
  double p[2] = {-1.2, 1.0};
  const double f = CallPowellKy(2, -1, p, rosen, nullptr, 1e-14);
  EXPECT_GE(f, 0.0);
  EXPECT_LT(f, 1e-10);
  EXPECT_NEAR(p[0], 1.0, 1e-4);
  EXPECT_NEAR(p[1], 1.0, 1e-4);

  double q[4] = {0, 0, 0, 0};
  const double fb = CallPowellKy(4, 200, q, bowl, nullptr, 1e-12);
  EXPECT_NEAR(fb, 3.0, 1e-10);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], kC[i], 1e-4) << i;

  double r[1] = {5.0};  // one direction
  EXPECT_NEAR(CallPowellKy(1, 50, r, parab1, nullptr, 1e-12), 1.0, 1e-12);
  EXPECT_NEAR(r[0], 0.7, 1e-6);
}

TEST(OptimPowell, CallbackArgumentsAndStop) {
  OutLog log;
  g_log = &log;
  double p[5] = {0, 0, 0, 0, 0}, fret = 0;  // p[1..4]
  const double ftol = 1e-12;
  const int it = powell_Ky(p, 4, 200, &fret, bowl, logOut, ftol);
  ASSERT_GE(it, 2);
  ASSERT_EQ(log.count.size(), size_t(it - 1));  // not called at the converged iteration
  for (size_t i = 0; i < log.count.size(); ++i) {
    EXPECT_EQ(log.count[i], (int)i + 1);
    EXPECT_DOUBLE_EQ(log.b[i], 2 * log.c[i]);
    EXPECT_GT(log.b[i], log.a[i]);  // the convergence test failed
    EXPECT_NEAR(log.a[i], ftol * (std::fabs(log.err[i] + log.c[i]) + std::fabs(log.err[i])),
                1e-20);
  }

  // A negative answer stops after the first iteration that did not converge.
  log = OutLog();
  log.answer = -1;
  double q[2] = {-1.2, 1.0};
  g_fevals = 0;
  const double f = CallPowellKy(2, 100, q, rosen, logOut, 1e-12);
  ASSERT_EQ(log.count.size(), 1u);
  EXPECT_LT(f, 0.0);
  EXPECT_DOUBLE_EQ(-f, log.err[0]);
  double q1[3] = {0, q[0], q[1]};
  EXPECT_DOUBLE_EQ(-f, rosen(q1));  // q holds the point reached
  double r[3] = {0, -1.2, 1.0};
  EXPECT_EQ(powell_Ky(r, 2, 100, &fret, rosen, logOut, 1e-12), -1);
  g_log = nullptr;
}

TEST(OptimPowell, EdgeCases) {
  OutLog log;
  g_log = &log;
  double fret = 0;
  {  // a cost that no line search lowers: converged after iteration 1
    double p[4] = {0, 1, 2, 3};
    EXPECT_EQ(powell_Ky(p, 3, 100, &fret, flat, logOut, 1e-10), 1);
    EXPECT_EQ(fret, 2.0);
    EXPECT_TRUE(log.count.empty());
  }
  {  // itmax 1: one iteration, no callback
    double p[3] = {0, -1.2, 1.0};
    EXPECT_EQ(powell_Ky(p, 2, 1, &fret, rosen, logOut, 1e-12), 1);
    EXPECT_TRUE(log.count.empty());
    EXPECT_LT(fret, 24.2);
  }
  // The line-search state is process-wide and kept after the search.
  double p[3] = {0, 0, 0}, xi[3] = {0, 1, 0};  // p[1..2], along the first axis
  p[1] = -1.2;
  p[2] = 1.0;
  linmin(p, xi, 2, &fret, rosen);
  EXPECT_EQ(ncom, 2);
  EXPECT_EQ(nrfunc, &rosen);
  EXPECT_NEAR(fret, rosen(p), 1e-15);
  EXPECT_EQ(xi[2], 0.0);  // moved only along the first axis
  EXPECT_NEAR(p[1] - xi[1], -1.2, 1e-15);  // xi is the displacement taken
  g_log = nullptr;
}

TEST(OptimPowell, BracketAndBrent) {
  // f(1) > f(0): the bracket search turns round and goes towards negative x.
  double ax = 0, bx = 1, cx, fa, fb, fc;
  mnbrak(&ax, &bx, &cx, &fa, &fb, &fc, shifted);
  EXPECT_LE(fb, fa);
  EXPECT_LE(fb, fc);
  EXPECT_LT(std::min(ax, cx), bx);
  EXPECT_GT(std::max(ax, cx), bx);
  EXPECT_LT(std::min(ax, cx), -3.0);
  EXPECT_GT(std::max(ax, cx), -3.0);
  EXPECT_EQ(fa, shifted(ax));
  EXPECT_EQ(fc, shifted(cx));

  double xmin = 0;
  const double fmin = brent(ax, bx, cx, shifted, 1e-10, &xmin);
  EXPECT_NEAR(xmin, -3.0, 1e-8);
  EXPECT_NEAR(fmin, 0.0, 1e-15);

  ax = -5;
  bx = 0;
  mnbrak(&ax, &bx, &cx, &fa, &fb, &fc, quartic);
  EXPECT_NEAR((brent(ax, bx, cx, quartic, 2e-8, &xmin), xmin), 1.234, 1e-6);

  // A flat function: ends when the bracket has shrunk, at its middle point.
  EXPECT_EQ(brent(0.0, 0.5, 1.0, constant1, 1e-3, &xmin), 1.0);
  EXPECT_GE(xmin, 0.0);
  EXPECT_LE(xmin, 1.0);
}

TEST(OptimPowell, OffsetArrays) {
  double **m = matrix(2, 4, -1, 1);
  ASSERT_NE(m, nullptr);
  for (long i = 2; i <= 4; ++i)
    for (long j = -1; j <= 1; ++j) m[i][j] = 10.0 * i + j;
  EXPECT_EQ(m[3][0], 30.0);
  EXPECT_EQ(&m[2][1] + 1, &m[3][-1]);  // one contiguous data block
  free_matrix(m, 2, -1);
  double *v = vector(1, 5);
  ASSERT_NE(v, nullptr);
  for (long i = 1; i <= 5; ++i) v[i] = i;
  EXPECT_EQ(v[5], 5.0);
  free_vector(v, 1);
}

// ---- PRAXIS --------------------------------------------------------------------

TEST(OptimPraxis, MinimisesRosenbrockAndBowl) {
  OutLog log;
  g_log = &log;
  double p[2] = {-1.2, 1.0};
  g_fevals = 0;
  const double f = callPraxisKy(2, p, rosen, logOut, 1e-8, 1.0);
  EXPECT_GE(f, 0.0);
  EXPECT_LT(f, 1e-10);
  EXPECT_NEAR(p[0], 1.0, 1e-4);
  EXPECT_NEAR(p[1], 1.0, 1e-4);
  // Process-wide state of the run: NF counts every evaluation.
  EXPECT_EQ(N, 2);
  EXPECT_EQ(NF, g_fevals);
  EXPECT_EQ(FX, f);
  EXPECT_GT(NL, 0);
  // The callback gets (NF, FX) with NF growing, the last one at the end.
  ASSERT_FALSE(log.count.empty());
  EXPECT_EQ(log.count.back(), NF);
  EXPECT_EQ(log.err.back(), f);
  for (size_t i = 1; i < log.count.size(); ++i) EXPECT_GT(log.count[i], log.count[i - 1]);
  for (double v : log.a) EXPECT_EQ(v, 0.0);

  log = OutLog();
  double q[4] = {0, 0, 0, 0};
  const double fb = callPraxisKy(4, q, bowl, logOut, 1e-9, 2.0);
  EXPECT_NEAR(fb, 3.0, 1e-12);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], kC[i], 1e-5) << i;
  g_log = nullptr;
}

TEST(OptimPraxis, StopAndOneParameter) {
  OutLog log;
  g_log = &log;
  log.answer = -1;
  double p[4] = {0, 0, 0, 0};
  const double f = callPraxisKy(4, p, bowl, logOut, 1e-9, 2.0);
  EXPECT_EQ(log.count.size(), 1u);  // stopped after the first inner loop
  EXPECT_LT(f, 0.0);
  double start1[5] = {0, 0, 0, 0, 0}, p1[5] = {0, p[0], p[1], p[2], p[3]};
  EXPECT_LT(-f, bowl(start1));
  EXPECT_NEAR(-f, bowl(p1), 1e-12 * std::fabs(f));  // x holds the point reached

  // One parameter without a callback ends by the small-step rule.
  double r[1] = {5.0};
  g_fevals = 0;
  const double fr = callPraxisKy(1, r, parab1, nullptr, 1e-10, 1.0);
  EXPECT_NEAR(fr, 1.0, 1e-12);
  EXPECT_NEAR(r[0], 0.7, 1e-5);
  EXPECT_LT(g_fevals, 10000);
  // One parameter with a callback that stops it.
  log = OutLog();
  log.answer = -1;
  double s[1] = {5.0};
  EXPECT_LT(callPraxisKy(1, s, parab1, logOut, 1e-10, 1.0), 0.0);
  EXPECT_EQ(log.count.size(), 1u);

  // Bad arguments: no run.
  EXPECT_EQ(callPraxisKy(0, s, parab1, nullptr, 1e-10, 1.0), -HUGE_VAL);
  EXPECT_EQ(callPraxisKy(2, nullptr, rosen, nullptr, 1e-10, 1.0), -HUGE_VAL);
  g_log = nullptr;
}

TEST(OptimPraxis, StepBoundAndLineSearchProbe) {
  // h0 below 100 (SMALL + |t0|) is raised to that bound.
  OutLog log;
  g_log = &log;
  log.answer = -1;
  double p[2] = {-1.2, 1.0};
  callPraxisKy(2, p, rosen, logOut, 1e-5, 0.0);
  EXPECT_NEAR(H, 100.0 * (SMALL + 1e-5), 1e-18);
  EXPECT_NEAR(T, SMALL + 1e-5, 1e-20);
  EXPECT_EQ(MACHEPS, 1e-16);
  EXPECT_DOUBLE_EQ(M2, 1e-8);
  EXPECT_DOUBLE_EQ(M4, 1e-4);
  g_log = nullptr;

  // MIN entered with x1 = 0 and fk false probes -t2 first.
  static std::vector<double> probes;
  probes.clear();
  auto probe = [](double *x) -> double {
    probes.push_back(x[1]);
    return (x[1] - 0.3) * (x[1] - 0.3);
  };
  double x[2] = {0.0, 0.0};
  double vdata[2] = {0.0, 1.0};
  double *vrows[2] = {nullptr, vdata};  // V[1][1] = 1
  N = 1;
  X = x;
  F = probe;
  V = vrows;
  MACHEPS = 1e-16;
  SMALL = 1e-32;
  M2 = 1e-8;
  M4 = 1e-4;
  T = 1e-6;
  H = 1.0;
  LDT = 1.0;
  DMIN = SMALL;
  FX = 0.09;
  NF = 0;
  NL = 0;
  double d2 = 0.0, x1 = 0.0;
  (MIN)(1, 2, &d2, &x1, FX, 0);
  ASSERT_GE(probes.size(), 2u);
  EXPECT_LT(probes[0], 0.0);
  EXPECT_NEAR(x[1], 0.3, 1e-5);  // the parabola's vertex, up to rounding of tiny probes
  EXPECT_NEAR(d2, 1.0, 1e-3);    // the quadratic coefficient of (x - 0.3)^2
  EXPECT_EQ(NL, 1);
  EXPECT_EQ(NF, (int)probes.size());
  V = nullptr;
  X = nullptr;
}

TEST(OptimPraxis, SingularValuesAndSort) {
  // Random 4 x 4 matrix: columns of V are eigenvectors of A'A with q^2.
  const int n = 4;
  double a0[n][n] = {{2, -1, 0.5, 3}, {0.1, 4, -2, 1}, {1, 1, 1, 1}, {-3, 0.2, 0.7, 2}};
  std::vector<double> data((n + 1) * (n + 1), 0.0);
  std::vector<double *> ab(n + 1);
  for (int i = 0; i <= n; ++i) ab[i] = data.data() + i * (n + 1);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) ab[i][j] = a0[i - 1][j - 1];
  double q[n + 1];
  MINFIT(n, ab.data(), q, 1e-16, 1e-300);
  double prod = 1;
  for (int k = 1; k <= n; ++k) {
    EXPECT_GE(q[k], 0.0);
    prod *= q[k];
    std::vector<double> av(n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) av[i] += a0[i][j] * ab[j + 1][k];
    double norm = 0;
    for (double v : av) norm += v * v;
    EXPECT_NEAR(std::sqrt(norm), q[k], 1e-10) << k;  // |A v_k| = q_k
    for (int l = 1; l <= n; ++l) {
      double dot = 0;
      for (int i = 1; i <= n; ++i) dot += ab[i][k] * ab[i][l];
      EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-12);
    }
  }
  // the product of the singular values is |det A|
  double m[n][n];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m[i][j] = a0[i][j];
  double det = 1;
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) piv = r;
    if (piv != c) {
      for (int j = 0; j < n; ++j) std::swap(m[c][j], m[piv][j]);
      det = -det;
    }
    det *= m[c][c];
    for (int r = c + 1; r < n; ++r) {
      const double fct = m[r][c] / m[c][c];
      for (int j = c; j < n; ++j) m[r][j] -= fct * m[c][j];
    }
  }
  EXPECT_NEAR(prod, std::fabs(det), 1e-9 * std::fabs(det));

  // SORT: decreasing, columns follow, equal values keep their order.
  double dvals[5] = {0, 1, 3, 3, 2};
  double vd[17];
  double *rows[5];
  for (int i = 1; i <= 4; ++i) rows[i] = vd + (i - 1) * 4;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) rows[i][j] = 10 * j + i;  // column j tagged 10 j
  N = 4;
  D = dvals;
  V = rows;
  SORT();
  const double ed[5] = {0, 3, 3, 2, 1};
  const int ecol[5] = {0, 2, 3, 4, 1};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(D[i], ed[i]);
    EXPECT_EQ(V[1][i], 10 * ecol[i] + 1) << i;
  }
  D = nullptr;
  V = nullptr;
}

TEST(OptimPraxis, Listings) {
  double v[3] = {0, 1.5, -2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(VECPRINT1("vec", 'd', v, 2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vec\nd[1]=1.500000\nd[2]=-2.000000\n");
}
