/* Kovra - internal helpers shared by the fit and solver sources of the
 * mapping module (not exported). */
#ifndef KOVRA_FITS_PRIV_H
#define KOVRA_FITS_PRIV_H

#include <cmath>
#include <cstdint>

#include "core/amalloc.h"

namespace kyfits {

/* sqrt(a^2 + b^2) without destructive overflow or underflow. */
template <typename T>
inline T hypot2(T a, T b) {
  const T aa = std::fabs(a), ab = std::fabs(b);
  if (aa > ab) {
    const T r = ab / aa;
    return aa * std::sqrt(std::fma(r, r, T(1)));
  }
  if (ab == T(0)) return T(0);
  const T r = aa / ab;
  return ab * std::sqrt(std::fma(r, r, T(1)));
}

template <typename T>
inline T signOf(T a, T b) {
  return b >= T(0) ? std::fabs(a) : -std::fabs(a);
}

/* Golub-Reinsch singular value decomposition of the m x n row-pointer
 * matrix a (U overwrites a), n singular values into w, V (n x n) into v,
 * rv1 an n-element scratch vector.  m may be smaller than n (the left
 * reflections are then accumulated over the first m columns).  Returns
 * true when every value converged within 30 sweeps; an unconverged value
 * is left as it stands and the decomposition goes on. */
template <typename T, typename I>
bool golubReinsch(T **a, I m, I n, T *w, T **v, T *rv1) {
  if (n < 1) return true;
  bool allConverged = true;
  T g = 0, scale = 0, anorm = 0, s, f, h, c, x, y, z;
  I l = 0;
  for (I i = 0; i < n; ++i) {
    l = i + 1;
    rv1[i] = scale * g;
    g = s = scale = 0;
    if (i < m) {
      for (I k = i; k < m; ++k) scale += std::fabs(a[k][i]);
      if (scale != T(0)) {
        for (I k = i; k < m; ++k) {
          a[k][i] /= scale;
          s = std::fma(a[k][i], a[k][i], s);
        }
        f = a[i][i];
        g = -signOf(std::sqrt(s), f);
        h = f * g - s;
        a[i][i] = f - g;
        for (I j = l; j < n; ++j) {
          s = 0;
          for (I k = i; k < m; ++k) s = std::fma(a[k][i], a[k][j], s);
          f = s / h;
          for (I k = i; k < m; ++k) a[k][j] = std::fma(f, a[k][i], a[k][j]);
        }
        for (I k = i; k < m; ++k) a[k][i] *= scale;
      }
    }
    w[i] = scale * g;
    g = s = scale = 0;
    if (i < m && i != n - 1) {
      for (I k = l; k < n; ++k) scale += std::fabs(a[i][k]);
      if (scale != T(0)) {
        for (I k = l; k < n; ++k) {
          a[i][k] /= scale;
          s = std::fma(a[i][k], a[i][k], s);
        }
        f = a[i][l];
        g = -signOf(std::sqrt(s), f);
        h = f * g - s;
        a[i][l] = f - g;
        for (I k = l; k < n; ++k) rv1[k] = a[i][k] / h;
        for (I j = l; j < m; ++j) {
          s = 0;
          for (I k = l; k < n; ++k) s = std::fma(a[j][k], a[i][k], s);
          for (I k = l; k < n; ++k) a[j][k] = std::fma(s, rv1[k], a[j][k]);
        }
        for (I k = l; k < n; ++k) a[i][k] *= scale;
      }
    }
    const T cand = std::fabs(w[i]) + std::fabs(rv1[i]);
    if (cand > anorm) anorm = cand;
  }
  /* Right-hand reflections into V. */
  for (I i = n - 1;; --i) {
    if (i < n - 1) {
      if (g != T(0)) {
        for (I j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (I j = l; j < n; ++j) {
          s = 0;
          for (I k = l; k < n; ++k) s = std::fma(a[i][k], v[k][j], s);
          for (I k = l; k < n; ++k) v[k][j] = std::fma(s, v[k][i], v[k][j]);
        }
      }
      for (I j = l; j < n; ++j) v[i][j] = v[j][i] = 0;
    }
    v[i][i] = 1;
    g = rv1[i];
    l = i;
    if (i == 0) break;
  }
  /* Left-hand reflections into U (a). */
  const I mn = m < n ? m : n;
  for (I i = mn; i-- > 0;) {
    l = i + 1;
    g = w[i];
    for (I j = l; j < n; ++j) a[i][j] = 0;
    if (g != T(0)) {
      g = T(1) / g;
      for (I j = l; j < n; ++j) {
        s = 0;
        for (I k = l; k < m; ++k) s = std::fma(a[k][i], a[k][j], s);
        f = (s / a[i][i]) * g;
        for (I k = i; k < m; ++k) a[k][j] = std::fma(f, a[k][i], a[k][j]);
      }
      for (I j = i; j < m; ++j) a[j][i] *= g;
    } else {
      for (I j = i; j < m; ++j) a[j][i] = 0;
    }
    a[i][i] += T(1);
  }
  /* Diagonalisation of the bidiagonal form. */
  for (I k = n - 1;; --k) {
    for (int its = 1; its <= 30; ++its) {
      bool cancel = true;
      I nm = 0;
      for (l = k;; --l) {
        if (l == 0) { /* work[0] is zero: always a split */
          cancel = false;
          break;
        }
        nm = l - 1;
        if (std::fabs(rv1[l]) + anorm == anorm) {
          cancel = false;
          break;
        }
        if (std::fabs(w[nm]) + anorm == anorm) break;
      }
      if (cancel) {
        c = 0;
        s = 1;
        for (I i = l; i <= k; ++i) {
          f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          h = hypot2(f, g);
          w[i] = h;
          h = T(1) / h;
          c = g * h;
          s = -f * h;
          for (I j = 0; j < m; ++j) {
            y = a[j][nm];
            z = a[j][i];
            a[j][nm] = y * c + z * s;
            a[j][i] = z * c - y * s;
          }
        }
      }
      z = w[k];
      if (l == k) {
        if (z < T(0)) {
          w[k] = -z;
          for (I j = 0; j < n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      if (its == 30) {
        allConverged = false;
        break;
      }
      x = w[l];
      nm = k - 1;
      y = w[nm];
      g = rv1[nm];
      h = rv1[k];
      f = ((y - z) * (y + z) + (g - h) * (g + h)) / (T(2) * h * y);
      g = hypot2(f, T(1));
      f = ((x - z) * (x + z) + h * ((y / (f + signOf(g, f))) - h)) / x;
      c = s = 1;
      for (I j = l; j <= nm; ++j) {
        const I i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = hypot2(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (I jj = 0; jj < n; ++jj) {
          x = v[jj][j];
          z = v[jj][i];
          v[jj][j] = x * c + z * s;
          v[jj][i] = z * c - x * s;
        }
        z = hypot2(f, h);
        w[j] = z;
        if (z != T(0)) {
          z = T(1) / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (I jj = 0; jj < m; ++jj) {
          y = a[jj][j];
          z = a[jj][i];
          a[jj][j] = y * c + z * s;
          a[jj][i] = z * c - y * s;
        }
      }
      rv1[l] = 0;
      rv1[k] = f;
      w[k] = x;
    }
    if (k == 0) break;
  }
  return allConverged;
}

/* x = V diag(1/w) U^T b, zero singular values skipped; tmp holds n. */
template <typename T, typename I>
void backSubstitute(T *const *u, I m, I n, const T *w, T *const *v, const T *b, T *x, T *tmp) {
  if (n < 1) return;
  for (I j = 0; j < n; ++j) {
    T s = 0;
    if (w[j] != T(0)) {
      for (I i = 0; i < m; ++i) s = std::fma(u[i][j], b[i], s);
      s /= w[j];
    }
    tmp[j] = s;
  }
  for (I i = 0; i < n; ++i) {
    T s = 0;
    for (I j = 0; j < n; ++j) s = std::fma(v[i][j], tmp[j], s);
    x[i] = s;
  }
}

/* RAII owner of a block of the aligned allocator. */
template <typename P>
struct AlignedOwner {
  P p = nullptr;
  AlignedOwner() = default;
  explicit AlignedOwner(P q) : p(q) {}
  AlignedOwner(const AlignedOwner &) = delete;
  AlignedOwner &operator=(const AlignedOwner &) = delete;
  ~AlignedOwner() { handmade_aligned_free((void *)p); }
  operator P() const { return p; }
  P release() {
    P q = p;
    p = nullptr;
    return q;
  }
};

/* Monomial count of the general polynomial with limits dx, dy, dz and
 * total-degree cap max(dx, dy, dz); 0 when any limit is negative. */
inline int countGeneral(int dx, int dy, int dz, int *maxDeg) {
  int D = dx > dy ? dx : dy;
  if (dz > D) D = dz;
  if (maxDeg) *maxDeg = D;
  if (dz < 0 || dy < 0 || dx < 0) return 0;
  int n = 0;
  for (int k = 0; k <= dz; ++k) {
    const int jm = dy < D - k ? dy : D - k;
    for (int j = 0; j <= jm; ++j) {
      const int im = dx < D - k - j ? dx : D - k - j;
      if (im >= 0) n += im + 1;
    }
  }
  return n;
}

}  // namespace kyfits

#endif /* KOVRA_FITS_PRIV_H */
