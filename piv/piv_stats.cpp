/* Kovra - statistics of velocity fields over a sequence (StatVar). */
#include "piv/piv_records.h"

#include <cmath>
#include <cstring>

#include "core/amalloc.h"

namespace {

// Upper bound on a grid side, used by finalGrid to reject sizes that would overflow an int.
constexpr int kMaxGrid = 1 << 28;

// Maps an index 0..12 to the thirteen matrix fields of StatVar, so allocation, zeroing and release
// walk them in one loop; k must stay below 13.
Vok_Real ***slots(StatVar *st, int k) {
  Vok_Real ***all[13] = {&st->x,  &st->y,  &st->u,   &st->v,   &st->uup, &st->vvp, &st->uvp,
                         &st->NumVet, &st->w, &st->wwp, &st->vwp, &st->uwp, &st->z};
  return all[k];
}

/* Grid size of the last pass of a run on inp; false when it cannot be
 * computed. */
bool finalGrid(const PIV_Input *p, int *nCol, int *nRig) {
  // A negative iteration count means one value per pixel, so the grid is the image itself.
  if (p->NIterazioni < 0) {
    *nCol = p->ImgW;
    *nRig = p->ImgH;
    return true;
  }
  if (!p->HCellaVec || !p->WCellaVec || !p->HOverlapVec || !p->WOverlapVec || p->numHCellaVec < 1 ||
      p->numWCellaVec < 1 || p->numHOverlapVec < 1 || p->numWOverlapVec < 1)
    return false;
  const long long wc = p->WCellaVec[p->numWCellaVec - 1], hc = p->HCellaVec[p->numHCellaVec - 1];
  const long long ws = p->WOverlapVec[p->numWOverlapVec - 1], hs = p->HOverlapVec[p->numHOverlapVec - 1];
  if (ws < 1 || hs < 1) return false;
  long long nc, nr;
  // Example: ImgW 64, window 32, step 16 gives (64 + 0 - 32)/16 + 1 = 3 columns in the border mode
  // and (64 - 32)/16 + 1 = 3 otherwise. An odd window adds one pixel in the border formula.
  if (p->FlagBordo) {
    nc = ((long long)p->ImgW + (wc & 1) - 2 * ws) / ws + 1;
    nr = ((long long)p->ImgH + (hc & 1) - 2 * hs) / hs + 1;
  } else {
    nc = ((long long)p->ImgW - wc) / ws + 1;
    nr = ((long long)p->ImgH - hc) / hs + 1;
  }
  if (nc > kMaxGrid || nr > kMaxGrid) return false;
  *nCol = (int)nc;
  *nRig = (int)nr;
  return true;
}

// A point counts when its Info code lies within 0.001 of the requested info value, which absorbs
// float rounding of the stored code.
bool counts(Vok_Real infoPoint, Vok_Real info) { return std::fabs((double)infoPoint - (double)info) < 0.001; }

}  // namespace

KY_EXTERN_C_BEGIN

int DeallocStat(StatVar *st) {
  // Null is accepted and reported as success.
  if (st == nullptr) return 0;
  for (int k = 0; k < 13; ++k) {
    Vok_Real ***m = slots(st, k);
    handmade_aligned_free(*m);
    *m = nullptr;
  }
  return 0;
}

int ZeroStat(StatVar *st) {
  if (st == nullptr) return 0;
  // Matrices are indexed 1..NRig and 1..NCol with row and column 0 unused, hence the +1 on each
  // side. The clearing treats each matrix as one contiguous block starting at m[0][0].
  const size_t n = (size_t)(st->NRig + 1) * (size_t)(st->NCol + 1);
  for (int k = 0; k < 13; ++k) {
    Vok_Real **m = *slots(st, k);
    if (m != nullptr) std::memset(&m[0][0], 0, n * sizeof(Vok_Real));
  }
  st->NCampi = 0;
  return 0;
}

int InitStat(StatVar *st, const PIV_Input *inp, int rot) {
  if (st == nullptr) return PIV_ERR_NULL;
  // The fields are nulled before any check, so DeallocStat on a rejected or failed record frees
  // nothing stale.
  for (int k = 0; k < 13; ++k) *slots(st, k) = nullptr;
  if (inp == nullptr) return PIV_ERR_NULL;
  int nCol = 0, nRig = 0;
  if (!finalGrid(inp, &nCol, &nRig) || nCol < 1 || nRig < 1) return PIV_ERR_NO_GRID;
  // An odd rotation swaps the two sides of the grid.
  if (rot & 1) {
    const int t = nCol;
    nCol = nRig;
    nRig = t;
  }
  st->NCol = nCol;
  st->NRig = nRig;
  const int mode = st->ModoStat;
  // Mode bits: 1 adds the second moments of u and v, 2 the z coordinate, and 4 the third component
  // with its moments.
  if ((mode & 4) && !(mode & 2)) return PIV_ERR_STAT_MODE; /* the third component needs z */

  bool ok = true;
  auto make = [&](Vok_Real **&m) {
    m = KyAlloc2D<Vok_Real>(nRig + 1, nCol + 1);
    ok = ok && m != nullptr;
  };
  make(st->x);
  make(st->y);
  make(st->u);
  make(st->v);
  make(st->NumVet);
  if (mode & 1) {
    make(st->uup);
    make(st->vvp);
    make(st->uvp);
  }
  if (mode & 2) make(st->z);
  if (mode & 4) {
    make(st->w);
    make(st->wwp);
    make(st->vwp);
    make(st->uwp);
  }
  // A failed allocation releases every matrix made so far and leaves all fields null.
  if (!ok) {
    DeallocStat(st);
    return PIV_ERR_MEMORY;
  }
  ZeroStat(st);
  st->NCampi = 0;
  return 0;
}

int SumStat(const OutputVar *o, StatVar *st, Vok_Real info) {
  if (o == nullptr || st == nullptr) return 0;
  /* Points outside the statistics grid have nowhere to go. */
  const int nRig = o->NRig < st->NRig ? o->NRig : st->NRig;
  const int nCol = o->NCol < st->NCol ? o->NCol : st->NCol;
  // Moments are summed only when the mode asks for them and their matrices exist.
  const bool second = (st->ModoStat & 1) && st->uup && st->vvp && st->uvp;
  const bool third = (st->ModoStat & 4) && st->w && st->wwp && st->vwp && st->uwp && o->w;

  // Coordinates are copied from the first field only; later fields do not change them.
  if (st->NCampi == 0 && o->NRig >= 1) {
    for (int i = 1; i <= nRig; ++i)
      for (int j = 1; j <= nCol; ++j) {
        if (o->x && st->x) st->x[i][j] = o->x[i][j];
        if (o->y && st->y) st->y[i][j] = o->y[i][j];
        if ((st->ModoStat & 4) && o->z && st->z) st->z[i][j] = o->z[i][j];
      }
  }

  if (o->u && o->v && o->Info && st->u && st->v && st->NumVet) {
    for (int i = 1; i <= nRig; ++i)
      for (int j = 1; j <= nCol; ++j) {
        const bool valid = counts(o->Info[i][j], info);
        // With FlagTutti == 1, invalid points are summed too, but NumVet still counts only the
        // valid ones.
        if (!valid && st->FlagTutti != 1) continue;
        const Vok_Real u = o->u[i][j], v = o->v[i][j];
        st->u[i][j] += u;
        st->v[i][j] += v;
        if (second) {
          st->uup[i][j] += u * u;
          st->vvp[i][j] += v * v;
          st->uvp[i][j] += u * v;
        }
        if (third) {
          const Vok_Real w = o->w[i][j];
          st->w[i][j] += w;
          st->wwp[i][j] += w * w;
          st->vwp[i][j] += v * w;
          st->uwp[i][j] += u * w;
        }
        if (valid) st->NumVet[i][j] += 1.0f;
      }
  }
  // NCampi counts every field passed in, whatever its validity; CalcStat divides by it in
  // FlagTutti mode.
  st->NCampi += 1;
  return 0;
}

// Turns the sums into means and (co)variances in place, so it must run once, after the last
// SumStat.
int CalcStat(StatVar *st) {
  if (st == nullptr || !st->u || !st->v || !st->NumVet) return 0;
  const bool second = (st->ModoStat & 1) && st->uup && st->vvp && st->uvp;
  const bool third = (st->ModoStat & 4) && st->w && st->wwp && st->vwp && st->uwp;
  const int nRig = st->NRig, nCol = st->NCol;

  /* Sums to statistics. */
  for (int i = 1; i <= nRig; ++i)
    for (int j = 1; j <= nCol; ++j) {
      int n = (int)st->NumVet[i][j];
      if (n == 0 && st->FlagTutti != 1) continue;
      // In FlagTutti mode every point divides by the field count NCampi, since all of its samples
      // were summed.
      if (n == 0 || st->FlagTutti == 1) n = st->NCampi;
      if (n <= 0) continue; /* nothing summed yet */
      const Vok_Real N = (Vok_Real)n, N2 = N * N;
      const Vok_Real su = st->u[i][j], sv = st->v[i][j];
      if (second) {
        // Variance is computed as (N * sum(u^2) - (sum u)^2) / N^2. Samples 1 and 3 give N = 2,
        // sum 4 and sum of squares 10, so (20 - 16)/4 = 1.
        st->uup[i][j] = (st->uup[i][j] * N - su * su) / N2;
        st->vvp[i][j] = (st->vvp[i][j] * N - sv * sv) / N2;
        st->uvp[i][j] = (st->uvp[i][j] * N - su * sv) / N2;
      }
      if (third) {
        const Vok_Real sw = st->w[i][j];
        st->wwp[i][j] = (st->wwp[i][j] * N - sw * sw) / N2;
        st->vwp[i][j] = (st->vwp[i][j] * N - sv * sw) / N2;
        st->uwp[i][j] = (st->uwp[i][j] * N - su * sw) / N2;
        st->w[i][j] = sw / N;
      }
      st->u[i][j] = su / N;
      st->v[i][j] = sv / N;
    }

  // In FlagTutti mode every point already has a value, so no gaps are filled.
  if (st->FlagTutti == 1) return 0;

  /* Points never valid take the mean of their clipped 3 x 3 neighbourhood,
   * in raster order (points filled earlier contribute their filled value). */
  Vok_Real **fill[9];
  int nf = 0;
  fill[nf++] = st->u;
  fill[nf++] = st->v;
  if (second) {
    fill[nf++] = st->uup;
    fill[nf++] = st->vvp;
    fill[nf++] = st->uvp;
  }
  if (third) {
    fill[nf++] = st->w;
    fill[nf++] = st->wwp;
    fill[nf++] = st->vwp;
    fill[nf++] = st->uwp;
  }
  for (int i = 1; i <= nRig; ++i)
    for (int j = 1; j <= nCol; ++j) {
      // NumVet 0 marks a point with no valid sample. Its own value is still 0 from ZeroStat and
      // enters its own mean.
      if ((int)st->NumVet[i][j] != 0) continue;
      const int r0 = i > 1 ? i - 1 : 1, r1 = i < nRig ? i + 1 : nRig;
      const int c0 = j > 1 ? j - 1 : 1, c1 = j < nCol ? j + 1 : nCol;
      // The window is clipped to the grid, so a corner of a grid with at least two rows and
      // columns averages 2 x 2 = 4 points, while an inner point averages 9.
      const Vok_Real cnt = (Vok_Real)((r1 - r0 + 1) * (c1 - c0 + 1));
      for (int f = 0; f < nf; ++f) {
        Vok_Real **m = fill[f];
        double s = 0.0;
        for (int r = r0; r <= r1; ++r)
          for (int c = c0; c <= c1; ++c) s += m[r][c];
        m[i][j] = (Vok_Real)(s / cnt);
      }
      // The filled point then reports a count of 1, so NumVet no longer shows it as never valid.
      st->NumVet[i][j] = 1.0f;
    }
  return 0;
}

KY_EXTERN_C_END
