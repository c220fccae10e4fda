/*
 * Checks the float polynomial fitter: how many terms the general and tensor forms have for given
 * limits, the evaluator, recovery of known polynomials under each flag setting, and how one
 * FitPGenRec is set up, reused and released. Data makes a repeatable sin/cos point cloud and keeps
 * one value array per component, handed over as the pointer array b. The tests call FitPGen with
 * last argument 0 before 1, and end with -1, after which the record's arrays are null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fits_testutil.h"
#include "mapping/fits.h"

namespace {

/* Limits (2, 1, 1), general form, D = 2: 1, x, x2, y, xy, z, xz, yz. */
float genPoly(const float *q, float x, float y, float z) {
  // Total degree is capped at D = 2, so x2y, x2z and xyz are left out even though each
  // coordinate's own limit allows them. The order of the sum is the order of the fitted
  // coefficients.
  return q[0] + q[1] * x + q[2] * x * x + q[3] * y + q[4] * x * y + q[5] * z + q[6] * x * z + q[7] * y * z;
}

// Points differ in frequency per axis, so the cloud is neither collinear nor coplanar and every
// term column is independent.
struct Data {
  std::vector<float> x, y, z;
  std::vector<std::vector<float>> vals;
  std::vector<float *> b;
  // All three coordinates grow with scale; z is given half the amplitude of x and y.
  Data(int n, float scale, int comps) : vals(comps) {
    for (int i = 0; i < n; ++i) {
      x.push_back(scale * std::sin(0.7f * i + 0.3f));
      y.push_back(scale * std::cos(1.3f * i));
      z.push_back(scale * (0.5f * std::sin(2.1f * i + 1.0f)));
    }
    for (auto &v : vals) v.resize(n);
    // b holds raw pointers into vals and must be rebuilt whenever a vals vector is resized; here
    // it comes after the resize for that reason.
    relink();
  }
  void relink() {
    b.clear();
    for (auto &v : vals) b.push_back(v.data());
  }
  uint64_t n() const { return x.size(); }
};

}  // namespace

// The tensor count is the product of (limit + 1); for (2, 1, 1) that is 3·2·2 = 12. A negative
// limit gives 0 in both forms. The limit 1.6 counts as 2 here: 1, x, x2, y, xy makes 5 general
// terms, and the tensor form has 3·2·1 = 6.
TEST(FitsFPolyFit, TermCounts) {
  struct {
    float p1, p2, p3;
    int general, maxDeg, tensor;
  } cases[] = {{1, 1, 0, 3, 1, 4},   {2, 2, 2, 10, 2, 27}, {2, 2, -2, 0, 2, 0},
               {1, 1, -1, 3, 1, 0},  {1.6f, 1, 0, 5, 2, 6}, {2, 1, 1, 8, 2, 12}};
  for (const auto &c : cases) {
    float p[4] = {0, c.p1, c.p2, c.p3};
    // The -9 is overwritten, which shows the call writes D.
    int D = -9;
    EXPECT_EQ(FNumCoefPGen(p, &D), c.general) << c.p1 << " " << c.p2 << " " << c.p3;
    EXPECT_EQ(D, c.maxDeg);
    FitPGenRec rec{};
    rec.type = 3;
    EXPECT_EQ(NumCoefFitPGen(p, &rec), c.tensor);
    rec.type = 1;
    EXPECT_EQ(NumCoefFitPGen(p, &rec), c.general);
    EXPECT_EQ(rec.maxDeg, c.maxDeg);
    // With no data, step 2 only fills nCoef, and it returns 0.
    EXPECT_EQ(FitPGen(nullptr, nullptr, nullptr, nullptr, 0, 1, p, &rec, 2), 0);
    EXPECT_EQ(rec.nCoef, c.general);
  }
}

TEST(FitsFPolyFit, EvaluationLimitsAndNegativeDegree) {
  const float coef[6] = {1, 2, 3, 4, 5, 6};
  // The evaluator truncates 1.6 to 1, so x = 2 and y = 3 give 1 + 2·2 + 3·3, unlike the counter.
  float p[4] = {0, 1.6f, 1, 0};  // the evaluator takes dx = 1: 1, x, y
  EXPECT_FLOAT_EQ(EvalFitPGenPol(const_cast<float *>(coef), p, 2, 3, 7), 1 + 2 * 2 + 3 * 3);
  float q[4] = {0, 2, 1, 0};  // 1, x, x2, y, xy
  EXPECT_FLOAT_EQ(EvalFitPGenPol(const_cast<float *>(coef), q, 2, 3, 7), 1 + 2 * 2 + 3 * 4 + 4 * 3 + 5 * 6);
  float r[4] = {0, 1, 1, -2};
  // A negative z limit leaves no term, so the sum is 0.
  EXPECT_EQ(EvalFitPGenPol(const_cast<float *>(coef), r, 2, 3, 7), 0.0f);
}

TEST(FitsFPolyFit, RecoversGeneralPolynomialInEveryMode) {
  const float qa[8] = {3, -1.5f, 0.25f, 2, 0.5f, -0.75f, 0.125f, 1};
  const float qb[8] = {-2, 0.5f, -0.125f, 1, 0.25f, 1.5f, -0.5f, 0.375f};
  for (int flags = 0; flags < 4; ++flags) {
    // Bit 1 is tried with coordinates up to 40 and the other runs with coordinates up to 2. Bit 0
    // gets a tenfold looser tolerance, since the normal equations lose precision.
    const float scale = (flags & 2) ? 40.0f : 2.0f;
    Data d(60, scale, 2);
    for (uint64_t i = 0; i < d.n(); ++i) {
      d.vals[0][i] = genPoly(qa, d.x[i], d.y[i], d.z[i]);
      d.vals[1][i] = genPoly(qb, d.x[i], d.y[i], d.z[i]);
    }
    // The copy is needed because with bit 0 the fit overwrites the caller's first value array.
    const std::vector<float> keep = d.vals[0];
    float p[4] = {0, 2, 1, 1};
    FitPGenRec rec{};
    rec.flags = flags;
    ASSERT_EQ(FitPGen(d.x.data(), d.y.data(), d.z.data(), d.b.data(), d.n(), 2, p, &rec, 0), 0);
    ASSERT_EQ(rec.nCoef, 8);
    ASSERT_EQ(FitPGen(d.x.data(), d.y.data(), d.z.data(), d.b.data(), d.n(), 2, p, &rec, 1), 0) << flags;
    const float tol = (flags & 1) ? 2e-2f : 2e-3f;
    for (int t = 0; t < 8; ++t) {
      EXPECT_NEAR(rec.coefficients[0][t], qa[t], tol * (1 + std::fabs(qa[t]))) << flags << " " << t;
      EXPECT_NEAR(rec.coefficients[1][t], qb[t], tol * (1 + std::fabs(qb[t]))) << flags << " " << t;
    }
    // The evaluator reproduces the data with the fitted coefficients.
    const float v = EvalFitPGenPol(rec.coefficients[0], p, d.x[5], d.y[5], d.z[5]);
    EXPECT_NEAR(v, keep[5], 1e-2f * (1 + std::fabs(keep[5])));
    // The normal equations overwrite the caller's values, the plain solve not.
    if (flags & 1)
      EXPECT_NE(std::memcmp(d.vals[0].data(), keep.data(), 8 * sizeof(float)), 0);
    else
      EXPECT_EQ(d.vals[0], keep);
    EXPECT_EQ(FitPGen(nullptr, nullptr, nullptr, nullptr, 0, 0, p, &rec, -1), 0);
    EXPECT_EQ(rec.coefficients, nullptr);
    EXPECT_EQ(rec.design, nullptr);
    EXPECT_EQ(rec.w, nullptr);
    EXPECT_EQ(rec.V, nullptr);
  }
}

TEST(FitsFPolyFit, TensorFormIsNeverNormalised) {
  // Limits (1, 1, 1): 1, x, y, xy, z, xz, yz, xyz.
  const float q[8] = {1, 2, -1, 0.5f, 0.25f, -0.75f, 1.5f, -0.125f};
  Data d(40, 1.5f, 1);
  for (uint64_t i = 0; i < d.n(); ++i) {
    const float x = d.x[i], y = d.y[i], z = d.z[i];
    d.vals[0][i] = q[0] + q[1] * x + q[2] * y + q[3] * x * y + q[4] * z + q[5] * x * z + q[6] * y * z + q[7] * x * y * z;
  }
  float p[4] = {0, 1, 1, 1};
  FitPGenRec rec{};
  rec.type = 3;
  rec.flags = 2;
  ASSERT_EQ(FitPGen(d.x.data(), d.y.data(), d.z.data(), d.b.data(), d.n(), 1, p, &rec, 1), 0);
  ASSERT_EQ(rec.nCoef, 8);
  // The tensor type picks CalcMatFTriGen as the matrix builder, and the coefficients match tightly
  // even with bit 1 set.
  EXPECT_EQ(rec.builder, &CalcMatFTriGen);
  for (int t = 0; t < 8; ++t) EXPECT_NEAR(rec.coefficients[0][t], q[t], 1e-4f) << t;
  FitPGen(nullptr, nullptr, nullptr, nullptr, 0, 0, p, &rec, -1);
}

TEST(FitsFPolyFit, SetUpRefusalsAndReuse) {
  float p[4] = {0, 1, 1, 0};  // three terms
  Data d(10, 1.0f, 1);
  for (uint64_t i = 0; i < d.n(); ++i) d.vals[0][i] = 1 + 2 * d.x[i] - d.y[i];
  FitPGenRec rec{};
  // A fit needs more points than terms, so three points for three terms are refused.
  EXPECT_EQ(FitPGen(d.x.data(), d.y.data(), d.z.data(), d.b.data(), 3, 1, p, &rec, 0), -2);  // n == terms
  EXPECT_EQ(FitPGen(d.x.data(), d.y.data(), d.z.data(), d.b.data(), 10, 10, p, &rec, 0), -2);  // nComp
  EXPECT_EQ(FitPGen(d.x.data(), d.y.data(), d.z.data(), d.b.data(), 10, -1, p, &rec, 0), -2);
  // None of the refused calls allocated the design matrix.
  EXPECT_EQ(rec.design, nullptr);

  ASSERT_EQ(FitPGen(d.x.data(), d.y.data(), d.z.data(), d.b.data(), 10, 1, p, &rec, 0), 0);
  // The first set-up sizes the arrays to exactly the point count.
  EXPECT_EQ(rec.capacity, 10u);
  float **design = rec.design;
  // Fewer points: the arrays are reused.
  ASSERT_EQ(FitPGen(d.x.data(), d.y.data(), d.z.data(), d.b.data(), 8, 1, p, &rec, 1), 0);
  EXPECT_EQ(rec.design, design);
  EXPECT_EQ(rec.capacity, 10u);
  EXPECT_NEAR(rec.coefficients[0][1], 2.0f, 1e-4f);
  // More points than the capacity: re-allocation to twice the count.
  Data e(25, 1.0f, 1);
  for (uint64_t i = 0; i < e.n(); ++i) e.vals[0][i] = -3 + 0.5f * e.x[i] + 4 * e.y[i];
  ASSERT_EQ(FitPGen(e.x.data(), e.y.data(), e.z.data(), e.b.data(), 25, 1, p, &rec, 1), 0);
  // 25 points exceed the capacity of 10, so the arrays grow to 2·25 = 50.
  EXPECT_EQ(rec.capacity, 50u);
  EXPECT_NEAR(rec.coefficients[0][0], -3.0f, 1e-4f);
  EXPECT_NEAR(rec.coefficients[0][2], 4.0f, 1e-4f);
  // Fewer points than terms in a fit: the decomposition refuses.
  EXPECT_EQ(FitPGen(e.x.data(), e.y.data(), e.z.data(), e.b.data(), 2, 1, p, &rec, 1), -301);
  // A negative degree leaves no term to fit.
  float none[4] = {0, 1, 1, -2};
  EXPECT_EQ(FitPGen(e.x.data(), e.y.data(), e.z.data(), e.b.data(), 25, 1, none, &rec, 1), -2);
  // An unused step number returns 0; -1 then frees the arrays.
  EXPECT_EQ(FitPGen(nullptr, nullptr, nullptr, nullptr, 0, 0, p, &rec, 7), 0);
  EXPECT_EQ(FitPGen(nullptr, nullptr, nullptr, nullptr, 0, 0, p, &rec, -1), 0);
  EXPECT_EQ(rec.design, nullptr);
}
