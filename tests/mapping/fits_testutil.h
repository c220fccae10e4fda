/* Small helpers shared by the tests of the fits and solvers. */
#ifndef KOVRA_TEST_FITS_UTIL_H
#define KOVRA_TEST_FITS_UTIL_H

#include <cmath>
#include <initializer_list>
#include <vector>

namespace fitstest {

/* A row-pointer matrix over a std::vector. */
template <typename T>
struct Mat {
  int r, c;
  std::vector<T> data;
  std::vector<T *> rows;
  Mat(int R, int C, std::initializer_list<T> v = {}) : r(R), c(C), data((size_t)R * C, T(0)), rows(R) {
    size_t k = 0;
    for (T x : v) data[k++] = x;
    for (int i = 0; i < R; ++i) rows[i] = data.data() + (size_t)i * C;
  }
  Mat(const Mat &o) : r(o.r), c(o.c), data(o.data), rows(o.r) { relink(); }
  Mat &operator=(const Mat &o) {
    r = o.r;
    c = o.c;
    data = o.data;
    rows.resize(r);
    relink();
    return *this;
  }
  void relink() {
    for (int i = 0; i < r; ++i) rows[i] = data.data() + (size_t)i * c;
  }
  T **p() { return rows.data(); }
  T *operator[](int i) { return rows[i]; }
};

/* Rotation matrix of the angles (a, b, c), row-major, in the convention of
 * the physical camera models. */
inline void rotation(double a, double b, double c, double R[9]) {
  const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
               cc = std::cos(c);
  const double v[9] = {cb * cc,
                       cb * sc,
                       -sb,
                       sa * sb * cc - ca * sc,
                       sa * sb * sc + ca * cc,
                       sa * cb,
                       ca * sb * cc + sa * sc,
                       ca * sb * sc - sa * cc,
                       ca * cb};
  for (int i = 0; i < 9; ++i) R[i] = v[i];
}

/* Pinhole projection written out from the model's formulas: row entries 1
 * side sign, 2-4 angles, 5-7 T, 8 f, 9-10 origin, 11-12 b1 b2, 13-16
 * k1 k2 p1 p2, 17 ratio, 18 pixel size (ratio and size at ri, ri + 1). */
inline void pinhole(const double *row, double x, double y, double z, double &X, double &Y, int ri = 17) {
  double R[9];
  rotation(row[2], row[3], row[4], R);
  if (row[1] < 0) z = -z;
  const double Xc = R[0] * x + R[1] * y + R[2] * z + row[5];
  const double Yc = R[3] * x + R[4] * y + R[5] * z + row[6];
  const double Zc = R[6] * x + R[7] * y + R[8] * z + row[7];
  const double f = row[8], b1 = row[11], b2 = row[12];
  const double u = f * ((1 + b1) * Xc + b2 * Yc) / Zc, v = f * (b2 * Xc + (1 - b1) * Yc) / Zc;
  const double r2 = u * u + v * v, q = row[13] * r2 + row[14] * r2 * r2;
  const double du = u * q + 2 * row[15] * u * v + row[16] * (r2 + 2 * u * u);
  const double dv = v * q + row[15] * (r2 + 2 * v * v) + 2 * row[16] * u * v;
  X = row[9] + row[ri] * (u - du) / row[ri + 1];
  Y = row[10] + (v - dv) / row[ri + 1];
}

}  // namespace fitstest

#endif
