/* kd-tree construction and destruction over POSIX threads (see
 * tracking/kdtree.h). */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tracking/kd_threads_priv.h"
#include "tracking/kdtree.h"

static_assert(sizeof(KdPoint) == 16, "KdPoint must be 16 bytes");

namespace {

// Returns a malloc'd copy of dim floats, or null when allocation fails; the caller frees it.
float *copyFloats(const float *src, int dim) {
  float *d = (float *)malloc(sizeof(float) * (size_t)dim);
  if (d) memcpy(d, src, sizeof(float) * (size_t)dim);
  return d;
}

// Adapts kd_doBuildTree to the void *(void *) form runPair takes; the returned pointer is the
// subtree root, or null on failure.
void *buildThreadMain(void *arg) { return kd_doBuildTree(static_cast<KdBuildArgs *>(arg)); }

/* Destroys a subtree on the calling thread. */
void *destroySerial(void *arg) {
  KdDestroyArgs *a = static_cast<KdDestroyArgs *>(arg);
  kd_destroyTree(a->node, a->freeData);
  return nullptr;
}

}  // namespace

extern "C" {

// Three-way comparison on coordinate param for pmergesort; a NaN on either side returns -1, since
// neither > nor == holds.
int _compPoints(const void *a, const void *b, int param) {
  const float ca = static_cast<const KdPoint *>(a)->coords[param];
  const float cb = static_cast<const KdPoint *>(b)->coords[param];
  if (ca > cb) return 1;
  if (ca == cb) return 0;
  return -1;
}

// calloc leaves left, right and data null; the node owns copies of the point's coordinates and of
// min and max, and on any failed allocation everything made so far is freed before returning null.
KdNode *kd_allocNode(KdPoint *points, size_t index, float *min, float *max, int axis, int dim) {
  KdNode *node = (KdNode *)calloc(1, sizeof(KdNode));
  if (!node) {
    perror("kd_allocNode (node): ");
    return nullptr;
  }
  node->location = copyFloats(points[index].coords, dim);
  if (!node->location) {
    perror("kd_allocNode (node->location): ");
    free(node);
    return nullptr;
  }
  node->min = copyFloats(min, dim);
  if (!node->min) {
    perror("kd_allocNode (node->min): ");
    free(node->location);
    free(node);
    return nullptr;
  }
  node->max = copyFloats(max, dim);
  if (!node->max) {
    perror("kd_allocNode (node->max): ");
    free(node->min);
    free(node->location);
    free(node);
    return nullptr;
  }
  node->axis = axis;
  return node;
}

KdBuildArgs *kd_buildArg(KdPoint *points, size_t n, KdCopyData copyData, KdFreeData freeData, float *min,
                         float *max, int depth, int threads, int dim) {
  // Only pointers are stored: min and max stay owned by the caller and must outlive the build of
  // this subtree.
  KdBuildArgs *a = (KdBuildArgs *)malloc(sizeof(KdBuildArgs));
  if (!a) {
    perror("kd_thread_data");
    return nullptr;
  }
  a->threads = threads;
  a->points = points;
  a->n = n;
  a->copyData = copyData;
  a->freeData = freeData;
  a->min = min;
  a->max = max;
  a->depth = depth;
  a->dim = dim;
  return a;
}

// Points are sorted along axis depth % dim (dim 3 at depth 4 gives axis 1); the node takes the
// median m = n / 2, the left task gets points [0, m) and the right [m, n), so the median also
// continues into the right subtree, e.g. n = 5 splits 2 and 3. Recursion ends only at single
// points, so data is set only on leaves, copied through copyData when given; inner nodes keep data
// null.
KdNode *kd_doBuildTree(KdBuildArgs *a) {
  if (!a || !a->points || a->n == 0 || a->dim < 1) return nullptr;
  const int dim = a->dim;
  const int axis = a->depth % dim;
  if (a->n == 1) {
    KdNode *leaf = kd_allocNode(a->points, 0, a->min, a->max, axis, dim);
    if (!leaf) return nullptr;
    leaf->data = a->copyData ? a->copyData(a->points[0].data) : a->points[0].data;
    return leaf;
  }
  if (!pmergesort(a->points, a->n, sizeof(KdPoint), _compPoints, axis, a->threads)) return nullptr;
  const size_t m = a->n / 2;
  KdNode *node = kd_allocNode(a->points, m, a->min, a->max, axis, dim);
  if (!node) return nullptr;
  const float split = a->points[m].coords[axis];

  // Each child's box is the parent's, with max (left) or min (right) on axis moved to split; these
  // arrays can be freed once the children exist because kd_allocNode copies bounds.
  float *tmpMax = copyFloats(a->max, dim);
  if (!tmpMax) {
    perror("kd_buildTree (tmpMax): ");
    kd_freeNode(node, nullptr);
    return nullptr;
  }
  float *tmpMin = copyFloats(a->min, dim);
  if (!tmpMin) {
    perror("kd_buildTree (tmpMin): ");
    free(tmpMax);
    kd_freeNode(node, nullptr);
    return nullptr;
  }
  tmpMax[axis] = split;
  tmpMin[axis] = split;
  // Each side gets half the threads; below 2 the halves are built one after the other on this
  // thread, the right one only if the left succeeded.
  const int childThreads = a->threads / 2;
  KdBuildArgs *task[2];
  task[0] = kd_buildArg(a->points, m, a->copyData, a->freeData, a->min, tmpMax, a->depth + 1, childThreads, dim);
  task[1] = task[0] ? kd_buildArg(a->points + m, a->n - m, a->copyData, a->freeData, tmpMin, a->max, a->depth + 1,
                                  childThreads, dim)
                    : nullptr;
  KdNode *child[2] = {nullptr, nullptr};
  if (task[0] && task[1]) {
    if (a->threads < 2) {
      child[0] = kd_doBuildTree(task[0]);
      if (child[0]) child[1] = kd_doBuildTree(task[1]);
    } else {
      void *args[2] = {task[0], task[1]};
      void *res[2] = {nullptr, nullptr};
      kytrack::runPair(buildThreadMain, buildThreadMain, args, res);
      child[0] = static_cast<KdNode *>(res[0]);
      child[1] = static_cast<KdNode *>(res[1]);
    }
  }
  free(task[0]);
  free(task[1]);
  free(tmpMin);
  free(tmpMax);
  // Partial subtrees are torn down; their data is freed only when copyData made copies, otherwise
  // it still belongs to the caller.
  if (!child[0] || !child[1]) {
    kd_destroyTree(child[0], a->copyData ? a->freeData : nullptr);
    kd_destroyTree(child[1], a->copyData ? a->freeData : nullptr);
    kd_freeNode(node, nullptr);
    return nullptr;
  }
  node->left = child[0];
  node->right = child[1];
  return node;
}

// Root entry at depth 0; min and max bound all points and are copied into nodes, not kept.
KdNode *kd_buildTree(KdPoint *points, size_t n, KdCopyData copyData, KdFreeData freeData, float *min, float *max,
                     int dim, int threads) {
  if (!points || n == 0 || !min || !max || dim < 1) return nullptr;
  KdBuildArgs *a = kd_buildArg(points, n, copyData, freeData, min, max, 0, threads, dim);
  if (!a) return nullptr;
  KdNode *root = kd_doBuildTree(a);
  free(a);
  return root;
}

// Frees one node's arrays and, when freeData is given, its data; children are left to the caller.
void kd_freeNode(KdNode *node, KdFreeData freeData) {
  if (!node) return;
  free(node->location);
  free(node->min);
  free(node->max);
  if (freeData && node->data) freeData(node->data);
  free(node);
}

// Post-order, so children are freed before the node that points to them.
void kd_destroyTree(KdNode *node, KdFreeData freeData) {
  if (!node) return;
  kd_destroyTree(node->left, freeData);
  kd_destroyTree(node->right, freeData);
  kd_freeNode(node, freeData);
}

void *kd_destroyTreeWrapper(void *args) {
  KdDestroyArgs *a = static_cast<KdDestroyArgs *>(args);
  if (a) kd_destroyTreeLinux(a->node, a->freeData, a->threads);
  return nullptr;
}

// With 2 or more threads the left subtree goes to kd_destroyTreeWrapper, which keeps splitting
// with half the threads, and the right to destroySerial; this node is freed last, after runPair
// returns.
void kd_destroyTreeLinux(KdNode *node, KdFreeData freeData, int threads) {
  if (!node) return;
  if (threads < 2) {
    kd_destroyTree(node, freeData);
    return;
  }
  KdDestroyArgs sub[2] = {{node->left, freeData, threads / 2}, {node->right, freeData, threads / 2}};
  void *args[2] = {sub[0].node ? &sub[0] : nullptr, sub[1].node ? &sub[1] : nullptr};
  kytrack::runPair(kd_destroyTreeWrapper, destroySerial, args);
  kd_freeNode(node, freeData);
}

}  // extern "C"
