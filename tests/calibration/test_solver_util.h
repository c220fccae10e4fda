/* Helpers of the solver tests: a calibration record filled with a synthetic
 * dot target seen by known pinhole cameras. */
#ifndef KOVRA_TESTS_SOLVER_UTIL_H
#define KOVRA_TESTS_SOLVER_UTIL_H

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "calibration/calib.h"
#include "calibration/solver.h"
#include "mapping/mapping.h"

namespace soltest {

constexpr int kAll = 28;  // row length of the pinhole types 10-14

/* A pinhole row (type 10-14) with its rotation matrix. */
inline std::vector<double> pinholeRow(double a, double b, double c, double tx, double ty,
                                      double tz, double f, double x0, double y0, double k1,
                                      double k2) {
  std::vector<double> r(2 * kAll, 0.0);
  r[1] = 1;
  r[2] = a, r[3] = b, r[4] = c;
  r[5] = tx, r[6] = ty, r[7] = tz;
  r[8] = f, r[9] = x0, r[10] = y0;
  r[13] = k1, r[14] = k2;
  r[17] = 1.0, r[18] = 0.0065;
  InitTsaiHeiMatRot(r.data());
  return r;
}

/* The two cameras of the tests: 50 and 45 mm lenses about half a metre from
 * the target, looking at it from either side, with a radial distortion of
 * two to three pixels at the corners. */
inline std::vector<double> trueCamera(int c) {
  if (c == 0) return pinholeRow(0.10, -0.20, 0.05, 5, -3, 500, 50, 640, 512, 1e-4, 2e-6);
  return pinholeRow(-0.05, 0.25, -0.03, -4, 6, 550, 45, 650, 500, -1.2e-4, 1e-6);
}

inline void project(const std::vector<double> &row, double x, double y, double z, double *X,
                    double *Y) {
  TsaiHeiMatRot(x, y, z, X, Y, const_cast<double *>(row.data()));
}

/* A record of NCam cameras, each seeing the same planes at the heights zs
 * (17 x 17 dots, 5 mm apart), its constants rows holding only the pixel
 * ratio and size.  Plane poses (when given, 6 per plane) move the target
 * points before they are projected. */
struct Synth {
  Calib c;
  int nx = 17, ny = 17;
  std::vector<std::vector<double>> rows, truth;
  std::vector<double *> rowPtr;
  std::vector<double> X, Y, x, y, Xc, Yc;
  std::vector<int> flag;
  std::vector<double *> Xp, Yp, xp, yp;
  std::vector<int *> flagp;
  std::vector<double> z, planes;
  std::vector<double *> planesPtr;
  std::vector<int> shiftX, shiftY, nPP;
  std::vector<double> XAll, YAll, xAll, yAll, zAll;

  Synth(int ncam, const std::vector<double> &heights, int flagCal, double noise = 0.0,
        const std::vector<double> &poses = {}, int side = 17) {
    nx = ny = side;
    std::memset(&c, 0, sizeof c);
    InitParOptTarvo(&c.ParOpt);
    const int npc = (int)heights.size(), np = ncam * npc, dim = nx * ny;
    c.NCam = ncam;
    c.Numpiani_PerCam = npc;
    c.Numpiani = np;
    c.DimMat = dim;
    c.FlagCal = flagCal;
    c.NumCostCalib = 19;
    c.NumCostCalib_All = kAll;
    fptrMapp fn = nullptr;
    int n1 = 19, n2 = 0;
    InitMappFunction(flagCal, &fn, &n1, &n2);
    c.fMapp = fn;
    c.pasX = 5;
    c.pasY = 5;
    for (int k = 0; k < ncam; ++k) {
      truth.push_back(trueCamera(k));
      // The radial terms that the model type holds (10: none, 11: k1).
      if (flagCal >= 10 && flagCal < 12) truth.back()[14] = 0.0;
      if (flagCal == 10) truth.back()[13] = 0.0;
      std::vector<double> r(2 * kAll, 0.0);
      r[17] = 1.0;
      r[18] = 0.0065;
      rows.push_back(r);
    }
    for (auto &r : rows) rowPtr.push_back(r.data());
    c.cost = rowPtr.data();
    const size_t cells = (size_t)np * (dim + 1);
    X.assign(cells, 0), Y.assign(cells, 0), x.assign(cells, 0), y.assign(cells, 0);
    flag.assign(cells, 0);
    for (int k = 0; k < np; ++k) {
      Xp.push_back(&X[k * (dim + 1)]);
      Yp.push_back(&Y[k * (dim + 1)]);
      xp.push_back(&x[k * (dim + 1)]);
      yp.push_back(&y[k * (dim + 1)]);
      flagp.push_back(&flag[k * (dim + 1)]);
    }
    c.X = Xp.data(), c.Y = Yp.data(), c.x = xp.data(), c.y = yp.data(), c.flag = flagp.data();
    z.assign(np + 1, 0.0);
    shiftX.assign(np + 1, 0);
    shiftY.assign(np + 1, 0);
    nPP.assign(np + 1, 0);
    c.z = z.data(), c.xOrShift = shiftX.data(), c.yOrShift = shiftY.data();
    c.nPointsPlane = nPP.data();
    planes.assign(6 * (np + 1), 0.0);
    for (size_t i = 0; i < poses.size() && i < planes.size(); ++i) planes[i] = poses[i];
    for (int k = 0; k <= np; ++k) planesPtr.push_back(&planes[6 * k]);
    c.costPlanes = planesPtr.data();
    const size_t flat = (size_t)np * dim + 1;
    XAll.assign(flat, 0), YAll.assign(flat, 0), xAll.assign(flat, 0), yAll.assign(flat, 0),
        zAll.assign(flat, 0);
    c.XAll = XAll.data(), c.YAll = YAll.data(), c.xAll = xAll.data(), c.yAll = yAll.data(),
    c.zAll = zAll.data();

    std::mt19937 gen(12345);
    std::normal_distribution<double> g(0.0, noise > 0 ? noise : 1.0);
    for (int cam = 0; cam < ncam; ++cam)
      for (int p = 0; p < npc; ++p) {
        const int k = cam * npc + p;
        z[k] = heights[p];
        for (int i = 0; i < nx; ++i)
          for (int j = 0; j < ny; ++j) {
            const int node = i * ny + j;
            const double wx = (i - nx / 2) * 5.0, wy = (j - ny / 2) * 5.0;
            x[k * (dim + 1) + node] = wx;
            y[k * (dim + 1) + node] = wy;
            double px, py, pz;
            moved(p, wx, wy, heights[p], &px, &py, &pz);
            double u, v;
            project(truth[cam], px, py, pz, &u, &v);
            if (noise > 0) {
              u += g(gen);
              v += g(gen);
            }
            X[k * (dim + 1) + node] = u;
            Y[k * (dim + 1) + node] = v;
            flag[k * (dim + 1) + node] = 1;
          }
      }
  }

  /* A target point moved by the pose of plane p (0-based), when poses are
   * in use. */
  void moved(int p, double a, double b, double cz, double *ox, double *oy, double *oz) const {
    const double *v = &planes[6 * p];
    bool any = false;
    for (int i = 0; i < 6; ++i) any = any || v[i] != 0.0;
    if (!any) {
      *ox = a, *oy = b, *oz = cz;
      return;
    }
    const double d = M_PI / 180.0;
    const double ang[3] = {v[0] * d, v[1] * d, v[2] * d};
    double R[9];
    MatRot(R, ang);
    *ox = R[0] * a + R[1] * b + R[2] * cz + v[3];
    *oy = R[3] * a + R[4] * b + R[5] * cz + v[4];
    *oz = R[6] * a + R[7] * b + R[8] * cz + v[5];
  }

  Calib *get() { return &c; }

  /* RMS reprojection residual of camera cam over its valid nodes. */
  double rms(int cam) const {
    double s = 0;
    int n = 0;
    const int npc = c.Numpiani_PerCam, dim = c.DimMat;
    std::vector<double> row = rows[cam];
    InitTsaiHeiMatRot(row.data());
    for (int p = 0; p < npc; ++p) {
      const int k = cam * npc + p;
      for (int j = 0; j < dim; ++j) {
        if (flag[k * (dim + 1) + j] != 1) continue;
        double px, py, pz, u, v;
        moved(p, x[k * (dim + 1) + j], y[k * (dim + 1) + j], z[k], &px, &py, &pz);
        project(row, px, py, pz, &u, &v);
        const double dx = u - X[k * (dim + 1) + j], dy = v - Y[k * (dim + 1) + j];
        s += dx * dx + dy * dy;
        ++n;
      }
    }
    return std::sqrt(s / n);
  }

  /* Largest image distance between the fitted and the true camera over
   * independent points spread through the calibrated volume. */
  double maxProjectionError(int cam, int count = 500) const {
    std::mt19937 gen(777 + cam);
    std::uniform_real_distribution<double> ux(-40, 40), uz(-10, 10);
    std::vector<double> row = rows[cam];
    InitTsaiHeiMatRot(row.data());
    double worst = 0;
    for (int i = 0; i < count; ++i) {
      const double a = ux(gen), b = ux(gen), cz = uz(gen);
      double u0, v0, u1, v1;
      project(truth[cam], a, b, cz, &u0, &v0);
      project(row, a, b, cz, &u1, &v1);
      worst = std::fmax(worst, std::hypot(u1 - u0, v1 - v0));
    }
    return worst;
  }
};

}  // namespace soltest

#endif /* KOVRA_TESTS_SOLVER_UTIL_H */
