/* Kovra - padded FFT arrays, FFT cross-correlation and window normalisation.
 *
 * PADDED FFT ARRAYS
 *   The correlation kernels transform in place with FFTW's single-precision
 *   real-to-complex transforms, so each row of W real samples is stored in
 *   P = 2*(W/2 + 1) floats (W + 2 for even W, W + 1 for odd W): the real
 *   window fills the first W floats of every row; the forward transform
 *   overwrites the row with W/2 + 1 complex values (real part first); the
 *   inverse transform leaves the real result in the first W floats.
 *
 *   fftw_alloc2D(W, H) -> float **
 *       H row pointers followed by H contiguous rows of P floats, row 0
 *       first, in one block; the element block is 64-byte aligned.  The
 *       elements are not initialised.  NULL when W < 1, H < 1 or memory runs
 *       out.  Free with handmade_aligned_free (core/amalloc.h).
 *   fftw_zeroMem2D(W, H, a)
 *       Sets the H*P floats from the start of row 0 to zero.
 *   fftw3_alloc(D0, D1, D2) -> float ***
 *       D0 pointers to D0 tables of D1 row pointers, then D0*D1 contiguous
 *       rows of 2*(D2/2 + 1) floats (64-byte aligned), one block.  NULL on
 *       a size < 1 or when memory runs out.
 *   fftw3_zeroMem(D0, D1, D2, unused, a)
 *       Sets the D0*D1*2*(D2/2 + 1) floats from the first row on to zero;
 *       the fourth argument is not read.
 *   amallocFFTTomo(elemSize, fill, nDims, d0, ...)
 *       A 1- to 6-dimensional array in one block from
 *       handmade_aligned_malloc: the pointer tables (d0 pointers, then
 *       d0*d1 pointers, ... down to d0*...*d(nDims-2)), unpadded, then the
 *       d0*...*d(nDims-1) elements of elemSize bytes, row-major.  With
 *       nDims = 1 the returned pointer is the element block.  When fill is
 *       not NULL every element is set to the elemSize bytes it points to.
 *       The sizes are ints, outermost first.  NULL when nDims is outside
 *       1..6, elemSize or a size is < 1, or memory runs out.  Unlike the
 *       arrays above the element block is not guaranteed 64-byte aligned.
 *
 *   The kernels read and write a padded array as one contiguous run of
 *   H*P floats starting at row 0: hand them arrays from the allocators
 *   above, never a row table over other memory.
 *
 * CORRELATION AND ITS LAYOUT
 *   For windows A and B of H rows and W columns the kernels compute the
 *   circular cross-correlation, as a plain sum of products:
 *
 *       R[r][c] = sum_{y,x} A[(y + r) mod H][(x + c) mod W] * B[y][x]
 *
 *   The zero shift is element [0][0]; there is no quadrant swap: row r
 *   holds vertical shift r for r < H/2 and r - H above it, columns
 *   likewise.  When A's pattern is B's moved by (dy, dx), i.e.
 *   A[y][x] = B[y - dy][x - dx], the maximum lies at R[dy mod H][dx mod W].
 *   Internally the spectrum product a*conj(b) is scaled by 1/(H*W), so the
 *   unnormalised inverse transform yields exactly the sum above.
 *
 * PLANS AND THE MODE PROTOCOL
 *   The caller holds the FFTW plans (fftwf_plan handles, passed by address)
 *   and drives each kernel through its last argument:
 *       mode 0   create the plans on the arrays given (FFTW_ESTIMATE, in
 *                place; the arrays' contents are not read, except that the
 *                fixed operand of some kernels is transformed once here);
 *                0 on success; on any failure the plans already made are
 *                destroyed, every handle is set to NULL and
 *                KY_FFT_ERR_PLAN is returned.
 *       mode 1   run: correlate the current contents; KY_FFT_ERR_NOT_READY
 *                (nothing touched) when a handle is NULL (set-up failed or
 *                already released) or an argument is invalid.  No
 *                allocation, no planning.
 *       mode -1  destroy every non-NULL handle and set it to NULL; releasing
 *                twice is harmless.  Returns 0.
 *       other    KY_FFT_ERR_MODE, nothing touched.
 *   A plan is bound to the array it was made on: between mode 0 and mode -1
 *   keep the same arrays (their contents may change freely).  Creation and
 *   destruction run under the program-wide lock (core/kovra_lock.h), so
 *   several threads may set up and release their own plan sets at once;
 *   mode 1 takes no lock and may run concurrently on different plan sets
 *   and arrays.  No kernel prints anything.
 *
 *   Cross_CorrConPlan(A, B, H, W, &pA, &pB, &pInv, mode)
 *       Plans: forward of A, forward of B, inverse on B.  Mode 1 leaves R in
 *       B (first W floats of each row); A keeps its spectrum.
 *   Cross_CorrConPlanUnaFissa(A, B, H, W, &pA, &pB, &pInv, mode)
 *       Many windows A against one fixed template B.  Plans: forward of A,
 *       forward of B, inverse on A.  Mode 0 also transforms B once (B must
 *       hold the template then and must not be written afterwards).  Mode 1
 *       leaves R of (A, template) in A.
 *   Cross_DoppiaCorrConPlan(A, B, S, T, H, W, &pA, &pB, &pInvB, &pS, &pT,
 *                           &pInvS, mode)
 *       Double correlation normalised by a correlated energy map.  Plans:
 *       forward of A, B, S, T, inverse on B, inverse on S (handles in the
 *       argument order above).  Mode 0 also transforms T once.  Mode 1
 *       transforms A, B and S (not T: T's spectrum is read from the array
 *       passed in that call), forms corr(A, B) in B and corr(S, T) in S and
 *       then sets B[y][x] = B[y][x] / sqrt(S[y][x]); where S[y][x] <= 0 (or
 *       not a number) B[y][x] is set to 0.
 *   Cross_CorrConPlan1D(a, b, n, &pa, &pb, &pInv, mode)
 *       Vectors of at least 2*(n/2 + 1) floats; r[k] = sum_m a[(m+k) mod n]
 *       * b[m] lands in b.
 *   Cross_CorrConPlan1DPreeCalcIn2(a, b, n, &pF, &pI, mode)
 *       b is the fixed operand: mode 0 transforms it once with a temporary
 *       plan (when that plan cannot be made, KY_FFT_ERR_PLAN and b
 *       untouched), then makes the forward and inverse plans on a.  Mode 1 leaves corr(a, b) in a.
 *   Cross_CorrConPlan3D(A, B, D0, D1, D2, &pA, &pB, &pInv, mode)
 *       Padded 3-D arrays (fftw3_alloc); shift (i, j, k) at B[i][j][k].
 *   Cross_CorrConPlan3D_Filt(A, B, S, T, D0, D1, D2, &pA, &pB, &pInvB,
 *                            &pT, &pS, &pInvS, mode)
 *       Plans: forward of A, B, inverse on B, forward of T, S, inverse on S.
 *       Mode 0 also transforms T once.  Mode 1: corr(A, B) in B and
 *       corr(T, S) in S (S is the conjugated operand here), then
 *       B = B / sqrt(S) where S > 0 and B = 0 elsewhere.
 *
 * WINDOW NORMALISATION
 *   Windows are row tables (H rows, W columns, from 0); only the first W
 *   elements of each row are used, so padded FFT arrays are accepted.
 *
 *   NormalizzaFFT(A, B, H, W, minMeanSquare, minMean) -> 0 or -10
 *       Removes each window's mean and scales both by the same factor
 *       (1/(EA*EB))^(1/4), EA and EB the energies of the mean-free windows,
 *       so that sum A*B afterwards is the correlation coefficient of the
 *       couple.  Returns -10, leaving both windows untouched, when a
 *       window's mean square is below minMeanSquare or its mean below
 *       minMean (strict comparisons), or when a window carries no usable
 *       energy (a constant window: EA*EB <= 0, or a factor that is not
 *       finite).  An empty couple (H or W < 1) returns 0, nothing changed.
 *   normalizzSingleVectForFFT(v, n), normalizzSingleMatForFFT(a, H, W),
 *   normalizzSingleMatForFFTOutOfPlace(src, dst, H, W),
 *   dNormalizzSingleMatForFFT(a, H, W) (double matrix) -> 0 or -10
 *       Scale one window to zero mean and unit energy (sum of squares 1):
 *       x <- (x - mean) / sqrt(sum (x - mean)^2), sums in double precision.
 *       The out-of-place variant writes to dst and leaves src unchanged.
 *       A window with no energy (all values equal) is set to 0 (written to
 *       dst for the out-of-place variant) and -10 is returned.  Sizes < 1:
 *       0, nothing changed.
 *
 *   All normalisers are pure functions of their arguments and may run on
 *   different windows from several threads at once.
 */
#ifndef KOVRA_FFTCORR_H
#define KOVRA_FFTCORR_H

#include <fftw3.h>

#include "core/kovra_types.h"

/* Codes of the correlation kernels (all -1, one name per meaning). */
#define KY_FFT_ERR_PLAN (-1)      /* mode 0: bad arguments or a plan could not be made */
#define KY_FFT_ERR_NOT_READY (-1) /* mode 1: a plan is missing or an argument is invalid */
#define KY_FFT_ERR_MODE (-1)      /* a mode other than 0, 1 and -1 */

/* Return code of the normalisers for a window that cannot be normalised. */
#define KY_FFT_NORM_REJECTED (-10)

KY_EXTERN_C_BEGIN

/* Padded FFT arrays. */
KY_EXPORT float **fftw_alloc2D(int W, int H);
KY_EXPORT void fftw_zeroMem2D(int W, int H, float **a);
KY_EXPORT float ***fftw3_alloc(int D0, int D1, int D2);
KY_EXPORT void fftw3_zeroMem(int D0, int D1, int D2, int unused, float ***a);
KY_EXPORT void *amallocFFTTomo(int elemSize, const void *fill, int nDims, int d0, ...);

/* Correlation kernels (mode 0 create, 1 run, -1 destroy). */
KY_EXPORT int Cross_CorrConPlan(float **A, float **B, int H, int W, fftwf_plan *pA, fftwf_plan *pB,
                                fftwf_plan *pInv, int mode);
KY_EXPORT int Cross_CorrConPlanUnaFissa(float **A, float **B, int H, int W, fftwf_plan *pA,
                                        fftwf_plan *pB, fftwf_plan *pInv, int mode);
KY_EXPORT int Cross_DoppiaCorrConPlan(float **A, float **B, float **S, float **T, int H, int W,
                                      fftwf_plan *pA, fftwf_plan *pB, fftwf_plan *pInvB,
                                      fftwf_plan *pS, fftwf_plan *pT, fftwf_plan *pInvS, int mode);
KY_EXPORT int Cross_CorrConPlan1D(float *a, float *b, int n, fftwf_plan *pa, fftwf_plan *pb,
                                  fftwf_plan *pInv, int mode);
KY_EXPORT int Cross_CorrConPlan1DPreeCalcIn2(float *a, float *b, int n, fftwf_plan *pF,
                                             fftwf_plan *pI, int mode);
KY_EXPORT int Cross_CorrConPlan3D(float ***A, float ***B, int D0, int D1, int D2, fftwf_plan *pA,
                                  fftwf_plan *pB, fftwf_plan *pInv, int mode);
KY_EXPORT int Cross_CorrConPlan3D_Filt(float ***A, float ***B, float ***S, float ***T, int D0,
                                       int D1, int D2, fftwf_plan *pA, fftwf_plan *pB,
                                       fftwf_plan *pInvB, fftwf_plan *pT, fftwf_plan *pS,
                                       fftwf_plan *pInvS, int mode);

/* Window normalisation. */
KY_EXPORT int NormalizzaFFT(float **A, float **B, int H, int W, float minMeanSquare, float minMean);
KY_EXPORT int normalizzSingleVectForFFT(float *v, int n);
KY_EXPORT int normalizzSingleMatForFFT(float **a, int H, int W);
KY_EXPORT int normalizzSingleMatForFFTOutOfPlace(float **source, float **destination, int H, int W);
KY_EXPORT int dNormalizzSingleMatForFFT(double **a, int H, int W);

KY_EXTERN_C_END

#endif /* KOVRA_FFTCORR_H */
