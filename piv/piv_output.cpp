/* Kovra - OutputVar and ProcData: set-up, growth and release. */
#include "piv/piv_records.h"

#include <cstring>

#include "core/amalloc.h"

namespace {

// Sets up, grows and releases the result matrices of OutputVar and the thirteen per-pass vectors
// of ProcData. The vectors are reached through one slot table, so allocation, growth and release
// treat them alike as blocks of 4-byte elements aligned to kAlign bytes. A failed allocation or
// growth releases every vector and leaves each pointer NULL.
constexpr int kAlign = 64;

template <typename T>
void freeNull(T *&p) {
  handmade_aligned_free((void *)p);
  p = nullptr;
}

/* Visits the thirteen vectors of a ProcData (all have 4-byte elements). */
template <typename F>
void forEachVector(ProcData *pd, F f) {
  static_assert(sizeof(int) == sizeof(Vok_Real), "ProcData vectors share one element size");
  void **slots[13] = {(void **)&pd->It,           (void **)&pd->WCella,        (void **)&pd->HCella,
                      (void **)&pd->W,            (void **)&pd->H,             (void **)&pd->NVect,
                      (void **)&pd->ContErorreDc, (void **)&pd->ContRemNoise,  (void **)&pd->ContCap,
                      (void **)&pd->FlagDirectCorr, (void **)&pd->FlagWindowing, (void **)&pd->Fc,
                      (void **)&pd->FcMedia};
  for (void **s : slots) f(s);
}

}  // namespace

KY_EXTERN_C_BEGIN

int InitOutVar(OutputVar *o) {
  if (o != nullptr) std::memset(o, 0, sizeof(*o));
  return 0;
}

int FreeOutVarVect(OutputVar *o) {
  if (o == nullptr) return 0;
  freeNull(o->x);
  freeNull(o->y);
  freeNull(o->u);
  freeNull(o->v);
  freeNull(o->sn);
  freeNull(o->FCl);
  freeNull(o->Info);
  freeNull(o->z);
  freeNull(o->w);
  return 0;
}

int FreeOutVar(OutputVar *o) {
  if (o == nullptr) return 0;
  FreeOutVarVect(o);
  DeAllocaProcessingData(&o->Proc);
  // Zeroing after the releases also resets NumIt and the scalar results, so the record reads as
  // freshly initialised.
  std::memset(o, 0, sizeof(*o));
  return 0;
}

int DeAllocaProcessingData(ProcData *pd) {
  if (pd == nullptr) return PIV_ERR_NULL;
  forEachVector(pd, [](void **s) {
    handmade_aligned_free(*s);
    *s = nullptr;
  });
  return 0;
}

int AllocProcessingData(ProcData *pd, int n) {
  if (pd == nullptr || n < 0) return PIV_ERR_MEMORY;
  pd->NumIt = n;
  bool ok = true;
  // Elements are counted as int; forEachVector's static_assert guarantees the Vok_Real vectors
  // share that size, e.g. n = 10 gives 40-byte blocks.
  const size_t bytes = (size_t)n * sizeof(int);
  forEachVector(pd, [&](void **s) {
    *s = handmade_aligned_malloc(bytes, kAlign);
    // Allocation continues after a failure; the cleanup below then releases the blocks that
    // succeeded.
    ok = ok && *s != nullptr;
  });
  if (!ok) {
    DeAllocaProcessingData(pd);
    return PIV_ERR_MEMORY;
  }
  return 0;
}

int ReAllocProcessingData(ProcData *pd, int n) {
  if (pd == nullptr) return PIV_ERR_NULL;
  const long long total = (long long)pd->NumIt + n;
  // The 2^28 cap keeps total * 4 bytes within 2^30, e.g. NumIt 5 plus n 3 gives total 8.
  if (n < 0 || pd->NumIt < 0 || total > (1 << 28)) {
    DeAllocaProcessingData(pd);
    return PIV_ERR_COUNT;
  }
  const int old = pd->NumIt;
  pd->NumIt = (int)total;
  const size_t bytes = (size_t)total * sizeof(int);
  bool ok = true;
  forEachVector(pd, [&](void **s) {
    if (!ok) return;
    /* A vector missing from an earlier failure has no contents to keep. */
    const int kept = *s != nullptr ? old : 0;
    void *grown = handmade_aligned_realloc(*s, bytes, kAlign);
    if (grown == nullptr) {
      ok = false;
      return;
    }
    // With old 5 and total 8, entries 5..7 (bytes 20..31) are zeroed; a NULL vector is zeroed
    // whole.
    std::memset((char *)grown + (size_t)kept * sizeof(int), 0, (size_t)(total - kept) * sizeof(int));
    *s = grown;
  });
  if (!ok) {
    DeAllocaProcessingData(pd);
    return PIV_ERR_MEMORY;
  }
  return 0;
}

KY_EXTERN_C_END
