/* Shifted-linear interpolation: a causal prefilter along rows and columns
 * and a bilinear evaluator on the coefficients, shifted by tau. */
#include <cmath>

#include "core/amalloc.h"
#include "kernels/bspline.h"

namespace {

constexpr float kTau = 0.21132487f;   /* (3 - sqrt 3) / 6 */
constexpr float kGain = 1.2679492f;   /* 3 - sqrt 3 */
constexpr float kPole = -0.2679492f;  /* sqrt 3 - 2 */

/* c[0] = s[0], c[k] = gain s[k] + pole c[k-1], over n values with stride. */
void filterLine(float *line, long n, long stride, float *scratch) {
  for (long k = 0; k < n; ++k) scratch[k] = line[k * stride];
  for (long k = 1; k < n; ++k) scratch[k] = std::fma(kPole, scratch[k - 1], kGain * scratch[k]);
  for (long k = 0; k < n; ++k) line[k * stride] = scratch[k];
}

/* Column (or row) pair and fraction for a shifted position p along an
 * axis of `size` samples. */
void axisPosition(float p, long size, long *a, long *b, float *frac) {
  long base;
  float f;
  if (p < -2.0f) { /* far before the start (floor(p) < -2) */
    base = 0;
    f = 0.0f;
  } else if (p >= (float)size + 3.0f) { /* far beyond the end (floor(p) > size + 2) */
    base = size - 1;
    f = 0.0f;
  } else {
    base = (long)std::floor(p);
    f = p - (float)base;
  }
  auto clampIndex = [size](long i) { return i < 0 ? 0 : (i > size - 1 ? size - 1 : i); };
  *a = clampIndex(base);
  *b = clampIndex(base + 1);
  *frac = f;
}

}  // namespace

extern "C" int SamplesToCoefficientsLinear(float *image, long width, long height) {
  if (width <= 0 || height < 1) return 0;
  if (!image) return BSPLINE_ERR_ARGS;
  float *scratch = static_cast<float *>(handmade_aligned_malloc((size_t)width * sizeof(float), 64));
  if (!scratch) return BSPLINE_ERR_MEMORY;
  if (width > 1)
    for (long y = 0; y < height; ++y) filterLine(image + y * width, width, 1, scratch);
  handmade_aligned_free(scratch);
  scratch = static_cast<float *>(handmade_aligned_malloc((size_t)height * sizeof(float), 64));
  if (!scratch) return BSPLINE_ERR_MEMORY;
  if (height > 1)
    for (long x = 0; x < width; ++x) filterLine(image + x, height, width, scratch);
  handmade_aligned_free(scratch);
  return 0;
}

extern "C" float InterpolatedValueLinear(const float *coef, long width, long height, float x,
                                         float y) {
  if (!coef || width < 1 || height < 1) return 0.0f;
  if (std::isnan(x) || std::isnan(y)) return 0.0f;
  long i0, i1, j0, j1;
  float fx, fy;
  axisPosition(x - kTau, width, &i0, &i1, &fx);
  axisPosition(y - kTau, height, &j0, &j1, &fy);
  const float *r0 = coef + j0 * width, *r1 = coef + j1 * width;
  return (1.0f - fy) * ((1.0f - fx) * r0[i0] + fx * r0[i1]) +
         fy * ((1.0f - fx) * r1[i0] + fx * r1[i1]);
}
