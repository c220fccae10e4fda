/* Kovra - PIV_State: grid sizing, per-run thresholds and release. */
#include "piv/piv_records.h"

#include <cstdlib>

#include "core/amalloc.h"

namespace {

// Frees an aligned block and clears the caller's pointer, so a later release of the same field
// does not free it twice.
template <typename T>
void freeNull(T *&p) {
  handmade_aligned_free((void *)p);
  p = nullptr;
}

/* Grid intervals (points - 1) along one axis for a window term and step. */
long long intervals(int size, int cell, int step) { return ((long long)size - cell) / step; }

// Keeps a grid size within 0..2^28, so the int result and the +3 added to the matrix sizes stay in
// range; a negative interval count from a window wider than the image becomes 0.
int clampInt(long long v) {
  if (v < 0) return 0;
  if (v > 1 << 28) return 1 << 28;
  return (int)v;
}

/* Largest grid intervals of any pass along one axis: pass k takes element k
 * of each vector, or its last element beyond the end. */
int axisAlloc(int size, const int *cell, int nCell, const int *step, int nStep, int bordo, long long *out) {
  // The loop runs as many passes as the longer vector. With cells {32, 16} and steps {16, 8} on a
  // 64-pixel axis, pass 0 gives (64-32)/16 = 2 and pass 1 gives (64-16)/8 = 6, so 6 is kept.
  const int n = nCell > nStep ? nCell : nStep;
  long long best = 0;
  for (int k = 0; k < n; ++k) {
    const int st = step[k < nStep ? k : nStep - 1];
    // A step below 1 would divide by zero, so the whole sizing fails.
    if (st < 1) return PIV_ERR_NO_GRID;
    // With FlagBordo the window term of a pass equals its own step.
    const int ce = bordo ? st : cell[k < nCell ? k : nCell - 1];
    const long long g = intervals(size, ce, st);
    // Best is seeded from pass 0, so a negative count can stand when every pass gives one;
    // clampInt lifts it to 0 later.
    if (k == 0 || g > best) best = g;
  }
  *out = best;
  return 0;
}

bool vectorsPresent(const PIV_Input *p) {
  return p->HCellaVec && p->WCellaVec && p->HOverlapVec && p->WOverlapVec && p->numHCellaVec >= 1 &&
         p->numWCellaVec >= 1 && p->numHOverlapVec >= 1 && p->numWOverlapVec >= 1;
}

}  // namespace

KY_EXTERN_C_BEGIN

int CalcGrigliaFinale(const PIV_Input *p, int *Gr, int *Gc) {
  // The final grid uses only the last element of each vector, which holds the sizes of the last
  // pass.
  if (p == nullptr || Gr == nullptr || Gc == nullptr || !vectorsPresent(p)) return PIV_ERR_NO_GRID;
  const int sw = p->WOverlapVec[p->numWOverlapVec - 1];
  const int sh = p->HOverlapVec[p->numHOverlapVec - 1];
  if (sw < 1 || sh < 1) return PIV_ERR_NO_GRID;
  const int cw = p->FlagBordo ? sw : p->WCellaVec[p->numWCellaVec - 1];
  const int ch = p->FlagBordo ? sh : p->HCellaVec[p->numHCellaVec - 1];
  *Gc = (int)intervals(p->ImgW, cw, sw);
  *Gr = (int)intervals(p->ImgH, ch, sh);
  return 0;
}

// Sizes the matrices for the largest grid any pass needs and never less than the final grid, so
// one allocation serves the whole run.
int CalcGrigliaAlloc(const PIV_Input *p, int *Gr, int *Gc) {
  int gr = 0, gc = 0;
  if (CalcGrigliaFinale(p, &gr, &gc) != 0) return PIV_ERR_NO_GRID;
  long long ar = 0, ac = 0;
  if (axisAlloc(p->ImgH, p->HCellaVec, p->numHCellaVec, p->HOverlapVec, p->numHOverlapVec, p->FlagBordo, &ar) != 0 ||
      axisAlloc(p->ImgW, p->WCellaVec, p->numWCellaVec, p->WOverlapVec, p->numWOverlapVec, p->FlagBordo, &ac) != 0)
    return PIV_ERR_NO_GRID;
  *Gr = clampInt(ar > gr ? ar : gr);
  *Gc = clampInt(ac > gc ? ac : gc);
  return 0;
}

int AllocaMatriciGriglia(PIV_State *s) {
  if (s == nullptr) return PIV_ERR_NULL;
  int gr = 0, gc = 0;
  if (CalcGrigliaAlloc(s, &gr, &gc) != 0) return PIV_ERR_NO_GRID;
  // Nodes number intervals + 1 and are indexed from 1. Rows 0 and nr+1 (and the matching columns)
  // hold the border extension, so each side is the interval count plus 3.
  const int rows = gr + 3, cols = gc + 3;
  int prow = rows, pcol = cols;
  // With FlagPixel the pixel matrices follow the image, 2 larger than it in each direction,
  // instead of the grid.
  if (s->FlagPixel) {
    if (s->ImgH < 0 || s->ImgW < 0) return PIV_ERR_NO_GRID;
    prow = s->ImgH + 2;
    pcol = s->ImgW + 2;
  }
  Vok_Real ***grid[] = {&s->u, &s->v, &s->uSec, &s->vSec, &s->SemiDimAdapt};
  Vok_Real ***pix[] = {&s->FCl, &s->sn, &s->Info, &s->x, &s->y};
  bool ok = true;
  // Every matrix is attempted even after a failure; ok records whether any one failed.
  for (Vok_Real ***m : grid) {
    *m = KyAlloc2D<Vok_Real>(rows, cols);
    ok = ok && *m != nullptr;
  }
  for (Vok_Real ***m : pix) {
    *m = KyAlloc2D<Vok_Real>(prow, pcol);
    ok = ok && *m != nullptr;
  }
  // On any failure all ten fields are released and nulled, so none is left half made.
  if (!ok) {
    for (Vok_Real ***m : grid) freeNull(*m);
    for (Vok_Real ***m : pix) freeNull(*m);
    return PIV_ERR_MEMORY;
  }
  return 0;
}

int InitSoglieState(PIV_State *s) {
  if (s == nullptr) return PIV_ERR_NULL;
  s->SogliaStd = s->SogliaStd * s->SogliaStd;
  s->SOGLIANOISE = s->SogliaNoise;
  s->SOGLIASTD = s->SogliaStd * s->SogliaStd;
  return 0;
}

int DeAllocaMem(PIV_State *s) {
  if (s == nullptr) return -1;
  if (s->FlagPixel == 1) {
    freeNull(s->u);
    freeNull(s->v);
  } else {
    freeNull(s->uPix);
    freeNull(s->vPix);
  }
  freeNull(s->uSec);
  freeNull(s->vSec);
  freeNull(s->SemiDimAdapt);
  freeNull(s->ImgLavA);
  freeNull(s->ImgLavB);
  freeNull(s->ImgInA);
  freeNull(s->ImgInB);
  freeNull(s->ImgCopiaA);
  freeNull(s->ImgCopiaB);
  freeNull(s->PesiVel);
  freeNull(s->CoefA);
  freeNull(s->CoefB);
  freeNull(s->DxRad);
  freeNull(s->DyRad);
  std::free(s);
  return -1;
}

// Releases the pixel and grid matrices first, then hands over to DeAllocaMem for the rest and the
// state itself; s must not be used after the call.
int DeAllocaTutto(PIV_State *s) {
  if (s == nullptr) return -1;
  freeNull(s->sn);
  freeNull(s->FCl);
  freeNull(s->Info);
  freeNull(s->x);
  freeNull(s->y);
  freeNull(s->u);
  freeNull(s->v);
  freeNull(s->uPix);
  freeNull(s->vPix);
  return DeAllocaMem(s);
}

KY_EXTERN_C_END
