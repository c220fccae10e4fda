/* Aligned blocks and n-dimensional arrays in one allocation. */
#include "core/amalloc.h"

#include <omp.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/kyomp.h"

namespace {

constexpr int kMaxDims = 6;
constexpr uintptr_t kArrayAlign = 64;

inline uint8_t *alignAfterRaw(void *raw, uintptr_t align) {
  uintptr_t p = (((uintptr_t)raw + 8) & ~(align - 1)) + align;
  return reinterpret_cast<uint8_t *>(p);
}

inline void storeRaw(uint8_t *p, void *raw) { std::memcpy(p - 8, &raw, sizeof(void *)); }

inline void *loadRaw(const void *p) {
  void *raw;
  std::memcpy(&raw, static_cast<const uint8_t *>(p) - 8, sizeof(void *));
  return raw;
}

/* Large blocks freed by a thread are kept for its next allocations of
 * about their size: a run of the engine allocates the same images and
 * fields as the run before it, and reusing their pages spares the system
 * mapping and clearing them again (a fifth of a run's time on a 1024 x 1024
 * pair, and a lock that all threads of a process share).  Each thread holds
 * at most kCacheBlocks blocks and kCacheBytes bytes; the blocks go back to
 * the heap when the thread ends.  Where the block sizes cannot be asked
 * for (no glibc), nothing is kept. */
constexpr size_t kCacheMin = (size_t)1 << 20;
constexpr size_t kCacheBytes = (size_t)128 << 20;
constexpr int kCacheBlocks = 32;

thread_local bool t_cacheGone = false;

struct BlockCache {
  void *raw[kCacheBlocks];
  size_t size[kCacheBlocks];
  int n = 0;
  size_t bytes = 0;
  ~BlockCache() {
    t_cacheGone = true;
    for (int k = 0; k < n; ++k) std::free(raw[k]);
    n = 0;
  }
  /* The smallest kept block of at least `need` bytes and not much more. */
  void *take(size_t need) {
    int best = -1;
    for (int k = 0; k < n; ++k)
      if (size[k] >= need && size[k] - need <= need / 4 + 4096 && (best < 0 || size[k] < size[best]))
        best = k;
    if (best < 0) return nullptr;
    void *r = raw[best];
    bytes -= size[best];
    raw[best] = raw[n - 1];
    size[best] = size[n - 1];
    --n;
    return r;
  }
  bool keep(void *r, size_t s) {
    if (s < kCacheMin || s > kCacheBytes) return false;
    while (n > 0 && (n == kCacheBlocks || bytes + s > kCacheBytes)) {
      /* The oldest block makes room. */
      std::free(raw[0]);
      bytes -= size[0];
      for (int k = 1; k < n; ++k) raw[k - 1] = raw[k], size[k - 1] = size[k];
      --n;
    }
    raw[n] = r;
    size[n] = s;
    ++n;
    bytes += s;
    return true;
  }
};

thread_local BlockCache t_cache;

void *rawAlloc(size_t bytes) {
#if defined(__GLIBC__)
  if (bytes >= kCacheMin && !t_cacheGone)
    if (void *r = t_cache.take(bytes)) return r;
#endif
  return std::malloc(bytes);
}

void rawFree(void *raw) {
#if defined(__GLIBC__)
  if (raw && !t_cacheGone && t_cache.keep(raw, malloc_usable_size(raw))) return;
#endif
  std::free(raw);
}

inline uint64_t roundUp64(uint64_t v) { return (v + 63u) & ~uint64_t(63); }

/* Table bytes of an array with dims[0..n-1]: 8 * (P0 + ... + P(n-2)) rounded
 * up to 64; prod receives the running products P(k). */
uint64_t tableBytes(int n, const uint64_t *dims, uint64_t *prod) {
  uint64_t p = 1, t = 0;
  for (int k = 0; k < n; ++k) {
    p *= dims[k];
    prod[k] = p;
    if (k < n - 1) t += 8 * p;
  }
  return roundUp64(t);
}

/* Fills the pointer tables from B; the last level points into `data`. */
void fillTables(uint8_t *B, int n, const uint64_t *dims, const uint64_t *prod, uint8_t *data,
                uint64_t elemSize) {
  uint8_t **cursor = reinterpret_cast<uint8_t **>(B);
  for (int k = 1; k < n; ++k) {
    uint64_t entries = prod[k - 1];
    if (k < n - 1) {
      uint8_t **next = cursor + entries;
      for (uint64_t m = 0; m < entries; ++m)
        cursor[m] = reinterpret_cast<uint8_t *>(next + m * dims[k]);
      cursor = next;
    } else {
      uint64_t step = dims[k] * elemSize;
      for (uint64_t m = 0; m < entries; ++m) cursor[m] = data + m * step;
    }
  }
}

}  // namespace

void *handmade_aligned_malloc(size_t size, int align) {
  void *raw = rawAlloc(size + (size_t)align + 8);
  if (!raw) return nullptr;
  uint8_t *p = alignAfterRaw(raw, (uintptr_t)align);
  storeRaw(p, raw);
  return p;
}

void *handmade_aligned_realloc(void *ptr, size_t size, int align) {
  if ((unsigned)align < 9u) return nullptr;
  if (!ptr) return handmade_aligned_malloc(size, align);
  void *raw = loadRaw(ptr);
  ptrdiff_t d = static_cast<uint8_t *>(ptr) - static_cast<uint8_t *>(raw);
  void *fresh = std::realloc(raw, size + (size_t)align + 8);
  if (!fresh) return nullptr;
  uint8_t *q = alignAfterRaw(fresh, (uintptr_t)align);
  uint8_t *moved = static_cast<uint8_t *>(fresh) + d;
  if (moved != q) {
    std::puts("copy*******************");
    std::memmove(q, moved, size);
  }
  storeRaw(q, fresh);
  return q;
}

void handmade_aligned_free(void *ptr) {
  if (!ptr) return;
  rawFree(loadRaw(ptr));
}

void *AmallocCore(int flagInit, int elemSize, const void *initValue, int nDims, ...) {
  if (nDims < 1 || nDims > kMaxDims) return nullptr;
  uint64_t dims[kMaxDims], prod[kMaxDims];
  va_list ap;
  va_start(ap, nDims);
  for (int k = 0; k < nDims; ++k) {
    int d = va_arg(ap, int);
    dims[k] = d < 0 ? 0 : (uint64_t)d;
  }
  va_end(ap);
  const uint64_t T = tableBytes(nDims, dims, prod);
  const uint64_t used = prod[nDims - 1] * (uint64_t)elemSize;
  const uint64_t E = roundUp64(used);
  void *raw = rawAlloc((size_t)(E + T + 72));
  if (!raw) return nullptr;
  uint8_t *B = alignAfterRaw(raw, kArrayAlign);
  storeRaw(B, raw);
  uint8_t *data = B + T;
  fillTables(B, nDims, dims, prod, data, (uint64_t)elemSize);
  if (flagInit == 1) {
    if (!initValue) {
      std::memset(data, 0, (size_t)E);
    } else {
      for (uint64_t m = 0; m < prod[nDims - 1]; ++m)
        std::memcpy(data + m * (uint64_t)elemSize, initValue, (size_t)elemSize);
    }
  }
  return B;
}

void *allocPointersFromBufferCore(void *data, int elemSize, int nDims, const size_t *dims) {
  if (nDims < 1 || nDims > kMaxDims) return nullptr;
  uint64_t d64[kMaxDims], prod[kMaxDims];
  for (int k = 0; k < nDims; ++k) d64[k] = (uint64_t)dims[k];
  const uint64_t T = tableBytes(nDims, d64, prod);
  void *raw = std::malloc((size_t)(T + 72));
  if (!raw) return nullptr;
  uint8_t *B = alignAfterRaw(raw, kArrayAlign);
  storeRaw(B, raw);
  if (nDims > 1) fillTables(B, nDims, d64, prod, static_cast<uint8_t *>(data), (uint64_t)elemSize);
  return B;
}

void KyMemSetZero3D(void ***arr, int slabs, int rows, int cols) {
  if (slabs < 1) return;
  const size_t bytes = (size_t)rows * (size_t)cols * 4;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < slabs; ++i) std::memset(arr[i][0], 0, bytes);
}

void *KyMemSetZero_Par_Internal(void *dst, int /*unused*/, size_t n) {
  uint8_t *d = static_cast<uint8_t *>(dst);
#pragma omp parallel num_threads(KyOmpTeamAll())
  {
    const size_t t = (size_t)omp_get_num_threads();
    const size_t r = (size_t)omp_get_thread_num();
    const size_t chunk = n / t;
    const size_t begin = r * chunk;
    const size_t end = (r == t - 1) ? n : begin + chunk;
    if (end > begin) std::memset(d + begin, 0, end - begin);
  }
  return dst;
}

void *KyMemMemcpy_Par_Internal(void *dst, const void *src, size_t n) {
  std::memcpy(dst, src, n);
  return dst;
}

void CopiaArr3D(void ***dst, void ***src, int slabs, int rows, int cols, int elemSize) {
  if (slabs < 1 || rows < 1) return;
  const size_t bytes = (size_t)cols * (size_t)elemSize;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < slabs; ++i)
    for (int j = 0; j < rows; ++j) std::memcpy(dst[i][j], src[i][j], bytes);
}
