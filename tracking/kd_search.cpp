/* kd-tree searches, box tests and dumps (see tracking/kdtree.h). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "tracking/kdtree.h"

namespace {

// Leaves are the nodes with no children; in a built tree, inner nodes always have both children
// set.
inline bool isLeaf(const KdNode *n) { return !n->left && !n->right; }

/* Squared gap from the query to the box of the far child along the split
 * axis of its parent. */
inline float axisGap2(const KdNode *far, const float *query, int axis) {
  // Gap along one axis to the nearer face of the far child's box, e.g. query 5 with box [7, 12]
  // gives min(2, 7) = 2, so 4 is returned.
  const float a = fabsf(query[axis] - far->min[axis]);
  const float b = fabsf(query[axis] - far->max[axis]);
  const float g = kd_min(a, b);
  return g * g;
}

/* Results of an insertion, passed on by the recursive searches: kSearchOk
 * (go on); kItemNotMade, the item could not be made (heap intact);
 * kHeapReleased, pqinsert failed (the heap has been released by it). */
constexpr int kSearchOk = 1, kItemNotMade = 0, kHeapReleased = -1;

// On success pqinsert takes ownership of the malloc'ed item, so it is never freed here; unused is
// zeroed so the whole cell has defined contents.
int insertItem(PQueue *heap, KdNode *node, float key, const char *what) {
  PQItem *it = (PQItem *)malloc(sizeof(PQItem));
  if (!it) {
    perror(what);
    return kItemNotMade;
  }
  it->data = node;
  it->key = key;
  it->unused = 0;
  // A failed pqinsert has already released the queue, so kHeapReleased tells finish not to free it
  // a second time.
  return pqinsert(heap, it) ? kSearchOk : kHeapReleased;
}

// Descends the near side first so that *dist2 shrinks early, then visits the far child only when
// its box gap is still below the current bound.
int doQnearest(KdNode *node, const float *query, float *dist2, unsigned q, int dim, PQueue *heap) {
  if (!node) return kSearchOk;
  if (isLeaf(node)) {
    const float d = kd_dist_sq(node->location, const_cast<float *>(query), dim);
    if (d < *dist2) {
      const int r = insertItem(heap, node, d, "kd_doQnearest: ");
      if (r != kSearchOk) return r;
      // size - 1 is the number of items held. With q = 3, the fourth insertion makes size 5 and 4
      // > 3, so the farthest item is dropped and *dist2 tightens to the largest key left. Until
      // then *dist2 keeps the caller's value.
      if (heap->size - 1 > q) {
        PQItem *out;
        pqremove_max(heap, &out);
        PQItem *mx;
        *dist2 = pqpeek_max(heap, &mx) ? mx->key : 0.0f;
      }
    }
    return kSearchOk;
  }
  const int axis = node->axis;
  // A coordinate equal to the split goes right, where the build puts points[n/2] and the points
  // after it.
  KdNode *nearC = query[axis] < node->location[axis] ? node->left : node->right;
  KdNode *farC = nearC == node->left ? node->right : node->left;
  int r = doQnearest(nearC, query, dist2, q, dim, heap);
  if (r != kSearchOk) return r;
  if (farC && axisGap2(farC, query, axis) < *dist2) r = doQnearest(farC, query, dist2, q, dim, heap);
  return r;
}

// The same pruning as doQnearest, but with a fixed bound r2, so every leaf strictly inside the
// radius is kept.
int doRange(KdNode *node, const float *query, float r2, int dim, PQueue *heap) {
  if (!node) return kSearchOk;
  if (isLeaf(node)) {
    const float d = kd_dist_sq(node->location, const_cast<float *>(query), dim);
    if (d < r2) return insertItem(heap, node, d, "kd_doRange:");
    return kSearchOk;
  }
  const int axis = node->axis;
  KdNode *nearC = query[axis] < node->location[axis] ? node->left : node->right;
  KdNode *farC = nearC == node->left ? node->right : node->left;
  int r = doRange(nearC, query, r2, dim, heap);
  if (r != kSearchOk) return r;
  if (farC && axisGap2(farC, query, axis) < r2) r = doRange(farC, query, r2, dim, heap);
  return r;
}

// In-order walk, so leaves reach the heap left subtree first, all with key -1.0.
int insertResTree(KdNode *node, PQueue *heap) {
  if (!node) return kSearchOk;
  int r = insertResTree(node->left, heap);
  if (r != kSearchOk) return r;
  if (isLeaf(node)) {
    r = insertItem(heap, node, -1.0f, "kd_insertResTree: ");
    if (r != kSearchOk) return r;
  }
  return insertResTree(node->right, heap);
}

// Tests only the children of node, so the caller must handle a root that is itself a leaf. A child
// box wholly inside [lo, hi] inserts its whole subtree without per-point tests.
int doOrtRange(KdNode *node, float *lo, float *hi, int dim, PQueue *heap) {
  KdNode *child[2] = {node->left, node->right};
  for (KdNode *c : child) {
    if (!c) continue;
    int r = kSearchOk;
    if (kd_isRectInRect(c, lo, hi, dim)) {
      r = insertResTree(c, heap);
    } else if (kd_rectOverlapsRect(c, lo, hi, dim)) {
      if (isLeaf(c)) {
        if (kd_isPointInRect(c, lo, hi, dim)) r = insertItem(heap, c, -1.0f, "kd_insertResTree: ");
      } else {
        r = doOrtRange(c, lo, hi, dim, heap);
      }
    }
    if (r != kSearchOk) return r;
  }
  return kSearchOk;
}

/* Ends a search: releases the heap unless pqinsert already did. */
PQueue *finish(int r, PQueue *heap) {
  if (r == kSearchOk) return heap;
  if (r == kItemNotMade) pqfree(&heap);
  return nullptr;
}

}  // namespace

extern "C" {

float kd_min(float a, float b) { return a < b ? a : b; }

float kd_dist_sq(float *a, float *b, int dim) {
  // A null point yields -1.0, which is below any non-negative bound.
  if (!a || !b) return float(KDT_ERR_NULL_POINT);
  float s = 0.0f;
  for (int i = 0; i < dim; i++) {
    const float d = a[i] - b[i];
    s += d * d;
  }
  return s;
}

int kd_isPointInRect(KdNode *node, float *lo, float *hi, int dim) {
  if (!node) return 0;
  for (int i = 0; i < dim; i++)
    if (!(lo[i] <= node->location[i] && node->location[i] <= hi[i])) return 0;
  return 1;
}

int kd_isRectInRect(KdNode *node, float *lo, float *hi, int dim) {
  if (!node) return 0;
  for (int i = 0; i < dim; i++)
    if (!(node->min[i] >= lo[i] && node->max[i] <= hi[i])) return 0;
  return 1;
}

int kd_rectOverlapsRect(KdNode *node, float *lo, float *hi, int dim) {
  if (!node) return 0;
  for (int i = 0; i < dim; i++)
    if (!(node->min[i] <= hi[i] && node->max[i] >= lo[i])) return 0;
  return 1;
}

// Each inner node has both children, so recursion reaches a leaf on the near side, which is
// returned as the first candidate.
KdNode *kd_nearest_Lib(KdNode *node, float *query, float *dist2, int dim) {
  if (!node) return nullptr;
  const int axis = node->axis;
  KdNode *nearC = query[axis] < node->location[axis] ? node->left : node->right;
  KdNode *farC = nearC == node->left ? node->right : node->left;
  KdNode *best = nearC ? kd_nearest_Lib(nearC, query, dist2, dim) : node;
  const float d = kd_dist_sq(best->location, query, dim);
  if (d < *dist2) *dist2 = d;
  if (!farC || !(axisGap2(farC, query, axis) < *dist2)) return best;
  KdNode *cand = kd_nearest_Lib(farC, query, dist2, dim);
  const float dc = kd_dist_sq(cand->location, query, dim);
  // A far-side candidate wins only when strictly closer than the near-side best; on a tie the near
  // leaf is kept.
  if (dc < d) {
    if (dc < *dist2) *dist2 = dc;
    return cand;
  }
  return best;
}

PQueue *kd_qnearest(KdNode *root, float *query, float *dist2, unsigned q, int dim, PQueue *heap) {
  // q + 2 slots cover slot 0, q results and the one extra item held before the farthest is
  // removed.
  heap = pqinit(heap, q + 2);
  if (!heap) return nullptr;
  // Null inputs return the prepared, empty heap rather than nullptr.
  if (!root || !query || !dist2) return heap;
  return finish(doQnearest(root, query, dist2, q, dim, heap), heap);
}

PQueue *kd_range(KdNode *root, float *query, float *r2, int dim, PQueue *heap) {
  heap = pqinit(heap, 0);
  if (!heap) return nullptr;
  if (!root || !query || !r2) return heap;
  return finish(doRange(root, query, *r2, dim, heap), heap);
}

PQueue *kd_ortRangeSearch(KdNode *root, float *lo, float *hi, int dim, PQueue *heap) {
  heap = pqinit(heap, 0);
  if (!heap) return nullptr;
  if (!root || !lo || !hi) return heap;
  int r = kSearchOk;
  // A single-leaf tree has no children for doOrtRange to test, so its point is checked here.
  if (isLeaf(root)) {
    if (kd_isPointInRect(root, lo, hi, dim)) r = insertItem(heap, root, -1.0f, "kd_insertResTree: ");
  } else {
    r = doOrtRange(root, lo, hi, dim, heap);
  }
  return finish(r, heap);
}

int kd_insertResTree(KdNode *node, PQueue *heap) {
  if (!heap) return 0;
  const int r = insertResTree(node, heap);
  // A 0 may mean pqinsert failed and released the heap, which then must not be used.
  return r == kSearchOk ? 1 : 0;
}

void kd_printNode(KdNode *node, void (*printData)(void *)) {
  if (!node) {
    fprintf(stderr, "Node is empty.\n");
    return;
  }
  // Only coordinates 0 and 1 are printed, so the dump fits two-dimensional trees.
  printf("Node %p at (%f, %f)\n", (void *)node, node->location[0], node->location[1]);
  printf("Split axis: %d\n", node->axis);
  printf("Corners: (%f, %f)\t(%f, %f)\n", node->min[0], node->min[1], node->max[0], node->max[1]);
  printf("Children: %p\t%p\n", (void *)node->left, (void *)node->right);
  if (printData && node->data)
    printData(node->data);
  else
    printf("Data: %p\n", node->data);
  printf("\n");
}

void kd_printTree(KdNode *root) {
  if (!root) return;
  kd_printTree(root->left);
  // In-order walk that prints leaves only, giving the points in left-to-right tree order.
  if (isLeaf(root)) printf("%f\t%f\n", root->location[0], root->location[1]);
  kd_printTree(root->right);
}

}  // extern "C"
