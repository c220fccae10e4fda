/* Kovra - velocity prediction between the passes of the 2D engine.
 *
 * Between two passes the displacement measured on the coarse grid of the
 * pass just finished is turned into two dense fields, one value per pixel:
 * the x and y displacement (uPix, vPix of the PIV_State, piv/piv_records.h)
 * that the next pass uses to deform both images (piv/deform.h) and to which
 * the velocity update adds the new correlation result.  The engine calls
 * Extrapolate_Vel at the start of every pass after the first, before the
 * grid of the new pass is set up.
 *
 * State fields read: IntAtt, IntVel, ImgH (H), ImgW (W), HCellaEff (h),
 * WCellaEff (w), HOverlap (s), WOverlap (t), NRig (nr), NCol (nc), the grid
 * matrices u, v (rows 1..nr, columns 1..nc; rows 0 and nr+1 and columns 0
 * and nc+1 are free for the border extension), FlagFilt, CutOffH, CutOffW,
 * VelCutH, VelCutW, FlagAttivaValSN, HCellaVec[0], WCellaVec[0]; the moving
 * window variant also the ...Prec fields.  Written: uPix, vPix (rows
 * 0..H-1, columns 0..W-1); u and v are scratch (coefficients or border
 * extension afterwards; the next window loop rewrites them).
 *
 * Grid geometry: node (r, c), counted from 1, stands at pixel row
 * y_r = (h - 1)/2 + (r - 1) s and column x_c = (w - 1)/2 + (c - 1) t (real
 * numbers).  h/2 and w/2 below are integer divisions.
 *
 * int Extrapolate_Vel(PIV_State *s)
 *   1. IntAtt 0, 3 or 4 (no image deformation): return 0, fields untouched.
 *   2. Predictor by IntVel: 1 bilinear; 2 quadratic triangles; 3 and 4
 *      band-limited (Interp1D_Lin, Interp1D_Prol), u then v; 5 shifted
 *      linear; 52-70 B-spline of degree IntVel - 50; others none.
 *   3. FlagFilt == 1: FilterAD on uPix and on vPix (CutOffH, CutOffW,
 *      VelCutH, VelCutW); either failing gives -1 (both are run).
 *   4. FlagAttivaValSN & 4: the displacement limit.
 *   Returns 0; -1 when a prefilter, a resampler or the filter fails, or
 *   when the state lacks uPix/vPix/u/v or has grid steps below 1.
 *
 * Predictors (0 or -1 as stated; all write nothing when nr < 2 or nc < 2,
 * except the band-limited one, which works for any grid of at least one
 * node):
 *   Extrapolate_Vel_Bilineare1(s)       IntVel 1: bilinear between the four
 *       nodes around each pixel, continued linearly (weights not clamped)
 *       beyond the outermost window centres.
 *   Extrapolate_Vel_Simplessi(s)        IntVel 2: extends u and v by one node
 *       all round (2 N[1] - N[2] along each line, corners along the
 *       diagonal), then the six-node quadratic on the triangle of the
 *       pixel's quadrant (SimplessoSuDx upper left, SimplessoSuSx upper
 *       right, SimplessoGiuDx lower left, SimplessoGiuSx lower right).
 *       Reproduces any quadratic field.
 *   Extrapolate_Vel_ZeroPadADUnaVar(s, G, D)   IntVel 3/4, one component:
 *       every grid row resampled onto the W pixel columns (factor t,
 *       half-step when w is even, lead w/2, trail W - 1 - (nc-1) t
 *       - (w-1)/2), then every pixel column onto the H rows likewise; the
 *       pixels before the first and after the last centre hold the outer
 *       node's value.  Each call has its own buffers and plans (nothing is
 *       shared between concurrent runs).  0, or -1 when a resampler cannot
 *       be prepared or does not yield exactly W (H) values.
 *   Extrapolate_Vel_ZeroPadAD(s)        the above on (u, uPix), (v, vPix).
 *   Extrapolate_Vel_Linear(s)           IntVel 5: grid packed into the
 *       matrix's own data block, SamplesToCoefficientsLinear, unpacked;
 *       then bilinear on the coefficients with shifted, clamped weights
 *       (value held beyond the outermost shifted nodes).  -1 when the
 *       prefilter fails.
 *   Extrapolate_Vel_BSpline2D(s, d)     IntVel 52-70: grid packed (stays
 *       packed), SamplesToCoefficients of degree d, then every pixel takes
 *       the spline at X = (column - (w-1)/2)/t, Y = (row - (h-1)/2)/s
 *       (node 1 at 0).  -1 when the prefilter fails (also for d outside
 *       2..20).
 *   LimitDisplacementExtrapolatedVel(s) clips uPix to +-WCellaVec[0]/2 and
 *       vPix to +-HCellaVec[0]/2.  0 (-1 without the vectors).
 *   Extrapolate_Vel_Bilineare_MovingWindow(s)  not used by the engine: the
 *       previous pass's grid (NRigPrec x NColPrec, extended as for the
 *       triangles) interpolated bilinearly at the window centres
 *       h/2 + (i-1) s, w/2 + (j-1) t of the current grid, stored at
 *       uPix[i][j], vPix[i][j] (i = 1..nr, j = 1..nc).  0.
 *
 * Triangle functions (origin node (i, j) of matrix M, six values c):
 *   SimplessoSuDx/SuSx/GiuDx/GiuSx(i, j, M, c, mode, x, y)
 *   mode 1: copy the triangle's six node values into c and return 0.0:
 *     SuDx  M[i][j] M[i+1][j] M[i+2][j]   M[i+1][j+1] M[i][j+1]   M[i][j+2]
 *     SuSx  M[i][j] M[i+1][j] M[i+1][j+1] M[i][j+1]   M[i+2][j+1] M[i][j-1]
 *     GiuDx M[i][j] M[i+1][j] M[i+1][j+1] M[i][j+1]   M[i-1][j]   M[i+1][j+2]
 *     GiuSx M[i][j] M[i+1][j] M[i+1][j+1] M[i][j+1]   M[i-1][j+1] M[i+1][j-1]
 *   other modes: the quadratic at local position (x, y) (x along columns, y
 *     along rows, in grid steps from the origin node) from the values in c.
 *
 * Concurrency: the bilinear, triangle, shifted-linear and B-spline
 * predictors and the limit run OpenMP loops over pixel rows; the
 * band-limited predictor runs on the calling thread.  Nothing is kept in
 * process-wide state.
 */
#ifndef KOVRA_PIV_PREDICT_H
#define KOVRA_PIV_PREDICT_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"

/* Codes of the prediction. */
#define PREDICT_ERR_STATE (-1)     /* no state, fields or window vectors, or a step below 1 */
#define PREDICT_ERR_PREDICTOR (-1) /* a prefilter or a resampler failed (or gave a wrong length) */
#define PREDICT_ERR_FILTER (-1)    /* the filter of the dense field failed */
#define PREDICT_ERR_DEGREE (-1)    /* a B-spline degree outside 2..20 */
#define PREDICT_ERR_MEMORY (-1)    /* memory ran out */

KY_EXTERN_C_BEGIN

KY_EXPORT int Extrapolate_Vel(PIV_State *s);
KY_EXPORT int Extrapolate_Vel_Bilineare1(PIV_State *s);
KY_EXPORT int Extrapolate_Vel_Simplessi(PIV_State *s);
KY_EXPORT int Extrapolate_Vel_ZeroPadAD(PIV_State *s);
KY_EXPORT int Extrapolate_Vel_ZeroPadADUnaVar(PIV_State *s, Vok_Real **G, Vok_Real **D);
KY_EXPORT int Extrapolate_Vel_Linear(PIV_State *s);
KY_EXPORT int Extrapolate_Vel_BSpline2D(PIV_State *s, int degree);
KY_EXPORT int LimitDisplacementExtrapolatedVel(PIV_State *s);
KY_EXPORT int Extrapolate_Vel_Bilineare_MovingWindow(PIV_State *s);

KY_EXPORT Vok_Real SimplessoSuDx(int i, int j, Vok_Real **M, Vok_Real *c, int mode, Vok_Real x,
                                 Vok_Real y);
KY_EXPORT Vok_Real SimplessoSuSx(int i, int j, Vok_Real **M, Vok_Real *c, int mode, Vok_Real x,
                                 Vok_Real y);
KY_EXPORT Vok_Real SimplessoGiuDx(int i, int j, Vok_Real **M, Vok_Real *c, int mode, Vok_Real x,
                                  Vok_Real y);
KY_EXPORT Vok_Real SimplessoGiuSx(int i, int j, Vok_Real **M, Vok_Real *c, int mode, Vok_Real x,
                                  Vok_Real y);

KY_EXTERN_C_END

#endif /* KOVRA_PIV_PREDICT_H */
