/* Kovra - calibration of cameras behind a cylindrical window: cycles that
 * fit in turn the window position, the cameras' pinhole constants, the
 * window dimensions and the target plane poses, then one global fit; and the
 * self-calibration, which fits window and cameras on the points as they
 * are. */
#include <cmath>
#include <cstdio>

#include "calibration/solver.h"
#include "calibration/solver_priv.h"

namespace {

/* Window entries of camera 0's row. */
constexpr int kPosition[4] = {17, 18, 19, 20};
// Each array is a set of camera-0 row entries that fitWindow fits together, with the array length
// as the count; ScriviCost reports 21 and 21 + 22 as the two radii and 23 as rho.
constexpr int kThickness[1] = {22};
constexpr int kRadiusThickness[2] = {21, 22};
constexpr int kRatio[1] = {23};
constexpr int kThicknessRatio[2] = {22, 23};
constexpr int kRadiusRatio[2] = {21, 23};

/* Window entries that a combined fit adds, by window mode (TipoCal bits
 * 4-7); modes 6 and above add none. */
struct WindowSet {
  int n;
  int e[7];
};
// Indexed by mode 0 to 5. Every set starts with the position entries 17 to 20; mode 1 adds 22,
// mode 2 adds 22 and 23, mode 3 adds 21 and 22, mode 4 adds 21 and 23, and mode 5 adds all three.
constexpr WindowSet kModeSets[6] = {
    {4, {17, 18, 19, 20}},         {5, {17, 18, 19, 20, 22}},     {6, {17, 18, 19, 20, 22, 23}},
    {6, {17, 18, 19, 20, 21, 22}}, {6, {17, 18, 19, 20, 21, 23}}, {7, {17, 18, 19, 20, 21, 22, 23}},
};

// Indices at or above KY_CS_PLANE_INDEX address the plane poses, as scatter writes them, so
// costPlanes must be set for those; lower indices are flat offsets into the camera rows.
double paramValue(int idx) {
  return idx >= KY_CS_PLANE_INDEX ? CS.costPlanes[idx - KY_CS_PLANE_INDEX] : CS.parWork[idx];
}

// Composes the header that Out_Ott sends ahead of its next report while headerPending is set;
// every format takes the outer index, the cycle and the last error change, in that order.
void header(const char *fmt, int ext, int it, double D) { snprintf(AppoBuf, MAX_CHAR, fmt, ext, it, D); }

/* Levenberg-Marquardt of the parameters already listed in parIndex over
 * every point of every plane and camera; the error function then sets the
 * fitted values (and refreshes every row).  Returns the fit's RMS. */
double fitListed(int itmax, double tol) {
  // A negative plane selection makes planeRange cover every plane, so the fit sees all points of
  // all cameras.
  CS.planeSel = -1;
  // Start values sit at parFit[2 ..], the same slots that ErrTuttoPiani(parFit + 1) reads as p[1 +
  // i].
  for (int i = 0; i < CS.nParFit; i++) CS.parFit[2 + i] = paramValue(CS.parIndex[i]);
  const int N = LevMar_CopiaXX(0, CS.NCam, -1);
  // With nothing listed no fit runs, and the reported RMS is 0.
  const double r = CS.nParFit > 0 ? kysolver::levmarFit(CS.parFit, N, itmax, LevMar_TuttoPiani, Out_Ott, tol) : 0.0;
  // One unscaled evaluation at the fitted vector writes its values into parWork and costPlanes and
  // recomputes every row's derived constants, so later steps see the result.
  ErrTuttoPiani(CS.parFit + 1);
  return r;
}

template <size_t n>
double fitWindow(const int (&entries)[n], ParOptTarvo *opt, double tol) {
  return calibraTsaiCyl_A_Internal((int)n, entries, opt, tol);
}

void printWindow(const char *lead, int est, bool withEst, double e) {
  const double *w = CS.parWork;
  if (withEst)
    printf("%s%d Err=%g Pos=[%g,%g,%g,%g] Dn=[%g,%g,%g] \n", lead, est, e, w[17], w[18], w[19], w[20], w[21],
           w[22], w[23]);
  else
    printf("%s%g Pos=[%g,%g,%g,%g] Dn=[%g,%g,%g] \n", lead, e, w[17], w[18], w[19], w[20], w[21], w[22], w[23]);
}

/* The cycles of the three window procedures (the current one and the two
 * earlier exported ones), which differ in the steps they take. */
enum class Cycles { Current, Old, VeryOld };

// Alternates fits until the error change between cycles drops below stopDelta or maxCycles is
// reached; a negative step result or a stop ends the loop early, and that result is returned.
double windowCycles(Cycles v, int ext, double **cost, ParOptTarvo *opt, int fitPlanes, int fitPinhole, int mode,
                    double stopDelta, double tol) {
  // Normalised to 0 or 1 because fitPinhole doubles as the first plane index below.
  fitPlanes = fitPlanes != 0;
  fitPinhole = fitPinhole != 0;
  CS.headerPending = 1;
  CS.showCams = 0;
  if (!fitPlanes) CS.showPlanes = 0;
  // Starting error, returned unchanged when no cycle runs.
  double r = ErrTuttoPiani(CS.parFit + 1);
  auto finish = [&]() {
    CS.showPlanes = 1;
    CS.showCams = 1;
    CS.headerPending = 0;
    return r;
  };
  if (opt->NumItIntPlane < 1) return finish();

  // Whether each cycle fits entry 22. In the current cycles this holds only for modes 1 to 5 other
  // than 4, whose set lacks 22; the very old cycles always fit it.
  const bool thickness = v == Cycles::Current ? mode >= 1 && mode != 4 && ext >= 0 : v == Cycles::Old ? ext >= 0 : true;
  // Radius or thickness together with the ratio, only after ext 1; mode 3's set has no ratio.
  const bool innerRatio = v == Cycles::Current ? mode >= 1 && mode != 3 && ext > 1 : v == Cycles::Old && ext > 1;
  // Example: NumItIntPlane 5 gives at most 20 cycles, or 5 for the very old ones.
  const int maxCycles = v == Cycles::VeryOld ? opt->NumItIntPlane : 4 * opt->NumItIntPlane;
  // With pinhole fitting, the current cycles leave plane 0's pose fixed; the older ones always
  // start at plane 1.
  const int firstPlane = v == Cycles::Current ? fitPinhole : 1;
  double P = 0, D = 100;
  bool stopped = false;
  for (int it = 0;; it++) {
    // True on cycles 9, 19, 29 and so on, where the very old cycles switch to other steps.
    const bool tenth = it % 10 == 9;
    header("** It Est=%d Int=%d Deltae=%g Position \r\n", ext, it, D);
    r = fitWindow(kPosition, opt, tol);
    if (r < 0 || CS_Stop) {
      stopped = true;
      break;
    }
    // The camera fit runs only on a positive error.
    if (fitPinhole && r > 0) {
      header("** It Est=%d Int=%d Deltae=%g PinHole\r\n", ext, it, D);
      // The first outer pass starts the cameras from a DLT; later passes refine from the current
      // constants.
      int opts = ext == 0 ? KY_PH_DLT | KY_PH_WINDOW : KY_PH_REFINE | KY_PH_WINDOW | KY_PH_LEVMAR;
      if (v == Cycles::VeryOld) opts = tenth ? KY_PH_REFINE | KY_PH_POWELL : KY_PH_DLT | KY_PH_DLT_DIST;
      const double r2 = CalDLT_PinHole_All_Cam(CS.parFit, cost, CS.dltCoef, CS.dltWork, 34, opts, 100 * tol);
      if (r2 < 0 || CS_Stop) {
        r = r2;
        stopped = true;
        break;
      }
      // Recomputed because the camera fit changes the rows that every later step reads.
      r = ErrTuttoPiani(CS.parFit + 1);
    }
    if (thickness) {
      header("** It Est=%d Int=%d Deltae=%g Diameter \r\n", ext, it, D);
      r = fitWindow(kThickness, opt, tol);
      if (r >= 0 && !CS_Stop && v == Cycles::VeryOld) r = fitWindow(kRadiusThickness, opt, tol);
      if (r < 0 || CS_Stop) {
        stopped = true;
        break;
      }
    }
    if (v == Cycles::VeryOld) {
      // The refraction ratio alone, or with the thickness every tenth cycle;
      // a ratio fitted above 1 or below 0 is put back.
      const double keep = CS.parWork[23];
      if (tenth) {
        header("** It Est=%d Int=%d Deltae=%g Diameter Refractive index \r\n", ext, it, D);
        r = fitWindow(kThicknessRatio, opt, tol);
      } else {
        header("** It Est=%d Int=%d Deltae=%g  Refractive index \r\n", ext, it, D);
        r = fitWindow(kRatio, opt, tol);
      }
      if (CS.parWork[23] > 1 || CS.parWork[23] < 0) CS.parWork[23] = keep;
      if (r < 0 || CS_Stop) {
        stopped = true;
        break;
      }
    } else if (innerRatio) {
      header("** It Est=%d Int=%d Deltae=%g Int Diameter Refractive index \r\n", ext, it, D);
      // Mode 4's set holds 21 and 23, and the old cycles use that pair too; the other current
      // modes fit 22 with the ratio.
      r = v == Cycles::Current && mode != 4 ? fitWindow(kThicknessRatio, opt, tol) : fitWindow(kRadiusRatio, opt, tol);
      if (r < 0 || CS_Stop) {
        stopped = true;
        break;
      }
    }
    if (fitPlanes) {
      header("** It Est=%d Int=%d Deltae=%g Plane\r\n", ext, it, D);
      // r ends as the error of the last plane's fit.
      for (int p = firstPlane; p < CS.Numpiani_PerCam && !CS_Stop; p++) r = Cal_SoloPiano(p, CS.parFit, Out_Ott, tol);
      if (CS_Stop) {
        stopped = true;
        break;
      }
    }
    // On the first cycle P is 0, so D is minus the error and the loop ends early only if the error
    // is already below stopDelta; for example, 0.53 followed by 0.52 gives D = 0.01.
    D = P - r;
    if (std::fabs(D) < stopDelta || it + 1 >= maxCycles) break;
    P = r;
  }
  // Only the older cycles end with one more camera fit, and not after a stop or failure.
  if (!stopped && v != Cycles::Current && fitPinhole && r > 0) {
    header("** It Est=%d Int=%d Deltae=%g PinHole\r\n", ext, -1, D);
    const int opts = v == Cycles::Old ? KY_PH_REFINE | KY_PH_LEVMAR : KY_PH_REFINE | KY_PH_POWELL;
    r = CalDLT_PinHole_All_Cam(CS.parFit, cost, CS.dltCoef, CS.dltWork, 34, opts, tol);
  }
  return finish();
}

}  // namespace

// Builds parIndex in order (window entries, then camera constants, then plane poses), seeds
// parFit[2 ..] with their current values, and returns the count.
int IntiCostMin(double **cost, int fc, int camFirst, int camLast, int planeSel, int planeFirst, int planeLast,
                int mode, int nList, const int *list) {
  CS.nParFit = 0;
  if (mode >= 0) {
    // An explicit list replaces the mode's set; modes of 6 and above add nothing.
    if (nList > 0 && list) {
      for (int i = 0; i < nList; i++) CS.parIndex[CS.nParFit++] = list[i];
    } else if (mode < 6) {
      for (int i = 0; i < kModeSets[mode].n; i++) CS.parIndex[CS.nParFit++] = kModeSets[mode].e[i];
    }
  }
  if (fc >= 1 && camFirst <= camLast) {
    // Constants are taken from entry 2 of each row. An fc below 30 gives fc + 1 (fc 12 gives 13);
    // otherwise the count is fc - 19 (fc 34 gives 15), capped at 15.
    int k = fc < 30 ? fc + 1 : fc - 19;
    if (k > 15) k = 15;
    for (int c = camFirst; c <= camLast; c++) {
      // The camera's row is reloaded from cost, so values in parWork that were not copied back are
      // replaced.
      kysolver::copyRow(CS.parWork + c * CS.NumCostCalib_All, cost[c]);
      for (int i = 0; i < k; i++) CS.parIndex[CS.nParFit++] = c * CS.NumCostCalib_All + 2 + i;
    }
  }
  // Plane p's six pose values map to costPlanes[6p ..] through scatter.
  if (planeSel >= 0 && planeFirst <= planeLast)
    for (int p = planeFirst; p <= planeLast; p++)
      for (int i = 0; i < 6; i++) CS.parIndex[CS.nParFit++] = KY_CS_PLANE_INDEX + 6 * p + i;
  for (int i = 0; i < CS.nParFit; i++) CS.parFit[2 + i] = paramValue(CS.parIndex[i]);
  return CS.nParFit;
}

// Replaces any earlier list with just these entries; the iteration limit comes from MaxItPowell.
double calibraTsaiCyl_A_Internal(int n, const int *entries, ParOptTarvo *opt, double tol) {
  CS.nParFit = n;
  for (int i = 0; i < n; i++) CS.parIndex[i] = entries[i];
  return fitListed(opt->MaxItPowell, tol);
}

double calibraTsaiCyl_A_External(int ext, double **cost, ParOptTarvo *opt, int fitPlanes, int fitPinhole, int mode,
                                 double stopDelta, double tol) {
  return windowCycles(Cycles::Current, ext, cost, opt, fitPlanes, fitPinhole, mode, stopDelta, tol);
}

double calibraTsaiCyl_A_ExternalOld(int ext, double **cost, ParOptTarvo *opt, int fitPlanes, int fitPinhole,
                                    double stopDelta, double tol) {
  return windowCycles(Cycles::Old, ext, cost, opt, fitPlanes, fitPinhole, 0, stopDelta, tol);
}

double calibraTsaiCyl_A_ExternalVeryOLd(int ext, double **cost, ParOptTarvo *opt, int fitPlanes, int fitPinhole,
                                        double stopDelta, double tol) {
  return windowCycles(Cycles::VeryOld, ext, cost, opt, fitPlanes, fitPinhole, 0, stopDelta, tol);
}

// Window cycles start from the constants in cost. They are followed by one Levenberg-Marquardt fit
// over the mode's window set and, when fitPinhole is set, every camera's constants. The function
// always returns 0.
int calibraTsaiCyl_A(double **cost, ParOptTarvo *opt, int fitPlanes, int fitPinhole, int mode) {
  // Normalised so that FlagCal * fitPinhole is 0 without camera fitting, which makes IntiCostMin
  // add no constants.
  fitPinhole = fitPinhole != 0;
  CS.nParFit = 0;
  for (int c = 0; c < CS.NCam; c++) kysolver::copyRow(CS.parWork + c * CS.NumCostCalib_All, cost[c]);
  // With nParFit 0 this call only refreshes the rows and the error before the cycles.
  ErrTuttoPiani(CS.parFit + 1);
  const double r = calibraTsaiCyl_A_External(0, cost, opt, fitPlanes, fitPinhole, mode,
                                             100 * opt->MaxDeltaErrPlane, opt->TolMin);
  if (r >= 0 && !CS_Stop) {
    CS.planeSel = -1;
    snprintf(AppoBuf, MAX_CHAR, "** Final iteration Levenberg - Marquardt\r\n");
    CS.headerPending = 1;
    // Every camera's counted constants when they are fitted, plus the
    // window set of the mode; no plane pose.
    IntiCostMin(cost, CS.FlagCal * fitPinhole, 0, CS.NCam - 1, -1, 0, 0, mode, 0, nullptr);
    fitListed(opt->MaxItPowell, opt->TolMin);
    ErrTuttoPiani(CS.parFit + 1);
  }
  CS.headerPending = 0;
  return 0;
}

// Runs two outer rounds, each fitting the window in inner cycles and then every camera by DLT; the
// function returns 0.0.
double calibraTsaiCyl_SelfCal_External(double **cost, ParOptTarvo *opt, int flags, double stopDelta, double tol) {
  CS.headerPending = 1;
  // The target points are used as they are: no plane pose moves them.
  flags &= ~KY_PH_WINDOW;
  // Model numbers choose the window steps: 41 and above add radius and thickness, and 42 and above
  // add the ratio.
  const int type = CS.FlagCal;
  double P = 0, D = 100;
  for (int est = 0; est < 2 && !CS_Stop; est++) {
    for (int it = 0; it < opt->NumItIntPlane; it++) {
      header("** It Est=%d Int=%d Deltae=%g Position \r\n", est, it, D);
      double r = fitWindow(kPosition, opt, tol);
      header("** It Est=%d Int=%d Deltae=%g Diameter \r\n", est, it, D);
      if (r >= 0 && type >= 41) {
        r = fitWindow(kRadiusThickness, opt, tol);
        header("** It Est=%d Int=%d Deltae=%g Refractive index \r\n", est, it, D);
      }
      if (r >= 0 && type >= 42) {
        // A ratio fitted above 1 is not physical here: the previous value
        // stays.
        const double keep = CS.parWork[23];
        r = fitWindow(kRatio, opt, tol);
        if (CS.parWork[23] > 1) CS.parWork[23] = keep;
      }
      if (r < 0 || CS_Stop) break;
      // Same convergence rule as windowCycles, with P carried over between rounds.
      D = P - r;
      if (std::fabs(D) < stopDelta) break;
      P = r;
    }
    if (CS_Stop) break;
    const int nAll = CS.NumCostCalib_All;
    // The per-camera fits start from the window just fitted.
    for (int c = 0; c < CS.NCam; c++) kysolver::copyRow(cost[c], CS.parWork + c * nAll);
    // Each camera starts again from a DLT on the points as they are: a stop
    // inside these fits puts every camera back to the rows the window
    // cycles left, and ends the run.
    kysolver::saveCompleteSet(cost);
    for (int c = 0; c < CS.NCam && !CS_Stop; c++)
      CalDLT_PinHole_Per_Cam(c, CS.parFit, cost, CS.dltCoef, CS.dltWork, 34, flags, tol);
    // A stop with no complete set to restore falls through, and the outer loop then ends on
    // CS_Stop.
    if (CS_Stop && kysolver::restoreCompleteSet(cost)) break;
    for (int c = 0; c < CS.NCam; c++) kysolver::copyRow(CS.parWork + c * nAll, cost[c]);
    CS.nParFit = 0;
    const double e = ErrTuttoPiani(CS.parFit + 1);
    printWindow("ItEst=", est, true, e);
    // After the first round, a total error below stopDelta skips the second round.
    if (est == 0) {
      D = 0 - e;
      if (std::fabs(D) < stopDelta) break;
    }
  }
  CS.headerPending = 0;
  return 0.0;
}

int calibraTsaiCyl_SelfCal(double **cost, ParOptTarvo *opt, int flags) {
  const int nAll = CS.NumCostCalib_All;
  // Without poses, planePose applies no move, scatter drops plane indices and reports omit the
  // planes.
  CS.costPlanes = nullptr;
  CS.nParFit = 0;
  for (int c = 0; c < CS.NCam; c++) kysolver::copyRow(CS.parWork + c * nAll, cost[c]);
  const int N = CS.nPointsPlane[CS.Numpiani];
  for (int j = 0; j < N; j++) {
    CS.xWork[j] = CS.xIn[j];
    CS.yWork[j] = CS.yIn[j];
    CS.zWork[j] = CS.zIn[j];
  }
  double e = ErrTuttoPiani(CS.parFit + 1);
  printWindow("Err=", 0, false, e);
  CS.headerPending = 1;
  const int type = CS.FlagCal;
  // Models up to 42 run two cycle passes, the second with a tenfold smaller change limit and a
  // tighter tolerance; above 42, one combined fit runs instead.
  if (type <= 42) {
    const double d = opt->MaxDeltaErrPlane;
    calibraTsaiCyl_SelfCal_External(cost, opt, flags, 100 * d, d);
    if (!CS_Stop) calibraTsaiCyl_SelfCal_External(cost, opt, flags, 10 * d, 0.1 * opt->TolMin);
  } else {
    CS.planeSel = -1;
    snprintf(AppoBuf, MAX_CHAR, "** Final iteration Levenberg - Marquardt\r\n");
    // Model 43 fits the position only, 44 adds 21 and 22, and higher models fit all window
    // entries; fc 14 gives every camera 15 constants.
    const int mode = type == 44 ? 3 : type > 44 ? 5 : 0;
    IntiCostMin(cost, 14, 0, CS.NCam - 1, -1, 0, 0, mode, 0, nullptr);
    fitListed(opt->MaxItPowell, opt->TolMin);
    e = ErrTuttoPiani(CS.parFit + 1);
    printWindow("Err=", 0, false, e);
  }
  CS.headerPending = 0;
  return 0;
}
