/* Kovra - linear least-squares fits of the polynomial camera models
 * (general, tensor-product and rational) and their small helpers. */
#include <cmath>
#include <vector>

#include "core/amalloc.h"
#include "mapping/fits.h"
#include "mapping/fits_priv.h"

using kyfits::AlignedOwner;

namespace {

// Exponents of x (i), y (j) and z (k) in one monomial.
struct Mono {
  int i, j, k;
};

/* Monomials of the general polynomial (tensor = false) or the tensor
 * product (tensor = true), in the models' order: z power outermost, then y,
 * then x. */
std::vector<Mono> monomials(int dx, int dy, int dz, bool tensor) {
  std::vector<Mono> out;
  // A negative limit gives an empty list, which the fits report as FITS_ERR_FEW_POINTS.
  if (dx < 0 || dy < 0 || dz < 0) return out;
  // In the general form each exponent is held to its own limit and i + j + k to D = max(dx, dy,
  // dz); limits 1, 1, 1 give 1, x, y, z (four terms), while the tensor form gives all eight
  // products. The general count matches kyfits::countGeneral and the order matches findIndPolGen.
  int D = dx > dy ? dx : dy;
  if (dz > D) D = dz;
  for (int k = 0; k <= dz; ++k) {
    const int jm = tensor ? dy : (dy < D - k ? dy : D - k);
    for (int j = 0; j <= jm; ++j) {
      const int im = tensor ? dx : (dx < D - k - j ? dx : D - k - j);
      for (int i = 0; i <= im; ++i) out.push_back({i, j, k});
    }
  }
  return out;
}

/* Value of the monomial at scaled coordinates. */
inline double monoValue(const Mono &mo, double x, double y, double z) {
  double v = 1.0;
  for (int t = 0; t < mo.k; ++t) v *= z;
  for (int t = 0; t < mo.j; ++t) v *= y;
  for (int t = 0; t < mo.i; ++t) v *= x;
  return v;
}

inline double ipow(double s, int e) {
  double v = 1.0;
  for (int t = 0; t < e; ++t) v *= s;
  return v;
}

/* Least-squares solve of A (rows x cols, destroyed) against each of the
 * right-hand sides, singular values below 1e-13 of the largest dropped.
 * sol[r] receives cols values.  0, -1 (no memory, decomposition refused),
 * -2 (scratch vector). */
int solveDesign(double **A, int rows, int cols, const std::vector<const double *> &rhs,
                const std::vector<double *> &sol) {
  // V and w receive the decomposition and A is overwritten with U; each AlignedOwner frees its
  // block on every return path.
  AlignedOwner<double **> V(static_cast<double **>(AmallocCore(1, (int)sizeof(double), nullptr, 2, cols, cols)));
  AlignedOwner<double *> w(static_cast<double *>(AmallocCore(1, (int)sizeof(double), nullptr, 1, cols)));
  if (!V || !w) return FITS_ERR_MEMORY;
  {
    AlignedOwner<double *> work(static_cast<double *>(handmade_aligned_malloc(sizeof(double) * (size_t)cols, 64)));
    if (!work) return FITS_ERR_WORK_MEMORY;
    // Any non-zero result of svdcmpVok, such as rows fewer than cols, is reported as
    // FITS_ERR_SHAPE; work is freed at the end of this scope.
    if (svdcmpVok(A, rows, cols, w, V, work) != 0) return FITS_ERR_SHAPE;
  }
  double wmax = 0.0;
  for (int j = 0; j < cols; ++j)
    if (w.p[j] > wmax) wmax = w.p[j];
  // backSubstitute skips zeroed values, so the solution has no component along those directions.
  for (int j = 0; j < cols; ++j)
    if (w.p[j] < 1e-13 * wmax) w.p[j] = 0.0;
  AlignedOwner<double *> tmp(static_cast<double *>(handmade_aligned_malloc(sizeof(double) * (size_t)cols, 64)));
  if (!tmp) return FITS_ERR_WORK_MEMORY;
  // The decomposition and tmp are shared by every right-hand side.
  for (size_t r = 0; r < rhs.size(); ++r) kyfits::backSubstitute(A, rows, cols, w.p, V.p, rhs[r], sol[r], tmp.p);
  return 0;
}

double scaleOf(const double *x, const double *y, const double *z, int n) { return evalMax(x, y, z, n); }

/* Fit of the general (tensor = false) or tensor-product polynomial. */
int fitPolynomial(double *x, double *y, double *z, double *X, double *Y, double *cost, int n, bool tensor) {
  if (!x || !y || !z || !X || !Y || !cost || n < 1) return FITS_ERR_ARG;
  // cost[1..3] hold the x, y and z limits; from cost[4], m X coefficients are written and then m Y
  // coefficients.
  const std::vector<Mono> mono = monomials((int)cost[1], (int)cost[2], (int)cost[3], tensor);
  const int m = (int)mono.size();
  // At least as many points as unknowns per image axis.
  if (m < 1 || n < m) return FITS_ERR_FEW_POINTS;
  const double s = scaleOf(x, y, z, n);
  // !(s > 0.0) also rejects NaN; zero means every point sits at the origin.
  if (!(s > 0.0) || !std::isfinite(s)) return FITS_ERR_SCALE;
  AlignedOwner<double **> A(static_cast<double **>(AmallocCore(1, (int)sizeof(double), nullptr, 2, n, m)));
  if (!A) return FITS_ERR_MEMORY;
  for (int r = 0; r < n; ++r) {
    // Dividing by s puts every coordinate in [-1, 1], so powers stay within range.
    const double xs = x[r] / s, ys = y[r] / s, zs = z[r] / s;
    for (int c = 0; c < m; ++c) A.p[r][c] = monoValue(mono[c], xs, ys, zs);
  }
  std::vector<double> cx(m), cy(m);
  // One decomposition serves both image axes.
  const int rc = solveDesign(A, n, m, {X, Y}, {cx.data(), cy.data()});
  if (rc != 0) return rc;
  for (int c = 0; c < m; ++c) {
    // A coefficient fitted on scaled coordinates is the world one times s^degree; s = 100 and 3
    // for x^2 give 3 / 10000.
    const double u = ipow(s, mono[c].i + mono[c].j + mono[c].k);
    cost[4 + c] = cx[c] / u;
    cost[4 + m + c] = cy[c] / u;
  }
  return 0;
}

}  // namespace

// Returns 0 for n <= 0; fmax drops a NaN operand and v > mx is false for NaN, so NaN coordinates
// do not raise the result.
double evalMax(const double *a, const double *b, const double *c, int n) {
  double mx = 0.0;
  for (int i = 0; i < n; ++i) {
    const double v = std::fmax(std::fabs(a[i]), std::fmax(std::fabs(b[i]), std::fabs(c[i])));
    if (v > mx) mx = v;
  }
  return mx;
}

float FevalMax(const float *a, const float *b, const float *c, unsigned long n) {
  float mx = 0.0f;
  for (unsigned long i = 0; i < n; ++i) {
    const float v = std::fmax(std::fabs(a[i]), std::fmax(std::fabs(b[i]), std::fabs(c[i])));
    if (v > mx) mx = v;
  }
  return mx;
}

// Wraps svdcmpVok with its own scratch vector of n elements, at least one.
int svdcmp(double **a, int m, int n, double *w, double **v) {
  AlignedOwner<double *> work(
      static_cast<double *>(handmade_aligned_malloc(sizeof(double) * (size_t)(n > 0 ? n : 1), 64)));
  if (!work) return FITS_ERR_WORK_MEMORY;
  return svdcmpVok(a, m, n, w, v, work);
}

int svbksb(double **u, int m, int n, const double *w, double **v, const double *b, double *x) {
  AlignedOwner<double *> tmp(
      static_cast<double *>(handmade_aligned_malloc(sizeof(double) * (size_t)(n > 0 ? n : 1), 64)));
  if (!tmp) return FITS_ERR_WORK_MEMORY;
  kyfits::backSubstitute(u, m, n, w, v, b, x, tmp.p);
  return 0;
}

int NumCoefPGen(const double *cost, int *maxDeg) {
  return kyfits::countGeneral((int)cost[1], (int)cost[2], (int)cost[3], maxDeg);
}

int NumCoefPGenabc(int dx, int dy, int dz) { return kyfits::countGeneral(dx, dy, dz, nullptr); }

int CalibraPGen(double *x, double *y, double *z, double *X, double *Y, double *cost, int n) {
  return fitPolynomial(x, y, z, X, Y, cost, n, false);
}

int CalibraTriPGen(double *x, double *y, double *z, double *X, double *Y, double *cost, int n) {
  return fitPolynomial(x, y, z, X, Y, cost, n, true);
}

// Rational model X = N_X / Q, Y = N_Y / Q with one shared Q whose constant term is 1, made linear
// as N_X - X (Q - 1) = X; the unknowns are m for N_X, m for N_Y and m - 1 for Q, hence cols = 3m -
// 1.
int CalibraRGen(double *x, double *y, double *z, double *X, double *Y, double *cost, int n) {
  if (!x || !y || !z || !X || !Y || !cost || n < 1) return FITS_ERR_ARG;
  const std::vector<Mono> mono = monomials((int)cost[1], (int)cost[2], (int)cost[3], false);
  const int m = (int)mono.size();
  const int cols = 3 * m - 1;
  // Each point gives two equations.
  if (m < 1 || 2 * n < cols) return FITS_ERR_FEW_POINTS;
  const double s = scaleOf(x, y, z, n);
  if (!(s > 0.0) || !std::isfinite(s)) return FITS_ERR_SCALE;
  AlignedOwner<double **> A(static_cast<double **>(AmallocCore(1, (int)sizeof(double), nullptr, 2, 2 * n, cols)));
  std::vector<double> rhs(2 * (size_t)n), sol(cols);
  if (!A) return FITS_ERR_MEMORY;
  for (int r = 0; r < n; ++r) {
    const double xs = x[r] / s, ys = y[r] / s, zs = z[r] / s;
    for (int p = 0; p < m; ++p) {
      const double Mp = monoValue(mono[p], xs, ys, zs);
      // Row r is the X equation of point r and row n + r its Y equation; columns 2m to 3m - 2 hold
      // Q's terms from p = 1 and are shared by both.
      A.p[r][p] = Mp;
      A.p[n + r][m + p] = Mp;
      if (p >= 1) {
        A.p[r][2 * m - 1 + p] = -Mp * X[r];
        A.p[n + r][2 * m - 1 + p] = -Mp * Y[r];
      }
    }
    rhs[r] = X[r];
    rhs[n + r] = Y[r];
  }
  const int rc = solveDesign(A, 2 * n, cols, {rhs.data()}, {sol.data()});
  if (rc != 0) return rc;
  for (int p = 0; p < m; ++p) {
    const double u = ipow(s, mono[p].i + mono[p].j + mono[p].k);
    cost[4 + p] = sol[p] / u;
    cost[4 + m + p] = sol[m + p] / u;
    // The m - 1 terms of Q are stored after both numerators, from cost[4 + 2m].
    if (p >= 1) cost[4 + 2 * m - 1 + p] = sol[2 * m - 1 + p] / u;
  }
  return 0;
}

int copyCoefCalRat(double *dst, const double *src) {
  const std::vector<Mono> dmono = monomials((int)dst[1], (int)dst[2], (int)dst[3], false);
  const std::vector<Mono> smono = monomials((int)src[1], (int)src[2], (int)src[3], false);
  const int mDst = (int)dmono.size();
  const int mSrc = (int)smono.size();
  // Each monomial of dst takes the coefficients of the same monomial of src,
  // looked up by its powers: the two sets need not share their order (src
  // may hold monomials between them that dst lacks, such as y between x
  // and z).
  for (int p = 0; p < mDst; ++p) {
    const Mono &mo = dmono[p];
    int q = 0;
    while (q < mSrc && (smono[q].i != mo.i || smono[q].j != mo.j || smono[q].k != mo.k)) ++q;
    // Monomials of dst absent from src keep their values.
    if (q == mSrc) continue;
    dst[4 + p] = src[4 + q];
    dst[4 + p + mDst] = src[4 + q + mSrc];
    // The constant term of either set has no denominator slot.
    if (p >= 1 && q >= 1) dst[4 + p + 2 * mDst - 1] = src[4 + q + 2 * mSrc - 1];
  }
  return 0;
}

double ErrCalibRPGen(double *x, double *y, double *z, double *X, double *Y, double *p, int n,
                     double (*f)(double *p, double x, double y, double z)) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double Xh = f(p, x[i], y[i], z[i]);
    const double Yh = p[0];
    sum += (Xh - X[i]) * (Xh - X[i]) + (Yh - Y[i]) * (Yh - Y[i]);
  }
  // Root mean square over the n points of the combined squared errors.
  return std::sqrt(sum / n);
}
