/* Kovra - calibration of the polynomial camera models: one linear fit for
 * the general and tensor-product polynomials, a degree ladder of
 * Levenberg-Marquardt fits from linearised starts for the rational model. */
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include <omp.h>

#include "calibration/solver.h"
#include "calibration/solver_priv.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"

namespace {

/* Stored constants of a polynomial row with the limits of row[1..3]: the
 * count its evaluator reads, or -1 for limits that no row can hold. */
int polyRowNeed(const double *row, int flagCal) {
  for (int a = 1; a <= 3; a++)
    if (!(row[a] >= 0.0) || row[a] > KY_CALIB_MAX_DEG) return -1;
  const int dx = (int)row[1], dy = (int)row[2], dz = (int)row[3];
  if (flagCal == 3) return 2 * (dx + 1) * (dy + 1) * (dz + 1) + 4;
  const int k = NumCoefPGenabc(dx, dy, dz);
  return flagCal == 2 ? 3 * k + 3 : 2 * k + 4;
}

/* RMS image error of a work row over every point: the row goes to the
 * start of parWork and the polynomial error function evaluates it. */
double rowError(const double *row, int len) {
  std::copy(row, row + len, CS.parWork);
  CS.nParFit = 0;
  return ErrCameraPol(CS.parFit + 1);
}

/* A work row of `len` zeros with the given degree limits. */
void limitsRow(double *row, int len, int dx, int dy, int dz) {
  std::fill(row, row + len, 0.0);
  row[1] = dx;
  row[2] = dy;
  row[3] = dz;
}

/* Clears the pointers of CS into the procedure's own work vectors, so that
 * nothing reaches them once the run is over. */
void dropWorkPointers() {
  CS.parWork = CS.parScale = CS.parFit = nullptr;
  CS.parIndex = nullptr;
  CS.planesPrev = nullptr;
  CS.xWork = CS.yWork = CS.zWork = nullptr;
  CS.measure = nullptr;
  CS.nPointsPlane = nullptr;
}

}  // namespace

int kysolver::polyCoefEnd(const double *row, int flagCal) { return polyRowNeed(row, flagCal); }

bool kysolver::polyRowFits(const double *row, int flagCal, int nAll) {
  // One entry beyond the stored constants holds the largest degree that the
  // fast evaluators read.
  const int need = polyRowNeed(row, flagCal);
  return need >= 0 && need < nAll;
}

int CalibraPol_Rat(double *x, double *y, double *z, double *X, double *Y, int n, double *row, int FlagCal,
                   int NumCostCalib_All, ParOptTarvo *opt, fptrMapp fMapp, fptrSolverOut out, void *userData) {
  if (FlagCal < 1 || FlagCal > 3) return KY_CAL_ERR_POLY_TYPE;
  if (!row) return KY_CAL_ERR_POLY_TYPE;
  // The degree limits are the caller's: a row whose limits ask for more
  // constants than it holds is not fitted (the fits would write past it).
  if (!kysolver::polyRowFits(row, FlagCal, NumCostCalib_All)) return KY_CAL_ERR_POLY_LIMITS;
  if (n < 1 || !x || !y || !z || !X || !Y) return 0;
  switch (FlagCal) {
    case 1:
      CalibraPGen(x, y, z, X, Y, row, n);
      break;
    case 3:
      CalibraTriPGen(x, y, z, X, Y, row, n);
      break;
    default:
      CalibraPol_Rat_NonLin(x, y, z, X, Y, &row, n, NumCostCalib_All, opt, fMapp, out, userData);
      break;
  }
  return 0;
}

int CalibraPol_Rat_NonLin(double *x, double *y, double *z, double *X, double *Y, double **rowp, int n,
                          int NumCostCalib_All, ParOptTarvo *opt, fptrMapp fMapp, fptrSolverOut out,
                          void *userData) {
  (void)fMapp;
  if (!rowp || !*rowp || !opt) return KY_CAL_ERR_POLY_MEMORY;
  double *row = *rowp;
  if (!kysolver::polyRowFits(row, 2, NumCostCalib_All)) return KY_CAL_ERR_POLY_LIMITS;
  if (n < 1 || !x || !y || !z || !X || !Y) return 0;

  const int dx = (int)row[1], dy = (int)row[2], dz = (int)row[3];
  int D = 0;
  NumCoefPGen(row, &D);

  // Work rows hold the largest of the fits made here: the row's own
  // degrees, the degree-1 start (limits (1, 1, 1): 4 monomials, 15
  // entries, more than a row of limits (0, 0, 0) holds) and the degree-2
  // start.
  const int k1 = NumCoefPGenabc(1, 1, 1);
  const int k2 = NumCoefPGenabc(std::min(dx, 2), std::min(dy, 2), std::min(dz, 2));
  const int len = std::max({NumCostCalib_All, 3 * k1 + 3, 3 * k2 + 3});
  const size_t N = (size_t)n;

  std::vector<double> parWork, parScale, parFit, planesPrev, xWork, yWork, zWork, measure;
  std::vector<int> parIndex;
  std::vector<double> F1, F2, given, best;
  try {
    parWork.assign(len + 6, 0.0);
    parScale.assign(len + 6, 0.0);
    parFit.assign(len + 6, 0.0);
    parIndex.assign(len + 6, 0);
    planesPrev.assign(6, 0.0);
    xWork.assign(x, x + N);
    yWork.assign(y, y + N);
    zWork.assign(z, z + N);
    measure.assign(2 * N, 0.0);
    F1.assign(len, 0.0);
    F2.assign(len, 0.0);
    given.assign(len, 0.0);
    best.assign(len, 0.0);
  } catch (const std::bad_alloc &) {
    CS_NoMem = 1;
    return KY_CAL_ERR_POLY_MEMORY;
  }
  int planeStart[2] = {0, n};

  // Solver state for one camera and one plane holding all points.  The
  // evaluator is always the general rational one: the working row changes
  // its degree limits from step to step, and a fast evaluator left in the
  // record reads counts that this road never writes.
  CS = CalSolverState{};
  CS_Stop = 0;
  CS_NoMem = 0;
  CS.userData = userData;
  CS.fMapp = RGen;
  CS.fOut = out;
  CS.lastOutResult = 1;
  CS.FlagCal = 2;
  CS.nPointsPlane = planeStart;
  CS.costPlanes = nullptr;
  CS.NCam = CS.Numpiani_PerCam = CS.Numpiani = 1;
  CS.NumCostCalib_All = NumCostCalib_All;
  CS.xIn = x;
  CS.yIn = y;
  CS.zIn = z;
  CS.XIn = X;
  CS.YIn = Y;
  CS.outInterval = opt->OutputInterval;
  CS.tLastOut = omp_get_wtime();
  CS.fOutOtt = Out_Ott;
  CS.showPlanes = 0;
  CS.showCams = 0;
  CS.showRepeat = 1;
  CS.opt = opt;
  CS.parWork = parWork.data();
  CS.parScale = parScale.data();
  CS.parFit = parFit.data();
  CS.parIndex = parIndex.data();
  CS.planesPrev = planesPrev.data();
  CS.xWork = xWork.data();
  CS.yWork = yWork.data();
  CS.zWork = zWork.data();
  CS.measure = measure.data();

  // The row as handed in, padded with zeros to the work length.
  std::copy(row, row + NumCostCalib_All, given.begin());

  // Degree-1 linearised start.
  limitsRow(F1.data(), len, 1, 1, 1);
  const int r1 = CalibraRGen(x, y, z, X, Y, F1.data(), n);
  const double e1 = rowError(F1.data(), len);
  if (D < 1 && r1 != 0) {
    // Too few points for the degree-1 fit, and nothing to compare it with:
    // its empty row would replace the constants, which stay instead.
    dropWorkPointers();
    return 0;
  }

  const double *result = F1.data();
  if (D >= 1) {
    const double *B = F1.data();
    double eB = e1;
    if (D >= 2) {
      limitsRow(F2.data(), len, std::min(dx, 2), std::min(dy, 2), std::min(dz, 2));
      CalibraRGen(x, y, z, X, Y, F2.data(), n);
      const double e2 = rowError(F2.data(), len);
      if (e2 <= e1) {
        B = F2.data();
        eB = e2;
      }
    }
    const double e0 = rowError(given.data(), len);
    int g0 = 2;
    bool ladder = true;
    if (eB > e0) {
      B = given.data();
      g0 = D;
    } else if (D == 1) {
      ladder = false;  // the degree-1 start is the result
    }
    if (ladder) {
      double *W = parWork.data();
      for (int g = g0; g <= D; g++) {
        CS.repeatIndex = g;
        limitsRow(W, len, std::min(dx, g), std::min(dy, g), std::min(dz, g));
        copyCoefCalRat(W, B);
        const int k = NumCoefPGen(W, nullptr);
        const int m = 3 * k - 1;
        CS.nParFit = m;
        // The fitted parameters sit at parFit + 2, where the solver's fit
        // helper takes them.
        for (int i = 0; i < m; i++) {
          parIndex[i] = 4 + i;
          parFit[2 + i] = W[4 + i];
        }
        for (size_t j = 0; j < N; j++) {
          measure[j] = X[j];
          measure[N + j] = Y[j];
        }
        const double tol = g < D ? 1e-10 : opt->TolMin;
        const double r = kysolver::levmarFit(parFit.data(), n, opt->MaxItPowell, LevMar_Pol, Out_Ott, tol);
        for (int i = 0; i < m; i++) W[4 + i] = parFit[2 + i];
        // The coefficients of this step are the result whether it ran to its
        // end or was stopped through the sink.
        std::copy(W, W + len, best.begin());
        B = best.data();
        if (r < 0) break;
      }
      result = best.data();
    }
  }

  copyCoefCalRat(row, result);
  dropWorkPointers();
  return 0;
}
