/* Kovra - B-spline volumes and pre-interpolation.
 *
 * Volumes are three-level pointer arrays of floats (an AmallocArray of three
 * dimensions, e.g. KyAlloc3D<float>(height, width, depth)) addressed
 * v[y][x][z]: height entries at the first level, width at the second, and
 * every line of the third level holds depth contiguous floats.  Counts are
 * given in the order width, height, depth and positions in the order x, y,
 * z.  A coefficient volume has the layout of its sample volume; the spline
 * is
 *     f(x, y, z) = sum c[l][k][m] b(x - k) b(y - l) b(z - m),
 * b the centred B-spline of the degree, with the samples mirrored at the
 * borders exactly as for images (see kernels/bspline.h: index -k stands for
 * k, index size-1+k for size-1-k).
 *
 * Degrees run from 2 to 20; a degree outside that range makes the
 * prefilters print "Invalid spline degree" and return BSPLINE3D_ERR_DEGREE
 * (-2) with nothing touched.
 *
 * Functions
 *   SamplesToCoefficients_3D_Ori(in, out, width, height, depth, degree)
 *       the coefficients of the volume in are written to out (out NULL: in
 *       place; a distinct out leaves in unchanged).  Each plane of constant
 *       z is filtered along x and then along y exactly as
 *       SamplesToCoefficients filters an image (so a volume one sample deep
 *       gets the coefficients of the image, bit for bit), then every line
 *       along z.  Lines are converted in double precision and rounded to
 *       float after each axis.  One OpenMP team (one thread when nested).
 *       0; BSPLINE3D_ERR_ARGS for a NULL input or negative sizes;
 *       BSPLINE3D_ERR_MEMORY when scratch memory cannot be obtained (out
 *       may then be partly converted and must be treated as lost);
 *       BSPLINE3D_ERR_DEGREE for an invalid degree.  A size of 0 does nothing.
 *   SamplesToCoefficients_3D(in, out, width, height, depth, degree)
 *       the volume prefilter entry; the same as SamplesToCoefficients_3D_Ori.
 *   InterpolatedValue_3D(coef, width, height, depth, degree, x, y, z)
 *       the spline value.  Base index floor(v) for odd degrees, floor(v+0.5)
 *       for even ones, support of degree+1 samples per axis starting
 *       floor(degree/2) below it, weights from CalcolaPesi;
 *       value = sum_j wy[j] sum_i wx[i] sum_k wz[k] c[y0+j][x0+i][z0+k].
 *       Near the borders the support is mirrored once; 0.0 when on any axis
 *       the support leaves the single-reflection range (first index
 *       <= -size or last index > 2 size - 2), for a degree outside 2..20, a
 *       NULL volume or a position that is not finite.  A volume one sample
 *       long on any axis therefore always evaluates to 0.0.
 *   SetFunction_InterpolatedValue_3D(degree, width, height, depth, &fn)
 *       stores the evaluator to use (InterpolatedValue_3D; it keeps no
 *       state, so it serves volumes of any size at once).
 *   InitSpost_BSpline(u, v, w, height, width, depth, degree)
 *       (note the order height, width) prefilters the three displacement
 *       volumes in place, u then v then w; 0, or BSPLINE3D_ERR_VOLUME at the
 *       first failure (the volumes after it untouched).
 *   Spost_BSpline1(coef, width, height, depth, degree, x, y, z)
 *       InterpolatedValue_3D of one displacement volume.
 *
 * Pre-interpolation (degree n; the caller supplies the weights, made by
 * CalcolaPesi from the offsets of the base indices, and per axis a scratch
 * array idxX/idxY/idxZ of at least n+1 longs):
 *   base indices by the parity rule above, each clamped (below -n: 0, above
 *   size+n: size-1); the support starts floor(n/2) below.  Support indices
 *   outside the volume are mirrored at the borders (repeatedly, so that
 *   every index lands inside the volume; within one reflection this is the
 *   mirror of the evaluator).  No 0.0 rule: within the single-reflection
 *   range the results combine to the value of InterpolatedValue_3D.
 *   BS_PreInt2D(v, width, height, depth, out, wX, wZ, idxX, idxY, idxZ, n,
 *               x, y, z)
 *       out[k] = sum_j wX[j] sum_i wZ[i] v[y0+k][x0+j][z0+i], k = 0..n (the
 *       (x, z) interpolation of each y line of the support); returns 0.0.
 *       Nothing is written for n < 0 or NULL arguments.
 *   BS_PreInt2Dz_uvw(u, v, w, width, height, depth, outU, outV, outW, wX,
 *                    wY, idxX, idxY, idxZ, n, x, y, z)
 *       outU[k] = sum_j wY[j] sum_i wX[i] u[y0+j][x0+i][z0+k], k = 0..n (the
 *       (x, y) interpolation of each z plane of the support), and the same
 *       for v and w.  Nothing is written for n < 0 or NULL arguments.
 *   BS_Int1D(a, w, n)          sum_k w[k] a[k], k = 0..n; 0.0 for n < 0.
 *   BS_Int1D_uvw(a, b, c, w, &ra, &rb, &rc, n)
 *       the three sums of BS_Int1D; all three 0.0 for n < 0.
 *   SetFunctions_Extrapolate_Vel_BSpline(degree, &int1D, &preInt2D, &wts)
 *       stores BS_Int1D_uvw, BS_PreInt2Dz_uvw and CalcolaPesi (NULL
 *       locations are skipped).  A value at (x, y, z): weights of the three
 *       axes, preInt2D, then int1D with the z weights.
 */
#ifndef KOVRA_BSPLINE3D_H
#define KOVRA_BSPLINE3D_H

#include "core/kovra_types.h"

/* Codes of the volume prefilters. */
#define BSPLINE3D_ERR_ARGS (-1)   /* NULL input volume or negative size */
#define BSPLINE3D_ERR_MEMORY (-1) /* scratch memory could not be obtained */
#define BSPLINE3D_ERR_DEGREE (-2) /* degree outside 2..20 (message printed) */
#define BSPLINE3D_ERR_VOLUME (-1) /* InitSpost_BSpline: a volume could not be prefiltered */

KY_EXTERN_C_BEGIN

/* Signature of the 3-D evaluators. */
typedef float (*fptrInterpolatedValue_3D)(float ***coef, long width, long height, long depth,
                                          long degree, float x, float y, float z);
/* Signatures of the three-volume pre-interpolation routines. */
typedef void (*fptrBS_Int1D_uvw)(const float *a, const float *b, const float *c,
                                 const float *w, float *ra, float *rb, float *rc, long degree);
typedef void (*fptrBS_PreInt2Dz_uvw)(float ***u, float ***v, float ***w, long width,
                                     long height, long depth, float *outU, float *outV,
                                     float *outW, const float *wX, const float *wY, long *idxX,
                                     long *idxY, long *idxZ, long degree, float x, float y,
                                     float z);
typedef int (*fptrCalcolaPesi)(float *w, long degree, float t);

KY_EXPORT int SamplesToCoefficients_3D_Ori(float ***in, float ***out, long width, long height,
                                           long depth, long degree);
KY_EXPORT int SamplesToCoefficients_3D(float ***in, float ***out, long width, long height,
                                       long depth, long degree);
KY_EXPORT float InterpolatedValue_3D(float ***coef, long width, long height, long depth,
                                     long degree, float x, float y, float z);
KY_EXPORT void SetFunction_InterpolatedValue_3D(int degree, long width, long height, long depth,
                                                fptrInterpolatedValue_3D *out);
KY_EXPORT int InitSpost_BSpline(float ***u, float ***v, float ***w, int height, int width,
                                int depth, int degree);
KY_EXPORT float Spost_BSpline1(float ***coef, int width, int height, int depth, int degree,
                               float x, float y, float z);

KY_EXPORT float BS_PreInt2D(float ***v, long width, long height, long depth, float *out,
                            const float *wX, const float *wZ, long *idxX, long *idxY,
                            long *idxZ, long degree, float x, float y, float z);
KY_EXPORT void BS_PreInt2Dz_uvw(float ***u, float ***v, float ***w, long width, long height,
                                long depth, float *outU, float *outV, float *outW,
                                const float *wX, const float *wY, long *idxX, long *idxY,
                                long *idxZ, long degree, float x, float y, float z);
KY_EXPORT float BS_Int1D(const float *a, const float *w, long degree);
KY_EXPORT void BS_Int1D_uvw(const float *a, const float *b, const float *c, const float *w,
                            float *ra, float *rb, float *rc, long degree);
KY_EXPORT void SetFunctions_Extrapolate_Vel_BSpline(int degree, fptrBS_Int1D_uvw *int1D,
                                                    fptrBS_PreInt2Dz_uvw *preInt2D,
                                                    fptrCalcolaPesi *weights);

KY_EXTERN_C_END

#endif /* KOVRA_BSPLINE3D_H */
