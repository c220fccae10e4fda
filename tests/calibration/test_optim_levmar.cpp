// Levenberg-Marquardt engine and front-ends: fits with known optima, stop
// reasons and counters, the linear solver and the numerical helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "calibration/optim.h"

namespace {

// ---- models ----------------------------------------------------------------

// Rosenbrock as least squares: r = (10 (p1 - p0^2), 1 - p0), minimum (1, 1).
void rosenFun(double *p, double *hx, int, int, void *) {
  // Residuals of the Rosenbrock function for two parameters. At the start point (-1.2, 1) they are
  // 10 * (1 - 1.44) = -4.4 and 1 + 1.2 = 2.2, so the squared error is 24.2. The tests expect
  // exactly this value as info[0] when the measurement vector is null, so the drivers then fit hx
  // to zero.
  hx[0] = 10.0 * (p[1] - p[0] * p[0]);
  hx[1] = 1.0 - p[0];
}
// The Jacobian is row-major, one row per residual and one column per parameter. Row 0 holds the
// derivatives of 10 (p1 - p0^2), which are -20 p0 and 10; row 1 holds those of 1 - p0, which are
// -1 and 0.
void rosenJac(double *p, double *j, int, int, void *) {
  j[0] = -20.0 * p[0];
  j[1] = 10.0;
  j[2] = -1.0;
  j[3] = 0.0;
}

// Exponential decay a exp(-b t) + c sampled at t = 0.5 i.
struct ExpData {
  int n;
};
// The model value at sample i is a exp(-b t) + c with t = 0.5 i, where p holds (a, b, c). Both the
// data builder expSamples and the Jacobian use the same sampling, so a fit from exact samples can
// reach the true parameters.
void expFun(double *p, double *hx, int, int n, void *) {
  for (int i = 0; i < n; ++i) hx[i] = p[0] * std::exp(-p[1] * 0.5 * i) + p[2];
}
// Row i starts at j[3 i], with the derivatives with respect to a, b and c in that order: exp(-b
// t), -a t exp(-b t) and 1.
void expJac(double *p, double *j, int, int n, void *) {
  for (int i = 0; i < n; ++i) {
    const double t = 0.5 * i, ex = std::exp(-p[1] * t);
    j[i * 3 + 0] = ex;
    j[i * 3 + 1] = -p[0] * t * ex;
    j[i * 3 + 2] = 1.0;
  }
}
// These are single-precision copies of expFun and expJac, for the float drivers. They use the same
// sampling t = 0.5 i and the same row layout.
void expFunF(float *p, float *hx, int, int n, void *) {
  for (int i = 0; i < n; ++i) hx[i] = p[0] * std::exp(-p[1] * 0.5f * i) + p[2];
}
void expJacF(float *p, float *j, int, int n, void *) {
  for (int i = 0; i < n; ++i) {
    const float t = 0.5f * i, ex = std::exp(-p[1] * t);
    j[i * 3 + 0] = ex;
    j[i * 3 + 1] = -p[0] * t * ex;
    j[i * 3 + 2] = 1.0f;
  }
}

// Deterministic zero-mean noise in [-amp, amp].
std::vector<double> noise(int n, double amp, uint32_t seed) {
  // The vector is filled from a linear congruential recurrence modulo 2^32, so a given seed always
  // yields the same sequence.
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the state, divided by 2^24, lie in [0, 1). Mapping them through 2u - 1
    // gives [-1, 1), which is then scaled by amp. For example, a state whose top bits equal 2^23
    // gives 0.
    v[i] = amp * (2.0 * (seed >> 8) / double(1u << 24) - 1.0);
  }
  return v;
}

// These are noise-free samples of the same model that expFun computes, so the fit targets are
// exact.
std::vector<double> expSamples(int n, double a, double b, double c) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = a * std::exp(-b * 0.5 * i) + c;
  return x;
}

// Callback recorder.
struct Calls {
  // One entry is stored per callback call: the iteration number, the reported error and the third
  // numeric argument.
  std::vector<int> k;
  std::vector<double> err, third;
  int answer = 0;
};
Calls *g_calls = nullptr;
// The callback records its first three arguments and returns the preset answer. A negative answer
// makes the drivers stop, as ProgressCallback and FrontEndRestartsOnSingularSteps check.
int recordOut(int k, double err, double a, double, double) {
  g_calls->k.push_back(k);
  g_calls->err.push_back(err);
  g_calls->third.push_back(a);
  return g_calls->answer;
}

// This counts model evaluations of the linearSmall pair. The retry test uses it to show that each
// front-end run costs exactly one evaluation.
int g_evals = 0;
void linearSmall(double *p, double *hx, int, int, void *) {  // hx = 1e-9 p, drives huge steps
  ++g_evals;
  hx[0] = 1e-9 * p[0];
}
void linearSmallF(float *p, float *hx, int, int, void *) {
  ++g_evals;
  hx[0] = 1e-9f * p[0];
}
// The constant analytic slope matches linearSmallF, so the Jacobian costs no model evaluation.
void linearSmallJacF(float *, float *j, int, int, void *) { j[0] = 1e-9f; }

}  // namespace

// ---- drivers on problems with known minima ------------------------------------

TEST(OptimLevMar, RosenbrockFiniteDifferenceAndAnalytic) {
  // The info array is read by position in the tests. [0] is the start squared error and [1] the
  // final one. [5] counts iterations, [6] is the stop reason, [7] counts model evaluations, [8]
  // counts Jacobian evaluations and [9] the solved linear systems.
  double p[2] = {-1.2, 1.0}, info[10];
  const int k = dlevmar_dif(rosenFun, p, nullptr, 2, 2, 1000, nullptr, info, nullptr, nullptr,
                            nullptr, nullptr);
  EXPECT_GE(k, 1);
  EXPECT_NEAR(p[0], 1.0, 1e-6);
  EXPECT_NEAR(p[1], 1.0, 1e-6);
  EXPECT_LT(info[1], 1e-12);
  EXPECT_NEAR(info[0], 24.2, 1e-12);  // 4.4^2 + 2.2^2
  // Three stop reasons count as convergence here, since finite differences may end on the
  // gradient, on the step or on the error.
  EXPECT_TRUE(info[6] == 1 || info[6] == 2 || info[6] == 6) << info[6];
  // The return value of a run that succeeds equals the iteration count stored in info[5].
  EXPECT_EQ(info[5], k);

  double q[2] = {-1.2, 1.0};
  // The analytic Jacobian is exact, so the tolerances are tighter (1e-8 on p) and the final error
  // falls below 1e-20.
  const int kd = dlevmar_der(rosenFun, rosenJac, q, nullptr, 2, 2, 1000, nullptr, info, nullptr,
                             nullptr, nullptr);
  EXPECT_GE(kd, 1);
  EXPECT_NEAR(q[0], 1.0, 1e-8);
  EXPECT_NEAR(q[1], 1.0, 1e-8);
  EXPECT_LT(info[1], 1e-20);
}

TEST(OptimLevMar, ExponentialExactAndNoisyData) {
  const int n = 40;
  const double truth[3] = {5.0, 0.3, 1.0};
  std::vector<double> x = expSamples(n, truth[0], truth[1], truth[2]);
  struct Case {
    bool analytic;
    double delta;  // opts[4]; negative selects central differences
  } cases[] = {{false, 1e-6}, {false, -1e-6}, {true, 0}};
  for (const Case &c : cases) {
    double p[3] = {3.0, 0.1, 0.0}, info[10];
    // opts[0] scales the initial damping. The three 1e-17 thresholds are so small that the fit
    // runs on until the exact parameters are reached. opts[4] is the difference step, and the
    // analytic driver gets 0 there.
    double opts[5] = {1e-3, 1e-17, 1e-17, 1e-17, c.delta};
    const int k = c.analytic ? dlevmar_der(expFun, expJac, p, x.data(), 3, n, 500, opts, info,
                                           nullptr, nullptr, nullptr)
                             : dlevmar_dif(expFun, p, x.data(), 3, n, 500, opts, info, nullptr,
                                           nullptr, nullptr, nullptr);
    EXPECT_GE(k, 1) << c.analytic << " " << c.delta;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], truth[i], 1e-7) << i << " " << c.delta;
  }

  // Noisy data: the estimate lies within a few standard errors of the truth,
  // and the covariance's standard errors agree with the noise level.
  const double amp = 0.05;  // uniform noise, sigma = amp / sqrt(3)
  // A fixed seed keeps the noisy fit repeatable from run to run.
  std::vector<double> nz = noise(n, amp, 12345u);
  std::vector<double> xn(n);
  for (int i = 0; i < n; ++i) xn[i] = x[i] + nz[i];
  double p[3] = {3.0, 0.1, 0.0}, info[10], covar[9];
  ASSERT_GE(dlevmar_dif(expFun, p, xn.data(), 3, n, 500, nullptr, info, nullptr, covar, nullptr,
                        nullptr), 1);
  const double sigma = amp / std::sqrt(3.0);
  // The residual RMS with n - m = 37 degrees of freedom estimates the noise sigma. For amp 0.05,
  // sigma is 0.0289, and a 40% margin is allowed.
  EXPECT_NEAR(std::sqrt(info[1] / (n - 3)), sigma, 0.4 * sigma);
  for (int i = 0; i < 3; ++i) {
    // The standard deviation of parameter i comes from the diagonal of covar. The true value must
    // lie within four of them.
    const double sd = dlevmar_stddev(covar, 3, i);
    EXPECT_GT(sd, 0.0);
    EXPECT_LT(std::fabs(p[i] - truth[i]), 4 * sd) << i;
  }
  // The covariance equals inv(J'J) sumsq / (n - m) with J analytic at p.
  std::vector<double> J(n * 3);
  // The Jacobian is evaluated analytically at the fitted p. This checks the covariance the driver
  // built from finite differences against an independent one.
  expJac(p, J.data(), 3, n, nullptr);
  double JtJ[9] = {0}, ref[9];
  for (int r = 0; r < n; ++r)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) JtJ[a * 3 + b] += J[r * 3 + a] * J[r * 3 + b];
  // The returned 3 is the rank of J'J. With full rank, ref is inv(J'J) multiplied by sumsq / (n -
  // m).
  ASSERT_EQ(dlevmar_covar(JtJ, ref, info[1], 3, n), 3);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(covar[i], ref[i], 0.05 * std::fabs(ref[i]) + 1e-12);
  // The correlation of a parameter with itself must be 1.
  EXPECT_NEAR(dlevmar_corcoef(covar, 3, 1, 1), 1.0, 1e-12);
}

TEST(OptimLevMar, SinglePrecisionTwins) {
  const int n = 40;
  std::vector<double> xd = expSamples(n, 5.0, 0.3, 1.0);
  std::vector<float> x(xd.begin(), xd.end());
  float p[3] = {3.0f, 0.1f, 0.0f}, info[10];
  EXPECT_GE(slevmar_dif(expFunF, p, x.data(), 3, n, 500, nullptr, info, nullptr, nullptr, nullptr,
                        nullptr), 1);
  EXPECT_NEAR(p[0], 5.0f, 1e-3f);
  EXPECT_NEAR(p[1], 0.3f, 1e-4f);
  EXPECT_NEAR(p[2], 1.0f, 1e-3f);

  float q[3] = {3.0f, 0.1f, 0.0f};
  // A nonnegative result is the final RMS of a successful run. Negative results mark failures or
  // stops, as the later tests show.
  const float rms = CalllevmarJacKy(q, x.data(), 3, n, -1, 3, nullptr, expFunF, expJacF, 1e-12f,
                                    1e-12f);
  EXPECT_GE(rms, 0.0f);
  EXPECT_LT(rms, 1e-4f);
  EXPECT_NEAR(q[0], 5.0f, 1e-3f);
  EXPECT_NEAR(q[1], 0.3f, 1e-4f);
}

// ---- stop reasons, counters and callback ----------------------------------------

TEST(OptimLevMar, EdgeCasesOfTheDriver) {
  double info[10];
  {  // fewer measurements than unknowns: message, -1, p unchanged
    // With one measurement and two unknowns, the problem is rejected before p is read or changed.
    double p[2] = {3.0, 4.0}, x[1] = {0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(dlevmar_dif(rosenFun, p, x, 2, 1, 10, nullptr, info, nullptr, nullptr, nullptr,
                          nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dlevmar_dif(): cannot solve a problem with fewer measurements [1] than unknowns [2]\n");
    EXPECT_EQ(p[0], 3.0);
    testing::internal::CaptureStderr();
    // A null Jacobian function is rejected with a message and -1.
    EXPECT_EQ(dlevmar_der(rosenFun, nullptr, p, x, 2, 2, 10, nullptr, info, nullptr, nullptr,
                          nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "No function specified for computing the Jacobian in dlevmar_der()."),
              std::string::npos);
  }
  {  // itmax <= 0: no iteration
    double p[2] = {-1.2, 1.0};
    // With itmax 0 the driver returns 0. The stop reason is 3 and only the start evaluation is
    // counted. The final error stays equal to the initial 24.2, and info[3] keeps DBL_MAX.
    EXPECT_EQ(dlevmar_dif(rosenFun, p, nullptr, 2, 2, 0, nullptr, info, nullptr, nullptr, nullptr,
                          nullptr), 0);
    EXPECT_EQ(info[6], 3);
    EXPECT_EQ(info[5], 0);
    EXPECT_EQ(info[0], info[1]);
    EXPECT_NEAR(info[0], 24.2, 1e-12);
    EXPECT_EQ(info[3], DBL_MAX);
    EXPECT_EQ(info[4], 0);
    EXPECT_EQ(info[7], 1);
  }
  {  // non-finite start error
    // A NaN parameter makes the start error non-finite. The driver stops with reason 7 and -1,
    // having counted only the start evaluation.
    double p[2] = {NAN, 1.0};
    EXPECT_EQ(dlevmar_dif(rosenFun, p, nullptr, 2, 2, 10, nullptr, info, nullptr, nullptr, nullptr,
                          nullptr), -1);
    EXPECT_EQ(info[6], 7);
    EXPECT_EQ(info[5], 0);
    EXPECT_EQ(info[7], 1);
  }
  {  // exact model: dif ends on the zero gradient, der at once on the error
    // At (1, 1) all residuals are zero. The finite-difference driver builds one Jacobian, sees a
    // zero gradient and stops with reason 1. The analytic driver stops on the zero error, reason
    // 6, before building any Jacobian.
    double p[2] = {1.0, 1.0};
    EXPECT_EQ(dlevmar_dif(rosenFun, p, nullptr, 2, 2, 10, nullptr, info, nullptr, nullptr, nullptr,
                          nullptr), 0);
    EXPECT_EQ(info[6], 1);
    EXPECT_EQ(info[8], 1);
    EXPECT_EQ(info[3], 0);
    EXPECT_EQ(dlevmar_der(rosenFun, rosenJac, p, nullptr, 2, 2, 10, nullptr, info, nullptr, nullptr,
                          nullptr), 0);
    EXPECT_EQ(info[6], 6);
    EXPECT_EQ(info[8], 0);
  }
  {  // evaluation counts of one iteration: forward m, central 2m per Jacobian
    const int n = 40;
    std::vector<double> x = expSamples(n, 5.0, 0.3, 1.0);
    for (double delta : {1e-6, -1e-6}) {
      double p[3] = {3.0, 0.1, 0.0};
      double opts[5] = {1e-3, 1e-17, 1e-17, 1e-17, delta};
      // Evaluations in one iteration are 1 at the start, plus the Jacobian (3 forward or 6 central
      // for m = 3), plus 1 trial point. That gives 5 for forward and 8 for central differences.
      EXPECT_EQ(dlevmar_dif(expFun, p, x.data(), 3, n, 1, opts, info, nullptr, nullptr, nullptr,
                            nullptr), 1);
      EXPECT_EQ(info[6], 3);
      EXPECT_EQ(info[8], 1);
      EXPECT_EQ(info[9], 1);
      EXPECT_EQ(info[7], 1 + (delta > 0 ? 3 : 6) + 1) << delta;
    }
  }
}

TEST(OptimLevMar, ProgressCallback) {
  Calls calls;
  g_calls = &calls;
  const int n = 40;
  std::vector<double> x = expSamples(n, 5.0, 0.3, 1.0);
  double p[3] = {3.0, 0.1, 0.0}, info[10];
  // The callback is called once per iteration with k counting from 0. Its third argument is n.
  const int k = dlevmar_dif(expFun, p, x.data(), 3, n, 50, nullptr, info, nullptr, nullptr,
                            nullptr, recordOut);
  ASSERT_GE(k, 1);
  ASSERT_FALSE(calls.k.empty());
  for (size_t i = 0; i < calls.k.size(); ++i) {
    EXPECT_EQ(calls.k[i], (int)i);
    EXPECT_EQ(calls.third[i], n);
  }
  // The first reported error is sqrt(2 S / n), where S is the start squared error info[0].
  EXPECT_NEAR(calls.err[0], std::sqrt(2.0 * info[0] / n), 1e-12);

  // A negative answer at k = 0 stops at once with p unchanged.
  calls = Calls();
  calls.answer = -1;
  double q[3] = {3.0, 0.1, 0.0};
  // A negative answer at k = 0 ends the run at once. It returns -1 with reason 7 and leaves q
  // unchanged.
  EXPECT_EQ(dlevmar_dif(expFun, q, x.data(), 3, n, 50, nullptr, info, nullptr, nullptr, nullptr,
                        recordOut), -1);
  EXPECT_EQ(info[6], 7);
  EXPECT_EQ(info[5], 0);
  EXPECT_EQ(info[7], 1);
  EXPECT_EQ(calls.k.size(), 1u);
  EXPECT_EQ(q[0], 3.0);
  EXPECT_EQ(q[1], 0.1);

  // The front-end returns the negated initial RMS after one run.
  calls = Calls();
  calls.answer = -1;
  double r[3] = {3.0, 0.1, 0.0};
  // r starts at the same point as the previous run, so info[0] from that run is this start's
  // squared error. The front-end returns minus the start RMS, sqrt(info[0] / n).
  const double res = CalllevmarKy(r, x.data(), 3, n, 100, nullptr, expFun, recordOut, 1e-10);
  EXPECT_EQ(calls.k.size(), 1u);
  EXPECT_NEAR(res, -std::sqrt(info[0] / n), 1e-12);
  g_calls = nullptr;
}

TEST(OptimLevMar, UnusedParameterStaysPut) {
  // hx depends on p0 only; p1 gets a zero step thanks to the damping.
  auto fun = [](double *p, double *hx, int, int n, void *) {
    for (int i = 0; i < n; ++i) hx[i] = p[0] * (i + 1);
  };
  std::vector<double> x(5);
  for (int i = 0; i < 5; ++i) x[i] = 2.5 * (i + 1);
  double p[2] = {1.0, 7.0}, info[10];
  EXPECT_GE(dlevmar_dif(fun, p, x.data(), 2, 5, 100, nullptr, info, nullptr, nullptr, nullptr,
                        nullptr), 1);
  EXPECT_NEAR(p[0], 2.5, 1e-9);
  EXPECT_EQ(p[1], 7.0);
}

TEST(OptimLevMar, FrontEndRestartsOnSingularSteps) {
  // Tiny slope: every run's first step is taken as singular (stop reason 4).
  Calls calls;
  g_calls = &calls;
  double p[1] = {0.0}, x[1] = {1.0};
  // At p = 0 the model value is about 0 against the data 1, so each run ends with RMS sqrt(1 / 1)
  // = 1. The callback counts show eight runs.
  const double res = CalllevmarKy(p, x, 1, 1, 10, nullptr, linearSmall, recordOut, 1e-17);
  EXPECT_EQ(calls.k.size(), 8u);  // 8 runs, each calls out at k = 0
  EXPECT_GE(res, 0.0);
  EXPECT_NEAR(res, 1.0, 1e-12);
  g_calls = nullptr;

  // A kink at the start point rejects every step until the damping growth
  // factor overflows (stop reason 5, not an error); the front-end restarts.
  auto kink = [](double *p, double *hx, int, int, void *) { hx[0] = std::fabs(p[0]) + 1.0; };
  double info[10], pk[1] = {0.0};
  // The forward difference at 0 sees slope +1, but any move raises |p| + 1. Every step is rejected
  // until reason 5: 29 iterations and 30 linear systems, with pk unchanged.
  EXPECT_EQ(dlevmar_dif(kink, pk, nullptr, 1, 1, 100, nullptr, info, nullptr, nullptr, nullptr,
                        nullptr), 29);
  EXPECT_EQ(info[6], 5);
  EXPECT_EQ(info[9], 30);
  EXPECT_EQ(pk[0], 0.0);
  calls = Calls();
  g_calls = &calls;
  // Every restart reports from k = 0, and the RMS of the constant residual 1 is 1.
  EXPECT_NEAR(CalllevmarKy(pk, nullptr, 1, 1, 100, nullptr, kink, recordOut, 1e-17), 1.0, 1e-15);
  EXPECT_EQ(std::count(calls.k.begin(), calls.k.end(), 0), 8);
  g_calls = nullptr;

  // Single precision: retries bounds the reruns.
  for (int retries : {0, 3}) {
    g_evals = 0;
    float pf[1] = {0.0f}, xf[1] = {1.0f};
    const float r = CalllevmarJacKy(pf, xf, 1, 1, 10, retries, nullptr, linearSmallF,
                                    linearSmallJacF, 1e-17f, 1e-17f);
    // With an analytic Jacobian each run costs one model evaluation. The count retries + 1
    // therefore shows how many runs were made.
    EXPECT_EQ(g_evals, retries + 1);  // one model evaluation per run
    EXPECT_NEAR(r, 1.0f, 1e-6f);
  }

  // n < m: reported as a failure of the front-end.
  double q[2] = {1.0, 2.0};
  testing::internal::CaptureStderr();
  // The front-end reports n < m as a negative result. The driver's message is captured and
  // discarded.
  EXPECT_LT(CalllevmarKy(q, x, 2, 1, 10, nullptr, rosenFun, nullptr, 1e-10), 0.0);
  testing::internal::GetCapturedStderr();
}

// ---- linear solver and helpers -------------------------------------------------

TEST(OptimLevMar, LinearSolver) {
  const int m = 6;
  std::vector<double> A(m * m), xt(m), B(m, 0.0), x(m);
  std::vector<double> r = noise(m * m, 1.0, 7u);
  for (int i = 0; i < m * m; ++i) A[i] = r[i];
  // The true solution is -2.5 to 2.5, and B is set to A times it, so the solver's answer can be
  // compared entry by entry.
  for (int i = 0; i < m; ++i) xt[i] = i - 2.5;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) B[i] += A[i * m + j] * xt[j];
  std::vector<double> A0 = A, B0 = B;
  EXPECT_EQ(dAx_eq_b_LU_noLapack(A.data(), B.data(), x.data(), m, nullptr), 1);
  for (int i = 0; i < m; ++i) EXPECT_NEAR(x[i], xt[i], 1e-10);
  // The solver works on its own copies: neither A nor B is changed.
  EXPECT_EQ(A, A0);
  EXPECT_EQ(B, B0);

  // Caller's buffer of m(m+1) doubles + m ints, and the float twin.
  std::vector<char> buf(m * (m + 1) * 8 + 4 * m);
  std::fill(x.begin(), x.end(), 0.0);
  EXPECT_EQ(dAx_eq_b_LU_noLapack(A.data(), B.data(), x.data(), m, buf.data()), 1);
  for (int i = 0; i < m; ++i) EXPECT_NEAR(x[i], xt[i], 1e-10);
  std::vector<float> Af(A.begin(), A.end()), Bf(B.begin(), B.end()), xf(m);
  EXPECT_EQ(sAx_eq_b_LU_noLapack(Af.data(), Bf.data(), xf.data(), m, nullptr), 1);
  // The float twin is compared at 2e-3, since single precision loses accuracy in the elimination.
  for (int i = 0; i < m; ++i) EXPECT_NEAR(xf[i], xt[i], 2e-3);

  // A zero row: message and 0; a null matrix: 1 and nothing done.
  for (int j = 0; j < m; ++j) A[j] = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(dAx_eq_b_LU_noLapack(A.data(), B.data(), x.data(), m, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Singular matrix A in dAx_eq_b_LU_noLapack()!\n");
  EXPECT_EQ(dAx_eq_b_LU_noLapack(nullptr, B.data(), x.data(), m, nullptr), 1);
}

#if !defined(__SANITIZE_ADDRESS__)
// The work of a 2^21 x 2^21 system (tens of terabytes) cannot be had: the
// solver must report "not solved" and let the process go on.
void hugeSolve() {
  // For m = 2^21, the m(m+1) doubles alone exceed 2^45 bytes. The process exits with 3 when the
  // solver returns 0 and with 4 otherwise, so the exit code carries the result to the death test.
  double a[1] = {1}, b[1] = {1}, x[1] = {0};
  const int r = dAx_eq_b_LU_noLapack(a, b, x, 1 << 21, nullptr);
  std::exit(r == 0 ? 3 : 4);
}

TEST(OptimLevMarDeathTest, LinearSolverWithoutMemoryReturns) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hugeSolve(), ::testing::ExitedWithCode(3), "");
}
#endif

TEST(OptimLevMar, NumericalHelpers) {
  // J'J by blocks against a direct sum (sizes spanning several 32-blocks).
  const int n = 70, m = 37;
  std::vector<double> a = noise(n * m, 1.0, 99u), b(m * m);
  // b receives a'a, where a is n by m row-major, so b is m by m.
  dlevmar_trans_mat_mat_mult(a.data(), b.data(), n, m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += a[k * m + i] * a[k * m + j];
      EXPECT_NEAR(b[i * m + j], s, 1e-12) << i << "," << j;
    }

  // Squared norm of the difference, with and without x, e aliasing y.
  for (int len : {0, 7, 8, 19}) {
    std::vector<double> x = noise(len, 2.0, 3u), y = noise(len, 2.0, 4u), e(len);
    double ref = 0, refneg = 0;
    for (int i = 0; i < len; ++i) {
      ref += (x[i] - y[i]) * (x[i] - y[i]);
      refneg += y[i] * y[i];
    }
    EXPECT_NEAR(dlevmar_L2nrmxmy(e.data(), x.data(), y.data(), len), ref, 1e-12);
    for (int i = 0; i < len; ++i) EXPECT_DOUBLE_EQ(e[i], x[i] - y[i]);
    EXPECT_NEAR(dlevmar_L2nrmxmy(y.data(), nullptr, y.data(), len), refneg, 1e-12);
  }

  // Finite-difference Jacobians against the analytic one.
  const int ne = 10;
  double p[3] = {5.0, 0.3, 1.0}, hx[ne], w1[ne], w2[ne], jf[ne * 3], jc[ne * 3], ja[ne * 3];
  expFun(p, hx, 3, ne, nullptr);
  expJac(p, ja, 3, ne, nullptr);
  // The forward scheme reuses hx at p and writes scratch into w1. The central scheme needs two
  // scratch vectors. Their errors are of order delta and delta^2, hence tolerances of 1e-3 and
  // 1e-6.
  dlevmar_fdif_forw_jac_approx(expFun, p, hx, w1, 1e-6, jf, 3, ne, nullptr);
  dlevmar_fdif_cent_jac_approx(expFun, p, w1, w2, 1e-6, jc, 3, ne, nullptr);
  for (int i = 0; i < ne * 3; ++i) {
    EXPECT_NEAR(jf[i], ja[i], 1e-3 * (1 + std::fabs(ja[i])));
    EXPECT_NEAR(jc[i], ja[i], 1e-6 * (1 + std::fabs(ja[i])));
  }
  EXPECT_EQ(p[0], 5.0);  // restored

  // Jacobian check: right rows near 1, a wrong row 0.
  double err[ne];
  // Each residual gets a score near 1 when its Jacobian row agrees with the finite differences.
  dlevmar_chkjac(expFun, expJac, p, 3, ne, nullptr, err);
  for (int i = 0; i < ne; ++i) EXPECT_GT(err[i], 0.9) << i;
  auto badJac = [](double *q, double *j, int m2, int n2, void *ad) {
    expJac(q, j, m2, n2, ad);
    // Index 3 * 3 + 1 is row 3, column 1, so only err[3] must drop. err[4] is a neighbour that
    // stays right.
    j[3 * 3 + 1] *= 3.0;
  };
  dlevmar_chkjac(expFun, badJac, p, 3, ne, nullptr, err);
  EXPECT_LT(err[3], 0.1);
  EXPECT_GT(err[4], 0.9);

  // R2 of an exact and of a constant model.
  std::vector<double> x = expSamples(ne, 5.0, 0.3, 1.0);
  // Exact parameters give R2 = 1.
  EXPECT_NEAR(dlevmar_R2(expFun, p, x.data(), 3, ne, nullptr), 1.0, 1e-12);
  // With a = c = 0 the model is zero, so SSerr is the sum of x^2. The expected R2 is 1 - SSerr /
  // SStot, which is negative here.
  double pc[3] = {0.0, 0.3, 0.0};
  double mean = 0, sstot = 0, sserr = 0;
  for (double v : x) mean += v / ne;
  for (double v : x) {
    sstot += (v - mean) * (v - mean);
    sserr += v * v;
  }
  EXPECT_NEAR(dlevmar_R2(expFun, pc, x.data(), 3, ne, nullptr), 1.0 - sserr / sstot, 1e-12);

  // Box check and covariance edge cases.
  double lb[2] = {0, 2}, ub[2] = {1, 1}, ok[2] = {1, 3};
  // Null bounds and m = 0 pass. lb[1] = 2 above ub[1] = 1 fails, while ok holds both upper bounds.
  EXPECT_EQ(dlevmar_box_check(nullptr, ub, 2), 1);
  EXPECT_EQ(dlevmar_box_check(lb, ub, 2), 0);
  EXPECT_EQ(dlevmar_box_check(lb, ok, 2), 1);
  EXPECT_EQ(dlevmar_box_check(lb, ub, 0), 1);
  double JtJ[4] = {4, 1, 1, 3}, cov[4];
  // The divisor n - m is 7 - 2 = 5, so the factor is 10 / 5 = 2. The correlation is (-2/11) /
  // sqrt((6/11)(8/11)), which equals -1 / sqrt(12).
  ASSERT_EQ(dlevmar_covar(JtJ, cov, 10.0, 2, 7), 2);  // inv = (3 -1; -1 4)/11, factor 2
  EXPECT_NEAR(cov[0], 6.0 / 11, 1e-14);
  EXPECT_NEAR(cov[1], -2.0 / 11, 1e-14);
  EXPECT_NEAR(cov[3], 8.0 / 11, 1e-14);
  EXPECT_NEAR(dlevmar_corcoef(cov, 2, 0, 1), -1.0 / std::sqrt(12.0), 1e-14);
  // With n = m the divisor is zero, and every entry of the result comes out non-finite.
  ASSERT_EQ(dlevmar_covar(JtJ, cov, 10.0, 2, 2), 2);
  for (double v : cov) EXPECT_FALSE(std::isfinite(v));
  double sing[4] = {0, 0, 1, 1};
  testing::internal::CaptureStderr();
  // A zero first row makes the matrix singular. The function prints a message and returns rank 0.
  EXPECT_EQ(dlevmar_covar(sing, cov, 1.0, 2, 5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Singular matrix A in dlevmar_LUinverse_noLapack()!\n");
}

// ---- front-ends: scaling, Gaussian profile, adapter ----------------------------

TEST(OptimLevMarFront, ScalingAndProfileModel) {
  double p[4] = {12, 0.05, -3, 0}, scale[4];
  LevMar_NormCost(p, scale, 4);
  // For these inputs 12 gets scale 12 and becomes 1, and 0.05 gets 0.1 and becomes 0.5. -3 gets 1
  // and stays, and 0 gets 0.1 and stays 0. The inverse call must restore the originals.
  const double ep[4] = {1, 0.5, -3, 0}, es[4] = {12, 0.1, 1, 0.1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(p[i], ep[i]);
    EXPECT_DOUBLE_EQ(scale[i], es[i]);
  }
  LevMar_DeNormCost(p, scale, 4);
  const double orig[4] = {12, 0.05, -3, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], orig[i], 1e-15);

  // The tests name the slots centre, height, offset, plateau, flank width and period. At x = 13, d
  // = 3 exceeds the plateau 1 by 2, and 2 / 4 = 0.5, so 8 * 0.5^2 = 2 gives 1 + 2 exp(-2). Inside
  // the plateau the value is offset + height = 3.
  const double g[6] = {10, 2, 1, 1, 4, 32};
  EXPECT_DOUBLE_EQ(dGaussianScalin(g, 10), 3.0);
  EXPECT_DOUBLE_EQ(dGaussianScalin(g, 11), 3.0);
  EXPECT_NEAR(dGaussianScalin(g, 13), 1 + 2 * std::exp(-2.0), 1e-15);
  EXPECT_NEAR(dGaussianScalin(g, 7), 1 + 2 * std::exp(-2.0), 1e-15);  // d = -3 beyond -h
  const double wrap[6] = {30, 2, 1, 1, 4, 32};  // x = 2 lies 4 past the boundary
  EXPECT_NEAR(dGaussianScalin(wrap, 2), 1 + 2 * std::exp(-8.0 * 0.75 * 0.75), 1e-15);
  const double noflank[6] = {10, 2, 1, 1, 0, 32};  // W <= 0 stands for 1
  EXPECT_NEAR(dGaussianScalin(noflank, 12), 1 + 2 * std::exp(-8.0), 1e-15);
  // A NaN centre must give a NaN value.
  const double nan6[6] = {NAN, 1, 0, 1, 1, NAN};
  EXPECT_TRUE(std::isnan(dGaussianScalin(nan6, 3.0)));
}

namespace {
double lineModel(const double *p, double x) { return p[0] + p[1] * x; }
}  // namespace

TEST(OptimLevMarFront, AdapterAndRatings) {
  double xs[5] = {0, 1, 2, 3, 4};
  // The initialiser fills, in order, the abscissas, the model, scale, pScaled and flagScale.
  LevMarDemoData d{xs, lineModel, nullptr, nullptr, 0};
  double p[2] = {1, 2}, hx[5];
  LevMar_Demo(p, hx, 2, 5, &d);  // flagScale 0: scale and pScaled untouched (null)
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(hx[i], 1 + 2 * i);

  double scale[2] = {10, 0.5}, full[2] = {0, 0};
  d.scale = scale;
  d.pScaled = full;
  d.flagScale = 1;
  LevMar_Demo(p, hx, 2, 5, &d);
  // With flagScale 1 the adapter multiplies p by scale, so (1, 2) becomes (10, 1) and hx = 10 + i.
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(hx[i], 10 + 1.0 * i);

  double data[5], affine[5];
  for (int i = 0; i < 5; ++i) {
    data[i] = 1 + 2 * i;
    affine[i] = -3 * data[i] + 7;
  }
  // The correlation ignores the affine change from 1 + 2i to 10 + i, so exact data gives 1. Data
  // negatively scaled gives -1, and n = 0 gives 0.
  EXPECT_NEAR(LevMarCC_Demo(p, data, 2, 5, &d), 1.0, 1e-12);
  EXPECT_NEAR(LevMarCC_Demo(p, affine, 2, 5, &d), -1.0, 1e-12);
  EXPECT_EQ(LevMarCC_Demo(p, data, 2, 0, &d), 0.0);
  data[2] += 0.5;
  EXPECT_NEAR(LevMarErrFun_Demo(p, data, 2, 5, &d), std::sqrt(0.25 / 5), 1e-14);

  testing::internal::CaptureStdout();
  EXPECT_EQ(LeVMarOutFunDemo(3, 1.5, 0, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LeVMarOutFunDemo: 3 1.500000\n");
}

TEST(OptimLevMarFront, GaussianProfileFitRecoversParameters) {
  const int P = 64;
  // There are 64 samples at x = 1..64, with the period P in the sixth slot. Only the first five
  // values are fitted. full[5] keeps P for the adapter.
  const double truth[6] = {30.3, 5.0, 1.0, 1.5, 8.0, P};
  std::vector<double> xs(P), exact(P);
  for (int i = 0; i < P; ++i) {
    xs[i] = i + 1;
    exact[i] = dGaussianScalin(truth, xs[i]);
  }
  std::vector<double> nz = noise(P, 0.02, 4242u);
  for (int noisy = 0; noisy < 2; ++noisy) {
    std::vector<double> data = exact;
    if (noisy)
      for (int i = 0; i < P; ++i) data[i] += nz[i];
    double p[5] = {28.0, 4.0, 0.5, 1.0, 6.0}, scale[5], full[6] = {0, 0, 0, 0, 0, P};
    // The start is normalised before the fit and denormalised after it, so the adapter rescales
    // each trial p into full.
    LevMar_NormCost(p, scale, 5);
    LevMarDemoData d{xs.data(), dGaussianScalin, scale, full, 1};
    const double rms = CalllevmarKy(p, data.data(), 5, P, -1, &d, LevMar_Demo, nullptr, 1e-12);
    LevMar_DeNormCost(p, scale, 5);
    const double tol = noisy ? 0.05 : 1e-6;
    EXPECT_GE(rms, 0.0);
    // The noise amp 0.02 has sigma 0.0115, so a good fit stays below 0.02.
    EXPECT_LT(rms, noisy ? 0.02 : 1e-8);
    EXPECT_NEAR(p[0], truth[0], tol) << "centre, noisy=" << noisy;
    EXPECT_NEAR(p[1], truth[1], tol) << "height";
    EXPECT_NEAR(p[2], truth[2], tol) << "offset";
    EXPECT_NEAR(p[3], truth[3], 4 * tol) << "plateau";
    EXPECT_NEAR(p[4], truth[4], 4 * tol) << "flank width";
    // the fitted profile correlates with the exact one
    double q6[6] = {p[0], p[1], p[2], p[3], p[4], double(P)};
    EXPECT_GT(LevMarCC_Demo(q6, exact.data(), 5, P, &d), 0.999);
  }
}

// ---- scalar-error minimisers -----------------------------------------------------

namespace {
int g_grad = 0;
// The targets lie inside [0, 1], and the test checks that the minimiser keeps x there.
const float kTarget[3] = {0.2f, 0.7f, 0.45f};
// The error is the squared distance to kTarget over the first n entries.
float bowlErr(float *x, int n, void *) {
  float s = 0;
  for (int i = 0; i < n; ++i) s += (x[i] - kTarget[i]) * (x[i] - kTarget[i]);
  return s;
}
// The gradient is 2 (x - target). The function returns the error as well and counts its calls in
// g_grad.
float bowlGrad(float *x, float *g, int n, void *) {
  ++g_grad;
  for (int i = 0; i < n; ++i) g[i] = 2 * (x[i] - kTarget[i]);
  return bowlErr(x, n, nullptr);
}
// It returns 0 whatever it is given. It is used where only the argument checks of the regularised
// minimiser are tested.
float blockFn(float *, float *, int, int, void *) { return 0; }
}  // namespace

TEST(OptimLevMarFront, ScalarErrorMinimisers) {
  float x[3] = {0.5f, 0.5f, 0.5f}, err = -1, work[3 * 3];
  g_grad = 0;
  // n = 0 returns -3 before any gradient is taken.
  EXPECT_EQ(levMarKyZavrin(x, 0, &err, nullptr, 10, 10, work, bowlErr, bowlGrad, 1e-6f, 1e-6f,
                           1.0f), -3);
  EXPECT_EQ(g_grad, 0);
  // With the first count argument at 0 the call returns 2 after one gradient. It sets err to the
  // error at x.
  EXPECT_EQ(levMarKyZavrin(x, 3, &err, nullptr, 0, 10, work, bowlErr, bowlGrad, 1e-6f, 1e-6f,
                           1.0f), 2);
  EXPECT_EQ(g_grad, 1);
  EXPECT_NEAR(err, bowlErr(x, 3, nullptr), 1e-7f);

  const int r = levMarKyZavrin(x, 3, &err, nullptr, 500, 5000, work, bowlErr, bowlGrad, 1e-7f,
                               0.0f, 1.0f);
  EXPECT_GE(r, 1) << r;
  EXPECT_LT(err, 1e-4f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(x[i], kTarget[i], 1e-2f);
    EXPECT_GE(x[i], 0.0f);
    EXPECT_LE(x[i], 1.0f);
  }

  // For n = 3 the regularised minimiser takes a work buffer of 29 floats.
  std::vector<float> w2(levMarBufferSize(3));
  EXPECT_EQ(levMarBufferSize(3), 29);
  // The regularised variant likewise returns -3 for n = 0 and returns 0 when its first count is
  // zero.
  EXPECT_EQ(levMarKyZavrinRegularization(x, 0, &err, nullptr, 5, 5, w2.data(), blockFn, blockFn,
                                         1e-6f, 1e-6f, 1.0f), -3);
  EXPECT_EQ(levMarKyZavrinRegularization(x, 3, &err, nullptr, 0, 5, w2.data(), blockFn, blockFn,
                                         1e-6f, 1e-6f, 1.0f), 0);
}
