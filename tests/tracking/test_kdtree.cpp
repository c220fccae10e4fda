/*
 * Checks a min-max heap, two comparator-driven sorts and a kd-tree against plain references: a
 * std::multiset, std::stable_sort and brute-force distances. The heap uses slots from index 1 with
 * slot 0 unused, so size is one more than the number of items. kd-tree queries return their hits
 * in such a heap: each item's data points to a leaf KdNode, and its key is a squared distance, or
 * -1 for box hits. Leaves carry the data pointer of their point, and a heap returned by one query
 * is passed into the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "tracking/kdtree.h"

namespace {

/* ---------------------------------------------------------------------- */
/* Min-max heap                                                           */
/* ---------------------------------------------------------------------- */

PQItem *newItem(float key, void *data = nullptr) {
  // Each item is its own malloc block, matching the free pqinsert applies to an item it rejects.
  // The queue keeps the pointer, and removal hands the same item back.
  PQItem *it = static_cast<PQItem *>(malloc(sizeof(PQItem)));
  it->data = data;
  it->key = key;
  it->unused = 0;
  return it;
}

/* Checks the min-max order of every slot against its whole subtree. */
bool heapOrdered(const PQueue *q) {
  // A slot whose floorLog2 is odd lies on a max level. Every descendant, not only each child, must
  // be no greater there, and no smaller on min levels. The stack walks the whole subtree of each
  // slot, so the check is costly.
  for (unsigned i = 1; i < q->size; i++) {
    const bool maxLevel = is_max_level(i) == 1;
    std::vector<unsigned> stack = {2 * i, 2 * i + 1};
    while (!stack.empty()) {
      const unsigned j = stack.back();
      stack.pop_back();
      if (j >= q->size) continue;
      if (maxLevel ? q->slots[j]->key > q->slots[i]->key : q->slots[j]->key < q->slots[i]->key) return false;
      stack.push_back(2 * j);
      stack.push_back(2 * j + 1);
    }
  }
  return true;
}

TEST(MinMaxHeap, SmallSequenceGivesMinAndMaxInOrder) {
  // A zero request gives the default 100 slots. Size 1 means empty because slot 0 is never used,
  // and growth 2 is the factor applied when the queue is full.
  PQueue *q = pqinit(nullptr, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->capacity, 100u);
  EXPECT_EQ(q->size, 1u);
  EXPECT_FLOAT_EQ(q->growth, 2.0f);
  for (float k : {5.f, 1.f, 9.f, 3.f, 7.f}) ASSERT_EQ(pqinsert(q, newItem(k)), 1);
  PQItem *it = nullptr;
  ASSERT_NE(pqpeek_min(q, &it), nullptr);
  EXPECT_EQ(it->key, 1.f);
  ASSERT_NE(pqpeek_max(q, &it), nullptr);
  EXPECT_EQ(it->key, 9.f);
  // pqremove_max returns null once the queue is empty, which ends the loop below.
  std::vector<float> got;
  while (pqremove_max(q, &it)) got.push_back(it->key);
  EXPECT_EQ(got, (std::vector<float>{9, 7, 5, 3, 1}));
  EXPECT_EQ(q->size, 1u);
  EXPECT_EQ(pqremove_min(q, &it), nullptr);
  EXPECT_EQ(pqpeek_max(q, &it), nullptr);
  pqfree(&q);
  EXPECT_EQ(q, nullptr);
}

TEST(MinMaxHeap, OneItemAndTiesAndHelpers) {
  PQueue *q = pqinit(nullptr, 4);
  PQItem *it = nullptr;
  pqinsert(q, newItem(2.f));
  // With one item the root is also the maximum. With two items the maximum is the only child, slot
  // 2. With three equal keys the later child, slot 3, is picked.
  EXPECT_EQ(get_max_index(q), 1u);
  ASSERT_NE(pqremove_min(q, &it), nullptr);
  EXPECT_EQ(it->key, 2.f);
  EXPECT_EQ(q->size, 1u);
  EXPECT_EQ(pqremove_max(q, &it), nullptr);
  pqinsert(q, newItem(4.f));
  pqinsert(q, newItem(4.f));
  EXPECT_EQ(get_max_index(q), 2u);
  pqinsert(q, newItem(4.f));
  EXPECT_EQ(get_max_index(q), 3u);
  pqfree(&q);

  // Slot i lies on level floorLog2(i), so slots 1 and 4 are on min levels and slot 3 on a max
  // level. floorLog2(0) is -1.
  EXPECT_EQ(floorLog2(0), -1);
  EXPECT_EQ(floorLog2(1), 0);
  EXPECT_EQ(floorLog2(7), 2);
  EXPECT_EQ(floorLog2(8), 3);
  EXPECT_EQ(is_max_level(1), 0);
  EXPECT_EQ(is_max_level(3), 1);
  EXPECT_EQ(is_max_level(4), 0);
  EXPECT_EQ(get_max_index(nullptr), 0u);
  EXPECT_EQ(reallocPq(nullptr, 10), -2);
  EXPECT_EQ(pqinsert(nullptr, newItem(1.f)), 0); /* the item is freed */
}

TEST(MinMaxHeap, InitReusesOrGrowsAndInsertGrowsKeepingItems) {
  PQueue *q = pqinit(nullptr, 100);
  for (int i = 0; i < 10; i++) pqinsert(q, newItem((float)i));
  // A request no larger than the current capacity only empties the queue and keeps its buffer.
  PQueue *same = pqinit(q, 50); /* only emptied */
  EXPECT_EQ(same, q);
  EXPECT_EQ(q->size, 1u);
  EXPECT_EQ(q->capacity, 100u);

  // 99 items fill all 100 slots. The next insert grows the capacity to 100 * 2 + 1 = 201. The
  // following 101 items, 201 in all and needing 202 slots, grow it to 201 * 2 + 1 = 403.
  for (int i = 0; i < 99; i++) ASSERT_EQ(pqinsert(q, newItem((float)i, (void *)(intptr_t)(i + 1))), 1);
  EXPECT_EQ(q->capacity, 100u);
  ASSERT_EQ(pqinsert(q, newItem(99.f, (void *)(intptr_t)100)), 1);
  EXPECT_EQ(q->capacity, 201u);
  EXPECT_TRUE(heapOrdered(q));
  for (int i = 0; i < 101; i++) pqinsert(q, newItem((float)(100 + i), (void *)(intptr_t)(101 + i)));
  EXPECT_EQ(q->capacity, 403u);
  PQItem *it;
  for (int i = 0; i < 201; i++) {
    ASSERT_NE(pqremove_min(q, &it), nullptr);
    EXPECT_EQ(it->key, (float)i);
    EXPECT_EQ((intptr_t)it->data, i + 1); /* payload travels with its key */
  }
  /* A larger request regrows an existing queue keeping its cells. */
  pqinsert(q, newItem(3.f));
  // Regrowing still empties the queue, so size is back to 1.
  ASSERT_EQ(pqinit(q, 1000), q);
  EXPECT_EQ(q->capacity, 1000u);
  EXPECT_EQ(q->size, 1u);
  EXPECT_EQ(reallocPq(q, 10), 0); /* would shrink: left as it is */
  EXPECT_EQ(q->capacity, 1000u);
  pqfree(&q);
}

TEST(MinMaxHeap, TinyGrowthStillGrows) {
  // A calloc'd queue gives pqinit a zeroed block with its own growth. Multiplying by 0.1 alone
  // would shrink the capacity, yet all 50 inserts succeed from a capacity of 2.
  PQueue *q = static_cast<PQueue *>(calloc(1, sizeof(PQueue)));
  q->growth = 0.1f;
  ASSERT_EQ(pqinit(q, 2), q);
  for (int i = 0; i < 50; i++) ASSERT_EQ(pqinsert(q, newItem((float)(50 - i))), 1);
  PQItem *it;
  ASSERT_NE(pqpeek_min(q, &it), nullptr);
  EXPECT_EQ(it->key, 1.f);
  pqfree(&q);
}

TEST(MinMaxHeap, RandomInsertsAndDeletesMatchSortedOrder) {
  // Seeded, so runs repeat. Half the steps insert, and always when empty; 20% remove the minimum
  // and 30% the maximum. After each step both ends must match the multiset. Keys are halves of
  // 0..200, so duplicates are frequent.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> op(0, 9);
  std::uniform_int_distribution<int> key(0, 200); /* many duplicates */
  PQueue *q = pqinit(nullptr, 3);
  std::multiset<float> ref;
  PQItem *it;
  for (int step = 0; step < 20000; step++) {
    const int o = op(rng);
    if (o < 5 || ref.empty()) {
      const float k = (float)key(rng) * 0.5f;
      ASSERT_EQ(pqinsert(q, newItem(k)), 1);
      ref.insert(k);
    } else if (o < 7) {
      ASSERT_NE(pqremove_min(q, &it), nullptr);
      EXPECT_EQ(it->key, *ref.begin());
      ref.erase(ref.begin());
    } else {
      ASSERT_NE(pqremove_max(q, &it), nullptr);
      EXPECT_EQ(it->key, *ref.rbegin());
      ref.erase(std::prev(ref.end()));
    }
    ASSERT_EQ(q->size - 1, ref.size());
    if (!ref.empty()) {
      ASSERT_NE(pqpeek_min(q, &it), nullptr);
      ASSERT_EQ(it->key, *ref.begin());
      ASSERT_NE(pqpeek_max(q, &it), nullptr);
      ASSERT_EQ(it->key, *ref.rbegin());
    }
    // The full subtree check is costly, so it runs only every 997 steps.
    if (step % 997 == 0) {
      ASSERT_TRUE(heapOrdered(q));
    }
  }
  pqfree(&q);
}

/* ---------------------------------------------------------------------- */
/* Sorts                                                                  */
/* ---------------------------------------------------------------------- */

struct Rec {
  int key;
  int seq;
};

// Both keys are divided by the parameter, so a sort must pass it through unchanged. With 1 the
// keys compare as they are.
int cmpRec(const void *a, const void *b, int param) {
  const int ka = static_cast<const Rec *>(a)->key / param, kb = static_cast<const Rec *>(b)->key / param;
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

/* A 40-byte element exercises the 32- and 8-byte exchange paths. */
struct Big {
  double key;
  char pad[31];
  char tag;
};

int cmpBig(const void *a, const void *b, int) {
  const double ka = static_cast<const Big *>(a)->key, kb = static_cast<const Big *>(b)->key;
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// For each size, including 0 and the small sizes, five inputs are made: random, ascending,
// descending, all equal, and drawn from six keys.
std::vector<std::vector<int>> sortInputs(std::mt19937 &rng) {
  std::vector<std::vector<int>> out;
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 31u, 1000u, 4099u}) {
    std::vector<int> r(n), s(n), v(n), c(n, 42), d(n);
    std::uniform_int_distribution<int> u(-1000000, 1000000), few(0, 5);
    for (size_t i = 0; i < n; i++) {
      r[i] = u(rng);
      s[i] = (int)i;
      v[i] = (int)(n - i);
      d[i] = few(rng);
    }
    out.push_back(r);
    out.push_back(s);
    out.push_back(v);
    out.push_back(c);
    out.push_back(d);
  }
  return out;
}

// qsortR is compared on keys only, since it need not keep equal keys in order. pmergesort must
// return 1 for every thread budget and give the same keys as std::stable_sort.
TEST(ParSort, QuicksortAndMergeSortEqualStdSort) {
  std::mt19937 rng(11);
  for (const auto &in : sortInputs(rng)) {
    std::vector<Rec> ref(in.size());
    for (size_t i = 0; i < in.size(); i++) ref[i] = {in[i], (int)i};
    std::stable_sort(ref.begin(), ref.end(), [](const Rec &a, const Rec &b) { return a.key < b.key; });

    std::vector<Rec> a(in.size());
    for (size_t i = 0; i < in.size(); i++) a[i] = {in[i], (int)i};
    qsortR(a.data(), a.size(), sizeof(Rec), cmpRec, 1);
    for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(a[i].key, ref[i].key) << "n=" << in.size();

    for (int threads : {1, 2, 3, 4, 8}) {
      std::vector<Rec> b(in.size());
      for (size_t i = 0; i < in.size(); i++) b[i] = {in[i], (int)i};
      ASSERT_EQ(pmergesort(b.data(), b.size(), sizeof(Rec), cmpRec, 1, threads), 1);
      for (size_t i = 0; i < b.size(); i++) ASSERT_EQ(b[i].key, ref[i].key) << "n=" << in.size() << " t=" << threads;
    }
  }
}

TEST(ParSort, ParameterIsPassedToComparator) {
  /* Keys compared on key / 10: the order is by tens only. */
  std::vector<Rec> a = {{35, 0}, {12, 1}, {19, 2}, {3, 3}, {27, 4}, {10, 5}};
  qsortR(a.data(), a.size(), sizeof(Rec), cmpRec, 10);
  for (size_t i = 1; i < a.size(); i++) EXPECT_LE(a[i - 1].key / 10, a[i].key / 10);
}

TEST(ParSort, MergeKeepsOrderOfEqualKeysAcrossHalves) {
  /* Leaves of one element each (budget 8 on 8 elements): every comparison
   * is a merge, so the sort is fully stable. */
  std::vector<Rec> a = {{1, 0}, {0, 1}, {1, 2}, {0, 3}, {1, 4}, {0, 5}, {1, 6}, {0, 7}};
  ASSERT_EQ(pmergesort(a.data(), a.size(), sizeof(Rec), cmpRec, 1, 8), 1);
  std::vector<int> seq;
  for (const Rec &r : a) seq.push_back(r.seq);
  // The zeros keep their input order 1, 3, 5, 7 and the ones 0, 2, 4, 6.
  EXPECT_EQ(seq, (std::vector<int>{1, 3, 5, 7, 0, 2, 4, 6}));
}

TEST(ParSort, WideElementsAndTinyInputs) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Big> v(777);
  for (size_t i = 0; i < v.size(); i++) {
    v[i].key = u(rng);
    std::fill(std::begin(v[i].pad), std::end(v[i].pad), (char)i);
    v[i].tag = (char)i;
  }
  std::vector<Big> w = v;
  // cmpBig ignores its parameter, so 0 causes no division.
  qsortR(v.data(), v.size(), sizeof(Big), cmpBig, 0);
  ASSERT_EQ(pmergesort(w.data(), w.size(), sizeof(Big), cmpBig, 0, 4), 1);
  for (size_t i = 1; i < v.size(); i++) {
    ASSERT_LE(v[i - 1].key, v[i].key);
    ASSERT_EQ(v[i].key, w[i].key);
    ASSERT_EQ(v[i].pad[30], v[i].tag); /* elements moved whole */
  }
  /* n = 0 and n = 1 touch nothing (a null base is fine for 0). */
  qsortR(nullptr, 0, 4, cmpRec, 1);
  EXPECT_EQ(pmergesort(nullptr, 0, sizeof(Rec), cmpRec, 1, 4), 1);
  Rec one = {5, 9};
  qsortR(&one, 1, sizeof(Rec), cmpRec, 1);
  EXPECT_EQ(one.key, 5);
}

/* ---------------------------------------------------------------------- */
/* kd-tree                                                                */
/* ---------------------------------------------------------------------- */

struct Cloud {
  int dim;
  std::vector<float> coords;
  std::vector<int> ids;
  std::vector<KdPoint> pts;
  std::vector<float> lo, hi;
  // Points are uniform in [-10, 10]. With dupEvery, a point with i % dupEvery == 1 copies the
  // previous one exactly. Points with i % 7 == 3 get x = 1.5, so many share one split value. pts
  // points into coords and ids, so a copied Cloud must repoint them. lo and hi form the bounding
  // box given to kd_buildTree.
  Cloud(size_t n, int d, std::mt19937 &rng, int dupEvery = 0) : dim(d), coords(n * d), ids(n), pts(n) {
    std::uniform_real_distribution<float> u(-10, 10);
    for (size_t i = 0; i < n; i++) {
      for (int k = 0; k < d; k++) {
        coords[i * d + k] = (dupEvery && i % dupEvery == 1) ? coords[(i - 1) * d + k] : u(rng);
        if (dupEvery && k == 0 && i % 7 == 3) coords[i * d] = 1.5f; /* shared split values */
      }
      ids[i] = (int)i;
    }
    lo.assign(d, FLT_MAX);
    hi.assign(d, -FLT_MAX);
    for (size_t i = 0; i < n; i++) {
      pts[i].coords = &coords[i * d];
      pts[i].data = &ids[i];
      for (int k = 0; k < d; k++) {
        lo[k] = std::min(lo[k], coords[i * d + k]);
        hi[k] = std::max(hi[k], coords[i * d + k]);
      }
    }
  }
  // Gives the squared Euclidean distance, the measure the kd queries report as keys.
  float d2(size_t i, const float *q) const {
    float s = 0;
    for (int k = 0; k < dim; k++) {
      const float t = coords[i * dim + k] - q[k];
      s += t * t;
    }
    return s;
  }
};

// The leaf's data is the point's own pointer, here the address of its id.
int leafId(const KdNode *n) { return *static_cast<const int *>(n->data); }

// Walks the tree in order and collects the ids of childless nodes, the leaves.
void collectLeaves(const KdNode *n, std::vector<int> &out) {
  if (!n) return;
  collectLeaves(n->left, out);
  if (!n->left && !n->right) out.push_back(leafId(n));
  collectLeaves(n->right, out);
}

// For each duplicate pattern and thread budget, builds a 1500-point tree and checks that each
// point sits in exactly one leaf. It then runs 300 queries against sorted brute-force distances.
// Queries range over [-11, 11], slightly beyond the cloud, and every fifth lies on a data point,
// where the nearest distance is 0.
TEST(KdTree, QueriesEqualBruteForce) {
  std::mt19937 rng(3);
  for (int dupEvery : {0, 2}) {
    for (int threads : {1, 8}) {
      Cloud c(1500, 3, rng, dupEvery);
      KdNode *root =
          kd_buildTree(c.pts.data(), c.pts.size(), nullptr, nullptr, c.lo.data(), c.hi.data(), 3, threads);
      ASSERT_NE(root, nullptr);
      std::vector<int> leaves;
      collectLeaves(root, leaves);
      std::sort(leaves.begin(), leaves.end());
      ASSERT_EQ(leaves.size(), c.ids.size());
      for (size_t i = 0; i < leaves.size(); i++) ASSERT_EQ(leaves[i], (int)i); /* every point in one leaf */

      std::uniform_real_distribution<float> u(-11, 11);
      for (int t = 0; t < 300; t++) {
        float q[3] = {u(rng), u(rng), u(rng)};
        if (t % 5 == 0) std::copy(&c.coords[(t % 100) * 3], &c.coords[(t % 100) * 3 + 3], q); /* on a point */
        std::vector<float> all(c.ids.size());
        for (size_t i = 0; i < all.size(); i++) all[i] = c.d2(i, q);
        std::vector<float> sorted = all;
        std::sort(sorted.begin(), sorted.end());

        float best = FLT_MAX;
        KdNode *nn = kd_nearest_Lib(root, q, &best, 3);
        ASSERT_NE(nn, nullptr);
        EXPECT_EQ(all[leafId(nn)], sorted[0]);
        EXPECT_EQ(best, sorted[0]);

        float bound = FLT_MAX;
        // With q = 4 the heap holds the four nearest leaves, their keys being the four smallest
        // distances.
        PQueue *h = kd_qnearest(root, q, &bound, 4, 3, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->size - 1, 4u);
        PQItem *it;
        for (int k = 0; k < 4; k++) {
          ASSERT_NE(pqremove_min(h, &it), nullptr);
          EXPECT_EQ(it->key, sorted[k]);
          EXPECT_EQ(all[leafId(static_cast<KdNode *>(it->data))], it->key);
        }

        // r2 lies just above the 21st smallest distance, so at least 21 leaves fall inside. The
        // radius test is strict, d < r2.
        float r2 = sorted[20] + 1e-3f;
        h = kd_range(root, q, &r2, 3, h);
        ASSERT_NE(h, nullptr);
        const size_t expect = (size_t)std::count_if(all.begin(), all.end(), [&](float d) { return d < r2; });
        EXPECT_EQ(h->size - 1, expect);
        while (pqremove_min(h, &it)) EXPECT_LT(all[leafId(static_cast<KdNode *>(it->data))], r2);

        float lo[3], hi[3];
        for (int k = 0; k < 3; k++) {
          lo[k] = q[k] - 3.f;
          hi[k] = q[k] + 2.f;
        }
        // The box runs from q - 3 to q + 2 on each axis, bounds inclusive.
        h = kd_ortRangeSearch(root, lo, hi, 3, h);
        ASSERT_NE(h, nullptr);
        std::vector<int> got, want;
        while (pqremove_min(h, &it)) {
          EXPECT_EQ(it->key, -1.0f);
          got.push_back(leafId(static_cast<KdNode *>(it->data)));
        }
        for (size_t i = 0; i < c.ids.size(); i++) {
          bool in = true;
          for (int k = 0; k < 3; k++) in = in && lo[k] <= c.coords[i * 3 + k] && c.coords[i * 3 + k] <= hi[k];
          if (in) want.push_back((int)i);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        pqfree(&h);
      }
      // Destroyed with the same thread budget and no free function, since the payloads are the
      // cloud's own ids.
      kd_destroyTreeLinux(root, nullptr, threads);
    }
  }
}

TEST(KdTree, SmallTreesAndBoundaries) {
  float p0[2] = {3.f, 1.f}, p1[2] = {1.f, 5.f};
  int id0 = 0, id1 = 1;
  float lo[2] = {0, 0}, hi[2] = {10, 10};
  KdPoint one[1] = {{p0, &id0}};
  KdNode *r = kd_buildTree(one, 1, nullptr, nullptr, lo, hi, 2, 4);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->left, nullptr);
  EXPECT_EQ(r->data, &id0);
  kd_destroyTree(r, nullptr);

  KdPoint two[2] = {{p0, &id0}, {p1, &id1}};
  // The split is on axis 0 at the larger x, 3, with p1 (x = 1) on the left and p0 on the right.
  // The split value bounds both children's boxes.
  r = kd_buildTree(two, 2, nullptr, nullptr, lo, hi, 2, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->axis, 0);
  EXPECT_EQ(r->location[0], 3.f); /* split at the larger coordinate */
  EXPECT_EQ(r->left->data, &id1);
  EXPECT_EQ(r->right->data, &id0);
  EXPECT_EQ(r->left->max[0], 3.f);
  EXPECT_EQ(r->right->min[0], 3.f);

  /* A query on the split coordinate goes right first and finds p0 there. */
  float q[2] = {3.f, 3.f};
  float d2 = FLT_MAX;
  // From (3, 3), p0 lies 0 + 4 = 4 away and p1 4 + 4 = 8, so the right leaf wins with d2 = 4.
  EXPECT_EQ(kd_nearest_Lib(r, q, &d2, 2), r->right);
  EXPECT_EQ(d2, 4.f);

  /* Strict radius; inclusive boxes. */
  float r2 = 0.f;
  // Radius 0 around p0 finds nothing, because distance 0 is not strictly below 0, and size 1 is an
  // empty heap. The degenerate box p1..p1 then finds p1.
  PQueue *h = kd_range(r, p0, &r2, 2, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->size, 1u);
  h = kd_ortRangeSearch(r, p1, p1, 2, h);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->size, 2u);
  EXPECT_EQ(h->slots[1]->data, r->left);

  /* q-nearest with q = 1 over two candidates: the bound becomes the kept one. */
  float b = FLT_MAX;
  h = kd_qnearest(r, q, &b, 1, 2, h);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->size, 2u);
  EXPECT_EQ(b, 4.f);
  pqfree(&h);

  // A null point is never inside. With zero dimensions any rectangle counts as inside. A null
  // point's distance is -1, and an empty point set builds no tree.
  EXPECT_EQ(kd_isPointInRect(nullptr, lo, hi, 2), 0);
  EXPECT_EQ(kd_isRectInRect(r, lo, hi, 0), 1);
  EXPECT_EQ(kd_dist_sq(nullptr, p0, 2), -1.0f);
  EXPECT_EQ(kd_buildTree(two, 0, nullptr, nullptr, lo, hi, 2, 1), nullptr);
  kd_destroyTree(r, nullptr);
}

std::atomic<int> allocCount{0};
// Copies a payload for a tree that owns its data and counts live copies. The counter is atomic so
// the count stays exact from any thread.
void *copyId(void *p) {
  allocCount++;
  int *c = static_cast<int *>(malloc(sizeof(int)));
  *c = *static_cast<int *>(p);
  return c;
}
void freeId(void *p) {
  allocCount--;
  free(p);
}

// Tree a is built on one thread with copied payloads, and tree b with eight threads and borrowed
// ones. b's pointers are redirected because the copied vectors still point into a. The walk
// compares both trees node by node, so the shape must not depend on the thread budget.
TEST(KdTree, SameShapeForAnyBudgetAndOwnedPayloads) {
  std::mt19937 rng(9);
  Cloud a(257, 3, rng);
  Cloud b = a;
  for (size_t i = 0; i < b.pts.size(); i++) {
    b.pts[i].coords = &b.coords[i * 3];
    b.pts[i].data = &b.ids[i];
  }
  allocCount = 0;
  KdNode *t1 = kd_buildTree(a.pts.data(), a.pts.size(), copyId, freeId, a.lo.data(), a.hi.data(), 3, 1);
  KdNode *t8 = kd_buildTree(b.pts.data(), b.pts.size(), nullptr, nullptr, b.lo.data(), b.hi.data(), 3, 8);
  ASSERT_TRUE(t1 && t8);
  // One copy is made per point.
  EXPECT_EQ(allocCount, 257);
  std::vector<std::pair<const KdNode *, const KdNode *>> st = {{t1, t8}};
  while (!st.empty()) {
    auto [x, y] = st.back();
    st.pop_back();
    ASSERT_EQ(!x, !y);
    if (!x) continue;
    ASSERT_EQ(x->axis, y->axis);
    for (int k = 0; k < 3; k++) ASSERT_EQ(x->location[k], y->location[k]);
    if (x->data) {
      ASSERT_EQ(leafId(x), leafId(y));
    }
    st.push_back({x->left, y->left});
    st.push_back({x->right, y->right});
  }
  // Destroying with freeId releases every copy, bringing the count back to 0.
  kd_destroyTreeLinux(t1, freeId, 4);
  EXPECT_EQ(allocCount, 0);
  kd_destroyTree(t8, nullptr);
}

}  // namespace
