/* Kovra - calibration solver driver: the entry calibrazione, the flat point
 * lists, the set-up of the solver state and the dispatch of the procedures,
 * and the progress reports shared by every procedure. */
#include <omp.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "calibration/solver.h"
#include "calibration/solver_priv.h"
#include "core/amalloc.h"

CalSolverState CS;
char AppoBuf[MAX_CHAR];
int CS_Stop;
int CS_NoMem;

namespace {

/* Each progress line is composed here (the files unit has a buffer of its
 * own for file names). */
char reportBuf[MAX_CHAR];

constexpr double kRadToDeg = 180.0 / M_PI;

int send(int flag, const char *text) {
  return CS.fOut(flag, const_cast<char *>(text), CS.userData, nullptr);
}

template <typename... A>
int sendf(int flag, const char *fmt, A... args) {
  std::snprintf(reportBuf, sizeof reportBuf, fmt, args...);
  return send(flag, reportBuf);
}

/* True when the output interval has passed since the last report (and
 * then starts a new interval). */
bool reportDue() {
  const double t = omp_get_wtime();
  if (!(t - CS.tLastOut > CS.outInterval)) return false;
  CS.tLastOut = t;
  return true;
}

void cameraLines(int c, const double *r, int full) {
  sendf(1, "** c=%d Ang(\xC2\xB0)=[%+.1f,%+.1f,%+.1f] ", c, r[2] * kRadToDeg, r[3] * kRadToDeg,
        r[4] * kRadToDeg);
  sendf(1, "T=[%+.2f,%+.2f,%+.2f] \r\n     f=%g ", r[5], r[6], r[7], r[8]);
  if (full) {
    sendf(1, "T(Img) [%.1f,%.1f] b=[%.2e,%.2e]  \r\n", r[9], r[10], r[11], r[12]);
    sendf(1, "     k=[%.2e,%.2e]  p=[%.2e,%.2e]\r\n", r[13], r[14], r[15], r[16]);
  } else {
    sendf(1, "T(Img) [%g,%g] \r\n", r[9], r[10]);
  }
}

/* Work arrays of one run; everything is released when the owner goes. */
struct RunWork {
  double *buf = nullptr;   // every double array in one block
  int *parIndex = nullptr;
  double **dltWork = nullptr;
  ~RunWork() {
    delete[] buf;
    delete[] parIndex;
    handmade_aligned_free(dltWork);
  }
};

/* a * b + c within size limits of one allocation of doubles. */
bool sizeOk(size_t a, size_t b, size_t c, size_t *out) {
  const size_t lim = SIZE_MAX / (4 * sizeof(double));
  if (a != 0 && b > (lim - c) / a) return false;
  *out = a * b + c;
  return true;
}

void copyRows(double **cost, int NCam, int L, double *table, bool toTable) {
  for (int c = 0; c < NCam; ++c)
    for (int i = 0; i < L; ++i) {
      if (toTable)
        table[(size_t)c * L + i] = cost[c][i];
      else
        cost[c][i] = table[(size_t)c * L + i];
    }
}

bool runBroken() { return CS_Stop || CS_NoMem; }

/* The default procedure: every camera fitted in turn on the points as they
 * are, from the current constants of every camera; then, when asked, one
 * pose per plane. */
void defaultProcedure(int TipoCal, double **cost, int flags, ParOptTarvo *opt) {
  CS.showPlanes = 0;
  const int N = CS.nPointsPlane[CS.Numpiani];
  std::memcpy(CS.xWork, CS.xIn, (size_t)N * sizeof(double));
  std::memcpy(CS.yWork, CS.yIn, (size_t)N * sizeof(double));
  std::memcpy(CS.zWork, CS.zIn, (size_t)N * sizeof(double));
  copyRows(cost, CS.NCam, CS.NumCostCalib_All, CS.parWork, true);
  // With several cameras the reports name the camera being fitted.
  if (CS.NCam > 1) CS.showCams = 2;
  for (int c = 0; c < CS.NCam; ++c) {
    const double r = CalDLT_PinHole_Per_Cam(c, CS.parFit, cost, CS.dltCoef, CS.dltWork,
                                            CS.FlagCal, flags, opt->TolMin);
    if (r < 0 || runBroken()) break;
  }
  CS.showCams = 1;
  // The per-camera fit works at the start of parWork: lay every row out again.
  copyRows(cost, CS.NCam, CS.NumCostCalib_All, CS.parWork, true);
  CS.nParFit = 0;
  if (runBroken() || !(TipoCal & 8192) || !CS.costPlanes) return;
  const int NPC = CS.Numpiani_PerCam;
  for (int i = 0; i < 6 * NPC; ++i) CS.costPlanes[i] = 0.0;
  for (int p = 0; p < NPC && !runBroken(); ++p) {
    Cal_SoloPiano(p, CS.parFit, Out_Ott, opt->TolMin);
    if (CS.nPointsPlane[p] < CS.nPointsPlane[p + 1])
      CS.costPlanes[6 * p + 5] += CS.zIn[CS.nPointsPlane[p]];
  }
}

}  // namespace

extern "C" {

Calib *CopiaInVect(Calib *c) {
  int n = 0;
  c->nPointsPlane[0] = 0;
  for (int k = 0; k < c->Numpiani; ++k) {
    const double sx = c->xOrShift[k] * c->pasX, sy = c->yOrShift[k] * c->pasY;
    for (int j = 0; j < c->DimMat; ++j) {
      if (c->flag[k][j] != 1) continue;
      c->xAll[n] = c->x[k][j] - sx;
      c->yAll[n] = c->y[k][j] - sy;
      c->zAll[n] = c->z[k];
      c->XAll[n] = c->X[k][j] + (double)c->ColPart;
      c->YAll[n] = c->Y[k][j] + (double)c->RigaPart;
      ++n;
    }
    c->nPointsPlane[k + 1] = n;
  }
  c->Npti = n;
  return c;
}

int calibraTsaiGen(int TipoCal, double *xAll, double *yAll, double *zAll, double *XAll,
                   double *YAll, double **cost, double *costPlanes, int *nPointsPlane, int NCam,
                   int Numpiani_PerCam, int NumCostCalib_All, int FlagCal, int flags,
                   ParOptTarvo *opt, fptrMapp fMapp, fptrSolverOut out, void *userData) {
  // 1. The state.
  CS = CalSolverState();
  CS_Stop = 0;
  CS_NoMem = 0;
  CS.userData = userData;
  CS.FlagCal = FlagCal;
  CS.isCylinder = FlagCal > 29;
  CS.showPlanes = 1;
  CS.costPlanes = costPlanes;
  CS.fMapp = fMapp;
  CS.fOut = out;
  if (FunInitCostMappFunction(FlagCal, &CS.fInitCost) != 0) CS.fInitCost = nullptr;
  CS.nPointsPlane = nPointsPlane;
  CS.NCam = NCam;
  CS.Numpiani_PerCam = Numpiani_PerCam;
  CS.NumCostCalib_All = NumCostCalib_All;
  CS.Numpiani = NCam * Numpiani_PerCam;
  CS.xIn = xAll;
  CS.yIn = yAll;
  CS.zIn = zAll;
  CS.XIn = XAll;
  CS.YIn = YAll;
  CS.outInterval = opt->OutputInterval;
  CS.tLastOut = omp_get_wtime();
  CS.fOutOtt = Out_Ott;
  CS.showCams = 1;
  CS.lastOutResult = 1;
  CS.opt = opt;

  // 2. The work arrays, with a copy of the constants and poses to put back
  // when the run is stopped or fails.
  if (NCam < 0 || Numpiani_PerCam < 0 || NumCostCalib_All < 0 || !nPointsPlane) return -1;
  const int N = nPointsPlane[CS.Numpiani];
  if (N < 0) return -1;
  const size_t nPoses = 6 * (size_t)Numpiani_PerCam;
  const size_t nRows = (size_t)NCam * (size_t)NumCostCalib_All;
  size_t m, perPoint, total;
  if (!sizeOk(6, (size_t)CS.Numpiani, 0, &m) || !sizeOk((size_t)NCam, NumCostCalib_All, m, &m) ||
      !sizeOk(5, N, 0, &perPoint) || !sizeOk(3, m, 12 + nPoses, &total) ||
      !sizeOk(1, total, perPoint, &total) || !sizeOk(1, total, nRows + nPoses, &total) ||
      m > (size_t)INT32_MAX)
    return -1;
  RunWork w;
  w.buf = new (std::nothrow) double[total == 0 ? 1 : total];
  w.parIndex = new (std::nothrow) int[m == 0 ? 1 : m];
  w.dltWork = static_cast<double **>(AmallocCore(0, sizeof(double), nullptr, 2, 11, 11));
  if (!w.buf || !w.parIndex || !w.dltWork) return -1;
  double *q = w.buf;
  CS.dltCoef = q, q += 12;
  CS.parWork = q, q += m;
  CS.parScale = q, q += m;
  CS.parFit = q, q += m;
  CS.planesPrev = q, q += nPoses;
  CS.xWork = q, q += N;
  CS.yWork = q, q += N;
  CS.zWork = q, q += N;
  CS.measure = q, q += 2 * (size_t)N;
  double *savedRows = q;
  q += nRows;
  double *savedPoses = q;
  std::memset(w.buf, 0, total * sizeof(double));
  CS.parIndex = w.parIndex;
  CS.dltWork = w.dltWork;
  copyRows(cost, NCam, NumCostCalib_All, savedRows, true);
  if (costPlanes) std::memcpy(savedPoses, costPlanes, nPoses * sizeof(double));

  // 3. The procedure.
  int rc = 0;
  switch (TipoCal & 15) {
    case 1:  // plane by plane
      copyRows(cost, NCam, NumCostCalib_All, CS.parWork, true);
      calibraPerPiani_Internal(cost, costPlanes, opt);
      break;
    case 2:  // planes only: the cameras are kept, the pose of plane 1 is fitted
      copyRows(cost, NCam, NumCostCalib_All, CS.parWork, true);
      if (costPlanes && Numpiani_PerCam >= 1) Cal_SoloPiano(0, CS.parFit, Out_Ott, opt->TolMin);
      break;
    case 3:  // cylinder window: F_Pl, F_Ph, P_Cyl
      copyRows(cost, NCam, NumCostCalib_All, CS.parWork, true);
      calibraTsaiCyl_A(cost, opt, (TipoCal >> 13) & 1, (TipoCal >> 12) & 1, (TipoCal >> 4) & 15);
      break;
    case 10:  // cylinder self-calibration
      copyRows(cost, NCam, NumCostCalib_All, CS.parWork, true);
      calibraTsaiCyl_SelfCal(cost, opt, flags);
      break;
    default:
      defaultProcedure(TipoCal, cost, flags, opt);
      break;
  }
  if (rc == 0 && CS_NoMem) rc = -1;
  if (rc == 0 && CS_Stop) rc = KY_CAL_STOPPED;

  // 4. The constants: fitted, or as they were.
  if (rc == 0) {
    copyRows(cost, NCam, NumCostCalib_All, CS.parWork, false);
  } else {
    copyRows(cost, NCam, NumCostCalib_All, savedRows, false);
    if (costPlanes) std::memcpy(costPlanes, savedPoses, nPoses * sizeof(double));
  }

  // 5. Release (the owner frees the block).
  CS.xWork = CS.yWork = CS.zWork = CS.measure = CS.parWork = CS.parScale = CS.parFit = nullptr;
  CS.planesPrev = CS.dltCoef = nullptr;
  CS.parIndex = nullptr;
  CS.dltWork = nullptr;
  return rc;
}

int calibrazione(Calib *c, fptrSolverOut out, void *userData) {
  if (!c) return KY_CAL_ERR_RECORD;
  const int TipoCal = (int)(uint32_t)(c->TipoCal & 0xffffffffL);
  const int FlagCal = c->FlagCal;
  const int proc = TipoCal & 15;
  if (proc == 1 && (FlagCal < 10 || FlagCal > 14)) return KY_CAL_ERR_PLANE_MODEL;
  // The constants rows are needed by the fits only: a model that cannot be
  // fitted is refused with its own code whether or not the record has rows.
  const bool polynomial = c->TipoTarget >= 0 && FlagCal >= 1 && FlagCal <= 3;
  if ((!c->cost && polynomial) || !c->nPointsPlane || !c->flag || !c->X || !c->Y || !c->x || !c->y || !c->z ||
      !c->xOrShift || !c->yOrShift || c->Numpiani < 0 || c->NCam < 1 ||
      c->Numpiani != c->NCam * c->Numpiani_PerCam || c->DimMat < 0)
    return KY_CAL_ERR_RECORD;
  if (!c->XAll || !c->YAll || !c->xAll || !c->yAll || !c->zAll) {
    DeallocaVect(&c->XAll);
    if (AllVect(c) != 0) {
      DeallocaVect(&c->XAll);
      return KY_CAL_ERR_SOLVER_MEMORY;
    }
  }
  CopiaInVect(c);

  if (c->TipoTarget >= 0 && FlagCal >= 1 && FlagCal <= 3) {
    // Each camera's row from that camera's points (one camera: every point
    // of the record); a stopped or failed fit leaves every row as it was.
    const int nAll = c->NumCostCalib_All;
    std::vector<double> saved;
    try {
      saved.resize((size_t)c->NCam * nAll);
    } catch (const std::bad_alloc &) {
      return KY_CAL_ERR_SOLVER_MEMORY;
    }
    for (int cam = 0; cam < c->NCam; ++cam)
      std::copy(c->cost[cam], c->cost[cam] + nAll, &saved[(size_t)cam * nAll]);
    CS_Stop = 0;
    CS_NoMem = 0;
    int rc = 0;
    for (int cam = 0; cam < c->NCam && rc == 0; ++cam) {
      const int first = c->nPointsPlane[cam * c->Numpiani_PerCam];
      const int n = c->nPointsPlane[(cam + 1) * c->Numpiani_PerCam] - first;
      const int r = CalibraPol_Rat(c->xAll + first, c->yAll + first, c->zAll + first, c->XAll + first,
                                   c->YAll + first, n, c->cost[cam], FlagCal, nAll, &c->ParOpt, c->fMapp, out,
                                   userData);
      // A row whose degree limits ask for more constants than it holds (or
      // none) cannot be fitted.
      rc = r != 0 ? KY_CAL_ERR_RECORD : CS_NoMem ? KY_CAL_ERR_SOLVER_MEMORY : CS_Stop ? KY_CAL_STOPPED : 0;
    }
    if (rc != 0)
      for (int cam = 0; cam < c->NCam; ++cam)
        std::copy(&saved[(size_t)cam * nAll], &saved[(size_t)cam * nAll] + nAll, c->cost[cam]);
    // The derived entries follow the limits: not written into a row whose
    // limits it cannot hold.
    for (int cam = 0; cam < c->NCam; ++cam)
      if (kysolver::polyRowFits(c->cost[cam], FlagCal, nAll)) InitCostMappFunction(FlagCal, c->cost[cam], &c->fMapp);
    return rc;
  }
  // Models 44 and 45 are refused by every procedure (the self-calibration
  // could choose their window parameters, but the driver's range stops at
  // 43); the window procedures fit window entries that only models from 30
  // on have.
  if (FlagCal < 10 || FlagCal > 43) return KY_CAL_ERR_NOT_PINHOLE;
  if ((proc == 3 || proc == 10) && FlagCal < 30) return KY_CAL_ERR_NOT_PINHOLE;
  fptrMapp model = nullptr;
  int nStored = c->NumCostCalib, nAll = 0;
  if (InitMappFunction(FlagCal, &model, &nStored, &nAll) != 0) return KY_CAL_ERR_NOT_PINHOLE;
  if (!c->cost || c->NumCostCalib_All < nAll) return KY_CAL_ERR_RECORD;
  if (!c->fMapp) c->fMapp = model;

  // The default pinhole fit needs at least 6 points per camera (the DLT) and
  // two coordinates per fitted constant.
  if (proc != 1 && proc != 2 && proc != 3 && proc != 10) {
    const int nFit = kysolver::nFitPinhole(FlagCal);
    const int need = nFit > 12 ? (nFit + 1) / 2 : 6;
    for (int cam = 0; cam < c->NCam; ++cam) {
      const int n = c->nPointsPlane[(cam + 1) * c->Numpiani_PerCam] -
                    c->nPointsPlane[cam * c->Numpiani_PerCam];
      if (n < need) return KY_CAL_ERR_FEW_POINTS;
    }
  }

  const int r = calibraTsaiGen(TipoCal, c->xAll, c->yAll, c->zAll, c->XAll, c->YAll, c->cost,
                               c->costPlanes ? c->costPlanes[0] : nullptr, c->nPointsPlane,
                               c->NCam, c->Numpiani_PerCam, c->NumCostCalib_All, FlagCal, 35,
                               &c->ParOpt, c->fMapp, out, userData);
  for (int cam = 0; cam < c->NCam; ++cam) InitCostMappFunction(FlagCal, c->cost[cam], &c->fMapp);
  return r == -1 ? KY_CAL_ERR_SOLVER_MEMORY : r;
}

int Out_Ott(int iteration, double error, double a, double b, double c) {
  (void)a;
  (void)b;
  (void)c;
  if (!CS.fOut) return 0;
  if (!reportDue()) return 0;
  int flag = 0;
  if (CS.headerPending) {
    send(0, AppoBuf);
    flag = 1;
  }
  int r;
  if (CS.showRepeat)
    r = sendf(flag, "*** It=%d,%d  Err=%g \r\n", CS.repeatIndex, iteration, error);
  else
    r = sendf(flag, "*** It=%d  Err=%g \r\n", iteration, error);
  CS.lastOutResult = r;
  if (r < 0) CS_Stop = 1;
  ScriviCost(1);
  return r;
}

void ScriviCost(int full) {
  if (!CS.fOut || !CS.parWork) return;
  const int L = CS.NumCostCalib_All;
  const double *r0 = CS.parWork;
  if (CS.isCylinder && L > 23) {
    sendf(1, "T(Cyl)=[%+.2f,%+.2f] Ang(\xC2\xB0)=[%+.1f,%+.1f]\r\n", r0[17], r0[18],
          r0[19] * kRadToDeg, r0[20] * kRadToDeg);
    sendf(1, "r(Cyl) [%+.2f,%+.2f] rho=%g  \r\n", r0[21], r0[21] + r0[22], r0[23]);
  }
  if (CS.showCams != 0 && CS.NCam >= 1 && L > 16) {
    const int c0 = CS.showCams == 2 ? CS.camSel : 0;
    cameraLines(c0, r0, full);
    if (CS.showCams == 1)
      for (int c = c0 + 1; c < CS.NCam; ++c) cameraLines(c, CS.parWork + (size_t)c * L, full);
  }
  if (CS.showPlanes && CS.costPlanes) {
    send(1, "\r\n");
    for (int p = 0; p < CS.Numpiani_PerCam; ++p) {
      const double *v = CS.costPlanes + 6 * p;
      sendf(1, "Plane %d: Ang(\xC2\xB0)=[%.1f,%.1f,%.1f] T=[%.2f,%.2f,%.2f]\r\n", p, v[0], v[1],
            v[2], v[3], v[4], v[5]);
    }
  }
}

int ScriviOut(int flag, int itInt, int itEst, double deltaErr, double err) {
  if (!CS.fOut || !reportDue()) return 0;
  const int r = sendf(flag != 0 ? 1 : 0, "** It Est=%d It Int=%d Err=%g Deltae=%g\r\n", itEst,
                      itInt, err, deltaErr);
  CS.lastOutResult = r;
  if (r == -1) CS_Stop = 1;
  ScriviCost(0);
  return r;
}

}  // extern "C"
