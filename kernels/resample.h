/* Kovra - image resampling kernels.
 *
 * Each kernel resamples a float image through a displacement field: output
 * pixel (i, j) takes the value of the source image at row i + py, column
 * j + px, where
 *     px = scale * dx[i][j] + dx0[i][j],   py = scale * dy[i][j] + dy0[i][j]
 * (fused multiply-add, single precision).  A NULL offset map (dx0 or dy0)
 * counts as zero, each on its own; a NULL dx or dy counts as zero too.
 *
 * One integer, the image-interpolation code, selects the kernel everywhere
 * in the library:
 *
 *   code    kernel                 parameter          reads
 *   1       Dist_Quad4Simplessi    -                  source image
 *   2       Dist_BiQuad            -                  source image
 *   5       Dist_BiLin             -                  source image
 *   6       Dist_BiCubicMatLab     -                  source image
 *   7       Dist_BiCubic           -                  source image
 *   10      Dist_Linear            -                  coefficients (InitDist_Linear)
 *   22-40   Dist_SincFo2           N = code - 20      source image
 *   41-50   Dist_Sinc2             N = code - 40      source image
 *   52-70   Dist_BSpline           degree = code - 50 coefficients (InitDist_BSpline)
 *   others  none: the caller leaves its output unchanged (3 and 4 select
 *           the engine's integer window-shift schemes instead).
 *
 * Arrays are AmallocArrays of Vok_Real indexed [row][column] from 0 with
 * contiguous rows (core/amalloc.h).  The output dst is H x W, the source
 * srcH x srcW; dx, dy, dx0, dy0 are H x W.  A coefficient image has the
 * size of its source and its data contiguous from [0][0].
 *
 * Every source pixel that a kernel needs outside rows 0..srcH-1 or columns
 * 0..srcW-1 counts as `fill` (Dist_Linear uses 0.0 there; Dist_BSpline
 * follows the whole-sample mirror and 0.0 rule of InterpolatedValue_2D).
 *
 * Integer part and fraction: ix = floor(px), fx = px - ix (likewise y),
 * except for the "nearest" kernels, where ix = trunc(px + 0.5) when
 * px + 0.5 >= 0, else trunc(px - 0.5), so fx lies in [-0.5, 0.5].  The base
 * pixel is r = i + iy, c = j + ix and P(a, b) = src[r + a][c + b].
 *
 * Kernels (shape: H, W, dst, src, srcH, srcW, dx, dy, dx0, dy0, cb, then
 * their own arguments; result 0, or RESAMPLE_ERR_ARGS when dst or src is
 * NULL while H and W are at least 1):
 *   Dist_BiLin(..., fill, scale)           2 x 2 bilinear (floor).
 *   Dist_Quad4Simplessi(..., fill, scale)  12-point quadratic (floor): the
 *       mean of the four six-node quadratic interpolants on the right-angled
 *       triangles with legs of two pixels that contain the cell; reproduces
 *       any quadratic.  At fx = fy = 0.5 the cell corners weigh 0.3125 and
 *       the eight outer pixels -0.03125 each.
 *   Dist_BiQuad(..., fill, scale)          3 x 3 biquadratic (nearest).
 *   Dist_BiCubic(..., fill, scale)         4 x 4 cubic Lagrange (floor).
 *   Dist_BiCubicMatLab(..., fill, scale)   4 x 4 cubic convolution,
 *                                          a = -0.5 (floor).
 *   Dist_Sinc2(..., N, fill, scale)        sinc on 2N x 2N taps, weights
 *       normalised by their sum, no window (floor); N in 1..10
 *       (RESAMPLE_ERR_RANGE otherwise).
 *   Dist_SincFo2(..., N, fill, scale)      trigonometric (FFT) interpolation
 *       of the N x N block around the position (floor for even N, nearest
 *       for odd N); N in 2..20.  Each thread makes its block, forward plan
 *       and line buffers per call (plans under the program-wide lock); when
 *       any of them cannot be made, everything made is released and
 *       RESAMPLE_ERR_MEMORY is returned with dst untouched;
 *       RESAMPLE_ERR_RANGE for N outside 2..20.
 *   Dist_Linear(..., scale)                shifted linear on the coefficient
 *       image: px, py reduced by tau = 0.21132487, then bilinear, with
 *       coefficients outside the image counting as 0.0.
 *   Dist_BSpline(..., degree, scale)       B-spline of degree 2..20 on the
 *       coefficient image: dst[i][j] = InterpolatedValue_2D(coef, srcW,
 *       srcH, degree, j + px, i + py); RESAMPLE_ERR_RANGE for a degree
 *       outside 2..20.
 *   Dist_BSplineA(...)                     the same values, loop by rows.
 *
 * Coefficient images:
 *   InitDist_BSpline(H, W, coef, img, degree): copies the H*W values of img
 *       into coef and runs SamplesToCoefficients on them; returns its
 *       status (0, BSPLINE_ERR_MEMORY line buffers, BSPLINE_ERR_DEGREE degree
 *       outside 2..20; kernels/bspline.h); RESAMPLE_ERR_ARGS for NULL
 *       arrays or a negative size.
 *   InitDist_Linear(H, W, coef, img): the same copy, then
 *       SamplesToCoefficientsLinear; 0, BSPLINE_ERR_MEMORY, or
 *       RESAMPLE_ERR_ARGS for NULL arrays or a negative size.
 *
 * Progress: when cb is not NULL it is called with code 1 and a NULL record
 * and its result is ignored; it is called only on the thread that called
 * the kernel, never from a worker thread (it may reach an interpreter that
 * must not be entered from other threads).  Dist_BiLin, Dist_Quad4Simplessi,
 * Dist_BiCubic, Dist_Linear, Dist_BSpline and Dist_BSplineA call it once
 * with 0.0 before their loop; Dist_BiQuad, Dist_BiCubicMatLab, Dist_Sinc2
 * and Dist_SincFo2 call it with the fraction of rows started, at the start
 * of each row that the calling thread computes (with one thread: i / H at
 * the start of every row i; Dist_BiCubicMatLab also with 0.0 before).
 *
 * Concurrency: every kernel runs an OpenMP loop over output rows (static
 * schedule), each row written by one thread; kernels keep no state between
 * calls and may run concurrently on different outputs.
 */
#ifndef KOVRA_RESAMPLE_H
#define KOVRA_RESAMPLE_H

#include "core/kovra_types.h"

/* Codes of the kernels and of the coefficient-image preparation. */
#define RESAMPLE_ERR_ARGS (-1)   /* an image is NULL where there is output to make, or a size is negative */
#define RESAMPLE_ERR_MEMORY (-2) /* Dist_SincFo2: a block, plan or line buffer could not be made */
#define RESAMPLE_ERR_RANGE (-3)  /* N or the spline degree outside its range */

KY_EXTERN_C_BEGIN

KY_EXPORT int Dist_BiLin(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW,
                         Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                         fptrOutPIV cb, Vok_Real fill, Vok_Real scale);
KY_EXPORT int Dist_Quad4Simplessi(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH,
                                  int srcW, Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0,
                                  Vok_Real **dy0, fptrOutPIV cb, Vok_Real fill, Vok_Real scale);
KY_EXPORT int Dist_BiQuad(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW,
                          Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                          fptrOutPIV cb, Vok_Real fill, Vok_Real scale);
KY_EXPORT int Dist_BiCubic(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW,
                           Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                           fptrOutPIV cb, Vok_Real fill, Vok_Real scale);
KY_EXPORT int Dist_BiCubicMatLab(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH,
                                 int srcW, Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0,
                                 Vok_Real **dy0, fptrOutPIV cb, Vok_Real fill, Vok_Real scale);
KY_EXPORT int Dist_Sinc2(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW,
                         Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                         fptrOutPIV cb, int N, Vok_Real fill, Vok_Real scale);
KY_EXPORT int Dist_SincFo2(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW,
                           Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                           fptrOutPIV cb, int N, Vok_Real fill, Vok_Real scale);
KY_EXPORT int Dist_Linear(int H, int W, Vok_Real **dst, Vok_Real **coef, int srcH, int srcW,
                          Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                          fptrOutPIV cb, Vok_Real scale);
KY_EXPORT int Dist_BSpline(int H, int W, Vok_Real **dst, Vok_Real **coef, int srcH, int srcW,
                           Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                           fptrOutPIV cb, int degree, Vok_Real scale);
KY_EXPORT int Dist_BSplineA(int H, int W, Vok_Real **dst, Vok_Real **coef, int srcH, int srcW,
                            Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                            fptrOutPIV cb, int degree, Vok_Real scale);

/* Dist_BSpline of two images through the same maps dx, dy at their own
 * scales (the engine's two exposures), in one sweep: the same values as two
 * Dist_BSpline calls (and the same two progress calls before the loop),
 * with the maps read once; rowDone, when not NULL, is called with each
 * row once both images hold it (on a worker thread).  0, RESAMPLE_ERR_ARGS
 * (NULL arrays), RESAMPLE_ERR_RANGE (degree outside 2..20). */
KY_EXPORT int kyDistBSplinePair(int H, int W, Vok_Real **dstA, Vok_Real **coefA,
                                  Vok_Real scaleA, Vok_Real **dstB, Vok_Real **coefB,
                                  Vok_Real scaleB, int srcH, int srcW, Vok_Real **dx,
                                  Vok_Real **dy, fptrOutPIV cb, int degree,
                                  void (*rowDone)(int row, void *ctx), void *ctx);

KY_EXPORT int InitDist_BSpline(int H, int W, Vok_Real **coef, Vok_Real **img, int degree);
KY_EXPORT int InitDist_Linear(int H, int W, Vok_Real **coef, Vok_Real **img);

KY_EXTERN_C_END

#ifdef __cplusplus
/* kyDistBSplinePair in two halves, for a caller that runs the sweep as
 * one stage of its own parallel region.  kyDistBSplinePairCheck makes the
 * checks of kyDistBSplinePair (0, RESAMPLE_ERR_ARGS or RESAMPLE_ERR_RANGE)
 * and nothing else; the caller then makes the two progress calls on its own
 * thread, before the region.  kyDistBSplinePairInTeam is called by every thread of the region (never
 * outside one: it opens no region of its own and, called alone, makes every
 * row on the calling thread); it shares the rows out among them, calls
 * rowDone as kyDistBSplinePair does and ends without a barrier, so the
 * caller puts one before reading the images.  The same values as
 * kyDistBSplinePair. */
int kyDistBSplinePairCheck(int H, int W, Vok_Real **dstA, Vok_Real **coefA, Vok_Real **dstB,
                             Vok_Real **coefB, int degree);
void kyDistBSplinePairInTeam(int H, int W, Vok_Real **dstA, Vok_Real **coefA, Vok_Real scaleA,
                               Vok_Real **dstB, Vok_Real **coefB, Vok_Real scaleB, int srcH,
                               int srcW, Vok_Real **dx, Vok_Real **dy, int degree,
                               void (*rowDone)(int row, void *ctx), void *ctx);
#endif

#endif /* KOVRA_RESAMPLE_H */
