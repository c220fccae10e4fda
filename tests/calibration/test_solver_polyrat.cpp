/* Polynomial and rational calibration: data made by a model of known degree
 * is fitted back to a residual of zero. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "calibration/calib.h"
#include "calibration/solver.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"
#include "test_procs_util.h"

namespace {

struct Points {
  std::vector<double> x, y, z, X, Y;
  int n() const { return (int)x.size(); }
};

/* A 3-D grid of world points: 11 x 11 dots 10 mm apart on three planes. */
Points grid() {
  Points p;
  for (double z : {-10.0, 0.0, 10.0})
    for (int i = -5; i <= 5; i++)
      for (int j = -5; j <= 5; j++) {
        p.x.push_back(10.0 * i + 0.3 * j);
        p.y.push_back(10.0 * j - 0.2 * i);
        p.z.push_back(z);
      }
  return p;
}

/* Stored count of a polynomial row with the given limits. */
int storedCount(int type, int dx, int dy, int dz) {
  const int k = NumCoefPGenabc(dx, dy, dz);
  if (type == 3) return 2 * (dx + 1) * (dy + 1) * (dz + 1) + 4;
  return type == 2 ? 3 * k + 3 : 2 * k + 4;
}

/* Monomials x^i y^j z^k of a row's limits in the models' order (z power
 * outermost, then y, then x); the general form also caps the total degree
 * at the largest limit. */
std::vector<std::array<int, 3>> monomials(int type, int dx, int dy, int dz) {
  const int D = std::max(dx, std::max(dy, dz));
  std::vector<std::array<int, 3>> m;
  for (int k = 0; k <= dz; k++)
    for (int j = 0; j <= dy; j++)
      for (int i = 0; i <= dx; i++)
        if (type == 3 || i + j + k <= D) m.push_back({i, j, k});
  return m;
}

/* A smooth camera of the given type and limits: an affine leading part
 * (X = 400 + 5x + 0.4y + 0.8z, Y = 300 - 0.3x + 5y + 0.2z) and higher terms
 * worth about half a pixel at the edge of the grid, with a small denominator
 * for the rational type.  Row of NumCostCalib_All = stored + 2 entries. */
std::vector<double> truthRow(int type, int dx, int dy, int dz) {
  std::vector<double> r(storedCount(type, dx, dy, dz) + 2, 0.0);
  r[1] = dx;
  r[2] = dy;
  r[3] = dz;
  const auto mono = monomials(type, dx, dy, dz);
  const int k = (int)mono.size();
  const double lin[2][4] = {{400, 5, 0.4, 0.8}, {300, -0.3, 5, 0.2}};
  for (int q = 0; q < k; q++) {
    const auto &e = mono[q];
    const int deg = e[0] + e[1] + e[2];
    const double high = (q % 2 ? 0.5 : -0.4) / std::pow(50.0, deg);
    for (int c = 0; c < 2; c++) {
      double v = high;
      if (deg == 0) v = lin[c][0];
      if (deg == 1) v = lin[c][e[0] ? 1 : e[1] ? 2 : 3];
      r[4 + c * k + q] = v;
    }
    if (type == 2 && q >= 1) r[4 + 2 * k + q - 1] = (q % 2 ? 1e-4 : -6e-5) * 50.0 / std::pow(50.0, deg);
  }
  return r;
}

/* Image points of the truth row, through the general evaluator of its
 * type. */
void image(int type, std::vector<double> &row, Points &p) {
  fptrMapp fn = type == 1 ? PGen : type == 2 ? RGen : TriPGen;
  p.X.resize(p.x.size());
  p.Y.resize(p.x.size());
  for (int i = 0; i < p.n(); i++) fn(p.x[i], p.y[i], p.z[i], &p.X[i], &p.Y[i], row.data());
}

double rms(int type, std::vector<double> &row, const Points &p) {
  fptrMapp fn = type == 1 ? PGen : type == 2 ? RGen : TriPGen;
  double s = 0;
  for (int i = 0; i < p.n(); i++) {
    double X, Y;
    fn(p.x[i], p.y[i], p.z[i], &X, &Y, row.data());
    s += (X - p.X[i]) * (X - p.X[i]) + (Y - p.Y[i]) * (Y - p.Y[i]);
  }
  return std::sqrt(s / p.n());
}

struct Limits {
  int dx, dy, dz;
};

/* Every type and a ladder of limits, from the constant model up.  The row
 * handed in is exactly NumCostCalib_All long (the sanitizer build catches a
 * work row that is not), starts with zero coefficients and a stale term
 * count, and the rational fit is handed the fast evaluator that an earlier
 * calibration leaves in the record: it must not use it. */
TEST(SolverPolyRat, ModelsOfKnownDegreeAreFittedExactly) {
  const Limits table[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {2, 1, 0}, {2, 2, 1}, {3, 3, 1}, {2, 2, 2}};
  ParOptTarvo opt;
  InitParOptTarvo(&opt);
  for (int type : {1, 2, 3}) {
    for (const Limits &L : table) {
      SCOPED_TRACE(testing::Message() << "type " << type << " limits " << L.dx << L.dy << L.dz);
      std::vector<double> truth = truthRow(type, L.dx, L.dy, L.dz);
      Points p = grid();
      image(type, truth, p);
      const int all = (int)truth.size();
      std::vector<double> row(all, 0.0);
      row[0] = 0.01;
      row[1] = L.dx;
      row[2] = L.dy;
      row[3] = L.dz;
      fptrMapp stale = type == 2 ? RGenFast : type == 1 ? PGenFast : TriPGen;
      EXPECT_EQ(0, CalibraPol_Rat(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), p.n(), row.data(),
                                  type, all, &opt, stale, nullptr, nullptr));
      EXPECT_EQ(L.dx, row[1]);
      EXPECT_EQ(L.dy, row[2]);
      EXPECT_EQ(L.dz, row[3]);
      EXPECT_LT(rms(type, row, p), 1e-6);
    }
  }
}

TEST(SolverPolyRat, UnknownTypeAndRowsTooShortForTheirLimitsAreRefused) {
  ParOptTarvo opt;
  InitParOptTarvo(&opt);
  Points p = grid();
  std::vector<double> truth = truthRow(2, 1, 1, 1);
  image(2, truth, p);
  std::vector<double> row(15, 0.0);
  row[1] = row[2] = row[3] = 1;
  const std::vector<double> keep = row;
  EXPECT_EQ(-1, CalibraPol_Rat(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), p.n(), row.data(), 4,
                               15, &opt, RGen, nullptr, nullptr));
  // Limits (1, 1, 1) need 15 stored constants: a row of 12 is not fitted.
  EXPECT_EQ(-2, CalibraPol_Rat(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), p.n(), row.data(), 2,
                               12, &opt, RGen, nullptr, nullptr));
  EXPECT_EQ(keep, row);
  // The constant model from five points: too few for its degree-1 start
  // (11 unknowns, 10 equations), so its constants stay.
  std::vector<double> constant = {0, 0, 0, 0, 123, 456, 0, 0};
  EXPECT_EQ(0, CalibraPol_Rat(p.x.data(), p.y.data(), p.z.data(), p.X.data(), p.Y.data(), 5, constant.data(), 2, 8,
                              &opt, RGen, nullptr, nullptr));
  EXPECT_EQ(123, constant[4]);
  EXPECT_EQ(456, constant[5]);
}

}  // namespace

namespace {

/* Through the driver: camera 0's rational row of limits (2, 2, 1) from a
 * record of three planes.  The first run leaves the fast evaluator in the
 * record; a second run over the same points must still fit exactly. */
TEST(SolverPolyRat, DriverFitsTheRationalRowTwice) {
  std::vector<double> truth = truthRow(2, 2, 2, 1);
  const int stored = storedCount(2, 2, 2, 1);
  procstest::Target t(2, 0, {truth}, {{{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}},
                      {-10, 0, 10}, 11, 10, stored);
  ASSERT_EQ(stored + 2, t->NumCostCalib_All);
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    std::vector<double> start(stored + 2, 0.0);
    start[0] = 0.01;
    start[1] = 2;
    start[2] = 2;
    start[3] = 1;
    t.startFrom(0, start);
    ASSERT_EQ(0, calibrazione(t.get(), nullptr, nullptr));
    EXPECT_EQ(RGenFast, t->fMapp);
    EXPECT_LT(t.rms(), 1e-6);
  }
}

/* Degree limits changed in the record (through its constants view) to
 * ones the row cannot hold: the fit is refused and the row kept. */
TEST(SolverPolyRat, DriverRefusesLimitsTheRowCannotHold) {
  std::vector<double> truth = truthRow(2, 1, 1, 1);
  const int stored = storedCount(2, 1, 1, 1);
  procstest::Target t(2, 0, {truth}, {{{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}}, {-10, 10}, 9, 10, stored);
  std::vector<double> start(stored + 2, 0.0);
  start[1] = start[2] = start[3] = 2;  // 10 monomials: 33 constants, the row holds 17
  t.startFrom(0, start);
  EXPECT_EQ(KY_CAL_ERR_RECORD, calibrazione(t.get(), nullptr, nullptr));
  for (int i = 0; i < stored + 2; i++) EXPECT_EQ(start[i], t->cost[0][i]) << i;
}

/* A stop asked from the first report of the ladder: that report shows the
 * degree of the step (2) before the iteration; the fit ends there, the
 * driver returns 0 and camera 0's row keeps the coefficients of that step
 * (its start, the degree-2 linearised fit), with the row's limits. */
TEST(SolverPolyRat, StopDuringTheLadderKeepsTheCoefficientsReached) {
  std::vector<double> truth = truthRow(2, 2, 2, 1);
  const int stored = storedCount(2, 2, 2, 1);
  procstest::Target t(2, 0, {truth}, {{{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}},
                      {-10, 0, 10}, 11, 10, stored);
  std::vector<double> start(stored + 2, 0.0);
  start[1] = start[2] = 2;
  start[3] = 1;
  t.startFrom(0, start);
  const double startRms = t.rms();
  t->ParOpt.OutputInterval = 0;
  std::vector<std::string> texts;
  auto sink = [](int, char *text, void *user, void *) {
    static_cast<std::vector<std::string> *>(user)->push_back(text);
    return -1;
  };
  EXPECT_EQ(0, calibrazione(t.get(), sink, &texts));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(0u, texts[0].rfind("*** It=2,0  Err=", 0)) << texts[0];
  int its = 0;
  for (const std::string &s : texts) its += s.rfind("*** It=", 0) == 0;
  EXPECT_EQ(1, its);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(start[i], t->cost[0][i]) << i;
  for (int i = 0; i < stored + 2; i++) EXPECT_TRUE(std::isfinite(t->cost[0][i])) << i;
  const double reached = t.rms();
  EXPECT_LT(reached, startRms / 100);
  EXPECT_NEAR(std::atof(texts[0].c_str() + 16), reached, 1e-5 * reached);
}

/* Two cameras: each row is fitted from that camera's own points (a row
 * fitted from both cameras' points would match neither). */
TEST(SolverPolyRat, DriverFitsEveryCameraFromItsOwnPoints) {
  std::vector<double> a = truthRow(2, 2, 2, 1), b = truthRow(2, 2, 2, 1);
  for (size_t i = 4; i < b.size(); i++) b[i] *= i % 3 ? 1.01 : 0.97;  // another camera
  b[4] = 900;
  const int stored = storedCount(2, 2, 2, 1);
  procstest::Target t(2, 0, {a, b}, {{{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0}}},
                      {-10, 0, 10}, 11, 10, stored);
  std::vector<double> start(stored + 2, 0.0);
  start[1] = start[2] = 2;
  start[3] = 1;
  for (int c = 0; c < 2; c++) t.startFrom(c, start);
  ASSERT_EQ(0, calibrazione(t.get(), nullptr, nullptr));
  EXPECT_LT(t.rms(), 1e-6);
}

}  // namespace
