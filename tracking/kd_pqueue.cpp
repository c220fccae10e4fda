/* Min-max heap of 16-byte items keyed by a float (see tracking/kdtree.h). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tracking/kdtree.h"

static_assert(sizeof(PQItem) == 16, "PQItem must be 16 bytes");

namespace {

// Slots hold pointers to cells; heap operations reorder only these pointers, so a cell never moves
// except when resizeBlock relocates the whole block.
inline float keyAt(const PQueue *q, unsigned i) { return q->slots[i]->key; }

/* Resizes the block of q to newCap slots (newCap > current capacity, or an
 * empty queue).  The old cells are moved to the new cell area keeping their
 * index, the slot pointers are remapped to them, and the new slots point at
 * the new cells in order.  false when memory runs out (queue unchanged). */
bool resizeBlock(PQueue *q, uint32_t newCap) {
  const size_t cell = sizeof(PQItem);
  const size_t slotBytes = sizeof(PQItem *) + cell;
  // Rejects a capacity whose pointer-plus-cell block would overflow size_t.
  if (newCap == 0 || (size_t)newCap > SIZE_MAX / slotBytes) return false;
  const uint32_t oldCap = q->slots ? q->capacity : 0;
  /* Cell index of every old slot, taken before the block moves. */
  char *oldBlock = (char *)q->slots;
  // Cell indices are taken before realloc, because realloc may move the block and leave the old
  // slot pointers dangling.
  uint32_t *cellIdx = nullptr;
  if (oldCap > 0) {
    cellIdx = (uint32_t *)malloc(sizeof(uint32_t) * oldCap);
    if (!cellIdx) return false;
    const char *oldCells = oldBlock + sizeof(PQItem *) * oldCap;
    for (uint32_t i = 0; i < oldCap; i++)
      cellIdx[i] = (uint32_t)(((const char *)q->slots[i] - oldCells) / cell);
  }
  char *blk = (char *)realloc(oldBlock, slotBytes * newCap);
  if (!blk) {
    free(cellIdx);
    return false;
  }
  char *newCells = blk + sizeof(PQItem *) * newCap;
  // The cell area now starts after newCap pointers, later than before, and the two ranges can
  // overlap, hence memmove: with 8-byte pointers, oldCap 2 and newCap 5, 32 cell bytes move from
  // offset 16 to 40.
  if (oldCap > 0) memmove(newCells, blk + sizeof(PQItem *) * oldCap, cell * oldCap);
  PQItem **slots = (PQItem **)blk;
  for (uint32_t i = 0; i < oldCap; i++) slots[i] = (PQItem *)(newCells + cell * cellIdx[i]);
  for (uint32_t i = oldCap; i < newCap; i++) {
    slots[i] = (PQItem *)(newCells + cell * i);
    memset(slots[i], 0, cell);
  }
  free(cellIdx);
  q->slots = slots;
  q->capacity = newCap;
  return true;
}

// Frees the struct as well, even one the caller passed to pqinit; pqinit and pqinsert call this on
// failure.
void releaseQueue(PQueue *q) {
  if (!q) return;
  free(q->slots);
  free(q);
}

/* Capacity of a full queue after growth: floor(size*growth + 1), at least
 * one more slot; 0 when it cannot be represented. */
uint32_t grownCapacity(const PQueue *q) {
  // Size 100 with growth 2 gives 201; a growth of 1 or less still yields capacity + 1.
  const double g = (double)((float)q->size * q->growth + 1.0f);
  uint64_t c = (g > 0.0 && g < 4294967295.0) ? (uint64_t)g : 0;
  if (c <= q->capacity) c = (uint64_t)q->capacity + 1;
  return c > UINT32_MAX ? 0 : (uint32_t)c;
}

}  // namespace

extern "C" {

// Index of the highest set bit: 1 gives 0, 5 gives 2, 0 gives -1.
int floorLog2(unsigned v) {
  if (v == 0) return -1;
  int r = 0;
  while (v >>= 1) r++;
  return r;
}

// Slot 1 is level 0; levels alternate min (even, returns 0) and max (odd, returns 1), so slots 2–3
// are max and 4–7 min; slot 0 gives -1.
int is_max_level(unsigned i) {
  const int l = floorLog2(i);
  return l < 0 ? -1 : (l & 1);
}

// Slot 0 and indices at or past size are ignored silently; only the pointers swap.
void pq_swap_nodes(PQueue *q, int a, int b) {
  if (!q || a < 1 || b < 1 || (unsigned)a >= q->size || (unsigned)b >= q->size) return;
  PQItem *t = q->slots[a];
  q->slots[a] = q->slots[b];
  q->slots[b] = t;
}

// A passed-in q is read as is, so it must be zeroed or already initialised. If its block is large
// enough it is only emptied (size 1, slot 0 unused); otherwise growth defaults to 2 and capacity
// to 100 when 0 is asked.
PQueue *pqinit(PQueue *q, unsigned capacity) {
  if (!q) {
    q = (PQueue *)calloc(1, sizeof(PQueue));
    if (!q) return nullptr;
  }
  if (q->capacity != 0 && q->capacity >= capacity && q->slots) {
    q->size = 1;
    return q;
  }
  if (q->growth == 0.0f) q->growth = 2.0f;
  const uint32_t cap = capacity ? capacity : 100;
  if (!resizeBlock(q, cap)) {
    releaseQueue(q);
    return nullptr;
  }
  q->size = 1;
  return q;
}

// A request not above the current capacity grows to size × growth + 1 instead when that is larger:
// size 10, growth 2, capacity 20 grows to 21. Capacity never shrinks.
int reallocPq(PQueue *q, unsigned capacity) {
  if (!q) return KDT_ERR_NULL_QUEUE;
  uint32_t cap = capacity;
  if (capacity <= q->capacity) {
    const double g = (double)((float)q->size * q->growth + 1.0f);
    cap = (g > 0.0 && g < 4294967295.0) ? (uint32_t)g : 0;
    if (cap <= q->capacity) return 0; /* never shrink: no item is lost */
  }
  return resizeBlock(q, cap) ? 0 : KDT_ERR_MEMORY;
}

// The grandparent i / 4 lies on the same kind of level, so the walk stays on min levels (max
// levels in bubble_up_max).
void bubble_up_min(PQueue *q, unsigned i) {
  while (i >= 4 && keyAt(q, i) < keyAt(q, i / 4)) {
    pq_swap_nodes(q, (int)i, (int)(i / 4));
    i /= 4;
  }
}

void bubble_up_max(PQueue *q, unsigned i) {
  while (i >= 4 && keyAt(q, i) > keyAt(q, i / 4)) {
    pq_swap_nodes(q, (int)i, (int)(i / 4));
    i /= 4;
  }
}

// A new key on a min level that exceeds its max-level parent is swapped there and rises among max
// levels; otherwise it rises among min levels, and on max levels the roles flip. Slot 1 has no
// parent, hence i >= 2.
void bubble_up(PQueue *q, unsigned i) {
  if (!q || i < 1 || i >= q->size) return;
  if (is_max_level(i) == 0) {
    if (i >= 2 && keyAt(q, i) > keyAt(q, i / 2)) {
      pq_swap_nodes(q, (int)i, (int)(i / 2));
      bubble_up_max(q, i / 2);
    } else {
      bubble_up_min(q, i);
    }
  } else {
    if (keyAt(q, i) < keyAt(q, i / 2)) {
      pq_swap_nodes(q, (int)i, (int)(i / 2));
      bubble_up_min(q, i / 2);
    } else {
      bubble_up_max(q, i);
    }
  }
}

/* Slot of the smallest (largest) key among the existing children and
 * grandchildren of i, scanned 2i, 2i+1, 4i .. 4i+3, replaced only by a
 * strictly smaller (greater) key; 0 when i has no child. */
unsigned pq_get_min_child_index(PQueue *q, unsigned i) {
  if (!q || i < 1 || (uint64_t)2 * i >= q->size) return 0;
  const uint64_t cand[6] = {2ull * i, 2ull * i + 1, 4ull * i, 4ull * i + 1, 4ull * i + 2, 4ull * i + 3};
  unsigned m = (unsigned)cand[0];
  for (int k = 1; k < 6; k++)
    if (cand[k] < q->size && keyAt(q, (unsigned)cand[k]) < keyAt(q, m)) m = (unsigned)cand[k];
  return m;
}

unsigned pq_get_max_child_index(PQueue *q, unsigned i) {
  if (!q || i < 1 || (uint64_t)2 * i >= q->size) return 0;
  const uint64_t cand[6] = {2ull * i, 2ull * i + 1, 4ull * i, 4ull * i + 1, 4ull * i + 2, 4ull * i + 3};
  unsigned m = (unsigned)cand[0];
  for (int k = 1; k < 6; k++)
    if (cand[k] < q->size && keyAt(q, (unsigned)cand[k]) > keyAt(q, m)) m = (unsigned)cand[k];
  return m;
}

// When the smallest of the children and grandchildren is a child, one swap finishes; when it is a
// grandchild, the moved key may then exceed the max-level node between them, which is swapped back
// before continuing from m.
void trickle_down_min(PQueue *q, unsigned i) {
  if (!q) return;
  while (i >= 1 && (uint64_t)2 * i < q->size) {
    const unsigned m = pq_get_min_child_index(q, i);
    if (m < 4 * i) { /* a child */
      if (keyAt(q, m) < keyAt(q, i)) pq_swap_nodes(q, (int)i, (int)m);
      return;
    }
    if (!(keyAt(q, m) < keyAt(q, i))) return;
    pq_swap_nodes(q, (int)i, (int)m);
    if (keyAt(q, m) > keyAt(q, m / 2)) pq_swap_nodes(q, (int)m, (int)(m / 2));
    i = m;
  }
}

// Mirror of trickle_down_min for max levels.
void trickle_down_max(PQueue *q, unsigned i) {
  if (!q) return;
  while (i >= 1 && (uint64_t)2 * i < q->size) {
    const unsigned m = pq_get_max_child_index(q, i);
    if (m < 4 * i) {
      if (keyAt(q, m) > keyAt(q, i)) pq_swap_nodes(q, (int)i, (int)m);
      return;
    }
    if (!(keyAt(q, m) > keyAt(q, i))) return;
    pq_swap_nodes(q, (int)i, (int)m);
    if (keyAt(q, m) < keyAt(q, m / 2)) pq_swap_nodes(q, (int)m, (int)(m / 2));
    i = m;
  }
}

void trickle_down(PQueue *q, unsigned i) {
  if (!q || i < 1 || i >= q->size) return;
  if (is_max_level(i) == 0)
    trickle_down_min(q, i);
  else
    trickle_down_max(q, i);
}

// Takes ownership of item: its contents are copied into the cell behind slot size and item is
// freed, on failure too. Returns 1 on success; 0 when an argument is missing or growth fails, and
// in the latter case the whole queue has been released.
int pqinsert(PQueue *q, PQItem *item) {
  if (!q || !item || !q->slots) {
    free(item);
    return 0;
  }
  if (q->size >= q->capacity) {
    const uint32_t cap = grownCapacity(q);
    if (cap == 0 || !resizeBlock(q, cap)) {
      free(item);
      releaseQueue(q);
      return 0;
    }
  }
  *q->slots[q->size] = *item;
  free(item);
  q->size++;
  bubble_up(q, q->size - 1);
  return 1;
}

// The maximum is the root only with one item; otherwise it is the larger of slots 2 and 3, with a
// tie going to 3.
unsigned get_max_index(PQueue *q) {
  if (!q || q->size <= 1) return 0;
  if (q->size == 2) return 1;
  if (q->size == 3) return 2;
  return keyAt(q, 2) > keyAt(q, 3) ? 2 : 3;
}

// *out points at a cell inside the queue, not a copy; null is returned when the queue is empty.
PQItem **pqpeek_min(PQueue *q, PQItem **out) {
  if (!q || !out || q->size <= 1) return nullptr;
  *out = q->slots[1];
  return out;
}

PQItem **pqpeek_max(PQueue *q, PQItem **out) {
  const unsigned k = get_max_index(q);
  if (k == 0 || !out) return nullptr;
  *out = q->slots[k];
  return out;
}

// The removed cell is swapped to the old last slot rather than copied, so *out stays readable, but
// slots[size] is then that very cell and the next pqinsert overwrites it; resizing or freeing the
// queue also invalidates it.
PQItem **pqremove_min(PQueue *q, PQItem **out) {
  if (!q || !out || q->size <= 1) return nullptr;
  const unsigned last = q->size - 1;
  PQItem *res = q->slots[1];
  q->slots[1] = q->slots[last];
  q->slots[last] = res;
  q->size--;
  *out = res;
  trickle_down_min(q, 1);
  return out;
}

PQItem **pqremove_max(PQueue *q, PQItem **out) {
  const unsigned k = get_max_index(q);
  if (k == 0 || !out) return nullptr;
  const unsigned last = q->size - 1;
  PQItem *res = q->slots[k];
  q->slots[k] = q->slots[last];
  q->slots[last] = res;
  q->size--;
  *out = res;
  // k is 1 only when a single item was left, so the queue is now empty.
  if (k == 1)
    trickle_down_min(q, 1);
  else
    trickle_down_max(q, k);
  return out;
}

// Releases the queue and nulls the caller's pointer, so it cannot be reused.
void pqfree(PQueue **q) {
  if (!q || !*q) return;
  releaseQueue(*q);
  *q = nullptr;
}

}  // extern "C"
