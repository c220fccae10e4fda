/* Kovra - eleven-parameter direct linear transformation of a camera and its
 * conversion into the constants of the pinhole model. */
#include <cmath>
#include <cstring>

#include "core/amalloc.h"
#include "core/numerics.h"
#include "mapping/fits.h"
#include "mapping/fits_priv.h"

namespace {

/* Lens distortion of the pinhole model at sensor point (u, v). */
struct Distortion {
  double k1, k2, p1, p2;
  void eval(double u, double v, double &dx, double &dy) const {
    const double q = u * u + v * v;
    const double rho = k1 * q + k2 * q * q;
    dx = u * rho + 2.0 * p1 * u * v + p2 * (q + 2.0 * u * u);
    dy = v * rho + p1 * (q + 2.0 * v * v) + 2.0 * p2 * u * v;
  }
  /* Jacobian of (dx, dy) with respect to (u, v). */
  void jacobian(double u, double v, double &a, double &b, double &c, double &d) const {
    const double q = u * u + v * v;
    const double rho = k1 * q + k2 * q * q;
    const double dr = 2.0 * (k1 + 2.0 * k2 * q); /* d rho / d(u or v), per unit coordinate */
    a = rho + u * u * dr + 2.0 * p1 * v + 6.0 * p2 * u;
    b = u * v * dr + 2.0 * p1 * u + 2.0 * p2 * v;
    c = u * v * dr + 2.0 * p1 * u + 2.0 * p2 * v;
    d = rho + v * v * dr + 6.0 * p1 * v + 2.0 * p2 * u;
  }
};

/* Ideal sensor point whose distorted image is (xd, yd).  The Newton steps
 * stop at a vanishing or non-finite Jacobian; a solve that ends on a
 * non-finite point gives the measured point back. */
void undistort(const Distortion &dist, double xd, double yd, double &u, double &v) {
  double dx, dy;
  dist.eval(xd, yd, dx, dy);
  u = xd + dx;
  {
    const double q = xd * xd + yd * yd;
    const double rho = dist.k1 * q + dist.k2 * q * q;
    v = yd + yd * rho + dist.p1 * (q + 2.0 * yd * yd) + 2.0 * dist.p2 * u * yd;
  }
  for (int it = 0; it < 20; ++it) {
    dist.eval(u, v, dx, dy);
    const double fx = u - dx - xd, fy = v - dy - yd;
    double a, b, c, d;
    dist.jacobian(u, v, a, b, c, d);
    const double jxx = 1.0 - a, jxy = -b, jyx = -c, jyy = 1.0 - d;
    const double det = jxx * jyy - jxy * jyx;
    if (det == 0.0 || !std::isfinite(det)) break;
    u -= (jyy * fx - jxy * fy) / det;
    v -= (jxx * fy - jyx * fx) / det;
    dist.eval(u, v, dx, dy);
    const double ex = xd - (u - dx), ey = yd - (v - dy);
    if (std::sqrt(ex * ex + ey * ey) <= 1e-8) break;
  }
  if (!std::isfinite(u) || !std::isfinite(v)) {
    u = xd;
    v = yd;
  }
}

/* Normal equations of the DLT accumulated over n points, solved in L. */
int dltSolve(const double *x, const double *y, const double *z, const double *X, const double *Y, double *L, int n,
             double **work, const double *cost, int mode) {
  kyfits::AlignedOwner<double **> own;
  double **N = work;
  if (!N) {
    own.p = static_cast<double **>(AmallocCore(1, (int)sizeof(double), nullptr, 2, 11, 11));
    if (!own) return FITS_ERR_MEMORY;
    N = own.p;
  }
  for (int r = 0; r < 11; ++r) std::memset(N[r], 0, 11 * sizeof(double));
  for (int r = 0; r < 11; ++r) L[r] = 0.0;

  Distortion dist{0, 0, 0, 0};
  double X0 = 0, Y0 = 0, ratio = 1, size = 1;
  if (mode >= 0) {
    X0 = cost[9];
    Y0 = cost[10];
    dist = {cost[13], cost[14], cost[15], cost[16]};
    ratio = mode == 1 ? cost[26] : cost[17];
    size = mode == 1 ? cost[27] : cost[18];
  }
  double row[11];
  for (int i = 0; i < n; ++i) {
    double Xi = X[i], Yi = Y[i];
    if (mode >= 0) {
      const double xd = size * (Xi - X0) / ratio, yd = size * (Yi - Y0);
      double u, v;
      undistort(dist, xd, yd, u, v);
      Xi = X0 + ratio * u / size;
      Yi = Y0 + v / size;
    }
    const double p[3] = {x[i], y[i], z[i]};
    for (int e = 0; e < 2; ++e) {
      const double val = e == 0 ? Xi : Yi;
      for (int c = 0; c < 11; ++c) row[c] = 0.0;
      for (int c = 0; c < 3; ++c) {
        row[4 * e + c] = p[c];
        row[8 + c] = -val * p[c];
      }
      row[4 * e + 3] = 1.0;
      for (int r = 0; r < 11; ++r) {
        if (row[r] == 0.0) continue;
        for (int c = 0; c < 11; ++c) N[r][c] = std::fma(row[r], row[c], N[r][c]);
        L[r] = std::fma(row[r], val, L[r]);
      }
    }
  }
  return GaussJordanVokSing(N, 11, L);
}

/* Column rotation (col_i, col_j) <- (col_i c - col_j s, col_i s + col_j c). */
void rotateColumns(double M[3][3], int i, int j, double theta) {
  const double c = std::cos(theta), s = std::sin(theta);
  for (int r = 0; r < 3; ++r) {
    const double a = M[r][i], b = M[r][j];
    M[r][i] = a * c - b * s;
    M[r][j] = a * s + b * c;
  }
}

void anglesOf(const double R[3][3], double *cost) {
  cost[2] = std::atan2(R[1][2], R[2][2]);
  cost[3] = std::asin(std::fmax(-1.0, std::fmin(1.0, -R[0][2])));
  cost[4] = std::atan2(R[0][1], R[0][0]);
}

}  // namespace

int CalDLT(double *x, double *y, double *z, double *X, double *Y, double *L, int n, double **work) {
  return dltSolve(x, y, z, X, Y, L, n, work, nullptr, -1);
}

int CalDLTDist(double *x, double *y, double *z, double *X, double *Y, double *L, const double *cost2, int mode,
               int n, double **work) {
  if (mode >= 0 && !cost2) return FITS_ERR_ARG;
  return dltSolve(x, y, z, X, Y, L, n, work, mode >= 0 ? cost2 - 2 : nullptr, mode);
}

int DLT_To_Tsai(double *L, double *cost2, int tilted, unsigned flags) {
  double *cost = cost2 - 2; /* entries numbered as in the constants row */
  const double nrm = std::sqrt(L[8] * L[8] + L[9] * L[9] + L[10] * L[10]);
  double M[3][3] = {{L[0] / nrm, L[1] / nrm, L[2] / nrm},
                    {L[4] / nrm, L[5] / nrm, L[6] / nrm},
                    {L[8] / nrm, L[9] / nrm, L[10] / nrm}};
  const double t0 = L[3] / nrm, t1 = L[7] / nrm;
  const double det = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                     M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                     M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
  int result = 1;
  if (det < 0.0) {
    for (int r = 0; r < 3; ++r) M[r][2] = -M[r][2];
    result = -1;
  }
  /* M = K R: three column rotations bring M to K, the same rotations of the
   * identity give G with R = G^T. */
  double G[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double th = std::atan2(M[2][0], M[2][1]);
  rotateColumns(M, 0, 1, th);
  rotateColumns(G, 0, 1, th);
  th = std::atan2(M[2][1], M[2][2]);
  rotateColumns(M, 1, 2, th);
  rotateColumns(G, 1, 2, th);
  th = std::atan2(M[1][0] - M[0][1], M[0][0] + M[1][1]);
  rotateColumns(M, 0, 1, th);
  rotateColumns(G, 0, 1, th);
  double K[3][3], R[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      K[r][c] = M[r][c];
      R[r][c] = G[c][r];
    }
  K[2][0] = K[2][1] = 0.0; /* zeroed by the rotations up to rounding */
  for (int d = 0; d < 3; ++d) {
    if (K[d][d] < 0.0) {
      for (int r = 0; r < 3; ++r) K[r][d] = -K[r][d];
      for (int c = 0; c < 3; ++c) R[d][c] = -R[d][c];
    }
  }
  anglesOf(R, cost);
  /* K (T0, T1, T2)^T = (t0, t1, 1/n)^T with K[2] = (0, 0, 1) after the scale. */
  const double det2 = K[0][0] * K[1][1] - K[0][1] * K[1][0];
  const double Tz = 1.0 / nrm;
  const double Tx = (K[1][1] * t0 - K[0][1] * t1 + (K[0][1] * K[1][2] - K[0][2] * K[1][1]) / nrm) / det2;
  const double Ty = (K[0][0] * t1 - K[1][0] * t0 - (K[0][0] * K[1][2] - K[0][2] * K[1][0]) / nrm) / det2;
  cost[5] = Tx;
  cost[6] = Ty;
  cost[7] = Tz;
  const double ratio = (flags & 1u) ? cost[26] : cost[17];
  const double size = (flags & 1u) ? cost[27] : cost[18];
  const double sigma = K[0][0] / ratio + K[1][1];
  double f = size * sigma / 2.0;
  const double b1 = (K[0][0] / ratio - K[1][1]) / sigma;
  const double b2 = (K[0][1] / ratio + K[1][0]) / sigma;
  cost[8] = f;
  cost[9] = K[0][2];
  cost[10] = K[1][2];
  cost[11] = b1;
  cost[12] = b2;
  if (!(flags & 2u)) cost[13] = cost[14] = cost[15] = cost[16] = 0.0;

  /* Scratch left in L: K's first two rows with the translation terms, then
   * the third row. */
  for (int c = 0; c < 3; ++c) {
    L[c] = K[0][c];
    L[4 + c] = K[1][c];
    L[8 + c] = K[2][c];
  }
  L[3] = t0;
  L[7] = t1;

  if (tilted == 0) return result;

  /* Re-expression for the Scheimpflug model: the sensor is tilted about the
   * axis perpendicular to the optical axis and the world z axis. */
  const double den = R[0][0] * R[1][1] - R[0][1] * R[1][0];
  const double D = Tz + f - (Tx * (R[2][0] * R[1][1] - R[2][1] * R[1][0]) -
                             Ty * (R[2][0] * R[0][1] - R[2][1] * R[0][0])) / den;
  const double theta = std::atan(std::tan(std::acos(std::fmax(-1.0, std::fmin(1.0, R[2][2])))) * f / D);
  const double an = std::sqrt(R[1][2] * R[1][2] + R[0][2] * R[0][2]);
  if (!(an > 0.0)) return result; /* optical axis along z: no tilt axis */
  const double ax = R[1][2] / an, ay = -R[0][2] / an, az = 0.0;
  const double ct = std::cos(theta), st = std::sin(theta), vt = 1.0 - ct;
  const double Rt[3][3] = {{ct + ax * ax * vt, ax * ay * vt - az * st, ax * az * vt + ay * st},
                           {ay * ax * vt + az * st, ct + ay * ay * vt, ay * az * vt - ax * st},
                           {az * ax * vt - ay * st, az * ay * vt + ax * st, ct + az * az * vt}};
  double R2[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R2[r][c] = Rt[r][0] * R[0][c] + Rt[r][1] * R[1][c] + Rt[r][2] * R[2][c];
  anglesOf(R2, cost);
  const double T[3] = {Tx, Ty, Tz};
  for (int r = 0; r < 3; ++r) cost[5 + r] = Rt[r][0] * T[0] + Rt[r][1] * T[1] + Rt[r][2] * T[2];
  const double f2 = f / ct;
  cost[8] = f2;
  const double e = st * R[0][2] / an, g = st * R[1][2] / an;
  cost[9] += ratio * f2 * ((1.0 + b1) * e + b2 * g) / size;
  cost[10] += f2 * (b2 * e + (1.0 - b1) * g) / size;
  return result;
}

int DLT_To_R11(const double *L, double *rX, double *rY) {
  const double ax[7] = {L[3], L[0], L[1], L[2], L[8], L[9], L[10]};
  const double ay[7] = {L[7], L[4], L[5], L[6], L[8], L[9], L[10]};
  for (int i = 0; i < 7; ++i) {
    rX[i] = ax[i];
    rY[i] = ay[i];
  }
  return 0;
}

int DLT_To_R22(const double *L, double *rX, double *rY) {
  for (int i = 0; i < 19; ++i) rX[i] = rY[i] = 0.0;
  const double ax[4] = {L[3], L[0], L[1], L[2]};
  const double ay[4] = {L[7], L[4], L[5], L[6]};
  for (int i = 0; i < 4; ++i) {
    rX[i] = ax[i];
    rY[i] = ay[i];
  }
  for (int i = 0; i < 3; ++i) rX[10 + i] = rY[10 + i] = L[8 + i];
  return 0;
}
