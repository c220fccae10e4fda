/* Image-to-world inversion of the camera models, lines of sight and viewing
 * angles. */
#include <cmath>

#include "mapping/mapping_priv.h"

namespace {

/* Newton inversion of a double-precision model on the plane z = w[2]; the
 * point and the Jacobian are held in the real type W (float for Img2Vol,
 * double for Img2VolDouble). */
template <typename W>
int img2VolNewton(W *w, double *cost, fptrMapp map, W X, W Y, W h, W detMin) {
  // The model is always evaluated in double; only its results are narrowed to W.
  auto project = [&](double a, double b, W *Xo, W *Yo) {
    double Xd = 0, Yd = 0;
    map(a, b, w[2], &Xd, &Yd, cost);
    *Xo = W(Xd);
    *Yo = W(Yd);
  };
  W s2 = 0;
  // At most four Jacobians, each used for up to four updates, so 16 steps in all.
  for (int jac = 0; jac < 4; ++jac) {
    W X0, Y0, Xa, Ya, Xb, Yb;
    project(w[0], w[1], &X0, &Y0);
    // Backward differences with step h; the factor 10 equals 1/h for the 0.1 that both callers
    // pass.
    project(double(w[0]) - double(h), w[1], &Xa, &Ya);
    project(w[0], double(w[1]) - double(h), &Xb, &Yb);
    const W Jxx = W(10) * (X0 - Xa), Jyx = W(10) * (Y0 - Ya);
    const W Jxy = W(10) * (X0 - Xb), Jyy = W(10) * (Y0 - Yb);
    const W det = Jxx * Jyy - Jxy * Jyx;
    if (!(std::fabs(det) >= detMin) || !std::isfinite(det)) {
      kymap::countInversionFailure();
      return MAPP_ERR_SINGULAR;
    }
    W Xc = X0, Yc = Y0;
    for (int u = 0; u < 4; ++u) {
      if (u > 0) project(w[0], w[1], &Xc, &Yc);
      const W dX = X - Xc, dY = Y - Yc;
      // Cramer's rule for the Jacobian times (d0, d1) equal to the image residual.
      const W d0 = (Jyy * dX - Jxy * dY) / det, d1 = (Jxx * dY - Jyx * dX) / det;
      w[0] += d0;
      w[1] += d1;
      s2 = d0 * d0 + d1 * d1;
      // A squared step under 1e-8, that is a step under 1e-4 world units, counts as converged.
      if (s2 < W(1e-8)) return 0;
    }
  }
  // After all steps, a last squared step under 1e-4 (a step under 0.01) is still accepted.
  return s2 < W(1e-4) ? 0 : MAPP_ERR_NO_CONVERGENCE;
}

/* Lines of sight of the cylinder model: the pixel inverted on both planes
 * without refraction, then refracted through the window. */
template <typename T, typename Inv, typename Model>
int cylinderSight(float *p0, float *p1, T *cost, Inv invert, Model noRefraction, float t) {
  // Same z flip as cylProject, undone on the results.
  const float s = cost[1] < 0 ? -1.f : 1.f;
  float a[3] = {p0[0], p0[1], s * p0[2]}, b[3] = {p1[0], p1[1], s * p1[2]};
  // Each end is inverted with the model that ignores the window; the refraction is then applied by
  // cylLineOfSight.
  if (invert(a, cost, noRefraction) != 0 || invert(b, cost, noRefraction) != 0) return MAPP_ERR_INVERSION;
  T aw[3] = {a[0], a[1], a[2]}, bw[3] = {b[0], b[1], b[2]}, nw[3], fw[3];
  if (kymap::cylLineOfSight(aw, bw, cost, T(t), nw, fw) != 0) return MAPP_ERR_NO_SIGHT;
  for (int i = 0; i < 3; ++i) {
    p0[i] = float(nw[i]);
    p1[i] = float(fw[i]);
  }
  p0[2] *= s;
  p1[2] *= s;
  return 0;
}

/* Central differences of a model at (x, y, z): Xx, Yx, Xy, Yy, Xz, Yz. */
void viewingDerivatives(double *cost, fptrMapp map, double x, double y, double z, double *d) {
  // Six model calls give central differences with step 1e-4 in each world direction.
  const double h = 1e-4;
  double Xp, Yp, Xm, Ym;
  map(x + h, y, z, &Xp, &Yp, cost);
  map(x - h, y, z, &Xm, &Ym, cost);
  d[0] = (Xp - Xm) / (2 * h);
  d[1] = (Yp - Ym) / (2 * h);
  map(x, y + h, z, &Xp, &Yp, cost);
  map(x, y - h, z, &Xm, &Ym, cost);
  d[2] = (Xp - Xm) / (2 * h);
  d[3] = (Yp - Ym) / (2 * h);
  map(x, y, z + h, &Xp, &Yp, cost);
  map(x, y, z - h, &Xm, &Ym, cost);
  d[4] = (Xp - Xm) / (2 * h);
  d[5] = (Yp - Ym) / (2 * h);
}

constexpr double kDetMinDouble = 9.999999682655225e-22; /* 1e-21 in single precision */

template <typename T>
int clipSegment(T *a, T *b, T zMin, T zMax) {
  // A segment with equal depths cannot be cut by depth planes.
  if (a[2] == b[2]) return MAPP_ERR_FLAT_SEGMENT;
  // Orders the ends so that a has the smaller z.
  if (a[2] > b[2])
    for (int i = 0; i < 3; ++i) {
      const T v = a[i];
      a[i] = b[i];
      b[i] = v;
    }
  if (a[2] < zMin) {
    const T s = (zMin - a[2]) / (b[2] - a[2]);
    a[0] += s * (b[0] - a[0]);
    a[1] += s * (b[1] - a[1]);
    a[2] = zMin;
  }
  if (b[2] > zMax) {
    // Interpolates from the already moved a, which lies on the same line. Example: z from 0 to 10
    // clipped to [2, 8] moves a to z = 2, then s = 6/8 gives z = 8.
    const T s = (zMax - a[2]) / (b[2] - a[2]);
    b[0] = a[0] + s * (b[0] - a[0]);
    b[1] = a[1] + s * (b[1] - a[1]);
    b[2] = zMax;
  }
  return 0;
}

/* Both ends of the line of sight of pixel (X, Y): the cylinder model (cyl)
 * is refracted through its window, any other model is inverted on the planes
 * z = p0[2] and z = p1[2]. */
template <typename T, typename Map>
int sightEnds(float *p0, float *p1, T *cost, Map map, float X, float Y, float t,
              int (*img2vol)(float *, T *, Map, float, float), Map cyl, Map cylNoDist) {
  // Non-cylinder models are inverted separately on the planes given by the input depths of p0 and
  // p1.
  if (map != cyl) {
    if (img2vol(p0, cost, map, X, Y) != 0) return MAPP_ERR_INVERSION;
    if (img2vol(p1, cost, map, X, Y) != 0) return MAPP_ERR_INVERSION;
    return 0;
  }
  // Binds the pixel so that cylinderSight can invert with only a point, the costs and a model.
  auto invert = [X, Y, img2vol](float *w, T *c, Map m) { return img2vol(w, c, m, X, Y); };
  return cylinderSight(p0, p1, cost, invert, cylNoDist, t);
}

}  // namespace

KY_EXTERN_C_BEGIN

int Img2Vol(float w[3], double *cost, fptrMapp map, float X, float Y) {
  // The spline model has its own inverse: p[2] supplies the depth and p[0], p[1] are written
  // directly, with no iteration.
  if (map == calbSplinePh) {
    double p[3] = {w[0], w[1], w[2]};
    calbSplinePhInv(p, cost, X, Y);
    w[0] = float(p[0]);
    w[1] = float(p[1]);
    return 0;
  }
  return img2VolNewton<float>(w, cost, map, X, Y, 0.1f, 1e-21f);
}

int Img2VolDouble(double w[3], double *cost, fptrMapp map, double X, double Y) {
  if (map == calbSplinePh) {
    calbSplinePhInv(w, cost, X, Y);
    return 0;
  }
  return img2VolNewton<double>(w, cost, map, X, Y, 0.1, kDetMinDouble);
}

int FImg2Vol(float w[3], Vok_Real *cost, fptrFMapp map, float X, float Y) {
  if (map == fCalbSplinePh) {
    fCalbSplinePhInv(w, cost, X, Y);
    return 0;
  }
  const float h = 0.1f;
  float s2 = 0, prev = 1e8f;
  for (int jac = 0; jac < 5; ++jac) {
    float X0, Y0, Xa, Ya, Xb, Yb;
    map(w[0], w[1], w[2], &X0, &Y0, cost);
    map(w[0] - h, w[1], w[2], &Xa, &Ya, cost);
    map(w[0], w[1] - h, w[2], &Xb, &Yb, cost);
    const float Jxx = 10.f * (X0 - Xa), Jyx = 10.f * (Y0 - Ya);
    const float Jxy = 10.f * (X0 - Xb), Jyy = 10.f * (Y0 - Yb);
    const float det = Jxx * Jyy - Jxy * Jyx;
    // Also rejects a determinant so large that its reciprocal falls under 1e-21.
    if (!(std::fabs(det) >= 1e-21f) || !std::isfinite(det) || !(std::fabs(1.f / det) >= 1e-21f)) {
      kymap::countInversionFailure();
      return MAPP_ERR_SINGULAR;
    }
    float Xc = X0, Yc = Y0;
    for (int u = 0; u < 4; ++u) {
      if (u > 0) map(w[0], w[1], w[2], &Xc, &Yc, cost);
      const float dX = X - Xc, dY = Y - Yc;
      const float d0 = (Jyy * dX - Jxy * dY) / det, d1 = (Jxx * dY - Jyx * dX) / det;
      w[0] += d0;
      w[1] += d1;
      s2 = d0 * d0 + d1 * d1;
      // prev carries across Jacobians and starts at 1e8. A growing step breaks out to a new
      // Jacobian at the point already moved to.
      const bool larger = s2 > prev;
      prev = s2;
      if (larger) break; /* diverging: a new Jacobian */
      if (s2 < 1e-8f) return 0;
    }
  }
  return s2 < 1e-4f ? 0 : MAPP_ERR_NO_CONVERGENCE;
}

int MaxMinImg2Vol(float p0[3], float p1[3], double *cost, fptrMapp map, float X, float Y,
                  float t) {
  return sightEnds(p0, p1, cost, map, X, Y, t, Img2Vol, TsaiHeiCylMatRot, TsaiHeiCylMatRotNoDistCyl);
}

int FMaxMinImg2Vol(float p0[3], float p1[3], Vok_Real *cost, fptrFMapp map, float X, float Y,
                   float t) {
  return sightEnds(p0, p1, cost, map, X, Y, t, FImg2Vol, FTsaiHeiCylMatRot,
                   FTsaiHeiCylMatRotNoDistCyl);
}

int MaxMinImg2VolFroLineofSight(double a[3], double b[3], double zMin, double zMax) {
  return clipSegment(a, b, zMin, zMax);
}

int FMaxMinImg2VolFromLineofSight(float a[3], float b[3], float zMin, float zMax) {
  return clipSegment(a, b, zMin, zMax);
}

double CalcoloTanAlfa1(double *cost, fptrMapp map, double x, double y, double z) {
  double d[6];
  viewingDerivatives(cost, map, x, y, z, d);
  // Solves the Jacobian times (dx, dy) = -(Xz, Yz), so the result is dx/dz along the pixel's line
  // of sight. When the determinant is too small, only the x coupling is used.
  const double det = d[0] * d[3] - d[2] * d[1];
  if (std::fabs(det) >= kDetMinDouble) return -(d[4] * d[3] - d[2] * d[5]) / det;
  return -d[4] / d[0];
}

double CalcoloTanBeta1(double *cost, fptrMapp map, double x, double y, double z) {
  double d[6];
  viewingDerivatives(cost, map, x, y, z, d);
  const double det = d[0] * d[3] - d[2] * d[1];
  // Same system as CalcoloTanAlfa1, solved for dy/dz, with -Yz/Yy as the fallback.
  if (std::fabs(det) >= kDetMinDouble) return -(d[0] * d[5] - d[1] * d[4]) / det;
  return -d[5] / d[3];
}

void TsaiHeiComeTomo(double *p, double x, double y, double z) {
  // The angles are read in the order [3], [2], [4], the translation from [5..7] and the scale from
  // [8].
  const double ang[3] = {p[3], p[2], p[4]};
  double R[9];
  kymap::matRot(R, ang);
  const double Xc = R[0] * x + R[1] * y + R[2] * z + p[5];
  const double Yc = R[3] * x + R[4] * y + R[5] * z + p[6];
  const double Zc = R[6] * x + R[7] * y + R[8] * z + p[7];
  double u = p[8] * Xc / Zc, v = p[8] * Yc / Zc;
  const double r2 = u * u + v * v, k1 = p[11], k2 = p[13];
  auto g = [&](double s) { return s - r2 * (1 + k1 * s + k2 * s * s); };
  /* Secant solve of g(s) = 0. */
  double s0 = r2, s1 = 1.0001 * r2 + 0.001, g0 = g(s0), g1 = g(s1);
  bool converged = false;
  for (int step = 1; step < 30; ++step) {
    const double dg = g1 - g0, num = s0 * g1 - s1 * g0;
    // A flat secant is accepted only if its numerator is also negligible.
    if (std::fabs(dg) < kDetMinDouble) {
      converged = std::fabs(num) <= kDetMinDouble;
      break;
    }
    const double s2 = num / dg;
    const double ds = s2 - s1;
    s0 = s1;
    g0 = g1;
    s1 = s2;
    g1 = g(s1);
    if (std::fabs(ds) <= 1e-8 || std::fabs(g1 - g0) <= 1e-8) {
      converged = true;
      break;
    }
  }
  // Without convergence, u and v are used without the radial factor.
  if (converged) {
    const double f = 1 + k1 * s1 + k2 * s1 * s1;
    u *= f;
    v *= f;
  }
  // The outputs overwrite p[0] and p[1], using the scales [12] and [14] and the offsets [9] and
  // [10].
  p[0] = p[10] + p[14] * v;
  p[1] = p[9] + p[12] * p[14] * u;
}

KY_EXTERN_C_END
