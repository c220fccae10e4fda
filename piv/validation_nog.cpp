/* Kovra - region-growing validation of the PIV grid. */
#include "piv/validation.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

constexpr float kTolerance = 0.001f;
constexpr int kRegions = 20; /* labels 1..19 */

bool StateUsable(const PIV_State *s) { return s && s->u && s->v && s->Info; }

inline bool Inside(const PIV_State *s, int r, int c) {
  return r >= 1 && r <= s->NRig && c >= 1 && c <= s->NCol;
}

inline bool Joinable(const PIV_State *s, int r, int c, int etichetta) {
  return std::fabs(s->Info[r][c] - (float)etichetta) < kTolerance;
}

inline float Magnitude(const PIV_State *s, int r, int c) {
  const float a = s->u[r][c], b = s->v[r][c];
  return std::sqrt(a * a + b * b);
}

inline long CellCount(const PIV_State *s) {
  return s->NRig >= 1 && s->NCol >= 1 ? (long)s->NRig * (long)s->NCol : 0;
}

/* Appends (r, c) to the list with the growing label; false when the list
 * is full (never for a consistent record: each cell joins once). */
bool Append(PIV_State *s, DatiValidNog *w, int r, int c) {
  // The bound is the grid cell count, which is the length ValidazioneNog gives Lista. A cell is
  // labelled as soon as it is queued, so the Joinable tests elsewhere keep it from being queued
  // twice.
  if (w->Coda < 0 || (long)w->Coda >= CellCount(s)) return false;
  s->Info[r][c] = (float)w->Etichetta;
  w->Lista[w->Coda][0] = r;
  w->Lista[w->Coda][1] = c;
  ++w->Coda;
  return true;
}

bool RecordUsable(const PIV_State *s, const DatiValidNog *w) {
  return StateUsable(s) && w && w->Lista;
}

// The side offsets drive the extrapolation test in ControllaViciniValidNogExt; the diagonal
// offsets drive only the neighbour-average test.
constexpr int kSides[4][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};
constexpr int kDiagonals[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

} /* namespace */

// Accepts an unlabelled cell into the growing region when its magnitude differs from the mean
// magnitude of its already-labelled 3x3 neighbours by less than Tolleranza relative to that mean;
// a mean of 2.0 and a magnitude of 2.1 give 0.05. It always returns 0.
int ControllaViciniValidNogAver(PIV_State *s, DatiValidNog *w, int r, int c) {
  if (!RecordUsable(s, w) || !Inside(s, r, c)) return 0;
  if (std::fabs(s->Info[r][c]) > kTolerance) return 0;
  float somma = 0.0f;
  int k = 0;
  for (int i = r - 1; i <= r + 1; ++i)
    for (int j = c - 1; j <= c + 1; ++j) {
      if ((i == r && j == c) || !Inside(s, i, j) || !Joinable(s, i, j, w->Etichetta)) continue;
      somma += Magnitude(s, i, j);
      ++k;
    }
  if (k == 0) return 0;
  const float M = somma / (float)k;
  /* A mean of 0 gives an infinite or undefined ratio: never accepted. */
  if (std::fabs(M - Magnitude(s, r, c)) / M < w->Tolleranza) Append(s, w, r, c);
  return 0;
}

int ControllaViciniValidNogExt(PIV_State *s, DatiValidNog *w, int r, int c, int nr, int nc) {
  if (!RecordUsable(s, w) || !Inside(s, nr, nc)) return 0;
  // (r2, c2) is the cell one step beyond the side neighbour, on the line from (r, c) through it;
  // for (3, 3) and (3, 4) it is (3, 5).
  const int r2 = 2 * nr - r, c2 = 2 * nc - c;
  if (Joinable(s, nr, nc, w->Etichetta) && Inside(s, r2, c2) &&
      Joinable(s, r2, c2, w->EtichettaZero)) {
    /* Linear extrapolation of the magnitude.  A prediction that is not
     * positive cannot be a magnitude and accepts nothing. */
    const float p = 2.0f * Magnitude(s, nr, nc) - Magnitude(s, r, c);
    // Magnitudes of 1.0 at (r, c) and 1.5 at the neighbour predict 2.0, so a magnitude of 2.1
    // beyond deviates by 0.05.
    if (p > 1e-21f && std::fabs(Magnitude(s, r2, c2) - p) / p < w->Tolleranza) Append(s, w, r2, c2);
  }
  // The side neighbour itself is still tried against the neighbour average, whatever happened
  // beyond it.
  ControllaViciniValidNogAver(s, w, nr, nc);
  return 0;
}

int ControllaViciniValidNog(PIV_State *s, DatiValidNog *w) {
  // Expands the queue head at index Testa, and returns 1 whether or not anything was added.
  if (!RecordUsable(s, w) || w->Testa < 0 || w->Testa >= w->Coda) return 1;
  const int r = w->Lista[w->Testa][0], c = w->Lista[w->Testa][1];
  for (const auto &d : kSides) ControllaViciniValidNogExt(s, w, r, c, r + d[0], c + d[1]);
  for (const auto &d : kDiagonals) ControllaViciniValidNogAver(s, w, r + d[0], c + d[1]);
  return 1;
}

// Picks as seed the unlabelled cell with the smallest ratio of summed vector distances to its
// neighbours over their summed magnitudes. It writes the seed to Lista[Testa] without labelling
// it; Step2ValidNog queues it.
int Step1ValidNog(PIV_State *s, DatiValidNog *w) {
  if (!RecordUsable(s, w)) return VALID_ERR_NULL;
  if (s->NRig < 1 || s->NCol < 1) return VALID_ERR_NO_SEED;
  // Lista[Testa] is written below, so Testa must index inside the list.
  if (w->Testa < 0 || (long)w->Testa >= CellCount(s)) return VALID_ERR_NULL;
  float migliore = 1e20f;
  int rb = 0, cb = 0;
  for (int r = 1; r <= s->NRig; ++r) {
    for (int c = 1; c <= s->NCol; ++c) {
      if (!Joinable(s, r, c, w->EtichettaZero)) continue;
      const float u0 = s->u[r][c], v0 = s->v[r][c];
      float A = 0.0f, D = 0.0f;
      int n = 0;
      for (int i = r - 1; i <= r + 1; ++i)
        for (int j = c - 1; j <= c + 1; ++j) {
          if ((i == r && j == c) || !Inside(s, i, j)) continue;
          const float du = s->u[i][j] - u0, dv = s->v[i][j] - v0;
          A += Magnitude(s, i, j);
          D += std::sqrt(du * du + dv * dv);
          ++n;
        }
      // Only a 1x1 grid has a cell without neighbours, and such a grid therefore gets no seed.
      if (n == 0) continue;
      const float rapporto = D / A;
      if (rapporto < migliore) { /* false for a ratio that is not a number */
        migliore = rapporto;
        rb = r;
        cb = c;
      }
    }
  }
  // Neighbours that all have zero magnitude give an infinite or undefined ratio, which never beats
  // the start value.
  if (!(migliore < 1e19f)) return VALID_ERR_NO_SEED;
  w->Lista[w->Testa][0] = rb;
  w->Lista[w->Testa][1] = cb;
  return 0;
}

int Step2ValidNog(PIV_State *s, DatiValidNog *w) {
  if (!RecordUsable(s, w) || w->Testa < 0 || (long)w->Testa >= CellCount(s)) return 1;
  const int r = w->Lista[w->Testa][0], c = w->Lista[w->Testa][1];
  if (!Inside(s, r, c)) return 1;
  // The queue runs from Testa to Coda. Breadth-first growth appends at Coda while Testa walks
  // forward, ending with Testa == Coda, which is where the next seed is stored.
  w->Coda = w->Testa;
  Append(s, w, r, c);
  while (w->Testa < w->Coda) {
    ControllaViciniValidNog(s, w);
    ++w->Testa;
  }
  return 1;
}

int ValidazioneNog(PIV_State *s) {
  if (!StateUsable(s)) return VALID_ERR_NULL;
  const int nRig = s->NRig > 0 ? s->NRig : 0;
  const int nCol = s->NCol > 0 ? s->NCol : 0;
  const long n = (long)nRig * nCol;

  // Cells whose code is near 0 must be counted here, before Info is cleared below.
  int nonCalc = 0;
  for (int r = 1; r <= nRig; ++r)
    for (int c = 1; c <= nCol; ++c)
      if (std::fabs(s->Info[r][c]) < kTolerance) ++nonCalc;
  s->NVectNonCalc = nonCalc;

  DatiValidNog w{};
  // One entry per grid cell, since each cell joins at most one region, and never a zero-size
  // request.
  w.Lista = static_cast<int(*)[2]>(std::malloc(sizeof(int[2]) * (size_t)(n > 0 ? n : 1)));
  w.FineRegione = static_cast<int *>(std::calloc(kRegions, sizeof(int)));
  if (!w.Lista || !w.FineRegione) {
    std::free(w.Lista);
    std::free(w.FineRegione);
    return VALID_ERR_MEMORY;
  }

  // The loop also clears the spare row and column at NRig + 1 and NCol + 1.
  for (int r = 1; r <= nRig + 1; ++r)
    for (int c = 1; c <= nCol + 1; ++c) s->Info[r][c] = 0.0f;
  s->NVect = 0;
  w.Testa = w.Coda = 0;
  w.Etichetta = 1;
  w.EtichettaZero = 0;
  w.MaxRegioni = kRegions;
  w.Tolleranza = s->SogliaMedia;
  w.FrazMin = s->SogliaNumVet;

  // Grows one region per label until every cell is labelled, no seed is left, or label 19 is
  // finished. FineRegione[k] records where region k + 1 ends in Lista.
  if (n >= 1) {
    do {
      if (Step1ValidNog(s, &w) != 0) break;
      Step2ValidNog(s, &w);
      w.FineRegione[w.Etichetta - 1] = w.Coda;
      ++w.Etichetta;
    } while ((long)w.Coda < n && w.Etichetta != kRegions);
  }
  // The number of regions actually grown; it is 0 when the first seed search fails.
  w.MaxRegioni = w.Etichetta - 1;

  /* Smallest accepted region size. */
  const float prodotto = w.FrazMin * (float)nRig * (float)nCol;
  // SogliaNumVet 0.05 on a 20 by 10 grid gives 10.0, so m = 10; a product below 1 leaves m at 1.
  int m = 1;
  if (prodotto >= (float)INT_MAX)
    m = INT_MAX;
  else if (prodotto >= 1.0f)
    m = (int)prodotto;

  int startSums = 0;
  for (int k = 0; k < w.MaxRegioni; ++k) {
    const int fine = w.FineRegione[k];
    const int dim = fine - startSums;
    // Only regions strictly larger than m keep code 1 and count in NVect: with m = 10, a region of
    // 11 cells passes and one of 10 fails. Cells that no region took stay 0.
    const float codice = dim > m ? 1.0f : 0.0f;
    for (int e = startSums; e < fine; ++e) s->Info[w.Lista[e][0]][w.Lista[e][1]] = codice;
    if (dim > m) s->NVect += dim;
    startSums = fine;
  }

  std::free(w.Lista);
  std::free(w.FineRegione);
  return s->Correggi ? s->Correggi(s) : 0;
}
