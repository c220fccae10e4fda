/* Path bookkeeping, ghost particles, particle copies, consistency checks
 * and statistics of tracked steps (see tracking/tracking.h). */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "tracking/tracking.h"

namespace {

// A step is usable when it exists and, if it holds any particle, both its particle and link arrays
// are present; an empty step with NULL arrays passes, so the loops over p.n simply do nothing.
bool stepOk(const ParticlesTR *t) { return t && (t->p.n == 0 || (t->p.part && t->p.dati)); }
// Rejects negative indices, so the -1 meaning no link or no path is never taken as an index.
inline bool validIndex(int32_t i, uint32_t n) { return i >= 0 && (uint32_t)i < n; }
inline bool unlinked(const Dati_TR &d) { return d.fwd == -1 && d.bwd == -1; }

// Walks the particles nTrueBwd .. min(nTrueTot, p.n)-1, which start new paths, and pushes one
// record per particle; forward it opens at (frame, i), reverse it closes at (frame, i), with the
// other end left -1.
int insertNew(ParticlesTR *t, Percorso *paths, unsigned frame, bool reverse) {
  if (!stepOk(t) || !paths) return TR_ERR_ARG;
  // Clamping to p.n keeps inconsistent counters (nTrueTot above the particle count) from indexing
  // past the arrays.
  const uint32_t end = t->nTrueTot < t->p.n ? t->nTrueTot : t->p.n;
  bool failed = false;
  for (uint32_t i = t->nTrueBwd; i < end; i++) {
    // After the first failed push, every remaining particle gets path -1 instead of an index from
    // the failed list.
    if (failed) {
      t->p.dati[i].path = -1;
      continue;
    }
    const int idx = reverse ? Push_Percorso(paths, -1, -1, (int)frame, (int)i)
                            : Push_Percorso(paths, (int)frame, (int)i, -1, -1);
    t->p.dati[i].path = idx;
    if (idx < 0) failed = true;
  }
  return failed ? TR_ERR_MEMORY : 0;
}

// Only the particles below nTrueBwd, linked to the previous step, are visited; the end of the path
// each one carries is moved to (frame, i). Bad arguments return 0 like success.
int insertEnd(ParticlesTR *t, Percorso *paths, unsigned frame, int dir, bool reverse) {
  if (!stepOk(t) || !paths) return 0;
  const uint32_t end = t->nTrueBwd < t->p.n ? t->nTrueBwd : t->p.n;
  for (uint32_t i = 0; i < end; i++) {
    const Dati_TR &d = t->p.dati[i];
    if (!validIndex(d.path, paths->n)) continue;
    // With dir 1 every visited particle is updated; otherwise a particle whose link in the walking
    // direction (bwd in reverse, fwd forward) is set is skipped, because its path goes on past
    // this step.
    if (dir != 1 && (reverse ? d.bwd : d.fwd) != -1) continue;
    PathRec &r = paths->rec[d.path];
    if (reverse) {
      r.firstFrame = (int32_t)frame;
      r.firstIdx = (int32_t)i;
    } else {
      r.lastFrame = (int32_t)frame;
      r.lastIdx = (int32_t)i;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int Inserisci_New_Part_in_Percorso(ParticlesTR *t, Percorso *paths, unsigned frame) {
  return insertNew(t, paths, frame, false);
}

int Inserisci_New_Part_in_PercorsoReverse(ParticlesTR *t, Percorso *paths, unsigned frame) {
  return insertNew(t, paths, frame, true);
}

int Inserisci_Fine_Percorso(ParticlesTR *t, Percorso *paths, unsigned frame, int dir) {
  return insertEnd(t, paths, frame, dir, false);
}

int Inserisci_Fine_PercorsoReverse(ParticlesTR *t, Percorso *paths, unsigned frame, int dir) {
  return insertEnd(t, paths, frame, dir, true);
}

// Ghosts are the particles from nTrueTot to p.n-1; their links are left as they are.
int Cancella_Dati_Part_Ghost(ParticlesTR *t) {
  if (!stepOk(t)) return 0;
  for (uint32_t i = t->nTrueTot; i < t->p.n; i++) {
    t->p.dati[i].path = -1;
    t->p.dati[i].err = -1.0f;
  }
  return 0;
}

// Both arrays are swapped so each particle keeps its own link record; links held by other steps
// that point at i or j are not redirected.
int ScambiaPa(ParticlesTR *t, int i, int j) {
  if (!stepOk(t) || !validIndex(i, t->p.n) || !validIndex(j, t->p.n)) return TR_ERR_INDEX;
  if (i == j) return 0;
  std::swap(t->p.part[i], t->p.part[j]);
  std::swap(t->p.dati[i], t->p.dati[j]);
  return 0;
}

// Position i is checked against both capacities of dst, not its count, and dst->p.n is not
// changed; the caller sets it.
int CopiaPaDa(ParticlesTR *dst, unsigned i, ParticlesTR *src, unsigned j) {
  if (!dst || !src || !stepOk(src) || j >= src->p.n || !dst->p.part || !dst->p.dati) return TR_ERR_INDEX;
  if (i >= dst->p.nMax || i >= dst->datiList.nMax) return TR_ERR_INDEX;
  dst->p.part[i] = src->p.part[j];
  dst->p.dati[i] = src->p.dati[j];
  return 0;
}

// dst grows only when it is too small or has no array; src n = 10 with dst nMax = 8 gives nMax =
// 11. Only the particles are copied, never the link records.
int CopiaPart(Particles3D *dst, Particles3D *src) {
  if (!dst || !src || (src->n > 0 && !src->part)) return TR_ERR_ARG;
  if (dst->nMax < src->n || (!dst->part && src->n > 0)) {
    dst->nMax = src->n + 1;
    if (ReAllocParticles3D(dst) != 0) return TR_ERR_MEMORY;
  }
  if (src->n > 0) memmove(dst->part, src->part, sizeof(Particle3D) * src->n);
  dst->n = src->n;
  return 0;
}

// Two-pointer partition: end marks the start of the unlinked tail. Links L U L U from start 0: i=1
// is unlinked, dati[3] joins the tail (end 3), dati[2] is linked, so 1 and 2 swap, giving L L U U
// and a return of 2, the index where the tail begins.
unsigned SpostaGhostAllaFine(ParticlesTR *t, unsigned start) {
  if (!stepOk(t) || t->p.n == 0) return 0;
  const uint32_t n = t->p.n;
  if (start >= n) return n;
  uint32_t end = n; /* particles from end on are unlinked */
  uint32_t i = start;
  while (i < end) {
    if (!unlinked(t->p.dati[i])) {
      i++;
      continue;
    }
    /* the last linked particle before end */
    while (end > i + 1 && unlinked(t->p.dati[end - 1])) {
      t->p.dati[end - 1].path = -1;
      end--;
    }
    t->p.dati[i].path = -1;
    // When end is i+1, i is itself the last slot before the tail and needs no swap; i is not
    // advanced, so the particle swapped in is tested on the next pass.
    if (end > i + 1) ScambiaPa(t, (int)i, (int)(end - 1));
    end--;
  }
  return end;
}

// The direction argument is ignored; the partition does not depend on it.
unsigned SpostaGhostAllaFineReverse(ParticlesTR *t, unsigned start, int) { return SpostaGhostAllaFine(t, start); }

int controllaPercorsi(ParticlesTR *ring, Percorso *paths, int it, unsigned ringLen) {
  if (!ring || !paths || ringLen == 0 || it < 0) return 0;
  // Steps live in a ring: with ringLen 4, a path over steps 3..5 is read from ring[3], ring[0],
  // ring[1].
  ParticlesTR *t = &ring[(unsigned)it % ringLen];
  if (!stepOk(t)) return 0;
  for (uint32_t i = 0; i < t->p.n; i++) {
    const Dati_TR &d = t->p.dati[i];
    // Only particles linked both ways are checked.
    if (d.fwd < 0 || d.bwd < 0) continue;
    const int32_t p = d.path;
    if (!validIndex(p, paths->n) || paths->rec[p].firstFrame < 0 || paths->rec[p].lastFrame < 0 ||
        paths->rec[p].firstIdx < 0) {
      printf("error in particle #%d path=%d\n", (int)i, (int)p);
      continue;
    }
    const PathRec &r = paths->rec[p];
    int32_t idx = r.firstIdx;
    // Starting at firstIdx, each step must carry the path's number and, except the last, a fwd
    // link to follow; at lastFrame the index must equal lastIdx. The walk stops at the first
    // mismatch, so a particle prints at most one error line.
    for (int32_t s = r.firstFrame; s <= r.lastFrame; s++) {
      ParticlesTR *st = &ring[(unsigned)s % ringLen];
      const bool ok = stepOk(st) && validIndex(idx, st->p.n) && st->p.dati[idx].path == p &&
                      (s == r.lastFrame || st->p.dati[idx].fwd >= 0);
      if (!ok) {
        printf("error in particle #%d path=%d it=%d\n", (int)i, (int)p, (int)s);
        break;
      }
      if (s == r.lastFrame && idx != r.lastIdx) {
        printf("error in particle #%d path=%d it=%d\n", (int)i, (int)p, (int)s);
        break;
      }
      idx = st->p.dati[idx].fwd;
    }
  }
  return 0;
}

// Sums, over particles of t whose fwd points into prev, the squared distance from the position to
// 2·(prev position) − (prev xp, yp, zp); b.x 10 with xp 9 gives 11, so a.x 11.5 adds 0.25. With no
// such particle the printed mean is nan.
int RivalutaErroreBuone(ParticlesTR *t, ParticlesTR *prev) {
  if (!stepOk(t) || !stepOk(prev)) return 0;
  int count = 0;
  double sum = 0.0;
  for (uint32_t i = 0; i < t->p.n; i++) {
    const int32_t j = t->p.dati[i].fwd;
    if (!validIndex(j, prev->p.n)) continue;
    const Particle3D &a = t->p.part[i];
    const Particle3D &b = prev->p.part[j];
    const Dati_TR &bd = prev->p.dati[j];
    const float ex = a.x - (2.0f * b.x - bd.xp), ey = a.y - (2.0f * b.y - bd.yp), ez = a.z - (2.0f * b.z - bd.zp);
    sum += (double)(ex * ex + ey * ey + ez * ez);
    count++;
  }
  printf("All=%d  true=%d ErrMedio=%g\n", (int)t->p.n, count, sqrt(sum / count));
  return 0;
}

int dumCountPath(ParticlesTR *t, Percorso *paths) {
  if (!stepOk(t) || !paths) return 0;
  int count = 0;
  for (uint32_t i = 0; i < t->p.n; i++) {
    const int32_t p = t->p.dati[i].path;
    if (!validIndex(p, paths->n)) continue;
    const PathRec &r = paths->rec[p];
    // The span is computed in 64 bits, so an unknown end of -1 yields a small or negative span
    // that is not counted instead of overflowing.
    if ((int64_t)r.lastFrame - r.firstFrame + 1 >= 5 && t->p.part[i].x > 98.0f * t->p.scale) count++;
  }
  return count;
}

int printCountParticlesNumPart(ParticlesTR *t, int dir, unsigned n) {
  if (!stepOk(t)) return 0;
  if (n > t->p.n) n = t->p.n;
  int nSx = 0, nDx = 0, nSxDx = 0, nPop = 0, nOldPop = 0, nFlagSx = 0;
  for (uint32_t i = 0; i < n; i++) {
    const Dati_TR &d = t->p.dati[i];
    if (d.bwd >= 0) nSx++;
    if (d.fwd >= 0) nDx++;
    if (d.bwd >= 0 && d.fwd >= 0) nSxDx++;
    if (d.path >= 0) nPop++;
    // State -10 counts as nOldPop; every other state below -8, such as -9, counts as nFlagSx.
    if (d.state == -10) nOldPop++;
    if (d.state < -8 && d.state != -10) nFlagSx++;
  }
  printf("nSx=%d nDx=%d nSxDx=%d nPoP=%d nOldPop=%d nFlagSx=%d   nTrueBwd=%d nTrueTot=%d nTot=%d -- ", nSx, nDx,
         nSxDx, nPop, nOldPop, nFlagSx, (int)t->nTrueBwd, (int)t->nTrueTot, (int)t->p.n);
  // With dir 1 the particles with bwd must number nTrueBwd; otherwise those with fwd. The ones
  // linked both ways must number nTrueTot.
  const int towardPrev = dir == 1 ? nSx : nDx;
  if ((uint32_t)towardPrev != t->nTrueBwd) printf("** Err Bwd  ");
  if ((uint32_t)nSxDx != t->nTrueTot) printf("** Err DxSx  ");
  if (nOldPop > nPop) printf("** Err Flag Sx");
  printf("\n");
  return 0;
}

// A NULL step passes n 0, and the callee returns 0 for it through stepOk.
int printCountParticles(ParticlesTR *t, int dir) { return printCountParticlesNumPart(t, dir, t ? t->p.n : 0); }

}  // extern "C"
