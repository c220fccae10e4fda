/* Kovra - ".seq" multi-frame camera files and the byte-order helpers. */
#include <math.h>
#include <string.h>

#include <vector>

#include "core/imgio.h"
#include "core/imgio_priv.h"

namespace {

constexpr int kHeadBytes = 96;
constexpr int kEntryBytes = 64;
constexpr int kCorrBytes = 104;
constexpr uint64_t kCorrOffset = 268;
constexpr uint64_t kFramesOffset = 568;

/* Reverses n bytes in place. */
void reverse(unsigned char *p, int n) {
  // Swaps the ends toward the middle; n below 2 changes nothing.
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    unsigned char t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

// Loads in host byte order; memcpy allows unaligned addresses.
uint64_t load64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Folds the bytes most significant first, whatever the host order.
uint64_t be64(const unsigned char *p) {
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | p[k];
  return v;
}

uint16_t be16(const unsigned char *p) { return (uint16_t)((p[0] << 8) | p[1]); }

/* Reads a uint16 of the image block in its own byte order. */
uint16_t block16(const unsigned char *p, bool big) {
  return big ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)(p[0] | (p[1] << 8));
}

/* a + b * c <= limit, without overflow. */
bool fits(uint64_t a, uint64_t b, uint64_t c, uint64_t limit) {
  // Example: fits(96, 3, 64, size) holds when 96 + 192 = 288 <= size. A product or sum that wraps
  // is refused, not compared.
  uint64_t prod, sum;
  if (__builtin_mul_overflow(b, c, &prod)) return false;
  if (__builtin_add_overflow(a, prod, &sum)) return false;
  return sum <= limit;
}

/* The camera's pixel correction, in single precision, limited to 16 bits. */
struct Correction {
  float o, g, k;
  int c;
  unsigned short operator()(unsigned short p) const {
    const float x = (float)((int)p - c);
    // Example: o = 0, g = 2, k = 0, c = 0 and p = 100 give 0.5 * 200 + 0.75 = 100.75, truncated to
    // 100. Negative and NaN results fall to 0 in the next test.
    const float v = truncf(0.5f * (g * x / (1.0f - k * x) + o) + 0.75f);
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return (unsigned short)v;
  }
};

}  // namespace

// XORs whole 8-byte words in host order and ignores a tail shorter than 8 bytes. Comparing this
// with a stored word loaded the same way gives the same verdict on either byte order.
uint64_t CalcCheckSum(const uint64_t *buf, size_t bytes) {
  uint64_t x = 0;
  if (!buf) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(buf);
  for (size_t k = 0; k + 8 <= bytes; k += 8) x ^= load64(p + k);
  return x;
}

uint64_t cvul(uint64_t v) { return __builtin_bswap64(v); }

double cvd(double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  u = __builtin_bswap64(u);
  memcpy(&v, &u, 8);
  return v;
}

float cvf(float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  u = __builtin_bswap32(u);
  memcpy(&v, &u, 4);
  return v;
}

// Only the low 32 bits are reversed: 0x11223344 in the low half becomes 0x44332211, and the high
// half is kept.
uint64_t cvl(uint64_t v) { return (v & 0xFFFFFFFF00000000ull) | __builtin_bswap32((uint32_t)v); }

int cvs(int16_t v) { return (int)(int16_t)__builtin_bswap16((uint16_t)v); }

// Swaps the bytes inside each 16-bit half: 0x11223344 becomes 0x22114433.
uint32_t cvus(uint32_t v) { return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu); }

// Reverses the 8-byte words at offsets 24 to 48 and 72 to 88 of the head. The other words are left
// as stored.
void *CvAgp(void *head) {
  unsigned char *p = static_cast<unsigned char *>(head);
  if (!p) return head;
  for (int off = 24; off < 56; off += 8) reverse(p + off, 8);
  for (int off = 72; off < 96; off += 8) reverse(p + off, 8);
  return head;
}

// Two 16-bit fields, then seven 64-bit words from offset 8; bytes 4 to 7 are untouched.
void *CvAip(void *entry) {
  unsigned char *p = static_cast<unsigned char *>(entry);
  if (!p) return entry;
  reverse(p, 2);
  reverse(p + 2, 2);
  for (int off = 8; off < 64; off += 8) reverse(p + off, 8);
  return entry;
}

// Byte-order conversion of the 104-byte correction record, field by field: 4-byte fields at the
// listed offsets and 2-byte fields at 32 to 38 and 64 to 102.
void *CvAap(void *record) {
  unsigned char *p = static_cast<unsigned char *>(record);
  if (!p) return record;
  static constexpr int k32[] = {0, 8, 16, 24, 28, 40, 48, 56};
  for (int off : k32) reverse(p + off, 4);
  for (int off = 32; off < 40; off += 2) reverse(p + off, 2);
  for (int off = 64; off < 96; off += 2) reverse(p + off, 2);
  for (int off = 96; off < 104; off += 2) reverse(p + off, 2);
  return record;
}

// Returns frames n and n + 1, counted from 1, stacked in one table of A columns and 2 * rows rows.
// Outputs change only on success.
int ReadImg3000(const char *path, long *W, long *H, unsigned short ***img, int n) {
  if (!W || !H || !img) return IMGIO_ERR_DESTINATION;
  kyimg::File f(path, "rb");
  if (!f) return IMGIO_ERR_OPEN;
  const int64_t ssize = f.size();
  if (ssize < 0) return IMGIO_ERR_FORMAT;
  const uint64_t fsize = (uint64_t)ssize;

  /* Head: twelve big-endian 64-bit words. */
  unsigned char head[kHeadBytes];
  if (!f.read(head, sizeof head)) return IMGIO_ERR_FORMAT;
  // Word 3 of the head must hold 100.
  if (be64(head + 3 * 8) != 100) return IMGIO_ERR_FORMAT;
  const uint64_t dir_off = be64(head + 4 * 8);
  const uint64_t n_entries = be64(head + 5 * 8);
  if (n_entries == 0) return IMGIO_ERR_FORMAT;
  /* The whole directory must be in the file before it is allocated. */
  if (!fits(dir_off, n_entries, kEntryBytes, fsize)) return IMGIO_ERR_FORMAT;
  if (!f.seek((int64_t)dir_off)) return IMGIO_ERR_FORMAT;

  std::vector<unsigned char> entry;
  try {
    entry.resize(kEntryBytes);
  } catch (...) {
    return IMGIO_ERR_SEQ_MEMORY;
  }
  /* The check word is the XOR of the head words w0..w10 and of every word
   * of every entry, taken on the stored bytes. */
  uint64_t sum = CalcCheckSum(reinterpret_cast<const uint64_t *>(head), 11 * 8);
  bool found = false;
  uint64_t block = 0, frame_bytes = 0, n_frames = 0;
  // Every entry is read, even after a match, because all of them feed the check word. Only the
  // first entry whose leading big-endian 16-bit value is 1 gives the block offset, frame size and
  // frame count.
  for (uint64_t e = 0; e < n_entries; ++e) {
    if (!f.read(entry.data(), kEntryBytes)) return IMGIO_ERR_FORMAT;
    sum ^= CalcCheckSum(reinterpret_cast<const uint64_t *>(entry.data()), kEntryBytes);
    if (!found && be16(entry.data()) == 1) {
      found = true;
      block = be64(entry.data() + 24);
      frame_bytes = be64(entry.data() + 32);
      n_frames = be64(entry.data() + 48);
    }
  }
  if (sum != load64(head + 11 * 8) || !found) return IMGIO_ERR_FORMAT;
  // Example: n = 1 needs at least two frames.
  if (n < 1 || n_frames < (uint64_t)n + 1) return IMGIO_ERR_FORMAT;

  /* Image block: byte-order mark, A pixels per row, zero fields, B + 1 rows. */
  unsigned char bh[18];
  // This keeps the correction record, which ends at 268 + 104 = 372, and the start of the frames
  // inside the file.
  if (!fits(block, 1, kFramesOffset, fsize)) return IMGIO_ERR_FORMAT;
  if (!f.seek((int64_t)block) || !f.read(bh, sizeof bh)) return IMGIO_ERR_FORMAT;
  bool big;
  if (bh[0] == 2 && bh[1] == 0)
    big = false;
  else if (bh[0] == 0 && bh[1] == 2)
    big = true;
  else
    return IMGIO_ERR_FORMAT;
  // The checked fields sit at bytes 6, 8, 10 and 14; bytes 4 and 12 are not looked at.
  const uint32_t A = block16(bh + 2, big);
  if (block16(bh + 6, big) || block16(bh + 8, big) || block16(bh + 10, big) || block16(bh + 14, big))
    return IMGIO_ERR_FORMAT;
  // The row count is stored minus one: 1023 gives 1024 rows.
  const uint32_t rows = (uint32_t)block16(bh + 16, big) + 1;
  if (A < 1) return IMGIO_ERR_FORMAT;

  unsigned char corr[kCorrBytes];
  if (!f.seek((int64_t)(block + kCorrOffset)) || !f.read(corr, sizeof corr)) return IMGIO_ERR_FORMAT;
  // The record is turned to host order only when the file's order differs from the host's.
  if (big != !kyimg::kHostLittle) CvAap(corr);
  int64_t o64;
  float g, k;
  int16_t c16;
  memcpy(&o64, corr + 0, 8);
  memcpy(&g, corr + 8, 4);
  memcpy(&k, corr + 28, 4);
  memcpy(&c16, corr + 38, 2);
  const Correction fix{(float)o64, g, k, (int)c16};

  /* Both frames must be inside the file: frame n + 1 starts at
   * block + 568 + n * frame size and holds rows * A pixels. */
  const uint64_t pixels = (uint64_t)rows * A;
  const uint64_t first = block + kFramesOffset;
  uint64_t last_start;
  if (__builtin_mul_overflow((uint64_t)n, frame_bytes, &last_start) ||
      __builtin_add_overflow(last_start, first, &last_start) || !fits(last_start, pixels, 2, fsize))
    return IMGIO_ERR_FORMAT;

  kyimg::TableGuard<unsigned short **> t(KyAlloc2D<unsigned short>((int)(2 * rows), (int)A, false));
  if (!t.get()) return IMGIO_ERR_SEQ_MEMORY;
  const bool swap = (big == kyimg::kHostLittle);
  for (uint64_t fr = 0; fr < 2; ++fr) {
    const uint64_t start = first + ((uint64_t)n - 1 + fr) * frame_bytes;
    if (!f.seek((int64_t)start)) return IMGIO_ERR_FORMAT;
    unsigned short *dst = t.get()[fr * rows];
    // The read fills rows * A values from that row pointer onward, so it counts on the table's
    // rows following one another in memory.
    if (!f.read(dst, (size_t)(pixels * 2))) return IMGIO_ERR_FORMAT;
    for (uint64_t q = 0; q < pixels; ++q) {
      unsigned short p = dst[q];
      if (swap) p = (unsigned short)((p >> 8) | (p << 8));
      // The correction is applied after the byte swap, so it always sees the true value.
      dst[q] = fix(p);
    }
  }
  *W = (long)A;
  *H = (long)(2 * rows);
  *img = t.release();
  // On every earlier return the guard frees the table.
  return 0;
}
