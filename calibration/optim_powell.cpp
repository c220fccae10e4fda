/* Kovra - Powell's direction-set minimiser with golden-ratio bracketing and
 * Brent's line minimisation.  The line search reaches the cost function
 * through the process-wide variables ncom, pcom, xicom and nrfunc, so only
 * one Powell run may be active in a process.  Arrays are indexed from 1. */
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "calibration/optim.h"

extern "C" {
// Line state shared by linmin and f1dim. pcom and xicom are 1-based and point to linmin's buffers
// only during its call.
int ncom = 0;
double *pcom = nullptr;
double *xicom = nullptr;
fptrOttFun nrfunc = nullptr;
}

namespace {

constexpr double kLineTol = 2e-8;
// kGold expands brackets by the golden ratio. kGLimit caps parabolic extrapolation at that many
// times the last interval. kCGold is the golden-section fraction.
constexpr double kGold = 1.618033988749895;
constexpr double kGLimit = 100.0;
constexpr double kTiny = 1e-50;
constexpr double kCGold = 0.3819660112501051;
constexpr double kZeps = 1e-20;
constexpr int kBrentIter = 2000;

// Magnitude of a with the sign of b; b = 0 counts as positive.
inline double signOf(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

// n + 1 doubles, so indices 1..n are valid.
double *newVec(int n) { return static_cast<double *>(std::malloc(((size_t)n + 1) * sizeof(double))); }

}  // namespace

extern "C" {

// Cost at pcom + x·xicom. It returns HUGE_VAL when the scratch allocation fails, which the line
// search treats as a poor point.
double f1dim(double x) {
  double *pt = newVec(ncom);
  if (!pt) return HUGE_VAL;
  for (int j = 1; j <= ncom; ++j) pt[j] = pcom[j] + x * xicom[j];
  const double f = nrfunc(pt);
  std::free(pt);
  return f;
}

// Moves ax, bx and cx until fb ≤ fa and fb ≤ fc, so a minimum lies between ax and cx. The points
// are ordered so that bx is downhill. cx then steps past bx by the golden ratio, and later points
// come from parabolas through the three values.
void mnbrak(double *ax, double *bx, double *cx, double *fa, double *fb, double *fc,
            double (*func)(double)) {
  *fa = func(*ax);
  *fb = func(*bx);
  if (*fb > *fa) {
    double t = *ax; *ax = *bx; *bx = t;
    t = *fb; *fb = *fa; *fa = t;
  }
  *cx = *bx + kGold * (*bx - *ax);
  *fc = func(*cx);
  while (*fb > *fc) {
    const double r = (*bx - *ax) * (*fb - *fc);
    const double q = (*bx - *cx) * (*fb - *fa);
    const double qr = q - r;
    // Vertex denominator, kept at least kTiny in magnitude with its sign.
    const double s = signOf(std::fabs(qr) > kTiny ? std::fabs(qr) : kTiny, qr);
    double u = *bx - ((*bx - *cx) * q - (*bx - *ax) * r) / (2.0 * s);
    const double ulim = *bx + kGLimit * (*cx - *bx);
    double fu;
    // Vertex between bx and cx: a bracket may be found at once.
    if ((*bx - u) * (u - *cx) > 0.0) {
      fu = func(u);
      if (fu < *fc) {
        *ax = *bx; *bx = u;
        *fa = *fb; *fb = fu;
        return;
      } else if (fu > *fb) {
        *cx = u;
        *fc = fu;
        return;
      }
      u = *cx + kGold * (*cx - *bx);
      fu = func(u);
    } else if ((*cx - u) * (u - ulim) > 0.0) {
      fu = func(u);
      if (fu < *fc) {
        *bx = *cx; *cx = u;
        u = *cx + kGold * (*cx - *bx);
        *fb = *fc; *fc = fu;
        fu = func(u);
      }
    } else if ((u - ulim) * (ulim - *cx) >= 0.0) {
      u = ulim;
      fu = func(u);
    } else {
      // Parabola rejected: golden expansion.
      u = *cx + kGold * (*cx - *bx);
      fu = func(u);
    }
    *ax = *bx; *bx = *cx; *cx = u;
    *fa = *fb; *fb = *fc; *fc = fu;
  }
}

// Minimises over the bracket from mnbrak. It uses parabolas through x, w and v (the best, second
// and third points) when the step is acceptable, else a golden-section step into the larger half.
// It stores the best abscissa in *xmin and returns its value once [a, b] is within 2·tol1 of x, or
// after kBrentIter iterations.
double brent(double ax, double bx, double cx, double (*f)(double), double tol, double *xmin) {
  double a = ax < cx ? ax : cx, b = ax > cx ? ax : cx;
  double x = bx, w = bx, v = bx;
  double fx = f(bx), fw = fx, fv = fx;
  double d = 0.0, e = 0.0;
  for (int iter = 0; iter < kBrentIter; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = tol * std::fabs(x) + kZeps;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
      *xmin = x;
      return fx;
    }
    if (std::fabs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double etemp = e;
      e = d;
      // The parabolic step is refused when it is not under half the step before last, or when it
      // leaves (a, b).
      if (std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x)) {
        e = x >= xm ? a - x : b - x;
        d = kCGold * e;
      } else {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = signOf(tol1, xm - x);
      }
    } else {
      e = x >= xm ? a - x : b - x;
      d = kCGold * e;
    }
    // Steps are at least tol1, so f is never sampled indistinguishably close to x.
    const double u = std::fabs(d) >= tol1 ? x + d : x + signOf(tol1, d);
    const double fu = f(u);
    if (fu <= fx) {
      if (u >= x) a = x; else b = x;
      v = w; w = x; x = u;
      fv = fw; fw = fx; fx = fu;
    } else {
      if (u < x) a = u; else b = u;
      if (fu <= fw || w == x) {
        v = w; w = u;
        fv = fw; fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  *xmin = x;
  return fx;
}

// Minimises f from p along xi by bracketing from 0 and 1 and then calling brent. On return p is
// the minimum, xi the displacement taken and *fret the value there. On allocation failure p is
// kept, xi is zeroed and *fret = f(p).
void linmin(double *p, double *xi, int n, double *fret, fptrOttFun f) {
  double *pc = newVec(n), *xc = newVec(n);
  if (!pc || !xc) {
    std::free(pc);
    std::free(xc);
    std::fprintf(stderr, "linmin(): memory allocation request failed\n");
    for (int j = 1; j <= n; ++j) xi[j] = 0;
    *fret = f(p);
    return;
  }
  // Must be set before mnbrak and brent call f1dim.
  ncom = n;
  pcom = pc;
  xicom = xc;
  nrfunc = f;
  for (int j = 1; j <= n; ++j) {
    pcom[j] = p[j];
    xicom[j] = xi[j];
  }
  double ax = 0.0, xx = 1.0, bx, fa, fx, fb, xmin;
  mnbrak(&ax, &xx, &bx, &fa, &fx, &fb, f1dim);
  *fret = brent(ax, xx, bx, f1dim, kLineTol, &xmin);
  for (int j = 1; j <= n; ++j) {
    // The scaled xi becomes the step, which powell_Ky reads as a candidate direction.
    xi[j] *= xmin;
    p[j] += xi[j];
  }
  std::free(pc);
  std::free(xc);
  pcom = nullptr;
  xicom = nullptr;
}

// Powell's method on 1-based p[1..n], starting from unit directions stored as columns of xi. Each
// iteration minimises along each direction and records the largest drop del and its index ibig.
// Returns the iteration count, its negation if out stops the run, or 0 on bad arguments or
// allocation failure.
int powell_Ky(double *p, int n, int itmax, double *fret, fptrOttFun f, fptrOutOtt out,
              double ftol) {
  if (!p || !fret || !f || n < 1) {
    if (fret && p && f) *fret = f(p);
    return 0;
  }
  // Direction matrix with n + 1 rows and columns so that it reads xi[1..n][1..n].
  double **xi = static_cast<double **>(std::malloc(((size_t)n + 1) * sizeof(double *)));
  double *xdata = static_cast<double *>(std::malloc(((size_t)n + 1) * (n + 1) * sizeof(double)));
  double *pt = newVec(n), *ptt = newVec(n), *xit = newVec(n);
  auto release = [&]() {
    std::free(xi);
    std::free(xdata);
    std::free(pt);
    std::free(ptt);
    std::free(xit);
  };
  if (!xi || !xdata || !pt || !ptt || !xit) {
    release();
    std::fprintf(stderr, "powell_Ky(): memory allocation request failed\n");
    *fret = f(p);
    return 0;
  }
  for (int i = 0; i <= n; ++i) {
    xi[i] = xdata + (size_t)i * (n + 1);
    for (int j = 0; j <= n; ++j) xi[i][j] = (i == j) ? 1.0 : 0.0;
  }
  *fret = f(p);
  for (int j = 1; j <= n; ++j) pt[j] = p[j];
  for (int iter = 1;; ++iter) {
    const double fp = *fret;
    int ibig = 0;
    double del = 0.0;
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) xit[j] = xi[j][i];
      const double fptt = *fret;
      linmin(p, xit, n, fret, f);
      if (std::fabs(fptt - *fret) > del) {
        del = std::fabs(fptt - *fret);
        ibig = i;
      }
    }
    const double lhs = 2.0 * std::fabs(fp - *fret);
    const double rhs = ftol * (std::fabs(fp) + std::fabs(*fret));
    // Example: fp = 10, *fret = 9.995 and ftol = 1e-3 give lhs = 0.01 ≤ rhs = 0.019995, so the run
    // ends.
    if (lhs <= rhs || iter >= itmax) {
      release();
      return iter;
    }
    if (out && out(iter, *fret, rhs, lhs, std::fabs(fp - *fret)) < 0) {
      release();
      return -iter;
    }
    for (int j = 1; j <= n; ++j) {
      // ptt extrapolates the iteration's net displacement once more.
      ptt[j] = 2.0 * p[j] - pt[j];
      xit[j] = p[j] - pt[j];
      pt[j] = p[j];
    }
    const double fptt = f(ptt);
    if (fptt < fp) {
      const double a = fp - *fret - del, b = fp - fptt;
      const double t = 2.0 * (fp - 2.0 * (*fret) + fptt) * a * a - del * b * b;
      // Powell's criterion: when it holds, the line is searched and the new direction replaces
      // column ibig, keeping n directions.
      if (t < 0.0) {
        linmin(p, xit, n, fret, f);
        for (int j = 1; j <= n; ++j) {
          xi[j][ibig] = xi[j][n];
          xi[j][n] = xit[j];
        }
      }
    }
  }
}

// Passes p - 1 so that indices 1..n reach p[0..n-1]. Returns the final cost, negated when
// powell_Ky returns 0 or less; -HUGE_VAL for null p or f. A negative itmax means 2000.
double CallPowellKy(int n, int itmax, double *p, fptrOttFun f, fptrOutOtt out, double ftol) {
  if (!p || !f) return -HUGE_VAL;
  if (itmax < 0) itmax = 2000;
  double fret = 0.0;
  const int r = powell_Ky(p - 1, n, itmax, &fret, f, out, ftol);
  return r > 0 ? fret : -fret;
}

// One contiguous block with offset row and column pointers, so m[nrl..nrh][ncl..nch] address it.
// Null for empty ranges or allocation failure. free_matrix needs the same nrl and ncl.
double **matrix(long nrl, long nrh, long ncl, long nch) {
  const long nrow = nrh - nrl + 1, ncol = nch - ncl + 1;
  if (nrow < 1 || ncol < 1) return nullptr;
  double **m = static_cast<double **>(std::malloc((size_t)nrow * sizeof(double *)));
  if (!m) return nullptr;
  double *data = static_cast<double *>(std::malloc((size_t)nrow * ncol * sizeof(double)));
  if (!data) {
    std::free(m);
    return nullptr;
  }
  // Offset pointers: m[i][j] valid for nrl <= i <= nrh, ncl <= j <= nch.
  for (long i = 0; i < nrow; ++i) m[i] = data + i * ncol - ncl;
  return m - nrl;
}

// Offset vector v[nl..nh]; free it with free_vector and the same nl.
double *vector(long nl, long nh) {
  if (nh < nl) return nullptr;
  double *v = static_cast<double *>(std::malloc((size_t)(nh - nl + 1) * sizeof(double)));
  if (!v) return nullptr;
  return v - nl;
}

void free_vector(double *v, long nl) {
  if (v) std::free(v + nl);
}

void free_matrix(double **m, long nrl, long ncl) {
  if (!m) return;
  std::free(m[nrl] + ncl);
  std::free(m + nrl);
}

}  // extern "C"
