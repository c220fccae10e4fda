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
#include "mapping/fits.h"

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
  // Each pose starts from zero just before its own fit (a pose fit sees
  // only its plane), so that a stop leaves the planes not reached with the
  // poses they had rather than with zeros.
  const int NPC = CS.Numpiani_PerCam;
  for (int p = 0; p < NPC && !runBroken(); ++p) {
    for (int i = 0; i < 6; ++i) CS.costPlanes[6 * p + i] = 0.0;
    Cal_SoloPiano(p, CS.parFit, Out_Ott, opt->TolMin);
    if (CS.nPointsPlane[p] < CS.nPointsPlane[p + 1])
      CS.costPlanes[6 * p + 5] += CS.zIn[CS.nPointsPlane[p]];
  }
}

/* The last complete set of the running driver (rows, then poses), or none
 * outside a run. */
struct CompleteSet {
  double *rows = nullptr;
  double *poses = nullptr;
} g_set;

/* Highest row entry (exclusive) that the models of a pinhole family read:
 * stored and derived constants. */
int modelEnd(int FlagCal, int L) {
  const int end = FlagCal >= 30 ? 50 : FlagCal >= 20 ? 19 : 28;
  return end < L ? end : L;
}

bool allFinite(const double *v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

/* Points of record plane k. */
inline int planeCount(const int *nPP, int k) { return nPP[k + 1] - nPP[k]; }

/* Points that a pinhole camera needs: the DLT start takes six, and the
 * refinement two coordinates per fitted constant. */
int cameraNeed(int nFit) {
  const int half = (nFit + 1) / 2;
  return half > 6 ? half : 6;
}

/* Whether a pinhole-family procedure has too few points for what it fits:
 * every camera whose constants it fits, every plane whose pose it fits (6
 * values: three points over the cameras), and the window. */
bool tooFewPoints(int TipoCal, int FlagCal, int NCam, int NPC, const int *nPP, bool poses) {
  const int proc = TipoCal & 15;
  const bool fitPlanes = (TipoCal & 8192) != 0, fitPinhole = (TipoCal & 4096) != 0;
  auto camera = [&](int c) { return nPP[(c + 1) * NPC] - nPP[c * NPC]; };
  auto plane = [&](int p) {  // plane p (from 0) over every camera
    long long n = 0;
    for (int c = 0; c < NCam; ++c) n += planeCount(nPP, c * NPC + p);
    return n;
  };
  const long long all = nPP[NCam * NPC];
  switch (proc) {
    case 1:
      // Every camera's constants and the poses of planes 2 ..; Zhang's
      // start needs four points of every plane of every camera.
      for (int c = 0; c < NCam; ++c) {
        if (camera(c) < cameraNeed(FlagCal + 1)) return true;
        for (int p = 0; p < NPC; ++p)
          if (planeCount(nPP, c * NPC + p) < 4) return true;
      }
      return false;
    case 2:
      return !poses || NPC < 1 || plane(0) < 3;
    case 3: {
      if (all < 4) return true;  // the window: up to seven values
      if (fitPinhole) {
        int k = FlagCal - 19;
        if (k > 15) k = 15;
        for (int c = 0; c < NCam; ++c)
          if (camera(c) < cameraNeed(k)) return true;
      }
      if (fitPlanes && poses)
        for (int p = fitPinhole ? 1 : 0; p < NPC; ++p)
          if (plane(p) < 3) return true;
      return false;
    }
    case 10:
      // Every camera is fitted as type 34 (15 constants).
      if (all < 4) return true;
      for (int c = 0; c < NCam; ++c)
        if (camera(c) < cameraNeed(15)) return true;
      return false;
    default:
      for (int c = 0; c < NCam; ++c)
        if (camera(c) < cameraNeed(kysolver::nFitPinhole(FlagCal))) return true;
      if (fitPlanes && poses)
        for (int p = 0; p < NPC; ++p)
          if (plane(p) < 3) return true;
      return false;
  }
}

/* Points that a polynomial row of the given limits needs (its limits
 * already checked): one per coefficient of a coordinate for the linear
 * fits, two coordinates per constant for the rational fit. */
int polynomialNeed(const double *row, int FlagCal) {
  const int dx = (int)row[1], dy = (int)row[2], dz = (int)row[3];
  long k;
  if (FlagCal == 3)
    k = (long)(dx + 1) * (dy + 1) * (dz + 1);
  else
    k = NumCoefPGenabc(dx, dy, dz);
  if (FlagCal == 2) k = (3 * k - 1 + 1) / 2;
  return k > 1 ? (int)k : 1;
}

/* Fills the flat vectors and the plane starts of the record from its node
 * matrices, over the given plane count and node count. */
void flatten(Calib *c, int Numpiani, int DimMat) {
  int n = 0;
  c->nPointsPlane[0] = 0;
  for (int k = 0; k < Numpiani; ++k) {
    const double sx = c->xOrShift[k] * c->pasX, sy = c->yOrShift[k] * c->pasY;
    const double *x = c->x[k], *y = c->y[k], *X = c->X[k], *Y = c->Y[k];
    const int *flag = c->flag[k];
    for (int j = 0; j < DimMat; ++j) {
      if (flag[j] != 1) continue;
      c->xAll[n] = x[j] - sx;
      c->yAll[n] = y[j] - sy;
      c->zAll[n] = c->z[k];
      c->XAll[n] = X[j] + (double)c->ColPart;
      c->YAll[n] = Y[j] + (double)c->RigaPart;
      ++n;
    }
    c->nPointsPlane[k + 1] = n;
  }
  c->Npti = n;
}

}  // namespace

extern "C" {

Calib *CopiaInVect(Calib *c) {
  flatten(c, c->Numpiani, c->DimMat);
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
  CS.NCam = NCam;
  CS.Numpiani_PerCam = Numpiani_PerCam;
  CS.NumCostCalib_All = NumCostCalib_All;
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

  // 2. The work arrays: the solver's own copy of the plane starts (checked
  // once: every later read of a count goes to it), a copy of the constants
  // and poses to put back when the run fails, and the last complete set.
  if (NCam < 0 || Numpiani_PerCam < 0 || NumCostCalib_All < 0 || !nPointsPlane ||
      (long long)NCam * Numpiani_PerCam > INT32_MAX - 1)
    return KY_CAL_ERR_WORK_MEMORY;
  CS.Numpiani = NCam * Numpiani_PerCam;
  const int planes = CS.Numpiani;
  if (nPointsPlane[0] < 0) return KY_CAL_ERR_RECORD;
  for (int k = 0; k < planes; ++k)
    if (nPointsPlane[k + 1] < nPointsPlane[k]) return KY_CAL_ERR_RECORD;
  const int N = nPointsPlane[planes];
  const size_t nPoses = 6 * (size_t)Numpiani_PerCam;
  const size_t nRows = (size_t)NCam * (size_t)NumCostCalib_All;
  size_t m, perPoint, total;
  if (!sizeOk(6, (size_t)CS.Numpiani, 0, &m) || !sizeOk((size_t)NCam, NumCostCalib_All, m, &m) ||
      !sizeOk(5, N, 0, &perPoint) || !sizeOk(3, m, 12 + nPoses, &total) ||
      !sizeOk(1, total, perPoint, &total) || !sizeOk(2, nRows + nPoses, total, &total) ||
      m > (size_t)INT32_MAX)
    return KY_CAL_ERR_WORK_MEMORY;
  RunWork w;
  w.buf = new (std::nothrow) double[total == 0 ? 1 : total];
  w.parIndex = new (std::nothrow) int[m + planes + 1];
  w.dltWork = static_cast<double **>(AmallocCore(0, sizeof(double), nullptr, 2, 11, 11));
  if (!w.buf || !w.parIndex || !w.dltWork) return KY_CAL_ERR_WORK_MEMORY;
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
  q += nPoses;
  std::memset(w.buf, 0, total * sizeof(double));
  CS.parIndex = w.parIndex;
  int *ownStarts = w.parIndex + m;
  std::copy(nPointsPlane, nPointsPlane + planes + 1, ownStarts);
  CS.nPointsPlane = ownStarts;
  CS.dltWork = w.dltWork;
  copyRows(cost, NCam, NumCostCalib_All, savedRows, true);
  if (costPlanes) std::memcpy(savedPoses, costPlanes, nPoses * sizeof(double));
  // The last complete set starts as the constants handed in.
  g_set.rows = q;
  g_set.poses = q + nRows;
  std::memcpy(g_set.rows, savedRows, (nRows + nPoses) * sizeof(double));

  // 3. The procedure.  A stop asked through the sink ends it early; what
  // it reached is kept like the result of a complete fit.
  const int proc = TipoCal & 15;
  bool fitsRows = true, fitsPoses = false;
  switch (proc) {
    case 1:  // plane by plane
      copyRows(cost, NCam, NumCostCalib_All, CS.parWork, true);
      calibraPerPiani_Internal(cost, costPlanes, opt);
      fitsPoses = true;
      break;
    case 2:  // planes only: the cameras are kept, the pose of plane 1 is fitted
      copyRows(cost, NCam, NumCostCalib_All, CS.parWork, true);
      if (costPlanes && Numpiani_PerCam >= 1) Cal_SoloPiano(0, CS.parFit, Out_Ott, opt->TolMin);
      fitsRows = false;
      fitsPoses = true;
      break;
    case 3:  // cylinder window: F_Pl, F_Ph, P_Cyl
      copyRows(cost, NCam, NumCostCalib_All, CS.parWork, true);
      calibraTsaiCyl_A(cost, opt, (TipoCal >> 13) & 1, (TipoCal >> 12) & 1, (TipoCal >> 4) & 15);
      fitsPoses = (TipoCal & 8192) != 0;
      break;
    case 10:  // cylinder self-calibration
      copyRows(cost, NCam, NumCostCalib_All, CS.parWork, true);
      calibraTsaiCyl_SelfCal(cost, opt, flags);
      break;
    default:
      defaultProcedure(TipoCal, cost, flags, opt);
      fitsPoses = (TipoCal & 8192) != 0;
      break;
  }
  int rc = CS_NoMem ? KY_CAL_ERR_WORK_MEMORY : 0;

  // 4. No success with a constant that is not a number: derived constants
  // of every row refreshed, then every entry that the model reads of the
  // rows the procedure fitted, and the poses it fitted, must be finite (a
  // point set that cannot determine them gives NaN or infinity).
  if (rc == 0) {
    for (int c = 0; c < NCam; ++c) kysolver::initRow(CS.parWork + (size_t)c * NumCostCalib_All);
    const int end = modelEnd(FlagCal, NumCostCalib_All);
    if (fitsRows)
      for (int c = 0; c < NCam && rc == 0; ++c)
        if (end > 1 && !allFinite(CS.parWork + (size_t)c * NumCostCalib_All + 1, (size_t)end - 1))
          rc = KY_CAL_ERR_FEW_POINTS;
    if (fitsPoses && costPlanes && !allFinite(costPlanes, nPoses)) rc = KY_CAL_ERR_FEW_POINTS;
  }

  // 5. The constants: fitted (or reached when stopped), or as they were.
  if (rc == 0) {
    copyRows(cost, NCam, NumCostCalib_All, CS.parWork, false);
  } else {
    copyRows(cost, NCam, NumCostCalib_All, savedRows, false);
    if (costPlanes) std::memcpy(costPlanes, savedPoses, nPoses * sizeof(double));
  }
  // The point rejection shortens the lists in place: the plane starts
  // follow.
  std::copy(ownStarts, ownStarts + planes + 1, nPointsPlane);

  // 6. Release (the owner frees the block).
  g_set = CompleteSet();
  CS.xWork = CS.yWork = CS.zWork = CS.measure = CS.parWork = CS.parScale = CS.parFit = nullptr;
  CS.planesPrev = CS.dltCoef = nullptr;
  CS.parIndex = nullptr;
  CS.nPointsPlane = nullptr;
  CS.dltWork = nullptr;
  return rc;
}

int calibrazione(Calib *c, fptrSolverOut out, void *userData) {
  if (!c) return KY_CAL_ERR_RECORD;
  // Every count and array of the record that the run depends on is read
  // once, here: the run works on these values whatever happens to the
  // record's fields meanwhile.
  const int TipoCal = (int)(uint32_t)(c->TipoCal & 0xffffffffL);
  const int FlagCal = c->FlagCal;
  const int proc = TipoCal & 15;
  const int NCam = c->NCam, NPC = c->Numpiani_PerCam, Numpiani = c->Numpiani, DimMat = c->DimMat;
  const int nAllRec = c->NumCostCalib_All;
  const int TipoTarget = c->TipoTarget;
  double **const cost = c->cost;
  double *const poses = c->costPlanes ? c->costPlanes[0] : nullptr;
  if (proc == 1 && (FlagCal < 10 || FlagCal > 14)) return KY_CAL_ERR_PLANE_MODEL;
  // The constants rows are needed by the fits only: a model that cannot be
  // fitted is refused with its own code whether or not the record has rows.
  const bool polynomial = TipoTarget >= 0 && FlagCal >= 1 && FlagCal <= 3;
  if ((!cost && polynomial) || !c->nPointsPlane || !c->flag || !c->X || !c->Y || !c->x || !c->y || !c->z ||
      !c->xOrShift || !c->yOrShift || Numpiani < 0 || NCam < 1 || NPC < 0 ||
      (long long)NCam * NPC != Numpiani || DimMat < 0)
    return KY_CAL_ERR_RECORD;
  if (!c->XAll || !c->YAll || !c->xAll || !c->yAll || !c->zAll) {
    DeallocaVect(&c->XAll);
    if (AllVect(c) != 0) {
      DeallocaVect(&c->XAll);
      return KY_CAL_ERR_SOLVER_MEMORY;
    }
  }
  flatten(c, Numpiani, DimMat);
  std::vector<int> nPP;
  try {
    nPP.assign(c->nPointsPlane, c->nPointsPlane + Numpiani + 1);
  } catch (const std::bad_alloc &) {
    return KY_CAL_ERR_SOLVER_MEMORY;
  }

  if (polynomial) {
    // Each camera's row from that camera's points (one camera: every point
    // of the record).  A stop ends the fits at the camera it lands in, whose
    // row keeps the coefficients reached; a failure leaves every row as it
    // was.
    std::vector<double> saved;
    try {
      saved.resize((size_t)NCam * nAllRec);
    } catch (const std::bad_alloc &) {
      return KY_CAL_ERR_SOLVER_MEMORY;
    }
    for (int cam = 0; cam < NCam; ++cam) {
      // A row whose degree limits ask for more constants than it holds
      // cannot be fitted; a camera needs a point per coefficient.
      if (!kysolver::polyRowFits(cost[cam], FlagCal, nAllRec)) return KY_CAL_ERR_RECORD;
      const int n = nPP[(cam + 1) * NPC] - nPP[cam * NPC];
      if (n < polynomialNeed(cost[cam], FlagCal)) return KY_CAL_ERR_FEW_POINTS;
    }
    for (int cam = 0; cam < NCam; ++cam)
      std::copy(cost[cam], cost[cam] + nAllRec, &saved[(size_t)cam * nAllRec]);
    CS_Stop = 0;
    CS_NoMem = 0;
    int rc = 0, fitted = 0;
    for (int cam = 0; cam < NCam && rc == 0 && !CS_Stop; ++cam) {
      const int first = nPP[cam * NPC];
      const int n = nPP[(cam + 1) * NPC] - first;
      const int r = CalibraPol_Rat(c->xAll + first, c->yAll + first, c->zAll + first, c->XAll + first,
                                   c->YAll + first, n, cost[cam], FlagCal, nAllRec, &c->ParOpt, c->fMapp, out,
                                   userData);
      rc = r != 0 ? KY_CAL_ERR_RECORD : CS_NoMem ? KY_CAL_ERR_SOLVER_MEMORY : 0;
      fitted = cam + 1;
    }
    // No success with a coefficient that is not a number (the limits read
    // again are checked first: the row is the host's memory).
    for (int cam = 0; cam < fitted && rc == 0; ++cam) {
      if (!kysolver::polyRowFits(cost[cam], FlagCal, nAllRec))
        rc = KY_CAL_ERR_RECORD;
      else if (!allFinite(cost[cam] + 4, (size_t)kysolver::polyCoefEnd(cost[cam], FlagCal) - 4))
        rc = KY_CAL_ERR_FEW_POINTS;
    }
    if (rc != 0)
      for (int cam = 0; cam < NCam; ++cam)
        std::copy(&saved[(size_t)cam * nAllRec], &saved[(size_t)cam * nAllRec] + nAllRec, cost[cam]);
    // The derived entries follow the limits: not written into a row whose
    // limits it cannot hold.
    for (int cam = 0; cam < NCam; ++cam)
      if (kysolver::polyRowFits(cost[cam], FlagCal, nAllRec)) InitCostMappFunction(FlagCal, cost[cam], &c->fMapp);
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
  if (!cost || nAllRec < nAll) return KY_CAL_ERR_RECORD;
  if (!c->fMapp) c->fMapp = model;

  // Every procedure needs enough points for what it fits.
  if (tooFewPoints(TipoCal, FlagCal, NCam, NPC, nPP.data(), poses != nullptr)) return KY_CAL_ERR_FEW_POINTS;

  const int r = calibraTsaiGen(TipoCal, c->xAll, c->yAll, c->zAll, c->XAll, c->YAll, cost, poses,
                               c->nPointsPlane, NCam, NPC, nAllRec, FlagCal, 35, &c->ParOpt, c->fMapp, out,
                               userData);
  for (int cam = 0; cam < NCam; ++cam) InitCostMappFunction(FlagCal, cost[cam], &c->fMapp);
  return r == KY_CAL_ERR_WORK_MEMORY ? KY_CAL_ERR_SOLVER_MEMORY : r;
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
  if (r == KY_CAL_OUT_STOP) CS_Stop = 1;
  ScriviCost(0);
  return r;
}

}  // extern "C"

bool kysolver::saveCompleteSet(double **cost) {
  if (!g_set.rows) return false;
  const int L = CS.NumCostCalib_All;
  copyRows(cost, CS.NCam, L, g_set.rows, true);
  if (CS.costPlanes) std::memcpy(g_set.poses, CS.costPlanes, 6 * (size_t)CS.Numpiani_PerCam * sizeof(double));
  return true;
}

bool kysolver::restoreCompleteSet(double **cost) {
  if (!g_set.rows) return false;
  const int L = CS.NumCostCalib_All;
  copyRows(cost, CS.NCam, L, g_set.rows, false);
  std::memcpy(CS.parWork, g_set.rows, (size_t)CS.NCam * L * sizeof(double));
  if (CS.costPlanes) std::memcpy(CS.costPlanes, g_set.poses, 6 * (size_t)CS.Numpiani_PerCam * sizeof(double));
  return true;
}
