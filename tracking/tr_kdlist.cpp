/* kd point arrays and kd-trees over point lists (see tracking/tracking.h). */
#include <float.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/amalloc.h"
#include "tracking/tracking.h"

namespace {
/* Thread budget of the tree builds: the processors online. */
int kyProcessorCount() {
  // Clamped to 1..1024; a failed query (-1) gives 1.
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : (n > 1024 ? 1024 : (int)n);
}
}  // namespace

extern "C" {

// Returns a 64-byte-aligned array of n points, each with its own zeroed coords of dim floats; n 0
// still allocates one empty element so *list is non-null.
int kdAllocList(KdPoint **list, long n, int dim) {
  if (!list || n < 0 || dim < 1) return TR_ERR_ARG;
  *list = nullptr;
  const size_t bytes = sizeof(KdPoint) * (size_t)(n > 0 ? n : 1);
  KdPoint *l = static_cast<KdPoint *>(handmade_aligned_malloc(bytes, 64));
  if (!l) return TR_ERR_MEMORY;
  // Zeroed pointers let kdDeAllocList free a partly built list.
  memset(l, 0, bytes);
  for (long i = 0; i < n; i++) {
    l[i].coords = static_cast<float *>(calloc((size_t)dim, sizeof(float)));
    if (!l[i].coords) {
      kdDeAllocList(l, i);
      return TR_ERR_MEMORY;
    }
  }
  *list = l;
  return 0;
}

// Doubles the list from n to 2n entries and returns 2n; new entries get fresh coords and null
// data. Returns -2n when the array cannot be resized, and TR_ERR_MEMORY, with the list freed and
// *list null, when a coords allocation fails.
int kdReAllocList(KdPoint **list, long n, int dim) {
  if (!list || !*list || n < 0 || dim < 1) return TR_ERR_ARG;
  const long n2 = 2 * n;
  KdPoint *l = static_cast<KdPoint *>(handmade_aligned_realloc(*list, sizeof(KdPoint) * (size_t)(n2 > 0 ? n2 : 1), 64));
  if (!l) return (int)-n2;
  *list = l;
  for (long i = n; i < n2; i++) {
    l[i].data = nullptr;
    l[i].coords = static_cast<float *>(calloc((size_t)dim, sizeof(float)));
    if (!l[i].coords) {
      kdDeAllocList(l, i);
      *list = nullptr;
      return TR_ERR_MEMORY;
    }
  }
  return (int)n2;
}

// n must be the number of entries whose coords were allocated.
void kdDeAllocList(KdPoint *list, long n) {
  if (!list) return;
  for (long i = 0; i < n; i++) free(list[i].coords);
  handmade_aligned_free(list);
}

// Copies into the entry's existing coords; data is stored as given.
void kdInsert(KdPoint *list, long i, const float *coords, void *data, int dim) {
  if (!list || !coords || i < 0) return;
  memcpy(list[i].coords, coords, sizeof(float) * (size_t)dim);
  list[i].data = data;
}

void kdInsert3(KdPoint *list, long i, const float *coords, void *data) { kdInsert(list, i, coords, data, 3); }

// Builds a tree over points first to last-1, each carrying as data the address of its floats in
// list->pos, inside the bounding box of those points; first 10 and last 15 give 5 points. *tree is
// null on every error.
int BuildTree_File(KdNode **tree, PosPart3D *list, unsigned first, unsigned last) {
  if (!tree) return TR_ERR_RANGE;
  *tree = nullptr;
  if (!list || last > list->n || first >= last || !list->pos) return TR_ERR_RANGE;
  const long n = (long)(last - first);
  KdPoint *pts = nullptr;
  if (kdAllocList(&pts, n, 3) != 0) return TR_ERR_MEMORY;
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (long i = 0; i < n; i++) {
    float *p = list->pos + 3 * ((size_t)first + (size_t)i);
    kdInsert3(pts, i, p, p);
    for (int k = 0; k < 3; k++) {
      if (p[k] < lo[k]) lo[k] = p[k];
      if (p[k] > hi[k]) hi[k] = p[k];
    }
  }
  *tree = kd_buildTree(pts, (size_t)n, nullptr, nullptr, lo, hi, 3, kyProcessorCount());
  kdDeAllocList(pts, n);
  return *tree ? 0 : TR_ERR_TREE;
}

}  // extern "C"
