/* Polynomial camera models: general, rational and tensor-product. */
#include <cmath>
#include <limits>

#include "mapping/mapping_priv.h"

namespace {

/* Degree limit stored as a real: truncated in double precision, rounded to
 * the nearest integer in single precision (both agree on whole numbers). */
inline int limitOf(double v) { return static_cast<int>(v); }
// Rounding instead of truncating keeps a stored 2.9999998f at 3 rather than 2.
inline int limitOf(float v) { return static_cast<int>(std::floor(v + 0.5f)); }

// dx, dy and dz are the per-variable degree limits from cost[1..3]. D caps i + j + k and defaults
// to the largest limit.
struct Limits {
  int dx, dy, dz, D;
};

template <typename T>
inline Limits readLimits(const T *cost) {
  Limits l{limitOf(cost[1]), limitOf(cost[2]), limitOf(cost[3]), 0};
  l.D = l.dx > l.dy ? l.dx : l.dy;
  if (l.dz > l.D) l.D = l.dz;
  return l;
}

inline int imin(int a, int b) { return a < b ? a : b; }

/* Number of monomials in the order of the general polynomial. */
int termCount(const Limits &l) {
  // Any negative limit yields no terms. For example, with dx = dy = dz = 1 and D = 1, the counts
  // per (k, j) are 2 (1, x), 1 (y) and 1 (z), giving n = 4.
  if (l.dz < 0 || l.dy < 0 || l.dx < 0) return 0;
  int n = 0;
  for (int k = 0; k <= l.dz; ++k) {
    const int jm = imin(l.dy, l.D - k);
    for (int j = 0; j <= jm; ++j) {
      const int im = imin(l.dx, l.D - k - j);
      // With D taken from the row (Fast variants), D - k - j can fall below 0. The guard keeps the
      // count in step with the evaluation loops, which simply run zero times there.
      if (im >= 0) n += im + 1;
    }
  }
  return n;
}

/* General polynomial with n terms and total degree D. */
template <typename T>
void evalPGen(T x, T y, T z, T *X, T *Y, const T *cost, const Limits &l, int n) {
  // Terms are ordered with z outermost and x innermost. Each power is built by one multiply per
  // step, not by pow. X coefficients start at cost[4] and Y coefficients n entries later. With dz
  // < 0 the result is (0, 0).
  T sx = 0, sy = 0;
  if (l.dz >= 0) {
    const T *cx = cost + 4, *cy = cost + 4 + n;
    int t = 0;
    T zp = 1;
    for (int k = 0; k <= l.dz; ++k) {
      T yp = zp;
      const int jm = imin(l.dy, l.D - k);
      for (int j = 0; j <= jm; ++j) {
        T xp = yp;
        const int im = imin(l.dx, l.D - k - j);
        for (int i = 0; i <= im; ++i, ++t) {
          sx = kymap::fmaT(xp, cx[t], sx);
          sy = kymap::fmaT(xp, cy[t], sy);
          xp *= x;
        }
        yp *= y;
      }
      zp *= z;
    }
  }
  *X = sx;
  *Y = sy;
}

/* Rational polynomial: numerators over 1 + sum of c_t * term_t. */
template <typename T>
void evalRGen(T x, T y, T z, T *X, T *Y, const T *cost, const Limits &l, int n) {
  // With no terms the denominator would be empty, so both outputs are NaN.
  if (l.dz < 0) {
    *X = *Y = std::numeric_limits<T>::quiet_NaN();
    return;
  }
  // cd is placed so that cd[t] = cost[2n + 3 + t]. cd[0] would be the last Y coefficient, so term
  // 0 is skipped and the constant of the denominator stays 1. The denominator coefficients fill
  // cost[2n + 4 .. 3n + 2].
  const T *cx = cost + 4, *cy = cost + 4 + n, *cd = cost + 2 * n + 3;
  T nx = 0, ny = 0, den = 0;
  int t = 0;
  T zp = 1;
  for (int k = 0; k <= l.dz; ++k) {
    T yp = zp;
    const int jm = imin(l.dy, l.D - k);
    for (int j = 0; j <= jm; ++j) {
      T xp = yp;
      const int im = imin(l.dx, l.D - k - j);
      for (int i = 0; i <= im; ++i, ++t) {
        nx = kymap::fmaT(xp, cx[t], nx);
        ny = kymap::fmaT(xp, cy[t], ny);
        // At t = 0, xp is 1, so this adds the fixed constant.
        den = (t == 0) ? den + xp : kymap::fmaT(xp, cd[t], den);
        xp *= x;
      }
      yp *= y;
    }
    zp *= z;
  }
  *X = nx / den;
  *Y = ny / den;
}

// Full tensor product with no total-degree cap: every i <= dx, j <= dy, k <= dz. For example, with
// dx = dy = dz = 1 there are N = 8 terms, with X coefficients at cost[4..11] and Y at
// cost[12..19].
template <typename T>
void evalTriPGen(T x, T y, T z, T *X, T *Y, const T *cost) {
  const Limits l = readLimits(cost);
  T sx = 0, sy = 0;
  if (l.dx >= 0 && l.dy >= 0 && l.dz >= 0) {
    const int N = (l.dx + 1) * (l.dy + 1) * (l.dz + 1);
    const T *cx = cost + 4, *cy = cost + 4 + N;
    int t = 0;
    T zp = 1;
    for (int k = 0; k <= l.dz; ++k) {
      T yp = zp;
      for (int j = 0; j <= l.dy; ++j) {
        T xp = yp;
        for (int i = 0; i <= l.dx; ++i, ++t) {
          sx = kymap::fmaT(xp, cx[t], sx);
          sy = kymap::fmaT(xp, cy[t], sy);
          xp *= x;
        }
        yp *= y;
      }
      zp *= z;
    }
  }
  *X = sx;
  *Y = sy;
}

/* Fast variants: n from [0], D from the entry after the coefficients. */
inline int countOf(double v) { return v > 0 ? static_cast<int>(v) : 0; }
// Non-positive stored counts give zero terms.
inline int countOf(float v) { return v > 0 ? static_cast<int>(std::floor(v + 0.5f)) : 0; }

template <typename T>
Limits fastLimits(const T *cost, int dIndex) {
  // Per-axis limits still come from cost[1..3], but D is read from the slot initPoly filled, not
  // recomputed.
  Limits l = readLimits(cost);
  l.D = limitOf(cost[dIndex]);
  return l;
}

template <typename T>
int initPoly(T *cost, bool rational) {
  const Limits l = readLimits(cost);
  const int n = termCount(l);
  cost[0] = static_cast<T>(n);
  cost[rational ? 3 * n + 3 : 2 * n + 4] = static_cast<T>(l.D);
  return 0;
}

}  // namespace

KY_EXTERN_C_BEGIN

int PGen(double x, double y, double z, double *X, double *Y, double *cost) {
  // Recomputes n from the limits on each call, so it needs no initialisation. The Fast twin trusts
  // cost[0] instead.
  const Limits l = readLimits(cost);
  evalPGen(x, y, z, X, Y, cost, l, termCount(l));
  return 0;
}

int PGenFast(double x, double y, double z, double *X, double *Y, double *cost) {
  const int n = countOf(cost[0]);
  evalPGen(x, y, z, X, Y, cost, fastLimits(cost, 2 * n + 4), n);
  return 0;
}

int FPGen(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y, Vok_Real *cost) {
  const Limits l = readLimits(cost);
  evalPGen(x, y, z, X, Y, cost, l, termCount(l));
  return 0;
}

int FPGenFast(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y, Vok_Real *cost) {
  const int n = countOf(cost[0]);
  evalPGen(x, y, z, X, Y, cost, fastLimits(cost, 2 * n + 4), n);
  return 0;
}

int RGen(double x, double y, double z, double *X, double *Y, double *cost) {
  const Limits l = readLimits(cost);
  evalRGen(x, y, z, X, Y, cost, l, termCount(l));
  return 0;
}

int RGenFast(double x, double y, double z, double *X, double *Y, double *cost) {
  const int n = countOf(cost[0]);
  evalRGen(x, y, z, X, Y, cost, fastLimits(cost, 3 * n + 3), n);
  return 0;
}

int FRGen(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y, Vok_Real *cost) {
  const Limits l = readLimits(cost);
  evalRGen(x, y, z, X, Y, cost, l, termCount(l));
  return 0;
}

int FRGenFast(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y, Vok_Real *cost) {
  const int n = countOf(cost[0]);
  evalRGen(x, y, z, X, Y, cost, fastLimits(cost, 3 * n + 3), n);
  return 0;
}

int TriPGen(double x, double y, double z, double *X, double *Y, double *cost) {
  evalTriPGen(x, y, z, X, Y, cost);
  return 0;
}

int FTriPGen(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y, Vok_Real *cost) {
  evalTriPGen(x, y, z, X, Y, cost);
  return 0;
}

int InitPGen(double *cost) { return initPoly(cost, false); }
int InitRGen(double *cost) { return initPoly(cost, true); }
int FInitPGen(Vok_Real *cost) { return initPoly(cost, false); }
int FInitRGen(Vok_Real *cost) { return initPoly(cost, true); }

KY_EXTERN_C_END
