/* Kovra - helpers shared by the calibration solver's source files. */
#ifndef KOVRA_SOLVER_PRIV_H
#define KOVRA_SOLVER_PRIV_H

#include "calibration/solver.h"

namespace kysolver {

/* Derived constants of one camera row (skipped for a model without them). */
inline void initRow(double *row) {
  if (CS.fInitCost) CS.fInitCost(row);
}

/* First point and point count of camera c. */
inline int camFirst(int c) { return CS.nPointsPlane[c * CS.Numpiani_PerCam]; }
inline int camCount(int c) {
  return CS.nPointsPlane[(c + 1) * CS.Numpiani_PerCam] - CS.nPointsPlane[c * CS.Numpiani_PerCam];
}

/* Copies one camera row (NumCostCalib_All values). */
void copyRow(double *dst, const double *src);

/* Sum of squared image residuals of the points first .. first + n - 1 at the
 * working coordinates with the given row; the same value on any number of
 * threads. */
double workSumSq(const double *row, int first, int n);

/* RMS image error of camera camSel with the row at the start of parWork
 * (no scatter, no derived constants). */
double cameraRms();

/* Levenberg-Marquardt fit of the nParFit parameters at parFit + 2 against
 * the first 2 N entries of measure: scaled, fitted, scaled back.  Returns the
 * fit's RMS (negative when stopped); a fit that could run but found no
 * memory sets CS_NoMem. */
double levmarFit(double *parFit, int N, int itmax, fptrLevMarFun f, fptrOutOtt out, double tol);

/* Number of fitted entries (from entry 2) of a pinhole-family row. */
int nFitPinhole(int FlagCal);

/* Polynomial rows (types 1-3): whether the degree limits in row[1..3] are
 * within 0 .. KY_CALIB_MAX_DEG whose constants, and the largest degree
 * stored after them, fit a row of nAll entries. */
bool polyRowFits(const double *row, int flagCal, int nAll);

/* Polynomial rows: the end of the coefficients that a fit writes (entries
 * 4 .. end - 1), or -1 for limits that no row holds. */
int polyCoefEnd(const double *row, int flagCal);

/* The last complete set of constants of a driver run: every camera row
 * (taken from cost) and the plane poses.  A procedure saves it where its
 * constants form a whole, consistent set, and puts it back (into cost, the
 * rows of parWork and the poses) when a stop lands inside an update that
 * would otherwise leave a set that is only partly renewed.  Outside a
 * driver run (a procedure called on its own) there is no such set: saving
 * and restoring do nothing and return false. */
bool saveCompleteSet(double **cost);
bool restoreCompleteSet(double **cost);

}  // namespace kysolver

#endif /* KOVRA_SOLVER_PRIV_H */
