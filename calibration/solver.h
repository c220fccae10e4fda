/* Kovra - the calibration solver: the driver, its process-wide state, the
 * progress reports, the cost functions and the pinhole procedures.
 *
 * ---------------------------------------------------------------------------
 * THE DRIVER
 *
 *   calibrazione(c, out, userData) fits the camera constants of a record
 *   whose planes have been searched:
 *     1. TipoCal & 15 = 1 (plane by plane) with FlagCal outside 10-14
 *        returns -3018 before anything is touched;
 *     2. CopiaInVect flattens the valid nodes into the point lists (the five
 *        flat vectors are allocated first when the record has none);
 *     3. TipoTarget >= 0 with FlagCal 1, 2 or 3: the polynomial fit of
 *        each camera's row from that camera's points;
 *     4. FlagCal outside 10-43 (44 and 45 by every procedure), a type
 *        without a camera model (15-19, 25-29, 39), or a window procedure
 *        (3, 10) on a model without a window (below 30), returns -2996;
 *     5. every procedure refuses a point set too small for what it fits
 *        with -3020, the record's constants untouched (below);
 *     6. calibraTsaiGen(..., flags 35, ...) runs the procedure of TipoCal;
 *     7. the derived constants of every camera row are computed again
 *        (InitCostMappFunction).
 *   Returns 0 after a fit (also a fit stopped through the sink, below), or
 *     -3018  plane-by-plane procedure asked for a non-pinhole model
 *     -2996  model type the solver cannot fit (every procedure the
 *            driver dispatches is built: no other path gives it)
 *     -3019  memory ran out inside the solver (constants as they were)
 *     -3020  too few points for the fit, or points that cannot determine
 *            it: the fit gave a constant or pose that is not a finite
 *            number (constants and poses as they were)
 *     -3021  null record, a record without constants rows or node
 *            matrices, plane counts that do not match its cameras, or rows
 *            shorter than the model needs
 *   Texts: Err_Calib(dst, -3017, code, name) (calibration/calib.h).
 *
 *   The counts, arrays and settings of the record (NCam, Numpiani_PerCam,
 *   Numpiani, DimMat, NumCostCalib_All, TipoCal, FlagCal, TipoTarget, the
 *   rows and poses) are read once at the start; the solver keeps its own
 *   copy of the plane starts and writes them back at the end.
 *
 *   Too few points (-3020), with n_c the valid points of camera c and m_p
 *   those of plane p over every camera; a camera needs max(6, ceil(k / 2))
 *   points to fit k constants:
 *     default   every camera for its counted constants; with F_Pl every
 *               plane at least 3;
 *     1         every camera for FlagCal + 1 constants, and every plane of
 *               every camera at least 4 (Zhang's start);
 *     2         plane 1 at least 3 (and plane poses present);
 *     3         at least 4 points in all (the window); with F_Ph every
 *               camera for min(FlagCal - 19, 15) constants; with F_Pl every
 *               fitted plane at least 3;
 *     10        at least 4 points in all, every camera for 15 constants;
 *     polynomial  every camera a point per coefficient of a coordinate
 *               (types 1, 3), or ceil((3 k - 1) / 2) for the k monomials of
 *               the rational type; at least 1.
 *   After the fit, every entry that the model reads (1 .. 27 for types
 *   10-14, 1 .. 18 for 20-24, 1 .. 49 from 30 on; the coefficients of a
 *   polynomial row) of every row the procedure fitted, and every pose it
 *   fitted, must be finite; otherwise the run fails with -3020.
 *
 *   STOP.  A progress report whose result asks to stop (any negative result
 *   of a report from the optimisers, -1 from the cycle reports of the
 *   plane-by-plane procedure) ends the fit: calibrazione returns 0 and the
 *   record keeps the constants and plane poses reached so far, written and
 *   completed with their derived constants as after a complete fit.  What
 *   is kept is always a complete set, never a camera row half written: an
 *   optimiser stops only between its iterations, and its last accepted
 *   iterate is written whole; where an update starts the cameras again
 *   from a DLT before refining them (the distortion alternation and the
 *   three final passes of the plane-by-plane procedure, the camera fits of
 *   the self-calibration), a stop inside it puts back the set that was
 *   complete before it.  In detail:
 *     default   the camera being fitted keeps its last iterate (from its
 *               DLT start), the cameras before it their fit, those after
 *               it their constants; in the pose step the plane being fitted
 *               keeps its last iterate, the planes after it their poses;
 *     1         a stop at a cycle report keeps the last alternation; a stop
 *               inside the distortion alternation or a final pass keeps
 *               the set before it (the error that the pass header shows);
 *               a stop in the global fit keeps its last iterate;
 *     2, 3      the fit being run keeps its last iterate (window entries
 *               shared by every camera), the rest as reached;
 *     10        a stop in the window cycles keeps their last iterate; a
 *               stop in the camera fits puts every camera back to the rows
 *               the window cycles left;
 *     polynomial  the camera being fitted keeps the coefficients of the
 *               stopped degree step, the cameras after it their rows.
 *   A stop is not an error: only a failure (-3019, -3020, -3021) puts the
 *   constants back as they were.
 *
 *   CopiaInVect(c): for every plane k and node j with flag 1, in order:
 *   xAll = x - xOrShift[k] pasX, yAll = y - yOrShift[k] pasY, zAll = z[k],
 *   XAll = X + ColPart, YAll = Y + RigaPart; nPointsPlane[k + 1] = count
 *   after plane k (nPointsPlane[0] = 0); Npti = the count.  Returns c.
 *
 *   calibraTsaiGen(TipoCal, xAll, ..., flags, opt, fMapp, out, userData)
 *   sets up CS, allocates its work arrays (with its own copy of
 *   nPointsPlane), runs the procedure and copies the work table back into
 *   cost.  Procedures by TipoCal & 15:
 *     2      planes only: every camera's constants kept, the pose of plane 1
 *            fitted (nothing to fit when costPlanes is null);
 *     1, 3, 10  plane by plane, cylinder window, cylinder self-calibration
 *            (the work table starts from the current constants; the
 *            procedures are described at the end of this header);
 *     other  the default pinhole fit: the work table starts from the
 *            current constants of every camera, and every camera is fitted
 *            in turn by CalDLT_PinHole_Per_Cam(c, ..., flags) on the points
 *            as they are; with bit 13 (F_Pl) and plane poses, one pose per
 *            plane is fitted afterwards (each pose starts at 0, then the z
 *            of the plane's first point is added to its third translation).
 *   Returns 0 when the procedure ran, also when it was stopped (the
 *   constants reached are kept, as above); -1 when the work arrays could
 *   not be allocated or a fit ran out of memory; -3021 when nPointsPlane
 *   does not describe point lists (a negative or decreasing start); -3020
 *   when the fit gave a value that is not finite.  On every negative
 *   result cost and costPlanes hold what they held at the call.
 *
 * Point set of a run: plane k of the record (k = c Numpiani_PerCam + p - 1
 * is plane p, counted from 1, of camera c) holds the points nPointsPlane[k]
 * .. nPointsPlane[k + 1] - 1 of the flat vectors.  All cameras share one
 * pose per plane number: costPlanes[6 (p - 1) .. 6 (p - 1) + 5] = three
 * angles in degrees, three translations in mm.
 *
 * Parameter indices (parIndex): a value below 10000 is an index into
 * parWork (camera c's row starts at c NumCostCalib_All); a value v of 10000
 * or more is entry v - 10000 of costPlanes.
 *
 * Pinhole fit options (flags of CalDLT_PinHole_Per_Cam / _All_Cam):
 *   1 DLT start; 2 run the refinements below; 4 PRAXIS (repeated);
 *   8 DLT in passes freeing the image points of the current distortion;
 *   16 cylinder window (virtual points; the planes moved by their poses);
 *   32 Levenberg-Marquardt; 64 Powell; 128 refine k1, k2, p1, p2 only.
 *   The driver passes 35 (DLT, then Levenberg-Marquardt).
 * Fitted entries of a row (without option 128): entries 2 .. 2 + n - 1 with
 *   n = FlagCal + 1 (FlagCal < 30) or FlagCal - 19 (>= 30), capped at 15 for
 *   FlagCal < 34; for FlagCal >= 34 n = 2 FlagCal - 53 capped at 22.  With
 *   option 128: entries 13-16.
 *
 * ---------------------------------------------------------------------------
 * PROGRESS
 *
 *   The sink fptrSolverOut(flag, text, userData, null): the first text of a
 *   report goes with flag 0, every further text of the same report with 1.
 *   Out_Ott(iteration, error, ...) is the iteration callback of every
 *   optimiser of the solver: without a sink, or before OutputInterval
 *   seconds have passed since the last report, it returns 0; otherwise it
 *   sends AppoBuf first when headerPending is set, then
 *   "*** It=%d,%d  Err=%g \r\n" (repeatIndex, iteration, error) when
 *   showRepeat is set or "*** It=%d  Err=%g \r\n", then ScriviCost(1), and
 *   returns the sink's result (a negative result stops the optimiser and
 *   the run: CS_Stop is set; the run keeps what it reached).
 *   ScriviCost(full): the constants as continuation lines (flag 1): the
 *   window (cylinder models), the cameras (showCams 1 every camera, 2 only
 *   camSel; angles in degrees), the plane poses (showPlanes).
 *   ScriviOut(flag, itInt, itEst, deltaErr, err): the timed report
 *   "** It Est=%d It Int=%d Err=%g Deltae=%g\r\n" followed by ScriviCost(0);
 *   0 when nothing was sent, else the sink's result; a result of exactly -1
 *   sets CS_Stop.  The plane-by-plane cycles report through it with flag 0.
 *   Console mode: without a sink the per-camera fit prints
 *   "LevMar Rms=%.2g NIt=%d \n", "Powell Rms=%.2g NIt=%d " and
 *   "Praxis Rms=%.2g NIt=%d \n" on standard output.
 *
 * ---------------------------------------------------------------------------
 * COST FUNCTIONS
 *
 * Families: per-camera pinhole (camera camSel, working points xWork..zWork,
 * the camera row at the start of parWork, derived constants by fInitCost),
 * polynomial (the same without derived constants) and all planes (every
 * camera with its own row of parWork, the record's points moved by the
 * plane poses; cylinder models with several cameras share camera 0's window
 * entries 17-23).  Parameters are scattered through parIndex: Powell and
 * PRAXIS functions read p[1 .. nParFit], Levenberg-Marquardt model functions
 * p[0 .. nParFit - 1] times parScale, ErrCameraPinHole_Newuoa x[0 ..].
 * Plane indices (>= 10000) are scattered only by the all-planes family.
 *
 *   ErrCameraPinHole(p), ErrCameraPinHole_Internal() (no scatter),
 *   ErrCameraPinHole_Newuoa(n, x), ErrCameraPol(p): RMS image error of
 *   camera camSel.
 *   ErrTuttoPiani(p): RMS image error over plane planeSel (1 ..
 *   Numpiani_PerCam) or, for any other value, every plane, of every
 *   camera; NaN when there is no plane.
 *   LevMar_PinHole, LevMar_Pol, LevMar_TuttoPiani (fptrLevMarFun): the model
 *   image points, X of every selected point then Y in the same order;
 *   blocks ordered plane by plane and within a plane camera by camera.
 *   SpostaPianiNew(xw, yw, zw): the points of camera camSel (every camera
 *   when camSel is not a camera) moved by their plane poses; 0.
 * nEval grows by 2 in ErrCameraPinHole, _Newuoa and ErrCameraPol, by 1 in
 * the others.  The point loops run on OpenMP threads over a fixed split of
 * the points, and partial sums are added in a fixed order: every result is
 * the same on any number of threads.  Loops over fewer than 4096 points run
 * on the calling thread (a parallel region costs more than it saves there,
 * and much more on a loaded machine).  Nothing is allocated.
 *
 * ---------------------------------------------------------------------------
 * PINHOLE PROCEDURES
 *
 *   CalDLT_PinHole_Per_Cam(c, parFit, cost, dltCoef, dltWork, FlagCal,
 *   flags, tol) fits cost[c] in place: the DLT start (plain, through the
 *   window, or in distortion passes), then Levenberg-Marquardt, Powell and
 *   PRAXIS as flags ask.  Returns the error of the last step; negative when
 *   a refinement was stopped.
 *   CalDLT_PinHole_All_Cam(parFit, cost, dltCoef, dltWork, FlagCal, flags,
 *   tol): every camera in turn on the points moved by the plane poses
 *   (costPlanes must be set), stopping at a negative result; returns the
 *   last result (0 without cameras).
 *   Cal_SoloPiano(p, parFit, out, tol): the pose of plane p + 1 over every
 *   camera by Levenberg-Marquardt; returns its RMS (negative when stopped).
 *   LevMar_CopiaXX(camFirst, camEnd, plane): lays the found image points of
 *   a plane (any other plane value: every plane) of the cameras into
 *   measure in the order of LevMar_TuttoPiani; returns their number N.
 *   Fit_LevMar(parFit, itmax, camFirst, camEnd, plane, f, out, err, tol):
 *   Levenberg-Marquardt of the nParFit parameters at parFit + 2 against
 *   those points, then err(parFit + 1); returns the fit's RMS.
 *   CalibraPraxis(err, tol): the repeated PRAXIS run on parFit + 2 (at most
 *   NumRepPraxis runs, until a run is stopped or changes the error by less
 *   than MaxDeltaErrPraxis); returns the last result, 0 without a run.
 *
 * ONE RUN AT A TIME: CS, AppoBuf, CS_Stop, CS_NoMem, the last complete set
 * and the report buffer are process-wide; every CS field is written by the solver thread between
 * the parallel loops.
 */
#ifndef KOVRA_SOLVER_H
#define KOVRA_SOLVER_H

#include "calibration/calib.h"
#include "calibration/optim.h"
#include "core/kovra_types.h"
#include "mapping/mapping.h"

/* Results of calibrazione (texts: Err_Calib KY_CALIB_ERR_SUB sub-codes). */
#define KY_CAL_ERR_NOT_PINHOLE (-2996)   /* a model type the solver cannot fit */
#define KY_CAL_ERR_PLANE_MODEL (-3018)   /* plane-by-plane procedure asked for a non-pinhole model */
#define KY_CAL_ERR_SOLVER_MEMORY (-3019) /* memory ran out inside the solver */
#define KY_CAL_ERR_FEW_POINTS (-3020)    /* too few points, or a fit that is not a finite number */
#define KY_CAL_ERR_RECORD (-3021)        /* an incomplete or inconsistent record */
/* calibraTsaiGen: the work arrays cannot be allocated or sized, or a fit ran
 * out of memory (calibrazione reports it as KY_CAL_ERR_SOLVER_MEMORY). */
#define KY_CAL_ERR_WORK_MEMORY (-1)
/* The sink result with which a cycle report of the plane-by-plane procedure
 * (ScriviOut) ends it; the optimisers' reports stop on any negative one. */
#define KY_CAL_OUT_STOP (-1)
/* calibraPerPiani_Internal: a progress report asked to stop the cycles. */
#define KY_CAL_ERR_STOPPED (-1)
/* calibraPerPiani_Internal: no plane poses (or options) to fit. */
#define KY_CAL_ERR_NO_POSES (-1)
/* CalibraPol_Rat: the model type is not a polynomial (1-3), or no row. */
#define KY_CAL_ERR_POLY_TYPE (-1)
/* CalibraPol_Rat_NonLin: no memory (CS_NoMem set), or no row or options. */
#define KY_CAL_ERR_POLY_MEMORY (-1)
/* CalibraPol_Rat(_NonLin): the degree limits of the row do not fit it. */
#define KY_CAL_ERR_POLY_LIMITS (-2)

/* Pinhole fit options. */
#define KY_PH_DLT 1
#define KY_PH_REFINE 2
#define KY_PH_PRAXIS 4
#define KY_PH_DLT_DIST 8
#define KY_PH_WINDOW 16
#define KY_PH_LEVMAR 32
#define KY_PH_POWELL 64
#define KY_PH_ONLY_DIST 128

/* Base of the plane-pose parameter indices. */
#define KY_CS_PLANE_INDEX 10000

KY_EXTERN_C_BEGIN

/* Process-wide state of one solver run. */
typedef struct CalSolverState {
  double *xWork, *yWork, *zWork; /* working world points, one per point */
  double *xIn, *yIn, *zIn;       /* the record's world points */
  double *XIn, *YIn;             /* the record's found image points */
  double *measure;               /* 2 per point: image X then image Y */
  double *parWork;               /* working constants, camera c at c NumCostCalib_All */
  double *parScale;              /* scales of the fitted parameters */
  int *parIndex;                 /* what each fitted parameter is */
  double *parFit;                /* optimiser vector, parameter i at [2 + i] */
  double *planesPrev;            /* 6 per plane of a camera */
  double *dltCoef;               /* 12 */
  double **dltWork;              /* [11][11] */
  int nParFit;
  int FlagCal;
  int isCylinder;
  int nEval;
  int NumCostCalib_All;
  int planeSel;                  /* 1 .. Numpiani_PerCam one plane, else every plane */
  int camSel;                    /* camera of the per-camera functions */
  int NCam, Numpiani_PerCam;
  int Numpiani;
  int *nPointsPlane;
  double *costPlanes;            /* plane poses, or null */
  double tLastOut;
  double outInterval;
  int showRepeat;
  int headerPending;
  int repeatIndex;
  int showPlanes;
  int lastOutResult;
  int showCams;                  /* 0 none, 1 every camera, 2 camSel */
  ParOptTarvo *opt;
  fptrInitCostMapp fInitCost;
  fptrMapp fMapp;
  fptrSolverOut fOut;
  fptrOutOtt fOutOtt;
  void *userData;
} CalSolverState;

KY_EXPORT extern CalSolverState CS;
/* Header of the next progress report. */
KY_EXPORT extern char AppoBuf[MAX_CHAR];
/* Outcome of the current run, cleared when the run is set up: a progress
 * report asked to stop / an allocation inside the run failed. */
KY_EXPORT extern int CS_Stop;
KY_EXPORT extern int CS_NoMem;

/* ---- driver and progress ---------------------------------------------- */
KY_EXPORT int calibrazione(Calib *c, fptrSolverOut out, void *userData);
KY_EXPORT Calib *CopiaInVect(Calib *c);
KY_EXPORT int calibraTsaiGen(int TipoCal, double *xAll, double *yAll, double *zAll, double *XAll,
                             double *YAll, double **cost, double *costPlanes, int *nPointsPlane,
                             int NCam, int Numpiani_PerCam, int NumCostCalib_All, int FlagCal,
                             int flags, ParOptTarvo *opt, fptrMapp fMapp, fptrSolverOut out,
                             void *userData);
KY_EXPORT int Out_Ott(int iteration, double error, double a, double b, double c);
KY_EXPORT void ScriviCost(int full);
KY_EXPORT int ScriviOut(int flag, int itInt, int itEst, double deltaErr, double err);

/* ---- cost functions ----------------------------------------------------- */
KY_EXPORT double ErrCameraPinHole(double *p);
KY_EXPORT double ErrCameraPinHole_Internal(void);
KY_EXPORT double ErrCameraPinHole_Newuoa(int n, double *x);
KY_EXPORT void LevMar_PinHole(double *p, double *hx, int m, int n, void *adata);
KY_EXPORT double ErrCameraPol(double *p);
KY_EXPORT void LevMar_Pol(double *p, double *hx, int m, int n, void *adata);
KY_EXPORT double ErrTuttoPiani(double *p);
KY_EXPORT void LevMar_TuttoPiani(double *p, double *hx, int m, int n, void *adata);
KY_EXPORT int SpostaPianiNew(double *xw, double *yw, double *zw);

/* ---- pinhole procedures ------------------------------------------------- */
KY_EXPORT double CalDLT_PinHole_Per_Cam(int c, double *parFit, double **cost, double *dltCoef,
                                        double **dltWork, int FlagCal, int flags, double tol);
KY_EXPORT double CalDLT_PinHole_All_Cam(double *parFit, double **cost, double *dltCoef,
                                        double **dltWork, int FlagCal, int flags, double tol);
KY_EXPORT double Cal_SoloPiano(int p, double *parFit, fptrOutOtt out, double tol);
KY_EXPORT int LevMar_CopiaXX(int camFirst, int camEnd, int plane);
KY_EXPORT double Fit_LevMar(double *parFit, int itmax, int camFirst, int camEnd, int plane,
                            fptrLevMarFun f, fptrOutOtt out, double (*err)(double *), double tol);
KY_EXPORT double CalibraPraxis(double (*err)(double *), double tol);

/* ===========================================================================
 * PLANE-BY-PLANE, POLYNOMIAL AND WINDOW PROCEDURES
 * ===========================================================================
 * The procedures that calibraTsaiGen runs for TipoCal & 15 = 1, 3 and 10,
 * and the polynomial fit of calibrazione.  They work on CS as the driver
 * set it up (the polynomial fit sets up its own) and report through Out_Ott
 * and ScriviOut; a stop (CS_Stop) ends them early, and the driver keeps
 * the constants and poses reached (the complete set, see STOP above).
 *
 * Plane by plane (TipoCal & 15 = 1, pinhole types 10-14): a planar target
 * shown in poses that are not measured.  Plane 1 fixes the world frame with
 * the pose costPlanes gives it; the poses of planes 2 .. Numpiani_PerCam
 * (shared by every camera) are fitted with every camera's constants.
 *   calibraPerPiani_Internal(cost, costPlanes, opt): Zhang_ALL_Cam, then up
 *     to NumItExtPlane external cycles, each of up to NumItIntPlane
 *     alternations CalCam_e_TuttiPiani and NumItIntPlane / NCam alternations
 *     CalCam_e_SingoloPiano (both end when the error changes by less than
 *     MaxDeltaErrPlane; the relaxation factor, 0.8 at first, follows
 *     ScegliOmega(change, MaxDeltaErrAcc, TolMinAcc, factor)), then
 *     ScartaPunti and an alternation with a Levenberg-Marquardt fit of
 *     k1, k2, p1, p2 (options 163); the cameras start by DLT (options 1,
 *     from the second cycle on 9).  Then three passes of options 35 (header
 *     "** Pinhole Iterations %d/%d Levenberg - Marquardt\r\nTotal Error=%g\r\n")
 *     and one global Levenberg-Marquardt fit of every camera's entries
 *     2 .. 2 + FlagCal and the poses of planes 2 .. (header "** Final
 *     iteration Levenberg - Marquardt\r\n").  The cycles report "** It Est=%d
 *     It Int=%d Err=%g Deltae=%g" through ScriviOut.  Returns the result of
 *     Zhang_ALL_Cam, or -1 when a report asked to stop (or, fitting nothing,
 *     when there are no plane poses).
 *   Zhang_ALL_Cam(cost, costPlanes, tol): each camera's Zhang poses of
 *     planes 2 .. from plane 1's pose, averaged over the cameras (angles and
 *     translations), written into costPlanes; then every camera's DLT start
 *     on the moved points and one pose fit per plane.  Returns the last
 *     Zhang result, or the first negative one (poses then unchanged); 0
 *     without cameras or memory for its work array.
 *   CalCam_e_TuttiPiani(...) / CalCam_e_SingoloPiano(...): one alternation:
 *     every camera fitted (CalDLT_PinHole_Per_Cam with flags) on the points
 *     as the poses move them, then the pose of each plane 2 .. with the
 *     cameras held, over-relaxed: a pose value that moved by less than 100
 *     goes omega times its move further (the last plane keeps its fitted
 *     pose); the single-plane variant refits the cameras before each plane.
 *     Return the all-planes RMS error.
 *   ScegliOmega(delta, thr, omegaMax, omega): relaxation factor after an
 *     error change delta (previous minus new): b = 0.7 omega - 0.25 (omegaMax
 *     - omega); delta < 0: 0 when -delta > thr / 2, else b; 0 <= delta < thr:
 *     0.01 from 0, else omega + 0.1 (omegaMax - omega); delta >= thr: b;
 *     never below 0.
 *   ScartaPunti(cost): drops every point whose squared residual exceeds
 *     (4 x its camera's RMS)^2, compacting the point lists and nPointsPlane
 *     (the record's flat vectors); returns the number dropped.
 *
 * Polynomial models (FlagCal 1, 2, 3): calibrazione fits each camera's row
 * from that camera's points (one camera: every point of the record), camera
 * by camera, and ends at the first camera that fails or is stopped.
 *   CalibraPol_Rat(x, y, z, X, Y, n, row, FlagCal, NumCostCalib_All, opt,
 *     fMapp, out, userData): 1 and 3 one linear least-squares fit, 2
 *     CalibraPol_Rat_NonLin.  Returns 0 for these types, -1 for any other,
 *     -2 (row unchanged) when the degree limits in row[1..3] are outside
 *     0 .. KY_CALIB_MAX_DEG or ask for more constants than a row of
 *     NumCostCalib_All holds with the entry after them; calibrazione then
 *     returns -3021 and leaves the derived entries of such a row unwritten.
 *     The limits are never changed.  On this road a stop returns 0 from
 *     calibrazione (the stopped camera keeps the coefficients reached),
 *     a memory shortage -3019, every row as it was.
 *   CalibraPol_Rat_NonLin(..., &row, n, NumCostCalib_All, opt, fMapp, out,
 *     userData): linearised fits with limits (1, 1, 1) and, for degree 2 and
 *     above, min(limit, 2); the better of them, or the row itself when it is
 *     better still, starts a ladder of Levenberg-Marquardt fits of degree
 *     g = 2 .. D (limits min(limit, g); D alone from the row; tolerance
 *     1e-10, the last TolMin); the reports show the degree ("*** It=%d,%d").
 *     The result's coefficients go into the row's monomials.  It always
 *     evaluates with the general rational evaluator RGen (fMapp is not used:
 *     a fast evaluator reads counts that the working rows do not hold), and
 *     its work rows hold the largest fit made (the degree-1 start needs 15
 *     entries, more than a row of limits (0, 0, 0)).  0, -1 without memory
 *     (CS_NoMem set, row unchanged), -2 as above.
 *
 * Cylindrical window (FlagCal 30-38, 40-43; the functions below also
 * handle 44 and 45 when called directly, but calibrazione refuses those
 * types with -2996, and procedures 3 and 10 for types below 30 with
 * -2996, since their window entries would be a pinhole row's pixel ratio,
 * size and rotation matrix).  The window entries of camera
 * 0's row are the window of every camera: 17-18 origin, 19-20 alpha, beta,
 * 21 inner radius, 22 thickness, 23 refraction ratio.  Window mode (TipoCal
 * bits 4-7) -> window entries of a combined fit: 0 {17-20}, 1 +22, 2 +22 23,
 * 3 +21 22, 4 +21 23, 5 +21 22 23, 6 and above none.
 *   calibraTsaiCyl_A(cost, opt, fitPlanes, fitPinhole, mode) (TipoCal & 15
 *     = 3; fitPlanes = bit 13 "F_Pl", fitPinhole = bit 12 "F_Ph"): the
 *     cycles of calibraTsaiCyl_A_External(0, ..., 100 MaxDeltaErrPlane,
 *     TolMin), then, unless stopped, a global fit of the window set of the
 *     mode plus, with fitPinhole, every camera's counted constants.  0.
 *   calibraTsaiCyl_A_External(ext, cost, opt, fitPlanes, fitPinhole, mode,
 *     stopDelta, tol): cycles of (headers "** It Est=%d Int=%d Deltae=%g"
 *     + " Position ", "PinHole", " Diameter ", " Int Diameter Refractive
 *     index ", "Plane"): the window position {17-20}; with fitPinhole every
 *     camera as type 34 (options 17 through the window when ext = 0, else
 *     50); the thickness {22} (mode >= 1, not 4); {21, 23} (mode 4) or
 *     {22, 23} (mode >= 1, not 3) when ext > 1; with fitPlanes the pose of
 *     every plane (the first too unless fitPinhole).  Ends when the error
 *     changes by less than stopDelta, after 4 NumItIntPlane cycles, or at a
 *     stop.  Returns the last fit's result (negative when stopped).
 *   calibraTsaiCyl_A_ExternalOld / calibraTsaiCyl_A_ExternalVeryOLd (same
 *     arguments without mode): earlier cycles, exported only.  Old: {22}
 *     whenever ext >= 0, {21, 23} when ext > 1, planes from the second, and
 *     afterwards (fitPinhole, positive result) a "PinHole" step of cycle -1
 *     with options 34.  VeryOLd: pinhole options 9 (66, Powell, every tenth
 *     cycle), {22} and {21, 22} under " Diameter ", then {23} ("  Refractive
 *     index ") or every tenth cycle {22, 23} (" Diameter Refractive index "),
 *     a ratio fitted outside 0 .. 1 put back, at most NumItIntPlane cycles,
 *     and afterwards the "PinHole" step with options 66.
 *   calibraTsaiCyl_A_Internal(n, entries, opt, tol): Levenberg-Marquardt of
 *     the listed entries of camera 0's row (or pose indices) over every
 *     point; returns its RMS.
 *   calibraTsaiCyl_SelfCal(cost, opt, flags) (TipoCal & 15 = 10): the points
 *     as they are (no poses); types up to 42 two runs of
 *     calibraTsaiCyl_SelfCal_External (stop thresholds 100 and 10
 *     MaxDeltaErrPlane, tolerances MaxDeltaErrPlane and 0.1 TolMin); types
 *     above 42 one global fit of every camera's entries 2-16 and the window
 *     set of mode 0 (type 43), 3 (44) or 5 (45).  Prints "Err=%g Pos=[...]
 *     Dn=[...]" before and after on standard output.  0.
 *   calibraTsaiCyl_SelfCal_External(cost, opt, flags, stopDelta, tol): two
 *     runs of window cycles (position; {21, 22} from type 41; the ratio
 *     from type 42, a fitted ratio above 1 put back) each followed by every
 *     camera's fit as type 34 with flags (option 16 removed); a stop inside
 *     the camera fits ends them and puts every camera back to the rows the
 *     window cycles left; prints "ItEst=%d Err=%g Pos=[...] Dn=[...]".  0.
 *   IntiCostMin(cost, fc, camFirst, camLast, planeSel, planeFirst,
 *     planeLast, mode, nList, list): the parameter list of a combined fit:
 *     the window entries (list, or the mode's set; none for mode < 0), the
 *     counted constants (fc + 1, or fc - 19 from 30, at most 15, from entry
 *     2) of cameras camFirst .. camLast (their rows copied from cost into
 *     parWork), the poses of planes planeFirst .. planeLast (planeSel >= 0);
 *     parFit[2 + i] takes the current values.  Returns nParFit.
 */
KY_EXPORT int calibraPerPiani_Internal(double **cost, double *costPlanes, ParOptTarvo *opt);
KY_EXPORT int Zhang_ALL_Cam(double **cost, double *costPlanes, double tol);
KY_EXPORT double CalCam_e_TuttiPiani(double *parFit, double **cost, double *dltCoef, double **dltWork,
                                     int FlagCal, int flags, double *planesPrev, double tol, double omega);
KY_EXPORT double CalCam_e_SingoloPiano(double *parFit, double **cost, double *dltCoef, double **dltWork,
                                       int FlagCal, int flags, double *planesPrev, double tol, double omega);
KY_EXPORT double ScegliOmega(double deltaErr, double maxDeltaErr, double omegaMax, double omega);
KY_EXPORT int ScartaPunti(double **cost);

KY_EXPORT int CalibraPol_Rat(double *x, double *y, double *z, double *X, double *Y, int n, double *row,
                             int FlagCal, int NumCostCalib_All, ParOptTarvo *opt, fptrMapp fMapp,
                             fptrSolverOut out, void *userData);
KY_EXPORT int CalibraPol_Rat_NonLin(double *x, double *y, double *z, double *X, double *Y, double **row, int n,
                                    int NumCostCalib_All, ParOptTarvo *opt, fptrMapp fMapp, fptrSolverOut out,
                                    void *userData);

KY_EXPORT int calibraTsaiCyl_A(double **cost, ParOptTarvo *opt, int fitPlanes, int fitPinhole, int mode);
KY_EXPORT int calibraTsaiCyl_SelfCal(double **cost, ParOptTarvo *opt, int flags);
KY_EXPORT double calibraTsaiCyl_A_External(int ext, double **cost, ParOptTarvo *opt, int fitPlanes,
                                           int fitPinhole, int mode, double stopDelta, double tol);
KY_EXPORT double calibraTsaiCyl_SelfCal_External(double **cost, ParOptTarvo *opt, int flags, double stopDelta,
                                                 double tol);
KY_EXPORT double calibraTsaiCyl_A_Internal(int n, const int *entries, ParOptTarvo *opt, double tol);
KY_EXPORT int IntiCostMin(double **cost, int fc, int camFirst, int camLast, int planeSel, int planeFirst,
                          int planeLast, int mode, int nList, const int *list);
KY_EXPORT double calibraTsaiCyl_A_ExternalOld(int ext, double **cost, ParOptTarvo *opt, int fitPlanes,
                                              int fitPinhole, double stopDelta, double tol);
KY_EXPORT double calibraTsaiCyl_A_ExternalVeryOLd(int ext, double **cost, ParOptTarvo *opt, int fitPlanes,
                                                  int fitPinhole, double stopDelta, double tol);

KY_EXTERN_C_END

#endif /* KOVRA_SOLVER_H */
