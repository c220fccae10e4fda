/* Padded arrays for in-place real-to-complex FFTs. */
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/amalloc.h"
#include "kernels/fftcorr.h"

namespace {

constexpr int kMaxDims = 6;

/* Floats per padded row of a real row of n samples. */
inline int paddedRow(int n) { return 2 * (n / 2 + 1); }

}  // namespace

float **fftw_alloc2D(int W, int H) {
  if (W < 1 || H < 1) return nullptr;
  return static_cast<float **>(AmallocCore(0, (int)sizeof(float), nullptr, 2, H, paddedRow(W)));
}

void fftw_zeroMem2D(int W, int H, float **a) {
  if (!a || W < 1 || H < 1) return;
  std::memset(a[0], 0, (size_t)H * (size_t)paddedRow(W) * sizeof(float));
}

float ***fftw3_alloc(int D0, int D1, int D2) {
  if (D0 < 1 || D1 < 1 || D2 < 1) return nullptr;
  return static_cast<float ***>(
      AmallocCore(0, (int)sizeof(float), nullptr, 3, D0, D1, paddedRow(D2)));
}

void fftw3_zeroMem(int D0, int D1, int D2, int /*unused*/, float ***a) {
  if (!a || D0 < 1 || D1 < 1 || D2 < 1) return;
  std::memset(a[0][0], 0, (size_t)D0 * (size_t)D1 * (size_t)paddedRow(D2) * sizeof(float));
}

void *amallocFFTTomo(int elemSize, const void *fill, int nDims, int d0, ...) {
  if (nDims < 1 || nDims > kMaxDims || elemSize < 1) return nullptr;
  uint64_t dims[kMaxDims];
  dims[0] = d0 < 1 ? 0 : (uint64_t)d0;
  va_list ap;
  va_start(ap, d0);
  for (int k = 1; k < nDims; ++k) {
    int d = va_arg(ap, int);
    dims[k] = d < 1 ? 0 : (uint64_t)d;
  }
  va_end(ap);
  // Running products and table sizes in 64-bit arithmetic; any size that
  // would not fit the address space is refused rather than wrapped.
  uint64_t prod[kMaxDims];
  uint64_t p = 1, tableWords = 0;
  for (int k = 0; k < nDims; ++k) {
    if (dims[k] == 0) return nullptr;
    if (p > UINT64_MAX / dims[k]) return nullptr;
    p *= dims[k];
    prod[k] = p;
    if (k < nDims - 1) tableWords += p;
  }
  const uint64_t elemBytes = (uint64_t)elemSize;
  if (prod[nDims - 1] > (SIZE_MAX / 2) / elemBytes) return nullptr;
  const uint64_t dataBytes = prod[nDims - 1] * elemBytes;
  const uint64_t tableBytes = tableWords * sizeof(void *);
  if (tableBytes > SIZE_MAX / 2 - dataBytes) return nullptr;
  uint8_t *block = static_cast<uint8_t *>(handmade_aligned_malloc((size_t)(tableBytes + dataBytes), 64));
  if (!block) return nullptr;
  uint8_t *data = block + tableBytes;

  // Level k's table holds prod[k] pointers into level k+1 (the last level
  // points at the element rows).  Tables are written with memcpy because
  // their start is only guaranteed to be pointer-aligned.
  uint8_t *table = block;
  for (int k = 0; k < nDims - 1; ++k) {
    const uint64_t entries = prod[k];
    uint8_t *next = table + entries * sizeof(void *);
    const bool last = (k == nDims - 2);
    const uint64_t step = last ? dims[k + 1] * elemBytes : dims[k + 1] * sizeof(void *);
    uint8_t *target = last ? data : next;
    for (uint64_t m = 0; m < entries; ++m) {
      void *ptr = target + m * step;
      std::memcpy(table + m * sizeof(void *), &ptr, sizeof(void *));
    }
    table = next;
  }
  if (fill) {
    for (uint64_t m = 0; m < prod[nDims - 1]; ++m)
      std::memcpy(data + m * elemBytes, fill, (size_t)elemBytes);
  }
  return block;
}
