/* Reader of the particle block files "%KyCO001" (see tracking/tracking.h). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "core/cfgreader.h"
#include "tracking/tracking.h"

namespace {

// Compared with memcmp over 8 bytes, so the string's terminating zero is never checked against the
// file.
constexpr char kMagic[] = "%KyCO001";
// Frames per block assumed until a header is read; it fixes the first block's start frame and the
// frames-1 part of its name.
constexpr uint32_t kDefaultFrames = 100;
// Point capacity given to a list whose nMax is still 0 before the first read.
constexpr uint32_t kFirstCapacity = 100000;

// The destructor closes the open file, so every return of ReadFilePart releases it.
struct Block {
  FILE *f = nullptr;
  long len = 0;
  uint32_t frames = kDefaultFrames; /* F: 100 until a header was read */
  uint32_t first = 0;               /* B */
  ~Block() {
    if (f) fclose(f);
  }
};

/* Opens the block file of frame f; 0 or the call's error code. */
int openBlock(Block &b, const char *root, uint32_t frame, int digits) {
  if (b.f) {
    fclose(b.f);
    b.f = nullptr;
  }
  // Start frame of the block holding frame, using the frame count of the last block read. Example:
  // frames 100 and frame 257 give start 200.
  const uint32_t start = frame / b.frames * b.frames;
  if (start > INT32_MAX || digits < 0 || digits > 64) return TR_ERR_BLOCK_NUMBER;
  char num[80];
  if (CreaNumero((int)start, digits, num) != 0) return TR_ERR_BLOCK_NUMBER;
  char name[MAX_CHAR];
  // A name that does not fit is reported as an open error rather than used truncated.
  const int w = snprintf(name, sizeof name, "%s_%s_%d.bin", root, num, (int)b.frames - 1);
  if (w < 0 || w >= (int)sizeof name) return TR_ERR_BLOCK_OPEN;
  b.f = fopen(name, "rb");
  if (!b.f) return TR_ERR_BLOCK_OPEN;
  if (fseek(b.f, 0, SEEK_END) != 0) return TR_ERR_BLOCK_FORMAT;
  b.len = ftell(b.f);
  if (b.len < 16 || fseek(b.f, 0, SEEK_SET) != 0) return TR_ERR_BLOCK_FORMAT;
  char magic[8];
  uint32_t hdr[2];
  // Header: 8 magic bytes, then F (frames in the block) and B (its first frame), both in host byte
  // order; len >= 16 guarantees they exist.
  if (fread(magic, 1, 8, b.f) != 8 || fread(hdr, sizeof(uint32_t), 2, b.f) != 2) return TR_ERR_BLOCK_FORMAT;
  if (memcmp(magic, kMagic, 8) != 0) return TR_ERR_BLOCK_FORMAT;
  // F becomes a divisor in readFrame and in the next openBlock, so zero is rejected.
  if (hdr[0] == 0) return TR_ERR_BLOCK_FORMAT;
  b.frames = hdr[0];
  b.first = hdr[1];
  // The file must cover the frame asked for: with B 200 and F 100, frames 200 to 299.
  if (frame < b.first || frame - b.first >= b.frames) return TR_ERR_BLOCK_FORMAT;
  return 0;
}

/* Makes room for add more points; 0, TR_ERR_BLOCK_MEMORY exhausted memory (list freed). */
int reserve(PosPart3D *l, uint32_t add) {
  const uint64_t need = (uint64_t)l->n + add;
  if (need <= l->nMax) return 0;
  // Twice the need, computed in 64 bits: n 100000 plus 5 gives nMax 200010; past 32 bits the list
  // is freed instead.
  const uint64_t cap = 2 * need;
  if (cap > UINT32_MAX) {
    DeAllocPosPart3D(l);
    return TR_ERR_BLOCK_MEMORY;
  }
  l->nMax = (uint32_t)cap;
  return ReAllocPosPart3D(l);
}

/* Reads a count and that many points at the current position. */
int readPoints(Block &b, PosPart3D *l) {
  uint32_t c = 0;
  if (fread(&c, sizeof c, 1, b.f) != 1) return TR_ERR_BLOCK_FORMAT;
  const long pos = ftell(b.f);
  // The count is checked against the bytes left before the list grows, so a corrupt count cannot
  // cause a large allocation.
  if (pos < 0 || (uint64_t)c * 12u > (uint64_t)(b.len - pos)) return TR_ERR_BLOCK_FORMAT;
  if (reserve(l, c) != 0) return TR_ERR_BLOCK_MEMORY;
  // Points are appended after the existing n, three floats (12 bytes) each.
  if (c > 0 && fread(l->pos + 3 * (size_t)l->n, 12, c, b.f) != c) return TR_ERR_BLOCK_FORMAT;
  l->n += c;
  return 0;
}

// The frame table starts at byte 128 with one 64-byte entry per frame, whose first 4 bytes give
// the absolute offset of the frame's data: a count and points for l1, then the same for l2.
// Example: F 100 and frame 257 read the entry at byte 3776.
int readFrame(Block &b, uint32_t frame, PosPart3D *l1, PosPart3D *l2) {
  const uint64_t entry = 128 + 64ull * (frame % b.frames);
  if (entry + 4 > (uint64_t)b.len) return TR_ERR_BLOCK_FORMAT;
  uint32_t off = 0;
  if (fseek(b.f, (long)entry, SEEK_SET) != 0 || fread(&off, sizeof off, 1, b.f) != 1) return TR_ERR_BLOCK_FORMAT;
  if ((uint64_t)off + 4 > (uint64_t)b.len || fseek(b.f, (long)off, SEEK_SET) != 0) return TR_ERR_BLOCK_FORMAT;
  int rc = readPoints(b, l1);
  // l2 is read only after l1 succeeded; on failure l1 may already hold this frame's points.
  if (rc == 0) rc = readPoints(b, l2);
  return rc;
}

}  // namespace

extern "C" {

// Appends the points of frames first to last to list1 and list2, opening each block file as the
// frames cross into it; index, when given, records where each frame's points end.
int ReadFilePart(const char *root, int first, int last, int digits, PosPart3D *list1, PosPart3D *list2,
                 FrameIndex *index) {
  if (!root || !list1 || !list2) return TR_ERR_BLOCK_ARG;
  if (first < 0) return TR_ERR_BLOCK_NUMBER;
  // last below first reads no frames but still allocates a one-entry index.
  const uint32_t nFrames = last >= first ? (uint32_t)(last - first + 1) : 0;
  const uint32_t base1 = list1->n, base2 = list2->n;
  if (index) {
    // nFrames+1 entries: frame first+k owns points end1[k] to end1[k+1]-1, counted from the list's
    // length on entry (base1).
    index->end1 = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * ((size_t)nFrames + 1)));
    index->end2 = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * ((size_t)nFrames + 1)));
    index->nFrames = nFrames;
    index->firstFrame = (uint32_t)first;
    if (!index->end1 || !index->end2) {
      free(index->end1);
      free(index->end2);
      index->end1 = index->end2 = nullptr;
      return TR_ERR_BLOCK_MEMORY;
    }
    index->end1[0] = index->end2[0] = 0;
  }
  int rc = 0;
  // Lists with no capacity get kFirstCapacity slots first; the rc test skips list2 when list1
  // failed.
  for (PosPart3D *l : {list1, list2}) {
    if (rc == 0 && l->nMax == 0) {
      l->nMax = kFirstCapacity;
      if (ReAllocPosPart3D(l) != 0) rc = TR_ERR_BLOCK_MEMORY;
    }
  }
  Block b;
  for (uint32_t k = 0; rc == 0 && k < nFrames; k++) {
    const uint32_t f = (uint32_t)first + k;
    // A new block is opened when none is open or f is past its last frame B+F-1, the sum taken in
    // 64 bits; with B 200 and F 100, frame 300 opens the next file.
    if (!b.f || f >= (uint64_t)b.first + b.frames) rc = openBlock(b, root, f, digits);
    if (rc == 0) rc = readFrame(b, f, list1, list2);
    if (rc == 0 && index) {
      index->end1[k + 1] = list1->n - base1;
      index->end2[k + 1] = list2->n - base2;
    }
  }
  // On failure the index arrays are freed and nulled, while the lists keep every point already
  // appended.
  if (rc != 0 && index) {
    free(index->end1);
    free(index->end2);
    index->end1 = index->end2 = nullptr;
  }
  return rc;
}

}  // extern "C"
