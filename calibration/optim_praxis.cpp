/* Kovra - Brent's principal-axis minimiser (PRAXIS).  Every working
 * variable is process-wide (exported), and the random steps use the
 * process's rand() generator, so only one PRAXIS run may be active in a
 * process.  Vectors and matrices are indexed from 1. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "calibration/optim.h"

extern "C" {
// Dimension, the caller's 1-based point and the cost function, read by FLIN, MIN and QUAD.
int N = 0;
double *X = nullptr;
fptrOttFun F = nullptr;
// FX is the value at X. T and H come from the caller's tolerance and step bound. MACHEPS, SMALL,
// M2 and M4 are set from machep by praxisKy.
double FX = 0, T = 0, H = 0, MACHEPS = 0, SMALL = 0, M2 = 0, M4 = 0;
// D holds a quadratic coefficient for each column of V, the search directions.
double *D = nullptr;
double **V = nullptr;
// Q0, Q1 and X are three successive points, and QD0 and QD1 are their distances. QF1 is the value
// at Q1, and QA to QC are the curve weights. DMIN is the smallest coefficient and LDT a recent
// step length.
double *Q0 = nullptr, *Q1 = nullptr;
double QA = 0, QB = 0, QC = 0, QD0 = 0, QD1 = 0, QF1 = 0, DMIN = 0, LDT = 0;
// NF counts function evaluations; NL counts line searches.
int NF = 0, NL = 0;
}

namespace {

// The run stops when kt exceeds this many consecutive small-step passes.
constexpr int kKtm = 4;
// LDT shrinks by this factor per pass unless a longer step replaces it.
constexpr double kLdFac = 0.01;

/* sqrt(a^2 + b^2) without destructive overflow. */
double pythag(double a, double b) {
  // Example: pythag(3, 4) = 4·sqrt(1 + 0.5625) = 5. Squaring only the ratio keeps values in range.
  const double fa = std::fabs(a), fb = std::fabs(b);
  if (fa > fb) return fa * std::sqrt(1.0 + (b / a) * (b / a));
  return fb != 0.0 ? fb * std::sqrt(1.0 + (a / b) * (a / b)) : 0.0;
}

/* Sorts D[1..n] decreasing, carrying the columns of V along. */
void sortDV(int n) {
  // Selection sort: each pass moves the largest remaining D into place.
  for (int i = 1; i <= n - 1; ++i) {
    int k = i;
    double s = D[i];
    for (int j = i + 1; j <= n; ++j)
      if (D[j] > s) {
        k = j;
        s = D[j];
      }
    if (k > i) {
      D[k] = D[i];
      D[i] = s;
      for (int j = 1; j <= n; ++j) {
        const double t = V[j][i];
        V[j][i] = V[j][k];
        V[j][k] = t;
      }
    }
  }
}

/* The praxisKy arrays; released on every return. */
struct PraxisArrays {
  double *y = nullptr, *z = nullptr, *vdata = nullptr;
  bool ok = false;
  // Puts D, Q0, Q1 and V into the globals, and y and z into members. ok is false if any allocation
  // failed; the destructor frees whatever succeeded.
  explicit PraxisArrays(int n) {
    const size_t nv = (size_t)n + 1;
    D = static_cast<double *>(std::malloc(nv * sizeof(double)));
    y = static_cast<double *>(std::malloc(nv * sizeof(double)));
    z = static_cast<double *>(std::malloc(nv * sizeof(double)));
    Q0 = static_cast<double *>(std::malloc(nv * sizeof(double)));
    Q1 = static_cast<double *>(std::malloc(nv * sizeof(double)));
    V = static_cast<double **>(std::malloc(nv * sizeof(double *)));
    vdata = static_cast<double *>(std::malloc(((size_t)n * n + 1) * sizeof(double)));
    ok = D && y && z && Q0 && Q1 && V && vdata;
    if (ok) {
      V[0] = nullptr;
      // V[i][j] reaches vdata[(i-1)·n + j], at most vdata[n²], hence n² + 1 entries.
      for (int i = 1; i <= n; ++i) V[i] = vdata + (size_t)(i - 1) * n;  // V[i][1..n]
    }
  }
  // Nulls the globals so that SORT sees no stale arrays; X and F keep the caller's pointers.
  ~PraxisArrays() {
    std::free(D);
    std::free(y);
    std::free(z);
    std::free(Q0);
    std::free(Q1);
    std::free(V);
    std::free(vdata);
    D = nullptr;
    Q0 = Q1 = nullptr;
    V = nullptr;
  }
};

inline double callOut(fptrOutOtt out) { return out(NF, FX, 0.0, 0.0, 0.0); }

}  // namespace

extern "C" {

// rand() scaled by a fixed constant; its range depends on the platform's RAND_MAX.
double RANDOM(void) { return std::rand() / 2147483646.0; }

// Cost at step l along column j of V from X, or for j = 0 along the curve through Q0, X and Q1.
// Adds to NF and returns HUGE_VAL on allocation failure.
double FLIN(int j, double l) {
  double *t = static_cast<double *>(std::malloc(((size_t)N + 1) * sizeof(double)));
  if (!t) return HUGE_VAL;
  if (j >= 1) {
    for (int i = 1; i <= N; ++i) t[i] = X[i] + l * V[i][j];
  } else {
    // Lagrange weights placing Q0 at -QD0, X at 0 and Q1 at QD1. For example, l = 0 gives QB = 1
    // and l = QD1 gives QC = 1. The weights are left in the globals.
    QA = l * (l - QD1) / (QD0 * (QD0 + QD1));
    QB = (l + QD0) * (QD1 - l) / (QD0 * QD1);
    QC = l * (l + QD0) / (QD1 * (QD0 + QD1));
    for (int i = 1; i <= N; ++i) t[i] = QA * Q0[i] + QB * X[i] + QC * Q1[i];
  }
  ++NF;
  const double f = F(t);
  std::free(t);
  return f;
}

// Line search along direction j. d2 carries the quadratic coefficient, x1 the trial step in and
// the chosen step out, and f1 the value at x1 when fk is set. A parabola through 0, x1 and a third
// point predicts the minimum. The best point sets FX and, for j ≥ 1, moves X.
void(MIN)(int j, int nits, double *d2, double *x1, double f1, int fk) {
  const double sf1 = f1, sx1 = *x1;
  int k = 0;
  double xm = 0.0, f0 = FX, fm = FX;
  const bool dz = *d2 < MACHEPS;
  double s = 0.0;
  for (int i = 1; i <= N; ++i) s += X[i] * X[i];
  s = std::sqrt(s);
  const double temp = dz ? DMIN : *d2;
  // t2 is the shortest step worth taking, kept between SMALL and 0.01·H.
  double t2 = M4 * std::sqrt(std::fabs(FX) / temp + s * LDT) + M2 * LDT;
  s = M4 * s + T;
  if (dz && t2 > s) t2 = s;
  if (t2 < SMALL) t2 = SMALL;
  if (t2 > 0.01 * H) t2 = 0.01 * H;
  if (fk && f1 <= fm) {
    xm = *x1;
    fm = f1;
  }
  // Without a given value, or with |x1| below t2, the first step is t2 in x1's direction.
  if (!fk || std::fabs(*x1) < t2) {
    *x1 = *x1 > 0.0 ? t2 : -t2;
    f1 = FLIN(j, *x1);
  }
  if (f1 <= fm) {
    xm = *x1;
    fm = f1;
  }
  double x2 = 0.0, f2 = 0.0;
  // Second point and a second-derivative estimate from the three values.
  auto secondPoint = [&]() {
    x2 = f0 < f1 ? -(*x1) : 2.0 * (*x1);
    f2 = FLIN(j, x2);
    if (f2 <= fm) {
      xm = x2;
      fm = f2;
    }
    *d2 = (x2 * (f1 - f0) - (*x1) * (f2 - f0)) / (((*x1) * x2) * ((*x1) - x2));
  };
  // Predicted minimum of the parabola, evaluated.
  auto predict = [&]() {
    // d1 is the slope at 0, and the vertex -d1/(2·d2) is 0 in that example. Without positive
    // curvature the step is H downhill.
    const double d1 = (f1 - f0) / (*x1) - (*x1) * (*d2);
    if (*d2 > SMALL)
      x2 = -0.5 * d1 / (*d2);
    else
      x2 = d1 < 0.0 ? H : -H;
    if (x2 > H) x2 = H;
    if (x2 < -H) x2 = -H;
    f2 = FLIN(j, x2);
  };
  if (dz) secondPoint();
  predict();
  // Retries up to nits times while the prediction is worse than the start.
  while (k < nits && f2 > f0) {
    ++k;
    secondPoint();
    predict();
  }
  ++NL;
  if (f2 > fm)
    x2 = xm;
  else
    fm = f2;
  if (std::fabs(x2 * (x2 - (*x1))) > SMALL)
    *d2 = (x2 * (f1 - f0) - (*x1) * (fm - f0)) / (((*x1) * x2) * ((*x1) - x2));
  else if (k > 0)
    *d2 = 0.0;
  if (*d2 <= SMALL) *d2 = SMALL;
  *x1 = x2;
  FX = fm;
  // A given f1 that beats the result is kept together with its step.
  if (sf1 < FX) {
    FX = sf1;
    *x1 = sx1;
  }
  if (j >= 1)
    for (int i = 1; i <= N; ++i) X[i] += (*x1) * V[i][j];
}

// Swaps X with Q1 and FX with QF1. After at least 3N² line searches, it searches along the curve
// through the three points. Afterwards Q0 holds the former Q1, Q1 the former X, and X the new
// point.
void QUAD(void) {
  double s = FX;
  FX = QF1;
  QF1 = s;
  QD1 = 0.0;
  for (int i = 1; i <= N; ++i) {
    s = X[i];
    const double l = Q1[i];
    X[i] = l;
    Q1[i] = s;
    QD1 += (s - l) * (s - l);
  }
  QD1 = std::sqrt(QD1);
  double l = QD1;
  s = 0.0;
  if (QD0 > 0.0 && QD1 > 0.0 && NL >= 3 * N * N) {
    (MIN)(0, 2, &s, &l, QF1, 1);
    QA = l * (l - QD1) / (QD0 * (QD0 + QD1));
    QB = (l + QD0) * (QD1 - l) / (QD0 * QD1);
    QC = l * (l + QD0) / (QD1 * (QD0 + QD1));
  } else {
    // With QA = QB = 0 and QC = 1, X and FX return to their values before the swap.
    FX = QF1;
    QA = QB = 0.0;
    QC = 1.0;
  }
  QD0 = QD1;
  for (int i = 1; i <= N; ++i) {
    s = Q0[i];
    Q0[i] = X[i];
    X[i] = QA * s + QB * X[i] + QC * Q1[i];
  }
}

// Singular value decomposition of ab[1..n][1..n] by Householder bidiagonalisation and
// implicit-shift QR. q gets n non-negative, unsorted singular values, and ab is overwritten by the
// right-hand transformations. Values below tol count as zero. eps = machep times the largest
// bidiagonal row sum sets convergence.
void MINFIT(int n, double **ab, double *q, double machep, double tol) {
  if (n < 1) return;
  double *e = static_cast<double *>(std::malloc(((size_t)n + 1) * sizeof(double)));
  if (!e) return;
  double c, f, g = 0.0, h, s, x = 0.0, y, z, eps;
  int l = 1;
  // Householder reduction to bidiagonal form.
  for (int i = 1; i <= n; ++i) {
    e[i] = g;
    s = 0.0;
    l = i + 1;
    for (int j = i; j <= n; ++j) s += ab[j][i] * ab[j][i];
    if (s < tol) {
      g = 0.0;
    } else {
      f = ab[i][i];
      g = f < 0.0 ? std::sqrt(s) : -std::sqrt(s);
      h = f * g - s;
      ab[i][i] = f - g;
      for (int j = l; j <= n; ++j) {
        f = 0.0;
        for (int k = i; k <= n; ++k) f += ab[k][i] * ab[k][j];
        f /= h;
        for (int k = i; k <= n; ++k) ab[k][j] += f * ab[k][i];
      }
    }
    q[i] = g;
    s = 0.0;
    for (int j = l; j <= n; ++j) s += ab[i][j] * ab[i][j];
    if (s < tol || i == n) {
      g = 0.0;
    } else {
      f = ab[i][i + 1];
      g = f < 0.0 ? std::sqrt(s) : -std::sqrt(s);
      h = f * g - s;
      ab[i][i + 1] = f - g;
      for (int j = l; j <= n; ++j) e[j] = ab[i][j] / h;
      for (int j = l; j <= n; ++j) {
        s = 0.0;
        for (int k = l; k <= n; ++k) s += ab[j][k] * ab[i][k];
        for (int k = l; k <= n; ++k) ab[j][k] += s * e[k];
      }
    }
    y = std::fabs(q[i]) + std::fabs(e[i]);
    if (y > x) x = y;
  }
  // Accumulation of the right-hand transformations.
  for (int i = n; i >= 1; --i) {
    if (g != 0.0) {
      h = ab[i][i + 1] * g;
      for (int j = l; j <= n; ++j) ab[j][i] = ab[i][j] / h;
      for (int j = l; j <= n; ++j) {
        s = 0.0;
        for (int k = l; k <= n; ++k) s += ab[i][k] * ab[k][j];
        for (int k = l; k <= n; ++k) ab[k][j] += s * ab[k][i];
      }
    }
    for (int j = l; j <= n; ++j) ab[i][j] = ab[j][i] = 0.0;
    ab[i][i] = 1.0;
    g = e[i];
    l = i;
  }
  // Diagonalisation of the bidiagonal form by implicit-shift QR.
  eps = machep * x;
  for (int k = n; k >= 1; --k) {
    int kt = 0;
    for (;;) {
      // After 30 sweeps on one value its off-diagonal entry is zeroed to force acceptance.
      if (++kt > 30) {
        e[k] = 0.0;
        std::printf("k=%d, QR FAILED\n", k);
      }
      bool cancel = true;
      // Finds the start l of the unreduced block ending at k: it stops at a negligible e[l], or
      // goes to cancellation when q[l-1] is negligible.
      for (int l2 = k; l2 >= 1; --l2) {
        l = l2;
        if (std::fabs(e[l]) <= eps) {
          cancel = false;
          break;
        }
        if (std::fabs(q[l - 1]) <= eps) break;
      }
      if (cancel) {  // cancellation of e[l] (l > 1)
        c = 0.0;
        s = 1.0;
        for (int i = l; i <= k; ++i) {
          f = s * e[i];
          e[i] *= c;
          if (std::fabs(f) <= eps) break;
          g = q[i];
          h = pythag(f, g);
          q[i] = h;
          if (h == 0.0) g = h = 1.0;
          c = g / h;
          s = -f / h;
        }
      }
      z = q[k];
      if (l == k) break;  // converged
      // Shift from the bottom 2 x 2 minor.
      x = q[l];
      y = q[k - 1];
      g = e[k - 1];
      h = e[k];
      f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = std::sqrt(f * f + 1.0);
      const double temp = f < 0.0 ? f - g : f + g;
      f = ((x - z) * (x + z) + h * (y / temp - h)) / x;
      // Next QR transformation.
      c = s = 1.0;
      for (int i = l + 1; i <= k; ++i) {
        g = e[i];
        y = q[i];
        h = s * g;
        g *= c;
        z = pythag(f, h);
        e[i - 1] = z;
        if (z == 0.0) f = z = 1.0;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = -x * s + g * c;
        h = y * s;
        y *= c;
        for (int j = 1; j <= n; ++j) {
          x = ab[j][i - 1];
          z = ab[j][i];
          ab[j][i - 1] = x * c + z * s;
          ab[j][i] = -x * s + z * c;
        }
        z = pythag(f, h);
        q[i - 1] = z;
        if (z == 0.0) f = z = 1.0;
        c = f / z;
        s = h / z;
        f = c * g + s * y;
        x = -s * g + c * y;
      }
      e[l] = 0.0;
      e[k] = f;
      q[k] = x;
    }
    if (z < 0.0) {  // make the singular value non-negative
      q[k] = -z;
      for (int j = 1; j <= n; ++j) ab[j][k] = -ab[j][k];
    }
  }
  std::free(e);
}

// Runs only when both arrays exist.
void SORT(void) {
  if (D && V) sortDV(N);
}

// Brent's principal-axis method on 1-based x[1..n]. Each pass searches direction 1, then for each
// k directions k..n and 1..k-1, and replaces the best-gain direction with the net displacement.
// QUAD then takes a curved step, and an SVD of the scaled directions gives new axes. Returns FX,
// negated if out stops the run; -HUGE_VAL on bad input or allocation failure.
double praxisKy(int n, int spare, double *x, fptrOttFun f, fptrOutOtt out, double t0,
                double machep, double h0) {
  (void)spare;
  if (n < 1 || !x || !f) return -HUGE_VAL;
  N = n;
  X = x;
  F = f;
  MACHEPS = machep;
  PraxisArrays arr(n);
  if (!arr.ok) {
    std::fprintf(stderr, "praxisKy(): memory allocation request failed\n");
    return -HUGE_VAL;
  }
  double *y = arr.y, *z = arr.z;
  // Example: machep = 1e-16 gives M2 = 1e-8, M4 = 1e-4, SMALL = 1e-32, vsmall = 1e-64, large =
  // 1e32 and vlarge = 1e64.
  M2 = std::sqrt(machep);
  M4 = std::sqrt(M2);
  SMALL = machep * machep;
  const double vsmall = SMALL * SMALL;
  const double large = 1.0 / SMALL;
  const double vlarge = 1.0 / vsmall;
  NL = 0;
  NF = 1;
  FX = f(x);
  QF1 = FX;
  T = SMALL + std::fabs(t0);
  double t2 = T;
  DMIN = SMALL;
  H = h0;
  // H is at least 100·T, so searches can leave T's scale.
  if (H < 100.0 * T) H = 100.0 * T;
  LDT = H;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) V[i][j] = (i == j) ? 1.0 : 0.0;
  D[1] = 0.0;
  QD0 = 0.0;
  for (int i = 1; i <= n; ++i) Q0[i] = Q1[i] = x[i];
  for (int i = 1; i <= n; ++i) z[i] = 0.0;
  int kt = 0;
  bool illc = false;

  for (;;) {
    double sf = D[1];
    D[1] = 0.0;
    double s = 0.0;
    (MIN)(1, 2, &D[1], &s, FX, 0);
    // Orients direction 1 along the step just taken.
    if (s <= 0.0)
      for (int i = 1; i <= n; ++i) V[i][1] = -V[i][1];
    // If the first coefficient moved outside about ten percent of its old value, the others are
    // reset as stale.
    if (!(sf > 0.9 * D[1] && 0.9 * sf < D[1]))
      for (int i = 2; i <= n; ++i) D[i] = 0.0;

    if (n == 1 && !out) {
      // One parameter and no callback: no inner iterations would ever end
      // the run, so the small-step rule is applied to the main line search.
      const double lds = std::fabs(s);
      LDT = kLdFac * LDT > lds ? kLdFac * LDT : lds;
      t2 = M2 * std::fabs(x[1]) + T;
      kt = LDT > 0.5 * t2 ? 0 : kt + 1;
      if (kt > kKtm) return FX;
    }

    for (int k = 2; k <= n; ++k) {
      for (int i = 1; i <= n; ++i) y[i] = x[i];
      sf = FX;
      // A pass following small steps (kt > 0) uses random steps.
      if (kt > 0) illc = true;
      int kl;
      double df;
      for (;;) {
        kl = k;
        df = 0.0;
        if (illc) {  // random step to get off resolution valleys
          for (int i = 1; i <= n; ++i) {
            // The offset grows tenfold with kt; z keeps it for the gain measure.
            s = (0.1 * LDT + t2 * std::pow(10.0, kt)) * (RANDOM() - 0.5);
            z[i] = s;
            for (int j = 1; j <= n; ++j) x[j] += s * V[j][i];
          }
          FX = f(x);
          ++NF;
        }
        for (int k2 = k; k2 <= n; ++k2) {
          const double sl = FX;
          s = 0.0;
          (MIN)(k2, 2, &D[k2], &s, FX, 0);
          double gain;
          // With random steps the gain comes from the coefficient and the total offset along the
          // direction.
          if (illc) {
            const double szk = s + z[k2];
            gain = D[k2] * szk * szk;
          } else {
            gain = sl - FX;
          }
          if (gain > df) {
            df = gain;
            kl = k2;
          }
        }
        // A negligible gain marks the problem ill-conditioned and repeats the sweep with random
        // steps.
        if (!illc && df < std::fabs(100.0 * machep * FX)) {
          illc = true;
          continue;
        }
        break;
      }
      for (int k2 = 1; k2 <= k - 1; ++k2) {
        s = 0.0;
        (MIN)(k2, 2, &D[k2], &s, FX, 0);
      }
      const double f1 = FX;
      FX = sf;
      double lds = 0.0;
      // Restores x to the pass start and turns y into the displacement, with length lds. The
      // search along it then starts from there with value f1 at step lds.
      for (int i = 1; i <= n; ++i) {
        const double sl = x[i];
        x[i] = y[i];
        y[i] = sl - y[i];
        lds += y[i] * y[i];
      }
      lds = std::sqrt(lds);
      if (lds > SMALL) {
        // Discard direction kl; the displacement becomes direction k.
        for (int i = kl - 1; i >= k; --i) {
          // Columns k..kl-1 move up one place, overwriting kl and freeing k; nothing moves when kl
          // = k.
          for (int j = 1; j <= n; ++j) V[j][i + 1] = V[j][i];
          D[i + 1] = D[i];
        }
        D[k] = 0.0;
        for (int i = 1; i <= n; ++i) V[i][k] = y[i] / lds;
        (MIN)(k, 4, &D[k], &lds, f1, 1);
        if (lds <= 0.0) {
          lds = -lds;
          for (int i = 1; i <= n; ++i) V[i][k] = -V[i][k];
        }
      }
      LDT = kLdFac * LDT > lds ? kLdFac * LDT : lds;
      t2 = 0.0;
      for (int i = 1; i <= n; ++i) t2 += x[i] * x[i];
      t2 = M2 * std::sqrt(t2) + T;
      // kt counts consecutive passes in which LDT stays at most half of t2 = M2·|x| + T.
      kt = LDT > 0.5 * t2 ? 0 : kt + 1;
      if (kt > kKtm) {
        if (out && callOut(out) < 0) return -FX;
        return FX;
      }
    }
    if (out && callOut(out) < 0) return -FX;
    QUAD();
    double dn = 0.0;
    for (int i = 1; i <= n; ++i) {
      // D becomes a length scale 1/sqrt(coefficient), and the columns of V are scaled by it
      // relative to the largest, dn.
      D[i] = 1.0 / std::sqrt(D[i]);
      if (D[i] > dn) dn = D[i];
    }
    for (int j = 1; j <= n; ++j) {
      const double sc = D[j] / dn;
      for (int i = 1; i <= n; ++i) V[i][j] *= sc;
    }
    for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j) {
        const double t = V[i][j];
        V[i][j] = V[j][i];
        V[j][i] = t;
      }
    MINFIT(n, V, D, machep, vsmall);
    for (int i = 1; i <= n; ++i) {
      // Converts back to coefficients with D[i] = 1/(dn·σ_i)². The result is clamped to vsmall or
      // vlarge when dn·σ_i is above large or below SMALL.
      const double dni = dn * D[i];
      if (dni > large)
        D[i] = vsmall;
      else if (dni < SMALL)
        D[i] = vlarge;
      else
        D[i] = 1.0 / (dni * dni);
    }
    sortDV(n);
    DMIN = D[n];
    if (DMIN < SMALL) DMIN = SMALL;
    // Ill-conditioned when the largest coefficient exceeds DMIN by more than a factor 1/M2.
    illc = (M2 * D[1] > DMIN);
  }
}

// Seeds rand() from the clock so that random steps differ between runs. Passes x - 1 for 1-based
// indexing and fixes machep at 1e-16.
double callPraxisKy(int n, double *x, fptrOttFun f, fptrOutOtt out, double t0, double h0) {
  if (!x) return -HUGE_VAL;
  std::srand((unsigned)std::time(nullptr));
  return praxisKy(n, 0, x - 1, f, out, t0, 1e-16, h0);
}

// Prints NL, NF, FX and X[1..N] when prin ≥ 1.
void PRINT1(int prin) {
  if (prin < 1) return;
  std::printf("NL=%d, NF=%d, FX=%f\n", NL, NF, FX);
  if (X)
    for (int i = 1; i <= N; ++i) std::printf("X[%d]=%f\n", i, X[i]);
}

// Prints m[1..rows][1..cols] one row per line, labelled by letter; always returns 0.
int MATPRINT1(const char *title, int letter, double **m, int rows, int cols) {
  std::printf("%s\n", title ? title : "");
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) std::printf("%c[%d][%d]=%lf\t", letter, i, j, m[i][j]);
    std::printf("\n");
  }
  return 0;
}

int VECPRINT1(const char *title, int letter, double *v, int n) {
  std::printf("%s\n", title ? title : "");
  for (int i = 1; i <= n; ++i) std::printf("%c[%d]=%lf\n", letter, i, v[i]);
  return 0;
}

}  // extern "C"
