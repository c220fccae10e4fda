/* Pinhole (Tsai-Heikkila) and Scheimpflug camera models and the rotation
 * convention shared by every physical model. */
#include <cmath>

#include "mapping/mapping_priv.h"

namespace {

// The sign of cost[1] picks the camera side: when it is negative, world z is mirrored before
// projection. Otherwise z passes through unchanged.
template <typename T>
inline T sideZ(T z, const T *cost) {
  return cost[1] < 0 ? -z : z;
}

// Recovers the angles of a row-major matrix laid out as in matRot: R[2] = -sin b, R[5]/R[8] = tan
// a and R[1]/R[0] = tan c when cos b > 0, so b lands in -pi/2..pi/2. For example, the identity
// gives (0, 0, 0).
template <typename T>
void invMatRot(const T *R, T *ang) {
  const T r0 = R[0], r1 = R[1], r2 = R[2], r5 = R[5], r8 = R[8];
  ang[0] = std::atan2(r5, r8);
  ang[1] = std::asin(-r2);
  ang[2] = std::atan2(r1, r0);
}

/* Pinhole camera whose sensor is tilted by the Scheimpflug condition.  The
 * trigonometric functions run in double precision in both twins. */
template <typename T>
void scheimpflug(T x, T y, T z, T *X, T *Y, const T *cost) {
  const T zs = sideZ(z, cost);
  const double a = cost[2], b = cost[3], c = cost[4];
  const T sa = T(std::sin(a)), ca = T(std::cos(a));
  const T sb = T(std::sin(b)), cb = T(std::cos(b));
  const T sc = T(std::sin(c)), cc = T(std::cos(c));
  // Same row-major layout as kymap::matRot, built inline so that the sines and cosines computed in
  // double above are reused. The third row (R[6], R[7], R[8]) is the camera z axis in world
  // coordinates.
  const T R[9] = {cb * cc,      cb * sc, -sb, sa * sb * cc - ca * sc, sa * sb * sc + ca * cc,
                  sa * cb,      ca * sb * cc + sa * sc, ca * sb * sc - sa * cc, ca * cb};
  const T T0 = cost[5], T1 = cost[6], T2 = cost[7], f = cost[8];
  const T Xc = R[0] * x + R[1] * y + R[2] * zs + T0;
  const T Yc = R[3] * x + R[4] * y + R[5] * zs + T1;
  const T Zc = R[6] * x + R[7] * y + R[8] * zs + T2;

  // R[8] = ca * cb, so theta is the angle between the camera z axis and the world z axis.
  const T theta = T(std::acos(double(ca * cb)));
  const T phi = T(std::atan2(double(f * T(std::tan(double(theta)))),
                             double(T2 - (T0 * sb / cb - T1 * sa) / ca)));
  const T cphi = T(std::cos(double(phi))), sphi = T(std::sin(double(phi)));
  // The tilt axis (ux, uy) is (R[5], -R[2]). With a = b = 0 both are 0, so N = 0 and the tilt
  // branch is skipped whatever phi is.
  const T ux = sa * cb, uy = sb;
  const T N = ux * ux + uy * uy;
  T A11 = 1, A22 = 1, A12 = 0, s1 = 0, s2 = 0;
  if (N > 0) {
    /* Tilt about the axis (ux, uy, 0)/sqrt(N); with no axis (optical axis
     * along world z) the sensor stays untilted. */
    const T sq = std::sqrt(N);
    // A11, A22 and A12 form the in-plane 2 x 2 block of the Rodrigues rotation by phi about the
    // unit axis (ux, uy, 0)/sqrt(N). s1 and s2 are its out-of-plane sine terms.
    A11 = cphi + (T(1) - cphi) * ux * ux / N;
    A22 = cphi + (T(1) - cphi) * uy * uy / N;
    A12 = (T(1) - cphi) * ux * uy / N;
    s1 = uy * sphi / sq;
    s2 = ux * sphi / sq;
  }
  // g is the inverse determinant of the 2 x 2 block. It undoes the in-plane tilt below. Untilted
  // (A identity, s1 = s2 = 0), g = 1 and Zt = Zc, so the result equals the plain pinhole
  // projection with ratio cost[17].
  const T g = T(1) / (A11 * A22 - A12 * A12);
  const T Zt = Zc + g * (Xc * (s1 * A22 + s2 * A12) - Yc * (s1 * A12 + s2 * A11));
  T u, v;
  // From here the steps match pinholeProject: affine sensor point, then subtracted distortion. The
  // only difference is that u and v pass through the inverse of A before scaling.
  kymap::sensorPoint(Xc, Yc, Zt, cost, &u, &v);
  kymap::subtractDistortion(&u, &v, cost);
  const T size = cost[18];
  *X = cost[9] + cost[17] * g * (A22 * u - A12 * v) / size;
  *Y = cost[10] + g * (A11 * v - A12 * u) / size;
}

}  // namespace

KY_EXTERN_C_BEGIN

int MatRot(double R[9], const double ang[3]) {
  // Row-major matrix of the angles. This wrapper always returns 0.
  kymap::matRot(R, ang);
  return 0;
}

int FMatRot(float R[9], const float ang[3]) {
  kymap::matRot(R, ang);
  return 0;
}

int InvMatRot(const double R[9], double ang[3]) {
  invMatRot(R, ang);
  return 0;
}

int FInvMatRot(const float R[9], float ang[3]) {
  invMatRot(R, ang);
  return 0;
}

// Caches the matrix of the angles cost[2..4] in cost[19..27], where TsaiHeiMatRot reads it. It
// must run again after any change to those angles, or stale rotations are used.
int InitTsaiHeiMatRot(double *cost) {
  kymap::matRot(cost + 19, cost + 2);
  return 0;
}

int FInitTsaiHeiMatRot(Vok_Real *cost) {
  kymap::matRot(cost + 19, cost + 2);
  return 0;
}

// Relies on the matrix cached by InitTsaiHeiMatRot. TsaiHei below rebuilds it on every call and
// needs no initialisation.
int TsaiHeiMatRot(double x, double y, double z, double *X, double *Y, double *cost) {
  kymap::pinholeProject(x, y, sideZ(z, cost), cost + 19, cost, cost[17], cost[18], X, Y);
  return 0;
}

int FTsaiHeiMatRot(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                   Vok_Real *cost) {
  kymap::pinholeProject(x, y, sideZ(z, cost), cost + 19, cost, cost[17], cost[18], X, Y);
  return 0;
}

int TsaiHei(double x, double y, double z, double *X, double *Y, double *cost) {
  double R[9];
  kymap::matRot(R, cost + 2);
  kymap::pinholeProject(x, y, sideZ(z, cost), R, cost, cost[17], cost[18], X, Y);
  return 0;
}

// Delegates to TsaiHeiMatRot and discards its code.
void DiamTsaiHeiMatRot(double x, double y, double z, double *X, double *Y, double *cost) {
  TsaiHeiMatRot(x, y, z, X, Y, cost);
}

int TsaiModScheimfplug(double x, double y, double z, double *X, double *Y, double *cost) {
  scheimpflug(x, y, z, X, Y, cost);
  return 0;
}

int FTsaiModScheimfplug(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                        Vok_Real *cost) {
  scheimpflug(x, y, z, X, Y, cost);
  return 0;
}

KY_EXTERN_C_END
