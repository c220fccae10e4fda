/* Kovra - cost functions of the calibration solver: image distance between
 * where the camera models put the target points and where they were found,
 * as RMS errors (Powell, PRAXIS, the procedures' checks) and as model
 * vectors (Levenberg-Marquardt), and the transform that moves the target
 * planes to their poses. */
#include <cmath>

#include "calibration/solver.h"
#include "calibration/solver_priv.h"
#include "core/kyomp.h"

namespace {

constexpr double kDeg = 0.017453292519943295;
/* The points of a loop are split into at most kBlocks fixed blocks whose
 * partial sums are added in block order, so that an error does not depend
 * on the number of threads.  Loops shorter than kParMin run on the calling
 * thread (the split stays the same). */
constexpr int kBlocks = 64;
constexpr int kParMin = 4096;

struct Pose {
  bool moved = false;
  double R[9];
  double t[3];
};

/* Pose of plane p (counted from 1), or no move without plane poses. */
Pose planePose(int p) {
  Pose ps;
  if (!CS.costPlanes) return ps;
  const double *cp = CS.costPlanes + 6 * (p - 1);
  const double ang[3] = {cp[0] * kDeg, cp[1] * kDeg, cp[2] * kDeg};
  MatRot(ps.R, ang);
  ps.t[0] = cp[3];
  ps.t[1] = cp[4];
  ps.t[2] = cp[5];
  ps.moved = true;
  return ps;
}

inline void movedPoint(const Pose &ps, int j, const double *xs, const double *ys, const double *zs,
                       double *x, double *y, double *z) {
  const double a = xs[j], b = ys[j], c = zs[j];
  if (!ps.moved) {
    *x = a;
    *y = b;
    *z = c;
    return;
  }
  const double *R = ps.R;
  *x = R[0] * a + R[1] * b + R[2] * c + ps.t[0];
  *y = R[3] * a + R[4] * b + R[5] * c + ps.t[1];
  *z = R[6] * a + R[7] * b + R[8] * c + ps.t[2];
}

/* Sum of dX^2 + dY^2 over the points first .. first + n - 1. */
double sumSq(const double *row, int first, int n, const double *xs, const double *ys,
             const double *zs, const Pose &ps) {
  if (n <= 0) return 0.0;
  const int nb = n < kBlocks ? n : kBlocks;
  double part[kBlocks];
  const fptrMapp fn = CS.fMapp;
  const double *XIn = CS.XIn, *YIn = CS.YIn;
  double *r = const_cast<double *>(row);
#pragma omp parallel for schedule(static) num_threads(n >= kParMin ? KyOmpTeamAll() : 1)
  for (int b = 0; b < nb; ++b) {
    const int lo = first + (int)((long long)n * b / nb);
    const int hi = first + (int)((long long)n * (b + 1) / nb);
    double s = 0.0;
    for (int j = lo; j < hi; ++j) {
      double x, y, z, X, Y;
      movedPoint(ps, j, xs, ys, zs, &x, &y, &z);
      fn(x, y, z, &X, &Y, r);
      const double dx = X - XIn[j], dy = Y - YIn[j];
      s += dx * dx + dy * dy;
    }
    part[b] = s;
  }
  double total = 0.0;
  for (int b = 0; b < nb; ++b) total += part[b];
  return total;
}

/* Model image points of first .. first + n - 1 into hx[0 ..], hy[0 ..]. */
void modelPoints(const double *row, int first, int n, const double *xs, const double *ys,
                 const double *zs, const Pose &ps, double *hx, double *hy) {
  if (n <= 0) return;
  const fptrMapp fn = CS.fMapp;
  double *r = const_cast<double *>(row);
#pragma omp parallel for schedule(static) num_threads(n >= kParMin ? KyOmpTeamAll() : 1)
  for (int i = 0; i < n; ++i) {
    double x, y, z;
    movedPoint(ps, first + i, xs, ys, zs, &x, &y, &z);
    fn(x, y, z, hx + i, hy + i, r);
  }
}

/* Parameter i is p[base + i] (times parScale[i] when scaled); plane indices
 * are written only when planes is set. */
void scatter(const double *p, int base, bool scaled, bool planes) {
  for (int i = 0; i < CS.nParFit; ++i) {
    const double v = scaled ? p[base + i] * CS.parScale[i] : p[base + i];
    const int j = CS.parIndex[i];
    if (j < KY_CS_PLANE_INDEX)
      CS.parWork[j] = v;
    else if (planes && CS.costPlanes)
      CS.costPlanes[j - KY_CS_PLANE_INDEX] = v;
  }
}

bool camSelValid() { return CS.camSel >= 0 && CS.camSel < CS.NCam && CS.nPointsPlane; }

/* Window sharing and derived constants of every camera row. */
void prepareAllRows() {
  const int L = CS.NumCostCalib_All;
  if (CS.isCylinder && CS.NCam > 1 && L > 23)
    for (int c = 1; c < CS.NCam; ++c)
      for (int e = 17; e <= 23; ++e) CS.parWork[c * L + e] = CS.parWork[e];
  for (int c = 0; c < CS.NCam; ++c) kysolver::initRow(CS.parWork + c * L);
}

/* Planes of the all-planes family: [*p0, *p1]; false when there is none. */
bool planeRange(int *p0, int *p1) {
  if (CS.Numpiani_PerCam < 1) return false;
  if (CS.planeSel >= 1 && CS.planeSel <= CS.Numpiani_PerCam) {
    *p0 = *p1 = CS.planeSel;
  } else {
    *p0 = 1;
    *p1 = CS.Numpiani_PerCam;
  }
  return true;
}

double perCameraRms() {
  if (!camSelValid()) return NAN;
  return kysolver::cameraRms();
}

void perCameraModel(double *hx) {
  if (!camSelValid()) return;
  const int first = kysolver::camFirst(CS.camSel), n = kysolver::camCount(CS.camSel);
  modelPoints(CS.parWork, first, n, CS.xWork, CS.yWork, CS.zWork, Pose(), hx, hx + n);
}

}  // namespace

namespace kysolver {

void copyRow(double *dst, const double *src) {
  for (int i = 0; i < CS.NumCostCalib_All; ++i) dst[i] = src[i];
}

double workSumSq(const double *row, int first, int n) {
  return sumSq(row, first, n, CS.xWork, CS.yWork, CS.zWork, Pose());
}

double cameraRms() {
  const int first = camFirst(CS.camSel), n = camCount(CS.camSel);
  return std::sqrt(workSumSq(CS.parWork, first, n) / n);
}

}  // namespace kysolver

extern "C" {

double ErrCameraPinHole(double *p) {
  scatter(p, 1, false, false);
  CS.nEval += 2;
  kysolver::initRow(CS.parWork);
  return perCameraRms();
}

double ErrCameraPinHole_Internal(void) {
  CS.nEval += 1;
  kysolver::initRow(CS.parWork);
  return perCameraRms();
}

double ErrCameraPinHole_Newuoa(int n, double *x) {
  (void)n;
  scatter(x, 0, false, false);
  CS.nEval += 2;
  kysolver::initRow(CS.parWork);
  return perCameraRms();
}

void LevMar_PinHole(double *p, double *hx, int m, int n, void *adata) {
  (void)m;
  (void)n;
  (void)adata;
  scatter(p, 0, true, false);
  CS.nEval += 1;
  kysolver::initRow(CS.parWork);
  perCameraModel(hx);
}

double ErrCameraPol(double *p) {
  scatter(p, 1, false, false);
  CS.nEval += 2;
  return perCameraRms();
}

void LevMar_Pol(double *p, double *hx, int m, int n, void *adata) {
  (void)m;
  (void)n;
  (void)adata;
  scatter(p, 0, true, false);
  CS.nEval += 1;
  perCameraModel(hx);
}

double ErrTuttoPiani(double *p) {
  scatter(p, 1, false, true);
  CS.nEval += 1;
  prepareAllRows();
  int p0, p1;
  if (!planeRange(&p0, &p1)) return NAN;
  const int L = CS.NumCostCalib_All, NPC = CS.Numpiani_PerCam;
  double total = 0.0;
  long long count = 0;
  for (int pl = p0; pl <= p1; ++pl) {
    const Pose ps = planePose(pl);
    for (int c = 0; c < CS.NCam; ++c) {
      const int k = c * NPC + pl - 1;
      const int first = CS.nPointsPlane[k], n = CS.nPointsPlane[k + 1] - first;
      total += sumSq(CS.parWork + c * L, first, n, CS.xIn, CS.yIn, CS.zIn, ps);
      count += n;
    }
  }
  return std::sqrt(total / (double)count);
}

void LevMar_TuttoPiani(double *p, double *hx, int m, int n, void *adata) {
  (void)m;
  (void)n;
  (void)adata;
  scatter(p, 0, true, true);
  CS.nEval += 1;
  prepareAllRows();
  int p0, p1;
  if (!planeRange(&p0, &p1)) return;
  const int L = CS.NumCostCalib_All, NPC = CS.Numpiani_PerCam;
  int N = 0;
  for (int pl = p0; pl <= p1; ++pl)
    for (int c = 0; c < CS.NCam; ++c)
      N += CS.nPointsPlane[c * NPC + pl] - CS.nPointsPlane[c * NPC + pl - 1];
  int o = 0;
  for (int pl = p0; pl <= p1; ++pl) {
    const Pose ps = planePose(pl);
    for (int c = 0; c < CS.NCam; ++c) {
      const int k = c * NPC + pl - 1;
      const int first = CS.nPointsPlane[k], cnt = CS.nPointsPlane[k + 1] - first;
      modelPoints(CS.parWork + c * L, first, cnt, CS.xIn, CS.yIn, CS.zIn, ps, hx + o,
                  hx + N + o);
      o += cnt;
    }
  }
}

int SpostaPianiNew(double *xw, double *yw, double *zw) {
  const int NPC = CS.Numpiani_PerCam;
  int c0 = 0, c1 = CS.NCam;
  if (CS.camSel >= 0 && CS.camSel < CS.NCam) {
    c0 = CS.camSel;
    c1 = CS.camSel + 1;
  }
  for (int pl = 1; pl <= NPC; ++pl) {
    const Pose ps = planePose(pl);
    for (int c = c0; c < c1; ++c) {
      const int k = c * NPC + pl - 1;
      const int first = CS.nPointsPlane[k], cnt = CS.nPointsPlane[k + 1] - first;
      const double *xs = CS.xIn, *ys = CS.yIn, *zs = CS.zIn;
#pragma omp parallel for schedule(static) num_threads(cnt >= kParMin ? KyOmpTeamAll() : 1)
      for (int j = first; j < first + cnt; ++j) movedPoint(ps, j, xs, ys, zs, xw + j, yw + j, zw + j);
    }
  }
  return 0;
}

}  // extern "C"
