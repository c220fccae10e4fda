/*
 * Tests the tracker's frame-to-frame pairing on small synthetic steps. These cover the predictor
 * TrovaCoppieBPos, the corrector TrovaCoppieCorrector that rebuilds a step from the next
 * detections, and the reordering by OrdinaBwd and OrdinaB. They also cover path records and their
 * checks, ghost handling and the k-d tree helpers. Step wraps a ParticlesTR whose records start
 * with four integer fields at -1 and a prediction equal to the position, so each test sets only
 * the links and predictions it needs. gridPoints keeps points at least 3 apart, so with a search
 * radius of about 1 each prediction has at most one true candidate. Results are read from the fwd
 * and bwd links, the reordered arrays and the summary text in msg.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tracking/tracking.h"

namespace {

struct Pt {
  float x, y, z;
};

/* A step owned by the test. */
struct Step {
  ParticlesTR t;
  // Each record gets four integer fields at -1, err at -1 and xp, yp, zp equal to the position;
  // nTrueTot covers every particle and scale is 1.
  explicit Step(const std::vector<Pt> &pos) {
    Init_ParticlesTR(&t);
    ReAlloc_ParticlesTRNum(&t, (unsigned)pos.size());
    for (size_t i = 0; i < pos.size(); i++) {
      t.p.part[i] = {pos[i].x, pos[i].y, pos[i].z, 1.f, 2.f};
      t.p.dati[i] = {-1, -1, -1, -1, -1.f, pos[i].x, pos[i].y, pos[i].z};
    }
    t.p.n = (uint32_t)pos.size();
    t.nTrueTot = t.p.n;
    t.p.scale = 1.f;
  }
  // Releases both arrays, so Steps must not be copied.
  ~Step() { DeAlloc_ParticlesTR(&t); }
  Dati_TR &d(int i) { return t.p.dati[i]; }
  Particle3D &p(int i) { return t.p.part[i]; }
};

/* Points on a jittered grid: every two are at least 3 apart. */
std::vector<Pt> gridPoints(int n, std::mt19937 &rng) {
  std::uniform_real_distribution<float> j(-1.f, 1.f);
  std::vector<Pt> v;
  for (int i = 0; (int)v.size() < n; i++) {
    // Index i maps to column i % 10, row (i / 10) % 10 and layer i / 100, with spacing 5 and
    // jitter of at most 1, so neighbours differ by at least 5 - 2 = 3 on some axis; i = 123 sits
    // near (15, 10, 5).
    const int gx = i % 10, gy = (i / 10) % 10, gz = i / 100;
    v.push_back({gx * 5.f + j(rng), gy * 5.f + j(rng), gz * 5.f + j(rng)});
  }
  return v;
}

// The bounds enclose every grid point, the shifted points and the extra points used below.
float box[6] = {-10, -10, -10, 60, 60, 60};

// Each a particle predicts its true successor within 0.1 per axis, well inside maxDist 1. The 20
// extra b points lie at half-grid spacing near z = 47.5, far from every prediction, so only the
// 190 moved particles should link.
TEST(TrackPairing, PredictorFindsTruePairs) {
  std::mt19937 rng(21);
  const Pt D = {1.3f, -0.7f, 0.4f};
  std::vector<Pt> x = gridPoints(200, rng);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  /* b: the moved particles in shuffled order, 10 missing, 20 extra. */
  std::vector<int> perm(200);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<Pt> bpos;
  std::map<int, int> partnerOf; /* a index -> b index */
  for (int i = 0; i < 190; i++) {
    const Pt &p = x[perm[i]];
    partnerOf[perm[i]] = (int)bpos.size();
    bpos.push_back({p.x + D.x, p.y + D.y, p.z + D.z});
  }
  for (int i = 0; i < 20; i++) bpos.push_back({(i % 10) * 5.f + 2.5f, 2.5f, 47.5f});
  Step a(x), b(bpos);
  for (int j = 0; j < 200; j++) {
    a.d(j).xp = x[j].x + D.x + noise(rng);
    a.d(j).yp = x[j].y + D.y + noise(rng);
    a.d(j).zp = x[j].z + D.z + noise(rng);
  }
  char msg[MAX_CHAR];
  ASSERT_EQ(TrovaCoppieBPos(&a.t, &b.t, box, msg, 1.0f), 0);
  for (int j = 0; j < 200; j++) {
    auto it = partnerOf.find(j);
    if (it == partnerOf.end()) {
      EXPECT_EQ(a.d(j).fwd, -1);
      continue;
    }
    ASSERT_EQ(a.d(j).fwd, it->second);
    EXPECT_EQ(b.d(it->second).bwd, j);
    const float dx = a.d(j).xp - bpos[it->second].x, dy = a.d(j).yp - bpos[it->second].y,
                dz = a.d(j).zp - bpos[it->second].z;
    // err is the squared distance from the prediction to the linked b point.
    EXPECT_NEAR(a.d(j).err, dx * dx + dy * dy + dz * dz, 1e-5);
  }
  for (int k = 190; k < 210; k++) EXPECT_EQ(b.d(k).bwd, -1);
  // The summary counts 210 b particles, of which 20 are left without a past.
  EXPECT_NE(std::string(msg).find("All=210 False=20 TrueLeft=190 Predictor MeanErr="), std::string::npos) << msg;
}

TEST(TrackPairing, PredictorBoundaryAndTies) {
  Step a({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), b({{0, 0, 0}, {10, 0, 0}});
  a.d(0).xp = 0.5f;  /* 0.25 from b0 */
  a.d(1).xp = -0.5f; /* the same distance: the first keeps it */
  a.d(2).xp = 9.f;   /* exactly maxDist from b1: no link */
  char msg[MAX_CHAR];
  ASSERT_EQ(TrovaCoppieBPos(&a.t, &b.t, box, msg, 1.0f), 0);
  EXPECT_EQ(a.d(0).fwd, 0);
  // a1 loses the tie for b0 and is not sent to b1 instead, so it stays unlinked.
  EXPECT_EQ(a.d(1).fwd, -1);
  EXPECT_EQ(a.d(2).fwd, -1);
  EXPECT_EQ(b.d(0).bwd, 0);
  EXPECT_EQ(b.d(1).bwd, -1);
  /* An empty next step: nothing linked, no failure. */
  Step e(std::vector<Pt>{});
  ASSERT_EQ(TrovaCoppieBPos(&a.t, &e.t, box, msg, 1.0f), 0);
  EXPECT_EQ(a.d(0).fwd, -1);
  // With nothing paired, the summary prints its mean error as nan.
  EXPECT_NE(std::string(msg).find("nan"), std::string::npos);
}

TEST(TrackPairing, CorrectorRebuildsStepFromTrueMatches) {
  std::mt19937 rng(33);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  const int M = 150, P = 100;
  // cur starts with 150 particles at the origin, with predictions near truth. The first P = 100
  // have a past through c -> (c * 7) % 100, which is one-to-one because 7 and 100 share no factor;
  // c = 3 links to p = 21.
  std::vector<Pt> truth = gridPoints(M, rng);
  /* prev: P particles, particle p continues into cur particle c = 2p % M
   * when c < ... ; cur particles c < P link back to prev (c * 7) % P. */
  std::vector<Pt> prevPos(P, Pt{0, 0, 0});
  Step prev(prevPos), cur(std::vector<Pt>(M, Pt{0, 0, 0}));
  std::map<int, int> curOfPrev;
  for (int c = 0; c < M; c++) {
    cur.d(c).xp = truth[c].x + noise(rng);
    cur.d(c).yp = truth[c].y + noise(rng);
    cur.d(c).zp = truth[c].z + noise(rng);
    if (c < P) {
      const int p = (c * 7) % P;
      cur.d(c).bwd = p;
      prev.d(p).fwd = c;
      prev.d(p).path = 1000 + p;
      curOfPrev[p] = c;
    }
  }
  /* next: the true positions of cur particles, shuffled, 10 missing, then
   * 15 new particles far from every prediction. */
  std::vector<int> perm(M);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<Pt> nextPos;
  std::map<int, int> detOfCur;
  for (int i = 0; i < M - 10; i++) {
    detOfCur[perm[i]] = (int)nextPos.size();
    nextPos.push_back(truth[perm[i]]);
  }
  for (int i = 0; i < 15; i++) nextPos.push_back({(i % 10) * 5.f + 2.5f, 2.5f, 47.5f});
  Step next(nextPos);

  char msg[MAX_CHAR];
  // With prev given, the corrector replaces cur's particles with the matched next detections.
  // Those continuing a prev path come first, then matched ones without a past, then the unmatched
  // detections.
  ASSERT_EQ(TrovaCoppieCorrector(&cur.t, &prev.t, &next.t, msg, box, 1, 1.0f), 0);
  const uint32_t nTot = (uint32_t)nextPos.size();
  // The step takes the size of the detection list, 140 + 15 = 155.
  EXPECT_EQ(cur.t.p.n, nTot);
  EXPECT_EQ(cur.t.nTrueTot, nTot);
  int expectFront = 0;
  for (int c = 0; c < P; c++) expectFront += detOfCur.count(c) ? 1 : 0;
  // nTrueBwd counts the front block: cur particles that have a past and whose detection is still
  // present.
  ASSERT_EQ(cur.t.nTrueBwd, (uint32_t)expectFront);
  for (int p = 0; p < P; p++) {
    const int c = curOfPrev[p];
    if (!detOfCur.count(c)) {
      EXPECT_EQ(prev.d(p).fwd, -1);
      continue;
    }
    const int i = prev.d(p).fwd;
    ASSERT_GE(i, 0);
    ASSERT_LT(i, expectFront);
    EXPECT_EQ(cur.d(i).bwd, p);
    // The path number is carried over from prev, and the position is the detection, not the
    // prediction.
    EXPECT_EQ(cur.d(i).path, 1000 + p);
    EXPECT_EQ(cur.p(i).x, truth[c].x);
    EXPECT_EQ(cur.p(i).y, truth[c].y);
  }
  /* Then the matched particles without a past, then the 15 new ones. */
  std::vector<float> middle;
  for (uint32_t i = (uint32_t)expectFront; i < nTot - 15; i++) {
    EXPECT_EQ(cur.d(i).path, -1);
    EXPECT_EQ(cur.d(i).bwd, -1);
    middle.push_back(cur.p(i).x);
  }
  std::vector<float> want;
  for (int c = P; c < M; c++)
    if (detOfCur.count(c)) want.push_back(truth[c].x);
  std::sort(middle.begin(), middle.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(middle, want);
  for (uint32_t i = nTot - 15; i < nTot; i++) {
    // New particles keep the order they had in next.
    EXPECT_EQ(cur.p(i).x, nextPos[M - 10 + (i - (nTot - 15))].x);
    EXPECT_EQ(cur.d(i).fwd, -1);
    EXPECT_EQ(cur.d(i).state, -1);
  }
  EXPECT_NE(std::string(msg).find("#Part:  Tot=155 NotOnPath=155 OldOldPop=0 LongPath=0 BwdLongPath=0 Dup=0"),
            std::string::npos)
      << msg;
}

TEST(TrackPairing, CorrectorConflicts) {
  char msg[MAX_CHAR];
  {
    /* The second claimant of a particle held at a smaller distance is
     * rejected and comes back as a new particle. */
    Step cur({{0, 0, 0}}), next({{0.1f, 0, 0}, {0.3f, 0, 0}});
    // The prediction at 0 sees 0.1 (squared 0.01) and 0.3 (squared 0.09); the nearer one keeps it
    // and the other is counted as Dup.
    ASSERT_EQ(TrovaCoppieCorrector(&cur.t, nullptr, &next.t, msg, box, 1, 1.0f), 0);
    ASSERT_EQ(cur.t.p.n, 2u);
    EXPECT_EQ(cur.t.nTrueBwd, 0u);
    EXPECT_EQ(cur.p(0).x, 0.1f);
    EXPECT_EQ(cur.p(1).x, 0.3f);
    EXPECT_NEAR(cur.d(0).err, 0.01f, 1e-6);
    EXPECT_NE(std::string(msg).find("Dup=1 Predictor MeanErr=nan"), std::string::npos) << msg;
  }
  {
    /* A claimant moves to its free second candidate when that lowers the
     * total distance. */
    Step cur({{0, 0, 0}, {1, 0, 0}}), next({{0.45f, 0, 0}, {0.1f, 0, 0}});
    // Both predictions are nearest to detection 1, at 0.1 and 0.9. Prediction 0 keeps it, and
    // prediction 1 takes detection 0 at 0.55 instead.
    ASSERT_EQ(TrovaCoppieCorrector(&cur.t, nullptr, &next.t, msg, box, 1, 1.2f), 0);
    ASSERT_EQ(cur.t.p.n, 2u);
    EXPECT_EQ(cur.p(0).x, 0.1f);  /* prediction 0 got detection 1 */
    EXPECT_EQ(cur.p(1).x, 0.45f); /* prediction 1 got detection 0 */
    EXPECT_NE(std::string(msg).find("Dup=0"), std::string::npos);
  }
  {
    /* No candidates at all: every detection is new. */
    Step cur({{40, 40, 40}}), next({{0, 0, 0}, {5, 0, 0}});
    // The prediction at (40, 40, 40) is far from both detections, and its state -10 shows how the
    // slot is reported.
    cur.d(0).state = -10;
    ASSERT_EQ(TrovaCoppieCorrector(&cur.t, nullptr, &next.t, msg, box, 1, 1.0f), 0);
    ASSERT_EQ(cur.t.p.n, 2u);
    EXPECT_EQ(cur.t.nTrueBwd, 0u);
    EXPECT_EQ(cur.d(0).state, -9); /* the slot held a pop particle */
    EXPECT_EQ(cur.d(1).state, -1);
    EXPECT_NE(std::string(msg).find("MeanErr=nan   MaxErr=nan"), std::string::npos) << msg;
  }
}

TEST(TrackPairing, OrderingAfterPreviousStep) {
  std::vector<Pt> bp;
  for (int i = 0; i < 8; i++) bp.push_back({(float)i, 0, 0});
  Step a(std::vector<Pt>(6, Pt{0, 0, 0})), b(bp);
  // Linked b particles should move to the front in a's order: b5, b2, b7, b0. a's fwd then points
  // at their new indices 0 to 3.
  const int fwd[6] = {5, -1, 2, 7, -1, 0};
  for (int j = 0; j < 6; j++) {
    a.d(j).fwd = fwd[j];
    a.d(j).path = 100 + j;
  }
  b.d(3).bwd = 4; /* stale link: cleared */
  ASSERT_EQ(OrdinaBwd(&a.t, &b.t, 1, 1), 0);
  EXPECT_EQ(b.t.nTrueBwd, 4u);
  const float order[4] = {5, 2, 7, 0};
  const int newFwd[6] = {0, -1, 1, 2, -1, 3};
  for (int j = 0; j < 6; j++) EXPECT_EQ(a.d(j).fwd, newFwd[j]);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(b.p(i).x, order[i]);
    EXPECT_EQ(a.d(b.d(i).bwd).fwd, i);
    // Each moved b particle takes the path of its a partner.
    EXPECT_EQ(b.d(i).path, 100 + b.d(i).bwd);
  }
  for (int i = 4; i < 8; i++) EXPECT_EQ(b.d(i).bwd, -1);

  /* OrdinaB grows b when the moved particles fill it. */
  Step c(std::vector<Pt>(2, Pt{0, 0, 0})), d2({{7, 0, 0}, {8, 0, 0}});
  c.d(0).fwd = 1;
  c.d(1).fwd = 0;
  // Both capacities equal the 2 particles, so the move must grow them, here to 4.
  d2.t.p.nMax = d2.t.datiList.nMax = 2; /* full */
  ASSERT_EQ(ReAlloc_ParticlesTR(&d2.t), 0);
  ASSERT_EQ(OrdinaB(&c.t, &d2.t), 0);
  EXPECT_EQ(d2.p(0).x, 8.f);
  EXPECT_EQ(d2.p(1).x, 7.f);
  EXPECT_EQ(d2.t.nTrueBwd, 2u);
  EXPECT_EQ(d2.t.p.nMax, 4u);
  EXPECT_EQ(d2.t.datiList.nMax, 4u);
  EXPECT_EQ(d2.t.p.dati, d2.t.datiList.rec);
}

TEST(TrackPairing, PathsGhostsAndChecks) {
  /* A ring of 3 steps, 2 particles each, particle i linked to i. */
  std::vector<Step *> ring;
  for (int s = 0; s < 3; s++) ring.push_back(new Step({{0, 0, 0}, {1, 0, 0}}));
  std::vector<ParticlesTR> rt(3);
  Percorso paths;
  Init_Percorso(&paths);
  ring[0]->t.nTrueBwd = 0;
  ring[0]->t.nTrueTot = 2;
  // With nTrueBwd 0 and nTrueTot 2, one record is opened per particle, starting at frame 0 and at
  // the particle's index, with no end yet.
  ASSERT_EQ(Inserisci_New_Part_in_Percorso(&ring[0]->t, &paths, 0), 0);
  ASSERT_EQ(paths.n, 2u);
  EXPECT_EQ(paths.rec[1].firstFrame, 0);
  EXPECT_EQ(paths.rec[1].firstIdx, 1);
  EXPECT_EQ(paths.rec[1].lastFrame, -1);
  for (int s = 0; s < 3; s++)
    for (int i = 0; i < 2; i++) {
      if (s < 2) ring[s]->d(i).fwd = i;
      if (s > 0) ring[s]->d(i).bwd = i;
      ring[s]->d(i).path = i;
    }
  ring[2]->t.nTrueBwd = 2;
  // Closing at frame 2 fills lastFrame and lastIdx in each path's record.
  ASSERT_EQ(Inserisci_Fine_Percorso(&ring[2]->t, &paths, 2, 1), 0);
  EXPECT_EQ(paths.rec[0].lastFrame, 2);
  EXPECT_EQ(paths.rec[1].lastIdx, 1);
  // rt holds struct copies that share the ring's arrays, so later edits through ring show up in
  // rt.
  for (int s = 0; s < 3; s++) rt[s] = ring[s]->t;

  testing::internal::CaptureStdout();
  controllaPercorsi(rt.data(), &paths, 1, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ring[2]->d(1).path = 0;
  ring[1]->d(0).path = -1;
  testing::internal::CaptureStdout();
  // Two broken path numbers give one error line each, and a consistent ring prints nothing.
  controllaPercorsi(rt.data(), &paths, 1, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in particle #0 path=-1\nerror in particle #1 path=1 it=2\n");

  ring[1]->t.nTrueBwd = 2;
  ring[1]->t.nTrueTot = 2;
  ring[1]->d(0).path = 0;
  testing::internal::CaptureStdout();
  printCountParticles(&ring[1]->t, 1);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line, "nSx=2 nDx=2 nSxDx=2 nPoP=2 nOldPop=0 nFlagSx=0   nTrueBwd=2 nTrueTot=2 nTot=2 -- \n");

  EXPECT_EQ(dumCountPath(&ring[1]->t, &paths), 0); /* paths of 3 steps */
  paths.rec[0].lastFrame = 4;
  ring[1]->p(0).x = 99.f;
  ring[1]->d(1).path = -1;
  // Moving a path's recorded end and breaking a particle's path makes the count return 1.
  EXPECT_EQ(dumCountPath(&ring[1]->t, &paths), 1);
  for (Step *s : ring) delete s;
  DeAlloc_Percorso(&paths);

  /* Ghosts to the end: linked particles keep the front. */
  Step g({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
  const bool linked[6] = {true, false, true, false, false, true};
  for (int i = 0; i < 6; i++) {
    g.d(i).path = 7;
    if (linked[i]) g.d(i).fwd = 1;
  }
  // The three linked particles stay in the first three slots, in any order, and the three without
  // fwd move behind them with path cleared.
  EXPECT_EQ(SpostaGhostAllaFine(&g.t, 0), 3u);
  std::vector<float> front, back;
  for (int i = 0; i < 6; i++) {
    (i < 3 ? front : back).push_back(g.p(i).x);
    if (i >= 3) {
      EXPECT_EQ(g.d(i).path, -1);
    }
    EXPECT_EQ(g.d(i).fwd != -1, i < 3);
  }
  std::sort(front.begin(), front.end());
  EXPECT_EQ(front, (std::vector<float>{0, 2, 5}));
  g.t.nTrueTot = 3;
  g.d(4).err = 5.f;
  // Particles at or beyond nTrueTot = 3 get err reset to -1.
  Cancella_Dati_Part_Ghost(&g.t);
  EXPECT_EQ(g.d(4).err, -1.f);
  // Index 6 is past the 6 particles, so the swap is refused.
  EXPECT_EQ(ScambiaPa(&g.t, 0, 6), -1);
}

TEST(TrackPairing, TreesOverPointLists) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(0, 20);
  PosPart3D l;
  InitPosPart3D(&l);
  l.nMax = 300;
  ASSERT_EQ(ReAllocPosPart3D(&l), 0);
  for (int i = 0; i < 900; i++) l.pos[i] = u(rng);
  l.n = 300;
  KdNode *tree = nullptr;
  // A range end past n = 300, or an empty range from 10 to 10, is refused with -3.
  EXPECT_EQ(BuildTree_File(&tree, &l, 10, 301), -3);
  EXPECT_EQ(BuildTree_File(&tree, &l, 10, 10), -3);
  // The tree covers points 50 to 249, which lie at floats 150 to 749 of pos.
  ASSERT_EQ(BuildTree_File(&tree, &l, 50, 250), 0);
  for (int t = 0; t < 100; t++) {
    float q[3] = {u(rng), u(rng), u(rng)};
    float best = FLT_MAX;
    KdNode *nn = kd_nearest_Lib(tree, q, &best, 3);
    ASSERT_NE(nn, nullptr);
    float bf = FLT_MAX;
    for (int i = 50; i < 250; i++) bf = std::min(bf, kd_dist_sq(&l.pos[3 * i], q, 3));
    // The nearest search must find exactly the brute-force minimum squared distance over the same
    // range.
    EXPECT_EQ(best, bf);
    const float *hit = static_cast<float *>(nn->data);
    EXPECT_GE(hit, &l.pos[150]);
    EXPECT_LT(hit, &l.pos[750]);
  }
  kd_destroyTree(tree, nullptr);
  DeAllocPosPart3D(&l);

  KdPoint *pts = nullptr;
  // Four entries of three coordinates; entry 3 receives the point and l's address, which is only
  // stored and compared here.
  ASSERT_EQ(kdAllocList(&pts, 4, 3), 0);
  const float c[3] = {1, 2, 3};
  kdInsert3(pts, 3, c, &l);
  // kdReAllocList grows the list by 4 to a new size of 8, keeps entry 3 and leaves the added
  // entries zeroed.
  EXPECT_EQ(kdReAllocList(&pts, 4, 3), 8);
  EXPECT_EQ(pts[3].coords[2], 3.f);
  EXPECT_EQ(pts[3].data, &l);
  EXPECT_EQ(pts[7].coords[0], 0.f);
  kdDeAllocList(pts, 8);
}

}  // namespace
