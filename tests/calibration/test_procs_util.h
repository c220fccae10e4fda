/* Helpers of the tests of the plane-by-plane, polynomial and window
 * calibration procedures: a calibration record made by the library's own
 * allocators and filled with a dot target seen by known cameras. */
#ifndef KOVRA_TESTS_PROCS_UTIL_H
#define KOVRA_TESTS_PROCS_UTIL_H

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calibration/calib.h"
#include "calibration/solver.h"
#include "core/amalloc.h"
#include "mapping/mapping.h"

namespace procstest {

/* Pose of a target plane: three angles in degrees, three translations. */
struct Pose {
  double v[6];
};

/* Target point (x, y, z) moved by a pose, as the solver moves it. */
inline void applyPose(const Pose &p, double x, double y, double z, double w[3]) {
  const double d = 0.017453292519943295;
  const double ang[3] = {p.v[0] * d, p.v[1] * d, p.v[2] * d};
  double R[9];
  MatRot(R, ang);
  w[0] = R[0] * x + R[1] * y + R[2] * z + p.v[3];
  w[1] = R[3] * x + R[4] * y + R[5] * z + p.v[4];
  w[2] = R[6] * x + R[7] * y + R[8] * z + p.v[5];
}

/* A calibration record of nCam cameras and the given planes per camera, a
 * side x side grid of dots pas mm apart on each, every node valid; the
 * found image points are the true cameras' projections of the target
 * points moved by the true poses (plane z added first).  The record's
 * constants rows and poses are then what the test starts from. */
struct Target {
  Calib c;
  int side;
  std::vector<std::vector<double>> truth;  // one full row per camera, derived constants set
  std::vector<Pose> poses;
  std::vector<double> planeZ;

  Target(int flagCal, long tipoCal, const std::vector<std::vector<double>> &cams, const std::vector<Pose> &truePoses,
         const std::vector<double> &zs, int side_ = 9, double pas = 10, int numCost = 0)
      : side(side_), truth(cams), poses(truePoses), planeZ(zs) {
    std::memset(&c, 0, sizeof c);
    InitParOptTarvo(&c.ParOpt);
    const int nCam = (int)cams.size(), npc = (int)zs.size();
    c.NCam = nCam;
    c.cam = static_cast<int *>(std::malloc(sizeof(int) * nCam));
    for (int i = 0; i < nCam; i++) c.cam[i] = i + 1;
    c.Numpiani_PerCam = npc;
    c.Numpiani = npc * nCam;
    c.FlagCal = flagCal;
    c.TipoCal = tipoCal;
    c.pasX = c.pasY = pas;
    c.WinH = c.WinW = 10;
    c.NumCostCalib = numCost;  // the polynomial types keep the count given
    if (AllocaCalibOr(&c) != 0) return;
    for (int k = 0; k <= c.Numpiani; k++) {
      c.W[k] = c.H[k] = side;
      c.xOrShift[k] = c.yOrShift[k] = 0;
      for (int i = 0; i < 6; i++) c.costPlanes[k][i] = 0;
    }
    InitMappFunction(flagCal, &c.fMapp, &c.NumCostCalib, &c.NumCostCalib_All);
    if (AllocaCalibPos(&c) != 0 || AllVect(&c) != 0) return;
    fptrMapp eval = c.fMapp;
    for (auto &row : truth) {
      fptrMapp fn = eval;
      InitCostMappFunction(flagCal, row.data(), &fn);
    }
    for (int cam = 0; cam < nCam; cam++) {
      std::memset(c.cost[cam], 0, sizeof(double) * 2 * c.NumCostCalib_All);
      for (int p = 0; p < npc; p++) {
        const int k = cam * npc + p;
        c.z[k] = zs[p];
        for (int col = 0; col < side; col++)
          for (int r = 0; r < side; r++) {
            const int j = col * side + r;
            c.x[k][j] = (col - side / 2) * pas;
            c.y[k][j] = (r - side / 2) * pas;
            double w[3];
            applyPose(poses[p], c.x[k][j], c.y[k][j], zs[p], w);
            eval(w[0], w[1], w[2], &c.X[k][j], &c.Y[k][j], truth[cam].data());
            c.flag[k][j] = 1;
          }
      }
    }
  }
  ~Target() { DeallocaTuttoCalib(&c); }
  Target(const Target &) = delete;
  Target &operator=(const Target &) = delete;

  Calib *get() { return &c; }
  Calib *operator->() { return &c; }

  /* Starts every camera row from the given values (a copy of NumCostCalib_All
   * entries). */
  void startFrom(int cam, const std::vector<double> &row) {
    std::memcpy(c.cost[cam], row.data(), sizeof(double) * c.NumCostCalib_All);
  }
  void startPose(int p, const Pose &pose) {
    for (int i = 0; i < 6; i++) c.costPlanes[p][i] = pose.v[i];
  }

  /* RMS reprojection residual over every valid node with the record's
   * constants and poses (as the residual statistics compute it). */
  double rms() {
    double s = 0;
    int n = 0;
    for (int cam = 0; cam < c.NCam; cam++) {
      std::vector<double> row(c.cost[cam], c.cost[cam] + 2 * c.NumCostCalib_All);
      fptrMapp fn = c.fMapp;
      InitCostMappFunction(c.FlagCal, row.data(), &fn);
      for (int p = 0; p < c.Numpiani_PerCam; p++) {
        const int k = cam * c.Numpiani_PerCam + p;
        Pose pose;
        for (int i = 0; i < 6; i++) pose.v[i] = c.costPlanes[p][i];
        for (int j = 0; j < c.DimMat; j++) {
          if (c.flag[k][j] != 1) continue;
          double w[3], X, Y;
          applyPose(pose, c.x[k][j], c.y[k][j], c.z[k], w);
          fn(w[0], w[1], w[2], &X, &Y, row.data());
          s += (X - c.X[k][j]) * (X - c.X[k][j]) + (Y - c.Y[k][j]) * (Y - c.Y[k][j]);
          n++;
        }
      }
    }
    return std::sqrt(s / n);
  }
};

/* The solver state of a run over a record, set up as the driver sets it
 * (points flattened, work arrays sized for every camera row and plane
 * pose, the rows copied into the work table), for calling a procedure on
 * its own.  Released, and the state cleared, at the end of the test. */
struct SolverWork {
  std::vector<double> parWork, parScale, parFit, planesPrev, xWork, yWork, zWork, measure, dltCoef;
  std::vector<int> parIndex;
  double **dltWork = nullptr;

  explicit SolverWork(Calib *c, fptrSolverOut out = nullptr, void *user = nullptr) {
    CopiaInVect(c);
    const int N = c->nPointsPlane[c->Numpiani];
    const int m = 6 * c->Numpiani + c->NumCostCalib_All * c->NCam;
    parWork.assign(m, 0.0);
    parScale.assign(m, 0.0);
    parFit.assign(m + 2, 0.0);
    parIndex.assign(m, 0);
    planesPrev.assign(6 * c->Numpiani_PerCam, 0.0);
    xWork.assign(N, 0.0);
    yWork.assign(N, 0.0);
    zWork.assign(N, 0.0);
    measure.assign(2 * (size_t)N, 0.0);
    dltCoef.assign(12, 0.0);
    dltWork = static_cast<double **>(AmallocCore(0, sizeof(double), nullptr, 2, 11, 11));
    CS = CalSolverState{};
    CS_Stop = CS_NoMem = 0;
    CS.userData = user;
    CS.fOut = out;
    CS.FlagCal = c->FlagCal;
    CS.isCylinder = c->FlagCal > 29;
    CS.showPlanes = 1;
    CS.costPlanes = c->costPlanes[0];
    CS.fMapp = c->fMapp;
    if (FunInitCostMappFunction(c->FlagCal, &CS.fInitCost) != 0) CS.fInitCost = nullptr;
    CS.nPointsPlane = c->nPointsPlane;
    CS.NCam = c->NCam;
    CS.Numpiani_PerCam = c->Numpiani_PerCam;
    CS.Numpiani = c->Numpiani;
    CS.NumCostCalib_All = c->NumCostCalib_All;
    CS.xIn = c->xAll, CS.yIn = c->yAll, CS.zIn = c->zAll, CS.XIn = c->XAll, CS.YIn = c->YAll;
    CS.outInterval = c->ParOpt.OutputInterval;
    CS.fOutOtt = Out_Ott;
    CS.showCams = 1;
    CS.lastOutResult = 1;
    CS.opt = &c->ParOpt;
    CS.parWork = parWork.data(), CS.parScale = parScale.data(), CS.parFit = parFit.data();
    CS.parIndex = parIndex.data(), CS.planesPrev = planesPrev.data();
    CS.xWork = xWork.data(), CS.yWork = yWork.data(), CS.zWork = zWork.data();
    CS.measure = measure.data(), CS.dltCoef = dltCoef.data(), CS.dltWork = dltWork;
    for (int cam = 0; cam < c->NCam; cam++)
      std::memcpy(CS.parWork + cam * c->NumCostCalib_All, c->cost[cam], sizeof(double) * c->NumCostCalib_All);
  }
  ~SolverWork() {
    handmade_aligned_free(dltWork);
    CS = CalSolverState{};
  }
  SolverWork(const SolverWork &) = delete;
  SolverWork &operator=(const SolverWork &) = delete;
};

/* A pinhole row (types 10-14) without distortion, 2 x 28 entries. */
inline std::vector<double> pinhole(double a, double b, double c, double tx, double ty, double tz, double f = 50) {
  std::vector<double> r(56, 0.0);
  r[1] = 1;
  r[2] = a;
  r[3] = b;
  r[4] = c;
  r[5] = tx;
  r[6] = ty;
  r[7] = tz;
  r[8] = f;
  r[9] = 640;
  r[10] = 512;
  r[17] = 1;
  r[18] = 0.01;
  return r;
}

/* The start of a pinhole row as a configuration leaves it: only the pixel
 * ratio and size. */
inline std::vector<double> pinholeStart() {
  std::vector<double> r(56, 0.0);
  r[0] = 0.01;
  r[17] = 1;
  r[18] = 0.01;
  return r;
}

}  // namespace procstest

#endif /* KOVRA_TESTS_PROCS_UTIL_H */
