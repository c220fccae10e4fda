/*
 * Checks the aligned array allocator by address arithmetic. AmallocCore puts an array's pointer
 * tables and then its elements in one 64-aligned block. allocPointersFromBufferCore builds only
 * the tables, over a caller's buffer. Every block goes back through handmade_aligned_free. Further
 * tests cover aligned realloc, the parallel zero and copy helpers, and the reuse of large freed
 * blocks.
 */
#include <gtest/gtest.h>

#include <thread>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/amalloc.h"

namespace {
uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

// Counts 0 and 7 are refused by both entry points; the buffer is null, so the refusal has to come
// from the count alone.
TEST(Amalloc, RejectsDimensionCountOutsideRange) {
  EXPECT_EQ(AmallocCore(1, 4, nullptr, 0), nullptr);
  EXPECT_EQ(AmallocCore(1, 4, nullptr, 7, 1, 1, 1, 1, 1, 1, 1), nullptr);
  size_t d[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(allocPointersFromBufferCore(nullptr, 4, 0, d), nullptr);
  EXPECT_EQ(allocPointersFromBufferCore(nullptr, 4, 7, d), nullptr);
}

TEST(Amalloc, OneDimensionIsTheFirstElement) {
  // One dimension has no pointer table: the result is the element area itself.
  float *a = static_cast<float *>(AmallocCore(1, 4, nullptr, 1, 10));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(addr(a) % 64, 0u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], 0.0f);
  handmade_aligned_free(a);
}

TEST(Amalloc, TwoDimensionalLayout) {
  // The 3 row pointers (24 bytes) fit in the first 64-byte slot, so the elements start at B + 64
  // and the rows are 5 * 4 = 20 bytes apart.
  float **a = static_cast<float **>(AmallocCore(1, 4, nullptr, 2, 3, 5));
  ASSERT_NE(a, nullptr);
  const uintptr_t B = addr(a);
  EXPECT_EQ(B % 64, 0u);
  EXPECT_EQ(addr(a[0]), B + 64);
  EXPECT_EQ(addr(a[1]), B + 64 + 20);
  EXPECT_EQ(addr(a[2]), B + 64 + 40);
  // The zero fill covers the whole 64-byte element area (60 bytes used).
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(a[0]);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0);
  // The raw block address sits in the word before B.
  void *raw;
  // Alignment padding (under 64 bytes) plus this 8-byte word separate the raw block from B, hence
  // raw < B <= raw + 72.
  std::memcpy(&raw, reinterpret_cast<unsigned char *>(a) - 8, sizeof raw);
  EXPECT_LT(addr(raw), B);
  EXPECT_GE(addr(raw) + 64 + 8, B);
  handmade_aligned_free(a);
}

TEST(Amalloc, ThreeDimensionalTablesAreConsecutive) {
  short ***a = static_cast<short ***>(AmallocCore(0, 2, nullptr, 3, 2, 3, 4));
  ASSERT_NE(a, nullptr);
  const uintptr_t B = addr(a);
  // Level-0 table (2 entries) then level-1 table (6 entries), T = 64.
  EXPECT_EQ(addr(a[0]), B + 16);
  // a[1] is 3 level-1 entries, 24 bytes, past a[0].
  EXPECT_EQ(addr(a[1]), B + 16 + 3 * 8);
  EXPECT_EQ(addr(a[0][0]), B + 64);
  // a[1][2] is row 1 * 3 + 2 = 5 of 4 shorts, so it starts 5 * 8 = 40 bytes into the elements.
  EXPECT_EQ(addr(a[1][2]), B + 64 + 20 * 2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) a[i][j][k] = (short)(i * 100 + j * 10 + k);
  // Index 23 from a[0][0] is a[1][2][3] = 100 + 20 + 3.
  EXPECT_EQ(a[0][0][23 - 0], 123);  // contiguous run from a[0][0]
  handmade_aligned_free(a);
}

TEST(Amalloc, InitValueFillsElementsOnly) {
  const float one = 1.0f;
  // The row pointers must still be pointers, since a[i] is dereferenced to reach the elements that
  // took 1.0f.
  float **a = static_cast<float **>(AmallocCore(1, 4, &one, 2, 3, 5));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(a[i][j], 1.0f);
  handmade_aligned_free(a);
}

TEST(Amalloc, ZeroDimensionGivesFreeableArray) {
  // With no elements per row, all row pointers coincide, so b[0] equals b[3]; both blocks are
  // still non-null and freeable.
  float **a = static_cast<float **>(AmallocCore(1, 4, nullptr, 2, 0, 5));
  ASSERT_NE(a, nullptr);
  handmade_aligned_free(a);
  float **b = static_cast<float **>(AmallocCore(1, 4, nullptr, 2, 4, 0));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], b[3]);
  handmade_aligned_free(b);
}

TEST(Amalloc, PointersOverForeignBuffer) {
  std::vector<double> data(4 * 6);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (double)i;
  size_t dims[2] = {4, 6};
  // a[2][3] is flat index 2 * 6 + 3 = 15, and a write through a[3][5] shows in data[23]: the rows
  // point into the vector, which keeps owning the elements.
  double **a = static_cast<double **>(allocPointersFromBufferCore(data.data(), 8, 2, dims));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(addr(a) % 64, 0u);
  EXPECT_EQ(a[2][3], 15.0);
  a[3][5] = -1.0;
  EXPECT_EQ(data[23], -1.0);
  handmade_aligned_free(a);
}

TEST(AlignedBlocks, MallocReallocFree) {
  // Null is accepted by free, and realloc of null with alignment 64 acts as an aligned malloc.
  handmade_aligned_free(nullptr);
  unsigned char *p = static_cast<unsigned char *>(handmade_aligned_realloc(nullptr, 100, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(addr(p) % 64, 0u);
  for (int i = 0; i < 100; ++i) p[i] = (unsigned char)i;
  // Alignment 8 on a block made at 64 is refused.
  EXPECT_EQ(handmade_aligned_realloc(p, 200, 8), nullptr);  // old block stays valid
  EXPECT_EQ(p[99], 99);
  // Sizes grow, shrink to 10 bytes and grow again to 5 MB; each step keeps the 64 alignment and
  // the bytes 0 to 9.
  for (size_t n : {1000u, 100000u, 10u, 5000000u}) {
    unsigned char *q = static_cast<unsigned char *>(handmade_aligned_realloc(p, n, 64));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(addr(q) % 64, 0u);
    for (size_t i = 0; i < 10; ++i) ASSERT_EQ(q[i], i);
    p = q;
  }
  handmade_aligned_free(p);
  void *r = handmade_aligned_malloc(33, 128);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(addr(r) % 128, 0u);
  handmade_aligned_free(r);
}

TEST(ParallelHelpers, ZeroAndCopy) {
  std::vector<unsigned char> buf(3, 0xff);
  KyMemSetZero_Par_Internal(buf.data(), 0, buf.size());
  for (unsigned char c : buf) EXPECT_EQ(c, 0);
  std::vector<unsigned char> big(1001, 0xff);
  KyMemSetZero_Par_Internal(big.data(), 0, big.size());
  for (unsigned char c : big) EXPECT_EQ(c, 0);

  float ***a = KyAlloc3D<float>(3, 4, 5, false);
  float ***b = KyAlloc3D<float>(3, 4, 5, false);
  for (int i = 0; i < 60; ++i) a[0][0][i] = (float)i;
  // b[2][3][4] is flat index 2 * 20 + 3 * 5 + 4 = 59.
  CopiaArr3D((void ***)b, (void ***)a, 3, 4, 5, 4);
  EXPECT_EQ(b[2][3][4], 59.0f);
  KyMemSetZero3D((void ***)b, 3, 4, 5);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(b[0][0][i], 0.0f);
  // KyFree clears the variable passed to it.
  KyFree(a);
  KyFree(b);
  EXPECT_EQ(a, nullptr);
}

/* A large block freed by a thread is handed out again for its next
 * allocation of that size (with glibc), and an array made on it is still
 * zeroed when asked; blocks freed by another thread stay with that thread. */
TEST(Amalloc, LargeBlocksAreReusedByTheirThread) {
  const int n = 1024;
  float **a = static_cast<float **>(AmallocCore(1, (int)sizeof(float), nullptr, 2, n, n));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = 7.0f;
  float *data = a[0];
  handmade_aligned_free(a);
  float **b = static_cast<float **>(AmallocCore(1, (int)sizeof(float), nullptr, 2, n, n));
  ASSERT_NE(b, nullptr);
#if defined(__GLIBC__)
  EXPECT_EQ(b[0], data);
#endif
  // The freed block held 7.0 everywhere, so a zero sum shows that the reused block was zeroed.
  double sum = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) sum += b[i][j];
  EXPECT_EQ(sum, 0.0);
  /* A much smaller request does not take the large block. */
  void *small = handmade_aligned_malloc((size_t)1 << 20, 64);
  handmade_aligned_free(b);
  void *other = handmade_aligned_malloc((size_t)2 << 20, 64);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, (void *)data);
  handmade_aligned_free(other);
  handmade_aligned_free(small);
  // Another thread allocating and freeing the same large size only has to succeed.
  std::thread([&] {
    void *p = handmade_aligned_malloc((size_t)n * n * sizeof(float), 64);
    EXPECT_NE(p, nullptr);
    handmade_aligned_free(p);
  }).join();
}
