/* Kovra - single-precision engine that fits polynomials of a 3-D point to
 * one or more value sets by singular value decomposition, keeping its
 * arrays in a caller-owned record between fits. */
#include <climits>
#include <cmath>

#include "core/amalloc.h"
#include "mapping/fits.h"
#include "mapping/fits_priv.h"

using kyfits::AlignedOwner;

namespace {

// Rounds a non-negative limit to the nearest integer by adding a half and truncating, so 2.6 gives
// 3 and 2.4 gives 2.
inline int roundLimit(Vok_Real p) { return (int)(p + 0.5f); }

// p[1], p[2] and p[3] are the x, y and z degree limits; D is the largest of them.
void limits(const Vok_Real *p, int &dx, int &dy, int &dz, int &D) {
  dx = roundLimit(p[1]);
  dy = roundLimit(p[2]);
  dz = roundLimit(p[3]);
  D = dx > dy ? dx : dy;
  if (dz > D) D = dz;
}

// Tensor-product term count (dx+1)(dy+1)(dz+1), with the +1 folded into the rounding: limits {2,
// 1, 0} give 3 * 2 * 1 = 6; any limit rounding below zero gives 0.
int tensorCount(const Vok_Real *p) {
  const int a = (int)(p[1] + 1.5f), b = (int)(p[2] + 1.5f), c = (int)(p[3] + 1.5f);
  if (a < 1 || b < 1 || c < 1) return 0;
  return a * b * c;
}

/* Scale of the normalised coordinates: 4 max |x, y, z| (1 when not asked
 * for, or when every coordinate is zero). */
Vok_Real normScale(const Vok_Real *x, const Vok_Real *y, const Vok_Real *z, uint64_t n, const FitPGenRec *rec) {
  // Bit 2 of the flags asks for coordinate normalisation; CalcMatFPGen divides by this scale and
  // denormFPGen undoes it on the coefficients.
  if (!(rec->flags & 2)) return 1.0f;
  const Vok_Real m = FevalMax(x, y, z, (unsigned long)n);
  return m > 0.0f ? 4.0f * m : 1.0f;
}

// Always at least one element, so a zero count still yields a usable 64-byte-aligned block.
Vok_Real *allocVec(int n) {
  return static_cast<Vok_Real *>(handmade_aligned_malloc(sizeof(Vok_Real) * (size_t)(n > 0 ? n : 1), 64));
}

}  // namespace

int FNumCoefPGen(Vok_Real *p, int *maxDeg) {
  int dx, dy, dz, D;
  limits(p, dx, dy, dz, D);
  return kyfits::countGeneral(dx, dy, dz, maxDeg);
}

// Type 3 selects the full tensor product; every other type uses the total-degree-capped count,
// which also passes rec->maxDeg to countGeneral.
int NumCoefFitPGen(Vok_Real *p, FitPGenRec *rec) {
  if (rec->type == 3) return tensorCount(p);
  return FNumCoefPGen(p, &rec->maxDeg);
}

int AllFPGen(FitPGenRec *rec) {
  // Capacity above INT_MAX is refused because AmallocCore takes int dimensions. A partial
  // allocation failure leaves the other arrays set; the caller frees them.
  if (rec->nCoef < 1 || rec->nComp < 1 || rec->capacity > (uint64_t)INT_MAX) return FITS_ERR_RECORD;
  const int n = rec->nCoef;
  rec->coefficients = static_cast<Vok_Real **>(AmallocCore(1, (int)sizeof(Vok_Real), nullptr, 2, rec->nComp, n));
  rec->design = static_cast<Vok_Real **>(AmallocCore(1, (int)sizeof(Vok_Real), nullptr, 2, (int)rec->capacity, n));
  rec->w = allocVec(n);
  rec->V = static_cast<Vok_Real **>(AmallocCore(1, (int)sizeof(Vok_Real), nullptr, 2, n, n));
  return rec->coefficients && rec->design && rec->w && rec->V ? 0 : FITS_ERR_MEMORY;
}

int DeAllFPGen(FitPGenRec *rec) {
  KyFree(rec->coefficients);
  KyFree(rec->design);
  KyFree(rec->w);
  KyFree(rec->V);
  return 0;
}

int CalcMatFPGen(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real *p, uint64_t nPoints, FitPGenRec *rec) {
  int dx, dy, dz, D;
  limits(p, dx, dy, dz, D);
  if (nPoints == 0 || dz < 0 || dy < 0 || dx < 0) return 0;
  // The total-degree cap comes from the record, set when the coefficients were counted, not from D
  // above.
  D = rec->maxDeg;
  const Vok_Real S = normScale(x, y, z, nPoints, rec);
  // Each row lists monomials x^c y^b z^a with x fastest, then y, then z, and b, c limited so a+b+c
  // never exceeds D. With all limits 1 and D = 1 the row is 1, x, y, z.
  for (uint64_t r = 0; r < nPoints; ++r) {
    Vok_Real *row = rec->design[r];
    int t = 0;
    Vok_Real zp = 1.0f;
    for (int a = 0; a <= dz; ++a) {
      Vok_Real yp = zp;
      const int bm = dy < D - a ? dy : D - a;
      for (int b = 0; b <= bm; ++b) {
        Vok_Real xp = yp;
        const int cm = dx < D - a - b ? dx : D - a - b;
        for (int c = 0; c <= cm; ++c) {
          // Terms past nCoef are counted but not stored, so a short record is never written beyond
          // its row.
          if (t < rec->nCoef) row[t] = xp;
          ++t;
          xp = xp * x[r] / S;
        }
        yp = yp * y[r] / S;
      }
      zp = zp * z[r] / S;
    }
  }
  return 0;
}

// Same ordering without the degree cap or scaling; its term count matches tensorCount.
int CalcMatFTriGen(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real *p, uint64_t nPoints, FitPGenRec *rec) {
  int dx, dy, dz, D;
  limits(p, dx, dy, dz, D);
  if (nPoints == 0 || dz < 0 || dy < 0 || dx < 0) return 0;
  for (uint64_t r = 0; r < nPoints; ++r) {
    Vok_Real *row = rec->design[r];
    int t = 0;
    Vok_Real zp = 1.0f;
    for (int a = 0; a <= dz; ++a) {
      Vok_Real yp = zp;
      for (int b = 0; b <= dy; ++b) {
        Vok_Real xp = yp;
        for (int c = 0; c <= dx; ++c) {
          if (t < rec->nCoef) row[t] = xp;
          ++t;
          xp *= x[r];
        }
        yp *= y[r];
      }
      zp *= z[r];
    }
  }
  return 0;
}

// Replaces the least-squares system by its normal equations: the first n entries of each b[c]
// become A^T b and the first n design rows become A^T A, so the later solve works on an n x n
// system. Needs nPoints >= n.
int GaussReuctionFitFPGen(Vok_Real **b, uint64_t nPoints, FitPGenRec *rec) {
  const int n = rec->nCoef;
  Vok_Real **A = rec->design;
  for (int c = 0; c < rec->nComp; ++c) {
    // coefficients[c] and V serve only as scratch here; the solve overwrites both.
    Vok_Real *rhs = rec->coefficients[c];
    for (int j = 0; j < n; ++j) {
      Vok_Real s = 0.0f;
      for (uint64_t i = 0; i < nPoints; ++i) s = std::fma(A[i][j], b[c][i], s);
      rhs[j] = s;
    }
    for (int j = 0; j < n; ++j) b[c][j] = rhs[j];
  }
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      Vok_Real s = 0.0f;
      for (uint64_t i = 0; i < nPoints; ++i) s = std::fma(A[i][j], A[i][k], s);
      rec->V[j][k] = s;
    }
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) A[j][k] = rec->V[j][k];
  return 0;
}

int CalcFitFPGen(Vok_Real **b, uint64_t nPoints, FitPGenRec *rec) {
  const int n = rec->nCoef;
  if (n < 1) return FITS_ERR_SIZES;
  // capacity bounds the design rows that were allocated; fewer points than coefficients cannot fix
  // them.
  if (nPoints < (uint64_t)n || nPoints > rec->capacity) return FITS_ERR_FEW_ROWS;
  uint64_t rows = nPoints;
  // With flag bit 1 the SVD runs on the n normal-equation rows instead of every point.
  if (rec->flags & 1) {
    GaussReuctionFitFPGen(b, nPoints, rec);
    rows = (uint64_t)n;
  }
  AlignedOwner<Vok_Real *> work(allocVec(n));
  if (!work) return FITS_ERR_WORK_MEMORY;
  const int rc = svdcmpVok_Vok_Real(rec->design, (long)rows, n, rec->w, rec->V, work);
  if (rc != 0) return rc;
  Vok_Real wmax = 0.0f;
  for (int j = 0; j < n; ++j)
    if (rec->w[j] > wmax) wmax = rec->w[j];
  // Singular values under 1e-6 of the largest are zeroed before back substitution: with wmax = 500
  // anything below 5e-4 is cleared.
  for (int j = 0; j < n; ++j)
    if (rec->w[j] < 1e-6f * wmax) rec->w[j] = 0.0f;
  for (int c = 0; c < rec->nComp; ++c)
    kyfits::backSubstitute(rec->design, rows, (uint64_t)n, rec->w, rec->V, b[c], rec->coefficients[c], work.p);
  return 0;
}

// A fit on x/S gives a term x^c y^b z^a the coefficient true * S^(a+b+c), so each is divided by
// that power; with S = 8 the x*y term is divided by 64. Loop order must match CalcMatFPGen.
int denormFPGen(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real *p, uint64_t nPoints, FitPGenRec *rec) {
  int dx, dy, dz, D;
  limits(p, dx, dy, dz, D);
  if (dz < 0 || dy < 0 || dx < 0) return 0;
  D = rec->maxDeg;
  const Vok_Real S = normScale(x, y, z, nPoints, rec);
  int t = 0;
  Vok_Real sz = 1.0f;
  for (int a = 0; a <= dz; ++a) {
    Vok_Real sy = sz;
    const int bm = dy < D - a ? dy : D - a;
    for (int bb = 0; bb <= bm; ++bb) {
      Vok_Real sx = sy;
      const int cm = dx < D - a - bb ? dx : D - a - bb;
      for (int c = 0; c <= cm; ++c, ++t) {
        if (t < rec->nCoef)
          for (int k = 0; k < rec->nComp; ++k) rec->coefficients[k][t] /= sx;
        sx *= S;
      }
      sy *= S;
    }
    sz *= S;
  }
  return 0;
}

Vok_Real EvalFitPGenPol(Vok_Real *coef, Vok_Real *p, Vok_Real x, Vok_Real y, Vok_Real z) {
  // Limits here are truncated after adding 0.2, so 1.9 gives 2 but 1.7 gives 1, and the
  // total-degree cap is the largest limit. Coordinates are not scaled, so coef must hold
  // denormalised values in the builder's term order.
  const int dx = (int)(p[1] + 0.2f), dy = (int)(p[2] + 0.2f), dz = (int)(p[3] + 0.2f);
  if (dz < 0 || dy < 0 || dx < 0) return 0.0f;
  int D = dx > dy ? dx : dy;
  if (dz > D) D = dz;
  Vok_Real sum = 0.0f, zp = 1.0f;
  int t = 0;
  for (int a = 0; a <= dz; ++a) {
    Vok_Real yp = zp;
    const int bm = dy < D - a ? dy : D - a;
    for (int b = 0; b <= bm; ++b) {
      Vok_Real xp = yp;
      const int cm = dx < D - a - b ? dx : D - a - b;
      for (int c = 0; c <= cm; ++c, ++t) {
        sum = std::fma(coef[t], xp, sum);
        xp *= x;
      }
      yp *= y;
    }
    zp *= z;
  }
  return sum;
}

// Mode 0 sizes and allocates the record, 1 fits, 2 only counts coefficients, -1 frees; any other
// mode does nothing.
int FitPGen(Vok_Real *x, Vok_Real *y, Vok_Real *z, Vok_Real **b, uint64_t nPoints, int nComp, Vok_Real *p,
            FitPGenRec *rec, int mode) {
  if (!rec) return FITS_ERR_NO_RECORD;
  switch (mode) {
    case 0: {
      const int n = NumCoefFitPGen(p, rec);
      rec->nComp = nComp;
      rec->capacity = nPoints;
      rec->nCoef = n;
      rec->builder = rec->type == 3 ? CalcMatFTriGen : CalcMatFPGen;
      // Record fields are filled before this check, so a rejected call still leaves the new sizes
      // in rec. nComp and the coefficient count must both be strictly below nPoints.
      if (nComp < 1 || n < 1 || (uint64_t)nComp >= nPoints || (uint64_t)n >= nPoints) return FITS_ERR_SIZES;
      if (AllFPGen(rec) != 0) {
        DeAllFPGen(rec);
        return FITS_ERR_MEMORY;
      }
      return 0;
    }
    case 1: {
      const int n = NumCoefFitPGen(p, rec);
      if (n < 1 || nComp < 1 || nPoints < 1) return FITS_ERR_SIZES;
      rec->builder = rec->type == 3 ? CalcMatFTriGen : CalcMatFPGen;
      const bool fits = rec->coefficients && rec->design && rec->w && rec->V;
      // Existing arrays are reused only when the shape matches and capacity suffices; otherwise
      // they are rebuilt with double the points, so slightly larger later fits need no
      // reallocation.
      if (!(fits && n == rec->nCoef && nComp == rec->nComp && rec->capacity >= nPoints)) {
        rec->capacity = 2 * nPoints;
        rec->nComp = nComp;
        rec->nCoef = n;
        DeAllFPGen(rec);
        if (AllFPGen(rec) != 0) return FITS_ERR_MEMORY;
      }
      rec->builder(x, y, z, p, nPoints, rec);
      const int rc = CalcFitFPGen(b, nPoints, rec);
      // Only the capped builder scales coordinates, so the tensor type never needs denormalising.
      if (rc == 0 && (rec->flags & 2) && rec->type != 3) denormFPGen(x, y, z, p, nPoints, rec);
      return rc;
    }
    case 2:
      rec->nCoef = NumCoefFitPGen(p, rec);
      return 0;
    case -1:
      return DeAllFPGen(rec);
    default:
      return 0;
  }
}

// Both wrappers allocate their n-element scratch per call; AlignedOwner releases it on every
// return path.
int svdcmp_Vok_Real(Vok_Real **a, uint64_t m, uint64_t n, Vok_Real *w, Vok_Real **v) {
  AlignedOwner<Vok_Real *> work(static_cast<Vok_Real *>(
      handmade_aligned_malloc(sizeof(Vok_Real) * (size_t)(n > 0 ? n : 1), 64)));
  if (!work) return FITS_ERR_WORK_MEMORY;
  return svdcmpVok_Vok_Real(a, (long)m, (long)n, w, v, work);
}

int svbksb_Vok_Real(Vok_Real **u, uint64_t m, uint64_t n, Vok_Real *w, Vok_Real **v, Vok_Real *b, Vok_Real *x) {
  AlignedOwner<Vok_Real *> tmp(static_cast<Vok_Real *>(
      handmade_aligned_malloc(sizeof(Vok_Real) * (size_t)(n > 0 ? n : 1), 64)));
  if (!tmp) return FITS_ERR_WORK_MEMORY;
  kyfits::backSubstitute(u, m, n, w, v, b, x, tmp.p);
  return 0;
}
