/* Gauss-Jordan elimination with full pivoting (in place inverse and
 * solution). */
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "core/numerics.h"

namespace {

/* Smallest pivot accepted: the single-precision constant 1e-21. */
constexpr double kMinPivot = static_cast<double>(1e-21f);

/* The right-hand sides: m columns of a matrix, or one vector. */
struct RhsMatrix {
  // The caller's row table keeps its order, because rows are swapped element by element rather
  // than by swapping the row pointers.
  double **b;
  int m;
  void swapRows(int r1, int r2) const {
    for (int l = 0; l < m; ++l) std::swap(b[r1][l], b[r2][l]);
  }
  void divideRow(int r, double piv) const {
    for (int l = 0; l < m; ++l) b[r][l] /= piv;
  }
  void subtractRow(int r, int pivRow, double factor) const {
    // fma yields b[r][l] - factor*b[pivRow][l] with a single rounding; the same form is used for
    // the rows of a.
    for (int l = 0; l < m; ++l) b[r][l] = std::fma(-factor, b[pivRow][l], b[r][l]);
  }
};

// Gives the single-column case the same three operations as RhsMatrix, so gaussJordan has one body
// for both.
struct RhsVector {
  double *b;
  void swapRows(int r1, int r2) const { std::swap(b[r1], b[r2]); }
  void divideRow(int r, double piv) const { b[r] /= piv; }
  void subtractRow(int r, int pivRow, double factor) const {
    b[r] = std::fma(-factor, b[pivRow], b[r]);
  }
};

template <typename Rhs>
int gaussJordan(double **a, int n, const Rhs &rhs) {
  if (n < 1) return 0;
  // nothrow makes a failed allocation return null instead of throwing, so the caller gets
  // NUMERICS_ERR_MEMORY. Only ipiv needs zeroing; indxc and indxr are written on each pass before
  // they are read.
  std::unique_ptr<int[]> indxc(new (std::nothrow) int[n]);
  std::unique_ptr<int[]> indxr(new (std::nothrow) int[n]);
  std::unique_ptr<int[]> ipiv(new (std::nothrow) int[n]());
  if (!indxc || !indxr || !ipiv) return NUMERICS_ERR_MEMORY;

  // ipiv[k] counts how often column k was chosen as pivot, so each pass searches only rows and
  // columns not yet used.
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    int irow = 0, icol = 0;
    for (int j = 0; j < n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 0; k < n; ++k) {
        if (ipiv[k] == 0) {
          const double v = std::fabs(a[j][k]);
          // With >=, a zero entry is still chosen when nothing larger exists; the pivot test below
          // then rejects it.
          if (v >= big) {
            big = v;
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          return NUMERICS_ERR_SINGULAR;
        }
      }
    }
    ++ipiv[icol];
    // Moves the pivot onto the diagonal at (icol, icol); indxr and indxc record the swap so it can
    // be undone on the inverse.
    if (irow != icol) {
      for (int l = 0; l < n; ++l) std::swap(a[irow][l], a[icol][l]);
      rhs.swapRows(irow, icol);
    }
    indxr[i] = irow;
    indxc[i] = icol;
    const double piv = a[icol][icol];
    if (piv < kMinPivot) return NUMERICS_ERR_SINGULAR;
    // Setting the diagonal to 1 before the division builds the inverse in place: with piv = 4 the
    // entry ends as 0.25.
    a[icol][icol] = 1.0;
    for (int l = 0; l < n; ++l) a[icol][l] /= piv;
    rhs.divideRow(icol, piv);
    for (int ll = 0; ll < n; ++ll) {
      if (ll == icol) continue;
      const double dum = a[ll][icol];
      // Zeroing before the update leaves -dum/piv in this column, which is the inverse's entry.
      a[ll][icol] = 0.0;
      for (int l = 0; l < n; ++l) a[ll][l] = std::fma(-dum, a[icol][l], a[ll][l]);
      rhs.subtractRow(ll, icol, dum);
    }
  }
  // Row swaps of a become column swaps of its inverse, undone in reverse order. b needs no
  // reordering.
  for (int l = n - 1; l >= 0; --l) {
    if (indxr[l] == indxc[l]) continue;
    for (int k = 0; k < n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
  }
  return 0;
}

}  // namespace

int GaussJordanVok(double **a, int n, double **b, int m) { return gaussJordan(a, n, RhsMatrix{b, m}); }

int GaussJordanVokSing(double **a, int n, double *b) { return gaussJordan(a, n, RhsVector{b}); }
