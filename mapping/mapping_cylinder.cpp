/* Pinhole camera behind a refracting cylindrical window: frame of the
 * cylinder, ray tracer, virtual-point solve and projection. */
#include <cmath>
#include <cstdio>
#include <limits>

#include "mapping/mapping_priv.h"

namespace {

// Used only to build the quarter turn in initCyl's frame angle.
constexpr double kPi = 3.14159265358979323846;

/* Per-precision constants and texts. */
template <typename T>
struct CylTraits;
template <>
struct CylTraits<double> {
  // Relative tolerance on the squared miss of a traced ray; implicitCylDist multiplies it by S
  // squared, so a point of size 20 gets a threshold of 4e-8.
  static constexpr double tolStep = 1.0000000000000002e-10;
  // Texts printed by cylDefRays when a crossing that its earlier steps imply is not found; the
  // trace then reports code 0.
  static constexpr const char *diag1 = "CylDefRays() -> Error this should not be possible   ***1\n";
  static constexpr const char *diag2 = "CylDefRays() -> Error this should not be possible\n";
};
template <>
struct CylTraits<float> {
  static constexpr float tolStep = 1e-10f;
  static constexpr const char *diag1 = "FCylDefRays() -> Error this should not be possible   ***1\n";
  static constexpr const char *diag2 = "FCylDefRays() -> Error this should not be possible";
};

template <typename T>
inline void diagnostic(const char *text) {
  // Flushing makes the text appear before the call returns, even when stdout is buffered.
  std::fputs(text, stdout);
  std::fflush(stdout);
}

/* Outer and inner radius of the shell from the radius [21] and the
 * thickness [22]. */
template <typename T>
inline void shellRadii(const T *cost, T *Ro, T *Ri) {
  // A positive thickness puts the shell outside the radius, a negative one inside it: r = 10, t =
  // 2 gives Ro = 12, Ri = 10; r = 10, t = -2 gives Ro = 10, Ri = 8.
  const T r = cost[21], t = cost[22];
  if (t > 0) {
    *Ro = r + t;
    *Ri = r;
  } else {
    *Ro = r;
    *Ri = r + t;
  }
}

/* Frame matrix P: [38 + 3 r + c] is component r of frame axis c. */
template <typename T>
inline void toFrame(const T *w, T *c, const T *cost) {
  // The world x is not shifted, so the axis passes through world (any, [17], [18]). The sum
  // multiplies by the transpose of P, which gives the coordinates along the frame axes. The axial
  // offset [37] then puts the camera at frame x = 0. It needs initCyl to have filled [37..46].
  const T d[3] = {w[0], w[1] - cost[17], w[2] - cost[18]};
  const T *P = cost + 38;
  T out[3];
  for (int col = 0; col < 3; ++col)
    out[col] = P[col] * d[0] + P[3 + col] * d[1] + P[6 + col] * d[2];
  c[0] = out[0] - cost[37];
  c[1] = out[1];
  c[2] = out[2];
}

template <typename T>
inline void toWorld(const T *c, T *w, const T *cost) {
  // Undoes toFrame step by step in reverse order; that P is orthonormal makes multiplying by P
  // itself the inverse of the transpose.
  const T cc[3] = {c[0] + cost[37], c[1], c[2]};
  const T *P = cost + 38;
  T out[3];
  for (int r = 0; r < 3; ++r) out[r] = P[3 * r] * cc[0] + P[3 * r + 1] * cc[1] + P[3 * r + 2] * cc[2];
  w[0] = out[0];
  w[1] = out[1] + cost[17];
  w[2] = out[2] + cost[18];
}

template <typename T>
int initCyl(T *cost) {
  // Rotation [28..36] comes from the angles [2..4]. d then becomes -R transposed times the
  // translation [5..7], which is the camera centre when R and t take world points to the camera.
  kymap::matRot(cost + 28, cost + 2);
  const T *R = cost + 28, *Tr = cost + 5;
  T d[3];
  for (int i = 0; i < 3; ++i) d[i] = -(R[i] * Tr[0] + R[3 + i] * Tr[1] + R[6 + i] * Tr[2]);
  d[1] -= cost[17];
  d[2] -= cost[18];
  const T sa = std::sin(cost[19]), ca = std::cos(cost[19]);
  const T sb = std::sin(cost[20]), cb = std::cos(cost[20]);
  // e1 is the cylinder axis, from tilt [19] and azimuth [20]; e2 and e3 complete an orthonormal
  // triple. ax, xp and yp are the camera's coordinates along them.
  const T e1[3] = {ca * cb, ca * sb, -sa};
  const T e2[3] = {-sb, cb, 0};
  const T e3[3] = {sa * cb, sa * sb, ca};
  const T ax = e1[0] * d[0] + e1[1] * d[1] + e1[2] * d[2];
  const T xp = e2[0] * d[0] + e2[1] * d[1] + e2[2] * d[2];
  const T yp = e3[0] * d[0] + e3[1] * d[1] + e3[2] * d[2];
  /* Turn the frame about the axis so that the camera lies on its third
   * axis, whichever side of the world z = 0 plane the camera is on. */
  const T gamma = T(kPi / 2) - std::atan2(yp, xp);
  // With gamma = pi/2 - atan2(yp, xp), the camera's second coordinate cg*xp - sg*yp is zero and
  // its third is sqrt(xp^2 + yp^2) >= 0. For example, xp = 3, yp = 4 gives cost[49] = 5.
  const T sg = std::sin(gamma), cg = std::cos(gamma);
  T *P = cost + 38;
  for (int r = 0; r < 3; ++r) {
    P[3 * r] = e1[r];
    P[3 * r + 1] = cg * e2[r] - sg * e3[r];
    P[3 * r + 2] = sg * e2[r] + cg * e3[r];
  }
  // [47..49] is the camera in frame coordinates, (0, 0, distance from the axis), which cylDefRays
  // uses as the start of every ray. Subtracting [37] in toFrame is what makes its first component
  // zero.
  cost[37] = ax;
  cost[47] = 0;
  cost[48] = 0;
  cost[49] = sg * xp + cg * yp;
  return 0;
}

template <typename T>
int cylxLine(const T *A, const T *B, T *out, int mode, T R) {
  const T a1 = A[1], a2 = A[2];
  const T g1 = a1 - B[1], g2 = a2 - B[2];
  const T gg = g1 * g1 + g2 * g2;
  if (!(gg > 0)) return 0; /* parallel to the axis (or A = B): no crossing */
  const T tau0 = (a1 * g1 + a2 * g2) / gg;
  const T d2 = a1 * a1 + a2 * a2 - tau0 * tau0 * gg;
  if (!(d2 <= R * R)) return 0;
  const T h = std::sqrt((R * R - d2) / gg);
  const T tau = mode == 1 ? tau0 + h : tau0 - h;
  if (mode == -1 && (tau < 0 || tau > 1)) return 0;
  for (int i = 0; i < 3; ++i) out[i] = A[i] + tau * (B[i] - A[i]);
  return 1;
}

/* Refraction of a ray of direction e (any length) at the point B of a
 * cylinder of radius |R| (R < 0: inward normal).  The tracer passes the
 * direction it follows rather than two points of the ray, so that a wall of
 * zero thickness (two crossings at the same place) refracts correctly. */
template <typename T>
int snellDir(const T *ein, const T *B, T *dir, T R, T eta) {
  // Vector form of Snell's law: c is the cosine of incidence against the normal n, and k < 0 means
  // total reflection. The normal must face the incoming ray, so the tracer passes +R when entering
  // a surface inward and -R when leaving outward. With eta = 1 and c > 0, m is 0 and the direction
  // is unchanged.
  T e[3] = {ein[0], ein[1], ein[2]};
  const T len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  if (len == 0) return MAPP_ERR_NO_DIRECTION;
  for (T &v : e) v /= len;
  const T n[3] = {0, B[1] / R, B[2] / R};
  const T c = -(e[1] * n[1] + e[2] * n[2]);
  const T k = T(1) - eta * eta * (T(1) - c * c);
  if (k < 0) return MAPP_ERR_TOTAL_REFLECTION;
  const T m = eta * c - std::sqrt(k);
  for (int i = 0; i < 3; ++i) dir[i] = eta * e[i] + m * n[i];
  return 0;
}

template <typename T>
int snellCyl(const T *A, const T *B, T *dir, T R, T eta) {
  const T e[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  return snellDir(e, B, dir, R, eta);
}

template <typename T>
T finalPoint(const T *P, const T *A, const T *dir, T *out) {
  // Moves from A along dir to the frame depth P[2] and returns the squared distance of that point
  // from the axis. The tracer compares this with Ro^2 or Ri^2 to tell in which region the depth is
  // reached.
  const T s = (P[2] - A[2]) / dir[2];
  for (int i = 0; i < 3; ++i) out[i] = A[i] + s * dir[i];
  return out[1] * out[1] + out[2] * out[2];
}

template <typename T>
inline void copy3(T *dst, const T *src) {
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
}

template <typename T>
int cylDefRays(const T *P, const T *cost, T *out, T Ro, T Ri) {
  const T eta = cost[23];
  const T K[3] = {cost[47], cost[48], cost[49]};
  const T Ro2 = Ro * Ro, Ri2 = Ri * Ri;
  // Early returns leave out equal to the untraced point.
  copy3(out, P);
  T A[3];
  // Mode -1: the window must be crossed between camera and P; otherwise P is seen directly.
  if (!cylxLine(K, P, A, -1, Ro)) return 16;
  T d1[3];
  /* No refraction into the shell (possible for eta > 1 only): the trace
   * has no course to follow. */
  if (snellCyl(K, A, d1, Ro, eta) != 0) return 32;
  // A1 turns the refracted direction into a second point so that cylxLine can be reused.
  const T A1[3] = {A[0] + d1[0], A[1] + d1[1], A[2] + d1[2]};
  T B[3], W[3];
  // No crossing with the inner surface means the ray stays in the shell region.
  if (!cylxLine(A, A1, B, 0, Ri)) {
    /* The ray stays in the shell and leaves it again. */
    const T r2 = finalPoint(P, A, d1, W);
    copy3(out, W);
    if (r2 <= Ro2) return 9;
    if (!cylxLine(A, A1, B, 1, Ro)) {
      diagnostic<T>(CylTraits<T>::diag1);
      return 0;
    }
    T d[3];
    // Leaving the shell outward: inward normal (-Ro) and the reciprocal ratio.
    if (snellDir(d1, B, d, -Ro, T(1) / eta) != 0) return 40;
    finalPoint(P, B, d, out);
    return 10;
  }
  T d2[3];
  // hasD2 is false on total reflection at the inner surface; the shell-only test below is still
  // tried.
  const bool hasD2 = snellDir(d1, B, d2, Ri, T(1) / eta) == 0;
  if (hasD2) {
    if (finalPoint(P, B, d2, out) <= Ri2) return 3;
  }
  const T r2w = finalPoint(P, A, d1, W);
  copy3(out, W);
  // The depth of P is reached along d1 before the inner crossing (W[2] > B[2]) and inside Ro: code
  // 1.
  if (W[2] > B[2] && r2w <= Ro2) return 1;
  if (!hasD2) {
    copy3(out, P);
    return 32;
  }
  const T B1[3] = {B[0] + d2[0], B[1] + d2[1], B[2] + d2[2]};
  T Cf[3];
  if (!cylxLine(B, B1, Cf, 1, Ri)) {
    copy3(out, P);
    return 32;
  }
  T d3[3];
  // Back into the shell from the inner region: inward normal at Cf and the ratio cost[23], as on
  // entry from outside.
  if (snellDir(d2, Cf, d3, -Ri, eta) != 0) return 34;
  if (finalPoint(P, Cf, d3, out) <= Ro2) return 5;
  const T C1[3] = {Cf[0] + d3[0], Cf[1] + d3[1], Cf[2] + d3[2]};
  T D[3];
  if (!cylxLine(Cf, C1, D, 1, Ro)) {
    diagnostic<T>(CylTraits<T>::diag2);
    return 0;
  }
  T d4[3];
  // Finally out through the outer surface into the outside medium: code 6.
  if (snellDir(d3, D, d4, -Ro, T(1) / eta) != 0) return 36;
  finalPoint(P, D, d4, out);
  return 6;
}

/* Virtual point of a world point: Newton solve for the frame point V (at
 * the depth of the real point) whose traced ray reaches the real point. */
template <typename T>
int implicitCylDist(T *out, const T *cost, T x, T y, T z) {
  // Every error return leaves out as the input world point, since only success converts V back.
  out[0] = x;
  out[1] = y;
  out[2] = z;
  const T w[3] = {x, y, z};
  T Pc[3];
  toFrame(w, Pc, cost);
  T Ro, Ri;
  shellRadii(cost, &Ro, &Ri);
  // S is the largest absolute frame coordinate, at least 5, so both tolerances grow with the
  // square of the point's size.
  T S = 5;
  for (T c : Pc) S = std::fabs(c) > S ? std::fabs(c) : S;
  const T tolStep = S * S * CylTraits<T>::tolStep;
  const T tolEnd = S * S * T(1e-8);

  T F0[3];
  // The trace of the real point itself gives the miss F0 - Pc used to pick a start.
  const int code0 = cylDefRays(Pc, cost, F0, Ro, Ri);

  T V[3];
  if (code0 == 3) {
    // First-order correction: aim as far on the other side as the ray landed off. With Pc.x = 1
    // and F0.x = 1.2 this gives V.x = 0.8.
    V[0] = 2 * Pc[0] - F0[0];
    V[1] = 2 * Pc[1] - F0[1];
  } else if (Pc[1] * Pc[1] + Pc[2] * Pc[2] <= Ro * Ro) {
    V[0] = Pc[0];
    V[1] = Pc[1];
  } else {
    V[0] = 2 * Pc[0] - F0[0];
    // Outside the outer radius, the y start is also scaled by Ri/Ro.
    V[1] = (Ri / Ro) * (2 * Pc[1] - F0[1]);
  }
  // Only V's x and y are solved for; its depth stays that of the real point.
  V[2] = Pc[2];

  T e2 = std::numeric_limits<T>::infinity();
  int codeLast = code0;
  constexpr T h = T(0.01);

  /* One Newton attempt from V: 0 when the iterations ended, 1 when a trace
   * for the Jacobian failed, a negative result to return at once. */
  auto attempt = [&]() -> int {
    T F[3];
    int code = cylDefRays(V, cost, F, Ro, Ri);
    if (code >= 32) return 1;
    codeLast = code;
    // At most 20 Jacobians, each reused for up to three updates.
    for (int it = 0; it < 20; ++it) {
      const T Va[3] = {V[0] + h, V[1], V[2]}, Vb[3] = {V[0], V[1] + h, V[2]};
      T Fa[3], Fb[3];
      if (cylDefRays(Va, cost, Fa, Ro, Ri) >= 32) return 1;
      if (cylDefRays(Vb, cost, Fb, Ro, Ri) >= 32) return 1;
      // Forward-difference Jacobian of the landing point's x and y with respect to V's x and y.
      const T J11 = (Fa[0] - F[0]) / h, J21 = (Fa[1] - F[1]) / h;
      const T J12 = (Fb[0] - F[0]) / h, J22 = (Fb[1] - F[1]) / h;
      // A zero determinant makes inv infinite, and that is reported as singular.
      const T inv = T(1) / (J11 * J22 - J12 * J21);
      if (!std::isfinite(inv)) {
        kymap::countInversionFailure();
        return MAPP_ERR_SINGULAR;
      }
      for (int u = 0; u < 3; ++u) {
        // e2 is the miss at the current V; the update is applied before the test, so V moves once
        // more after the miss falls under tolStep.
        const T ex = F[0] - Pc[0], ey = F[1] - Pc[1];
        e2 = ex * ex + ey * ey;
        const T s0 = inv * (J22 * ex - J12 * ey), s1 = inv * (J11 * ey - J21 * ex);
        const T V0 = V[0], V1 = V[1];
        V[0] = V0 - s0;
        V[1] = V1 - s1;
        if (e2 < tolStep) return 0;
        code = cylDefRays(V, cost, F, Ro, Ri);
        T frac = T(0.5);
        // When the full step breaks the trace, the step is cut to 1/2, 1/4, 1/8 and 1/16 before
        // giving up.
        for (int back = 0; back < 4 && code >= 32; ++back, frac *= T(0.5)) {
          V[0] = V0 - frac * s0;
          V[1] = V1 - frac * s1;
          code = cylDefRays(V, cost, F, Ro, Ri);
        }
        if (code >= 32) {
          kymap::countInversionFailure();
          return MAPP_ERR_TRACE;
        }
        // codeLast keeps the path code of the latest good trace, which a successful solve returns.
        codeLast = code;
      }
    }
    return 0;
  };

  int r = attempt();
  if (r < 0) return r;
  // A second attempt is made when a Jacobian trace failed or the miss did not fall under tolEnd.
  // It starts from the other initial guess, without the Ri/Ro scaling.
  if (r == 1 || !(e2 < tolEnd)) {
    if (code0 == 3) {
      V[0] = Pc[0];
      V[1] = Pc[1];
    } else {
      V[0] = 2 * Pc[0] - F0[0];
      V[1] = 2 * Pc[1] - F0[1];
    }
    V[2] = Pc[2];
    // Reset so that the first attempt's miss cannot pass the final test.
    e2 = std::numeric_limits<T>::infinity();
    r = attempt();
    if (r < 0) return r;
    if (r == 1) return MAPP_ERR_TRACE_JACOBIAN;
  }
  if (!(e2 <= tolEnd) || !std::isfinite(e2)) {
    kymap::countInversionFailure();
    return MAPP_ERR_NO_CONVERGENCE;
  }
  toWorld(V, out, cost);
  // Success returns the path code (>= 0); errors return negative codes.
  return codeLast;
}

/* Projection through the window; onlyInternal uses the virtual point only
 * for ray code 3 and then reports 0. */
template <typename T>
int cylProject(T x, T y, T z, T *X, T *Y, const T *cost, bool onlyInternal) {
  // A negative cost[1] flips the sign of z before any use.
  T p[3] = {x, y, cost[1] < 0 ? -z : z};
  int r = 0;
  // With a ratio within 1e-5 of 1, there is no refraction and the point is projected directly,
  // returning 0.
  if (std::fabs(cost[23] - T(1)) >= T(1e-5)) {
    T v[3];
    r = implicitCylDist(v, cost, p[0], p[1], p[2]);
    // Normally any non-negative code replaces the point by its virtual point, and errors project
    // the real point. onlyInternal replaces it only for code 3 and always returns 0, errors
    // included.
    if (onlyInternal ? r == 3 : r >= 0) copy3(p, static_cast<const T *>(v));
    if (onlyInternal) r = 0;
  }
  // Pinhole projection with the rotation that initCyl wrote to [28..36].
  kymap::pinholeProject(p[0], p[1], p[2], cost + 28, cost, cost[26], cost[27], X, Y);
  return r;
}

/* Part of the refracted line of sight inside the inner region (see
 * kymap::cylLineOfSight). */
template <typename T>
int lineOfSight(const T *a, const T *b, const T *cost, T t, T *nearW, T *farW) {
  T ac[3], bc[3];
  toFrame(a, ac, cost);
  toFrame(b, bc, cost);
  // A line parallel to the frame depth planes meets neither plane used below.
  const T dz = bc[2] - ac[2];
  if (!(dz != 0)) return MAPP_ERR_NO_SIGHT;
  T Q[3], Q0[3];
  // Q is where the line meets the camera's depth cost[49], and Q0 where it meets depth 0. Tracing
  // starts from Q as cylDefRays starts from the camera.
  const T sq = (cost[49] - ac[2]) / dz, s0 = -ac[2] / dz;
  for (int i = 0; i < 3; ++i) {
    Q[i] = ac[i] + sq * (bc[i] - ac[i]);
    Q0[i] = ac[i] + s0 * (bc[i] - ac[i]);
  }
  T Ro, Ri;
  shellRadii(cost, &Ro, &Ri);
  const T eta = cost[23];
  T A[3], d1[3], B[3], d2[3];
  if (!cylxLine(Q, Q0, A, -1, Ro)) return MAPP_ERR_NO_SIGHT;
  if (snellCyl(Q, A, d1, Ro, eta) != 0) return MAPP_ERR_NO_SIGHT;
  const T A1[3] = {A[0] + d1[0], A[1] + d1[1], A[2] + d1[2]};
  /* A line of sight that never reaches the inner surface has no part in
   * the inner region. */
  if (!cylxLine(A, A1, B, 0, Ri)) return MAPP_ERR_NO_SIGHT;
  if (snellDir(d1, B, d2, Ri, T(1) / eta) != 0) return MAPP_ERR_NO_SIGHT;
  // Rp shrinks the inner radius by the fraction t of the thickness: Ri = 10, thickness 2 and t = 1
  // give Rp = 8, while t = 0 uses the inner surface itself.
  const T Rp = Ri - std::fabs(cost[22]) * t;
  const T B1[3] = {B[0] + d2[0], B[1] + d2[1], B[2] + d2[2]};
  T F[3], N[3];
  if (!cylxLine(B, B1, F, 1, Rp)) return MAPP_ERR_NO_SIGHT;
  if (!cylxLine(B, B1, N, 0, Rp)) return MAPP_ERR_NO_SIGHT;
  // N is the near crossing and F the far one along the refracted ray, both returned in world
  // coordinates.
  toWorld(N, nearW, cost);
  toWorld(F, farW, cost);
  return 0;
}

}  // namespace

namespace kymap {
int cylLineOfSight(const double *a, const double *b, const double *cost, double t,
                   double *nearW, double *farW) {
  return lineOfSight(a, b, cost, t, nearW, farW);
}
int cylLineOfSight(const float *a, const float *b, const float *cost, float t, float *nearW,
                   float *farW) {
  return lineOfSight(a, b, cost, t, nearW, farW);
}
}  // namespace kymap

KY_EXTERN_C_BEGIN

int TsaiHeiCylMatRot(double x, double y, double z, double *X, double *Y, double *cost) {
  // Expects the frame in [28..49], filled beforehand by InitTsaiHeiCylMatRot.
  return cylProject(x, y, z, X, Y, cost, false);
}

int FTsaiHeiCylMatRot(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                      Vok_Real *cost) {
  return cylProject(x, y, z, X, Y, cost, false);
}

int FTsaiHeiCylMatRotOnlyInternal(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X,
                                  Vok_Real *Y, Vok_Real *cost) {
  return cylProject(x, y, z, X, Y, cost, true);
}

int TsaiHeiCylMatRotNoDistCyl(double x, double y, double z, double *X, double *Y,
                              double *cost) {
  // Plain pinhole: no window and no sign change of z.
  kymap::pinholeProject(x, y, z, cost + 28, cost, cost[26], cost[27], X, Y);
  return 0;
}

int FTsaiHeiCylMatRotNoDistCyl(Vok_Real x, Vok_Real y, Vok_Real z, Vok_Real *X, Vok_Real *Y,
                               Vok_Real *cost) {
  kymap::pinholeProject(x, y, z, cost + 28, cost, cost[26], cost[27], X, Y);
  return 0;
}

int TsaiHeiCyl(double x, double y, double z, double *X, double *Y, double *cost) {
  // Rebuilds the frame on every call before projecting.
  initCyl(cost);
  return TsaiHeiCylMatRot(x, y, z, X, Y, cost);
}

// Compares function addresses, so only the full float evaluator matches.
int Is_FTsaiHeiCylMatRot(fptrFMapp fn) { return fn == FTsaiHeiCylMatRot ? 1 : 0; }

int InitTsaiHeiCylMatRot(double *cost) { return initCyl(cost); }

int FInitTsaiHeiCylMatRot(Vok_Real *cost) { return initCyl(cost); }

int InitTsaiHeiCylMatRotOldToDel(double *cost) {
  // Fills only the rotation, plus cos and sin of [19] in [37] and [38]; the frame of initCyl is
  // not built.
  kymap::matRot(cost + 28, cost + 2);
  cost[37] = std::cos(cost[19]);
  cost[38] = std::sin(cost[19]);
  return 0;
}

int ImplicitCylDist(double out[3], double *cost, double x, double y, double z) {
  return implicitCylDist(out, cost, x, y, z);
}

int FImplicitCylDist(float out[3], Vok_Real *cost, float x, float y, float z) {
  return implicitCylDist(out, cost, x, y, z);
}

// Uses the radii as passed, not those derived from [21] and [22].
int CylDefRays(const double P[3], double *cost, double out[3], double Ro, double Ri) {
  return cylDefRays(P, cost, out, Ro, Ri);
}

int FCylDefRays(const float P[3], Vok_Real *cost, float out[3], float Ro, float Ri) {
  return cylDefRays(P, cost, out, Ro, Ri);
}

int SnellCyl(const double A[3], const double B[3], double dir[3], double R, double eta) {
  return snellCyl(A, B, dir, R, eta);
}

int FSnellCyl(const float A[3], const float B[3], float dir[3], float R, float eta) {
  return snellCyl(A, B, dir, R, eta);
}

int CylxLine(const double A[3], const double B[3], double out[3], int mode, double R) {
  return cylxLine(A, B, out, mode, R);
}

int FCylxLine(const float A[3], const float B[3], float out[3], int mode, float R) {
  return cylxLine(A, B, out, mode, R);
}

double FinalPointCyl(const double P[3], const double A[3], const double dir[3], double out[3]) {
  return finalPoint(P, A, dir, out);
}

float F_FinalPointCyl(const float P[3], const float A[3], const float dir[3], float out[3]) {
  return finalPoint(P, A, dir, out);
}

int ConvertToCylCoord(double w[3], double c[3], double *cost, int toCylinder) {
  // A non-zero toCylinder converts world to frame; zero converts frame to world.
  if (toCylinder)
    toFrame(w, c, cost);
  else
    toWorld(c, w, cost);
  return 0;
}

int FConvertToCylCoord(float w[3], float c[3], Vok_Real *cost, int toCylinder) {
  if (toCylinder)
    toFrame(w, c, cost);
  else
    toWorld(c, w, cost);
  return 0;
}

KY_EXTERN_C_END
