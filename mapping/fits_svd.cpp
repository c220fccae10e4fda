/* Kovra - singular value decomposition, back-substitution, the
 * pseudo-inverse solver, Brent's minimiser and the coefficient lookup of
 * the general polynomial. */
#include <cmath>

#include "core/amalloc.h"
#include "mapping/fits.h"
#include "mapping/fits_priv.h"

using kyfits::AlignedOwner;

// Through kyfits::hypot2, which divides by the larger magnitude before squaring.
double pythag(double a, double b) { return kyfits::hypot2(a, b); }

Vok_Real pythag_Vok_Real(Vok_Real a, Vok_Real b) { return kyfits::hypot2(a, b); }

// Needs at least as many rows as columns; 0 is returned even when some singular value did not
// converge.
int svdcmpVok(double **a, int m, int n, double *w, double **v, double *work) {
  if (m < n) return FITS_ERR_SHAPE;
  if (n < 1) return 0;
  kyfits::golubReinsch(a, m, n, w, v, work);
  return 0;
}

int svdcmpVok_Vok_Real(Vok_Real **a, long m, long n, Vok_Real *w, Vok_Real **v, Vok_Real *work) {
  // A negative n is taken as zero, leaving nothing to decompose.
  if (n < 0) n = 0;
  if (n > m) return FITS_ERR_FEW_ROWS;
  if (n < 1) return 0;
  kyfits::golubReinsch(a, m, n, w, v, work);
  return 0;
}

// Unlike svdcmpVok, m may be smaller than n, and a value needing more than 30 sweeps gives
// FITS_ERR_NO_CONVERGENCE; empty input returns 0 with outputs untouched.
int svdcmpNRC(double **a, int m, int n, double *w, double **v) {
  if (n < 1 || m < 1) return 0;
  AlignedOwner<double *> work(static_cast<double *>(handmade_aligned_malloc(sizeof(double) * (size_t)n, 64)));
  if (!work) return FITS_ERR_WORK_MEMORY;
  return kyfits::golubReinsch(a, m, n, w, v, work.p) ? 0 : FITS_ERR_NO_CONVERGENCE;
}

int svbksbVok(double **u, int m, int n, double *w, double **v, double *b, double *x, double *tmp) {
  kyfits::backSubstitute(u, m, n, w, v, b, x, tmp);
  return 0;
}

int svbksbVok_Vok_Real(Vok_Real **u, uint64_t m, uint64_t n, Vok_Real *w, Vok_Real **v, Vok_Real *b,
                       Vok_Real *x, Vok_Real *tmp) {
  kyfits::backSubstitute(u, m, n, w, v, b, x, tmp);
  return 0;
}

// Mode 1 allocates W (n), work (n) and V (n x n) into the caller's pointers and mode -1 frees them
// and sets them to null. Any other mode solves A x = b with them, overwriting A with U, so the
// order is mode 1, any number of solves, then -1.
int linearSystemPseudoSolve(double **A, int m, int n, double **W, double ***V, double *b, double *x,
                            double **work, int mode, double tolerance) {
  if (mode == 1) {
    const size_t cnt = n > 0 ? (size_t)n : 0;
    *W = static_cast<double *>(handmade_aligned_malloc(sizeof(double) * cnt, 64));
    *work = static_cast<double *>(handmade_aligned_malloc(sizeof(double) * cnt, 64));
    *V = static_cast<double **>(AmallocCore(1, (int)sizeof(double), nullptr, 2, n, n));
    // A partial allocation is undone, so a failed mode 1 leaves all three null.
    if (*W && *work && *V) return 0;
    handmade_aligned_free(*W);
    handmade_aligned_free(*work);
    handmade_aligned_free(*V);
    *W = nullptr;
    *work = nullptr;
    *V = nullptr;
    return FITS_ERR_WORK_MEMORY;
  }
  if (mode == -1) {
    handmade_aligned_free(*W);
    handmade_aligned_free(*work);
    handmade_aligned_free(*V);
    *W = nullptr;
    *work = nullptr;
    *V = nullptr;
    return 0;
  }
  if (m < n) return FITS_ERR_SHAPE;
  if (n < 1) return 0;
  if (!*W || !*V || !*work) return FITS_ERR_NOT_PREPARED;
  double *w = *W, **v = *V, *tmp = *work;
  kyfits::golubReinsch(A, m, n, w, v, tmp);
  double wmax = 0.0;
  for (int j = 0; j < n; ++j)
    if (w[j] > wmax) wmax = w[j];
  // The tolerance is relative: 1e-10 with a largest value of 5 zeroes every value below 5e-10.
  const double thr = tolerance * wmax;
  for (int j = 0; j < n; ++j)
    if (w[j] < thr) w[j] = 0.0;
  kyfits::backSubstitute(A, m, n, w, v, b, x, tmp);
  return 0;
}

// Minimises f(record, u) over the bracket from ax to cx around bx; on entry *fx must hold f at bx.
// The best value is returned and also left in *fx, its abscissa in *xmin; it stops after maxIter
// evaluations or when the bracket is small relative to x.
float brentStructKy(float *fx, float (*f)(void *record, float u), int maxIter, void *record, float *xmin,
                    float ax, float bx, float cx, float tolerance) {
  const float CGOLD = 0.3819660f;
  // Absolute floor on tol1, so the stop test still works at x = 0.
  const float ZEPS = 2.220446e-16f;
  float a = ax < cx ? ax : cx;
  float b = ax > cx ? ax : cx;
  float x = bx, w = bx, v = bx;
  float fxv = *fx, fw = *fx, fv = *fx;
  float d = 0.0f, e = 0.0f;
  for (int iter = 0; iter < maxIter; ++iter) {
    const float xm = 0.5f * (a + b);
    const float tol1 = tolerance * std::fabs(x) + ZEPS;
    const float tol2 = 2.0f * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5f * (b - a)) break;
    bool golden = true;
    if (std::fabs(e) > tol1) {
      float r = (x - w) * (fxv - fv);
      float q = (x - v) * (fxv - fw);
      float p = (x - v) * q - (x - w) * r;
      q = 2.0f * (q - r);
      if (q > 0.0f) p = -p;
      q = std::fabs(q);
      const float etemp = e;
      e = d;
      // The parabolic step through x, w and v is taken only if it lands inside (a, b) and is
      // shorter than half the step before last; otherwise a golden-section step goes into the
      // larger part.
      if (!(std::fabs(p) >= std::fabs(0.5f * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
        golden = false;
        d = p / q;
        const float u = x + d;
        // Too close to an end, so it steps tol1 toward the midpoint instead.
        if (u - a < tol2 || b - u < tol2) d = kyfits::signOf(tol1, xm - x);
      }
    }
    if (golden) {
      e = x >= xm ? a - x : b - x;
      d = CGOLD * e;
    }
    // No evaluation is ever closer than tol1 to x.
    const float u = std::fabs(d) >= tol1 ? x + d : x + kyfits::signOf(tol1, d);
    const float fu = f(record, u);
    // A better point shrinks the bracket toward u and shifts the three best points down by one.
    if (fu <= fxv) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w;
      w = x;
      x = u;
      fv = fw;
      fw = fxv;
      fxv = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w;
        w = u;
        fv = fw;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  *xmin = x;
  *fx = fxv;
  return fxv;
}

// Returns the cost index of the X coefficient for exponents powers[1..3], in fit order: limits 1,
// 1, 1 put 1 at 4, x at 5 and y at 6; -1 when the monomial is not in the model. The Y coefficient
// sits at that index plus the monomial count.
int findIndPolGen(double *cost, double *powers) {
  const int dx = (int)cost[1], dy = (int)cost[2], dz = (int)cost[3];
  int D = dx > dy ? dx : dy;
  if (dz > D) D = dz;
  int idx = 4;
  for (int k = 0; k <= dz; ++k) {
    const int jm = dy < D - k ? dy : D - k;
    for (int j = 0; j <= jm; ++j) {
      const int im = dx < D - k - j ? dx : D - k - j;
      for (int i = 0; i <= im; ++i, ++idx)
        if ((double)i == powers[1] && (double)j == powers[2] && (double)k == powers[3]) return idx;
    }
  }
  return -1;
}
