/* Kovra - non-linear optimisers of the calibration.
 *
 * Four families:
 *   1. the Levenberg-Marquardt engine (non-linear least squares over m
 *      parameters and n measurements) with its dense linear solver and
 *      numerical helpers, in double precision (d...) with a single-precision
 *      twin of every function (s...);
 *   2. its front-ends: CalllevmarKy (the only way the rest of the library
 *      runs a fit), the parameter scaling, the one-variable model adapter
 *      LevMar_Demo with the flat-topped periodic Gaussian dGaussianScalin, the
 *      single-precision front-end with an analytic Jacobian, and two
 *      single-precision scalar-error minimisers;
 *   3. Powell's direction-set minimiser (derivative free, Brent line search);
 *   4. Brent's principal-axis minimiser PRAXIS (derivative free).
 *
 * ONE AT A TIME: the Levenberg-Marquardt functions keep no state and may run
 * on several threads at once.  Powell's line search and the whole of PRAXIS
 * work through process-wide variables (declared below), and PRAXIS draws on
 * the process's rand() generator: only one Powell and one PRAXIS
 * minimisation may run in a process at a time.
 *
 * Progress callback, shared by every optimiser
 *   fptrOutOtt: int out(int count, double error, double a, double b, double c)
 *   A negative result stops the optimiser; 0 or positive lets it go on; a
 *   null pointer means no callback.  Every callback has this one five-argument
 *   prototype, also those that read only the first two, e.g.
 *     int Out_Ott(int iteration, double error, double, double, double);  The first two arguments are a count and
 *   the current error; the three further doubles depend on the optimiser
 *   (unused ones are 0):
 *     dlevmar_dif  (k, sqrt(2 |e|^2 / n), n, 0, 0) at the start of every
 *                  iteration, k counting from 0 (slevmar_dif: the root and n
 *                  computed in float);
 *     powell_Ky    (iter, cost, ftol (|fp| + |cost|), 2 |fp - cost|,
 *                  |fp - cost|) after every iteration that has not converged;
 *     praxisKy     (evaluations NF, cost FX, 0, 0, 0) after every main
 *                  iteration and once at the end.
 *
 * ==========================================================================
 * 1. Levenberg-Marquardt engine
 * ==========================================================================
 * Minimises |x - f(p)|^2.  The model fptrLevMarFun writes the n estimates of
 * the m parameters p into hx; adata is passed through untouched.  The
 * drivers may call it with p pointing into their own work memory; it must
 * not keep p.  A Jacobian function writes the n x m Jacobian row by row,
 * jac[i*m + j] = d hx_i / d p_j.
 *
 * opts (may be null; defaults in brackets):
 *   [0] tau, initial damping mu0 = tau * max diag(J'J)           (1e-3)
 *   [1] eps1, stop when |J'e|_inf <= eps1                         (1e-17)
 *   [2] eps2, stop when |dp|^2 <= eps2^2 |p|^2                    (1e-17)
 *   [3] eps3, stop when |e|^2 <= eps3                             (1e-17)
 *   [4] delta, smallest finite-difference step (dlevmar_dif only); a
 *       negative value selects central differences with step -delta
 *                                                  (1e-6, forward differences)
 * info (may be null), filled at the end of a run:
 *   [0] |e|^2 at the start, [1] |e|^2 at the end, [2] last |J'e|_inf (0
 *   before the first Jacobian), [3] |dp|^2 of the last solved step (0 after a
 *   small-gradient stop, the largest value of the type when no step was
 *   solved), [4] mu / max diag(J'J) (0 when no iteration ran), [5] iterations
 *   k, [6] stop reason, [7] model evaluations, [8] Jacobian evaluations,
 *   [9] linear systems solved.
 * Stop reasons:
 *   1 small gradient; 2 small step; 3 iteration limit; 4 step so large that
 *   the damped system counts as singular (restart with a larger tau); 5 the
 *   damping growth factor overflowed (restart with a larger tau); 6 small
 *   error; 7 the squared error became infinite or NaN, or the progress
 *   callback asked to stop.
 * work (may be null: the driver then allocates it for the call), doubles:
 *   dlevmar_dif (n + m)(m + 4); dlevmar_der m(m + 4) + n(m + 2).
 *
 * dlevmar_dif(func, p, x, m, n, itmax, opts, info, work, covar, adata, out)
 *   Fits p (start value in, solution out) with a finite-difference Jacobian
 *   refreshed by Broyden rank-1 updates (recomputed at the first iteration,
 *   after max(m, 10) updates, and after four rejected steps in a row once the
 *   point has moved).  x null means zero measurements; covar (m x m, may be
 *   null) receives the covariance (left untouched when no Jacobian was
 *   formed).  Returns the iteration count k, or -1 on a fatal error (n < m,
 *   m < 1, no work memory or no memory for the linear solver's buffer:
 *   message on standard error, p unchanged, info[6] left as it was) and for
 *   stop reasons 4 and 7.  itmax <= 0 runs no iteration (stop reason 3).
 *   Nothing here ends the process.
 * dlevmar_der(func, jacf, p, x, m, n, itmax, opts, info, work, covar, adata)
 *   The same with the analytic Jacobian jacf (opts[0..3]); no callback; each
 *   iteration retries damped steps with the same Jacobian until one is
 *   accepted.  A null jacf prints a message and returns -1.
 * dAx_eq_b_LU_noLapack(A, B, x, m, work)
 *   Solves A x = B (m x m, row-major; A and B unchanged) by Crout LU with
 *   implicit partial pivoting.  work: m*m + m doubles then m ints (null: one
 *   is allocated for the call).  1 when solved, 0 when A has a row of zeros
 *   or the work could not be allocated (message on standard error).  A null A returns
 *   1 and does nothing.
 * dlevmar_fdif_forw_jac_approx(func, p, hx, hxx, delta, jac, m, n, adata)
 *   Forward differences at p given hx = func(p); step max(|1e-4 p_j|, delta);
 *   hxx: n doubles of work.
 * dlevmar_fdif_cent_jac_approx(func, p, hxm, hxp, delta, jac, m, n, adata)
 *   Central differences; hxm, hxp: n doubles of work each.
 * dlevmar_trans_mat_mat_mult(a, b, n, m)   b (m x m) = a' a, a is n x m.
 * dlevmar_L2nrmxmy(e, x, y, n)   e = x - y (e = -y when x is null); returns
 *   |e|^2; e may be y.
 * dlevmar_chkjac(func, jacf, p, m, n, adata, err)
 *   err[i] between 0 (Jacobian row i wrong) and 1 (right); every err[i] 0
 *   when its work memory cannot be allocated.
 * dlevmar_covar(JtJ, covar, sumsq, m, n)   covar = inv(J'J) sumsq / (n - m);
 *   m, or 0 when J'J cannot be inverted (covar not written).  n == m gives
 *   infinite or NaN values.
 * dlevmar_stddev(covar, m, i)     sqrt(covar[i][i]).
 * dlevmar_corcoef(covar, m, i, j) covar[i][j] / sqrt(covar[i][i] covar[j][j]).
 * dlevmar_R2(func, p, x, m, n, adata)   coefficient of determination
 *   1 - SSerr / SStot; x must not be null; NaN when its work memory cannot
 *   be allocated.
 * dlevmar_box_check(lb, ub, m)    1 when lb or ub is null, m < 1 or every
 *   lb_i <= ub_i; 0 otherwise.
 * Single-precision twins (s...): the same over float with the float
 *   constants (zero pivot replaced by 1.1920929e-07; solver work m*m + m
 *   floats then m ints).
 *
 * ==========================================================================
 * 2. Front-ends and the Gaussian profile fit
 * ==========================================================================
 * CalllevmarKy(p, x, m, n, itmax, adata, func, out, tol)
 *   dlevmar_dif with opts {tau, 1e-17, tol, tol^2, 1e-6}, tau = 1e-3 for the
 *   first run and ten times larger for each rerun; reruns from the point
 *   reached while a run ends with stop reason 4 or 5, at most 8 runs in all.
 *   itmax < 0 stands for 2000 (per run).  Returns the RMS residual
 *   sqrt(|e|^2 / n) of the last run, negated when it ended with stop reason 7
 *   (non-finite values or a stop asked by out).  When the driver fails before
 *   its first iteration (n < m, m < 1, no memory) the result is -HUGE_VAL.
 * LevMar_NormCost(p, scale, m)    per parameter: |p| > 5 -> scale = p,
 *   p = 1; |p| < 0.1 -> scale = 0.1, p = p / 0.1; else scale = 1.
 * LevMar_DeNormCost(p, scale, m)  p = p * scale.
 * LevMar_Demo(p, hx, m, n, adata) an fptrLevMarFun over a LevMarDemoData:
 *   hx_i = fun(p', x_i), p' = pScaled (its first m entries rewritten as
 *   p_i scale_i) when flagScale is set, else p.  Evaluated in an OpenMP loop:
 *   fun must not write shared state.
 * LevMarCC_Demo(p, data, m, n, adata)   correlation coefficient between
 *   fun(p, x_i) and data (p used directly); 0 when n < 1; a constant model or
 *   constant data gives an infinite or NaN value.
 * LevMarErrFun_Demo(p, data, m, n, adata)   RMS of fun(p, x_i) - data_i
 *   (0 when n < 1).
 * dGaussianScalin(p, x)   periodic flat-topped Gaussian, p = (centre c,
 *   amplitude A, offset B, plateau half-width w, flank width W (<= 0 stands
 *   for 1), period P): B + A on the plateau |d| <= w (w limited to P - 1),
 *   B + A exp(-8 t^2) on the flanks, t the distance beyond the plateau over
 *   W; distances are taken across the period boundary.
 * LeVMarOutFunDemo(...)   an fptrOutOtt that prints
 *   "LeVMarOutFunDemo: %d %f\n" with the first two arguments; returns 0.
 * CalllevmarJacKy(p, x, m, n, itmax, retries, adata, func, jacf, eps, eps3)
 *   slevmar_der with opts {1e-3, eps, eps, eps3}, rerun with ten times the
 *   tau while it ends on stop reason 4 or 5 and fewer than retries reruns
 *   were made.  Returns 0 after stop reason 6, -sqrt(|e|^2 / n) after 7,
 *   sqrt(|e|^2 / n) otherwise (-HUGE_VALF when the driver failed at once).
 * levMarKyZavrin(x, n, err, adata, maxIter, maxEval, work, errFn, gradFn,
 *                tolA, tolB, stepMax)
 *   Minimises a scalar error over n parameters kept in [0, 1] (trial values
 *   reflected at the bounds) by damped Gauss-Newton steps on the single
 *   residual; work: 3n floats; err receives the error reached.  Returns
 *   1 small gradient, 2 iteration limit, 3 small relative change of the
 *   error, 4 small step, -1 non-finite error or step, -2 damping above 1e30,
 *   -3 bad arguments (n < 1 or a null pointer), -4 evaluation limit.
 * levMarKyZavrinRegularization(...)   the variant over two block functions
 *   (value and gradient blocks of n + 1 floats); work: 6n + 2 floats.
 *   Returns 0 at the iteration limit (no code 2), otherwise as above.
 * levMarBufferSize(n)   n^2 + 6n + 2 floats, enough work for either.
 *
 * ==========================================================================
 * 3. Powell minimiser (process-wide line-search state)
 * ==========================================================================
 * Cost functions fptrOttFun read the parameters at p[1] ... p[n].
 * CallPowellKy(n, itmax, p, f, out, ftol)
 *   p holds the n parameters from index 0 and receives the result; itmax < 0
 *   stands for 2000.  Returns the final cost, negated when the callback
 *   stopped the run or the work arrays could not be allocated.
 * powell_Ky(p, n, itmax, fret, f, out, ftol)
 *   p indexed from 1; fret receives the final cost.  Returns the number of
 *   the last iteration (>= 1) on convergence (2 |fp - fret| <= ftol (|fp| +
 *   |fret|), no absolute term) or at itmax (itmax <= 1 runs one iteration),
 *   -iter when out asked to stop, 0 when memory ran out (fret = f(p)).
 * linmin(p, xi, n, fret, f)   minimum along xi from p (indexed from 1): p
 *   moves there, xi becomes the displacement, fret the cost.
 * f1dim(x)   the cost at pcom + x xicom.
 * mnbrak(&ax, &bx, &cx, &fa, &fb, &fc, func)   brackets a minimum by
 *   golden-ratio expansion with parabolic extrapolation.
 * brent(ax, bx, cx, f, tol, &xmin)   Brent's line minimisation in a bracket
 *   (at most 2000 iterations); returns the minimum value.
 * matrix(nrl, nrh, ncl, nch), vector(nl, nh), free_matrix, free_vector:
 *   double arrays with offset indices m[nrl..nrh][ncl..nch], v[nl..nh].
 *   Note that vector() is a global C function: write std::vector in full in
 *   code that includes this header.
 *
 * ==========================================================================
 * 4. PRAXIS minimiser (all state process-wide, see the variables below)
 * ==========================================================================
 * callPraxisKy(n, x, f, out, t0, h0)
 *   Seeds rand() with time(NULL) and runs praxisKy on x (n parameters from
 *   index 0, result out) with machine precision 1e-16.
 * praxisKy(n, spare, x, f, out, t0, machep, h0)
 *   x indexed from 1; t0 tolerance, h0 largest expected step; spare unused.
 *   Returns the final cost FX, or -FX when out asked to stop (x then holds
 *   the point reached).  With n = 1 and no callback the run ends by the same
 *   small-step rule as the inner iterations of larger problems.  -HUGE_VAL
 *   for n < 1, null x or f, or no memory.
 * MIN(j, nits, &d2, &x1, f1, fk)   line search along direction j (j < 1:
 *   along the quadratic curve of QUAD); FLIN(j, l) the cost there; QUAD()
 *   quadratic extrapolation along a curved valley; MINFIT(n, ab, q, machep,
 *   tol) singular values q and right singular vectors (columns of ab) of a
 *   square matrix indexed from 1, prints "k=%d, QR FAILED\n" for a value
 *   that does not converge in 30 sweeps; SORT() sorts D decreasing with the
 *   columns of V; RANDOM() rand() / 2147483646; PRINT1, MATPRINT1, VECPRINT1
 *   listings.
 */
#ifndef KOVRA_OPTIM_H
#define KOVRA_OPTIM_H

#include "core/kovra_types.h"

KY_EXTERN_C_BEGIN

/* Progress callback of every optimiser (see above). */
typedef int (*fptrOutOtt)(int count, double error, double a, double b, double c);

/* ---- 1. Levenberg-Marquardt engine ---- */
typedef void (*fptrLevMarFun)(double *p, double *hx, int m, int n, void *adata);
typedef void (*fptrLevMarJac)(double *p, double *jac, int m, int n, void *adata);
typedef void (*fptrLevMarFunF)(float *p, float *hx, int m, int n, void *adata);
typedef void (*fptrLevMarJacF)(float *p, float *jac, int m, int n, void *adata);

/* Results of dlevmar_dif / dlevmar_der and their single-precision twins
 * besides the iteration count. */
#define KY_OPT_ERR_LM_FAILED (-1)  /* n < m, m < 1, no Jacobian function or no memory: p unchanged */
#define KY_OPT_ERR_LM_STOPPED (-1) /* stop reason 4 or 7: singular damped system, non-finite error or a stop */

KY_EXPORT int dAx_eq_b_LU_noLapack(double *A, double *B, double *x, int m, void *work);
KY_EXPORT int dlevmar_dif(fptrLevMarFun func, double *p, double *x, int m, int n, int itmax,
                          double opts[5], double info[10], double *work, double *covar,
                          void *adata, fptrOutOtt out);
KY_EXPORT int dlevmar_der(fptrLevMarFun func, fptrLevMarJac jacf, double *p, double *x, int m,
                          int n, int itmax, double opts[4], double info[10], double *work,
                          double *covar, void *adata);
KY_EXPORT void dlevmar_fdif_forw_jac_approx(fptrLevMarFun func, double *p, double *hx, double *hxx,
                                            double delta, double *jac, int m, int n, void *adata);
KY_EXPORT void dlevmar_fdif_cent_jac_approx(fptrLevMarFun func, double *p, double *hxm, double *hxp,
                                            double delta, double *jac, int m, int n, void *adata);
KY_EXPORT void dlevmar_trans_mat_mat_mult(double *a, double *b, int n, int m);
KY_EXPORT double dlevmar_L2nrmxmy(double *e, double *x, double *y, int n);
KY_EXPORT void dlevmar_chkjac(fptrLevMarFun func, fptrLevMarJac jacf, double *p, int m, int n,
                              void *adata, double *err);
KY_EXPORT int dlevmar_covar(double *JtJ, double *covar, double sumsq, int m, int n);
KY_EXPORT double dlevmar_stddev(double *covar, int m, int i);
KY_EXPORT double dlevmar_corcoef(double *covar, int m, int i, int j);
KY_EXPORT double dlevmar_R2(fptrLevMarFun func, double *p, double *x, int m, int n, void *adata);
KY_EXPORT int dlevmar_box_check(double *lb, double *ub, int m);

KY_EXPORT int sAx_eq_b_LU_noLapack(float *A, float *B, float *x, int m, void *work);
KY_EXPORT int slevmar_dif(fptrLevMarFunF func, float *p, float *x, int m, int n, int itmax,
                          float opts[5], float info[10], float *work, float *covar, void *adata,
                          fptrOutOtt out);
KY_EXPORT int slevmar_der(fptrLevMarFunF func, fptrLevMarJacF jacf, float *p, float *x, int m,
                          int n, int itmax, float opts[4], float info[10], float *work,
                          float *covar, void *adata);
KY_EXPORT void slevmar_fdif_forw_jac_approx(fptrLevMarFunF func, float *p, float *hx, float *hxx,
                                            float delta, float *jac, int m, int n, void *adata);
KY_EXPORT void slevmar_fdif_cent_jac_approx(fptrLevMarFunF func, float *p, float *hxm, float *hxp,
                                            float delta, float *jac, int m, int n, void *adata);
KY_EXPORT void slevmar_trans_mat_mat_mult(float *a, float *b, int n, int m);
KY_EXPORT float slevmar_L2nrmxmy(float *e, float *x, float *y, int n);
KY_EXPORT void slevmar_chkjac(fptrLevMarFunF func, fptrLevMarJacF jacf, float *p, int m, int n,
                              void *adata, float *err);
KY_EXPORT int slevmar_covar(float *JtJ, float *covar, float sumsq, int m, int n);
KY_EXPORT float slevmar_stddev(float *covar, int m, int i);
KY_EXPORT float slevmar_corcoef(float *covar, int m, int i, int j);
KY_EXPORT float slevmar_R2(fptrLevMarFunF func, float *p, float *x, int m, int n, void *adata);
KY_EXPORT int slevmar_box_check(float *lb, float *ub, int m);

/* ---- 2. Front-ends and the Gaussian profile fit ---- */
typedef struct LevMarDemoData {
  double *x;                         /* the n abscissae */
  double (*fun)(const double *p, double x); /* the one-variable model */
  double *scale;                     /* m scale factors (LevMar_NormCost) */
  double *pScaled;                   /* full parameter vector seen by fun when scaling */
  int flagScale;                     /* non-zero: evaluate at pScaled after rescaling */
} LevMarDemoData;

typedef float (*fptrZavrinErr)(float *x, int n, void *adata);
typedef float (*fptrZavrinGrad)(float *x, float *grad, int n, void *adata);
typedef float (*fptrZavrinBlock)(float *x, float *block, int n, int blockLength, void *adata);

/* Failures of levMarKyZavrin and levMarKyZavrinRegularization (their
 * positive results are the ways a run ends). */
#define KY_OPT_ERR_NOT_FINITE (-1) /* the error or a step is not finite */
#define KY_OPT_ERR_DAMPING (-2)    /* the damping grew above 1e30 */
#define KY_OPT_ERR_ARGS (-3)       /* n < 1 or a null pointer */
#define KY_OPT_ERR_EVALS (-4)      /* the evaluation limit was reached */

KY_EXPORT double CalllevmarKy(double *p, double *x, int m, int n, int itmax, void *adata,
                              fptrLevMarFun func, fptrOutOtt out, double tol);
KY_EXPORT void LevMar_NormCost(double *p, double *scale, int m);
KY_EXPORT void LevMar_DeNormCost(double *p, const double *scale, int m);
KY_EXPORT void LevMar_Demo(double *p, double *hx, int m, int n, void *adata);
KY_EXPORT double LevMarCC_Demo(double *p, const double *data, int m, int n, void *adata);
KY_EXPORT double LevMarErrFun_Demo(double *p, const double *data, int m, int n, void *adata);
KY_EXPORT double dGaussianScalin(const double *p, double x);
KY_EXPORT int LeVMarOutFunDemo(int iteration, double error, double a, double b, double c);
KY_EXPORT float CalllevmarJacKy(float *p, float *x, int m, int n, int itmax, int retries,
                                void *adata, fptrLevMarFunF func, fptrLevMarJacF jacf, float eps,
                                float eps3);
KY_EXPORT int levMarKyZavrin(float *x, int n, float *err, void *adata, int maxIter, int maxEval,
                             float *work, fptrZavrinErr errFn, fptrZavrinGrad gradFn, float tolA,
                             float tolB, float stepMax);
KY_EXPORT int levMarKyZavrinRegularization(float *x, int n, float *err, void *adata, int maxIter,
                                           int maxEval, float *work, fptrZavrinBlock valueFn,
                                           fptrZavrinBlock gradFn, float tolA, float tolB,
                                           float stepMax);
KY_EXPORT int levMarBufferSize(int n);

/* ---- 3. Powell minimiser ---- */
typedef double (*fptrOttFun)(double *p);

/* Line-search state (process-wide: one Powell run at a time). */
extern KY_EXPORT int ncom;
extern KY_EXPORT double *pcom;
extern KY_EXPORT double *xicom;
extern KY_EXPORT fptrOttFun nrfunc;

KY_EXPORT double CallPowellKy(int n, int itmax, double *p, fptrOttFun f, fptrOutOtt out,
                              double ftol);
KY_EXPORT int powell_Ky(double *p, int n, int itmax, double *fret, fptrOttFun f, fptrOutOtt out,
                        double ftol);
KY_EXPORT void linmin(double *p, double *xi, int n, double *fret, fptrOttFun f);
KY_EXPORT double f1dim(double x);
KY_EXPORT void mnbrak(double *ax, double *bx, double *cx, double *fa, double *fb, double *fc,
                      double (*func)(double));
KY_EXPORT double brent(double ax, double bx, double cx, double (*f)(double), double tol,
                       double *xmin);
KY_EXPORT double **matrix(long nrl, long nrh, long ncl, long nch);
KY_EXPORT double *vector(long nl, long nh);
KY_EXPORT void free_vector(double *v, long nl);
KY_EXPORT void free_matrix(double **m, long nrl, long ncl);

/* ---- 4. PRAXIS minimiser ---- */
/* Working state (process-wide: one PRAXIS run at a time). */
extern KY_EXPORT int N;            /* number of parameters */
extern KY_EXPORT double *X;        /* the point, X[1..N] */
extern KY_EXPORT fptrOttFun F;     /* the cost function */
extern KY_EXPORT double FX;        /* cost at X */
extern KY_EXPORT double T;         /* tolerance SMALL + |t0| */
extern KY_EXPORT double H;         /* largest step */
extern KY_EXPORT double MACHEPS;   /* relative machine precision */
extern KY_EXPORT double SMALL;     /* MACHEPS^2 */
extern KY_EXPORT double M2, M4;    /* sqrt(MACHEPS), sqrt(M2) */
extern KY_EXPORT double *D;        /* second-derivative estimates D[1..N] */
extern KY_EXPORT double **V;       /* directions: column j of V[1..N][1..N] */
extern KY_EXPORT double *Q0, *Q1;  /* previous points of the curve */
extern KY_EXPORT double QA, QB, QC; /* weights of the quadratic curve */
extern KY_EXPORT double QD0, QD1;  /* distances along the curve */
extern KY_EXPORT double QF1;       /* cost at Q1 */
extern KY_EXPORT double DMIN;      /* smallest principal value (>= SMALL) */
extern KY_EXPORT double LDT;       /* length of the last step */
extern KY_EXPORT int NF;           /* cost evaluations */
extern KY_EXPORT int NL;           /* line searches */

KY_EXPORT double callPraxisKy(int n, double *x, fptrOttFun f, fptrOutOtt out, double t0, double h0);
KY_EXPORT double praxisKy(int n, int spare, double *x, fptrOttFun f, fptrOutOtt out, double t0,
                          double machep, double h0);
/* The names are parenthesised so that a MIN(a, b) macro of a system header
 * cannot take them over. */
KY_EXPORT void(MIN)(int j, int nits, double *d2, double *x1, double f1, int fk);
KY_EXPORT double FLIN(int j, double l);
KY_EXPORT void QUAD(void);
KY_EXPORT void MINFIT(int n, double **ab, double *q, double machep, double tol);
KY_EXPORT void SORT(void);
KY_EXPORT double RANDOM(void);
KY_EXPORT void PRINT1(int prin);
KY_EXPORT int MATPRINT1(const char *title, int letter, double **m, int rows, int cols);
KY_EXPORT int VECPRINT1(const char *title, int letter, double *v, int n);

KY_EXTERN_C_END

#endif /* KOVRA_OPTIM_H */
