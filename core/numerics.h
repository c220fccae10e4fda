/* Kovra - small numeric kernels.
 *
 * Self-contained routines shared by the processing modules.  Matrices are
 * row-pointer tables indexed from 0 (float **, double **, volumes
 * float *** / int ***), as made by AmallocCore.  Every routine except the
 * random generator is reentrant and may run on several threads at once on
 * different data.
 *
 * Three-point sub-pixel peak fits (single precision)
 *   The samples a, b, c lie at positions -1, 0, +1 around a maximum b.  The
 *   result is the offset of the fitted vertex from position 0, clamped to
 *   [-0.55, +0.55].
 *   parabInt(a, b, c)   parabola: d = 2b - a - c; d <= 0 gives 0, otherwise
 *                       (c - a) / (2d).
 *   gausint(a, b, c)    Gaussian: b <= 0 gives 0; when a > 0 and c > 0 the
 *                       fit runs on the natural logarithms of the samples,
 *                       otherwise on the raw values (a parabola); then as
 *                       parabInt.
 *   gausintVal(&peak, &width, a, b, c)
 *                       as gausint (logarithms when min(a, c) > 0), and also
 *                       the vertex height and a width:
 *                       - b <= 0: peak = width = 0, result 0;
 *                       - d <= 0: width = 4 and the result is +0.5 with
 *                         peak = c when b' > a', else -0.5 with peak = a;
 *                       - otherwise offset = (c'-a')*(0.5/d) clamped,
 *                         h = b' + 0.25*(c'-a')*offset, width = 16/d on
 *                         logarithms ((4 sigma)^2 for a Gaussian of standard
 *                         deviation sigma), 4 on raw values; peak = exp(h) on
 *                         logarithms, h on raw values.
 *
 * Gauss-Jordan elimination with full pivoting
 *   GaussJordanVok(a, n, b, m)     a is n x n, b is n x m;
 *   GaussJordanVokSing(a, n, b)    b is a vector of n.
 *   On success (0) a holds its inverse and b the solution(s) of a x = b.
 *   Returns NUMERICS_ERR_MEMORY when the work vectors cannot be allocated
 *   and NUMERICS_ERR_SINGULAR for a singular matrix (a pivot below 1e-21
 *   compared with its sign, so a negative pivot counts as singular as
 *   well: the callers pass normal-equation matrices); a and b are then left partly reduced.
 *   n < 1 returns 0 at once.  Nothing is printed.
 *
 * Separable smoothing and matrix routines (border samples repeated)
 *   gauss_h(src, dst, H, W, kernel, K)
 *       dst[i][j] = sum_t kernel[t] * src[i][clamp(j - K/2 + t)];
 *       K < 1 sets dst to zero.
 *   gauss_v(src, dst, H, W, kernel, K)   the same along columns.
 *   gauss_2d_ip(img, H, W, s)
 *       in-place Gaussian of standard deviation s/4: radius
 *       R = trunc(s*2.399263*0.5 + 0.5), weights exp(-(8/s^2) d^2) for
 *       |d| <= R (not normalised: the result is the weighted sum); R < 0 sets
 *       the image to zero.  Always returns 0; when memory runs out the image
 *       is left unchanged.
 *   righexcolonne(A, B, Q, n, m, p)   Q (n x m) = A (n x p) * B (p x m);
 *                                     p < 1 sets Q to zero.
 *   trasponi(A, T, n, m)              T (m x n) = transpose of A (n x m);
 *                                     returns A.
 *
 * Maxima and sums
 *   maxVetInt(v, n, &index)   largest of v[0..n-1]; index (may be NULL)
 *                             gets its first position.  n == 1 gives v[0]
 *                             and index 0; an empty vector (n < 1) gives 0
 *                             and index 0 without reading v.
 *   evalMax2D, Max3D, Max3DInt
 *                             largest element in row-major order, first
 *                             occurrence on ties, with its indices.  When any
 *                             size is below 1 the result is 0 with indices 0
 *                             (nothing is read).
 *   crossCorrCentro2D(A, B, H, W)
 *                             sum of A[i][j]*B[i][j] (products in single,
 *                             sum in double precision); 0 for an empty
 *                             window.
 *
 * Pseudo-random generator (Marsaglia multiply-with-carry of order four)
 *   The state is the process-wide record xXdUmDum (x4 is the carry), zero
 *   until RandomInit is called.  Not thread-safe: one thread at a time.
 *   RandomInit(seed)  seeds the five words and discards 19 values.
 *   BRandom()         next unsigned 32-bit value.
 *   Random()          next value scaled to [0, 1).
 */
#ifndef KOVRA_NUMERICS_H
#define KOVRA_NUMERICS_H

#include "core/kovra_types.h"

/* Codes of the Gauss-Jordan routines. */
#define NUMERICS_ERR_MEMORY (-1)   /* work vectors could not be allocated */
#define NUMERICS_ERR_SINGULAR (-2) /* singular matrix (pivot below 1e-21, sign included) */

KY_EXTERN_C_BEGIN

/* State of the multiply-with-carry generator: x0..x3 the last four values,
 * x4 the carry. */
typedef struct {
  uint32_t x0, x1, x2, x3, x4;
} KyMwcState;

KY_EXPORT extern KyMwcState xXdUmDum;

KY_EXPORT float gausint(float a, float b, float c);
KY_EXPORT float parabInt(float a, float b, float c);
KY_EXPORT float gausintVal(float *peak, float *width, float a, float b, float c);

KY_EXPORT int GaussJordanVok(double **a, int n, double **b, int m);
KY_EXPORT int GaussJordanVokSing(double **a, int n, double *b);

KY_EXPORT int gauss_2d_ip(float **img, int H, int W, float s);
KY_EXPORT void gauss_h(float **source, float **destination, int H, int W, const float *kernel, int K);
KY_EXPORT void gauss_v(float **source, float **destination, int H, int W, const float *kernel, int K);
KY_EXPORT void righexcolonne(double **A, double **B, double **Q, int n, int m, int p);
KY_EXPORT double **trasponi(double **A, double **T, int n, int m);

KY_EXPORT int maxVetInt(const int *v, int n, int *index);
KY_EXPORT float crossCorrCentro2D(float **A, float **B, int H, int W);
KY_EXPORT float evalMax2D(float **a, int H, int W, int *row, int *column);
KY_EXPORT float Max3D(float ***a, int D0, int D1, int D2, int *i0, int *i1, int *i2);
KY_EXPORT int Max3DInt(int ***a, int D0, int D1, int D2, int *i0, int *i1, int *i2);

KY_EXPORT void RandomInit(int seed);
KY_EXPORT uint32_t BRandom(void);
KY_EXPORT double Random(void);

KY_EXTERN_C_END

#endif /* KOVRA_NUMERICS_H */
