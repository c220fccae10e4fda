/* Kovra - ".b16" raw camera files (magic "PCO-"): reader and writers. */
#include <math.h>
#include <string.h>

#include <vector>

#include "core/imgio.h"
#include "core/imgio_priv.h"

namespace {

// A read image may be at most 6000 pixels on each side; anything larger is refused as a format
// error.
constexpr long kB16MaxSide = 6000;
constexpr int64_t kB16HeadBytes = 24;

/* Shared body of the two readers. */
int read_b16(const char *path, long *W, long *H, unsigned short ***img, bool prealloc) {
  if (!W || !H || !img) return IMGIO_ERR_DESTINATION;
  kyimg::File f(path, "rb");
  if (!f) return IMGIO_ERR_OPEN;
  const int64_t fsize = f.size();
  if (fsize < 0) return IMGIO_ERR_FORMAT;
  unsigned char head[20];
  if (!f.read(head, 4) || memcmp(head, "PCO-", 4) != 0) return IMGIO_ERR_FORMAT;
  if (!f.read(head + 4, 16)) return IMGIO_ERR_FORMAT;
  // The header size, width and height are read as signed 32-bit values, so a field with its top
  // bit set turns negative and fails the range checks below.
  const int64_t hsize = (int32_t)kyimg::get_le32(head + 8);
  const long w = (int32_t)kyimg::get_le32(head + 12);
  const long h = (int32_t)kyimg::get_le32(head + 16);
  const bool into_existing = prealloc && *img != nullptr;
  // The plain reader stores the declared size before validating it, so its caller sees that size
  // even when a check below returns an error.
  if (!prealloc) {
    *W = w;
    *H = h;
  }
  if (w < 1 || w > kB16MaxSide || h < 1 || h > kB16MaxSide) return IMGIO_ERR_FORMAT;
  /* The pixels must lie after the fixed header and inside the file. */
  const int64_t pixel_bytes = (int64_t)w * h * 2;
  // For example, w = 4 and h = 3 need 24 pixel bytes, so with a header size of 24 the file must
  // hold at least 48 bytes.
  if (hsize < kB16HeadBytes || hsize > fsize || fsize - hsize < pixel_bytes) return IMGIO_ERR_FORMAT;
  if (into_existing && (w != *W || h != *H)) return IMGIO_ERR_DESTINATION;
  if (!f.seek(hsize)) return IMGIO_ERR_FORMAT;
  kyimg::TableGuard<unsigned short **> fresh(into_existing ? nullptr : KyAlloc2D<unsigned short>((int)h, (int)w, false));
  unsigned short **table = into_existing ? *img : fresh.get();
  if (!table) return IMGIO_ERR_MEMORY;
  // All w*h pixels are read in a single call, starting at table[0].
  if (!f.read(table[0], (size_t)pixel_bytes)) return IMGIO_ERR_FORMAT;
  if (!kyimg::kHostLittle) {
    unsigned short *p = table[0];
    // The file stores pixels little-endian, so a big-endian host swaps each value's bytes, turning
    // 0x1234 into 0x3412.
    for (int64_t k = 0; k < (int64_t)w * h; ++k) p[k] = (unsigned short)((p[k] >> 8) | (p[k] << 8));
  }
  if (!into_existing) *img = fresh.release();
  *W = w;
  *H = h;
  return 0;
}

/* 16-bit value of a written pixel: v rounded for v > 0, else 0, limited to
 * the 16-bit range (not a number gives 0). */
double b16_pixel(float v) {
  // NaN, zero and negative values give 0, and others round half up: 2.5 gives 3 and 2.4 gives 2.
  if (!(v > 0.0f)) return 0.0;
  return trunc((double)v + 0.5);
}

unsigned short to_u16(double v) {
  if (!(v > 0.0)) return 0;
  // For example, 70000.0 becomes 65535, while -3.0 and NaN become 0.
  if (v >= 65535.0) return 65535;
  return (unsigned short)v;
}

/* Shared body of the two writers; lim selects the [lo, hi] limits. */
int write_b16(const char *path, long W, long H, float **img, float padv, bool lim, float lo, float hi) {
  if (W < 1 || H < 1 || !img) return IMGIO_ERR_B16_CREATE;
  // Rows are padded to a multiple of 8 pixels: W = 10 gives a pad of 6 and a written width of 16,
  // while W = 16 gives no pad.
  const long pad = (8 - W % 8) % 8;
  const long wout = W + pad;
  if (wout > INT32_MAX / 2 || H > INT32_MAX) return IMGIO_ERR_B16_CREATE;
  std::vector<unsigned char> row;
  try {
    row.resize((size_t)wout * 2);
  } catch (...) {
    return IMGIO_ERR_MEMORY;
  }
  kyimg::File f(path, "wb");
  if (!f) return IMGIO_ERR_B16_CREATE;
  Write_Head_b16(f.get(), wout, H);
  // The limits are truncated toward zero before use, so lo = 1.7 clamps pixels at 1.
  const double tlo = trunc((double)lo), thi = trunc((double)hi);
  const unsigned short padu = to_u16(trunc((double)(padv > 0.0f ? padv : 0.0f)));
  // The pad columns are filled only once, and the row loop writes only columns 0 to W-1, so every
  // written row keeps padu in its pad.
  for (long c = W; c < wout; ++c) kyimg::put_le16(&row[(size_t)c * 2], padu);
  for (long r = 0; r < H; ++r) {
    const float *src = img[r];
    for (long c = 0; c < W; ++c) {
      double p = b16_pixel(src[c]);
      if (lim) {
        if (p < tlo) p = tlo;
        if (p > thi) p = thi;
      }
      kyimg::put_le16(&row[(size_t)c * 2], to_u16(p));
    }
    if (!f.write(row.data(), row.size())) return IMGIO_ERR_B16_CREATE;
  }
  // The close result is checked so that a failure while flushing still reports an error.
  return f.close() ? 0 : IMGIO_ERR_B16_CREATE;
}

}  // namespace

int leggiallb16(const char *path, long *W, long *H, unsigned short ***img) {
  return read_b16(path, W, H, img, false);
}

int leggiallb16Preallocated(const char *path, long *W, long *H, unsigned short ***img) {
  return read_b16(path, W, H, img, true);
}

void Write_Head_b16(FILE *f, long W, long H) {
  if (!f) return;
  unsigned char head[24];
  memcpy(head, "PCO-", 4);
  // The total-size field is 24 + 2*W*H, cut to 32 bits.
  kyimg::put_le32(head + 4, (uint32_t)(24 + 2 * (uint64_t)W * (uint64_t)H));
  kyimg::put_le32(head + 8, 24);
  kyimg::put_le32(head + 12, (uint32_t)W);
  kyimg::put_le32(head + 16, (uint32_t)H);
  kyimg::put_le32(head + 20, 0);
  fwrite(head, 1, sizeof head, f);
}

int scrivib16(const char *path, long W, long H, float **img, float fill) {
  return write_b16(path, W, H, img, fill, false, 0.0f, 0.0f);
}

int scrivib16Lim(const char *path, long W, long H, float **img, float lo, float hi) {
  // The lower limit also serves as the pad value.
  return write_b16(path, W, H, img, lo, true, lo, hi);
}
