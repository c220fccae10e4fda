/* Kovra - pinhole calibration per camera: the DLT start and its
 * refinements, the fit of one plane pose, the layout of the measurement
 * vector and the generic Levenberg-Marquardt and PRAXIS runs. */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calibration/solver.h"
#include "calibration/solver_priv.h"
#include "mapping/fits.h"

namespace {

/* Fitted values back into the working constants (plane indices skipped). */
void copyBack(const double *parFit) {
  for (int i = 0; i < CS.nParFit; ++i)
    if (CS.parIndex[i] < KY_CS_PLANE_INDEX) CS.parWork[CS.parIndex[i]] = parFit[2 + i];
}

/* The row at the start of parWork: derived constants, then the RMS error of
 * camera camSel. */
double refreshAndRms() {
  CS.nEval += 2;
  kysolver::initRow(CS.parWork);
  return kysolver::cameraRms();
}

/* A negative optimiser result without a stop request means that the
 * optimiser could not get its work memory. */
void noteFailure(double r) {
  if (r < 0 && !CS_Stop) CS_NoMem = 1;
}

/* The repeated PRAXIS run on parFit + 2 with the error function err. */
double praxisRuns(double *parFit, double (*err)(double *), double tol) {
  const ParOptTarvo *opt = CS.opt;
  // With no options set, reps is 0: the loop never runs and the result is 0.0.
  const int reps = opt ? opt->NumRepPraxis : 0;
  const double maxDelta = opt ? opt->MaxDeltaErrPraxis : 0.0;
  double r = 0.0, prev = 0.0;
  CS.showRepeat = 1;
  for (int i = 0; i < reps; ++i) {
    CS.repeatIndex = i;
    r = callPraxisKy(CS.nParFit, parFit + 2, err, Out_Ott, tol, 5.0);
    if (r == -HUGE_VAL) noteFailure(r);
    // Any negative result ends the runs, and so does an error that moved by less than maxDelta
    // from the run before. The first run compares with 0, so with maxDelta 0.5 a first result of
    // 0.3 stops after one run.
    if (r < 0 || std::fabs(r - prev) < maxDelta) break;
    prev = r;
  }
  CS.showRepeat = 0;
  return r;
}

/* The DLT start of camera c into row (entries 1-12, and the distortion as
 * the options say); returns the error after the distortion passes, else 0. */
double dltStart(int c, double *row, double *L, double **dltWork, int FlagCal, int flags) {
  const int first = kysolver::camFirst(c), n = kysolver::camCount(c);
  // cyl is 1 when FlagCal exceeds 29. It goes into DLT_To_Tsai's mode as cyl alone, or as 2 + cyl
  // when the distortion is estimated.
  const unsigned cyl = FlagCal > 29 ? 1u : 0u;
  double *xw = CS.xWork + first, *yw = CS.yWork + first, *zw = CS.zWork + first;
  double *Xi = CS.XIn + first, *Yi = CS.YIn + first;
  double e = 0.0;
  // The work points are rewritten in place by ImplicitCylDist, and a point whose call returns a
  // negative value stays as it was.
  if (flags & KY_PH_WINDOW) {
    for (int j = first; j < first + n; ++j) {
      double v[3];
      if (ImplicitCylDist(v, row, CS.xWork[j], CS.yWork[j], CS.zWork[j]) >= 0) {
        CS.xWork[j] = v[0];
        CS.yWork[j] = v[1];
        CS.zWork[j] = v[2];
      }
    }
    const bool dist = (flags & KY_PH_DLT_DIST) != 0;
    if (dist)
      CalDLTDist(xw, yw, zw, Xi, Yi, L, row + 2, 1, n, dltWork);
    else
      CalDLT(xw, yw, zw, Xi, Yi, L, n, dltWork);
    // The in-place rewrite must be undone before any later evaluation. With plane poses, the work
    // points are rebuilt from the poses; otherwise they are copied back from xIn, yIn and zIn.
    if (CS.costPlanes) {
      SpostaPianiNew(CS.xWork, CS.yWork, CS.zWork);
    } else {
      std::memcpy(xw, CS.xIn + first, (size_t)n * sizeof(double));
      std::memcpy(yw, CS.yIn + first, (size_t)n * sizeof(double));
      std::memcpy(zw, CS.zIn + first, (size_t)n * sizeof(double));
    }
    row[1] = DLT_To_Tsai(L, row + 2, 0, dist ? 2 + cyl : cyl);
  } else if (flags & KY_PH_DLT_DIST) {
    double prev = 0.0;
    for (int k = 1; k <= 7; ++k) {
      const int rc = CalDLTDist(xw, yw, zw, Xi, Yi, L, row + 2, 0, n, dltWork);
      const int s = DLT_To_Tsai(L, row + 2, 0, 2 + cyl);
      // A failed CalDLTDist marks the row with -1 in entry 1 instead of the conversion's result.
      row[1] = rc == 0 ? s : -1;
      kysolver::copyRow(CS.parWork, row);
      // With no fitted slots, the evaluation uses the row exactly as converted.
      CS.nParFit = 0;
      e = refreshAndRms();
      if (k == 7) {
        // The passes did not settle early: the plain DLT gives the geometry,
        // the row's distortion constants kept.
        CalDLT(xw, yw, zw, Xi, Yi, L, n, dltWork);
        row[1] = DLT_To_Tsai(L, row + 2, 0, 2 + cyl);
        break;
      }
      // Errors of 0.52 and then 0.515 differ by 0.005, so the passes end at the second. A first
      // error of 0.01 or less also ends them, because prev starts at 0.
      if (std::fabs(e - prev) <= 0.01) break;
      prev = e;
    }
  } else {
    CalDLT(xw, yw, zw, Xi, Yi, L, n, dltWork);
    row[1] = DLT_To_Tsai(L, row + 2, 0, cyl);
  }
  // e stays 0 in the window and plain DLT branches.
  return e;
}

}  // namespace

namespace kysolver {

// The number of leading row entries fitted, from entry 2 on. FlagCal 10 gives 11 and FlagCal 20
// gives 15 after the cap. FlagCal 31 gives 12, FlagCal 35 gives 17, and FlagCal 38 gives 22 after
// the cap.
int nFitPinhole(int FlagCal) {
  int n = FlagCal < 30 ? FlagCal + 1 : FlagCal - 19;
  if (FlagCal < 34) {
    if (n > 15) n = 15;
  } else {
    n = 2 * FlagCal - 53;
    if (n > 22) n = 22;
  }
  return n;
}

// The CS.nParFit slots at parFit + 2 are scaled by parScale for the optimiser and unscaled after
// it. The measurement vector holds 2 * N values.
double levmarFit(double *parFit, int N, int itmax, fptrLevMarFun f, fptrOutOtt out, double tol) {
  const int m = CS.nParFit;
  LevMar_NormCost(parFit + 2, CS.parScale, m);
  const double r = CalllevmarKy(parFit + 2, CS.measure, m, 2 * N, itmax, nullptr, f, out, tol);
  LevMar_DeNormCost(parFit + 2, CS.parScale, m);
  // A fit that had enough measurements but could not start found no memory.
  if (r == -HUGE_VAL && m >= 1 && 2 * N >= m) CS_NoMem = 1;
  return r;
}

}  // namespace kysolver

extern "C" {

double CalDLT_PinHole_Per_Cam(int c, double *parFit, double **cost, double *dltCoef,
                              double **dltWork, int FlagCal, int flags, double tol) {
  double *row = cost[c];
  const int first = kysolver::camFirst(c), n = kysolver::camCount(c);
  const int L = CS.NumCostCalib_All;
  double e = 0.0;
  CS.camSel = c;

  // Without KY_PH_DLT, the row is used as the caller left it.
  if (flags & KY_PH_DLT) e = dltStart(c, row, dltCoef, dltWork, FlagCal, flags);
  // With fOut clear, e becomes the RMS of the row as it stands; with fOut set, it keeps the DLT
  // start's result.
  if (!CS.fOut) {
    kysolver::copyRow(CS.parWork, row);
    CS.nParFit = 0;
    e = refreshAndRms();
  }
  if (!(flags & KY_PH_REFINE)) return e;

  // Refinement: the fitted entries of the row.
  CS.nEval = 0;
  CS.camSel = c;
  kysolver::copyRow(CS.parWork, row);
  if (!(flags & KY_PH_ONLY_DIST)) {
    CS.nParFit = kysolver::nFitPinhole(FlagCal);
    for (int i = 0; i < CS.nParFit; ++i) CS.parIndex[i] = 2 + i;
    // The whole row is copied so that parFit[2 + i] equals row[2 + i] for every fitted slot.
    for (int i = 0; i < L; ++i) parFit[i] = row[i];
  } else {
    CS.nParFit = 4;
    for (int i = 0; i < 4; ++i) {
      // Entries 13 to 16 are the only ones fitted in the distortion-only mode.
      CS.parIndex[i] = 13 + i;
      parFit[2 + i] = row[13 + i];
    }
  }

  if (flags & KY_PH_LEVMAR) {
    // The camera's n X values come first, then its n Y values, which is the 2 * n layout levmarFit
    // expects.
    std::memcpy(CS.measure, CS.XIn + first, (size_t)n * sizeof(double));
    std::memcpy(CS.measure + n, CS.YIn + first, (size_t)n * sizeof(double));
    e = kysolver::levmarFit(parFit, n, -1, LevMar_PinHole, Out_Ott, tol);
    copyBack(parFit);
    CS.nEval += 2;
    kysolver::initRow(CS.parWork);
    if (!CS.fOut) std::printf("LevMar Rms=%.2g NIt=%d \n", e, CS.nEval);
  }
  if (flags & KY_PH_POWELL) {
    const double r = CallPowellKy(CS.nParFit, -1, parFit + 2, ErrCameraPinHole, Out_Ott, tol);
    noteFailure(r);
    copyBack(parFit);
    e = refreshAndRms();
    if (!CS.fOut) std::printf("Powell Rms=%.2g NIt=%d ", e, CS.nEval);
  }
  // PRAXIS runs only on a positive error.
  if ((flags & KY_PH_PRAXIS) && e > 0) {
    CS.nEval = 0;
    e = praxisRuns(parFit, ErrCameraPinHole, tol);
    if (!CS.fOut) std::printf("Praxis Rms=%.2g NIt=%d \n", e, CS.nEval);
    copyBack(parFit);
    CS.nEval += 2;
    kysolver::initRow(CS.parWork);
  }
  // The row takes back the fitted values together with the constants refreshed from them.
  kysolver::copyRow(row, CS.parWork);
  return e;
}

// parWork holds NCam rows of NumCostCalib_All entries each. They are loaded from cost before the
// cameras are fitted one by one, stopping at the first negative result, and copied back
// afterwards.
double CalDLT_PinHole_All_Cam(double *parFit, double **cost, double *dltCoef, double **dltWork,
                              int FlagCal, int flags, double tol) {
  const int showCams = CS.showCams;
  const int L = CS.NumCostCalib_All;
  CS.camSel = -1;
  SpostaPianiNew(CS.xWork, CS.yWork, CS.zWork);
  CS.showCams = 2;
  for (int c = 0; c < CS.NCam; ++c) kysolver::copyRow(cost[c], CS.parWork + (size_t)c * L);
  double r = 0.0;
  for (int c = 0; c < CS.NCam; ++c) {
    r = CalDLT_PinHole_Per_Cam(c, parFit, cost, dltCoef, dltWork, FlagCal, flags, tol);
    if (r < 0) break;
  }
  for (int c = 0; c < CS.NCam; ++c) kysolver::copyRow(CS.parWork + (size_t)c * L, cost[c]);
  CS.nParFit = 0;
  CS.showCams = showCams;
  return r;
}

// Fits the six pose values of plane p, stored at 6 * p in costPlanes, against the points of plane
// p + 1 from every camera. Without poses it returns 0.
double Cal_SoloPiano(int p, double *parFit, fptrOutOtt out, double tol) {
  if (!CS.costPlanes) return 0.0;
  CS.nParFit = 6;
  for (int i = 0; i < 6; ++i) {
    CS.parIndex[i] = KY_CS_PLANE_INDEX + 6 * p + i;
    parFit[2 + i] = CS.costPlanes[6 * p + i];
  }
  CS.planeSel = p + 1;
  const int N = LevMar_CopiaXX(0, CS.NCam, p + 1);
  const double r = kysolver::levmarFit(parFit, N, -1, LevMar_TuttoPiani, out, tol);
  ErrTuttoPiani(parFit + 1);
  // parIndex[i] - KY_CS_PLANE_INDEX is 6 * p + i, the pose entry the slot came from.
  for (int i = 0; i < 6; ++i) CS.costPlanes[CS.parIndex[i] - KY_CS_PLANE_INDEX] = parFit[2 + i];
  return r;
}

// nPointsPlane holds point starts. Entry c * NPC + pl - 1 starts plane pl of camera c, and the
// next entry ends it. A plane in 1..NPC copies only that plane; any other value copies all planes,
// plane by plane and camera by camera within each plane.
int LevMar_CopiaXX(int camFirst, int camEnd, int plane) {
  const int NPC = CS.Numpiani_PerCam;
  int p0 = 1, p1 = NPC, N;
  if (plane >= 1 && plane <= NPC) {
    if (camFirst >= camEnd) return 0;
    p0 = p1 = plane;
    N = 0;
    for (int c = camFirst; c < camEnd; ++c)
      N += CS.nPointsPlane[c * NPC + plane] - CS.nPointsPlane[c * NPC + plane - 1];
  } else {
    // The total comes from the starts alone: the end of camera camEnd - 1 minus the start of
    // camera camFirst.
    N = CS.nPointsPlane[camEnd * NPC] - CS.nPointsPlane[camFirst * NPC];
  }
  int o = 0;
  for (int pl = p0; pl <= p1; ++pl)
    for (int c = camFirst; c < camEnd; ++c) {
      const int k = c * NPC + pl - 1;
      const int first = CS.nPointsPlane[k], cnt = CS.nPointsPlane[k + 1] - first;
      std::memcpy(CS.measure + o, CS.XIn + first, (size_t)cnt * sizeof(double));
      // The Y block begins at N, after every X value.
      std::memcpy(CS.measure + N + o, CS.YIn + first, (size_t)cnt * sizeof(double));
      o += cnt;
    }
  return N;
}

double Fit_LevMar(double *parFit, int itmax, int camFirst, int camEnd, int plane,
                  fptrLevMarFun f, fptrOutOtt out, double (*err)(double *), double tol) {
  const int N = LevMar_CopiaXX(camFirst, camEnd, plane);
  const double r = kysolver::levmarFit(parFit, N, itmax, f, out, tol);
  // err receives parFit + 1 once the fit is done.
  err(parFit + 1);
  return r;
}

// Runs the repeated PRAXIS search on the shared CS.parFit.
double CalibraPraxis(double (*err)(double *), double tol) {
  return praxisRuns(CS.parFit, err, tol);
}

}  // extern "C"
