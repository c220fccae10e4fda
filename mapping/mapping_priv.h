/* Kovra - shared inner routines of the camera models (library use only).
 *
 * The double- and single-precision twins of every model run the same steps;
 * they are written once here as templates over the real type and wrapped by
 * the exported C functions of mapping.h.
 */
#ifndef KOVRA_MAPPING_PRIV_H
#define KOVRA_MAPPING_PRIV_H

#include <cmath>

#include "mapping/mapping.h"

namespace kymap {

/* Adds one to the process-wide inversion failure counter, atomically. */
inline void countInversionFailure() {
  __atomic_fetch_add(&FlagInvMapping, static_cast<int64_t>(1), __ATOMIC_RELAXED);
}

/* Fused multiply-add in the precision of the operands. */
inline double fmaT(double a, double b, double c) { return std::fma(a, b, c); }
inline float fmaT(float a, float b, float c) { return std::fmaf(a, b, c); }

/* Rotation matrix of the angles (a, b, c), row-major; the angles are read
 * before anything is written, so R and ang may overlap. */
template <typename T>
inline void matRot(T *R, const T *ang) {
  const T a = ang[0], b = ang[1], c = ang[2];
  const T sa = std::sin(a), ca = std::cos(a);
  const T sb = std::sin(b), cb = std::cos(b);
  const T sc = std::sin(c), cc = std::cos(c);
  R[0] = cb * cc;
  R[1] = cb * sc;
  R[2] = -sb;
  R[3] = sa * sb * cc - ca * sc;
  R[4] = sa * sb * sc + ca * cc;
  R[5] = sa * cb;
  R[6] = ca * sb * cc + sa * sc;
  R[7] = ca * sb * sc - sa * cc;
  R[8] = ca * cb;
}

/* Sensor point with the affine correction (b1 = cost[11], b2 = cost[12]) of
 * the camera point (Xc, Yc) over the depth Zc, focal length cost[8]. */
template <typename T>
inline void sensorPoint(T Xc, T Yc, T Zc, const T *cost, T *u, T *v) {
  const T f = cost[8], b1 = cost[11], b2 = cost[12];
  *u = f * ((T(1) + b1) * Xc + b2 * Yc) / Zc;
  *v = f * (b2 * Xc + (T(1) - b1) * Yc) / Zc;
}

/* Heikkilä distortion (k1, k2, p1, p2 = cost[13..16]) subtracted from the
 * sensor point (u, v) in place. */
template <typename T>
inline void subtractDistortion(T *u, T *v, const T *cost) {
  const T k1 = cost[13], k2 = cost[14], p1 = cost[15], p2 = cost[16];
  const T uu = *u, vv = *v;
  const T r2 = uu * uu + vv * vv;
  const T q = k1 * r2 + k2 * r2 * r2;
  const T du = uu * q + T(2) * p1 * uu * vv + p2 * (r2 + T(2) * uu * uu);
  const T dv = vv * q + p1 * (r2 + T(2) * vv * vv) + T(2) * p2 * uu * vv;
  *u = uu - du;
  *v = vv - dv;
}

/* Pinhole projection of a pinhole-family row: R the rotation (row-major),
 * translation cost[5..7], focal length cost[8], image origin cost[9..10],
 * b1, b2, k1, k2, p1, p2 in cost[11..16]; ratio scales X only, size is the
 * pixel size.  (x, y, z) already carries the side sign. */
template <typename T>
inline void pinholeProject(T x, T y, T z, const T *R, const T *cost, T ratio, T size, T *X,
                           T *Y) {
  const T Xc = R[0] * x + R[1] * y + R[2] * z + cost[5];
  const T Yc = R[3] * x + R[4] * y + R[5] * z + cost[6];
  const T Zc = R[6] * x + R[7] * y + R[8] * z + cost[7];
  T u, v;
  sensorPoint(Xc, Yc, Zc, cost, &u, &v);
  subtractDistortion(&u, &v, cost);
  *X = cost[9] + ratio * u / size;
  *Y = cost[10] + v / size;
}

/* Line of sight of a cylinder-window camera: a and b are two points (world
 * coordinates after the side sign) of the unrefracted line of sight of a
 * pixel; the line is refracted into the shell and into the inner region,
 * and its crossings with the radius Ri - |t_shell| t are returned (near and
 * far, world coordinates).  0, or MAPP_ERR_NO_SIGHT when the line has no
 * such part. */
int cylLineOfSight(const double *a, const double *b, const double *cost, double t,
                   double *nearW, double *farW);
int cylLineOfSight(const float *a, const float *b, const float *cost, float t, float *nearW,
                   float *farW);

/* Largest spline degree of the B-spline weight routine. */
constexpr int kMaxSplineDegree = 20;

}  // namespace kymap

#endif /* KOVRA_MAPPING_PRIV_H */
