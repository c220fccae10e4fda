/* Rows read from files are checked before an evaluator trusts their sizes
 * and offsets. */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "mapping/mapping.h"
#include "mapping/mapping_testutil.h"

namespace {

TEST(RowCheck, SplineRowsWhoseSizesReachBeyondTheRowAreRefused) {
  const std::vector<double> good = maptest::splineRow(3);
  const int stored = (int)good.size() - 2;  // the last two entries are the derived spare
  ASSERT_EQ(VerificaCostCalib(100, good.data(), stored), 0);
  const std::vector<double> even = maptest::splineRow(2);
  ASSERT_EQ(VerificaCostCalib(108, even.data(), (int)even.size() - 2), 0);

  const long F = (long)good[1];
  struct Case {
    const char *what;
    std::function<void(std::vector<double> &)> edit;
  };
  const Case cases[] = {
      {"forward block far beyond the row", [](std::vector<double> &r) { r[1] = 1e9; }},
      {"forward block just past the row", [&](std::vector<double> &r) { r[1] = F + 1; }},
      {"no forward block", [](std::vector<double> &r) { r[1] = 0; }},
      {"negative offset", [](std::vector<double> &r) { r[1] = -5; }},
      {"offset not a whole number", [&](std::vector<double> &r) { r[1] = F + 0.4; }},
      {"offset not a number", [](std::vector<double> &r) { r[1] = NAN; }},
      {"component stride too large", [](std::vector<double> &r) { r[2] = 1e6; }},
      {"component stride below the grid", [](std::vector<double> &r) { r[2] = 17 * 15 - 1; }},
      {"inverse degree 1", [](std::vector<double> &r) { r[3] = 1; }},
      {"inverse degree 21", [](std::vector<double> &r) { r[3] = 21; }},
      {"inverse axis shorter than its degree", [](std::vector<double> &r) { r[4] = 3; }},
      {"huge inverse grid", [](std::vector<double> &r) { r[4] = r[5] = 4e6; }},
      {"zero inverse spacing", [](std::vector<double> &r) { r[9] = 0; }},
      {"infinite inverse origin", [](std::vector<double> &r) { r[6] = INFINITY; }},
      {"forward stride too large", [&](std::vector<double> &r) { r[F + 1] += 1; }},
      {"forward grid above its stride", [&](std::vector<double> &r) { r[F + 5] += 1; }},
      {"forward degree 25", [&](std::vector<double> &r) { r[F + 2] = 25; }},
      {"huge forward grid", [&](std::vector<double> &r) { r[F + 3] = r[F + 4] = r[F + 5] = 3e6; }},
      {"zero forward spacing", [&](std::vector<double> &r) { r[F + 11] = 0; }},
      // Spacings must be positive normal numbers whose grids end at a
      // finite place.
      {"negative inverse spacing", [](std::vector<double> &r) { r[8] = -100; }},
      {"infinite inverse spacing", [](std::vector<double> &r) { r[9] = INFINITY; }},
      {"inverse spacing not a number", [](std::vector<double> &r) { r[8] = NAN; }},
      {"subnormal inverse spacing", [](std::vector<double> &r) { r[9] = 1e-310; }},
      {"inverse grid ending beyond the reals", [](std::vector<double> &r) { r[8] = 2e307; }},
      {"negative forward spacing", [&](std::vector<double> &r) { r[F + 9] = -10; }},
      {"forward spacing not a number", [&](std::vector<double> &r) { r[F + 10] = NAN; }},
      {"infinite forward spacing", [&](std::vector<double> &r) { r[F + 11] = -INFINITY; }},
      {"subnormal forward spacing", [&](std::vector<double> &r) { r[F + 10] = 4e-320; }},
      // A degree above the coefficients of an axis.
      {"inverse degree above its Y axis", [](std::vector<double> &r) { r[3] = 15; }},
      {"forward degree above its z axis", [&](std::vector<double> &r) { r[F + 2] = r[F + 5]; }},
      {"forward y axis at its degree", [&](std::vector<double> &r) { r[F + 4] = 3; }},
      // The forward block moved into the inverse block's last component:
      // its counts fit the row, but its header overwrites coefficients.
      {"forward block inside the inverse block",
       [&](std::vector<double> &r) {
         const long F2 = F - 20;
         const long Kp = (long)r[F + 1];
         std::copy(r.begin() + F, r.begin() + F + 12 + 2 * Kp, r.begin() + F2);
         r[1] = (double)F2;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> r = good;
    c.edit(r);
    EXPECT_EQ(VerificaCostCalib(104, r.data(), stored), -1);
  }
  // A forward block right after the inverse coefficients, and positive
  // spacings of any size whose grids stay finite, are usable.
  {
    std::vector<double> r = good;
    r[8] = 1e-3;
    r[F + 9] = 1e6;
    EXPECT_EQ(VerificaCostCalib(100, r.data(), stored), 0);
    EXPECT_EQ(F, 10 + 4 * (long)r[2]);  // K = NX * NY: the blocks touch
  }
  // One constant short of the forward block's last coefficient.
  EXPECT_EQ(VerificaCostCalib(100, good.data(), stored - 1), -1);
  EXPECT_EQ(VerificaCostCalib(100, good.data(), 9), -1);
}

TEST(RowCheck, PolynomialCountsMustHoldTheirCoefficients) {
  struct Case {
    int type;
    std::vector<double> head;  // [0..3]
    int stored;
    int expect;
  };
  const Case cases[] = {
      {1, {0, 2, 2, 1}, 22, 0},   // 9 monomials: 2*9 + 4
      {1, {0, 2, 2, 1}, 21, -1},
      {2, {0, 2, 2, 1}, 30, 0},   // 3*9 + 3
      {2, {0, 2, 2, 1}, 29, -1},
      {3, {0, 1, 1, 1}, 20, 0},   // 8 terms: 2*8 + 4
      {3, {0, 1, 1, 1}, 19, -1},
      {1, {0, 1, 1, -1}, 4, 0},   // no monomial
      {1, {0, 2.5, 1, 0}, 100, -1},
      {1, {0, 41, 1, 0}, 100000, -1},
      {1, {0, 1, NAN, 0}, 100, -1},
  };
  for (const Case &c : cases) {
    std::vector<double> r(c.stored + 4, 0.0);
    for (int k = 0; k < 4; ++k) r[k] = c.head[k];
    EXPECT_EQ(VerificaCostCalib(c.type, r.data(), c.stored), c.expect) << c.type << " " << c.stored;
  }
}

TEST(RowCheck, FixedSizeAndUnknownModels) {
  std::vector<double> r(178, 0.0);
  EXPECT_EQ(VerificaCostCalib(12, r.data(), 19), 0);
  EXPECT_EQ(VerificaCostCalib(22, r.data(), 19), 0);
  EXPECT_EQ(VerificaCostCalib(31, r.data(), 28), 0);
  EXPECT_EQ(VerificaCostCalib(39, r.data(), 28), -1);
  EXPECT_EQ(VerificaCostCalib(12, nullptr, 19), -1);
  EXPECT_EQ(VerificaCostCalib(100, r.data(), -1), -1);
}

/* A null row and a negative count are refused before the type code is
 * looked at, each by its own name of the one refusal value. */
TEST(RowCheck, NullRowAndNegativeCount) {
  std::vector<double> r(40, 0.0);
  EXPECT_EQ(VerificaCostCalib(1, nullptr, 10), MAPP_ERR_ARG);
  EXPECT_EQ(VerificaCostCalib(0, nullptr, 10), MAPP_ERR_ARG);
  EXPECT_EQ(VerificaCostCalib(12, r.data(), -1), MAPP_ERR_COUNT);
  EXPECT_EQ(VerificaCostCalib(7, r.data(), -5), MAPP_ERR_COUNT);
  EXPECT_EQ(VerificaCostCalib(7, r.data(), 19), MAPP_ERR_TYPE);
  EXPECT_EQ(MAPP_ERR_ARG, -1);
  EXPECT_EQ(MAPP_ERR_COUNT, -1);
}

/* A count read from a file sizes the row with two derived entries more: a
 * count whose row size an int cannot hold is refused, outputs untouched. */
TEST(RowCheck, CountsWhoseRowSizeOverflowAreRefused) {
  for (int code : {1, 2, 3, 100}) {
    fptrMapp fn = nullptr;
    fptrFMapp ffn = nullptr;
    int n = INT_MAX - 1, all = 7;
    EXPECT_EQ(-1, InitMappFunction(code, &fn, &n, &all)) << code;
    EXPECT_EQ(-1, FInitMappFunction(code, &ffn, &n, &all)) << code;
    EXPECT_EQ(nullptr, fn);
    EXPECT_EQ(all, 7);
    n = INT_MAX - 2;
    EXPECT_EQ(0, InitMappFunction(code, &fn, &n, &all)) << code;
    EXPECT_EQ(all, INT_MAX);
  }
  int n = INT_MAX, all = 0;
  fptrMapp fn = nullptr;
  EXPECT_EQ(0, InitMappFunction(12, &fn, &n, &all));  // the count is not taken
  EXPECT_EQ(n, 19);
}

}  // namespace
