/* 3-D B-spline evaluation and pre-interpolation over two axes. */
#include <cmath>

#include "kernels/bspline.h"
#include "kernels/bspline3d.h"

namespace {

// kMaxDegree sizes the 21-entry stack arrays of InterpolatedValue_3D, so the evaluator rejects any
// larger degree before it fills them.
constexpr long kMaxDegree = 20;

/* Positions farther out than this cannot reach any volume and would not fit
 * the 32-bit base index. */
constexpr float kPositionLimit = 1.0e9f;

/* Base index of a position: floor for odd degrees, floor(v + 1/2) for even
 * ones (|v| below kPositionLimit). */
inline long baseIndex(float v, long degree) {
  // Even degrees round to the nearest sample. For v = 3.7, degree 2 gives floor(4.2) = 4 and an
  // offset of -0.3, while degree 3 gives floor(3.7) = 3 and an offset of 0.7.
  return (long)std::floor((degree & 1) ? v : v + 0.5f);
}

/* One whole-sample reflection (the caller has checked that one is enough). */
inline long mirrorOnce(long k, long size) {
  const long a = k < 0 ? -k : k;
  // Only correct for -size < k <= 2 size - 2. With size 5: k = -2 gives 2, k = 6 gives 8 - 6 = 2,
  // and k = 8 gives 0.
  return a < size ? a : 2 * size - 2 - a;
}

/* Whole-sample mirror repeated as often as needed: every index lands in
 * 0 .. size-1 (the same as mirrorOnce within one reflection). */
inline long mirrorAny(long k, long size) {
  // A single sample would make the period 0 and divide by zero, so every index maps to sample 0.
  if (size <= 1) return 0;
  const long period = 2 * size - 2;
  // With size 4 the period is 6. k = 9 gives 3, which stays 3; k = -5 gives 5, which becomes 1; k
  // = 10 gives 4, which becomes 2.
  long a = (k < 0 ? -k : k) % period;
  return a < size ? a : period - a;
}

/* Support indices of one axis for the evaluator; false when the support
 * leaves the single-reflection range. */
inline bool supportIndices(long first, long n, long size, long *idx) {
  // When the whole support lies inside the volume, the indices are simply consecutive and need no
  // mirroring.
  if (first >= 0 && first + n < size) {
    for (long i = 0; i <= n; ++i) idx[i] = first + i;
    return true;
  }
  // With size 5 and n = 3, first = -4 is accepted (indices 4, 3, 2, 1) but -5 is rejected. A last
  // index of 8 still maps to 0, while 9 is rejected. A size of 1 fails this test for every first
  // index.
  if (first <= -size || first + n > 2 * size - 2) return false;
  for (long i = 0; i <= n; ++i) idx[i] = mirrorOnce(first + i, size);
  return true;
}

/* Clamped base index of the pre-interpolation routines. */
inline long clampedBase(float v, long n, long size) {
  // NaN fails the comparison and, since NaN > 0 is false, lands on 0. +inf lands on size-1 and
  // -inf on 0.
  if (!(std::fabs(v) < kPositionLimit)) return v > 0.0f ? size - 1 : 0;
  const long b = baseIndex(v, n);
  // The clamp only bounds far positions; mirrorAny then folds their support back into the volume.
  if (b < -n) return 0;
  if (b > size + n) return size - 1;
  return b;
}

/* Support indices of one axis for the pre-interpolation (always valid). */
inline void preIntIndices(float v, long n, long size, long *idx) {
  const long first = clampedBase(v, n, size) - n / 2;
  for (long i = 0; i <= n; ++i) idx[i] = mirrorAny(first + i, size);
}

}  // namespace

extern "C" float InterpolatedValue_3D(float ***coef, long width, long height, long depth,
                                      long degree, float x, float y, float z) {
  const long n = degree;
  // The degree is checked before the fixed-size index and weight arrays are used.
  if (n < 2 || n > kMaxDegree || !coef || width < 1 || height < 1 || depth < 1) return 0.0f;
  if (!(std::fabs(x) < kPositionLimit) || !(std::fabs(y) < kPositionLimit) ||
      !(std::fabs(z) < kPositionLimit))
    return 0.0f;
  const long ix = baseIndex(x, n), iy = baseIndex(y, n), iz = baseIndex(z, n);
  long cx[kMaxDegree + 1], cy[kMaxDegree + 1], cz[kMaxDegree + 1];
  // If any single axis leaves the single-reflection range, the whole value is 0.0.
  if (!supportIndices(ix - n / 2, n, width, cx) || !supportIndices(iy - n / 2, n, height, cy) ||
      !supportIndices(iz - n / 2, n, depth, cz))
    return 0.0f;
  float wx[kMaxDegree + 1], wy[kMaxDegree + 1], wz[kMaxDegree + 1];
  // The degree and the arrays were validated above, so CalcolaPesi's error returns cannot occur
  // here and are not checked.
  CalcolaPesi(wx, n, x - (float)ix);
  CalcolaPesi(wy, n, y - (float)iy);
  CalcolaPesi(wz, n, z - (float)iz);
  float sum = 0.0f;
  // The loops go y, then x, then z innermost. That order walks each contiguous z line, and the
  // sums are accumulated z first, then x, then y.
  for (long j = 0; j <= n; ++j) {
    float *const *plane = coef[cy[j]];
    float sx = 0.0f;
    for (long i = 0; i <= n; ++i) {
      const float *line = plane[cx[i]];
      float sz = 0.0f;
      for (long k = 0; k <= n; ++k) sz += wz[k] * line[cz[k]];
      sx += wx[i] * sz;
    }
    sum += wy[j] * sx;
  }
  return sum;
}

extern "C" void SetFunction_InterpolatedValue_3D(int, long, long, long,
                                                 fptrInterpolatedValue_3D *out) {
  // The evaluator keeps no state, so the degree and sizes passed here are ignored.
  if (out) *out = InterpolatedValue_3D;
}

extern "C" float Spost_BSpline1(float ***coef, int width, int height, int depth, int degree,
                                float x, float y, float z) {
  // The int arguments widen to long; the result is exactly InterpolatedValue_3D's.
  return InterpolatedValue_3D(coef, width, height, depth, degree, x, y, z);
}

extern "C" float BS_PreInt2D(float ***v, long width, long height, long depth, float *out,
                             const float *wX, const float *wZ, long *idxX, long *idxY,
                             long *idxZ, long degree, float x, float y, float z) {
  const long n = degree;
  // 0.0 is returned on both rejection and success; the results exist only in out.
  if (n < 0 || !v || !out || !wX || !wZ || !idxX || !idxY || !idxZ || width < 1 ||
      height < 1 || depth < 1)
    return 0.0f;
  preIntIndices(x, n, width, idxX);
  preIntIndices(y, n, height, idxY);
  preIntIndices(z, n, depth, idxZ);
  // Entry k belongs to y support line k. Along it, x is weighted by wX (index j) and z by wZ
  // (index i).
  for (long k = 0; k <= n; ++k) {
    float *const *plane = v[idxY[k]];
    float s = 0.0f;
    for (long j = 0; j <= n; ++j) {
      const float *line = plane[idxX[j]];
      float sz = 0.0f;
      for (long i = 0; i <= n; ++i) sz += wZ[i] * line[idxZ[i]];
      s += wX[j] * sz;
    }
    out[k] = s;
  }
  return 0.0f;
}

extern "C" void BS_PreInt2Dz_uvw(float ***u, float ***v, float ***w, long width, long height,
                                 long depth, float *outU, float *outV, float *outW,
                                 const float *wX, const float *wY, long *idxX, long *idxY,
                                 long *idxZ, long degree, float x, float y, float z) {
  const long n = degree;
  if (n < 0 || !u || !v || !w || !outU || !outV || !outW || !wX || !wY || !idxX || !idxY ||
      !idxZ || width < 1 || height < 1 || depth < 1)
    return;
  preIntIndices(x, n, width, idxX);
  preIntIndices(y, n, height, idxY);
  preIntIndices(z, n, depth, idxZ);
  // Entry k belongs to z support plane k. The three volumes share the same indices and weights, so
  // each loop level reads all three together.
  for (long k = 0; k <= n; ++k) {
    const long zk = idxZ[k];
    float su = 0.0f, sv = 0.0f, sw = 0.0f;
    for (long j = 0; j <= n; ++j) {
      const long yj = idxY[j];
      float tu = 0.0f, tv = 0.0f, tw = 0.0f;
      for (long i = 0; i <= n; ++i) {
        const long xi = idxX[i];
        tu += wX[i] * u[yj][xi][zk];
        tv += wX[i] * v[yj][xi][zk];
        tw += wX[i] * w[yj][xi][zk];
      }
      su += wY[j] * tu;
      sv += wY[j] * tv;
      sw += wY[j] * tw;
    }
    outU[k] = su;
    outV[k] = sv;
    outW[k] = sw;
  }
}

extern "C" float BS_Int1D(const float *a, const float *w, long degree) {
  if (degree < 0 || !a || !w) return 0.0f;
  float s = 0.0f;
  for (long k = 0; k <= degree; ++k) s += w[k] * a[k];
  return s;
}

extern "C" void BS_Int1D_uvw(const float *a, const float *b, const float *c, const float *w,
                             float *ra, float *rb, float *rc, long degree) {
  // A null a, b, c or w, or a negative degree, makes BS_Int1D yield 0.0 for that result.
  if (!ra || !rb || !rc) return;
  *ra = BS_Int1D(a, w, degree);
  *rb = BS_Int1D(b, w, degree);
  *rc = BS_Int1D(c, w, degree);
}

extern "C" void SetFunctions_Extrapolate_Vel_BSpline(int, fptrBS_Int1D_uvw *int1D,
                                                     fptrBS_PreInt2Dz_uvw *preInt2D,
                                                     fptrCalcolaPesi *weights) {
  // Each location is written only if it is non-null, and the degree is ignored.
  if (int1D) *int1D = BS_Int1D_uvw;
  if (preInt2D) *preInt2D = BS_PreInt2Dz_uvw;
  if (weights) *weights = CalcolaPesi;
}
