/* Kovra - plane-by-plane calibration: a planar target shown in poses that
 * are not measured.  Zhang's closed form starts the poses, alternating
 * camera and plane fits with an over-relaxed pose update refine them, and a
 * global Levenberg-Marquardt fit of every camera and every free pose ends
 * the run. */
#include <cmath>
#include <cstdio>
#include <vector>

#include "calibration/solver.h"
#include "calibration/solver_priv.h"
#include "core/amalloc.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"

namespace {

constexpr double kDeg = 0.017453292519943295;

/* Over-relaxation of the pose of plane p (counted from 0) after its fit:
 * each value moved by less than 100 from its value at the start of the
 * alternation goes omega times its move further. */
void relaxPlane(int p, const double *planesPrev, double omega) {
  double *pose = CS.costPlanes + 6 * p;
  const double *prev = planesPrev + 6 * p;
  for (int i = 0; i < 6; i++) {
    const double d = pose[i] - prev[i];
    if (std::fabs(d) < 100.0) pose[i] += omega * d;
  }
}

void savePlanes(double *planesPrev) {
  for (int i = 0; i < 6 * CS.Numpiani_PerCam; i++) planesPrev[i] = CS.costPlanes[i];
}

/* Every camera fitted on the points as the current poses move them, the
 * rows copied into the work table, and the derived constants of every row
 * refreshed. */
void fitCameras(double *parFit, double **cost, double *dltCoef, double **dltWork, int FlagCal, int flags,
                double tol) {
  for (int c = 0; c < CS.NCam && !CS_Stop; c++)
    CalDLT_PinHole_Per_Cam(c, parFit, cost, dltCoef, dltWork, FlagCal, flags, tol);
  for (int c = 0; c < CS.NCam; c++) kysolver::copyRow(CS.parWork + c * CS.NumCostCalib_All, cost[c]);
  CS.nParFit = 0;
  ErrTuttoPiani(parFit + 1);
}

}  // namespace

double ScegliOmega(double deltaErr, double maxDeltaErr, double omegaMax, double omega) {
  const double b = 0.7 * omega - 0.25 * (omegaMax - omega);
  double r;
  if (deltaErr < 0)
    r = maxDeltaErr / 2 < -deltaErr ? 0.0 : b;
  else if (deltaErr < maxDeltaErr)
    r = omega == 0 ? 0.01 : omega + 0.1 * (omegaMax - omega);
  else
    r = b;
  return r < 0 ? 0.0 : r;
}

double CalCam_e_TuttiPiani(double *parFit, double **cost, double *dltCoef, double **dltWork, int FlagCal,
                           int flags, double *planesPrev, double tol, double omega) {
  CS.camSel = -1;
  SpostaPianiNew(CS.xWork, CS.yWork, CS.zWork);
  fitCameras(parFit, cost, dltCoef, dltWork, FlagCal, flags, tol);
  savePlanes(planesPrev);
  CS.camSel = -1;
  // Plane 1 fixes the world frame; the others are fitted with the cameras
  // held.
  for (int p = 1; p < CS.Numpiani_PerCam && !CS_Stop; p++) {
    Cal_SoloPiano(p, parFit, nullptr, tol);
    relaxPlane(p, planesPrev, omega);
  }
  CS.camSel = -1;
  // The last plane fit's parameters are still in parFit: this evaluation
  // scatters them, so the last plane keeps its fitted pose.
  return ErrTuttoPiani(parFit + 1);
}

double CalCam_e_SingoloPiano(double *parFit, double **cost, double *dltCoef, double **dltWork, int FlagCal,
                             int flags, double *planesPrev, double tol, double omega) {
  savePlanes(planesPrev);
  for (int p = 1; p < CS.Numpiani_PerCam && !CS_Stop; p++) {
    CS.camSel = -1;
    SpostaPianiNew(CS.xWork, CS.yWork, CS.zWork);
    fitCameras(parFit, cost, dltCoef, dltWork, FlagCal, flags, tol);
    Cal_SoloPiano(p, parFit, nullptr, tol);
    relaxPlane(p, planesPrev, omega);
  }
  CS.camSel = -1;
  return ErrTuttoPiani(parFit + 1);
}

int ScartaPunti(double **cost) {
  SpostaPianiNew(CS.xWork, CS.yWork, CS.zWork);
  const int npc = CS.Numpiani_PerCam;
  // The plane starts as they were when the call began: the compaction
  // below rewrites the end entry of every plane as it goes.
  std::vector<int> start(CS.nPointsPlane, CS.nPointsPlane + CS.Numpiani + 1);
  int removed = 0, w = 0;
  for (int c = 0; c < CS.NCam; c++) {
    CS.camSel = c;
    kysolver::copyRow(CS.parWork, cost[c]);
    CS.nEval += 1;
    kysolver::initRow(CS.parWork);
    const int first = start[c * npc], n = start[(c + 1) * npc] - first;
    const double s = kysolver::workSumSq(CS.parWork, first, n);
    const double rms4 = 4.0 * std::sqrt(s / n);
    const double limit = rms4 * rms4;
    for (int k = c * npc; k < (c + 1) * npc; k++) {
      for (int j = start[k]; j < start[k + 1]; j++) {
        double Xm, Ym;
        CS.fMapp(CS.xWork[j], CS.yWork[j], CS.zWork[j], &Xm, &Ym, CS.parWork);
        const double dX = Xm - CS.XIn[j], dY = Ym - CS.YIn[j];
        if (dX * dX + dY * dY <= limit) {
          CS.xIn[w] = CS.xIn[j];
          CS.yIn[w] = CS.yIn[j];
          CS.zIn[w] = CS.zIn[j];
          CS.XIn[w] = CS.XIn[j];
          CS.YIn[w] = CS.YIn[j];
          w++;
        } else {
          removed++;
        }
      }
      CS.nPointsPlane[k + 1] = w;
    }
  }
  return removed;
}

int Zhang_ALL_Cam(double **cost, double *costPlanes, double tol) {
  const int npc = CS.Numpiani_PerCam, nCam = CS.NCam;
  if (nCam < 1 || npc < 1 || !costPlanes) return 0;
  double **P = static_cast<double **>(AmallocCore(1, (int)sizeof(double), nullptr, 2, CS.Numpiani, 12));
  if (!P) {
    CS_NoMem = 1;
    return 0;
  }
  int r = 0;
  for (int c = 0; c < nCam; c++) {
    double *first = P[c * npc];
    const double ang[3] = {costPlanes[0] * kDeg, costPlanes[1] * kDeg, costPlanes[2] * kDeg};
    MatRot(first, ang);
    first[9] = costPlanes[3];
    first[10] = costPlanes[4];
    first[11] = costPlanes[5];
    r = Zhang(npc, CS.nPointsPlane + c * npc, CS.xIn, CS.yIn, CS.XIn, CS.YIn, P + c * npc);
    if (r < 0) {
      handmade_aligned_free(P);
      return r;
    }
  }
  // Each camera saw the same target poses: the start is the mean over the
  // cameras of the angles and translations they give.
  for (int p = 1; p < npc; p++) {
    double mean[6] = {0, 0, 0, 0, 0, 0};
    for (int c = 0; c < nCam; c++) {
      const double *row = P[c * npc + p];
      double ang[3];
      InvMatRot(row, ang);
      for (int i = 0; i < 3; i++) {
        mean[i] += ang[i];
        mean[3 + i] += row[9 + i];
      }
    }
    for (int i = 0; i < 3; i++) {
      costPlanes[6 * p + i] = mean[i] / nCam / kDeg;
      costPlanes[6 * p + 3 + i] = mean[3 + i] / nCam;
    }
  }
  for (int c = 0; c < nCam; c++) kysolver::copyRow(CS.parWork + c * CS.NumCostCalib_All, cost[c]);
  CalDLT_PinHole_All_Cam(CS.parFit, cost, CS.dltCoef, CS.dltWork, CS.FlagCal, KY_PH_DLT, 1e-5);
  for (int p = 1; p < npc && !CS_Stop; p++) Cal_SoloPiano(p, CS.parFit, nullptr, tol);
  handmade_aligned_free(P);
  return r;
}

int calibraPerPiani_Internal(double **cost, double *costPlanes, ParOptTarvo *opt) {
  // The poses are the procedure's unknowns: without them there is nothing
  // it can fit.
  if (!costPlanes || !CS.costPlanes || !opt) return KY_CAL_ERR_NO_POSES;
  CS.planeSel = -1;
  CS.nParFit = 0;
  const int r0 = Zhang_ALL_Cam(cost, costPlanes, opt->TolMinPlane);
  if (CS.NCam < 1) return r0;
  double *parFit = CS.parFit, *planesPrev = CS.planesPrev;
  const int FlagCal = CS.FlagCal;

  double omega = 0.8, E = 100, delta = 100, L = 0;
  int f = KY_PH_DLT;
  // A cycle's error change and the relaxation factor that follows from it;
  // the timed report may ask to stop.
  auto cycle = [&](double err, int ext, int in, bool &conv) {
    delta = E - err;
    E = err;
    L = err;
    if (std::fabs(delta) < opt->MaxDeltaErrPlane) {
      conv = true;
      return 0;
    }
    omega = ScegliOmega(delta, opt->MaxDeltaErrAcc, opt->TolMinAcc, omega);
    return ScriviOut(0, in, ext, delta, err) == KY_CAL_OUT_STOP || CS_Stop ? KY_CAL_ERR_STOPPED : 0;
  };
  for (int e = 0; e < opt->NumItExtPlane; e++) {
    bool converged = false;
    for (int i = 0; i < opt->NumItIntPlane && !converged; i++) {
      const double err =
          CalCam_e_TuttiPiani(parFit, cost, CS.dltCoef, CS.dltWork, FlagCal, f, planesPrev, opt->TolMinPlane, omega);
      if (cycle(err, e, i, converged) < 0) return KY_CAL_ERR_STOPPED;
    }
    bool single = false;
    for (int j = 0; j < opt->NumItIntPlane / CS.NCam && !single; j++) {
      const double err = CalCam_e_SingoloPiano(parFit, cost, CS.dltCoef, CS.dltWork, FlagCal, f, planesPrev,
                                               opt->TolMinPlane, omega);
      if (cycle(err, e, j, single) < 0) return KY_CAL_ERR_STOPPED;
    }
    if (std::fabs(delta) < opt->MaxDeltaErrPlane && converged) break;
    ScartaPunti(cost);
    // Lens distortion of every camera by Levenberg-Marquardt on k1, k2, p1,
    // p2 after a DLT start, then the planes.  Its fits report, so a stop
    // can land inside it: the cameras and poses then go back to the set
    // that the cycles above left.
    kysolver::saveCompleteSet(cost);
    L = CalCam_e_TuttiPiani(parFit, cost, CS.dltCoef, CS.dltWork, FlagCal,
                            KY_PH_DLT | KY_PH_REFINE | KY_PH_LEVMAR | KY_PH_ONLY_DIST, planesPrev, opt->TolMin,
                            omega);
    if (CS_Stop) {
      kysolver::restoreCompleteSet(cost);
      return KY_CAL_ERR_STOPPED;
    }
    ScriviOut(0, -1, -1, delta, L);
    if (CS_Stop) return KY_CAL_ERR_STOPPED;
    f = KY_PH_DLT | KY_PH_DLT_DIST;
  }

  // Three passes of every camera's Levenberg-Marquardt fit, each followed by
  // the plane fits.
  CS.headerPending = 1;
  CS.showCams = 2;
  if (CS.lastOutResult == KY_CAL_OUT_STOP || CS_Stop) return r0;
  double prev = L;
  for (int k = 1; k <= 3; k++) {
    snprintf(AppoBuf, MAX_CHAR, "** Pinhole Iterations %d/%d Levenberg - Marquardt\r\nTotal Error=%g\r\n", k, 3,
             prev);
    // Each pass starts every camera again from a DLT: a pass cut by a stop
    // gives way to the set that the previous one left (whose error its
    // header shows).
    kysolver::saveCompleteSet(cost);
    prev = CalCam_e_TuttiPiani(parFit, cost, CS.dltCoef, CS.dltWork, FlagCal,
                               KY_PH_DLT | KY_PH_REFINE | KY_PH_LEVMAR, planesPrev, opt->TolMin, omega);
    if (CS.lastOutResult == KY_CAL_OUT_STOP || CS_Stop) {
      kysolver::restoreCompleteSet(cost);
      return r0;
    }
  }

  // Global fit: the counted constants of every camera and the poses of
  // planes 2 .. Numpiani_PerCam at once.
  CS.showCams = 1;
  CS.nParFit = 0;
  const int nAll = CS.NumCostCalib_All;
  for (int c = 0; c < CS.NCam; c++) {
    kysolver::copyRow(CS.parWork + c * nAll, cost[c]);
    for (int q = 0; q <= FlagCal; q++) CS.parIndex[CS.nParFit++] = c * nAll + 2 + q;
  }
  for (int i = 0; i < 6 * (CS.Numpiani_PerCam - 1); i++) CS.parIndex[CS.nParFit++] = KY_CS_PLANE_INDEX + 6 + i;
  for (int i = 0; i < CS.nParFit; i++) {
    const int idx = CS.parIndex[i];
    parFit[2 + i] = idx >= KY_CS_PLANE_INDEX ? CS.costPlanes[idx - KY_CS_PLANE_INDEX] : CS.parWork[idx];
  }
  CS.planeSel = -1;
  snprintf(AppoBuf, MAX_CHAR, "** Final iteration Levenberg - Marquardt\r\n");
  CS.headerPending = 1;
  const int N = LevMar_CopiaXX(0, CS.NCam, -1);
  kysolver::levmarFit(parFit, N, opt->MaxItPowell, LevMar_TuttoPiani, Out_Ott, opt->TolMin);
  ErrTuttoPiani(parFit + 1);
  return r0;
}
