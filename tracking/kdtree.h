/* Kovra - kd-tree, min-max heap and parallel sorts of the 3D tracking code.
 *
 * All functions have C linkage and are exported; nothing else in the library
 * calls them except the particle pairing of tracking/tracking.h.
 *
 * ======================================================================
 * Min-max heap (PQueue)
 * ======================================================================
 * A double-ended priority queue of 16-byte items keyed by a float: the
 * smallest and the largest item can both be read and removed in O(log n).
 *
 *   PQItem   { data, key }: data is the caller's pointer (the kd-tree stores
 *            the leaf found), key the squared distance (-1.0 for box
 *            searches); 4 trailing bytes are unused.
 *   PQueue   { size, capacity, growth, slots }:
 *            size      index of the next free slot; items live in slots
 *                      1 .. size-1 (size 1: empty);
 *            capacity  number of slots, slot 0 included (capacity-1 items
 *                      fit before the queue grows);
 *            growth    factor of growth of a full queue (0 becomes 2.0 in
 *                      pqinit);
 *            slots     one heap block: capacity slot pointers followed by
 *                      capacity 16-byte item cells.  Every slot points to
 *                      its own cell; items move by exchanging slot pointers.
 *                      When the block grows every cell keeps its contents
 *                      and every slot keeps its cell.
 *   Heap order: slot 1 is the root, the children of slot i are 2i and 2i+1;
 *   even levels (floorLog2(i) even) are min levels, odd levels max levels.
 *
 *   pqinit(q, capacity)   q NULL: a new zeroed header is made.  A queue whose
 *                         capacity is non-zero and not below the request is
 *                         only emptied.  Otherwise growth 0 becomes 2.0 and
 *                         the block is resized to capacity slots (100 when
 *                         0 is asked).  Returns the queue; NULL when memory
 *                         runs out (a queue passed in is then released,
 *                         block and header).  A header passed in must have
 *                         been zeroed or made by pqinit.
 *   pqinsert(q, item)     copies *item into the next slot and restores the
 *                         heap order; the item is a malloc'ed block that the
 *                         queue takes over and frees (on every path, also
 *                         when the call fails).  A full queue first grows to
 *                         floor(size*growth + 1) slots (at least one more
 *                         slot, whatever growth says).  1; 0 for a NULL
 *                         queue or when memory runs out (the queue is then
 *                         released, block and header, and must not be used).
 *   pqremove_min(q, out), pqremove_max(q, out)
 *                         remove the smallest / largest item; *out receives
 *                         its cell, valid until the next pqinsert.  Return
 *                         out, or NULL for a NULL or empty queue.
 *   pqpeek_min(q, out), pqpeek_max(q, out)
 *                         *out receives the cell of the smallest / largest
 *                         item; out, or NULL.
 *   pqfree(&q)            frees block and header; q set to NULL.
 *   reallocPq(q, cap)     resizes the block to cap slots when cap exceeds the
 *                         current capacity, else to floor(size*growth + 1);
 *                         a size that would not exceed the current capacity
 *                         leaves the queue as it is (it never shrinks, so no
 *                         item is lost).  0; KDT_ERR_MEMORY (-1) out of
 *                         memory (queue unchanged); KDT_ERR_NULL_QUEUE (-2)
 *                         NULL queue.
 *   get_max_index(q)      slot of the largest item: 1 with one item, 2 with
 *                         two, else 2 or 3 by the larger key (3 on a tie); 0
 *                         for a NULL or empty queue.
 *   floorLog2(v)          floor(log2 v); -1 for 0.
 *   is_max_level(i)       1 when slot i lies on a max level, 0 on a min level,
 *                         -1 for slot 0.
 *   bubble_up, bubble_up_min, bubble_up_max, trickle_down, trickle_down_min,
 *   trickle_down_max, pq_get_min_child_index, pq_get_max_child_index,
 *   pq_swap_nodes         the steps of insertion and removal (slot indices
 *                         out of 1 .. size-1 are ignored).
 *   A queue is used by one thread at a time.
 *
 * ======================================================================
 * Parallel merge sort and quicksort
 * ======================================================================
 * Comparator: cmp(a, b, param) < 0, 0, > 0 as a is before, equal to or after
 * b; param is passed through unchanged (the kd-tree passes the split axis).
 *
 *   pmergesort(base, n, size, cmp, param, threads)
 *                 stable merge sort of n elements of size bytes in place.
 *                 With a budget of t >= 2 threads every task splits its range
 *                 in halves sorted by two new joinable POSIX threads with
 *                 half the budget each (rounded down), then merges them
 *                 through one shared work array; ranges with a budget of 1
 *                 are sorted by qsortR.  Equal keys keep their order across
 *                 the merges (the qsortR leaves themselves are not stable).
 *                 Returns 1; 0 when the work array cannot be made ("malloc"
 *                 through perror, array unchanged).  A thread that cannot be
 *                 started is reported ("pthread_create" through perror) and
 *                 its half is sorted on the calling thread instead, so the
 *                 result is always sorted.
 *   mergesort_t(a)  sorts the range of one task (the thread routine); 0.
 *   pm_buildparams(a, base, scratch, lo, n, size, cmp, param, threads)
 *                 fills a task.
 *   qsortR(base, n, size, cmp, param)
 *                 in-place quicksort (median of three from 6 elements up,
 *                 ranges below 4 elements left to a final insertion sort).
 *   qst(lo, hi, param)
 *                 one quicksort pass over the byte range [lo, hi) with the
 *                 element size and comparator of the qsortR call running on
 *                 the same thread (outside a qsortR call: those of the last
 *                 call on this thread; nothing is done before any).
 *   Process-wide state: none.  The element size, the two thresholds and the
 *   comparator belong to each qsortR call (kept per thread while it runs),
 *   so concurrent sorts on other threads, such as the leaves of one merge
 *   level, never disturb each other.
 *
 * ======================================================================
 * kd-tree
 * ======================================================================
 * Indexes points of dim >= 1 coordinates.  Every point lives in a leaf;
 * inner nodes hold the median point's coordinates as split position and
 * the bounding box of their subtree.
 *
 *   KdPoint  { coords (dim floats), data (caller's payload) }.
 *   KdNode   { location, min, max (own copies of dim floats), axis (= depth
 *            mod dim), data (payload of a leaf, NULL in inner nodes), left,
 *            right (both NULL in a leaf, both set in an inner node) }.
 *
 *   kd_buildTree(points, n, copyData, freeData, min, max, dim, threads)
 *          builds the tree of n >= 1 points inside the box [min, max] (the
 *          box must contain every point for the box search to be exact;
 *          the nearest and radius searches are exact with any box).  At
 *          each level the points are sorted along axis = depth mod dim with
 *          pmergesort, the node takes points[n/2] as split point, the left
 *          child gets points[0 .. n/2-1] and the right child the rest; with
 *          a thread budget of 2 or more both children are built on two new
 *          joinable POSIX threads with half the budget each (a thread that
 *          cannot be started: that subtree is built on the calling thread).
 *          Reorders the points array; coordinates are copied.  A leaf's
 *          payload is copyData(point.data), or point.data when copyData is
 *          NULL.  Returns the root; NULL for n = 0, dim < 1, NULL arrays or
 *          exhausted memory (reported through perror; everything made is
 *          freed).
 *   kd_buildArg(...)      a new build task (NULL with "kd_thread_data").
 *   kd_doBuildTree(a)     builds one subtree.
 *   kd_allocNode(points, index, min, max, axis, dim)
 *                         a node with copies of points[index].coords and of
 *                         the box; NULL on exhausted memory.
 *   kd_destroyTree(node, freeData)
 *                         frees a subtree, children first: each node's
 *                         coordinate arrays, then its payload through
 *                         freeData (when given and the payload is not NULL),
 *                         then the node.
 *   kd_freeNode(node, freeData)     frees one node the same way.
 *   kd_destroyTreeLinux(node, freeData, threads)
 *                         the same; with a budget of 2 or more both
 *                         subtrees are freed by two joined threads with half
 *                         the budget each.
 *
 * Searches (read-only; several may run at once on one tree, each with its
 * own heap and distance variable).  Results are PQItems whose data is the
 * leaf node and whose key is the squared distance (-1.0 for box searches).
 *   kd_nearest_Lib(root, query, dist2, dim)
 *          the nearest leaf; *dist2 (set by the caller, e.g. to FLT_MAX) is
 *          lowered to the squared distances found.  When no leaf is closer
 *          than the initial *dist2 a leaf is still returned (the first one
 *          reached): test its distance.  NULL for a NULL root.
 *   kd_qnearest(root, query, dist2, q, dim, heap)
 *          the q nearest leaves closer than *dist2; heap is (re)prepared
 *          with pqinit(heap, q + 2) (NULL: a new queue).  Once more than q
 *          candidates were met the farthest is dropped and *dist2 becomes
 *          the largest key held.  Returns the heap, NULL after releasing it
 *          on failure.
 *   kd_range(root, query, r2, dim, heap)
 *          every leaf with squared distance strictly below *r2; heap
 *          prepared with pqinit(heap, 0).  Heap, or NULL (released).
 *   kd_ortRangeSearch(root, lo, hi, dim, heap)
 *          every leaf with lo[i] <= location[i] <= hi[i] on every axis; heap
 *          prepared with pqinit(heap, 0).  Heap, or NULL (released).
 *   kd_insertResTree(node, heap)
 *          inserts every leaf of a subtree with key -1.0 (left subtree
 *          first); 1, or 0 ("kd_insertResTree: " through perror).
 *   kd_isPointInRect, kd_isRectInRect, kd_rectOverlapsRect (node, lo, hi, dim)
 *          location inside [lo, hi]; the node's box inside [lo, hi]; the
 *          node's box meeting [lo, hi] (all inclusive).  NULL node: 0;
 *          dim < 1: 1.
 *   kd_dist_sq(a, b, dim)   sum of squared differences in single precision;
 *                           -1.0 (KDT_ERR_NULL_POINT) when a or b is NULL.
 *   kd_min(a, b)            the smaller float.
 *   kd_printNode(node, printData), kd_printTree(root)
 *          text dumps of two-dimensional trees to the standard output
 *          ("Node is empty." goes to the error stream).
 */
#ifndef KOVRA_KDTREE_H
#define KOVRA_KDTREE_H

#include <stddef.h>
#include <stdint.h>

#include "core/kovra_types.h"

/* ---- Error codes ------------------------------------------------------ */
#define KDT_ERR_MEMORY (-1)     /* reallocPq: no memory for the larger block (queue unchanged) */
#define KDT_ERR_NULL_QUEUE (-2) /* reallocPq: a NULL queue */
#define KDT_ERR_NULL_POINT (-1) /* kd_dist_sq: a NULL point (returned as -1.0) */

KY_EXTERN_C_BEGIN

/* ---- min-max heap ------------------------------------------------------ */
typedef struct PQItem {
  void *data;
  float key;
  int32_t unused;
} PQItem;

typedef struct PQueue {
  uint32_t size;
  uint32_t capacity;
  float growth;
  PQItem **slots;
} PQueue;

KY_EXPORT PQueue *pqinit(PQueue *q, unsigned capacity);
KY_EXPORT int pqinsert(PQueue *q, PQItem *item);
KY_EXPORT PQItem **pqremove_min(PQueue *q, PQItem **out);
KY_EXPORT PQItem **pqremove_max(PQueue *q, PQItem **out);
KY_EXPORT PQItem **pqpeek_min(PQueue *q, PQItem **out);
KY_EXPORT PQItem **pqpeek_max(PQueue *q, PQItem **out);
KY_EXPORT void pqfree(PQueue **q);
KY_EXPORT int reallocPq(PQueue *q, unsigned capacity);
KY_EXPORT unsigned get_max_index(PQueue *q);
KY_EXPORT int floorLog2(unsigned v);
KY_EXPORT int is_max_level(unsigned i);
KY_EXPORT void bubble_up(PQueue *q, unsigned i);
KY_EXPORT void bubble_up_min(PQueue *q, unsigned i);
KY_EXPORT void bubble_up_max(PQueue *q, unsigned i);
KY_EXPORT void trickle_down(PQueue *q, unsigned i);
KY_EXPORT void trickle_down_min(PQueue *q, unsigned i);
KY_EXPORT void trickle_down_max(PQueue *q, unsigned i);
KY_EXPORT unsigned pq_get_min_child_index(PQueue *q, unsigned i);
KY_EXPORT unsigned pq_get_max_child_index(PQueue *q, unsigned i);
KY_EXPORT void pq_swap_nodes(PQueue *q, int a, int b);

/* ---- sorts ------------------------------------------------------------- */
typedef int (*KyCmpParam)(const void *a, const void *b, int param);

typedef struct MergeSortArgs {
  void *base;
  void *scratch;
  size_t lo;
  size_t n;
  size_t size;
  KyCmpParam cmp;
  int32_t param;
  int32_t threads;
} MergeSortArgs;

KY_EXPORT int pmergesort(void *base, size_t n, size_t size, KyCmpParam cmp, int param, int threads);
KY_EXPORT int mergesort_t(MergeSortArgs *a);
KY_EXPORT void pm_buildparams(MergeSortArgs *a, void *base, void *scratch, size_t lo, size_t n, size_t size,
                              KyCmpParam cmp, int param, int threads);
KY_EXPORT void qsortR(void *base, size_t n, size_t size, KyCmpParam cmp, int param);
KY_EXPORT void qst(char *lo, char *hi, int param);

/* ---- kd-tree ----------------------------------------------------------- */
typedef struct KdPoint {
  float *coords;
  void *data;
} KdPoint;

typedef struct KdNode {
  float *location;
  float *min;
  float *max;
  int32_t axis;
  void *data;
  struct KdNode *left;
  struct KdNode *right;
} KdNode;

typedef void *(*KdCopyData)(void *);
typedef void (*KdFreeData)(void *);

typedef struct KdBuildArgs {
  int32_t threads;
  KdPoint *points;
  size_t n;
  KdCopyData copyData;
  KdFreeData freeData;
  float *min;
  float *max;
  int32_t depth;
  int32_t dim;
} KdBuildArgs;

typedef struct KdDestroyArgs {
  KdNode *node;
  KdFreeData freeData;
  int32_t threads;
} KdDestroyArgs;

/* Comparator of two KdPoints on coordinate param: 1, 0 or -1. */
KY_EXPORT int _compPoints(const void *a, const void *b, int param);

KY_EXPORT KdNode *kd_buildTree(KdPoint *points, size_t n, KdCopyData copyData, KdFreeData freeData, float *min,
                               float *max, int dim, int threads);
KY_EXPORT KdBuildArgs *kd_buildArg(KdPoint *points, size_t n, KdCopyData copyData, KdFreeData freeData, float *min,
                                   float *max, int depth, int threads, int dim);
KY_EXPORT KdNode *kd_doBuildTree(KdBuildArgs *a);
KY_EXPORT KdNode *kd_allocNode(KdPoint *points, size_t index, float *min, float *max, int axis, int dim);
KY_EXPORT void kd_destroyTree(KdNode *node, KdFreeData freeData);
KY_EXPORT void kd_freeNode(KdNode *node, KdFreeData freeData);
KY_EXPORT void kd_destroyTreeLinux(KdNode *node, KdFreeData freeData, int threads);
KY_EXPORT void *kd_destroyTreeWrapper(void *args);

KY_EXPORT KdNode *kd_nearest_Lib(KdNode *root, float *query, float *dist2, int dim);
KY_EXPORT PQueue *kd_qnearest(KdNode *root, float *query, float *dist2, unsigned q, int dim, PQueue *heap);
KY_EXPORT PQueue *kd_range(KdNode *root, float *query, float *r2, int dim, PQueue *heap);
KY_EXPORT PQueue *kd_ortRangeSearch(KdNode *root, float *lo, float *hi, int dim, PQueue *heap);
KY_EXPORT int kd_insertResTree(KdNode *node, PQueue *heap);
KY_EXPORT int kd_isPointInRect(KdNode *node, float *lo, float *hi, int dim);
KY_EXPORT int kd_isRectInRect(KdNode *node, float *lo, float *hi, int dim);
KY_EXPORT int kd_rectOverlapsRect(KdNode *node, float *lo, float *hi, int dim);
KY_EXPORT float kd_dist_sq(float *a, float *b, int dim);
KY_EXPORT float kd_min(float a, float b);
KY_EXPORT void kd_printNode(KdNode *node, void (*printData)(void *));
KY_EXPORT void kd_printTree(KdNode *root);

KY_EXTERN_C_END

#endif /* KOVRA_KDTREE_H */
