/* Helpers of the camera-model tests: rows of known cameras and a rotation
 * built from elementary rotations. */
#ifndef KOVRA_TESTS_MAPPING_TESTUTIL_H
#define KOVRA_TESTS_MAPPING_TESTUTIL_H

#include <cmath>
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

}  // namespace maptest

#endif
