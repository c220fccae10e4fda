/* Small-matrix routines and numerical derivatives of the Soloff run. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "stereo/reconstruction.h"

namespace {

// Half-step and full step of the central differences, so each quotient is (f(+h) - f(-h)) / 2h.
constexpr double kH = 0.0001;
constexpr double kTwoH = 0.0002;

}  // namespace

KY_EXTERN_C_BEGIN

void nrerror(const char *text) {
  // Only prints the text; callers must check the null result of each allocator.
  std::fprintf(stderr, "Numerical Recipes run-time error...\n");
  std::fprintf(stderr, "%s\n", text ? text : "");
}

double **dmatrix(long nrl, long nrh, long ncl, long nch) {
  /* Rows nrl..nrh of columns ncl..nch; the blocks start at index 0 so that
   * every pointer stays inside its allocation (lower bounds below 0 are
   * refused). */
  const long nrow = nrh - nrl + 1, ncol = nch - ncl + 1;
  // For example dmatrix(1,3,1,3) gives 4 row pointers and 3 x 4 doubles, with m[1] = data and m[2]
  // = data + 4; column 0 of each row is allocated but unused.
  if (nrl < 0 || ncl < 0 || nrow < 1 || ncol < 1 || nrh >= (1L << 24) || nch >= (1L << 24)) {
    nrerror("allocation failure 1 in matrix()");
    return nullptr;
  }
  double **m = static_cast<double **>(std::calloc((size_t)nrh + 1, sizeof(double *)));
  if (!m) {
    nrerror("allocation failure 1 in matrix()");
    return nullptr;
  }
  const size_t stride = (size_t)nch + 1;
  double *data = static_cast<double *>(std::calloc((size_t)nrow * stride, sizeof(double)));
  if (!data) {
    std::free(m);
    nrerror("allocation failure 2 in matrix()");
    return nullptr;
  }
  for (long i = nrl; i <= nrh; ++i) m[i] = data + (size_t)(i - nrl) * stride;
  return m;
}

void free_dmatrix(double **m, long nrl, long /*nrh*/, long /*ncl*/, long /*nch*/) {
  if (!m) return;
  // m[nrl] is the start of the data block, so one free releases every row.
  if (nrl >= 0) std::free(m[nrl]);
  std::free(m);
}

int *ivector(long nl, long nh) {
  // Entries nl..nh are valid; indices below nl are allocated but unused.
  int *v = nl >= 0 && nh >= nl && nh < (1L << 24)
               ? static_cast<int *>(std::calloc((size_t)nh + 1, sizeof(int)))
               : nullptr;
  if (!v) nrerror("allocation failure in ivector()");
  return v;
}

void free_ivector(int *v, long /*nl*/, long /*nh*/) { std::free(v); }

// Gauss-Jordan elimination with full pivoting: a is replaced by its inverse and the m columns of b
// by the solutions. ipiv counts how often each column has been used as a pivot.
int gaussj(double **a, int n, double **b, int m) {
  if (!a || n < 1 || (m > 0 && !b)) return RECON_ERR_GAUSSJ_ARG;
  int *indxc = ivector(1, n), *indxr = ivector(1, n), *ipiv = ivector(1, n);
  auto release = [&] {
    free_ivector(ipiv, 1, n);
    free_ivector(indxr, 1, n);
    free_ivector(indxc, 1, n);
  };
  if (!indxc || !indxr || !ipiv) {
    release();
    return RECON_ERR_GAUSSJ_MEMORY;
  }
  for (int j = 1; j <= n; ++j) ipiv[j] = 0;
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    int irow = 0, icol = 0;
    for (int j = 1; j <= n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (ipiv[k] == 0) {
          // With >= even a zero element is chosen. A NaN never compares true, so an all-NaN matrix
          // leaves irow at 0.
          if (std::fabs(a[j][k]) >= big) {
            big = std::fabs(a[j][k]);
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          release();
          return RECON_ERR_SINGULAR; /* pivot column met twice */
        }
      }
    }
    if (irow == 0 || icol == 0) {
      release();
      return RECON_ERR_SINGULAR; /* no usable element (NaN matrix) */
    }
    ++ipiv[icol];
    if (irow != icol) {
      // The row swap puts the pivot on the diagonal, and b is swapped with it.
      for (int l = 1; l <= n; ++l) std::swap(a[irow][l], a[icol][l]);
      for (int l = 1; l <= m; ++l) std::swap(b[irow][l], b[icol][l]);
    }
    indxr[i] = irow;
    indxc[i] = icol;
    if (a[icol][icol] == 0.0 || !std::isfinite(a[icol][icol])) {
      release();
      return RECON_ERR_SINGULAR; /* zero pivot */
    }
    const double pivinv = 1.0 / a[icol][icol];
    a[icol][icol] = 1.0;
    for (int l = 1; l <= n; ++l) a[icol][l] *= pivinv;
    for (int l = 1; l <= m; ++l) b[icol][l] *= pivinv;
    // Clears column icol in every other row, and applies the same operation to b.
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      const double dum = a[ll][icol];
      a[ll][icol] = 0.0;
      for (int l = 1; l <= n; ++l) a[ll][l] -= a[icol][l] * dum;
      for (int l = 1; l <= m; ++l) b[ll][l] -= b[icol][l] * dum;
    }
  }
  // Undoes the column swaps in reverse order, so that a becomes the inverse of the matrix as
  // passed.
  for (int l = n; l >= 1; --l) {
    if (indxr[l] != indxc[l])
      for (int k = 1; k <= n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
  }
  release();
  return 0;
}

// Central difference along x of both image coordinates. The mapping's output is not checked, and
// the result is always 0; dyfunz and dzfunz do the same along y and z.
int dxfunz(double *dx, double *dy, fptrMapp f, double *cost, double x, double y, double z) {
  double X1, Y1, X0, Y0;
  f(x + kH, y, z, &X1, &Y1, cost);
  f(x - kH, y, z, &X0, &Y0, cost);
  *dx = (X1 - X0) / kTwoH;
  *dy = (Y1 - Y0) / kTwoH;
  return 0;
}

int dyfunz(double *dx, double *dy, fptrMapp f, double *cost, double x, double y, double z) {
  double X1, Y1, X0, Y0;
  f(x, y + kH, z, &X1, &Y1, cost);
  f(x, y - kH, z, &X0, &Y0, cost);
  *dx = (X1 - X0) / kTwoH;
  *dy = (Y1 - Y0) / kTwoH;
  return 0;
}

int dzfunz(double *dx, double *dy, fptrMapp f, double *cost, double x, double y, double z) {
  double X1, Y1, X0, Y0;
  f(x, y, z + kH, &X1, &Y1, cost);
  f(x, y, z - kH, &X0, &Y0, cost);
  *dx = (X1 - X0) / kTwoH;
  *dy = (Y1 - Y0) / kTwoH;
  return 0;
}

double dx_funz(fptrScalar3 g, void *p, datiproc *dp, double x, double y, double z) {
  // Steps of length h along the direction with slope PianoLaser[1] in the x-z plane, so the
  // quotient is the derivative along the plane. A slope of 0 gives the plain x derivative.
  const double t = std::atan((double)dp->PianoLaser[1]);
  const double c = std::cos(t) * kH, s = std::sin(t) * kH;
  return (g(p, x + c, y, z + s) - g(p, x - c, y, z - s)) / kTwoH;
}

double dy_funz(fptrScalar3 g, void *p, datiproc *dp, double x, double y, double z) {
  // Same as dx_funz, in the y-z plane with slope PianoLaser[2].
  const double f = std::atan((double)dp->PianoLaser[2]);
  const double c = std::cos(f) * kH, s = std::sin(f) * kH;
  return (g(p, x, y + c, z + s) - g(p, x, y - c, z - s)) / kTwoH;
}

double dz_funz(fptrScalar3 g, void *p, datiproc *dp, double x, double y, double z) {
  const double t = std::atan((double)dp->PianoLaser[1]), f = std::atan((double)dp->PianoLaser[2]);
  // The step is h·(-sin t, -sin f, cos t + cos f). With both slopes 0 the two points are z + 2h
  // and z - 2h, and the quotient still divides by 2h.
  const double st = kH * std::sin(t), sf = kH * std::sin(f), cz = kH * (std::cos(t) + std::cos(f));
  return (g(p, x - st, y - sf, z + cz) - g(p, x + st, y + sf, z - cz)) / kTwoH;
}

KY_EXTERN_C_END
