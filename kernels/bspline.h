/* Kovra - B-spline prefilter, interpolation and weights of images.
 *
 * Images are row-major float arrays, `width` samples per row and `height`
 * rows, the sample of column x and row y at index y*width + x.  The
 * prefilters overwrite the samples with the coefficients of the
 * interpolating spline
 *     f(x, y) = sum_k sum_l c[l][k] b(x - k) b(y - l),
 * b the centred B-spline of the degree, with the samples extended past the
 * borders by whole-sample mirroring (index -k stands for k, index
 * width-1+k for width-1-k; the border sample is not repeated).
 *
 * Degrees run from 2 to 20.  A degree outside that range makes the
 * prefilter and the pole table print "Invalid spline degree" on standard
 * output and return BSPLINE_ERR_DEGREE (-2), and the weight routines print
 * it and return BSPLINE_ERR_WEIGHTS (-1); nothing is written then.
 *
 * Usage: prefilter once (SamplesToCoefficients, on a copy of the image if
 * the samples are still needed), take the evaluator of the degree and image
 * size from SetFunction_InterpolatedValue_2D, and evaluate any number of
 * positions with it.  The shifted-linear scheme (SamplesToCoefficientsLinear
 * + InterpolatedValueLinear) is a cheap prefiltered linear interpolation.
 *
 * Functions
 *   SamplesToCoefficients(image, width, height, degree)
 *       image -> its B-spline coefficients, in place, rows then columns,
 *       split over the OpenMP threads (each with its own 64-byte aligned
 *       line buffers).  0; BSPLINE_ERR_MEMORY when line buffers cannot be
 *       allocated (every thread agrees before any work, so the image is
 *       then untouched); BSPLINE_ERR_ARGS for negative sizes or a NULL
 *       image; BSPLINE_ERR_DEGREE for an invalid degree.
 *   ConvertToInterpolationCoefficients(c, length, poles, nPoles, tolerance)
 *       one line in place, single precision: gain, then for each pole a
 *       causal start (truncated series when the horizon
 *       ceil(ln tol / ln|z|) is shorter than the line, else the full mirror
 *       sum), causal recursion, anticausal start and recursion.  A line of
 *       length 1 (or less) is left as it is.
 *   Init_Poles(poles, &nPoles, degree)
 *       writes the floor(degree/2) poles (nearest -1 first; the floats
 *       nearest to the roots in (-1, 0) of sum_k b(k) z^k) and their count;
 *       0 or BSPLINE_ERR_DEGREE.  Degree 2: -0.171572879, degree 3: -0.267949194.
 *   InterpolatedValue_2D(coef, width, height, degree, x, y)
 *       the spline at column position x, row position y.  Base index
 *       floor(x) for odd degrees, floor(x + 0.5) for even ones; support of
 *       degree+1 columns and rows around it, mirrored once at the borders;
 *       the sum over each support row of weight x coefficient, then over
 *       the rows of row weight x row sum, each from 0.0 with one fused
 *       multiply-add (one rounding) per term.
 *       0.0 when the support leaves the single-reflection range (any index
 *       <= -size or > 2 size - 2), for a degree outside 2..20, or for a
 *       position that is not finite.
 *   SetFunction_InterpolatedValue_2D(degree, width, height)
 *       the evaluator to use for that degree and image size (it computes
 *       the values of InterpolatedValue_2D and keeps no state, so one
 *       evaluator may serve images of any size at once).
 *   CalcolaPesi(w, degree, t) / dCalcolaPesi(w, degree, t)
 *       w[k] = b(t + floor(degree/2) - k), k = 0 .. degree, in float /
 *       double; t in [0, 1) for odd degrees, [-1/2, 1/2] for even ones.
 *       CalcolaPesi works in float up to degree 5 and in double, rounded
 *       to float, above; dCalcolaPesi in double.  Degrees 2 to 7 from
 *       closed forms (one polynomial per weight on the interval, those of
 *       degrees 4 to 7 in mirror pairs about its middle, the two end
 *       weights as powers, so none is negative), higher degrees by the de
 *       Boor recursion (sums of positive terms, stable up to degree 20).
 *       0, or BSPLINE_ERR_WEIGHTS for an invalid degree or a NULL w.
 *   SamplesToCoefficientsLinear(image, width, height)
 *       shifted-linear prefilter in place (c[0] = s[0],
 *       c[k] = 1.2679492 s[k] - 0.2679492 c[k-1] along the rows, then down
 *       the columns); 0, or BSPLINE_ERR_MEMORY when a scratch line cannot be
 *       allocated (when the second fails the rows are already filtered).  Widths
 *       below 1 or heights below 1 leave the image unchanged.
 *   InterpolatedValueLinear(coef, width, height, x, y)
 *       bilinear interpolation of the coefficients at (x - tau, y - tau),
 *       tau = 0.21132487, indices clamped into the image.
 */
#ifndef KOVRA_BSPLINE_H
#define KOVRA_BSPLINE_H

#include "core/kovra_types.h"

/* Codes of the prefilters, the pole table and the weight routines. */
#define BSPLINE_ERR_ARGS (-1)     /* prefilter: NULL image or negative size */
#define BSPLINE_ERR_MEMORY (-1)   /* prefilter: line buffers could not be allocated */
#define BSPLINE_ERR_DEGREE (-2)   /* prefilter, pole table: degree outside 2..20 (message printed) */
#define BSPLINE_ERR_WEIGHTS (-1)  /* weight routines: degree outside 2..20 (message printed) or NULL w */
#define BSPLINE_ERR_NO_POLES (-1) /* kyBSplinePolesDouble: degree outside 2..20 or NULL poles */

KY_EXTERN_C_BEGIN

/* Signature of the 2-D evaluators. */
typedef float (*fptrInterpolatedValue_2D)(const float *coef, long width, long height,
                                          long degree, float x, float y);

KY_EXPORT int SamplesToCoefficients(float *image, long width, long height, long degree);
KY_EXPORT void ConvertToInterpolationCoefficients(float *c, long length, const float *poles,
                                                  long nPoles, float tolerance);
KY_EXPORT int Init_Poles(float *poles, long *nPoles, long degree);

KY_EXPORT float InterpolatedValue_2D(const float *coef, long width, long height, long degree,
                                     float x, float y);
KY_EXPORT fptrInterpolatedValue_2D SetFunction_InterpolatedValue_2D(int degree, long width,
                                                                    long height);

KY_EXPORT int CalcolaPesi(float *w, long degree, float t);
KY_EXPORT int dCalcolaPesi(double *w, long degree, double t);

KY_EXPORT int SamplesToCoefficientsLinear(float *image, long width, long height);
KY_EXPORT float InterpolatedValueLinear(const float *coef, long width, long height, float x,
                                        float y);

KY_EXTERN_C_END

#if defined(__cplusplus) && defined(KOVRA_BUILDING_LIBRARY)
/* Inside the library: the poles of a degree in double precision (the
 * doubles nearest the roots); returns their count, or BSPLINE_ERR_NO_POLES
 * (silently) for a degree outside 2..20. */
long kyBSplinePolesDouble(long degree, double *poles);
#endif

#ifdef __cplusplus
/* Batch evaluation (library-internal helpers of the resampling kernels and
 * predictors; the values are those of InterpolatedValue_2D bit for bit).
 *
 * kyBSplineEvalPoints: out[k] = InterpolatedValue_2D(coef, width, height,
 *   degree, x[k], y[k]) for k = 0 .. count-1, with the degree dispatched
 *   once per call instead of once per point. */
void kyBSplineEvalPoints(const float *coef, long width, long height, long degree,
                         const float *x, const float *y, float *out, long count);
/* kyBSplineEvalGrid: out[r][c] = InterpolatedValue_2D(coef, width, height,
 *   degree, xs[c], ys[r]) for r < ny, c < nx (a tensor grid of positions:
 *   the row sums are shared by every output row, so a pixel costs degree+1
 *   multiply-adds).  Runs its own OpenMP loops (one thread when nested). */
void kyBSplineEvalGrid(const float *coef, long width, long height, long degree,
                       const float *xs, long nx, const float *ys, long ny, float **out);
/* kyBSplineEvalGridPair: kyBSplineEvalGrid of two coefficient grids of one
 *   size on the same positions (coefA into outA, coefB into outB) in one
 *   parallel loop; the same values as two calls. */
void kyBSplineEvalGridPair(const float *coefA, const float *coefB, long width, long height,
                           long degree, const float *xs, long nx, const float *ys, long ny,
                           float **outA, float **outB);
/* kySamplesToCoefficientsFrom: SamplesToCoefficients on a copy of src made
 *   in coef (width x height, contiguous, not overlapping src unless equal),
 *   with the copy folded into the first filter pass; the same results and
 *   codes.  Whenever the coefficients cannot be made, coef still receives
 *   the samples of src. */
int kySamplesToCoefficientsFrom(const float *src, float *coef, long width, long height,
                                long degree);
/* kySamplesToCoefficientsPair: kySamplesToCoefficientsFrom of two images of
 *   one size (srcA into coefA, srcB into coefB) in one parallel region; the
 *   same coefficients as two calls, and the same codes (a failure leaves
 *   both coefficient images holding their samples). */
int kySamplesToCoefficientsPair(const float *srcA, float *coefA, const float *srcB, float *coefB,
                                long width, long height, long degree);
/* kySamplesToCoefficientsPair as one stage of a caller's parallel region.
 *   kyPrefilterPairPrepare, on the caller's thread before the region,
 *   takes the images and a lane buffer for each of at most teamSize
 *   threads: true when ready; false (nothing written) when the degree is
 *   not valid, an image is thinner than a block of lines or memory is
 *   short; the caller then uses kySamplesToCoefficientsPair, which gives
 *   the codes.  kyPrefilterPairInTeam is called by every thread of the
 *   region (team of at most teamSize; never outside a region, as it opens
 *   none): the rows of both images, a barrier, the columns, and no barrier
 *   at the end.  The same coefficients as kySamplesToCoefficientsPair; the
 *   sources are read only before that barrier. */
struct KyPrefilterPair {
  const float *src[2] = {nullptr, nullptr};
  float *image[2] = {nullptr, nullptr};
  long width = 0, height = 0, rowBlocks = 0, colBlocks = 0;
  double poles[10] = {};
  long nPoles = 0;
  double *block = nullptr; /* the lane buffers, released by the destructor */
  size_t perBuf = 0;
  int nBuf = 0;
  KyPrefilterPair() = default;
  KyPrefilterPair(const KyPrefilterPair &) = delete;
  KyPrefilterPair &operator=(const KyPrefilterPair &) = delete;
  ~KyPrefilterPair();
};
bool kyPrefilterPairPrepare(KyPrefilterPair &p, const float *srcA, float *coefA,
                              const float *srcB, float *coefB, long width, long height,
                              long degree, int teamSize);
void kyPrefilterPairInTeam(KyPrefilterPair &p);
#endif

#endif /* KOVRA_BSPLINE_H */
