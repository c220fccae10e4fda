/* Kovra - Levenberg-Marquardt front-ends: the restarting fit CalllevmarKy,
 * the parameter scaling, the one-variable model adapter with the periodic
 * flat-topped Gaussian, the single-precision front-end with an analytic
 * Jacobian and the two scalar-error minimisers. */
#include <cmath>
#include <cstdio>

#include "calibration/optim.h"
#include "core/kyomp.h"

extern "C" {

// Runs dlevmar_dif up to eight times from the point it last reached, multiplying opts[0], the
// initial damping, by ten after each run. It returns the root mean square residual sqrt(info[1] /
// n), taking info[1] as the final sum of squared errors. The result is negated when stop reason 7
// comes with KY_OPT_ERR_LM_STOPPED, and is -HUGE_VAL when a run set no stop reason.
double CalllevmarKy(double *p, double *x, int m, int n, int itmax, void *adata,
                    fptrLevMarFun func, fptrOutOtt out, double tol) {
  // tol sets the third threshold and, squared, the fourth; the other entries are fixed.
  double opts[5] = {1e-3, 1e-17, tol, tol * tol, 1e-6};
  double info[10] = {0};
  // A negative itmax means 2000 iterations per run.
  if (itmax < 0) itmax = 2000;
  int ret = KY_OPT_ERR_LM_FAILED;
  // Restart from the point reached while the damping broke down (stop
  // reasons 4 and 5), each time with ten times the initial damping.
  for (int run = 0; run < 8; ++run) {
    // Cleared before each run so that a run that never sets a stop reason is caught below.
    info[6] = 0;
    ret = dlevmar_dif(func, p, x, m, n, itmax, opts, info, nullptr, nullptr, adata, out);
    opts[0] *= 10;
    if (info[6] == 0) return -HUGE_VAL;  // failed before its first iteration
    if (info[6] != 4 && info[6] != 5) break;
  }
  // Example: info[1] = 8 with n = 2 gives rms = 2.
  const double rms = std::sqrt(info[1] / n);
  return (info[6] == 7 && ret == KY_OPT_ERR_LM_STOPPED) ? -rms : rms;
}

// Rescales each p[i] toward unit size and stores in scale[i] the factor that LevMar_DeNormCost
// multiplies back. Magnitudes above 5 become 1 with scale p[i] (p = -20 gives 1 and scale -20).
// Magnitudes below 0.1, zero included, are divided by 0.1 (0.03 gives 0.3). All others keep scale
// 1.
void LevMar_NormCost(double *p, double *scale, int m) {
  for (int i = 0; i < m; ++i) {
    const double a = std::fabs(p[i]);
    if (a > 5) {
      scale[i] = p[i];
      p[i] = p[i] / p[i];
    } else if (a < 0.1) {
      scale[i] = 0.1;
      p[i] = p[i] / 0.1;
    } else {
      scale[i] = 1;
    }
  }
}

// Inverse of LevMar_NormCost: 1 with scale -20 returns to -20.
void LevMar_DeNormCost(double *p, const double *scale, int m) {
  for (int i = 0; i < m; ++i) p[i] = p[i] * scale[i];
}

// Fills hx[i] with fun at abscissa d->x[i]. When flagScale is set, p holds normalised values, so
// it is first multiplied by scale into pScaled and fun sees unscaled parameters.
void LevMar_Demo(double *p, double *hx, int m, int n, void *adata) {
  LevMarDemoData *d = static_cast<LevMarDemoData *>(adata);
  double *par = p;
  if (d->flagScale) {
    for (int i = 0; i < m; ++i) d->pScaled[i] = p[i] * d->scale[i];
    par = d->pScaled;
  }
  double (*fun)(const double *, double) = d->fun;
  const double *xs = d->x;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < n; ++i) hx[i] = fun(par, xs[i]);
}

// Pearson correlation between model values and data, in [-1, 1] when both vary. The model is
// evaluated twice per point: once for the sums and once for the products.
double LevMarCC_Demo(double *p, const double *data, int m, int n, void *adata) {
  (void)m;
  if (n < 1) return 0;
  LevMarDemoData *d = static_cast<LevMarDemoData *>(adata);
  double sy = 0, syy = 0, sd = 0, sdd = 0;
  for (int i = 0; i < n; ++i) {
    const double y = d->fun(p, d->x[i]);
    sy += y;
    syy += y * y;
    sd += data[i];
    sdd += data[i] * data[i];
  }
  // Uses the one-pass identity syy - sy²/n = Σ(y - ym)², and likewise for the data.
  const double den = std::sqrt(syy - sy * sy / n) * std::sqrt(sdd - sd * sd / n);
  const double ym = sy / n, dm = sd / n, r = 1.0 / den;
  double cc = 0;
  for (int i = 0; i < n; ++i) cc += (d->fun(p, d->x[i]) - ym) * (data[i] - dm) * r;
  return cc;
}

double LevMarErrFun_Demo(double *p, const double *data, int m, int n, void *adata) {
  (void)m;
  if (n < 1) return 0;
  LevMarDemoData *d = static_cast<LevMarDemoData *>(adata);
  double s = 0;
  for (int i = 0; i < n; ++i) {
    const double r = d->fun(p, d->x[i]) - data[i];
    s += r * r;
  }
  return std::sqrt(s / n);
}

// Periodic flat-topped peak of period P centred on c. It gives B + A within half-width w of the
// centre. Beyond that it gives B + A·exp(-8t²), where t is the distance past the flat top in units
// of W; W ≤ 0 counts as 1.
double dGaussianScalin(const double *p, double x) {
  const double c = p[0], A = p[1], B = p[2], w = p[3], W = p[4], P = p[5];
  // First abscissa of the period centred on c (integral values, kept in
  // double so that non-finite inputs cannot overflow an integer).
  const double s = std::floor(c + 0.5) - std::trunc(P / 2);
  double cc = c;
  if (cc < 1) cc = 1;
  if (cc > P) cc = P;
  double d = x - cc;
  // Points before the period's start s, or past P + s, are wrapped by one period. Example: c = 15
  // and P = 20 give s = 5; x = 2 < 5 gives d = 2 - 15 + 20 = 7. With w = 3 and W = 4, t = 1 and
  // the value is B + A·exp(-8).
  if (s > 0 && x < s) d += P;
  if (s < 0 && x > P + s) d -= P;
  double h = w;
  // The half-width is capped at P - 1; the negated test also replaces a NaN w.
  if (!(h <= P - 1)) h = P - 1;
  if (-h < d && d <= h) return B + A;
  const double Wp = W > 0 ? W : 1.0;
  const double t = d <= -h ? (d + h) / Wp : (d - h) / Wp;
  return B + A * std::exp(-8.0 * t * t);
}

int LeVMarOutFunDemo(int iteration, double error, double, double, double) {
  std::printf("LeVMarOutFunDemo: %d %f\n", iteration, error);
  return 0;
}

// Single-precision fit with the analytic Jacobian jacf. After stop reason 4 or 5 it reruns up to
// retries times, each time with opts[0] ten times larger. It returns 0 for stop reason 6 and
// -HUGE_VALF when no reason was set. Otherwise it returns the rms residual, signed as in
// CalllevmarKy.
float CalllevmarJacKy(float *p, float *x, int m, int n, int itmax, int retries, void *adata,
                      fptrLevMarFunF func, fptrLevMarJacF jacf, float eps, float eps3) {
  float opts[4] = {1e-3f, eps, eps, eps3};
  float info[10] = {0};
  if (itmax < 0) itmax = 2000;
  int ret = KY_OPT_ERR_LM_FAILED, reruns = 0;
  for (;;) {
    info[6] = 0;
    ret = slevmar_der(func, jacf, p, x, m, n, itmax, opts, info, nullptr, nullptr, adata);
    opts[0] *= 10;
    if (info[6] == 0) return -HUGE_VALF;
    if ((info[6] == 4 || info[6] == 5) && reruns < retries) {
      ++reruns;
      continue;
    }
    break;
  }
  if (info[6] == 6) return 0;
  const float rms = std::sqrt(info[1] / (float)n);
  return (info[6] == 7 && ret == KY_OPT_ERR_LM_STOPPED) ? -rms : rms;
}

}  // extern "C"

namespace {

// Largest magnitude in v; 0 when n ≤ 0. A NaN entry never wins the comparison.
float largestAbs(const float *v, int n) {
  float mx = 0;
  for (int i = 0; i < n; ++i)
    if (std::fabs(v[i]) > mx) mx = std::fabs(v[i]);
  return mx;
}

/* Reflects a trial value into [0, 1]. */
float reflectUnit(float v) {
  // Mirrors at 0 and 1 (-0.3 gives 0.3, 1.4 gives 0.6). Values more than one unit past an edge go
  // to the far edge (-1.5 gives 1, 2.5 gives 0).
  if (v < 0) return v < -1 ? 1.0f : -v;
  if (v > 1) return v > 2 ? 0.0f : 2 - v;
  return v;
}

/* The damped-step search shared by both Zavrin minimisers, from the error E
 * at x and the gradient scale G.  step(lambda, E) fills delta (it may raise
 * lambda; a nonzero return ends the search with that code), trial(t) gives
 * the error at t, and accept(E) refreshes the gradient at the new x and gives
 * its largest scaled entry. */
template <class Step, class Trial, class Accept>
int zavrinSearch(float *x, float *delta, float *t, int n, float *err, float E, float G, int evals,
                 int maxIter, int maxEval, float tolA, float tolB, float stepMax, Step step,
                 Trial trial, Accept accept) {
  // Each pass either raises lambda and retries, or accepts the trial point as one iteration.
  // Codes: 1 means the scaled gradient is at most G·tolA, 2 means maxIter steps were taken, 3
  // means the relative error change is at most tolB, 4 means the step is small next to |x| and E.
  float lambda = 0.001f, E0 = E;
  int k = 0;
  while (k < maxIter) {
    if (evals > maxEval) return KY_OPT_ERR_EVALS;
    const int rc = step(lambda, E);
    if (rc) return rc;
    const float M = largestAbs(delta, n);
    if (!std::isfinite(M)) return KY_OPT_ERR_NOT_FINITE;
    // A step with any entry beyond stepMax is not tried; the damping grows tenfold until the step
    // fits or lambda passes 1e30.
    if (M > stepMax) {
      lambda *= 10;
      if (lambda > 1e30f) return KY_OPT_ERR_DAMPING;
      continue;
    }
    // For finite x and delta, each trial point, and so each accepted x, lies in [0, 1].
    for (int i = 0; i < n; ++i) t[i] = reflectUnit(x[i] + delta[i]);
    const float Et = trial(t);
    // A failed trial costs one evaluation. It ends the search with 4 if the step is already small,
    // else raises the damping.
    if (!(Et < E)) {
      ++evals;
      if (M <= (E + largestAbs(x, n)) * tolA) return 4;
      lambda *= 10;
      if (lambda > 1e30f) return KY_OPT_ERR_DAMPING;
      continue;
    }
    *err = E = Et;
    for (int i = 0; i < n; ++i) x[i] = t[i];
    // Divided only while above 1.1920929e-05, so from its start of 0.001 lambda bottoms out at
    // 1e-5.
    if (!(lambda <= 1.1920929e-05f)) lambda /= 10;
    const float gm = accept(E);
    // Counts the trial error and the gradient refresh.
    evals += 2;
    ++k;
    if (gm <= G * tolA) return 1;
    if (M <= (largestAbs(x, n) + E) * tolA) return 4;
    if (std::fabs(E - E0) <= E0 * tolB) return 3;
    E0 = E;
  }
  return 2;
}

}  // namespace

extern "C" {

// Minimises |errFn(x)|, with gradFn returning the error and filling the gradient. work needs 3n
// floats: g, delta and t. Returns a zavrinSearch code, KY_OPT_ERR_ARGS for bad arguments or
// KY_OPT_ERR_NOT_FINITE for a non-finite first error.
int levMarKyZavrin(float *x, int n, float *err, void *adata, int maxIter, int maxEval, float *work,
                   fptrZavrinErr errFn, fptrZavrinGrad gradFn, float tolA, float tolB,
                   float stepMax) {
  if (n < 1 || !x || !err || !work || !errFn || !gradFn) return KY_OPT_ERR_ARGS;
  float *g = work, *delta = work + n, *t = work + 2 * n;
  const float E = std::fabs(gradFn(x, g, n, adata));
  *err = E;
  if (!std::isfinite(E)) return KY_OPT_ERR_NOT_FINITE;
  float G = largestAbs(g, n);
  // G, floored at 1, scales the gradient stopping test.
  if (G < 1) G = 1;
  auto step = [&](float &lambda, float e) {
    float S = 0;
    for (int i = 0; i < n; ++i) S += g[i] * g[i];
    // Damped step toward zero error. Example: E = 2, g = (1, 1) and lambda = 0 give S = 2 and
    // delta = (-1, -1), so the linear prediction E + g·delta is 0. A larger lambda shortens the
    // step.
    for (int i = 0; i < n; ++i) delta[i] = -e * g[i] / (lambda + S);
    return 0;
  };
  auto trial = [&](float *at) { return std::fabs(errFn(at, n, adata)); };
  auto accept = [&](float e) {
    gradFn(x, g, n, adata);
    float gm = 0;
    for (int i = 0; i < n; ++i)
      if (std::fabs(g[i] * e) > gm) gm = std::fabs(g[i] * e);
    return gm;
  };
  return zavrinSearch(x, delta, t, n, err, E, G, 1, maxIter, maxEval, tolA, tolB, stepMax, step,
                      trial, accept);
}

// Block variant. valueFn writes the residual R at index 0 and h at 1..n; gradFn writes g at 0..n-1
// plus an entry at n. work needs 6n + 2 floats: two value blocks of n + 1, then the gradient
// block, delta, t and v. Returns 0 after the first evaluation when maxIter ≤ 0 or maxEval ≤ 1.
int levMarKyZavrinRegularization(float *x, int n, float *err, void *adata, int maxIter,
                                 int maxEval, float *work, fptrZavrinBlock valueFn,
                                 fptrZavrinBlock gradFn, float tolA, float tolB, float stepMax) {
  if (n < 1 || !x || !err || !work || !valueFn || !gradFn) return KY_OPT_ERR_ARGS;
  const int bl = n + 1;
  float *b1 = work, *b2 = b1 + bl, *b3 = b2 + bl;
  float *delta = b3 + n;  // shares element n of block 3, read once below
  float *t = delta + n, *v = t + n;
  valueFn(x, b1, n, bl, adata);
  const float E = std::fabs(gradFn(x, b3, n, bl, adata));
  *err = E;
  if (!std::isfinite(E)) return KY_OPT_ERR_NOT_FINITE;
  float G = largestAbs(b3, n);
  if (G < 1) G = 1;
  // Must be read before the first step writes delta[0]; it is 0 when the residual is zero.
  const float rho = b1[0] != 0 ? b3[n] / b1[0] : 0.0f;
  if (maxIter <= 0 || maxEval <= 1) return 0;
  auto step = [&](float &lambda, float) {
    const float R = b1[0];
    const float *h = b1 + 1, *g = b3;
    float a = lambda + rho * rho * R * R;
    float S = 0;
    for (int i = 0; i < n; ++i) S += g[i] * g[i];
    // With a and S both zero there is no step, so lambda grows tenfold until a is nonzero or
    // passes 1e30.
    while (a == 0 && S == 0) {
      lambda *= 10;
      if (lambda > 1e30f) return KY_OPT_ERR_DAMPING;
      a = lambda + rho * rho * R * R;
    }
    float vg = 0;
    for (int i = 0; i < n; ++i) {
      v[i] = -g[i] * R - h[i];
      vg += v[i] * g[i];
    }
    // Solves (a·I + g·gᵀ)·delta = v by the Sherman-Morrison identity, with a = lambda + (rho·R)²
    // and S = |g|².
    for (int i = 0; i < n; ++i) delta[i] = v[i] / a - g[i] * vg / (a * (a + S));
    return 0;
  };
  auto trial = [&](float *at) {
    valueFn(at, b2, n, bl, adata);
    return std::fabs(b2[0]);
  };
  auto accept = [&](float) {
    // Called only after a successful trial, when b2 holds the block at the new x; it becomes
    // current before the gradient refresh.
    for (int i = 0; i < bl; ++i) b1[i] = b2[i];
    gradFn(x, b3, n, bl, adata);
    float gm = 0;
    for (int i = 0; i < n; ++i)
      if (std::fabs(2 * b1[0] * b3[i]) > gm) gm = std::fabs(2 * b1[0] * b3[i]);
    return gm;
  };
  return zavrinSearch(x, delta, t, n, err, E, G, 2, maxIter, maxEval, tolA, tolB, stepMax, step,
                      trial, accept);
}

// n² + 6n + 2 floats, which covers the 3n and 6n + 2 used by the two minimisers.
int levMarBufferSize(int n) { return n * n + 6 * n + 2; }

}  // extern "C"
