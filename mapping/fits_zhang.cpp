/* Kovra - Zhang's closed-form calibration from several views of a planar
 * target: homographies, intrinsics and the poses of the views. */
#include <cmath>
#include <cstring>

#include "core/amalloc.h"
#include "mapping/fits.h"
#include "mapping/fits_priv.h"

using kyfits::AlignedOwner;

namespace {

/* Constraint row v_ij of two homography columns. */
void constraintRow(const double *ci, const double *cj, double *out) {
  // Entries follow the order (B11, B12, B22, B13, B23, B33) of the symmetric matrix B, so a row
  // dotted with b gives ci^T B cj; Zhang reads b in this order.
  out[0] = ci[0] * cj[0];
  out[1] = std::fma(ci[0], cj[1], ci[1] * cj[0]);
  out[2] = ci[1] * cj[1];
  out[3] = std::fma(ci[2], cj[0], ci[0] * cj[2]);
  out[4] = std::fma(ci[2], cj[1], ci[1] * cj[2]);
  out[5] = ci[2] * cj[2];
}

/* Column index of the smallest singular value (the later one on ties). */
int smallestIndex(const double *w, int n) {
  int k = 0;
  for (int j = 1; j < n; ++j)
    if (w[j] <= w[k]) k = j;
  return k;
}

// Row-pointer matrix of r x c doubles; every caller treats a null result as an allocation failure.
double **alloc2(int r, int c) {
  return static_cast<double **>(AmallocCore(1, (int)sizeof(double), nullptr, 2, r, c));
}

/* True when the target points of a view span a plane region: the smaller
 * eigenvalue of their scatter matrix must not vanish against the larger. */
bool spreadInPlane(const double *x, const double *y, int n) {
  double mx = 0, my = 0;
  for (int i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0, sxy = 0, syy = 0;
  for (int i = 0; i < n; ++i) {
    const double dx = x[i] - mx, dy = y[i] - my;
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
  }
  // Worked case: corners (0,0),(1,0),(0,1),(1,1) give sxx = syy = 1, sxy = 0, tr = 2, det = 1,
  // accepted; (0,0),(1,1),(2,2),(3,3) give sxx = syy = sxy = 5, det = 0, rejected as collinear.
  const double tr = sxx + syy;
  const double det = sxx * syy - sxy * sxy;
  // Rejects coincident points (tr = 0) and NaN or infinite coordinates, since a comparison with
  // NaN is false.
  if (!(tr > 0.0) || !std::isfinite(tr)) return false;
  /* smallest eigenvalue / largest >= 1e-12, i.e. det / tr^2 not negligible */
  return det > 1e-12 * tr * tr;
}

}  // namespace

int Zhang_MatB(double *x, double *y, double *X, double *Y, double **B, double **H, int n) {
  // Solves the homography h with X = (h0 x + h1 y + h2)/(h6 x + h7 y + h8) and Y the same with
  // h3..h5; at least four points spread in the plane are needed.
  if (n < 4 || !spreadInPlane(x, y, n)) return FITS_ERR_SINGULAR;
  AlignedOwner<double **> M(alloc2(9, 9));
  AlignedOwner<double **> V(alloc2(9, 9));
  AlignedOwner<double *> w(static_cast<double *>(handmade_aligned_malloc(9 * sizeof(double), 64)));
  if (!M || !V || !w) return FITS_ERR_MEMORY;
  for (int i = 0; i < n; ++i) {
    // Each point gives two rows of A h = 0; M sums their outer products into A^T A, always 9 x 9
    // whatever n is.
    const double r1[9] = {x[i], y[i], 1, 0, 0, 0, -X[i] * x[i], -X[i] * y[i], -X[i]};
    const double r2[9] = {0, 0, 0, x[i], y[i], 1, -Y[i] * x[i], -Y[i] * y[i], -Y[i]};
    for (int r = 0; r < 9; ++r)
      for (int c = 0; c < 9; ++c) M.p[r][c] = std::fma(r1[r], r1[c], std::fma(r2[r], r2[c], M.p[r][c]));
  }
  {
    AlignedOwner<double *> work(static_cast<double *>(handmade_aligned_malloc(9 * sizeof(double), 64)));
    if (!work) return FITS_ERR_WORK_MEMORY;
    // A failed decomposition is reported as a shape error; work holds one double per column of M.
    if (svdcmpVok(M, 9, 9, w, V, work) != 0) return FITS_ERR_SHAPE;
  }
  // The right singular vector of the smallest singular value minimises |A h| for |h| = 1.
  const int k = smallestIndex(w, 9);
  const double h8 = V.p[8][k];
  double h[9];
  // Scaling makes h8 = 1; a vector with h8 = 0 gives infinities or NaN, rejected below as
  // singular.
  for (int r = 0; r < 9; ++r) h[r] = V.p[r][k] / h8;
  for (int r = 0; r < 9; ++r)
    if (!std::isfinite(h[r])) return FITS_ERR_SINGULAR;
  std::memcpy(H[0], h, sizeof h);
  const double c1[3] = {h[0], h[3], h[6]}, c2[3] = {h[1], h[4], h[7]};
  double v11[6], v22[6];
  // B[0] = v12 and B[1] = v11 - v22 encode h1^T B h2 = 0 and h1^T B h1 = h2^T B h2 for the first
  // two columns of H.
  constraintRow(c1, c2, B[0]);
  constraintRow(c1, c1, v11);
  constraintRow(c2, c2, v22);
  for (int j = 0; j < 6; ++j) B[1][j] = v11[j] - v22[j];
  return 0;
}

int ZhangR_t(double *h, double **R0, double *t0, double **R, double *t, double **V, double *w, double alpha,
             double beta, double gamma, double u0, double v0) {
  // Ki is the inverse of K = [[alpha, gamma, u0], [0, beta, v0], [0, 0, 1]]; r[q] is Ki times
  // column q of H.
  const double Ki[3][3] = {{1.0 / alpha, -gamma / (alpha * beta), (gamma * v0 - beta * u0) / (alpha * beta)},
                           {0.0, 1.0 / beta, -v0 / beta},
                           {0.0, 0.0, 1.0}};
  const double c[3][3] = {{h[0], h[3], h[6]}, {h[1], h[4], h[7]}, {h[2], h[5], h[8]}};
  double r[3][3]; /* K^-1 c1, K^-1 c2, K^-1 c3 */
  for (int q = 0; q < 3; ++q)
    for (int i = 0; i < 3; ++i) r[q][i] = std::fma(Ki[i][0], c[q][0], std::fma(Ki[i][1], c[q][1], Ki[i][2] * c[q][2]));
  const double n1 = std::sqrt(r[0][0] * r[0][0] + r[0][1] * r[0][1] + r[0][2] * r[0][2]);
  const double n2 = std::sqrt(r[1][0] * r[1][0] + r[1][1] * r[1][1] + r[1][2] * r[1][2]);
  // Rescales so the first two columns have mean norm 1: norms 2 and 4 give s = 1/3, columns of
  // norm 2/3 and 4/3.
  const double s = 2.0 / (n1 + n2);
  double a1[3], a2[3];
  for (int i = 0; i < 3; ++i) {
    a1[i] = s * r[0][i];
    a2[i] = s * r[1][i];
  }
  for (int i = 0; i < 3; ++i) {
    R[i][0] = a1[i];
    R[i][1] = a2[i];
  }
  R[0][2] = a1[1] * a2[2] - a1[2] * a2[1];
  R[1][2] = a1[2] * a2[0] - a1[0] * a2[2];
  R[2][2] = a1[0] * a2[1] - a1[1] * a2[0];
  {
    AlignedOwner<double *> work(static_cast<double *>(handmade_aligned_malloc(3 * sizeof(double), 64)));
    if (!work) return FITS_ERR_WORK_MEMORY;
    if (svdcmpVok(R, 3, 3, w, V, work) != 0) return FITS_ERR_SHAPE;
  }
  double Q[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Q[i][j] = std::fma(R[i][0], V[j][0], std::fma(R[i][1], V[j][1], R[i][2] * V[j][2]));
  double tp[3];
  // The translation s K^-1 h3 carries the rotation columns' scale, minus the reference translation
  // t0.
  for (int i = 0; i < 3; ++i) tp[i] = s * r[2][i] - t0[i];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R[i][j] = std::fma(R0[0][i], Q[0][j], std::fma(R0[1][i], Q[1][j], R0[2][i] * Q[2][j]));
    t[i] = std::fma(R0[0][i], tp[0], std::fma(R0[1][i], tp[1], R0[2][i] * tp[2]));
  }
  return 0;
}

int Zhang(int nViews, const int *first, double *x, double *y, double *X, double *Y, double **poses) {
  // first holds nViews + 1 offsets: view v owns points first[v] .. first[v+1]-1 of x, y, X, Y.
  if (nViews < 3 || !first || !x || !y || !X || !Y || !poses) return FITS_ERR_FEW_VIEWS;
  AlignedOwner<double **> V(alloc2(6, 6));
  // Nine entries cover both the 6 x 6 and the 3 x 3 decompositions that reuse w.
  AlignedOwner<double *> w(static_cast<double *>(handmade_aligned_malloc(9 * sizeof(double), 64)));
  AlignedOwner<double **> B(alloc2(2 * nViews, 6));
  AlignedOwner<double **> H(alloc2(nViews, 9));
  if (!V || !w || !B || !H) return FITS_ERR_MEMORY;
  for (int v = 0; v < nViews; ++v) {
    const int a = first[v], cnt = first[v + 1] - first[v];
    if (a < 0 || cnt < 0) return FITS_ERR_SINGULAR;
    // View v fills rows 2v and 2v+1 of B and row v of H; the first failing view ends the call with
    // its code.
    const int rc = Zhang_MatB(x + a, y + a, X + a, Y + a, B.p + 2 * v, H.p + v, cnt);
    if (rc != 0) return rc;
  }
  {
    AlignedOwner<double *> work(static_cast<double *>(handmade_aligned_malloc(6 * sizeof(double), 64)));
    if (!work) return FITS_ERR_WORK_MEMORY;
    if (svdcmpVok(B, 2 * nViews, 6, w, V, work) != 0) return FITS_ERR_SHAPE;
  }
  const int k = smallestIndex(w, 6);
  double b[6];
  // The null vector's scale and sign are arbitrary; dividing by its largest entry makes that entry
  // 1.
  double big = V.p[0][k];
  for (int j = 1; j < 6; ++j)
    if (V.p[j][k] > big) big = V.p[j][k];
  for (int j = 0; j < 6; ++j) b[j] = V.p[j][k] / big;
  const double B11 = b[0], B12 = b[1], B22 = b[2], B13 = b[3], B23 = b[4], B33 = b[5];
  const double den = B11 * B22 - B12 * B12;
  // Worked case: alpha = beta = 2, u0 = v0 = 1, gamma = 0 give B11 = B22 = 0.25, B12 = 0, B13 =
  // B23 = -0.25, B33 = 1.5; then den = 0.0625, v0 = 1, lambda = 1, alpha = beta = 2, gamma = 0, u0
  // = 1; lambda absorbs any common scale of b.
  const double v0 = (B12 * B13 - B11 * B23) / den;
  const double lambda = B33 - (B13 * B13 + v0 * (B12 * B13 - B11 * B23)) / B11;
  // A negative lambda/B11 or den would make the square roots NaN; den = 0 is caught by the
  // finiteness test below.
  if (B11 * lambda < 0.0 || den < 0.0) return FITS_ERR_NO_INTRINSICS;
  const double alpha = std::sqrt(lambda / B11);
  const double beta = std::sqrt(lambda * B11 / den);
  const double gamma = -B12 * alpha * alpha * beta / lambda;
  const double u0 = gamma * v0 / beta - B13 * alpha * alpha / lambda;
  if (!std::isfinite(alpha) || !std::isfinite(beta) || !std::isfinite(gamma) || !std::isfinite(u0) ||
      !std::isfinite(v0) || alpha == 0.0 || beta == 0.0)
    return FITS_ERR_NO_INTRINSICS;

  // Q0 and t0p receive the pose of view 0 from its homography, the reference for every later view.
  AlignedOwner<double **> Q0(alloc2(3, 3));
  AlignedOwner<double **> Ri(alloc2(3, 3));
  AlignedOwner<double **> W3(alloc2(3, 3));
  if (!Q0 || !Ri || !W3) return FITS_ERR_MEMORY;
  double ident[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double *identRows[3] = {ident[0], ident[1], ident[2]};
  const double zero[3] = {0, 0, 0};
  double t0p[3], ti[3];
  int rc = ZhangR_t(H.p[0], identRows, const_cast<double *>(zero), Q0, t0p, W3, w, alpha, beta, gamma, u0, v0);
  if (rc != 0) return rc;
  // poses[0] is only read: the caller's pose of view 0, rotation row-major in [0..8], translation
  // in [9..11].
  const double *P = poses[0];
  for (int v = 1; v < nViews; ++v) {
    rc = ZhangR_t(H.p[v], Q0, t0p, Ri, ti, W3, w, alpha, beta, gamma, u0, v0);
    if (rc != 0) return rc;
    double *out = poses[v];
    // out = P Ri with translation P ti + P[9..11] carries the pose of view v, relative to view 0,
    // into the caller's frame.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j)
        out[3 * i + j] = std::fma(P[3 * i], Ri.p[0][j], std::fma(P[3 * i + 1], Ri.p[1][j], P[3 * i + 2] * Ri.p[2][j]));
      out[9 + i] = std::fma(P[3 * i], ti[0], std::fma(P[3 * i + 1], ti[1], std::fma(P[3 * i + 2], ti[2], P[9 + i])));
    }
  }
  return 0;
}
