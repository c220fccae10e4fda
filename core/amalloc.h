/* Kovra - aligned memory and n-dimensional arrays.
 *
 * Aligned blocks
 *   handmade_aligned_malloc(size, align) returns a pointer P that is a
 *   multiple of align; the raw address that malloc returned sits in the word
 *   just before P.  The raw block is size + align + 8 bytes long.  Returns
 *   NULL when malloc fails.
 *   handmade_aligned_realloc(ptr, size, align): ptr NULL behaves as the
 *   allocator; align < 9 returns NULL (old block intact); otherwise the block
 *   is resized with realloc and its content kept (when the new raw block has
 *   another alignment remainder the content is moved, and "copy*****..." is
 *   printed).  NULL on failure, the old block intact.
 *   handmade_aligned_free(ptr) frees a block or an array of this module;
 *   NULL is ignored.  Blocks of 1 MB or more that a thread frees are kept
 *   (up to 32 blocks and 128 MB per thread, with glibc) and handed out again
 *   for that thread's next allocations of about their size, their contents
 *   as they were left: the engine's runs reuse the pages of the run before
 *   instead of having the system map and clear new ones.  The kept blocks
 *   go back to the heap when the thread ends.
 *
 * Arrays (AmallocArray)
 *   AmallocCore(flagInit, elemSize, initValue, nDims, d0, ..., d(n-1)) makes
 *   a 1- to 6-dimensional array in one 64-byte aligned block: the pointer
 *   tables of the outer dimensions (level 0 first), padded to a multiple of
 *   64 bytes, then the contiguous elements, row-major, 64-byte aligned.  The
 *   returned pointer is the level-0 table (for nDims 1 the first element);
 *   index it a[i][j]...  flagInit 1 with initValue NULL zeroes the elements
 *   (the padding to 64 bytes included); flagInit 1 with initValue copies
 *   that element into every element; other flagInit values leave them
 *   uninitialised.  NULL for nDims outside 1..6 or when memory runs out.
 *   The dimensions are passed as ints, outermost first.
 *   allocPointersFromBufferCore(data, elemSize, nDims, dims) builds the same
 *   tables over a caller-owned buffer (the block holds no elements); for
 *   nDims 1 it returns a block without tables.  Free with
 *   handmade_aligned_free; the data stay the caller's.
 *
 * Parallel helpers (OpenMP)
 *   KyMemSetZero3D zeroes each slab of a 3-D array of 4-byte elements;
 *   KyMemSetZero_Par_Internal zeroes n bytes split over the threads (its
 *   second argument is not read); KyMemMemcpy_Par_Internal is a plain
 *   memcpy; CopiaArr3D copies a 3-D array row by row.
 */
#ifndef KOVRA_AMALLOC_H
#define KOVRA_AMALLOC_H

#include "core/kovra_types.h"

KY_EXTERN_C_BEGIN

KY_EXPORT void *handmade_aligned_malloc(size_t size, int align);
KY_EXPORT void *handmade_aligned_realloc(void *ptr, size_t size, int align);
KY_EXPORT void handmade_aligned_free(void *ptr);

KY_EXPORT void *AmallocCore(int flagInit, int elemSize, const void *initValue, int nDims, ...);
KY_EXPORT void *allocPointersFromBufferCore(void *data, int elemSize, int nDims, const size_t *dims);

KY_EXPORT void KyMemSetZero3D(void ***arr, int slabs, int rows, int cols);
KY_EXPORT void *KyMemSetZero_Par_Internal(void *dst, int unused, size_t n);
KY_EXPORT void *KyMemMemcpy_Par_Internal(void *dst, const void *src, size_t n);
KY_EXPORT void CopiaArr3D(void ***dst, void ***src, int slabs, int rows, int cols, int elemSize);

KY_EXTERN_C_END

#ifdef __cplusplus
/* Typed conveniences over AmallocCore for C++ callers. */
template <typename T>
inline T **KyAlloc2D(int rows, int cols, bool zero = true) {
  return static_cast<T **>(AmallocCore(zero ? 1 : 0, (int)sizeof(T), nullptr, 2, rows, cols));
}
template <typename T>
inline T ***KyAlloc3D(int slabs, int rows, int cols, bool zero = true) {
  return static_cast<T ***>(AmallocCore(zero ? 1 : 0, (int)sizeof(T), nullptr, 3, slabs, rows, cols));
}
template <typename T>
inline T *KyAlloc1D(int n, bool zero = true) {
  return static_cast<T *>(AmallocCore(zero ? 1 : 0, (int)sizeof(T), nullptr, 1, n));
}
/* Frees an array of this module and sets the pointer to NULL. */
template <typename T>
inline void KyFree(T *&p) {
  handmade_aligned_free((void *)p);
  p = nullptr;
}
#endif

#endif /* KOVRA_AMALLOC_H */
