/* Growable particle, link, path and point lists (see tracking/tracking.h). */
#include <stdlib.h>
#include <string.h>

#include "tracking/tracking.h"

// The files write these records raw, so their sizes fix the file layouts.
static_assert(sizeof(Particle3D) == 20, "Particle3D must be 20 bytes");
static_assert(sizeof(Dati_TR) == 32, "Dati_TR must be 32 bytes");
static_assert(sizeof(PathRec) == 16, "PathRec must be 16 bytes");
static_assert(sizeof(Dati_TRList) == 16, "Dati_TRList must be 16 bytes");

namespace {

/* Resizes *arr to count elements of elem bytes; count 0 frees it.  false on
 * exhausted memory (the array is then freed and NULL). */
template <typename T>
bool resizeArray(T *&arr, uint32_t count) {
  // Unlike realloc, a failure frees the old array, so arr is null after a failure as well as after
  // count 0.
  if (count == 0) {
    free(arr);
    arr = nullptr;
    return true;
  }
  T *p = static_cast<T *>(realloc(arr, sizeof(T) * (size_t)count));
  if (!p) {
    free(arr);
    arr = nullptr;
    return false;
  }
  arr = p;
  return true;
}

}  // namespace

extern "C" {

// Each initialiser zeroes the whole struct, ignores null and returns 0.
int InitParticles3D(Particles3D *p) {
  if (p) memset(p, 0, sizeof(*p));
  return 0;
}
int Init_ParticlesTR(ParticlesTR *t) {
  if (t) memset(t, 0, sizeof(*t));
  return 0;
}
int Init_Percorso(Percorso *l) {
  if (l) memset(l, 0, sizeof(*l));
  return 0;
}
int Init_Dati_TR(Dati_TRList *l) {
  if (l) memset(l, 0, sizeof(*l));
  return 0;
}
int InitPosPart3D(PosPart3D *l) {
  if (l) memset(l, 0, sizeof(*l));
  return 0;
}

// The pointer is nulled and the counts zeroed, so a second call frees nothing.
int DeAllocParticles3D(Particles3D *p) {
  if (!p) return 0;
  free(p->part);
  p->part = nullptr;
  p->n = p->nMax = 0;
  return 0;
}

int DeAlloc_Dati_TR(Dati_TRList *l) {
  if (!l) return 0;
  free(l->rec);
  l->rec = nullptr;
  l->nMax = 0;
  return 0;
}

// p.dati aliases datiList.rec, so it is only nulled here.
int DeAlloc_ParticlesTR(ParticlesTR *t) {
  if (!t) return 0;
  DeAllocParticles3D(&t->p);
  DeAlloc_Dati_TR(&t->datiList);
  t->p.dati = nullptr;
  t->nTrueBwd = t->nTrueTot = 0;
  return 0;
}

int DeAlloc_Percorso(Percorso *l) {
  if (!l) return 0;
  free(l->rec);
  l->rec = nullptr;
  l->n = l->nMax = 0;
  return 0;
}

int DeAllocPosPart3D(PosPart3D *l) {
  if (!l) return 0;
  free(l->pos);
  l->pos = nullptr;
  l->n = l->nMax = 0;
  return 0;
}

// Empties the step but keeps its arrays and capacity.
int Reset_ParticlesTR(ParticlesTR *t) {
  if (!t) return 0;
  t->nTrueBwd = 0;
  t->p.n = 0;
  return 0;
}

int ReAllocParticles3D(Particles3D *p) {
  if (!p) return TR_ERR_ARG;
  // Resizes to nMax and clamps n; nMax 0 frees the array.
  if (!resizeArray(p->part, p->nMax)) {
    p->n = p->nMax = 0;
    return TR_ERR_MEMORY;
  }
  if (p->n > p->nMax) p->n = p->nMax;
  return 0;
}

int ReAllocPosPart3D(PosPart3D *l) {
  if (!l) return TR_ERR_ARG;
  // Rejects an nMax whose byte size, 12 per point, would overflow size_t.
  if ((size_t)l->nMax > SIZE_MAX / (3 * sizeof(float))) {
    DeAllocPosPart3D(l);
    return TR_ERR_MEMORY;
  }
  /* Three floats per point. */
  if (l->nMax == 0) {
    DeAllocPosPart3D(l);
    return 0;
  }
  float *p = static_cast<float *>(realloc(l->pos, sizeof(float) * 3 * (size_t)l->nMax));
  if (!p) {
    DeAllocPosPart3D(l);
    return TR_ERR_MEMORY;
  }
  l->pos = p;
  if (l->n > l->nMax) l->n = l->nMax;
  return 0;
}

int ReAlloc_Dati_TR(Dati_TRList *l) {
  if (!l) return TR_ERR_ARG;
  if (!resizeArray(l->rec, l->nMax)) {
    l->nMax = 0;
    return TR_ERR_MEMORY;
  }
  return 0;
}

int ReAlloc_Percorso(Percorso *l) {
  if (!l) return TR_ERR_PATH_NULL;
  if (!resizeArray(l->rec, l->nMax)) {
    l->n = l->nMax = 0;
    return TR_ERR_PATH_MEMORY;
  }
  if (l->n > l->nMax) l->n = l->nMax;
  return 0;
}

int ReAlloc_ParticlesTR(ParticlesTR *t) {
  if (!t) return TR_ERR_ARG;
  // Both arrays get the larger capacity; any failure frees the whole step, and p.dati is
  // re-pointed because the data array may have moved.
  const uint32_t cap = t->p.nMax > t->datiList.nMax ? t->p.nMax : t->datiList.nMax;
  t->p.nMax = cap;
  t->datiList.nMax = cap;
  const bool ok = resizeArray(t->p.part, cap) && resizeArray(t->datiList.rec, cap);
  if (!ok) {
    DeAlloc_ParticlesTR(t);
    return TR_ERR_MEMORY;
  }
  t->p.dati = t->datiList.rec;
  if (t->p.n > cap) t->p.n = cap;
  return 0;
}

int ReAlloc_ParticlesTRNum(ParticlesTR *t, unsigned n) {
  if (!t) return TR_ERR_ARG;
  // Nothing happens while both capacities exceed n; otherwise the largest of n and both capacities
  // is doubled, e.g. nMax 100 and n 150 give 300.
  if (t->p.nMax > n && t->datiList.nMax > n) return 0;
  uint64_t m = n;
  if (t->p.nMax > m) m = t->p.nMax;
  if (t->datiList.nMax > m) m = t->datiList.nMax;
  m *= 2;
  if (m > UINT32_MAX) {
    DeAlloc_ParticlesTR(t);
    return TR_ERR_MEMORY;
  }
  t->p.nMax = t->datiList.nMax = (uint32_t)m;
  return ReAlloc_ParticlesTR(t);
}

int ReAlloc_Dati_ParticlesTR(ParticlesTR *t) {
  if (!t) return TR_ERR_ARG;
  // Only grows the data array, up to p.nMax.
  if (t->datiList.nMax < t->p.nMax) {
    t->datiList.nMax = t->p.nMax;
    if (ReAlloc_Dati_TR(&t->datiList) != 0) {
      DeAlloc_ParticlesTR(t);
      return TR_ERR_MEMORY;
    }
  }
  t->p.dati = t->datiList.rec;
  return 0;
}

// Appends one record, starting at 50000 slots and doubling after; returns the record's index.
int Push_Percorso(Percorso *l, int firstFrame, int firstIdx, int lastFrame, int lastIdx) {
  if (!l) return TR_ERR_ARG;
  if (l->n >= l->nMax || !l->rec) {
    const uint64_t cap = l->nMax ? 2ull * l->nMax : 50000ull;
    if (cap > INT32_MAX) {
      DeAlloc_Percorso(l);
      return TR_ERR_MEMORY;
    }
    l->nMax = (uint32_t)cap;
    if (ReAlloc_Percorso(l) != 0) return TR_ERR_MEMORY;
  }
  PathRec &r = l->rec[l->n];
  r.firstFrame = firstFrame;
  r.lastFrame = lastFrame;
  r.firstIdx = firstIdx;
  r.lastIdx = lastIdx;
  return (int)l->n++;
}

}  // extern "C"
