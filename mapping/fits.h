/* Kovra - fits and solvers of the camera mapping functions.
 *
 * The camera models (mapping/mapping.h) map world points (x, y, z) to image
 * points (X the column, Y the row, in pixels) through a constants row
 * `CostCalib`.  This module computes such constants from point
 * correspondences and solves the small systems that go with them.  Every
 * routine works on caller-owned arrays, allocates its scratch memory itself
 * (released before it returns) unless a workspace is passed in, keeps no
 * state and prints nothing.  Matrices are row-pointer tables indexed from 0
 * (AmallocCore, core/amalloc.h).  All routines may run on several threads
 * at once on different data.
 *
 * ------------------------------------------------------------------------
 * Singular value decomposition (A = U diag(w) V^T of an m x n matrix)
 *   U (m x n) overwrites A; w gets the n singular values, non-negative and
 *   NOT sorted (search for the largest or smallest yourself); V is n x n with
 *   V[i][j] row i, column j (its columns are the right singular vectors).
 *   Golub-Reinsch: Householder bidiagonalisation, then implicitly shifted QR
 *   sweeps, at most 30 per value.
 *
 *   svdcmpVok(a, m, n, w, v, work)      work: n doubles.  0; -1 when m < n
 *                                       (nothing changed).  A value that does
 *                                       not converge in 30 sweeps is left as
 *                                       it stands, silently.
 *   svdcmpVok_Vok_Real(a, m, n, w, v, work)
 *                                       the same over Vok_Real with 64-bit
 *                                       sizes; -301 when n > m (negative n
 *                                       counts as 0).
 *   svdcmpNRC(a, m, n, w, v)            double precision with its own work
 *                                       vector; also accepts m < n.  0; -1
 *                                       when a value does not converge in 30
 *                                       sweeps; -2 without memory.
 *   svdcmp(a, m, n, w, v)               svdcmpVok with a work vector of its
 *                                       own; its result, or -2 without memory.
 *   svdcmp_Vok_Real(a, m, n, w, v)      the same over Vok_Real.
 *
 *   svbksbVok(u, m, n, w, v, b, x, tmp) least-squares back-substitution
 *                                       x = V diag(1/w) U^T b, terms with
 *                                       w == 0 skipped; tmp holds n values.  0.
 *   svbksbVok_Vok_Real(...)             the same over Vok_Real (64-bit sizes).
 *   svbksb(u, m, n, w, v, b, x)         svbksbVok with its own scratch; 0, or
 *                                       -2 without memory.
 *   svbksb_Vok_Real(...)                the same over Vok_Real.
 *   pythag(a, b), pythag_Vok_Real       sqrt(a^2 + b^2) without overflow.
 *
 *   linearSystemPseudoSolve(A, m, n, &w, &v, b, x, &work, mode, tol)
 *     Least-squares (pseudo-inverse) solution of A x = b.
 *     mode 1:  allocate w (n), work (n) and v (n x n) for later solves; 0, or
 *              -2 when memory runs out (all three then null).
 *     mode -1: release the three buffers and null the pointers; 0.
 *     other:   decompose A (overwritten by U; -1 when m < n), zero every
 *              singular value below tol x the largest, back-substitute into
 *              x.  Rank-deficient systems thus give the minimum-norm
 *              solution.  0; -2 when the buffers were not prepared.
 *
 * Brent's minimiser and the polynomial coefficient lookup
 *   brentStructKy(&fx, f, maxIter, record, &xmin, ax, bx, cx, tol)
 *     One-dimensional minimisation of f(record, u) (single precision) from
 *     the bracketing triple ax, bx, cx with f(bx) already in *fx (f is never
 *     called at bx).  Parabolic steps with golden-section fallback; stops when
 *     the bracket is within tol x |x| + 2.2e-16 or after maxIter steps.
 *     *xmin = the best point, *fx = its value, which is also returned.
 *   findIndPolGen(cost, powers)
 *     Index in a general-polynomial constants row (limits cost[1..3]) of the
 *     coefficient of x^powers[1] y^powers[2] z^powers[3] (monomials numbered
 *     from 4 in the model's order), or -1 when the monomial is not in the set.
 *
 * ------------------------------------------------------------------------
 * Linear least-squares fits of the polynomial camera models
 *   Point set: five arrays of n doubles, world x, y, z, image X, Y.
 *   Constants row: degree limits dx, dy, dz at cost[1..3] (whole numbers;
 *   truncated to integers everywhere, as the evaluators do); coefficients
 *   written from cost[4] on.  The coordinates are scaled by the largest
 *   absolute world coordinate before the monomials are formed; singular
 *   values below 1e-13 x the largest are dropped (minimum-norm solution of
 *   rank-deficient sets).  A failed fit leaves the row unchanged.
 *
 *   NumCoefPGen(cost, &maxDeg)          monomial count m of the general
 *                                       polynomial of the limits cost[1..3]
 *                                       (0 when a limit < 0); maxDeg = D.
 *   NumCoefPGenabc(dx, dy, dz)          the same count from three integers.
 *   CalibraPGen(x, y, z, X, Y, cost, n) general polynomial (m monomials): X
 *                                       coefficients to cost[4 .. m+3], Y to
 *                                       cost[m+4 .. 2m+3].  0; -1 no memory,
 *                                       fewer points than monomials, no
 *                                       monomial or all coordinates zero; -2
 *                                       no memory for a scratch vector.
 *   CalibraTriPGen(...)                 tensor-product polynomial, m =
 *                                       (dx+1)(dy+1)(dz+1); same placement and
 *                                       codes.
 *   CalibraRGen(...)                    linearised fit of the rational model
 *                                       X = sum a_p M_p / (1 + sum_{p>=1} c_p M_p),
 *                                       Y likewise with b_p: a to cost[4 ..],
 *                                       b to cost[m+4 ..], c_1 .. c_{m-1} to
 *                                       cost[2m+4 .. 3m+2].  Same codes (needs
 *                                       2n >= 3m - 1).
 *   copyCoefCalRat(dst, src)            walks dst's monomials in order; each
 *                                       one that src's limits also admit takes
 *                                       src's X, Y and denominator
 *                                       coefficients of that same monomial
 *                                       (found by its powers).  Other entries
 *                                       of dst stay.  0.
 *   ErrCalibRPGen(x, y, z, X, Y, p, n, f)
 *                                       RMS image distance between (X, Y) and
 *                                       the model f: X^ = f(p, x, y, z),
 *                                       Y^ = p[0] after the call.
 *   evalMax(a, b, c, n), FevalMax       largest absolute value in three
 *                                       arrays; 0 for an empty set.
 *
 * ------------------------------------------------------------------------
 * Single-precision polynomial fit engine (FitPGenRec)
 *   Fits nComp value sets b[c][0 .. nPoints-1] at points (x, y, z) with one
 *   polynomial each, in Vok_Real.  Degree parameters p[1..3] are rounded to
 *   the nearest integer ((int)(p + 0.5)); D = max of them.  Forms: general
 *   (per-axis limits and total degree <= D) or tensor product (rec->type 3).
 *   Term order: z power outermost, then y, then x.
 *   rec->flags bit 0: solve the normal equations (the caller's b rows are
 *   overwritten); bit 1: normalise the coordinates by 4 max|x, y, z| (general
 *   form only).  Singular values below 1e-6 x the largest are dropped.
 *
 *   FitPGen(x, y, z, b, nPoints, nComp, p, rec, mode)
 *     mode 0: set up for nPoints points: -2 when nComp < 1, nComp >= nPoints,
 *             no term, or terms >= nPoints; -1 without memory; else 0.
 *     mode 1: fit (re-allocating to 2 x nPoints rows when the record is too
 *             small or the counts changed; -1 without memory); returns the
 *             result of CalcFitFPGen.  The coefficients are in
 *             rec->coefficients[c][0 .. nCoef-1].
 *     mode 2: store the term count (and maxDeg); 0.
 *     mode -1: release the arrays; 0.  Other modes: 0.
 *   AllFPGen / DeAllFPGen                allocate / release the record arrays.
 *   CalcMatFPGen / CalcMatFTriGen        fill the design matrix.
 *   CalcFitFPGen(b, nPoints, rec)        decomposition and solve: 0, -2 no
 *                                        memory, -301 fewer rows than terms.
 *   GaussReuctionFitFPGen(b, nPoints, rec)  replaces the system by its normal
 *                                        equations.
 *   denormFPGen                          undoes the normalisation.
 *   EvalFitPGenPol(coef, p, x, y, z)     general-form polynomial at a point
 *                                        (limits (int)(p + 0.2)); 0 when dz < 0.
 *   NumCoefFitPGen(p, rec), FNumCoefPGen(p, &maxDeg)   term counts.
 *
 * ------------------------------------------------------------------------
 * Zhang's planar-target calibration
 *   Zhang(nViews, first, x, y, X, Y, poses)
 *     View v holds the target-plane points (x, y) and image points (X, Y)
 *     first[v] .. first[v+1]-1.  poses[v] is a row of 12 doubles: rotation
 *     (row-major) then translation, mapping target coordinates of view v
 *     into world coordinates.  poses[0] is given; rows 1 .. nViews-1 receive
 *     the poses of the other views, found through the homographies and the
 *     closed-form intrinsics.  0; -1 no memory (FITS_ERR_MEMORY), fewer
 *     than three views (FITS_ERR_FEW_VIEWS) or no real solution for the
 *     intrinsics (FITS_ERR_NO_INTRINSICS); -2 no memory for a work vector
 *     (FITS_ERR_WORK_MEMORY); -3 (FITS_ERR_SINGULAR) a view with fewer than
 *     four points, with all its target points on one line, or whose
 *     homography cannot be normalised.
 *   Zhang_MatB(x, y, X, Y, B, H, n)      homography of one view into H[0]
 *                                        (h8 = 1) and its two constraint rows
 *                                        into B[0], B[1]; 0, -1, -2, -3.
 *   ZhangR_t(h, R0, t0, R, t, V, w, alpha, beta, gamma, u0, v0)
 *                                        pose of a view relative to (R0, t0):
 *                                        R = R0^T Q, t = R0^T (t' - t0); 0, -1,
 *                                        -2.
 *
 * ------------------------------------------------------------------------
 * DLT fits and conversion to the pinhole model
 *   DLT vector L[0..10]: X = (L0 x + L1 y + L2 z + L3) / (L8 x + L9 y + L10 z + 1),
 *                        Y = (L4 x + L5 y + L6 z + L7) / (same).
 *   CalDLT(x, y, z, X, Y, L, n, work)    11 x 11 normal equations solved by
 *                                        Gauss-Jordan; work an optional 11 x 11
 *                                        matrix.  0; FITS_ERR_MEMORY (-1) no
 *                                        memory; FITS_ERR_DLT_SINGULAR (-2)
 *                                        singular; FITS_ERR_ARG (-1) for
 *                                        CalDLTDist without a row (mode >= 0).
 *   CalDLTDist(x, y, z, X, Y, L, cost2, mode, n, work)
 *                                        the same on image points freed of the
 *                                        lens distortion of the pinhole row
 *                                        (cost2 = row + 2) when mode >= 0;
 *                                        mode 1 reads the pixel ratio and size
 *                                        at row entries 26-27 instead of 17-18.
 *   DLT_To_Tsai(L, cost2, tilted, flags) angles, translation, focal length,
 *                                        image origin, b1, b2 into row entries
 *                                        2-12 (cost2 = row + 2).  flags bit 0:
 *                                        pixel ratio and size at 26-27; bit 1:
 *                                        keep k1, k2, p1, p2 (else zeroed).
 *                                        tilted != 0 re-expresses the camera
 *                                        for the Scheimpflug model.  1, or -1
 *                                        when the world z axis had to be
 *                                        mirrored (store it as the side sign).
 *                                        L is used as scratch.
 *   DLT_To_R11(L, rX, rY), DLT_To_R22    the DLT as rational forms (7 or 19
 *                                        values per coordinate).  0.
 *
 * ------------------------------------------------------------------------
 * Line-of-sight solvers (several cameras, one evaluator)
 *   XY: X then Y of camera i at [2i], [2i+1]; G: 2 nCam rows of 3 floats,
 *   the gradient of X and of Y of each camera.  The normal matrix
 *   A = sum g g^T is kept as its adjugate M (float[9]) with 1/det(A).
 *   CalcaGrad(nCam, G, costs, map)        gradient rows at (-20, -40, 20).
 *   FCalcaGrad(nCam, G, costs, map, x, y, z)   rows at (x, y, z).
 *   CalcaMatDaGrad(nCam, M, G)            1/det(A), M = adj(A); NaN when
 *                                         |det| < 1e-21 (FlagInvMapping += 1).
 *   CalcaGradCompl / FCalcaGradCompl      rows at a point, then as above.
 *   Risolvix / FRisolvix(nCam, XY, G, P, costs, map)
 *                                         Gauss-Newton triangulation of P;
 *                                         steps left (0 .. 10), or -1:
 *                                         FITS_ERR_NO_CONVERGENCE, or
 *                                         FITS_ERR_NO_START (singular start).
 *   RisolviCalcErr / FRisolviCalcErr      4 x sum of squared reprojection
 *                                         distances / nCam; projections in XYp.
 *   CalcRis / FCalcRis                    pixels per unit length across the
 *                                         line of sight; -703
 *                                         (FITS_ERR_NO_INVERSE) when the model
 *                                         cannot be inverted.
 *   CalcMeanRis / FCalcMeanRis            mean over the cameras.
 *   FRisolviInteresezioneRetteDist        squared distance of two lines.
 *   FRisolviInteresezionePos              midpoint of the common
 *                                         perpendicular; 0, or 1e21 for
 *                                         parallel lines.
 *   FRisolviInteresezionePosSingleStep    the same; FITS_ERR_PARALLEL (-1)
 *                                         for parallel lines.
 *   FRisolviInteresezionerette            squared distance and midpoint; 1e21
 *                                         for parallel lines.
 *   ErrCalib(x, y, z, X, Y, cost, n, &rms, &maxErr, map)
 *                                         RMS and largest reprojection
 *                                         distance of a point set; 0, or
 *                                         FITS_ERR_FEW_POINTS (-1, both 0)
 *                                         for n < 1.
 */
#ifndef KOVRA_FITS_H
#define KOVRA_FITS_H

#include "core/kovra_types.h"

/* ---- Error codes ------------------------------------------------------
 * The failures of the routines below.  One value can carry several
 * meanings; each meaning has its own name. */
#define FITS_ERR_SHAPE (-1)          /* SVD: fewer rows than columns */
#define FITS_ERR_NO_CONVERGENCE (-1) /* an iteration did not converge */
#define FITS_ERR_ARG (-1)            /* a null array, or a needed row missing */
#define FITS_ERR_FEW_POINTS (-1)     /* no points, or fewer equations than unknowns (or no monomial) */
#define FITS_ERR_SCALE (-1)          /* coordinates all zero or not finite */
#define FITS_ERR_MEMORY (-1)         /* no memory for the matrices of a fit */
#define FITS_ERR_WORK_MEMORY (-2)    /* no memory for a work vector or for the solver's buffers */
#define FITS_ERR_NOT_PREPARED (-2)   /* pseudo-inverse solve without prepared buffers */
#define FITS_ERR_RECORD (-1)         /* fit engine: record counts unusable for allocation */
#define FITS_ERR_NO_RECORD (-2)      /* fit engine: null record */
#define FITS_ERR_SIZES (-2)          /* fit engine: no term, or too few points for the terms and sets */
#define FITS_ERR_FEW_ROWS (-301)     /* single precision: fewer rows than columns (terms) */
#define FITS_ERR_FEW_VIEWS (-1)      /* Zhang: fewer than three views */
#define FITS_ERR_NO_INTRINSICS (-1)  /* Zhang: no real solution for the intrinsics */
#define FITS_ERR_SINGULAR (-3)       /* Zhang: a view without homography (< 4 points, on one line, not normalisable) */
#define FITS_ERR_DLT_SINGULAR (-2)   /* DLT: singular normal matrix */
#define FITS_ERR_NO_START (-1)       /* triangulation: singular normal matrix at the start */
#define FITS_ERR_PARALLEL (-1)       /* two lines are parallel */
#define FITS_ERR_NO_INVERSE (-703)   /* resolution: the model cannot be inverted at the point */

KY_EXTERN_C_BEGIN

/* SVD and solvers */
KY_EXPORT int svdcmpVok(double **a, int m, int n, double *w, double **v, double *work);
KY_EXPORT int svdcmpVok_Vok_Real(Vok_Real **a, long m, long n, Vok_Real *w, Vok_Real **v, Vok_Real *work);
KY_EXPORT int svdcmpNRC(double **a, int m, int n, double *w, double **v);
KY_EXPORT int svdcmp(double **a, int m, int n, double *w, double **v);
KY_EXPORT int svdcmp_Vok_Real(Vok_Real **a, uint64_t m, uint64_t n, Vok_Real *w, Vok_Real **v);
KY_EXPORT int svbksbVok(double **u, int m, int n, double *w, double **v, double *b, double *x, double *tmp);
KY_EXPORT int svbksbVok_Vok_Real(Vok_Real **u, uint64_t m, uint64_t n, Vok_Real *w, Vok_Real **v, Vok_Real *b,
                                 Vok_Real *x, Vok_Real *tmp);
KY_EXPORT int svbksb(double **u, int m, int n, const double *w, double **v, const double *b, double *x);
KY_EXPORT int svbksb_Vok_Real(Vok_Real **u, uint64_t m, uint64_t n, Vok_Real *w, Vok_Real **v, Vok_Real *b,
                              Vok_Real *x);
KY_EXPORT double pythag(double a, double b);
KY_EXPORT Vok_Real pythag_Vok_Real(Vok_Real a, Vok_Real b);
KY_EXPORT int linearSystemPseudoSolve(double **A, int m, int n, double **w, double ***v, double *b, double *x,
                                      double **work, int mode, double tolerance);
KY_EXPORT float brentStructKy(float *fx, float (*f)(void *record, float u), int maxIter, void *record,
                              float *xmin, float ax, float bx, float cx, float tolerance);
KY_EXPORT int findIndPolGen(double *cost, double *powers);

/* Linear fits of the polynomial camera models */
KY_EXPORT int NumCoefPGen(const double *cost, int *maxDeg);
KY_EXPORT int NumCoefPGenabc(int dx, int dy, int dz);
KY_EXPORT int CalibraPGen(double *x, double *y, double *z, double *X, double *Y, double *cost, int n);
KY_EXPORT int CalibraTriPGen(double *x, double *y, double *z, double *X, double *Y, double *cost, int n);
KY_EXPORT int CalibraRGen(double *x, double *y, double *z, double *X, double *Y, double *cost, int n);
KY_EXPORT int copyCoefCalRat(double *dst, const double *src);
KY_EXPORT double ErrCalibRPGen(double *x, double *y, double *z, double *X, double *Y, double *p, int n,
                               double (*f)(double *p, double x, double y, double z));
KY_EXPORT double evalMax(const double *a, const double *b, const double *c, int n);
KY_EXPORT float FevalMax(const float *a, const float *b, const float *c, unsigned long n);

/* Single-precision polynomial fit engine */
struct FitPGenRec;
typedef int (*fptrFitPGenBuilder)(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real *p, uint64_t nPoints,
                                  struct FitPGenRec *rec);
typedef struct FitPGenRec {
  uint64_t capacity;      /* rows the design matrix can hold */
  int flags;              /* bit 0 normal equations, bit 1 normalisation */
  int type;               /* 3 tensor product, otherwise general form */
  int nCoef;              /* number of terms */
  int maxDeg;             /* total-degree cap of the general form */
  int nComp;              /* number of value sets */
  Vok_Real **coefficients; /* nComp x nCoef */
  Vok_Real **design;      /* capacity x nCoef, U after the decomposition */
  Vok_Real *w;            /* nCoef singular values */
  Vok_Real **V;           /* nCoef x nCoef */
  fptrFitPGenBuilder builder;
} FitPGenRec;

KY_EXPORT int FitPGen(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real **b, uint64_t nPoints, int nComp,
                      Vok_Real *p, FitPGenRec *rec, int mode);
KY_EXPORT int AllFPGen(FitPGenRec *rec);
KY_EXPORT int DeAllFPGen(FitPGenRec *rec);
KY_EXPORT int CalcMatFPGen(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real *p, uint64_t nPoints,
                           FitPGenRec *rec);
KY_EXPORT int CalcMatFTriGen(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real *p, uint64_t nPoints,
                             FitPGenRec *rec);
KY_EXPORT int CalcFitFPGen(Vok_Real **b, uint64_t nPoints, FitPGenRec *rec);
KY_EXPORT int GaussReuctionFitFPGen(Vok_Real **b, uint64_t nPoints, FitPGenRec *rec);
KY_EXPORT int denormFPGen(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real *p, uint64_t nPoints,
                          FitPGenRec *rec);
KY_EXPORT Vok_Real EvalFitPGenPol(Vok_Real *coef, Vok_Real *p, Vok_Real x, Vok_Real y, Vok_Real z);
KY_EXPORT int NumCoefFitPGen(Vok_Real *p, FitPGenRec *rec);
KY_EXPORT int FNumCoefPGen(Vok_Real *p, int *maxDeg);

/* Zhang's planar-target calibration */
KY_EXPORT int Zhang(int nViews, const int *first, double *x, double *y, double *X, double *Y, double **poses);
KY_EXPORT int Zhang_MatB(double *x, double *y, double *X, double *Y, double **B, double **H, int n);
KY_EXPORT int ZhangR_t(double *h, double **R0, double *t0, double **R, double *t, double **V, double *w,
                       double alpha, double beta, double gamma, double u0, double v0);

/* DLT */
KY_EXPORT int CalDLT(double *x, double *y, double *z, double *X, double *Y, double *L, int n, double **work);
KY_EXPORT int CalDLTDist(double *x, double *y, double *z, double *X, double *Y, double *L, const double *cost2,
                         int mode, int n, double **work);
KY_EXPORT int DLT_To_Tsai(double *L, double *cost2, int tilted, unsigned flags);
KY_EXPORT int DLT_To_R11(const double *L, double *rX, double *rY);
KY_EXPORT int DLT_To_R22(const double *L, double *rX, double *rY);

/* Line-of-sight solvers */
KY_EXPORT int CalcaGrad(int nCam, float **G, double **costs, fptrMapp map);
KY_EXPORT int FCalcaGrad(int nCam, float **G, Vok_Real **costs, fptrFMapp map, float x, float y, float z);
KY_EXPORT float CalcaMatDaGrad(int nCam, float M[9], float **G);
KY_EXPORT float CalcaGradCompl(int nCam, float M[9], float **G, double **costs, fptrMapp map, float x, float y,
                               float z);
KY_EXPORT float FCalcaGradCompl(int nCam, float M[9], float **G, Vok_Real **costs, fptrFMapp map, float x,
                                float y, float z);
KY_EXPORT int Risolvix(int nCam, const float *XY, float **G, float P[3], double **costs, fptrMapp map);
KY_EXPORT int FRisolvix(int nCam, const float *XY, float **G, float P[3], Vok_Real **costs, fptrFMapp map);
KY_EXPORT float RisolviCalcErr(int nCam, const float P[3], const float *XY, float *XYp, double **costs,
                               fptrMapp map);
KY_EXPORT float FRisolviCalcErr(int nCam, const float P[3], const float *XY, float *XYp, Vok_Real **costs,
                                fptrFMapp map);
KY_EXPORT float CalcRis(double *cost, fptrMapp map, float x, float y, float z);
KY_EXPORT float FCalcRis(Vok_Real *cost, fptrFMapp map, float x, float y, float z);
KY_EXPORT float CalcMeanRis(int nCam, double **costs, fptrMapp map, float x, float y, float z);
KY_EXPORT float FCalcMeanRis(int nCam, Vok_Real **costs, fptrFMapp map, float x, float y, float z);
KY_EXPORT float FRisolviInteresezioneRetteDist(const float A0[3], const float A1[3], const float B0[3],
                                               const float B1[3], float u[3], float v[3], float w[3]);
KY_EXPORT float FRisolviInteresezionePos(const float A0[3], const float B0[3], float out[3], const float u[3],
                                         const float v[3], const float w[3]);
KY_EXPORT int FRisolviInteresezionePosSingleStep(const float A0[3], const float A1[3], const float B0[3],
                                                 const float B1[3], float out[3]);
KY_EXPORT float FRisolviInteresezionerette(const float A0[3], const float A1[3], const float B0[3],
                                           const float B1[3], float out[3]);
KY_EXPORT int ErrCalib(const double *x, const double *y, const double *z, const double *X, const double *Y,
                       double *cost, int n, double *rms, double *maxErr, fptrMapp map);

KY_EXTERN_C_END

#endif /* KOVRA_FITS_H */
