/* Time-resolved pairing of particles between steps: predictor, corrector
 * and the reordering of a step after its neighbour (see
 * tracking/tracking.h). */
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <utility>
#include <vector>

#include "core/kyomp.h"
#include "tracking/tracking.h"

namespace {

// Clamped to 1..1024 threads.
int processorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : (n > 1024 ? 1024 : (int)n);
}

// An empty step may have null arrays; any other step needs both.
bool stepOk(const ParticlesTR *t) { return t && (t->p.n == 0 || (t->p.part && t->p.dati)); }

// Picks the forward or backward link field of d.
inline int32_t &linkOf(Dati_TR &d, bool fwdField) { return fwdField ? d.fwd : d.bwd; }

inline bool validIndex(int32_t i, uint32_t n) { return i >= 0 && (uint32_t)i < n; }

/* kd-tree over n positions given by pos(i), with payload data(i); the tree
 * or NULL with *rc set to failPts / failTree. */
template <typename Pos, typename Data>
KdNode *buildTree(uint32_t n, float *box, Pos pos, Data data, int failPts, int failTree, int *rc) {
  *rc = 0;
  if (n == 0) return nullptr;
  KdPoint *pts = nullptr;
  if (kdAllocList(&pts, (long)n, 3) != 0) {
    *rc = failPts;
    return nullptr;
  }
  for (uint32_t i = 0; i < n; i++) kdInsert3(pts, (long)i, pos(i), data(i));
  KdNode *tree = kd_buildTree(pts, n, nullptr, nullptr, box, box + 3, 3, processorCount());
  kdDeAllocList(pts, (long)n);
  if (!tree) *rc = failTree;
  return tree;
}

void writeMsg(char *msg, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void writeMsg(char *msg, const char *fmt, ...) {
  // msg must hold MAX_CHAR bytes; longer text is cut off.
  if (!msg) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, MAX_CHAR, fmt, ap);
  va_end(ap);
}

/* Corrector work slot of one detected particle of the next step. */
struct Candidates {
  // Up to two nearest predictions of cur, nearest first, with their distances.
  int32_t cand[2] = {-1, -1};
  float d[2] = {0.0f, 0.0f};
  uint32_t n = 0;
  int32_t choice = -1; /* a cur index, -1 undecided, -2 placed, -3 rejected */
};

constexpr int32_t kUndecided = -1, kPlaced = -2, kRejected = -3;

}  // namespace

extern "C" {

// -1 marks a missing link; isPop tests state -10 and isOldOrNewPop any state below -8.
int isNop(int i) { return i == -1; }
int isPop(int state) { return state == -10; }
int isOldOrNewPop(int state) { return state < -8; }

int32_t *getFwdBwdPointer(Dati_TR *dati, unsigned i, int isFwd) {
  if (!dati) return nullptr;
  return isFwd ? &dati[i].fwd : &dati[i].bwd;
}

void setFwdBwdIndex(Dati_TR *dati, unsigned i, int value, int isFwd) {
  if (!dati) return;
  linkOf(dati[i], isFwd != 0) = value;
}

void resetAllFwdBwdIndex(ParticlesTR *t, int isFwd) {
  if (!stepOk(t)) return;
  for (uint32_t i = 0; i < t->p.n; i++) linkOf(t->p.dati[i], isFwd != 0) = -1;
}

// Predictor: each particle j of a looks for the nearest particle of b to its predicted position
// (xp, yp, zp) within maxDist; when several pick one particle of b, the smallest squared distance
// keeps it, and only then are forward links written back into a.
int TrovaCoppieBPos(ParticlesTR *a, ParticlesTR *b, float *box, char *msg, float maxDist) {
  if (!stepOk(a) || !stepOk(b) || !box) return TR_ERR_ARG;
  const uint32_t nb = b->p.n;
  int rc = 0;
  KdNode *tree = buildTree(
      nb, box, [&](uint32_t k) { return &b->p.part[k].x; }, [&](uint32_t k) { return (void *)&b->p.part[k]; },
      TR_ERR_PRED_POINTS, TR_ERR_PRED_TREE, &rc);
  if (rc != 0) return rc;
  for (uint32_t k = 0; k < nb; k++) {
    b->p.dati[k].bwd = -1;
    b->p.dati[k].path = -1;
  }
  const float md2 = maxDist * maxDist;
  // The search bound is slightly above md2, and the exact distance is then tested strictly against
  // md2.
  const float bound = md2 * 1.00001f;
  for (uint32_t j = 0; j < a->p.n; j++) {
    Dati_TR &dj = a->p.dati[j];
    dj.fwd = -1;
    if (!tree) continue;
    float q[3] = {dj.xp, dj.yp, dj.zp};
    float d2b = bound;
    KdNode *leaf = kd_nearest_Lib(tree, q, &d2b, 3);
    if (!leaf) continue;
    const float d2 = kd_dist_sq(leaf->location, q, 3);
    if (!(d2 < md2)) continue;
    // Data is &b->p.part[k], so the index is a pointer difference.
    const uint32_t k = (uint32_t)(static_cast<Particle3D *>(leaf->data) - b->p.part);
    Dati_TR &dk = b->p.dati[k];
    // err of b holds the squared distance of its current best.
    if (dk.bwd == -1 || dk.err > d2) {
      dk.bwd = (int32_t)j;
      dk.err = d2;
    }
  }
  kd_destroyTreeLinux(tree, nullptr, processorCount());
  uint32_t count = 0;
  double sum = 0.0;
  float mx = 0.0f;
  for (uint32_t k = 0; k < nb; k++) {
    const Dati_TR &dk = b->p.dati[k];
    // a particles that lost the contest keep fwd -1.
    if (!validIndex(dk.bwd, a->p.n)) continue;
    a->p.dati[dk.bwd].fwd = (int32_t)k;
    a->p.dati[dk.bwd].err = dk.err;
    count++;
    sum += dk.err;
    if (dk.err > mx) mx = dk.err;
  }
  // Root mean square of the matched distances; NaN when nothing matched.
  const double mean = count ? sqrt(sum / count) : NAN;
  const double mxr = count ? sqrt((double)mx) : NAN;
  writeMsg(msg, "  All=%d False=%d TrueLeft=%d Predictor MeanErr=%g   MaxErr=%g   ", (int)nb, (int)(nb - count),
           (int)count, mean, mxr);
  return 0;
}

// Corrector: matches detections of next to predictions of cur, then rewrites cur to hold next's
// detections: continuing particles first, linked back to prev, then other matched ones, then
// unmatched detections as new particles. dir 1 stores links toward next in fwd and toward prev in
// bwd; other values swap them.
int TrovaCoppieCorrector(ParticlesTR *cur, ParticlesTR *prev, ParticlesTR *next, char *msg, float *box, int dir,
                         float maxDist) {
  if (!stepOk(cur) || !stepOk(next) || (prev && !stepOk(prev)) || !box || cur == next) return TR_ERR_ARG;
  const bool fwdDir = dir == 1;
  auto L = [&](Dati_TR &d) -> int32_t & { return linkOf(d, !fwdDir); }; /* toward prev */
  auto F = [&](Dati_TR &d) -> int32_t & { return linkOf(d, fwdDir); };  /* toward next */
  const uint32_t nc = cur->p.n, nn = next->p.n;
  const float md2 = maxDist * maxDist;

  /* 1: tree over the predicted positions of cur. */
  int rc = 0;
  KdNode *tree = buildTree(
      nc, box, [&](uint32_t c) { return &cur->p.dati[c].xp; }, [&](uint32_t c) { return (void *)&cur->p.dati[c]; },
      TR_ERR_CORR_SEARCH, TR_ERR_CORR_TREE, &rc);
  if (rc != 0) return rc;
  // Forward links of cur and, below, of prev are cleared before the rebuild rewrites them.
  for (uint32_t c = 0; c < nc; c++) F(cur->p.dati[c]) = -1;

  /* 2: work table. */
  std::vector<Candidates> slot;
  std::vector<int32_t> claimant;
  try {
    slot.resize(nn);
    claimant.assign(nc, -1);
  } catch (const std::bad_alloc &) {
    kd_destroyTree(tree, nullptr);
    return TR_ERR_CORR_TABLE;
  }
  if (ReAlloc_ParticlesTRNum(next, nc) != 0) {
    kd_destroyTree(tree, nullptr);
    return TR_ERR_CORR_TABLE;
  }
  if (prev)
    for (uint32_t i = 0; i < prev->p.n; i++) F(prev->p.dati[i]) = -1;

  /* 3: the two nearest predicted positions of every detected particle. */
  volatile int err = 0;
  // err is set by any failing thread and read by the others, which then skip their remaining
  // detections.
  if (tree) {
    Dati_TR *const dati = cur->p.dati;
    const Particle3D *const part = next->p.part;
    const long nnl = (long)nn;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
    for (long k = 0; k < nnl; k++) {
      if (err) continue;
      float b2 = md2;
      float q[3] = {part[k].x, part[k].y, part[k].z};
      PQueue *h = kd_qnearest(tree, q, &b2, 2, 3, nullptr);
      if (!h) {
        err = TR_ERR_CORR_SEARCH;
        continue;
      }
      PQItem *it;
      Candidates &s = slot[k];
      // pqremove_min yields the nearer prediction first.
      while (s.n < 2 && pqremove_min(h, &it)) {
        const KdNode *leaf = static_cast<const KdNode *>(it->data);
        s.cand[s.n] = (int32_t)(static_cast<Dati_TR *>(leaf->data) - dati);
        s.d[s.n] = it->key;
        s.n++;
      }
      pqfree(&h);
    }
  }
  // The tree is freed also after a failed search.
  kd_destroyTreeLinux(tree, nullptr, processorCount());
  if (err) return TR_ERR_CORR_SEARCH;

  /* 4: serial assignment in index order of next. */
  auto take = [&](uint32_t k, int32_t c, float d) {
    // take gives prediction c to detection k, stores d in cur's err and overwrites any earlier
    // claimant of c.
    slot[k].choice = c;
    cur->p.dati[c].err = d;
    claimant[c] = (int32_t)k;
  };
  int dup = 0;
  for (uint32_t k = 0; k < nn; k++) {
    Candidates &s = slot[k];
    // Serial conflict resolution in index order of next: a detection takes its nearest prediction
    // c1 when free; otherwise o holds c1, flag1 says k's second prediction is free and flag2 that
    // o's other prediction is free.
    if (s.choice != kUndecided || s.n == 0) continue;
    const int32_t c1 = s.cand[0];
    const float d1 = s.d[0];
    const int32_t o = claimant[c1];
    if (o == -1) {
      take(k, c1, d1);
      continue;
    }
    const bool flag1 = s.n == 2 && claimant[s.cand[1]] == -1;
    const Candidates &so = slot[o];
    int32_t c2o = -1;
    float d2o = 0.0f;
    if (so.n == 2) {
      const int which = so.cand[0] == c1 ? 1 : 0;
      c2o = so.cand[which];
      d2o = so.d[which];
    }
    const bool flag2 = c2o >= 0 && claimant[c2o] == -1;
    const float errO = cur->p.dati[c1].err;
    if (flag1 && flag2) {
      // With both free the pairing with the smaller sum wins. Example: errO 1, d1 2, k's second 3,
      // o's other 4: 2+4 > 1+3, so k takes its second.
      if (d1 + d2o > errO + s.d[1]) {
        take(k, s.cand[1], s.d[1]);
      } else {
        take((uint32_t)o, c2o, d2o);
        take(k, c1, d1);
      }
    } else if (flag1) {
      take(k, s.cand[1], s.d[1]);
    } else if (flag2) {
      take((uint32_t)o, c2o, d2o);
      take(k, c1, d1);
    } else {
      // Neither alternative is free: the closer of k and o keeps c1, ties going to o, and the
      // other is rejected; rejected detections become new particles in step 6.
      dup++;
      if (errO <= d1) {
        s.choice = kRejected;
      } else {
        slot[o].choice = kRejected;
        take(k, c1, d1);
      }
    }
  }

  /* 5: rebuild cur, continuing particles first. */
  uint32_t pos = 0;
  // Moves cur entry i to pos, swapping claimant with it so claimant[pos] still names the
  // detection, then stores that detection's position. A continuing entry takes its prev particle's
  // path and relinks that particle forward to pos; any other entry loses its path and back link.
  auto place = [&](uint32_t i, bool continuing) {
    if (i != pos) {
      ScambiaPa(cur, (int)i, (int)pos);
      std::swap(claimant[i], claimant[pos]);
    }
    const int32_t k = claimant[pos];
    Dati_TR &d = cur->p.dati[pos];
    cur->p.part[pos] = next->p.part[k];
    if (continuing) {
      const int32_t l = L(d);
      d.path = prev->p.dati[l].path;
      F(prev->p.dati[l]) = (int32_t)pos;
    } else {
      d.path = -1;
      L(d) = -1;
    }
    slot[k].choice = kPlaced;
    pos++;
  };
  // First pass: claimed entries with a valid back link into prev; with prev null none qualify.
  for (uint32_t i = 0; i < nc; i++)
    if (claimant[i] != -1 && prev && validIndex(L(cur->p.dati[i]), prev->p.n)) place(i, true);
  const uint32_t nTrueBwd = pos;
  // place only swaps with the slot at pos, so every entry not yet placed lies at pos or above.
  for (uint32_t i = pos; i < nc; i++)
    if (claimant[i] != -1) place(i, false);

  /* 6: every detected particle not placed becomes a new particle. */
  uint32_t nNew = 0;
  // Counts unmatched, undecided and rejected detections.
  for (uint32_t k = 0; k < nn; k++)
    if (slot[k].choice != kPlaced) nNew++;
  if (ReAlloc_ParticlesTRNum(cur, pos + nNew) != 0) return TR_ERR_CORR_TABLE;
  for (uint32_t k = 0; k < nn; k++) {
    if (slot[k].choice == kPlaced) continue;
    // A new particle takes state -9 when the entry it overwrites had a state below -8, else -1;
    // beyond nc there is no entry and -1 is used. Unclaimed entries of cur are overwritten or
    // dropped by the new n.
    const int32_t prevState = pos < nc ? cur->p.dati[pos].state : -1;
    const Particle3D &src = next->p.part[k];
    cur->p.part[pos] = src;
    Dati_TR &d = cur->p.dati[pos];
    d.fwd = d.bwd = -1;
    d.path = -1;
    // err -1 marks no match; the prediction starts at the particle's own position.
    d.err = -1.0f;
    d.state = prevState < -8 ? -9 : -1;
    d.xp = src.x;
    d.yp = src.y;
    d.zp = src.z;
    pos++;
  }

  /* 7: the new step. */
  cur->p.n = pos;
  cur->nTrueTot = pos;
  cur->nTrueBwd = nTrueBwd;

  /* 8: statistics. */
  int n10 = 0, nLow = 0, bwdLong = 0;
  double sum = 0.0;
  float mx = 0.0f;
  // Error statistics cover only continuing particles; OldOldPop counts states below -8 other than
  // -10.
  for (uint32_t i = 0; i < pos; i++) {
    const Dati_TR &d = cur->p.dati[i];
    if (d.state == -10) n10++;
    if (d.state < -8) nLow++;
    if (i < nTrueBwd) {
      if (d.state < -8) bwdLong++;
      sum += d.err;
      if (d.err > mx) mx = d.err;
    }
  }
  const double mean = nTrueBwd ? sqrt(sum / nTrueBwd) : NAN;
  const double mxr = nTrueBwd ? sqrt((double)mx) : NAN;
  writeMsg(msg,
           "#Part:  Tot=%d NotOnPath=%d OldOldPop=%d LongPath=%d BwdLongPath=%d Dup=%d Predictor MeanErr=%g   "
           "MaxErr=%g   ",
           (int)pos, (int)pos - n10, nLow - n10, n10, bwdLong, dup, mean, mxr);
  return 0;
}

/* Reorders b after a; grow != 0 doubles b's arrays when the number moved
 * reaches its capacity, warn != 0 reports links of a from beyond
 * a.nTrueTot. */
static int reorderAfter(ParticlesTR *a, ParticlesTR *b, bool fwdDir, bool copyPath, bool grow, bool warn) {
  // Rebuilds b's back links from a's links, moves each linked particle of b to the front in a's
  // order and relinks a to the new places; nTrueBwd becomes the number moved.
  if (!stepOk(a) || !stepOk(b) || a == b) return TR_ERR_ARG;
  auto A = [&](Dati_TR &d) -> int32_t & { return linkOf(d, fwdDir); };  /* a into b */
  auto R = [&](Dati_TR &d) -> int32_t & { return linkOf(d, !fwdDir); }; /* b back into a */
  for (uint32_t k = 0; k < b->p.n; k++) R(b->p.dati[k]) = -1;
  for (uint32_t j = 0; j < a->p.n; j++) {
    const int32_t k = A(a->p.dati[j]);
    // Where several a particles link to one b particle, the highest j ends in R.
    if (validIndex(k, b->p.n)) R(b->p.dati[k]) = (int32_t)j;
  }
  uint32_t pos = 0;
  for (uint32_t j = 0; j < a->p.n; j++) {
    int32_t &ak = A(a->p.dati[j]);
    if (!validIndex(ak, b->p.n)) continue;
    const uint32_t k = (uint32_t)ak;
    // The lower j lose their link here.
    if (R(b->p.dati[k]) != (int32_t)j) { /* a second link to one particle */
      ak = -1;
      continue;
    }
    // warn prints a message for a link from an a particle at or beyond nTrueTot.
    if (warn && j >= a->nTrueTot) printf("Qualcosa non funziona\n");
    if (k != pos) {
      ScambiaPa(b, (int)k, (int)pos);
      // The entry displaced from pos to k: the a particle pointing at pos is redirected to k.
      const int32_t jd = R(b->p.dati[k]); /* the particle displaced to k */
      if (validIndex(jd, a->p.n) && A(a->p.dati[jd]) == (int32_t)pos) A(a->p.dati[jd]) = (int32_t)k;
    }
    A(a->p.dati[j]) = (int32_t)pos;
    if (copyPath) b->p.dati[pos].path = a->p.dati[j].path;
    pos++;
    // grow doubles both arrays in 64 bits, freeing b when the size passes 32 bits.
    if (grow && pos >= b->p.nMax) {
      const uint64_t cap = 2ull * b->p.nMax;
      if (cap > UINT32_MAX) {
        DeAlloc_ParticlesTR(b);
        return TR_ERR_ORDER_MEMORY;
      }
      b->p.nMax = b->datiList.nMax = (uint32_t)cap;
      if (ReAlloc_ParticlesTR(b) != 0) return TR_ERR_ORDER_MEMORY;
    }
  }
  b->nTrueBwd = pos;
  return 0;
}

int OrdinaBwd(ParticlesTR *a, ParticlesTR *b, int dir, int copyPath) {
  // Forward direction when dir is 1; any failure is reported as TR_ERR_ARG and b never grows.
  const int rc = reorderAfter(a, b, dir == 1, copyPath != 0, false, false);
  return rc == 0 ? 0 : TR_ERR_ARG;
}

// Forward links, copied paths, growth and warnings.
int OrdinaB(ParticlesTR *a, ParticlesTR *b) { return reorderAfter(a, b, true, true, true, true); }

}  // extern "C"
