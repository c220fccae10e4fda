/* Type-code dispatch, completion of constant rows and the failure counter. */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mapping/mapping.h"
#include "mapping_testutil.h"

namespace {

// One expected dispatch: the type code, the double and float evaluators it must select, the count
// passed in, and the two counts expected back. For codes 1 to 3 and 100 to 108 the count passed in
// survives and the total is that count plus 2 (33 gives 35). For the camera families the count is
// overwritten, so code 12 turns -5 into 19.
struct CodeCase {
  int code;
  fptrMapp fn;
  fptrFMapp ffn;
  int numIn, num, all; /* counts given, expected after the call */
};

TEST(MappingDispatch, CountsAndEvaluatorsPerTypeCode) {
  const CodeCase cases[] = {
      {1, PGen, FPGen, 33, 33, 35},
      {2, RGen, FRGen, 33, 33, 35},
      {3, TriPGen, FTriPGen, 20, 20, 22},
      {10, TsaiHeiMatRot, FTsaiHeiMatRot, 7, 19, 28},
      {12, TsaiHeiMatRot, FTsaiHeiMatRot, -5, 19, 28},
      {14, TsaiHeiMatRot, FTsaiHeiMatRot, 0, 19, 28},
      {20, TsaiModScheimfplug, FTsaiModScheimfplug, 3, 19, 19},
      {24, TsaiModScheimfplug, FTsaiModScheimfplug, 3, 19, 19},
      {30, TsaiHeiCylMatRot, FTsaiHeiCylMatRot, 3, 28, 89},
      {38, TsaiHeiCylMatRot, FTsaiHeiCylMatRot, 3, 28, 89},
      {40, TsaiHeiCylMatRot, FTsaiHeiCylMatRot, 3, 28, 89},
      {45, TsaiHeiCylMatRot, FTsaiHeiCylMatRot, 3, 28, 89},
      {100, calbSplinePh, fCalbSplinePh, 500, 500, 502},
      {108, calbSplinePh, fCalbSplinePh, 77, 77, 79},
  };
  for (const CodeCase &c : cases) {
    SCOPED_TRACE(c.code);
    fptrMapp fn = nullptr;
    int n = c.numIn, all = -1;
    ASSERT_EQ(0, InitMappFunction(c.code, &fn, &n, &all));
    EXPECT_EQ(c.fn, fn);
    EXPECT_EQ(c.num, n);
    EXPECT_EQ(c.all, all);
    fptrFMapp ffn = nullptr;
    // n and all are reset because the double call rewrote them; otherwise the float call would be
    // checked on the double call's output instead of on c.numIn.
    n = c.numIn;
    all = -1;
    ASSERT_EQ(0, FInitMappFunction(c.code, &ffn, &n, &all));
    EXPECT_EQ(c.ffn, ffn);
    EXPECT_EQ(c.num, n);
    EXPECT_EQ(c.all, all);
  }
}

TEST(MappingDispatch, RejectedCodesLeaveOutputsUntouched) {
  // Codes on both sides of each accepted range (4 to 9, 15 to 19, 25 to 29, 39, 46 to 99, past
  // 108), plus zero and negatives.
  const int rejected[] = {0, -1, -12, 4, 9, 15, 19, 25, 29, 39, 46, 99, 109, 1000};
  for (int code : rejected) {
    SCOPED_TRACE(code);
    // Outputs are seeded with known values so the test sees that a rejected code writes none of
    // them, not just that it returns -1.
    fptrMapp fn = PGen;
    int n = 33, all = 44;
    EXPECT_EQ(-1, InitMappFunction(code, &fn, &n, &all));
    EXPECT_EQ(PGen, fn);
    EXPECT_EQ(33, n);
    EXPECT_EQ(44, all);
    fptrFMapp ffn = FPGen;
    EXPECT_EQ(-1, FInitMappFunction(code, &ffn, &n, &all));
    EXPECT_EQ(FPGen, ffn);
    EXPECT_EQ(33, n);
    EXPECT_EQ(44, all);

    // All 60 entries must still be 1.5 afterwards: a rejected code derives no constants into the
    // row.
    std::vector<double> row(60, 1.5);
    fn = PGen;
    EXPECT_EQ(-1, InitCostMappFunction(code, row.data(), &fn));
    EXPECT_EQ(PGen, fn);
    for (double v : row) EXPECT_EQ(1.5, v);
    fptrInitCostMapp init = InitPGen;
    EXPECT_EQ(-1, FunInitCostMappFunction(code, &init));
    EXPECT_EQ(InitPGen, init);
  }
  int n = 1, all = 1;
  EXPECT_EQ(-1, InitMappFunction(10, nullptr, &n, &all));
}

// Code 22 is accepted by InitMappFunction, but it has no derived-constant step. The row filler and
// the initialiser lookup both return -1, the row stays at 2.0 and the initialiser stays null.
TEST(MappingDispatch, ScheimpflugHasNoDerivedConstants) {
  std::vector<double> row(40, 2.0);
  fptrMapp fn = TsaiModScheimfplug;
  EXPECT_EQ(-1, InitCostMappFunction(22, row.data(), &fn));
  for (double v : row) EXPECT_EQ(2.0, v);
  fptrInitCostMapp init = nullptr;
  EXPECT_EQ(-1, FunInitCostMappFunction(22, &init));
  EXPECT_EQ(nullptr, init);
  std::vector<float> frow(40, 2.0f);
  fptrFMapp ffn = FTsaiModScheimfplug;
  EXPECT_EQ(-1, FInitCostMappFunction(22, frow.data(), &ffn));
}

// Codes 10 to 14 share one initialiser and 30 to 45 another. Polynomial and spline codes and the
// rejected 39 return -1 and leave init null.
TEST(MappingDispatch, InitialiserLookup) {
  for (int code : {10, 11, 12, 13, 14}) {
    fptrInitCostMapp init = nullptr;
    EXPECT_EQ(0, FunInitCostMappFunction(code, &init));
    EXPECT_EQ(InitTsaiHeiMatRot, init);
  }
  for (int code : {30, 34, 38, 40, 45}) {
    fptrInitCostMapp init = nullptr;
    EXPECT_EQ(0, FunInitCostMappFunction(code, &init));
    EXPECT_EQ(InitTsaiHeiCylMatRot, init);
  }
  for (int code : {1, 2, 3, 100, 39}) {
    fptrInitCostMapp init = nullptr;
    EXPECT_EQ(-1, FunInitCostMappFunction(code, &init));
    EXPECT_EQ(nullptr, init);
  }
}

// The limits dx, dy, dz go in row[1..3], and n is the term count written to row[0]. D is the
// degree, written at 4 + 2n for the general form or at 4 + 3n - 1 for the rational form, whose
// denominator drops its constant term. For (2, 2, 1): n = 9, 4 + 18 = 22 and 4 + 27 - 1 = 30.
struct PolyCase {
  double dx, dy, dz;
  int n;
  int dIndexGeneral, dIndexRational;
  int D;
};

TEST(MappingDispatch, PolynomialRowsGetTermCountAndDegree) {
  const PolyCase cases[] = {
      {2, 2, 1, 9, 22, 30, 2},
      {3, 3, 1, 16, 36, 51, 3},
      {1, 1, 0, 3, 10, 12, 1},
      {0, 0, 0, 1, 6, 6, 0},
      {1, 1, -1, 0, 4, 3, 1},
  };
  for (const PolyCase &c : cases) {
    SCOPED_TRACE(c.n);
    for (int family : {1, 2}) {
      // The row is filled with -9 as a sentinel. Every entry from 4 on except the degree slot must
      // keep it, so the fill writes only row[0] and one index.
      std::vector<double> row(80, -9.0);
      row[1] = c.dx;
      row[2] = c.dy;
      row[3] = c.dz;
      fptrMapp fn = nullptr;
      ASSERT_EQ(0, InitCostMappFunction(family, row.data(), &fn));
      EXPECT_EQ(family == 1 ? PGenFast : RGenFast, fn);
      EXPECT_EQ(c.n, row[0]);
      const int di = family == 1 ? c.dIndexGeneral : c.dIndexRational;
      EXPECT_EQ(c.D, row[di]);
      for (int i = 4; i < 80; ++i) {
        if (i != di) {
          EXPECT_EQ(-9.0, row[i]) << i;
        }
      }

      std::vector<float> frow(80, -9.0f);
      frow[1] = float(c.dx);
      frow[2] = float(c.dy);
      frow[3] = float(c.dz);
      fptrFMapp ffn = nullptr;
      ASSERT_EQ(0, FInitCostMappFunction(family, frow.data(), &ffn));
      EXPECT_EQ(family == 1 ? FPGenFast : FRGenFast, ffn);
      EXPECT_EQ(float(c.n), frow[0]);
      EXPECT_EQ(float(c.D), frow[di]);
    }
  }
}

// Tensor and spline codes swap the evaluator but touch no entry. Pinhole codes keep the caller's
// evaluator and store the rotation of angles row[2..4] at row[19..27]. Cylinder codes write
// derived values at 28, 32, 36 and 49.
TEST(MappingDispatch, SplineTensorPinholeAndCylinderRows) {
  std::vector<double> row(200, 0.25);
  fptrMapp fn = PGen;
  ASSERT_EQ(0, InitCostMappFunction(3, row.data(), &fn));
  EXPECT_EQ(TriPGen, fn);
  ASSERT_EQ(0, InitCostMappFunction(104, row.data(), &fn));
  EXPECT_EQ(calbSplinePh, fn);
  for (double v : row) EXPECT_EQ(0.25, v);

  std::vector<double> pin = maptest::pinholeRow();
  fn = PGen;
  ASSERT_EQ(0, InitCostMappFunction(12, pin.data(), &fn));
  EXPECT_EQ(PGen, fn); /* the pinhole evaluator is not replaced */
  double R[9];
  maptest::elementaryRotation(pin[2], pin[3], pin[4], R);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], pin[19 + i], 1e-15);

  std::vector<double> cyl = maptest::cylinderRow(0.66);
  ASSERT_EQ(0, InitCostMappFunction(33, cyl.data(), &fn));
  EXPECT_EQ(PGen, fn);
  EXPECT_NEAR(500.0, cyl[49], 1e-9);
  EXPECT_NEAR(1.0, cyl[28], 1e-15);
  EXPECT_NEAR(-1.0, cyl[32], 1e-15);
  EXPECT_NEAR(-1.0, cyl[36], 1e-15);

  std::vector<float> fpin(pin.begin(), pin.end());
  // The rotation slots copied from the already initialised double row are zeroed, so the check
  // below sees only what the float initialiser wrote.
  std::fill(fpin.begin() + 19, fpin.begin() + 28, 0.0f);
  fptrFMapp ffn = FPGen;
  ASSERT_EQ(0, FInitCostMappFunction(10, fpin.data(), &ffn));
  EXPECT_EQ(FPGen, ffn);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], fpin[19 + i], 1e-6);
}

TEST(MappingDispatch, FailureCounterCountsEveryFailedInversion) {
  /* A constant model: its image does not move with the world point. */
  std::vector<double> row(10, 0.0);
  // Limits (0, 0, 0) give X = 3 and Y = 4 for every world point, so no point reaches pixel (10,
  // 10) and the inversion fails once.
  row[4] = 3;
  row[5] = 4;
  // The counter is shared between calls and threads. It is cleared before it is read and again
  // after use, so counts from this test do not carry into others.
  ZeroFlagInvMapping();
  EXPECT_EQ(0, GetFlagInvMapping());
  float w[3] = {1, 2, 0};
  EXPECT_EQ(-1, Img2Vol(w, row.data(), PGen, 10, 10));
  EXPECT_EQ(1, GetFlagInvMapping());

  /* Concurrent failures are all counted. */
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&row] {
      for (int i = 0; i < kEach; ++i) {
        double wd[3] = {0, 0, 0};
        Img2VolDouble(wd, row.data(), PGen, 1, 1);
      }
    });
  for (auto &th : pool) th.join();
  // 8 threads times 500 failures, plus the one above, gives 4001; a lost concurrent increment
  // would leave the count lower.
  EXPECT_EQ(1 + kThreads * kEach, GetFlagInvMapping());
  ZeroFlagInvMapping();
  EXPECT_EQ(0, GetFlagInvMapping());
}

}  // namespace
