/* Helpers of the camera-model tests: rows of known cameras (pinhole,
 * cylinder, B-spline of an affine camera) and a rotation built from
 * elementary rotations. */
#ifndef KOVRA_TESTS_MAPPING_TESTUTIL_H
#define KOVRA_TESTS_MAPPING_TESTUTIL_H

#include <cmath>
#include <functional>
#include <vector>

#include "mapping/mapping.h"

namespace maptest {

/* Product Rx(a) Ry(b) Rz(c) of the elementary (frame) rotations. */
inline void elementaryRotation(double a, double b, double c, double R[9]) {
  const double Rx[9] = {1, 0, 0, 0, std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a)};
  const double Ry[9] = {std::cos(b), 0, -std::sin(b), 0, 1, 0, std::sin(b), 0, std::cos(b)};
  const double Rz[9] = {std::cos(c), std::sin(c), 0, -std::sin(c), std::cos(c), 0, 0, 0, 1};
  double M[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      M[3 * i + j] = 0;
      for (int k = 0; k < 3; ++k) M[3 * i + j] += Ry[3 * i + k] * Rz[3 * k + j];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[3 * i + j] = 0;
      for (int k = 0; k < 3; ++k) R[3 * i + j] += Rx[3 * i + k] * M[3 * k + j];
    }
}

/* A pinhole row (type 10-14 layout, 2 x 28 entries) without distortion:
 * camera looking roughly down the world z axis from z = 600. */
inline std::vector<double> pinholeRow(double a = 3.1, double b = 0.15, double c = 0.05) {
  std::vector<double> r(56, 0.0);
  r[1] = 1;
  r[2] = a;
  r[3] = b;
  r[4] = c;
  r[5] = 12;
  r[6] = -7;
  r[7] = 600;
  r[8] = 50;    /* focal length, mm */
  r[9] = 640;   /* image origin, pixels */
  r[10] = 512;
  r[17] = 1;    /* pixel ratio */
  r[18] = 0.01; /* pixel size, mm */
  return r;
}

/* A cylinder-window row (2 x 89 entries) whose frame is the world frame:
 * axis along world x through the origin, camera at world (0, 0, 500)
 * looking down -z, shell between radii 100 and 110, index ratio eta. */
inline std::vector<double> cylinderRow(double eta, double thickness = 10) {
  std::vector<double> r(178, 0.0);
  r[1] = 1;
  r[2] = M_PI; /* R = diag(1, -1, -1) */
  r[5] = 0;
  r[6] = 0;
  r[7] = 500;
  r[8] = 50;
  r[9] = 640;
  r[10] = 512;
  r[21] = 100;
  r[22] = thickness;
  r[23] = eta;
  r[26] = 1;
  r[27] = 0.01;
  return r;
}

/* The camera: X = 400 + 5x + 0.5y + 0.8z, Y = 300 - 0.3x + 5y + 0.2z. */
inline void camFwd(double x, double y, double z, double *X, double *Y) {
  *X = 400 + 5 * x + 0.5 * y + 0.8 * z;
  *Y = 300 - 0.3 * x + 5 * y + 0.2 * z;
}
inline void camInv(double X, double Y, double z, double *x, double *y) {
  const double a = X - 400 - 0.8 * z, b = Y - 300 - 0.2 * z;
  const double det = 5 * 5 - 0.5 * (-0.3);
  *x = (5 * a - 0.5 * b) / det;
  *y = (5 * b + 0.3 * a) / det;
}

using Perturb = std::function<void(double X, double Y, double *dx, double *dy)>;

/* Row of the model: inverse grid over image (-400 .. 1300), forward grid over
 * world x, y in (-100 .. 120), z in (-30 .. 40); coefficient m of a degree-n
 * axis lies at grid position m + (n + 1)/2 (odd n) or m + n/2 (even n), so
 * sampling an affine function there reproduces it exactly. */
inline std::vector<double> splineRow(int n, double fwdOffsetX = 0, const Perturb &inv = nullptr) {
  const double shift = (n % 2) ? (n + 1) / 2 : n / 2;
  const int NX = 17, NY = 15, K = NX * NY;
  const int Nx = 22 + n, Ny = 22 + n, Nz = 14 + n, Kp = Nx * Ny * Nz;
  const int F = 10 + 4 * K;
  std::vector<double> r(F + 12 + 2 * Kp + 2, 0.0);
  r[0] = 100;
  r[1] = F;
  r[2] = K;
  r[3] = n;
  r[4] = NX;
  r[5] = NY;
  r[6] = -400;
  r[7] = -400;
  r[8] = 100;
  r[9] = 100;
  for (int jj = 0; jj < NY; ++jj)
    for (int ii = 0; ii < NX; ++ii) {
      const double X = -400 + (ii + shift) * 100, Y = -400 + (jj + shift) * 100;
      double x0, y0, x1, y1, px = 0, py = 0;
      camInv(X, Y, 0, &x0, &y0);
      camInv(X, Y, 1, &x1, &y1);
      if (inv) inv(X, Y, &px, &py);
      const int s = ii + jj * NX;
      r[10 + s] = x0 + px;
      r[10 + K + s] = x1 - x0;
      r[10 + 2 * K + s] = y0 + py;
      r[10 + 3 * K + s] = y1 - y0;
    }
  double *b = r.data() + F;
  b[1] = Kp;
  b[2] = n;
  b[3] = Nx;
  b[4] = Ny;
  b[5] = Nz;
  b[6] = -100;
  b[7] = -100;
  b[8] = -30;
  b[9] = 10;
  b[10] = 10;
  b[11] = 5;
  for (int kk = 0; kk < Nz; ++kk)
    for (int jj = 0; jj < Ny; ++jj)
      for (int ii = 0; ii < Nx; ++ii) {
        double X, Y;
        camFwd(-100 + (ii + shift) * 10, -100 + (jj + shift) * 10, -30 + (kk + shift) * 5, &X,
               &Y);
        const int s = ii + jj * Nx + kk * Nx * Ny;
        b[12 + s] = X + fwdOffsetX;
        b[12 + Kp + s] = Y;
      }
  return r;
}

}  // namespace maptest

#endif
