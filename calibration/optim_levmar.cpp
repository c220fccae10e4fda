/* Kovra - Levenberg-Marquardt engine: dense LU solver, finite-difference
 * Jacobians, the two drivers and the statistics around them, in double and
 * single precision.  One template per routine; the exported C functions are
 * thin instantiations.  Nothing here keeps state between calls. */
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calibration/optim.h"

namespace {

// Per-precision constants and callback types: pfx is the letter put into each message's function
// name, and every template reads its thresholds from here, so one body serves both double and
// float.
template <typename T> struct Lm;

template <> struct Lm<double> {
  static constexpr char pfx = 'd';
  static constexpr double macheps = 2.220446049250313e-16;
  static constexpr double largest = DBL_MAX;
  static constexpr double onethird = 0.3333333334;
  static constexpr double eps2sqDefault = 1e-34;
  static constexpr double sqrtEps = 1.4901161193847656e-08;
  static constexpr double log10SqrtEps = -7.826779887263511;
  using Fun = fptrLevMarFun;
  using Jac = fptrLevMarJac;
};

template <> struct Lm<float> {
  static constexpr char pfx = 's';
  static constexpr float macheps = 1.1920929e-07f;
  static constexpr float largest = FLT_MAX;
  static constexpr float onethird = 0.33333334f;
  static constexpr float eps2sqDefault = 9.999999e-35f;
  static constexpr float sqrtEps = 0.00034526698f;
  static constexpr float log10SqrtEps = -3.461845f;
  using Fun = fptrLevMarFunF;
  using Jac = fptrLevMarJacF;
};

/* Bytes of the LU work buffer: m*m + m values, then m pivot indices. */
template <typename T>
size_t luBufferBytes(int m) {
  // For example, m = 3 gives 3*4 = 12 values (9 for the matrix copy, 3 for the row scales)
  // followed by 3 ints for the pivots; callers passing their own work to solveLU must supply at
  // least this much.
  return (size_t)m * ((size_t)m + 1) * sizeof(T) + (size_t)m * sizeof(int);
}

/* Crout LU of the m x m matrix a (in place) with implicit partial pivoting.
 * scale: m values of work; idx receives the pivot rows.  Returns false at a
 * row of zeros. */
template <typename T>
bool luDecompose(T *a, T *scale, int *idx, int m) {
  // Each row's scale is the reciprocal of its largest magnitude, so pivots are compared as if
  // every row had been normalised to a largest entry of 1.
  for (int i = 0; i < m; ++i) {
    T max = 0;
    for (int j = 0; j < m; ++j) {
      const T t = std::fabs(a[i * m + j]);
      if (t > max) max = t;
    }
    // A row of zeros can never give a nonzero pivot, so the matrix is reported singular before any
    // elimination is done.
    if (max == T(0)) return false;
    scale[i] = T(1) / max;
  }
  // Crout order, one column j at a time: the rows above the diagonal finish U's column, the rows
  // from j down finish L's column and compete to be the pivot.
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < j; ++i) {
      T sum = a[i * m + j];
      for (int k = 0; k < i; ++k) sum -= a[i * m + k] * a[k * m + j];
      a[i * m + j] = sum;
    }
    T max = 0;
    int maxi = j;
    for (int i = j; i < m; ++i) {
      T sum = a[i * m + j];
      for (int k = 0; k < j; ++k) sum -= a[i * m + k] * a[k * m + j];
      a[i * m + j] = sum;
      const T t = scale[i] * std::fabs(sum);
      if (t >= max) {  // a later row wins a tie
        max = t;
        maxi = i;
      }
    }
    // Only scale[maxi] needs the displaced row's value, because scale[j] is never read again once
    // column j is done.
    if (maxi != j) {
      for (int k = 0; k < m; ++k) {
        const T t = a[maxi * m + k];
        a[maxi * m + k] = a[j * m + k];
        a[j * m + k] = t;
      }
      scale[maxi] = scale[j];
    }
    idx[j] = maxi;
    // A zero pivot is replaced by a tiny value rather than failing, so substitution divides by a
    // very small number instead of by zero.
    if (a[j * m + j] == T(0)) a[j * m + j] = Lm<T>::macheps;
    // L is stored with an implied unit diagonal; the entries below the pivot are divided by it
    // here, which the last column does not need.
    if (j != m - 1) {
      const T r = T(1) / a[j * m + j];
      for (int i = j + 1; i < m; ++i) a[i * m + j] *= r;
    }
  }
  return true;
}

/* Forward and back substitution of the decomposition on x (in place). */
template <typename T>
void luSubstitute(const T *a, const int *idx, T *x, int m) {
  // Index of the first nonzero entry after permutation; until one appears, the inner sum is
  // skipped because all earlier x values are zero.
  int first = -1;
  for (int i = 0; i < m; ++i) {
    const int ip = idx[i];
    T sum = x[ip];
    x[ip] = x[i];
    if (first >= 0) {
      for (int j = first; j < i; ++j) sum -= a[i * m + j] * x[j];
    } else if (sum != T(0)) {
      first = i;
    }
    x[i] = sum;
  }
  // Back substitution with U, whose diagonal holds the pivots chosen in luDecompose.
  for (int i = m - 1; i >= 0; --i) {
    T sum = x[i];
    for (int j = i + 1; j < m; ++j) sum -= a[i * m + j] * x[j];
    x[i] = sum / a[i * m + i];
  }
}

// Solves A x = B by copying A and B, factoring the copy and substituting into x, so A and B are
// left unchanged; returns 0 on a failed allocation or a zero row, 1 otherwise, and frees only the
// buffer it allocated itself.
template <typename T>
int solveLU(T *A, T *B, T *x, int m, void *work) {
  if (!A) return 1;
  void *buf = work;
  bool own = false;
  if (!buf) {
    buf = std::malloc(luBufferBytes<T>(m));
    if (!buf) {
      std::fprintf(stderr, "memory allocation in %cAx_eq_b_LU_noLapack() failed!\n", Lm<T>::pfx);
      return 0;  // not solved
    }
    own = true;
  }
  T *a = static_cast<T *>(buf);
  T *scale = a + (size_t)m * m;
  int *idx = reinterpret_cast<int *>(scale + m);
  std::memcpy(a, A, (size_t)m * m * sizeof(T));
  std::memcpy(x, B, (size_t)m * sizeof(T));
  if (!luDecompose(a, scale, idx, m)) {
    std::fprintf(stderr, "Singular matrix A in %cAx_eq_b_LU_noLapack()!\n", Lm<T>::pfx);
    if (own) std::free(buf);
    return 0;
  }
  luSubstitute(a, idx, x, m);
  if (own) std::free(buf);
  return 1;
}

// Writes e = x - y (or -y when x is null) and returns the squared Euclidean norm of e, summed in
// four accumulators over blocks of eight and then the remainder.
template <typename T>
T l2nrmxmy(T *e, const T *x, const T *y, int n) {
  // Largest multiple of 8 not above n: for n = 19, blockn is 16, the block loop visits i = 15 and
  // 7, and the tail loop handles 16..18.
  const int blockn = (n >> 3) << 3;
  T s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  if (x) {
    for (int i = blockn - 1; i > 0; i -= 8) {
      e[i] = x[i] - y[i];             s0 += e[i] * e[i];
      e[i - 1] = x[i - 1] - y[i - 1]; s1 += e[i - 1] * e[i - 1];
      e[i - 2] = x[i - 2] - y[i - 2]; s2 += e[i - 2] * e[i - 2];
      e[i - 3] = x[i - 3] - y[i - 3]; s3 += e[i - 3] * e[i - 3];
      e[i - 4] = x[i - 4] - y[i - 4]; s0 += e[i - 4] * e[i - 4];
      e[i - 5] = x[i - 5] - y[i - 5]; s1 += e[i - 5] * e[i - 5];
      e[i - 6] = x[i - 6] - y[i - 6]; s2 += e[i - 6] * e[i - 6];
      e[i - 7] = x[i - 7] - y[i - 7]; s3 += e[i - 7] * e[i - 7];
    }
    for (int i = blockn; i < n; ++i) {
      e[i] = x[i] - y[i];
      s0 += e[i] * e[i];
    }
  } else {
    for (int i = blockn - 1; i > 0; i -= 8) {
      e[i] = -y[i];         s0 += e[i] * e[i];
      e[i - 1] = -y[i - 1]; s1 += e[i - 1] * e[i - 1];
      e[i - 2] = -y[i - 2]; s2 += e[i - 2] * e[i - 2];
      e[i - 3] = -y[i - 3]; s3 += e[i - 3] * e[i - 3];
      e[i - 4] = -y[i - 4]; s0 += e[i - 4] * e[i - 4];
      e[i - 5] = -y[i - 5]; s1 += e[i - 5] * e[i - 5];
      e[i - 6] = -y[i - 6]; s2 += e[i - 6] * e[i - 6];
      e[i - 7] = -y[i - 7]; s3 += e[i - 7] * e[i - 7];
    }
    for (int i = blockn; i < n; ++i) {
      e[i] = -y[i];
      s0 += e[i] * e[i];
    }
  }
  return s0 + s1 + s2 + s3;
}

// Forward-difference Jacobian: hx must already hold func(p), hxx is n values of scratch, and jac
// receives n rows of m partial derivatives, one column per perturbed parameter.
template <typename T>
void jacForward(typename Lm<T>::Fun func, T *p, const T *hx, T *hxx, T delta, T *jac, int m, int n,
                void *adata) {
  for (int j = 0; j < m; ++j) {
    // The step is 1e-4 of the parameter's magnitude but never below delta: p[j] = 100 gives 0.01,
    // while p[j] = 0 falls back to delta.
    T d = std::fabs(T(1e-4) * p[j]);
    if (d < delta) d = delta;
    const T saved = p[j];
    p[j] += d;
    func(p, hxx, m, n, adata);
    // The saved value is restored rather than subtracting d, so p comes back exactly as it was.
    p[j] = saved;
    const T r = T(1) / d;
    for (int i = 0; i < n; ++i) jac[i * m + j] = (hxx[i] - hx[i]) * r;
  }
}

// Central differences: two evaluations per parameter at p - d and p + d, divided by 2d, costing 2m
// calls of func instead of m.
template <typename T>
void jacCentral(typename Lm<T>::Fun func, T *p, T *hxm, T *hxp, T delta, T *jac, int m, int n,
                void *adata) {
  for (int j = 0; j < m; ++j) {
    T d = std::fabs(T(1e-4) * p[j]);
    if (d < delta) d = delta;
    const T saved = p[j];
    p[j] -= d;
    func(p, hxm, m, n, adata);
    p[j] = saved + d;
    func(p, hxp, m, n, adata);
    p[j] = saved;
    const T r = T(0.5) / d;
    for (int i = 0; i < n; ++i) jac[i * m + j] = (hxp[i] - hxm[i]) * r;
  }
}

// Computes b = a' a for an n x m row-major a, filling the upper triangle in 32 x 32 tiles for
// cache reuse and then mirroring it into the lower half.
template <typename T>
void transMatMatMult(const T *a, T *b, int n, int m) {
  constexpr int bs = 32;
  for (int jj = 0; jj < m; jj += bs) {
    const int jmax = jj + bs < m ? jj + bs : m;
    for (int i = 0; i < m; ++i)
      for (int j = (i > jj ? i : jj); j < jmax; ++j) b[i * m + j] = 0;
    for (int kk = 0; kk < n; kk += bs) {
      const int kmax = kk + bs < n ? kk + bs : n;
      for (int i = 0; i < m; ++i)
        for (int j = (i > jj ? i : jj); j < jmax; ++j) {
          T sum = 0;
          for (int k = kk; k < kmax; ++k) sum += a[k * m + i] * a[k * m + j];
          b[i * m + j] += sum;
        }
    }
  }
  // J'J is symmetric, so the lower triangle is copied rather than computed.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j) b[i * m + j] = b[j * m + i];
}

/* J'J and J'e; "small" selects the one-pass triangle product. */
template <typename T>
void formNormal(const T *jac, const T *e, T *JtJ, T *Jte, int m, int n, bool small) {
  // Small problems build the lower triangle of J'J and J'e in one pass over the rows of J; large
  // ones use the tiled product.
  if (small) {
    for (int i = 0; i < m; ++i) {
      Jte[i] = 0;
      for (int j = 0; j <= i; ++j) JtJ[i * m + j] = 0;
    }
    for (int l = n - 1; l >= 0; --l) {
      const T *row = jac + (size_t)l * m;
      for (int i = 0; i < m; ++i) {
        const T alpha = row[i];
        for (int j = 0; j <= i; ++j) JtJ[i * m + j] += row[j] * alpha;
        Jte[i] += alpha * e[l];
      }
    }
    // Mirrors the lower triangle into the upper so that callers see a full symmetric matrix.
    for (int i = 0; i < m; ++i)
      for (int j = i + 1; j < m; ++j) JtJ[i * m + j] = JtJ[j * m + i];
  } else {
    transMatMatMult(jac, JtJ, n, m);
    for (int i = 0; i < m; ++i) Jte[i] = 0;
    for (int l = 0; l < n; ++l) {
      const T *row = jac + (size_t)l * m;
      for (int i = 0; i < m; ++i) Jte[i] += row[i] * e[l];
    }
  }
}

// Returns the largest diagonal entry; with m = 0 it returns the most negative finite value.
template <typename T>
T largestDiag(const T *JtJ, int m) {
  T t = -Lm<T>::largest;
  for (int i = 0; i < m; ++i)
    if (JtJ[i * m + i] > t) t = JtJ[i * m + i];
  return t;
}

// Inverts A column by column, solving A x = unit vector l for each l with one shared
// factorisation; returns 1 on success, 0 on failed allocation or a zero row.
template <typename T>
int luInverse(const T *A, T *B, int m) {
  const size_t bytes = ((size_t)m * m + 2 * (size_t)m) * sizeof(T) + (size_t)m * sizeof(int);
  // With m = 0 the byte count is zero, so one byte is requested to keep malloc's result testable.
  void *buf = std::malloc(bytes ? bytes : 1);
  if (!buf) {
    std::fprintf(stderr, "memory allocation in %clevmar_LUinverse_noLapack() failed!\n",
                 Lm<T>::pfx);
    return 0;
  }
  T *a = static_cast<T *>(buf);
  T *scale = a + (size_t)m * m;
  T *x = scale + m;
  int *idx = reinterpret_cast<int *>(x + m);
  std::memcpy(a, A, (size_t)m * m * sizeof(T));
  if (!luDecompose(a, scale, idx, m)) {
    std::fprintf(stderr, "Singular matrix A in %clevmar_LUinverse_noLapack()!\n", Lm<T>::pfx);
    std::free(buf);
    return 0;
  }
  for (int l = 0; l < m; ++l) {
    for (int i = 0; i < m; ++i) x[i] = 0;
    x[l] = 1;
    luSubstitute(a, idx, x, m);
    for (int i = 0; i < m; ++i) B[i * m + l] = x[i];
  }
  std::free(buf);
  return 1;
}

// Covariance as the inverse of J'J scaled by the residual variance sumsq/(n - m); returns m on
// success and 0 when m < 1 or the inversion fails.
template <typename T>
int covarT(const T *JtJ, T *covar, T sumsq, int m, int n) {
  if (m < 1 || !luInverse(JtJ, covar, m)) return 0;
  const T fact = sumsq / T(n - m);
  for (int i = 0; i < m * m; ++i) covar[i] *= fact;
  return m;
}

// Fills the ten info slots: initial and final squared error, gradient maximum, squared step,
// relative damping, iterations, stop code and the three call counters.
template <typename T>
void fillInfo(T *info, T init, T final_, T jteInf, T dpL2, T mu, const T *JtJ, bool formed, int m,
              int k, int stop, int nfev, int njev, int nlss) {
  if (!info) return;
  info[0] = init;
  info[1] = final_;
  info[2] = jteInf;
  info[3] = dpL2;
  // Damping relative to the largest diagonal of J'J, reported only when normal equations were ever
  // formed.
  info[4] = formed ? mu / largestDiag(JtJ, m) : T(0);
  info[5] = T(k);
  info[6] = T(stop);
  info[7] = T(nfev);
  info[8] = T(njev);
  info[9] = T(nlss);
}

/* Checks shared by both drivers; drv names the driver in the messages
 * ("dif" or "der").  haveJac is false only for a missing analytic Jacobian. */
template <typename T>
bool problemOk(const char *drv, int m, int n, bool argsOk, bool haveJac = true) {
  // The fewer-measurements check runs first, so with n < m a missing Jacobian or bad arguments are
  // not reported.
  const char c = Lm<T>::pfx;
  if (n < m) {
    std::fprintf(stderr,
                 "%clevmar_%s(): cannot solve a problem with fewer measurements [%d] than "
                 "unknowns [%d]\n", c, drv, n, m);
    return false;
  }
  if (!haveJac) {
    std::fprintf(stderr,
                 "No function specified for computing the Jacobian in %clevmar_der().\nIf no such "
                 "function is available, use %clevmar_dif() rather than %clevmar_der()\n", c, c, c);
    return false;
  }
  if (!argsOk) {
    std::fprintf(stderr, "%clevmar_%s(): invalid arguments (unknowns [%d], measurements [%d])\n",
                 c, drv, m, n);
    return false;
  }
  return true;
}

/* The thresholds opts[0..3] common to both drivers. */
template <typename T>
struct LmThresholds {
  // Defaults used when opts is null; eps2sq is kept squared because it is compared with squared
  // norms.
  T tau = T(1e-3), eps1 = T(1e-17), eps2 = T(1e-17), eps2sq = Lm<T>::eps2sqDefault,
    eps3 = T(1e-17);
  explicit LmThresholds(const T *opts) {
    if (!opts) return;
    tau = opts[0];
    eps1 = opts[1];
    eps2 = opts[2];
    // For example opts[2] = 1e-10 yields eps2sq = 1e-20, checked against |Dp|^2 / |p|^2.
    eps2sq = opts[2] * opts[2];
    eps3 = opts[3];
  }
};

/* The work arrays of one solve: the caller's buffer (or one of worksz values
 * owned here) laid out as e, hx, Jte, jac, JtJ, Dp, diag, pDp and whatever
 * follows (tail), plus the LU scratch.  Both are released on destruction. */
template <typename T>
struct LmWork {
  // Pointers into one contiguous block; own is set only when the block was allocated here, and
  // lubuf is the LU scratch reused by every solve.
  T *e = nullptr, *hx = nullptr, *Jte = nullptr, *jac = nullptr, *JtJ = nullptr, *Dp = nullptr,
    *diag = nullptr, *pDp = nullptr, *tail = nullptr;
  T *own = nullptr;
  void *lubuf = nullptr;
  LmWork() = default;
  LmWork(const LmWork &) = delete;
  LmWork &operator=(const LmWork &) = delete;
  ~LmWork() {
    std::free(lubuf);
    std::free(own);
  }
  // Returns false on any failed allocation; whatever was obtained is still freed by the
  // destructor.
  bool acquire(const char *drv, T *work, size_t worksz, int m, int n) {
    if (!work) {
      own = static_cast<T *>(std::malloc(worksz * sizeof(T)));
      if (!own) {
        std::fprintf(stderr, "%clevmar_%s(): memory allocation request failed\n", Lm<T>::pfx,
                     drv);
        return false;
      }
      work = own;
    }
    lubuf = std::malloc(luBufferBytes<T>(m));
    if (!lubuf) {
      std::fprintf(stderr, "memory allocation in %cAx_eq_b_LU_noLapack() failed!\n", Lm<T>::pfx);
      return false;  // a fatal error of the driver, before its first iteration
    }
    // The layout takes 2n + n*m + m*m + 4m values before tail, so worksz minus this is the space
    // the driver may use after it.
    e = work;
    hx = e + n;
    Jte = hx + n;
    jac = Jte + m;
    JtJ = jac + (size_t)n * m;
    Dp = JtJ + (size_t)m * m;
    diag = Dp + m;
    pDp = diag + m;
    tail = pDp + m;
    return true;
  }
};

/* Iteration state and counters shared by both drivers. */
template <typename T>
struct LmState {
  // nu is the damping growth factor, stop the termination code (0 while running), k the iteration
  // count; DpL2 starts at the largest value so a run that never steps reports it.
  int nfev = 0, njev = 0, nlss = 0, stop = 0, k = 0, nu = 2;
  bool formed = false;
  T peL2 = 0, initL2 = 0, mu = 0, jteInf = 0, pL2 = 0, DpL2 = Lm<T>::largest;
};

/* First evaluation at p: residual into w.e, its squared norm into s. */
template <typename T>
void lmStart(typename Lm<T>::Fun func, T *p, T *x, int m, int n, void *adata, LmWork<T> &w,
             LmState<T> &s) {
  func(p, w.hx, m, n, adata);
  ++s.nfev;
  s.peL2 = l2nrmxmy(w.e, x, w.hx, n);
  s.initL2 = s.peL2;
  // A non-finite starting error sets code 7, so the driver loop never runs and only the first
  // evaluation is reported.
  if (!std::isfinite(s.peL2)) s.stop = 7;
}

/* Normal equations of the current Jacobian, the gradient's largest entry,
 * the saved diagonal and |p|^2. */
template <typename T>
void lmNormal(const T *p, int m, int n, bool small, LmWork<T> &w, LmState<T> &s) {
  formNormal(w.jac, w.e, w.JtJ, w.Jte, m, n, small);
  s.formed = true;
  s.jteInf = 0;
  s.pL2 = 0;
  for (int i = 0; i < m; ++i) {
    if (s.jteInf < std::fabs(w.Jte[i])) s.jteInf = std::fabs(w.Jte[i]);
    // The undamped diagonal is saved because lmSolveStep adds mu to J'J in place.
    w.diag[i] = w.JtJ[i * m + i];
    s.pL2 += p[i] * p[i];
  }
}

/* Stops (code 1) at a vanishing gradient; otherwise sets the initial
 * damping on the first iteration. */
template <typename T>
bool lmGradientVanished(int m, const LmThresholds<T> &th, const LmWork<T> &w, LmState<T> &s) {
  if (s.jteInf <= th.eps1) {
    s.DpL2 = 0;
    s.stop = 1;
    return true;
  }
  // Initial damping is tau times the largest diagonal, set only on the first iteration; later
  // iterations keep the mu adapted by lmAccept and lmDamp.
  if (s.k == 0) s.mu = th.tau * largestDiag(w.JtJ, m);
  return false;
}

enum class LmStep { Singular, Stopped, Trial };

/* Solves the damped system for the step Dp and the trial point pDp; stops
 * (codes 2 and 4) on a step too small or too large. */
template <typename T>
LmStep lmSolveStep(const T *p, int m, const LmThresholds<T> &th, LmWork<T> &w, LmState<T> &s) {
  // Solves (J'J + mu I) Dp = J'e; since e is x minus the model, Dp moves the model towards x.
  for (int i = 0; i < m; ++i) w.JtJ[i * m + i] += s.mu;
  const int solved = solveLU(w.JtJ, w.Jte, w.Dp, m, w.lubuf);
  ++s.nlss;
  // A failed solve returns Singular without a stop code; both drivers then raise the damping and
  // retry.
  if (!solved) return LmStep::Singular;
  s.DpL2 = 0;
  for (int i = 0; i < m; ++i) {
    w.pDp[i] = p[i] + w.Dp[i];
    s.DpL2 += w.Dp[i] * w.Dp[i];
  }
  // Code 2: the squared step is below eps2sq times the squared norm of p, i.e. relative step under
  // eps2.
  if (s.DpL2 <= th.eps2sq * s.pL2) {
    s.stop = 2;
    return LmStep::Stopped;
  }
  // Code 4: the step is absurdly large compared with p, which the drivers treat as an error
  // return.
  if (s.DpL2 >= (s.pL2 + th.eps2) / T(1e-24)) {
    s.stop = 4;
    return LmStep::Stopped;
  }
  return LmStep::Trial;
}

/* Gain test of a trial step that lowered the error by dF: on success the
 * damping shrinks and p moves to pDp (the caller takes over the residual). */
template <typename T>
bool lmAccept(T *p, T dF, int m, LmWork<T> &w, LmState<T> &s) {
  T dL = 0;
  // dL is the reduction predicted by the linear model for step Dp; only a positive predicted and a
  // positive actual reduction are accepted.
  for (int i = 0; i < m; ++i) dL += w.Dp[i] * (s.mu * w.Dp[i] + w.Jte[i]);
  if (!(dL > 0 && dF > 0)) return false;
  // With rho = dF/dL, mu is multiplied by max(1 - (2 rho - 1)^3, 1/3): rho = 1 gives 1/3, rho =
  // 0.5 leaves mu unchanged.
  T r = T(2) * dF / dL - T(1);
  r = T(1) - r * r * r;
  s.mu *= (r >= Lm<T>::onethird ? r : Lm<T>::onethird);
  s.nu = 2;
  for (int i = 0; i < m; ++i) p[i] = w.pDp[i];
  return true;
}

/* Rejected step: more damping and the undamped diagonal back; false (code 5)
 * when doubling nu would overflow. */
template <typename T>
bool lmDamp(int m, LmWork<T> &w, LmState<T> &s) {
  // Each rejection multiplies mu by nu and then doubles nu: starting from nu = 2, mu grows by 2,
  // 4, 8, ... on successive rejections.
  s.mu *= T(s.nu);
  if (s.nu > INT_MAX / 2) {
    s.stop = 5;
    return false;
  }
  s.nu *= 2;
  for (int i = 0; i < m; ++i) w.JtJ[i * m + i] = w.diag[i];
  return true;
}

/* Undamped J'J back, info and covariance out, the driver's return value. */
template <typename T>
int lmFinish(T *info, T *covar, int m, int n, LmWork<T> &w, const LmState<T> &s) {
  // Removes any damping left on the diagonal so info and the covariance use the undamped J'J.
  if (s.formed)
    for (int i = 0; i < m; ++i) w.JtJ[i * m + i] = w.diag[i];
  fillInfo(info, s.initL2, s.peL2, s.jteInf, s.DpL2, s.mu, w.JtJ, s.formed, m, s.k, s.stop,
           s.nfev, s.njev, s.nlss);
  if (covar && s.formed) covarT(w.JtJ, covar, s.peL2, m, n);
  // Codes 4 and 7 report failure; every other stop returns the number of iterations performed.
  return (s.stop == 4 || s.stop == 7) ? KY_OPT_ERR_LM_STOPPED : s.k;
}

// Derivative-free driver: the Jacobian is estimated by finite differences only occasionally and
// otherwise kept current with rank-1 updates from each trial step.
template <typename T>
int levmarDif(typename Lm<T>::Fun func, T *p, T *x, int m, int n, int itmax, const T *opts,
              T *info, T *work, T *covar, void *adata, fptrOutOtt out) {
  if (!problemOk<T>("dif", m, n, m >= 1 && func && p)) return KY_OPT_ERR_LM_FAILED;
  const LmThresholds<T> th(opts);
  T delta = T(1e-6);
  bool forward = true;
  if (opts) {
    delta = opts[4];
    // A negative opts[4] selects central differences with step |opts[4]|.
    if (delta < 0) {
      delta = -delta;
      forward = false;
    }
  }
  // At most K rank-1 updates are applied before a fresh finite-difference Jacobian is forced.
  const int K = m > 10 ? m : 10;

  LmWork<T> w;
  // (n + m)(m + 4) values leave exactly 2n values after the shared layout, used as the two
  // n-length scratch arrays wrk and wrk2.
  if (!w.acquire("dif", work, ((size_t)n + m) * ((size_t)m + 4), m, n)) return KY_OPT_ERR_LM_FAILED;
  T *wrk = w.tail;
  T *wrk2 = wrk + n;
  // Switches to the one-pass normal-equation product when J has at most 1024 entries.
  const bool small = (long long)n * m <= 1024;

  LmState<T> s;
  lmStart(func, p, x, m, n, adata, w, s);

  int updjac = 0;
  // Starting nu above 16 with updp set forces a finite-difference Jacobian on the first iteration.
  s.nu = 20;
  bool updp = true, newjac = false;

  for (s.k = 0; s.k < itmax && !s.stop; ++s.k) {
    if (s.peL2 <= th.eps3) s.stop = 6;  // the iteration still runs to its end
    if (out) {
      // The callback receives the root of twice the mean squared residual; a negative return stops
      // with code 7.
      const T err = std::sqrt(T(2) * s.peL2 / T(n));
      if (out(s.k, (double)err, (double)T(n), 0.0, 0.0) < 0) {
        s.stop = 7;
        break;
      }
    }
    // A new Jacobian is estimated when p has moved since the last one and four rejections in a row
    // have raised nu from 2 to 32, or after K rank-1 updates.
    if ((updp && s.nu > 16) || updjac == K) {
      if (forward) {
        jacForward<T>(func, p, w.hx, wrk, delta, w.jac, m, n, adata);
        s.nfev += m;
      } else {
        jacCentral<T>(func, p, wrk, wrk2, delta, w.jac, m, n, adata);
        s.nfev += 2 * m;
      }
      ++s.njev;
      s.nu = 2;
      updjac = 0;
      updp = false;
      newjac = true;
    }
    if (newjac) {
      newjac = false;
      lmNormal(p, m, n, small, w, s);
    }
    if (lmGradientVanished(m, th, w, s)) break;

    const LmStep step = lmSolveStep(p, m, th, w, s);
    if (step == LmStep::Stopped) break;
    if (step == LmStep::Trial) {
      func(w.pDp, wrk, m, n, adata);
      ++s.nfev;
      const T pDpL2 = l2nrmxmy(wrk2, x, wrk, n);
      if (!std::isfinite(pDpL2)) {
        s.stop = 7;
        break;
      }
      const T dF = s.peL2 - pDpL2;
      // The update adds (f(pDp) - f(p) - J Dp) Dp' / |Dp|^2 to J, so the new J maps Dp exactly
      // onto the observed change in the model.
      if (updp || dF > 0) {  // Broyden rank-1 update of the Jacobian
        for (int i = 0; i < n; ++i) {
          T *row = w.jac + (size_t)i * m;
          T t = 0;
          for (int l = 0; l < m; ++l) t += row[l] * w.Dp[l];
          t = (wrk[i] - w.hx[i] - t) / s.DpL2;
          for (int j = 0; j < m; ++j) row[j] += t * w.Dp[j];
        }
        ++updjac;
        newjac = true;
      }
      // On acceptance the trial residual and model values become current, and continue skips the
      // damping increase.
      if (lmAccept(p, dF, m, w, s)) {
        for (int i = 0; i < n; ++i) {
          w.e[i] = wrk2[i];
          w.hx[i] = wrk[i];
        }
        s.peL2 = pDpL2;
        updp = true;
        continue;
      }
    }
    // Reached after a singular solve or a step that failed the gain test.
    if (!lmDamp(m, w, s)) break;  // rejected step
  }
  // Exhausting itmax turns both 0 and the near-zero-error code 6 into code 3.
  if (s.k >= itmax && (s.stop == 0 || s.stop == 6)) s.stop = 3;
  return lmFinish(info, covar, m, n, w, s);
}

// Driver with an analytic Jacobian: one Jacobian per outer iteration, then an inner loop raising
// the damping until a step is accepted or a stop condition holds.
template <typename T>
int levmarDer(typename Lm<T>::Fun func, typename Lm<T>::Jac jacf, T *p, T *x, int m, int n,
              int itmax, const T *opts, T *info, T *work, T *covar, void *adata) {
  if (!problemOk<T>("der", m, n, m >= 1 && func && p, jacf != nullptr)) return KY_OPT_ERR_LM_FAILED;
  const LmThresholds<T> th(opts);
  LmWork<T> w;
  // m(m + 4) + n(m + 2) values exactly cover the shared layout, leaving no tail.
  if (!w.acquire("der", work, (size_t)m * ((size_t)m + 4) + (size_t)n * ((size_t)m + 2), m, n))
    return KY_OPT_ERR_LM_FAILED;
  const bool small = (long long)n * m < 1024;

  LmState<T> s;
  lmStart(func, p, x, m, n, adata, w, s);

  for (s.k = 0; s.k < itmax && !s.stop; ++s.k) {
    // Unlike the derivative-free driver, a small enough error stops here before another Jacobian
    // is evaluated.
    if (s.peL2 <= th.eps3) {
      s.stop = 6;
      break;
    }
    jacf(p, w.jac, m, n, adata);
    ++s.njev;
    lmNormal(p, m, n, small, w, s);
    if (lmGradientVanished(m, th, w, s)) break;

    // Leaves on acceptance, on a stop code (2, 4, 5 or 7) or after lmDamp fails; a singular solve
    // only increases mu.
    for (;;) {  // damping loop on one Jacobian
      const LmStep step = lmSolveStep(p, m, th, w, s);
      if (step == LmStep::Stopped) break;
      if (step == LmStep::Trial) {
        func(w.pDp, w.hx, m, n, adata);
        ++s.nfev;
        // The trial residual is formed in place over the model values, so hx no longer holds
        // func(p) afterwards.
        const T pDpL2 = l2nrmxmy(w.hx, x, w.hx, n);  // hx now holds the trial residual
        if (!std::isfinite(pDpL2)) {
          s.stop = 7;
          break;
        }
        if (lmAccept(p, s.peL2 - pDpL2, m, w, s)) {
          for (int i = 0; i < n; ++i) w.e[i] = w.hx[i];
          s.peL2 = pDpL2;
          break;
        }
      }
      if (!lmDamp(m, w, s)) break;
    }
  }
  if (s.k >= itmax && s.stop == 0) s.stop = 3;
  return lmFinish(info, covar, m, n, w, s);
}

// Compares jacf with one finite difference per residual: err[i] near 1 suggests the Jacobian row
// is right, near 0 that it is wrong; a failed allocation leaves all zeros.
template <typename T>
void chkjac(typename Lm<T>::Fun func, typename Lm<T>::Jac jacf, T *p, int m, int n, void *adata,
            T *err) {
  const T eps = Lm<T>::sqrtEps;
  const T epsf = T(100) * Lm<T>::macheps;
  const T epslog = Lm<T>::log10SqrtEps;
  const size_t count = (size_t)n + (size_t)n * m + (size_t)m + (size_t)n;
  T *buf = static_cast<T *>(std::malloc((count ? count : 1) * sizeof(T)));
  if (!buf) {
    std::fprintf(stderr, "%clevmar_chkjac(): memory allocation request failed\n", Lm<T>::pfx);
    for (int i = 0; i < n; ++i) err[i] = 0;  // nothing could be checked
    return;
  }
  T *fvec = buf;
  T *fjac = fvec + n;
  T *pp = fjac + (size_t)n * m;
  T *fvecp = pp + m;
  func(p, fvec, m, n, adata);
  jacf(p, fjac, m, n, adata);
  // Every parameter is perturbed at once by eps*|p[j]| (or eps if p[j] is zero), so one evaluation
  // tests all columns.
  for (int j = 0; j < m; ++j) {
    T t = eps * std::fabs(p[j]);
    if (t == T(0)) t = eps;
    pp[j] = p[j] + t;
  }
  func(pp, fvecp, m, n, adata);
  for (int i = 0; i < n; ++i) err[i] = 0;
  // Jacobian rows weighted by the same |p[j]| used in the perturbation, so err[i] predicts
  // (fvecp[i] - fvec[i]) / eps.
  for (int j = 0; j < m; ++j) {
    T w = std::fabs(p[j]);
    if (w == T(0)) w = 1;
    for (int i = 0; i < n; ++i) err[i] += w * fjac[i * m + j];
  }
  for (int i = 0; i < n; ++i) {
    T t = 1;
    // t stays 1 when either value is zero or the change is below 100 machine epsilons of fvec[i];
    // otherwise it is the relative mismatch between predicted and observed change.
    if (fvec[i] != T(0) && fvecp[i] != T(0) &&
        std::fabs(fvecp[i] - fvec[i]) >= epsf * std::fabs(fvec[i]))
      t = eps * std::fabs((fvecp[i] - fvec[i]) / eps - err[i]) /
          (std::fabs(fvec[i]) + std::fabs(fvecp[i]));
    err[i] = 1;
    // t between macheps and eps maps to a score in (0, 1) by its log10 relative to log10 of eps; t
    // at or above eps scores 0.
    if (t > Lm<T>::macheps && t < eps) err[i] = (std::log10(t) - epslog) / epslog;
    if (t >= eps) err[i] = 0;
  }
  std::free(buf);
}

// Coefficient of determination 1 - SSE/SST of the model at p against x; returns NaN if the scratch
// allocation fails.
template <typename T>
T rsquared(typename Lm<T>::Fun func, T *p, T *x, int m, int n, void *adata) {
  T *hx = static_cast<T *>(std::malloc((n > 0 ? (size_t)n : 1) * sizeof(T)));
  if (!hx) {
    std::fprintf(stderr, "memory allocation request failed in %clevmar_R2()\n", Lm<T>::pfx);
    return T(NAN);
  }
  func(p, hx, m, n, adata);
  T xavg = 0;
  for (int i = n - 1; i >= 0; --i) xavg += x[i];
  xavg /= T(n);
  T sserr = 0, sstot = 0;
  for (int i = n - 1; i >= 0; --i) {
    const T a = x[i] - hx[i];
    const T b = x[i] - xavg;
    sserr += a * a;
    sstot += b * b;
  }
  std::free(hx);
  return T(1) - sserr / sstot;
}

// Returns 1 when either bound array is null or every lower bound is at most its upper bound, 0 at
// the first crossed pair.
template <typename T>
int boxCheck(const T *lb, const T *ub, int m) {
  if (!lb || !ub) return 1;
  for (int i = 0; i < m; ++i)
    if (lb[i] > ub[i]) return 0;
  return 1;
}

}  // namespace

extern "C" {

// Each exported function forwards to the template of its precision, with s for float and d for
// double.
int dAx_eq_b_LU_noLapack(double *A, double *B, double *x, int m, void *work) {
  return solveLU(A, B, x, m, work);
}
int sAx_eq_b_LU_noLapack(float *A, float *B, float *x, int m, void *work) {
  return solveLU(A, B, x, m, work);
}

// Returns the iteration count, or the failure codes for bad arguments, allocation failure and stop
// codes 4 and 7.
int dlevmar_dif(fptrLevMarFun func, double *p, double *x, int m, int n, int itmax, double opts[5],
                double info[10], double *work, double *covar, void *adata, fptrOutOtt out) {
  return levmarDif<double>(func, p, x, m, n, itmax, opts, info, work, covar, adata, out);
}
int slevmar_dif(fptrLevMarFunF func, float *p, float *x, int m, int n, int itmax, float opts[5],
                float info[10], float *work, float *covar, void *adata, fptrOutOtt out) {
  return levmarDif<float>(func, p, x, m, n, itmax, opts, info, work, covar, adata, out);
}

int dlevmar_der(fptrLevMarFun func, fptrLevMarJac jacf, double *p, double *x, int m, int n,
                int itmax, double opts[4], double info[10], double *work, double *covar,
                void *adata) {
  return levmarDer<double>(func, jacf, p, x, m, n, itmax, opts, info, work, covar, adata);
}
int slevmar_der(fptrLevMarFunF func, fptrLevMarJacF jacf, float *p, float *x, int m, int n,
                int itmax, float opts[4], float info[10], float *work, float *covar, void *adata) {
  return levmarDer<float>(func, jacf, p, x, m, n, itmax, opts, info, work, covar, adata);
}

void dlevmar_fdif_forw_jac_approx(fptrLevMarFun func, double *p, double *hx, double *hxx,
                                  double delta, double *jac, int m, int n, void *adata) {
  jacForward<double>(func, p, hx, hxx, delta, jac, m, n, adata);
}
void slevmar_fdif_forw_jac_approx(fptrLevMarFunF func, float *p, float *hx, float *hxx,
                                  float delta, float *jac, int m, int n, void *adata) {
  jacForward<float>(func, p, hx, hxx, delta, jac, m, n, adata);
}
void dlevmar_fdif_cent_jac_approx(fptrLevMarFun func, double *p, double *hxm, double *hxp,
                                  double delta, double *jac, int m, int n, void *adata) {
  jacCentral<double>(func, p, hxm, hxp, delta, jac, m, n, adata);
}
void slevmar_fdif_cent_jac_approx(fptrLevMarFunF func, float *p, float *hxm, float *hxp,
                                  float delta, float *jac, int m, int n, void *adata) {
  jacCentral<float>(func, p, hxm, hxp, delta, jac, m, n, adata);
}

void dlevmar_trans_mat_mat_mult(double *a, double *b, int n, int m) { transMatMatMult(a, b, n, m); }
void slevmar_trans_mat_mat_mult(float *a, float *b, int n, int m) { transMatMatMult(a, b, n, m); }

double dlevmar_L2nrmxmy(double *e, double *x, double *y, int n) { return l2nrmxmy(e, x, y, n); }
float slevmar_L2nrmxmy(float *e, float *x, float *y, int n) { return l2nrmxmy(e, x, y, n); }

void dlevmar_chkjac(fptrLevMarFun func, fptrLevMarJac jacf, double *p, int m, int n, void *adata,
                    double *err) {
  chkjac<double>(func, jacf, p, m, n, adata, err);
}
void slevmar_chkjac(fptrLevMarFunF func, fptrLevMarJacF jacf, float *p, int m, int n, void *adata,
                    float *err) {
  chkjac<float>(func, jacf, p, m, n, adata, err);
}

int dlevmar_covar(double *JtJ, double *covar, double sumsq, int m, int n) {
  return covarT(JtJ, covar, sumsq, m, n);
}
int slevmar_covar(float *JtJ, float *covar, float sumsq, int m, int n) {
  return covarT(JtJ, covar, sumsq, m, n);
}

// Standard deviation of parameter i as the root of its covariance diagonal entry.
double dlevmar_stddev(double *covar, int m, int i) { return std::sqrt(covar[i * m + i]); }
float slevmar_stddev(float *covar, int m, int i) { return std::sqrt(covar[i * m + i]); }

double dlevmar_corcoef(double *covar, int m, int i, int j) {
  return covar[i * m + j] / std::sqrt(covar[i * m + i] * covar[j * m + j]);
}
float slevmar_corcoef(float *covar, int m, int i, int j) {
  // The product of variances is taken in float but the root and division in double before rounding
  // back.
  const float prod = covar[i * m + i] * covar[j * m + j];
  return (float)(covar[i * m + j] / std::sqrt((double)prod));
}

double dlevmar_R2(fptrLevMarFun func, double *p, double *x, int m, int n, void *adata) {
  return rsquared<double>(func, p, x, m, n, adata);
}
float slevmar_R2(fptrLevMarFunF func, float *p, float *x, int m, int n, void *adata) {
  return rsquared<float>(func, p, x, m, n, adata);
}

int dlevmar_box_check(double *lb, double *ub, int m) { return boxCheck(lb, ub, m); }
int slevmar_box_check(float *lb, float *ub, int m) { return boxCheck(lb, ub, m); }

}  // extern "C"
