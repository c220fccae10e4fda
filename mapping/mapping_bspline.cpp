/* B-spline camera model: forward spline, inverse spline and the Newton
 * refinement that makes the two agree. */
#include <cmath>
#include <limits>

#include "kernels/bspline.h"
#include "mapping/mapping_priv.h"

namespace {

using kymap::fmaT;
using kymap::kMaxSplineDegree;

inline int weights(double *w, long n, double t) { return dCalcolaPesi(w, n, t); }
inline int weights(float *w, long n, float t) { return CalcolaPesi(w, n, t); }

/* A count or offset stored as a real, rounded; -1 when it is not a usable
 * number. */
template <typename T>
inline long toCount(T v) {
  if (!(v > T(-1e9) && v < T(1e9))) return -1;
  return static_cast<long>(std::floor(v + T(0.5)));
}

/* Checks a degree: negative degrees give zero silently; other degrees
 * outside 2..20 are reported by the weight routine. */
template <typename T>
inline bool degreeUsable(long n) {
  if (n < 0) return false;
  if (n < 2 || n > kMaxSplineDegree) {
    T w[kMaxSplineDegree + 1];
    weights(w, n, T(0)); /* prints "Invalid spline degree" */
    return false;
  }
  return true;
}

/* One axis: base index (first coefficient of the support) and the n + 1
 * weights.  Odd degrees take floor(u), even ones round(u), so that the
 * offset stays in the range where the weights are the B-spline's; the index
 * is clamped to [n, N - 1], extending the border pieces. */
template <typename T>
inline void axis(T c, T origin, T spacing, long n, long N, long *first, T *w) {
  const T u = (c - origin) / spacing;
  const T f = (n & 1) ? std::floor(u) : std::floor(u + T(0.5));
  long i;
  if (f > T(N - 1))
    i = N - 1;
  else if (f >= T(n))
    i = static_cast<long>(f);
  else
    i = n; /* before the grid, or not a number */
  weights(w, n, u - T(i));
  *first = i - n;
}

template <typename T>
int forwardSpline(T x, T y, T z, T *X, T *Y, const T *blk) {
  *X = 0;
  *Y = 0;
  const long Kp = toCount(blk[1]), n = toCount(blk[2]);
  const long Nx = toCount(blk[3]), Ny = toCount(blk[4]), Nz = toCount(blk[5]);
  if (!degreeUsable<T>(n)) return 0;
  if (Nx <= n || Ny <= n || Nz <= n || Nx * Ny * Nz > Kp) return 0;
  T wx[kMaxSplineDegree + 1], wy[kMaxSplineDegree + 1], wz[kMaxSplineDegree + 1];
  long bx, by, bz;
  axis(x, blk[6], blk[9], n, Nx, &bx, wx);
  axis(y, blk[7], blk[10], n, Ny, &by, wy);
  axis(z, blk[8], blk[11], n, Nz, &bz, wz);
  const T *cX = blk + 12, *cY = blk + 12 + Kp;
  T sX = 0, sY = 0;
  for (long a = 0; a <= n; ++a) {
    T yX = 0, yY = 0;
    for (long b = 0; b <= n; ++b) {
      const long off = bx + (by + b) * Nx + (bz + a) * Nx * Ny;
      T xX = 0, xY = 0;
      for (long c = 0; c <= n; ++c) {
        xX = fmaT(wx[c], cX[off + c], xX);
        xY = fmaT(wx[c], cY[off + c], xY);
      }
      yX = fmaT(wy[b], xX, yX);
      yY = fmaT(wy[b], xY, yY);
    }
    sX = fmaT(wz[a], yX, sX);
    sY = fmaT(wz[a], yY, sY);
  }
  *X = sX;
  *Y = sY;
  return 0;
}

template <typename T>
int inverseSpline(T *p, const T *cost, T X, T Y) {
  p[0] = 0;
  p[1] = 0;
  const long K = toCount(cost[2]), n = toCount(cost[3]);
  const long NX = toCount(cost[4]), NY = toCount(cost[5]);
  if (!degreeUsable<T>(n)) return 0;
  if (NX <= n || NY <= n || NX * NY > K) return 0;
  T wu[kMaxSplineDegree + 1], wv[kMaxSplineDegree + 1];
  long bu, bv;
  axis(X, cost[6], cost[8], n, NX, &bu, wu);
  axis(Y, cost[7], cost[9], n, NY, &bv, wv);
  const T z = p[2];
  const T *C0 = cost + 10, *C1 = C0 + K, *C2 = C1 + K, *C3 = C2 + K;
  T sx = 0, sy = 0;
  for (long b = 0; b <= n; ++b) {
    const long off = bu + (bv + b) * NX;
    T rx = 0, ry = 0;
    for (long c = 0; c <= n; ++c) {
      const T xv = fmaT(z, C1[off + c], C0[off + c]);
      const T yv = fmaT(z, C3[off + c], C2[off + c]);
      rx = fmaT(wu[c], xv, rx);
      ry = fmaT(wu[c], yv, ry);
    }
    sx = fmaT(wv[b], rx, sx);
    sy = fmaT(wv[b], ry, sy);
  }
  p[0] = sx;
  p[1] = sy;
  return 0;
}

/* World-to-image map: forward estimate refined by Newton steps on the
 * inverse spline. */
template <typename T>
int splineModel(T x, T y, T z, T *Xo, T *Yo, const T *cost) {
  const long F = toCount(cost[1]);
  T X = 0, Y = 0;
  if (F > 0) forwardSpline(x, y, z, &X, &Y, cost + F);
  *Xo = X;
  *Yo = Y;
  const T detMin = T(static_cast<double>(1e-21f));
  const T conv = T(1e-6);
  T P[3] = {0, 0, z}, Px[3] = {0, 0, z}, Py[3] = {0, 0, z};
  inverseSpline(P, cost, X, Y);
  T step2 = std::numeric_limits<T>::infinity();
  for (int pass = 0; pass < 8; ++pass) {
    inverseSpline(Px, cost, X - T(0.1), Y);
    inverseSpline(Py, cost, X, Y - T(0.1));
    const T xX = (P[0] - Px[0]) * T(10), yX = (P[1] - Px[1]) * T(10);
    const T xY = (P[0] - Py[0]) * T(10), yY = (P[1] - Py[1]) * T(10);
    const T det = xX * yY - yX * xY;
    if (!(std::fabs(det) >= detMin) || !std::isfinite(det)) {
      kymap::countInversionFailure();
      return MAPP_ERR_SINGULAR;
    }
    bool done = false;
    for (int u = 0; u < 2 && !done; ++u) {
      const T rx = x - P[0], ry = y - P[1];
      const T dX = (yY * rx - xY * ry) / det, dY = (xX * ry - yX * rx) / det;
      X += dX;
      Y += dY;
      step2 = dX * dX + dY * dY;
      inverseSpline(P, cost, X, Y);
      done = step2 < conv;
    }
    if (done) break;
  }
  if (static_cast<double>(step2) < 0.01) {
    *Xo = X;
    *Yo = Y;
    return 0;
  }
  if (sizeof(T) == sizeof(float)) {
    *Xo = T(-100);
    *Yo = T(-100);
  } else {
    *Xo = X;
    *Yo = Y;
  }
  return MAPP_ERR_NO_CONVERGENCE;
}

}  // namespace

KY_EXTERN_C_BEGIN

int calbSplinePh(double x, double y, double z, double *X, double *Y, double *cost) {
  return splineModel(x, y, z, X, Y, cost);
}

int fCalbSplinePh(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                  Vok_Real *cost) {
  return splineModel(x, y, z, X, Y, cost);
}

int calbSpline(double x, double y, double z, double *X, double *Y, const double *block) {
  return forwardSpline(x, y, z, X, Y, block);
}

int fCalbSpline(float x, float y, float z, float *X, float *Y, const float *block) {
  return forwardSpline(x, y, z, X, Y, block);
}

int calbSplinePhInv(double *p, const double *cost, double X, double Y) {
  return inverseSpline(p, cost, X, Y);
}

int fCalbSplinePhInv(float *p, const float *cost, float X, float Y) {
  return inverseSpline(p, cost, X, Y);
}

KY_EXTERN_C_END
