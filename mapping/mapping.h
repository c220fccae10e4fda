/* Kovra - camera models: world-to-image mapping functions, their constant
 * rows, the dispatch by type code and the image-to-world inversion.
 *
 * A camera is a mapping function, which takes a world point (x, y, z) to an
 * image point (X, Y) (X the column, Y the row, in pixels), and one row of
 * real constants, the `CostCalib` row, which the function reads.  Every
 * model has a double-precision evaluator (fptrMapp) and a twin over
 * Vok_Real (fptrFMapp, prefix F or f); the twins run the same steps in
 * single precision.
 *
 * ---------------------------------------------------------------------------
 * Type codes (FlagCal) and row sizes
 *
 *   code            family                         evaluator (double/single)         stored  all
 *   1               general polynomial             PGen / FPGen                      read    +2
 *   2               rational polynomial            RGen / FRGen                      read    +2
 *   3               tensor-product polynomial      TriPGen / FTriPGen                read    +2
 *   10-14           pinhole, Tsai-Heikkila         TsaiHeiMatRot / FTsaiHeiMatRot    19      28
 *   20-24           pinhole, Scheimpflug sensor    TsaiModScheimfplug / F...         19      19
 *   30-38, 40-45    pinhole behind a cylinder      TsaiHeiCylMatRot / F...           28      89
 *   100-108         B-spline                       calbSplinePh / fCalbSplinePh      read    +2
 *
 * Every other code (0 and below, 4-9, 15-19, 25-29, 39, 46-99, 109 up) is
 * rejected with -1 (MAPP_ERR_TYPE) and leaves every output untouched.  Entries
 * 0 .. NumCostCalib-1 of a row are the stored parameters, entries up to
 * NumCostCalib_All-1 the derived constants; a row must hold at least
 * NumCostCalib_All entries.
 *
 * Loading a row: read FlagCal (and for codes 1-3, 100-108 the stored
 * count), call InitMappFunction (FInitMappFunction for a float copy),
 * allocate the rows, read the stored parameters, then call
 * InitCostMappFunction (or its twin) once per row, passing the evaluator
 * pointer so that it can be upgraded.  Only then may the pinhole,
 * cylinder and fast polynomial evaluators be used.
 *
 *   InitMappFunction(flagCal, &fn, &NumCostCalib, &NumCostCalib_All)
 *       fn := the family's double evaluator; codes 10-45 write both counts
 *       from the table, codes 1-3 and 100-108 keep *NumCostCalib (an
 *       input) and set *NumCostCalib_All = *NumCostCalib + 2.  0, or -1:
 *       MAPP_ERR_TYPE a rejected code, MAPP_ERR_ARG a null output pointer,
 *       MAPP_ERR_COUNT (codes 1-3, 100-108) a count above INT_MAX - 2,
 *       whose row size cannot be represented.
 *   FInitMappFunction(...)      the same with the single-precision evaluators.
 *   InitCostMappFunction(flagCal, cost, &fn)
 *       completes a row: 1 and 2 write the term count n into [0] and the
 *       largest total degree D after the coefficients ([2n+4] or [3n+3])
 *       and switch fn to PGenFast / RGenFast; 3 sets fn = TriPGen; 10-14
 *       write the rotation matrix into [19..27]; 30-45 run
 *       InitTsaiHeiCylMatRot; 100-108 set fn = calbSplinePh.  0, or -1:
 *       MAPP_ERR_TYPE for 20-24 and rejected codes (row and fn untouched),
 *       MAPP_ERR_ARG for a null row or fn.
 *   FInitCostMappFunction(...)  the same on a float row.
 *   FunInitCostMappFunction(flagCal, &init)
 *       init := InitTsaiHeiMatRot (10-14) or InitTsaiHeiCylMatRot (30-38,
 *       40-45); 0, or MAPP_ERR_TYPE (-1, init untouched) for every other
 *       code (MAPP_ERR_ARG for a null init).
 *   VerificaCostCalib(flagCal, cost, NumCostCalib)
 *       checks a row whose NumCostCalib stored constants were just read
 *       from a file, before any evaluator or initialiser runs on it.  The
 *       polynomial and B-spline evaluators take their sizes and offsets
 *       from the row, so a malformed file would make them read (and the
 *       polynomial initialisers write) beyond it.  Polynomials (1-3): the
 *       degree limits [1..3] are whole numbers in -1..40 and the count
 *       holds every coefficient (2n+4, 3n+3 or 2N+4).  B-splines (100-108):
 *       counts and offsets are whole numbers in 0..min(NumCostCalib, 2^24)
 *       (so that a float copy of the row reads the same places); both
 *       degrees in 2..20, every axis with more coefficients than its
 *       degree, K >= NX*NY and 10 + 3K + NX*NY <= NumCostCalib, the
 *       forward block after the inverse block's coefficients (F >= 10 + 3K
 *       + NX*NY), K' >= Nx*Ny*Nz and F + 12 + K' + Nx*Ny*Nz <=
 *       NumCostCalib, grid origins finite, spacings positive normal
 *       numbers and the far end of every grid axis (origin + spacing x
 *       count) finite.  Fixed-size
 *       models read fixed places of rows sized by their family: 0.
 *       0 when the row is usable; -1 otherwise: MAPP_ERR_ROW a row that
 *       does not fit, MAPP_ERR_TYPE an unknown code, MAPP_ERR_ARG a null
 *       row, MAPP_ERR_COUNT a negative count.  Readers refuse the file on
 *       -1.
 *
 * FlagInvMapping: process-wide signed 64-bit counter, 0 at load, raised by
 * one (atomically) each time an inversion of a camera model gives up on a
 * singular or non-finite Jacobian or on a solve that cannot go on.
 * ZeroFlagInvMapping resets it, GetFlagInvMapping reads it.
 *
 * ---------------------------------------------------------------------------
 * Polynomial models (codes 1, 2, 3)
 *
 * cost[1..3] hold the degree limits dx, dy, dz (whole numbers as reals;
 * truncated by the double routines, rounded to the nearest integer by the
 * single ones).  D = max(dx, dy, dz).  The monomials x^i y^j z^k run in the
 * order k = 0..dz (outer), j = 0..min(dy, D-k), i = 0..min(dx, D-k-j)
 * (inner): 1, x, x^2, .., y, xy, ..; their number n is 0 when a limit is
 * negative.
 *   general  [0] n, [4..n+3] X coefficients, [n+4..2n+3] Y coefficients,
 *            [2n+4] D; NumCostCalib = 2n+4.
 *   rational [0] n, [4..n+3] X numerator, [n+4..2n+3] Y numerator,
 *            [2n+4..3n+2] denominator coefficients of terms 1..n-1 (the
 *            constant term's coefficient is 1), [3n+3] D; NumCostCalib = 3n+3.
 *   tensor   N = (dx+1)(dy+1)(dz+1) terms k = 0..dz, j = 0..dy, i = 0..dx;
 *            X in [4..N+3], Y in [N+4..2N+3]; NumCostCalib = 2N+4.
 * The monomial count of a row's limits for sizing rows, NumCoefPGen, lives
 * with the least-squares fits (mapping/fits.h).
 * PGen/RGen recount n and D on every call; PGenFast/RGenFast read them from
 * the row (written by InitPGen/InitRGen or InitCostMappFunction).  A
 * negative z limit gives X = Y = 0 (general, tensor) or NaN (rational).
 * The evaluators trust the limits: a row is valid only when its stored
 * count matches them.  All return 0.
 *
 * ---------------------------------------------------------------------------
 * Pinhole (codes 10-14) and Scheimpflug (20-24) models, 19 stored entries:
 *   [1] side sign (world z negated when < 0), [2..4] angles a, b, c
 *   (radians), [5..7] translation T, [8] focal length f, [9], [10] image
 *   origin X0, Y0 (pixels), [11], [12] affine b1, b2, [13], [14] radial
 *   k1, k2, [15], [16] tangential p1, p2, [17] pixel ratio (X only),
 *   [18] pixel size; pinhole only: [19..27] rotation matrix (derived).
 * Rotation R of (a, b, c), row-major:
 *   ( cb cc,              cb sc,              -sb   )
 *   ( sa sb cc - ca sc,   sa sb sc + ca cc,   sa cb )
 *   ( ca sb cc + sa sc,   ca sb sc - sa cc,   ca cb )
 * Camera coordinates are R w + T.  Sensor point u = f((1+b1)Xc + b2 Yc)/Zc,
 * v = f(b2 Xc + (1-b1)Yc)/Zc; with r2 = u^2+v^2, q = k1 r2 + k2 r2^2:
 * du = u q + 2 p1 u v + p2 (r2 + 2u^2), dv = v q + p1 (r2 + 2v^2) + 2 p2 u v;
 * X = X0 + ratio (u - du)/size, Y = Y0 + (v - dv)/size.
 * The Scheimpflug model tilts the sensor about the axis (sa cb, sb, 0) by
 * atan2(f tan(theta), T2 - (T0 sb/cb - T1 sa)/ca), theta = acos(ca cb);
 * when that axis vanishes (sa cb = sb = 0) the sensor is not tilted.
 *
 * ---------------------------------------------------------------------------
 * Pinhole behind a cylindrical window (codes 30-38, 40-45), 28 stored:
 *   [1..16] as the pinhole; [17], [18] the cylinder axis passes through
 *   O = (0, [17], [18]); [19], [20] axis angles alpha, beta (direction
 *   e1 = (cos a cos b, cos a sin b, -sin a)); [21] radius; [22] thickness t
 *   (t > 0: outer radius [21]+t, inner [21]; t <= 0: outer [21], inner
 *   [21]+t); [23] index ratio eta (refraction skipped when |eta-1| < 1e-5);
 *   [26] pixel ratio; [27] pixel size.  Derived by InitTsaiHeiCylMatRot:
 *   [28..36] R, [37] axial place of the camera, [38..46] the frame matrix P
 *   (columns: frame axes in world coordinates), [47], [48] 0, [49] the
 *   camera's distance from the axis.  Entries [50..88] are spare.
 * The model finds the virtual point whose straight line from the camera,
 * refracted at the shell, passes through the world point at the same depth
 * (ImplicitCylDist, a Newton solve around the ray tracer CylDefRays in the
 * cylinder frame) and projects it with the pinhole formulas.
 * Ray codes of CylDefRays (below 32: valid courses): 16 the line does not
 * enter the outer surface before the point; 9 depth reached in the shell
 * (inner surface missed); 10 beyond the shell (inner surface missed); 1 in
 * the near wall; 3 in the inner region; 5 in the far wall; 6 beyond the far
 * wall; 32 no refraction into the inner region (or at the outer surface);
 * 34 none out of the inner region; 36 none out of the far wall; 40 none out
 * of the shell on the shell-only course; 0 a crossing the geometry
 * guarantees was not found (a diagnostic line is printed).
 *
 * ---------------------------------------------------------------------------
 * B-spline model (codes 100-108).  Counts and offsets are stored as reals
 * and rounded.  Inverse block at the row start: [1] F (start of the forward
 * block), [2] K (coefficients per component), [3] degree n, [4] NX, [5] NY,
 * [6], [7] grid origin in image X, Y, [8], [9] spacing, [10..] components
 * C0 (x on z = 0), C1 (dx/dz), C2 (y on z = 0), C3 (dy/dz), K values each,
 * X index fastest.  Forward block at F: [1] K', [2] degree n', [3..5]
 * Nx, Ny, Nz, [6..8] origin, [9..11] spacing, [12..] image X component
 * (x fastest, then y, then z), then K' values later the image Y component.
 * Along an axis u = (c - o)/h; odd degrees take the base index floor(u),
 * even degrees round(u), clamped to [n, N-1] so that the border pieces
 * extend; coefficient m lies at grid position m + (n+1)/2 (odd) or m + n/2
 * (even).  A degree outside 2..20 or a block whose sizes do not fit its
 * degree gives 0 for both outputs.
 * calbSplinePh starts from the forward spline and refines the image point
 * by Newton steps on the inverse spline (at most 8 Jacobians, 16 updates);
 * MAPP_ERR_SINGULAR (-1) with FlagInvMapping raised on a singular Jacobian
 * (outputs at the forward estimate), MAPP_ERR_NO_CONVERGENCE (-1) without
 * counting when the last squared step is not below 0.01 (fCalbSplinePh then
 * writes -100 to both outputs).
 *
 * ---------------------------------------------------------------------------
 * Image-to-world inversion
 *   Img2Vol(w, cost, map, X, Y): the point (w0, w1) of the plane z = w2 that
 *   map sends to pixel (X, Y), Newton steps from (w0, w1) with backward
 *   difference Jacobians (step 0.1): at most 4 Jacobians of 4 updates each;
 *   0 when the last squared step is below 1e-4, else
 *   MAPP_ERR_NO_CONVERGENCE (-1, last iterate in w); a singular (|det| <
 *   1e-21) or non-finite Jacobian raises FlagInvMapping and returns
 *   MAPP_ERR_SINGULAR (-1).  The B-spline model is inverted by its
 *   inverse spline instead (result 0).
 *   FImg2Vol: single-precision twin (at most 5 Jacobians; a step larger than
 *   the one before triggers a new Jacobian).  Img2VolDouble: double twin.
 *   CalcoloTanAlfa1 / CalcoloTanBeta1: dx/dz and dy/dz of the camera's line
 *   of sight through a world point (central differences, step 1e-4).
 */
#ifndef KOVRA_MAPPING_H
#define KOVRA_MAPPING_H

#include "core/kovra_types.h"

/* ---- Error codes ------------------------------------------------------
 * The failures of the functions below.  One value can carry several
 * meanings; each meaning has its own name. */
#define MAPP_ERR_TYPE (-1)             /* type code unknown, or without the asked operation */
#define MAPP_ERR_ARG (-1)              /* a null row or output pointer */
#define MAPP_ERR_COUNT (-1)            /* stored count negative, or too large for its row size */
#define MAPP_ERR_ROW (-1)              /* row whose limits, counts or grids do not fit its size */
#define MAPP_ERR_SINGULAR (-1)         /* inversion met a singular or non-finite Jacobian */
#define MAPP_ERR_NO_CONVERGENCE (-1)   /* inversion did not converge */
#define MAPP_ERR_TRACE (-2)            /* cylinder: ray trace failing even after step halving */
#define MAPP_ERR_TRACE_JACOBIAN (-3)   /* cylinder: Jacobian trace failing in the second attempt */
#define MAPP_ERR_TOTAL_REFLECTION (-1) /* refraction: total reflection, no refracted ray */
#define MAPP_ERR_NO_DIRECTION (-2)     /* refraction: a ray of zero length (A = B) */
#define MAPP_ERR_INVERSION (-1)        /* a pixel not inverted onto a plane of the line of sight */
#define MAPP_ERR_NO_SIGHT (-1)         /* the line of sight has no part in the asked region */
#define MAPP_ERR_FLAT_SEGMENT (-1)     /* segment with both ends at the same z */

KY_EXTERN_C_BEGIN

/* Derived-constant initialiser of a row: writes the derived entries from the
 * stored ones; returns 0. */
typedef int (*fptrInitCostMapp)(double *cost);

/* ---- Dispatch and failure counter -------------------------------------- */

KY_EXPORT extern int64_t FlagInvMapping;

KY_EXPORT int InitMappFunction(int flagCal, fptrMapp *fn, int *NumCostCalib,
                               int *NumCostCalib_All);
KY_EXPORT int FInitMappFunction(int flagCal, fptrFMapp *fn, int *NumCostCalib,
                                int *NumCostCalib_All);
KY_EXPORT int InitCostMappFunction(int flagCal, double *cost, fptrMapp *fn);
KY_EXPORT int FInitCostMappFunction(int flagCal, Vok_Real *cost, fptrFMapp *fn);
KY_EXPORT int FunInitCostMappFunction(int flagCal, fptrInitCostMapp *out);
KY_EXPORT int VerificaCostCalib(int flagCal, const double *cost, int NumCostCalib);
KY_EXPORT void ZeroFlagInvMapping(void);
KY_EXPORT int64_t GetFlagInvMapping(void);

/* ---- Polynomial models ------------------------------------------------- */

KY_EXPORT int PGen(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT int PGenFast(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT int FPGen(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                    Vok_Real *cost);
KY_EXPORT int FPGenFast(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                        Vok_Real *cost);
KY_EXPORT int RGen(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT int RGenFast(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT int FRGen(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                    Vok_Real *cost);
KY_EXPORT int FRGenFast(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                        Vok_Real *cost);
KY_EXPORT int TriPGen(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT int FTriPGen(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                       Vok_Real *cost);
/* Write n into [0] and D into [2n+4] (general) or [3n+3] (rational); 0. */
KY_EXPORT int InitPGen(double *cost);
KY_EXPORT int InitRGen(double *cost);
KY_EXPORT int FInitPGen(Vok_Real *cost);
KY_EXPORT int FInitRGen(Vok_Real *cost);

/* ---- Pinhole and Scheimpflug models ------------------------------------ */

/* Pinhole projection with R read from [19..27]. */
KY_EXPORT int TsaiHeiMatRot(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT int FTsaiHeiMatRot(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                             Vok_Real *cost);
/* The same projection with R computed from the angles on every call. */
KY_EXPORT int TsaiHei(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT void DiamTsaiHeiMatRot(double x, double y, double z, double *X, double *Y,
                                 double *cost);
KY_EXPORT int TsaiModScheimfplug(double x, double y, double z, double *X, double *Y,
                                 double *cost);
KY_EXPORT int FTsaiModScheimfplug(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X,
                                  Vok_Real *Y, Vok_Real *cost);
/* R of the angles [2..4] into [19..27]; 0. */
KY_EXPORT int InitTsaiHeiMatRot(double *cost);
KY_EXPORT int FInitTsaiHeiMatRot(Vok_Real *cost);
/* R from the angles (may work in place: angles in R[0..2]); 0. */
KY_EXPORT int MatRot(double R[9], const double ang[3]);
KY_EXPORT int FMatRot(float R[9], const float ang[3]);
/* Angles of R: a = atan2(R5, R8), b = asin(-R2), c = atan2(R1, R0); R and
 * ang may overlap; 0. */
KY_EXPORT int InvMatRot(const double R[9], double ang[3]);
KY_EXPORT int FInvMatRot(const float R[9], float ang[3]);

/* ---- Pinhole behind a cylindrical window ------------------------------- */

/* Projection through the window; returns the code of ImplicitCylDist (0 when
 * refraction is skipped); a failed solve projects the real point. */
KY_EXPORT int TsaiHeiCylMatRot(double x, double y, double z, double *X, double *Y,
                               double *cost);
KY_EXPORT int FTsaiHeiCylMatRot(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                                Vok_Real *cost);
/* As FTsaiHeiCylMatRot, the virtual point used only for ray code 3; 0. */
KY_EXPORT int FTsaiHeiCylMatRotOnlyInternal(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X,
                                            Vok_Real *Y, Vok_Real *cost);
/* Pinhole projection with R = [28..36], ratio [26], size [27]: no side sign,
 * no refraction; 0. */
KY_EXPORT int TsaiHeiCylMatRotNoDistCyl(double x, double y, double z, double *X, double *Y,
                                        double *cost);
KY_EXPORT int FTsaiHeiCylMatRotNoDistCyl(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X,
                                         Vok_Real *Y, Vok_Real *cost);
/* InitTsaiHeiCylMatRot on the row, then TsaiHeiCylMatRot. */
KY_EXPORT int TsaiHeiCyl(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT int Is_FTsaiHeiCylMatRot(fptrFMapp fn);
/* Derived entries [28..49]; 0. */
KY_EXPORT int InitTsaiHeiCylMatRot(double *cost);
KY_EXPORT int FInitTsaiHeiCylMatRot(Vok_Real *cost);
/* Earlier layout: R into [28..36], cos alpha into [37], sin alpha into [38]. */
KY_EXPORT int InitTsaiHeiCylMatRotOldToDel(double *cost);
/* Virtual point of the world point (x, y, z) (side sign already applied),
 * in world coordinates: Newton solve (at most two attempts of 20
 * Jacobians) for the frame point at the same depth whose traced ray reaches
 * the point; a point inside the shell (ray code 9) is solved like any other.
 * Returns the ray code of the last trace (>= 0), or MAPP_ERR_SINGULAR /
 * MAPP_ERR_NO_CONVERGENCE (-1: singular Jacobian, no convergence),
 * MAPP_ERR_TRACE (-2: trace failing after step halving),
 * MAPP_ERR_TRACE_JACOBIAN (-3: Jacobian trace failing in the second
 * attempt), with FlagInvMapping raised for -1 and -2; out is then not to be
 * used. */
KY_EXPORT int ImplicitCylDist(double out[3], double *cost, double x, double y, double z);
KY_EXPORT int FImplicitCylDist(float out[3], Vok_Real *cost, float x, float y, float z);
/* Ray tracer in frame coordinates (see the ray codes above). */
KY_EXPORT int CylDefRays(const double P[3], double *cost, double out[3], double Ro, double Ri);
KY_EXPORT int FCylDefRays(const float P[3], Vok_Real *cost, float out[3], float Ro, float Ri);
/* Refraction at the point B of a cylinder of radius |R| of the ray A -> B
 * (R < 0: inward normal): 0 with the direction in dir,
 * MAPP_ERR_TOTAL_REFLECTION (-1) total reflection, MAPP_ERR_NO_DIRECTION
 * (-2) when A = B. */
KY_EXPORT int SnellCyl(const double A[3], const double B[3], double dir[3], double R,
                       double eta);
KY_EXPORT int FSnellCyl(const float A[3], const float B[3], float dir[3], float R, float eta);
/* Crossing of the line A + tau (B - A) with the cylinder of radius R about
 * the frame's first axis: mode 1 the far crossing, otherwise the near one
 * (mode -1: only within the segment, 0 <= tau <= 1).  1 with the point in
 * out, 0 when there is none (also for a line parallel to the axis). */
KY_EXPORT int CylxLine(const double A[3], const double B[3], double out[3], int mode,
                       double R);
KY_EXPORT int FCylxLine(const float A[3], const float B[3], float out[3], int mode, float R);
/* out := A + s dir with s = (P[2] - A[2])/dir[2]; returns out1^2 + out2^2. */
KY_EXPORT double FinalPointCyl(const double P[3], const double A[3], const double dir[3],
                               double out[3]);
KY_EXPORT float F_FinalPointCyl(const float P[3], const float A[3], const float dir[3],
                                float out[3]);
/* toCylinder != 0: c := frame point of the world point w; 0: w := world
 * point of the frame point c; 0. */
KY_EXPORT int ConvertToCylCoord(double w[3], double c[3], double *cost, int toCylinder);
KY_EXPORT int FConvertToCylCoord(float w[3], float c[3], Vok_Real *cost, int toCylinder);

/* ---- B-spline model ---------------------------------------------------- */

KY_EXPORT int calbSplinePh(double x, double y, double z, double *X, double *Y, double *cost);
KY_EXPORT int fCalbSplinePh(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                            Vok_Real *cost);
/* Forward spline of the block starting at the forward-block index F; 0. */
KY_EXPORT int calbSpline(double x, double y, double z, double *X, double *Y,
                         const double *block);
KY_EXPORT int fCalbSpline(float x, float y, float z, float *X, float *Y, const float *block);
/* Inverse spline: depth from p[2], world x, y into p[0], p[1]; 0. */
KY_EXPORT int calbSplinePhInv(double *p, const double *cost, double X, double Y);
KY_EXPORT int fCalbSplinePhInv(float *p, const float *cost, float X, float Y);

/* ---- Inversion and viewing angles -------------------------------------- */

KY_EXPORT int Img2Vol(float w[3], double *cost, fptrMapp map, float X, float Y);
KY_EXPORT int FImg2Vol(float w[3], Vok_Real *cost, fptrFMapp map, float X, float Y);
KY_EXPORT int Img2VolDouble(double w[3], double *cost, fptrMapp map, double X, double Y);
/* Line of sight of pixel (X, Y) as its points on the planes z = p0[2] and
 * z = p1[2] (start values in p0[0..1], p1[0..1]); for the cylinder model the
 * part of the refracted line of sight inside the inner region.  0, or -1:
 * MAPP_ERR_INVERSION a plane point not found, MAPP_ERR_NO_SIGHT (cylinder)
 * no part inside the inner region. */
KY_EXPORT int MaxMinImg2Vol(float p0[3], float p1[3], double *cost, fptrMapp map, float X,
                            float Y, float t);
KY_EXPORT int FMaxMinImg2Vol(float p0[3], float p1[3], Vok_Real *cost, fptrFMapp map, float X,
                             float Y, float t);
/* Clips the segment a-b to zMin <= z <= zMax (ends outside the slab are
 * moved along the line, a becomes the lower end); MAPP_ERR_FLAT_SEGMENT
 * (-1) when a and b have the same z. */
KY_EXPORT int MaxMinImg2VolFroLineofSight(double a[3], double b[3], double zMin, double zMax);
KY_EXPORT int FMaxMinImg2VolFromLineofSight(float a[3], float b[3], float zMin, float zMax);
KY_EXPORT double CalcoloTanAlfa1(double *cost, fptrMapp map, double x, double y, double z);
KY_EXPORT double CalcoloTanBeta1(double *cost, fptrMapp map, double x, double y, double z);
/* Projection in the tomographic layout: angles (p[3], p[2], p[4]), T
 * p[5..7], f p[8], k1 p[11], k2 p[13]; image point into p[0], p[1]. */
KY_EXPORT void TsaiHeiComeTomo(double *p, double x, double y, double z);

KY_EXTERN_C_END

#endif /* KOVRA_MAPPING_H */
