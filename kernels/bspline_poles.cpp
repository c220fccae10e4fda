/* Poles of the B-spline prefilters, degrees 2 to 20.
 *
 * The poles of degree n are the roots in (-1, 0) of the symmetric
 * polynomial P(z) = sum_{k=-m..m} b(k) z^(k+m), m = floor(n/2), b the
 * centred B-spline of degree n.  They are computed once, in long double:
 * the sample values b(k) come from the de Boor recursion (sums of positive
 * terms, no cancellation), the roots are bracketed on a logarithmic scan of
 * (-1, 0) and refined by bisection to the last bit of a long double; each
 * is then rounded to the nearest float.
 */
#include <cmath>
#include <cstdio>

#include "kernels/bspline.h"

namespace {

constexpr int kMinDegree = 2;
constexpr int kMaxDegree = 20;
constexpr int kMaxPoles = kMaxDegree / 2;

struct PoleTable {
  float pole[kMaxDegree + 1][kMaxPoles];
  double dpole[kMaxDegree + 1][kMaxPoles];
  int count[kMaxDegree + 1];
};

/* Coefficients a[0..2m] of P for degree n: a[i] = b(i - m). */
void samplePolynomial(int n, long double *a) {
  /* v[j] holds the uncentred spline M_d(j / 2) of support [0, d + 1]. */
  constexpr int kGrid = 2 * (kMaxDegree + 1) + 1;
  long double v[kGrid] = {}, next[kGrid];
  v[0] = v[1] = 1.0L; /* M_0 = 1 on [0, 1) */
  for (int d = 1; d <= n; ++d) {
    for (int j = 0; j < kGrid; ++j) {
      long double x = 0.5L * j;
      long double left = v[j];
      long double right = j >= 2 ? v[j - 2] : 0.0L;
      next[j] = (x * left + (d + 1 - x) * right) / d;
    }
    for (int j = 0; j < kGrid; ++j) v[j] = next[j];
  }
  const int m = n / 2;
  for (int i = 0; i <= 2 * m; ++i) {
    /* centred position k = i - m sits at x = k + (n + 1) / 2 */
    int j = 2 * (i - m) + (n + 1);
    a[i] = v[j];
  }
}

long double evalPolynomial(const long double *a, int deg, long double z) {
  long double s = a[deg];
  for (int i = deg - 1; i >= 0; --i) s = s * z + a[i];
  return s;
}

int findPoles(int n, long double *roots) {
  long double a[kMaxDegree + 1];
  samplePolynomial(n, a);
  const int deg = 2 * (n / 2);
  int found = 0;
  /* z = -exp(-u): u from 0 (z = -1) upwards runs from -1 towards 0. */
  const long double du = 0.01L;
  long double uPrev = 1e-4L, zPrev = -std::exp(-uPrev);
  long double fPrev = evalPolynomial(a, deg, zPrev);
  for (int step = 1; step <= 4000 && found < n / 2; ++step) {
    long double u = uPrev + du;
    long double z = -std::exp(-u);
    long double f = evalPolynomial(a, deg, z);
    if ((f < 0) != (fPrev < 0) || f == 0) {
      long double lo = zPrev, hi = z, flo = fPrev;
      for (int it = 0; it < 200; ++it) {
        long double mid = 0.5L * (lo + hi);
        if (mid == lo || mid == hi) break;
        long double fm = evalPolynomial(a, deg, mid);
        if (fm == 0) {
          lo = hi = mid;
          break;
        }
        if ((fm < 0) == (flo < 0)) {
          lo = mid;
          flo = fm;
        } else {
          hi = mid;
        }
      }
      roots[found++] = 0.5L * (lo + hi);
    }
    uPrev = u;
    zPrev = z;
    fPrev = f;
  }
  return found;
}

PoleTable buildTable() {
  PoleTable t{};
  for (int n = kMinDegree; n <= kMaxDegree; ++n) {
    long double roots[kMaxPoles];
    t.count[n] = findPoles(n, roots);
    for (int i = 0; i < t.count[n]; ++i) {
      t.pole[n][i] = (float)roots[i];
      t.dpole[n][i] = (double)roots[i];
    }
  }
  return t;
}

const PoleTable &poleTable() {
  static const PoleTable table = buildTable();
  return table;
}

}  // namespace

extern "C" int Init_Poles(float *poles, long *nPoles, long degree) {
  if (degree < kMinDegree || degree > kMaxDegree) {
    std::printf("Invalid spline degree\n");
    std::fflush(stdout);
    return BSPLINE_ERR_DEGREE;
  }
  const PoleTable &t = poleTable();
  const int count = t.count[degree];
  if (poles)
    for (int i = 0; i < count; ++i) poles[i] = t.pole[degree][i];
  if (nPoles) *nPoles = count;
  return 0;
}

long kyBSplinePolesDouble(long degree, double *poles) {
  if (degree < kMinDegree || degree > kMaxDegree || !poles) return BSPLINE_ERR_NO_POLES;
  const PoleTable &t = poleTable();
  for (int i = 0; i < t.count[degree]; ++i) poles[i] = t.dpole[degree][i];
  return t.count[degree];
}
