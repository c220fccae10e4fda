/* Calibration cost functions: parameter scatter, point and block order of
 * the model vectors, plane selection, the plane transform, window sharing
 * and thread independence, on a hand-made solver state. */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "calibration/solver.h"
#include "test_solver_util.h"

namespace {

/* A transparent model: X = x + 1000 row[5] + row[2], Y = y + z + row[3]. */
int fakeModel(double x, double y, double z, double *X, double *Y, double *row) {
  *X = x + 1000.0 * row[5] + row[2];
  *Y = y + z + row[3];
  return 0;
}

/* A solver state over NCam cameras whose planes hold the given counts
 * (camera 0's planes first); point j has x = j, y = 0.5 j, z = 0 and found
 * image point (0, 0).  Row length 30; row c has entry 5 = c. */
struct State {
  static constexpr int L = 30;
  std::vector<int> nPP;
  std::vector<double> x, y, z, X, Y, xw, yw, zw, measure, parWork, parScale, parFit, planes;
  std::vector<int> parIndex;

  State(int ncam, const std::vector<int> &counts, bool withPlanes = true) {
    const int npc = (int)counts.size() / ncam;
    nPP.push_back(0);
    for (int n : counts) nPP.push_back(nPP.back() + n);
    const int N = nPP.back();
    for (int j = 0; j < N; ++j) {
      x.push_back(j);
      y.push_back(0.5 * j);
      z.push_back(0.0);
    }
    X.assign(N, 0.0), Y.assign(N, 0.0);
    xw = x, yw = y, zw = z;
    measure.assign(2 * N, 0.0);
    parWork.assign((size_t)L * ncam, 0.0);
    for (int c = 0; c < ncam; ++c) parWork[c * L + 5] = c;
    parScale.assign(64, 1.0), parFit.assign(64, 0.0), parIndex.assign(64, 0);
    planes.assign(6 * (npc + 1), 0.0);
    CS = CalSolverState();
    CS.xWork = xw.data(), CS.yWork = yw.data(), CS.zWork = zw.data();
    CS.xIn = x.data(), CS.yIn = y.data(), CS.zIn = z.data();
    CS.XIn = X.data(), CS.YIn = Y.data();
    CS.measure = measure.data();
    CS.parWork = parWork.data(), CS.parScale = parScale.data(), CS.parFit = parFit.data();
    CS.parIndex = parIndex.data();
    CS.NumCostCalib_All = L;
    CS.NCam = ncam, CS.Numpiani_PerCam = npc, CS.Numpiani = ncam * npc;
    CS.nPointsPlane = nPP.data();
    CS.costPlanes = withPlanes ? planes.data() : nullptr;
    CS.fMapp = fakeModel;
    CS.planeSel = -1;
  }
  ~State() { CS = CalSolverState(); }
};

TEST(SolverCost, PerCameraModelVectorAndScatter) {
  // Camera 1 of two: planes of 3 and 2 points; scaled parameters.
  State s(2, {1, 1, 3, 2});
  CS.camSel = 1;
  CS.nParFit = 3;
  s.parIndex = {2, 3, 10007};
  CS.parIndex = s.parIndex.data();
  s.parScale = {10, 1, 1};
  CS.parScale = s.parScale.data();
  // The camera's row sits at the start of parWork during a per-camera fit.
  s.parWork[5] = 1;
  double p[3] = {0.5, 2, 9}, hx[10];
  LevMar_PinHole(p, hx, 3, 10, nullptr);
  EXPECT_EQ(s.parWork[2], 5.0);
  EXPECT_EQ(s.parWork[3], 2.0);
  EXPECT_EQ(s.planes[7], 0.0);  // plane indices are not per-camera parameters
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(hx[i], (2 + i) + 1000.0 + 5.0) << i;
    EXPECT_EQ(hx[5 + i], 0.5 * (2 + i) + 2.0) << i;
  }
  EXPECT_EQ(CS.nEval, 1);
  // Powell view: p[1], p[2] go to entries 2 and 3; RMS over the 5 points.
  double q[4] = {0, 0, 0, 0};
  s.parWork[5] = 0;
  const double e = ErrCameraPinHole(q);
  double want = 0;
  for (int j = 2; j < 7; ++j) want += j * j + 0.25 * j * j;
  EXPECT_DOUBLE_EQ(e, std::sqrt(want / 5));
  EXPECT_EQ(CS.nEval, 3);
  EXPECT_EQ(s.planes[7], 0.0);
  double r[3] = {1, 1, 0};
  ErrCameraPinHole_Newuoa(3, r);  // 0-based parameters
  EXPECT_EQ(s.parWork[2], 1.0);
  EXPECT_EQ(CS.nEval, 5);
}

TEST(SolverCost, AllPlanesBlockOrderAndPlaneSelection) {
  // Two cameras, two planes: camera 0 holds 2 and 1 points, camera 1 holds 3 and 2.
  State s(2, {2, 1, 3, 2});
  double hx[16];
  LevMar_TuttoPiani(s.parFit.data() + 2, hx, 0, 16, nullptr);
  // Blocks: plane 1 camera 0 (points 0, 1), plane 1 camera 1 (3, 4, 5),
  // plane 2 camera 0 (2), plane 2 camera 1 (6, 7).
  const int order[8] = {0, 1, 3, 4, 5, 2, 6, 7};
  const int cam[8] = {0, 0, 1, 1, 1, 0, 1, 1};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(hx[i], order[i] + 1000.0 * cam[i]) << i;
    EXPECT_EQ(hx[8 + i], 0.5 * order[i]) << i;
  }
  CS.planeSel = 2;
  LevMar_TuttoPiani(s.parFit.data() + 2, hx, 0, 6, nullptr);
  EXPECT_EQ(hx[0], 2.0);
  EXPECT_EQ(hx[1], 1006.0);
  EXPECT_EQ(hx[2], 1007.0);
  EXPECT_EQ(hx[3], 1.0);
  const double only2 = ErrTuttoPiani(s.parFit.data() + 1);
  EXPECT_DOUBLE_EQ(only2, std::sqrt((4 + 1 + 1006.0 * 1006 + 9 + 1007.0 * 1007 + 12.25) / 3));
  double all = 0;
  for (int i = 0; i < 8; ++i)
    all += std::pow(order[i] + 1000.0 * cam[i], 2) + std::pow(0.5 * order[i], 2);
  for (int sel : {0, -1, 3}) {
    CS.planeSel = sel;
    EXPECT_DOUBLE_EQ(ErrTuttoPiani(s.parFit.data() + 1), std::sqrt(all / 8)) << sel;
  }
  // A plane index reaches the poses in this family.
  CS.nParFit = 1;
  s.parIndex[0] = 10007;
  s.parFit[2] = 0.25;  // parameter 0 of the Powell view p = parFit + 1 is p[1]
  ErrTuttoPiani(s.parFit.data() + 1);
  EXPECT_EQ(s.planes[7], 0.25);
  CS.Numpiani_PerCam = 0;
  EXPECT_TRUE(std::isnan(ErrTuttoPiani(s.parFit.data() + 1)));
}

TEST(SolverCost, PlaneTransformAndUnposedPoints) {
  State s(1, {2, 2});
  // Plane 2: a quarter turn about z (third angle) and a shift.
  s.planes[6 + 2] = 90.0;
  s.planes[6 + 3] = 1, s.planes[6 + 4] = 2, s.planes[6 + 5] = 3;
  CS.camSel = -1;
  SpostaPianiNew(s.xw.data(), s.yw.data(), s.zw.data());
  EXPECT_EQ(s.xw[0], 0.0);  // plane 1: identity
  EXPECT_EQ(s.yw[1], 0.5);
  // Rows of R for c = 90 deg: (0, 1, 0), (-1, 0, 0), (0, 0, 1).
  EXPECT_NEAR(s.xw[2], 0 * 2 + 1.0 * 1.0 + 1, 1e-12);
  EXPECT_NEAR(s.yw[2], -2.0 + 2, 1e-12);
  EXPECT_NEAR(s.zw[2], 3.0, 1e-12);
  // Without poses the all-planes family takes the points as they are.
  CS.costPlanes = nullptr;
  double hx[8];
  LevMar_TuttoPiani(s.parFit.data() + 2, hx, 0, 8, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hx[i], (double)i);
}

TEST(SolverCost, CylinderCamerasShareCameraZeroWindow) {
  State s(2, {1, 1});
  CS.isCylinder = 1;
  for (int e = 17; e <= 23; ++e) s.parWork[e] = 100 + e;
  ErrTuttoPiani(s.parFit.data() + 1);
  for (int e = 17; e <= 23; ++e) EXPECT_EQ(s.parWork[State::L + e], 100.0 + e) << e;
  EXPECT_EQ(s.parWork[State::L + 24], 0.0);
}

TEST(SolverFits, GenericLevMarAndPraxisRuns) {
  // Each camera's image points are its target points shifted by its own
  // offsets (X by entry 2, Y by entry 3 of its row): both runs find them.
  for (int which = 0; which < 2; ++which) {
    State s(2, {3, 4, 5, 2});
    for (size_t j = 0; j < s.x.size(); ++j) {
      const bool cam1 = j >= 7;
      s.X[j] = s.x[j] + 1000.0 * cam1 + (cam1 ? -1.5 : 3.0);
      s.Y[j] = s.y[j] + (cam1 ? 0.75 : -2.0);
    }
    const int L = State::L;
    s.parIndex = {2, 3, L + 2, L + 3};
    CS.parIndex = s.parIndex.data();
    CS.nParFit = 4;
    CS.opt = new ParOptTarvo;
    InitParOptTarvo(CS.opt);
    CS.opt->NumRepPraxis = 3;
    double r;
    if (which == 0)
      r = Fit_LevMar(s.parFit.data(), -1, 0, 2, 0, LevMar_TuttoPiani, nullptr, ErrTuttoPiani, 1e-12);
    else
      r = CalibraPraxis(ErrTuttoPiani, 1e-10);
    ErrTuttoPiani(s.parFit.data() + 1);
    delete CS.opt;
    EXPECT_LT(std::fabs(r), 1e-6) << which;
    EXPECT_NEAR(s.parWork[2], 3.0, 1e-6) << which;
    EXPECT_NEAR(s.parWork[3], -2.0, 1e-6) << which;
    EXPECT_NEAR(s.parWork[L + 2], -1.5, 1e-6) << which;
    EXPECT_NEAR(s.parWork[L + 3], 0.75, 1e-6) << which;
  }
}

TEST(SolverCost, ErrorsDoNotDependOnTheThreadCount) {
  // A real pinhole camera over two planes of 5000 points each (long enough
  // to be split over threads) with scattered image points.
  std::vector<int> counts = {5000, 5000};
  State s(1, counts);
  std::vector<double> row = soltest::trueCamera(0);
  std::copy(row.begin(), row.begin() + soltest::kAll, s.parWork.begin());
  for (size_t j = 0; j < s.x.size(); ++j) {
    s.x[j] = s.xw[j] = (double)(j % 101) - 50;
    s.y[j] = s.yw[j] = (double)(j / 101) - 50;
    s.X[j] = 640 + 0.37 * (double)(j % 13);
    s.Y[j] = 512 - 0.21 * (double)(j % 7);
  }
  CS.fMapp = TsaiHeiMatRot;
  CS.fInitCost = InitTsaiHeiMatRot;
  CS.camSel = 0;
  const int before = omp_get_max_threads();
  omp_set_num_threads(1);
  const double a = ErrCameraPinHole_Internal(), b = ErrTuttoPiani(s.parFit.data() + 1);
  omp_set_num_threads(8);
  const double c = ErrCameraPinHole_Internal(), d = ErrTuttoPiani(s.parFit.data() + 1);
  omp_set_num_threads(before);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b, d);
}

}  // namespace
