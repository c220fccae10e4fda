/* Consistency of a constants row loaded from a file: the polynomial and
 * B-spline evaluators take their sizes and offsets from the row itself, so a
 * row read from outside must be checked before any of them runs on it. */
#include <cmath>

#include "mapping/fits.h"
#include "mapping/mapping.h"
#include "mapping/mapping_priv.h"

namespace {

/* Counts and offsets must be whole numbers that a float row holds exactly,
 * so that the single-precision evaluators read the same places. */
constexpr long kMaxExactCount = 1L << 24;

/* A stored count or offset: a whole number in 0 .. max. */
bool wholeCount(double v, long max, long *out) {
  if (!std::isfinite(v) || v < 0 || v > (double)max || v != std::floor(v)) return false;
  *out = (long)v;
  return true;
}

bool finiteOrigin(const double *o, int n) {
  for (int k = 0; k < n; ++k)
    if (!std::isfinite(o[k])) return false;
  return true;
}

/* Grid spacings: positive normal numbers (a negative one mirrors the grid,
 * a subnormal one sends every position to infinity), with the far end of
 * every axis (origin + spacing x count) a finite number. */
bool usableGrid(const double *origin, const double *h, const long *count, int n) {
  for (int k = 0; k < n; ++k) {
    if (!std::isnormal(h[k]) || h[k] < 0) return false;
    if (!std::isfinite(origin[k] + h[k] * (double)count[k])) return false;
  }
  return true;
}

/* Degree limits whole numbers in -1..40; the count must hold every
 * coefficient and leave room for the largest total degree that the
 * initialiser writes right after them. */
bool polynomialRowFits(int flagCal, const double *cost, long stored) {
  if (stored < 4) return false;
  int lim[3];
  for (int k = 0; k < 3; ++k) {
    const double d = cost[k + 1];
    if (!(d >= -1.0 && d <= 40.0) || d != std::floor(d)) return false;
    lim[k] = (int)d;
  }
  long need = 4;
  if (lim[0] >= 0 && lim[1] >= 0 && lim[2] >= 0) {
    if (flagCal == 3) {
      need = 2L * (lim[0] + 1) * (lim[1] + 1) * (lim[2] + 1) + 4;
    } else {
      const long n = NumCoefPGenabc(lim[0], lim[1], lim[2]);
      need = flagCal == 1 ? 2 * n + 4 : 3 * n + 3;
    }
  }
  return need <= stored;
}

/* The B-spline row: every coefficient either spline can address lies
 * within the stored constants, and the grids are usable. */
bool splineRowFits(const double *cost, long stored) {
  const long max = stored < kMaxExactCount ? stored : kMaxExactCount;
  if (stored < 10) return false;
  long F, K, n, NX, NY;
  if (!wholeCount(cost[1], max, &F) || !wholeCount(cost[2], max, &K) || !wholeCount(cost[3], max, &n) ||
      !wholeCount(cost[4], max, &NX) || !wholeCount(cost[5], max, &NY))
    return false;
  if (n < 2 || n > kymap::kMaxSplineDegree || NX <= n || NY <= n) return false;
  if (NX > K / NY) return false;  // NX * NY <= K, without overflow
  const long inverseCounts[2] = {NX, NY};
  if (!finiteOrigin(cost + 6, 2) || !usableGrid(cost + 6, cost + 8, inverseCounts, 2)) return false;
  // Inverse block: the last component ends at 10 + 3K + NX*NY.
  const long inverseEnd = 10 + 3 * K + NX * NY;
  if (inverseEnd > stored) return false;

  // Forward block at F, after the inverse block's coefficients (its header
  // would otherwise be read from them): header of 12 entries, then two
  // components K' apart.
  if (F < inverseEnd || F + 12 > stored) return false;
  const double *b = cost + F;
  long Kp, m, Nx, Ny, Nz;
  if (!wholeCount(b[1], max, &Kp) || !wholeCount(b[2], max, &m) || !wholeCount(b[3], max, &Nx) ||
      !wholeCount(b[4], max, &Ny) || !wholeCount(b[5], max, &Nz))
    return false;
  if (m < 2 || m > kymap::kMaxSplineDegree || Nx <= m || Ny <= m || Nz <= m) return false;
  if (Nx > Kp / Ny) return false;
  const long Nxy = Nx * Ny;
  if (Nz > Kp / Nxy) return false;  // Nx * Ny * Nz <= K'
  const long forwardCounts[3] = {Nx, Ny, Nz};
  if (!finiteOrigin(b + 6, 3) || !usableGrid(b + 6, b + 9, forwardCounts, 3)) return false;
  return F + 12 + Kp + Nxy * Nz <= stored;
}

}  // namespace

KY_EXTERN_C_BEGIN

int VerificaCostCalib(int flagCal, const double *cost, int NumCostCalib) {
  if (!cost) return MAPP_ERR_ARG;
  if (NumCostCalib < 0) return MAPP_ERR_COUNT;
  fptrMapp fn = nullptr;
  int stored = NumCostCalib, all = NumCostCalib;
  if (InitMappFunction(flagCal, &fn, &stored, &all) != 0) return MAPP_ERR_TYPE;
  if (flagCal >= 1 && flagCal <= 3) return polynomialRowFits(flagCal, cost, NumCostCalib) ? 0 : MAPP_ERR_ROW;
  if (flagCal >= 100 && flagCal <= 108) return splineRowFits(cost, NumCostCalib) ? 0 : MAPP_ERR_ROW;
  // Fixed-size models read fixed places that every row of the family holds.
  return 0;
}

KY_EXTERN_C_END
