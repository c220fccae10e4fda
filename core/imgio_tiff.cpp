/* Kovra - the system's own uncompressed baseline TIFF writers (8 and 16
 * bits per pixel, little-endian, one strip starting at byte 134). */
#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/imgio.h"
#include "core/imgio_priv.h"

namespace {

constexpr uint32_t kPixelStart = 134; /* 8 + 2 + 10 * 12 + 4 */

/* One directory entry: tag, type (3 short, 4 long), count 1, value. */
void put_entry(unsigned char *p, uint16_t tag, uint16_t type, uint32_t value) {
  kyimg::put_le16(p, tag);
  kyimg::put_le16(p + 2, type);
  kyimg::put_le32(p + 4, 1);
  if (type == 3) {
    kyimg::put_le16(p + 8, value);
    kyimg::put_le16(p + 10, 0);
  } else {
    kyimg::put_le32(p + 8, value);
  }
}

/* The 134-byte header of a W x H image of bps bits per sample. */
void make_header(unsigned char *h, uint32_t W, uint32_t H, uint32_t bps) {
  memset(h, 0, kPixelStart);
  h[0] = 0x49;
  h[1] = 0x49;
  kyimg::put_le16(h + 2, 42);
  kyimg::put_le32(h + 4, 8);
  kyimg::put_le16(h + 8, 10);
  unsigned char *e = h + 10;
  put_entry(e + 0 * 12, 255, 3, 1);
  put_entry(e + 1 * 12, 256, 4, W);
  put_entry(e + 2 * 12, 257, 4, H);
  put_entry(e + 3 * 12, 258, 3, bps);
  put_entry(e + 4 * 12, 259, 3, 1);
  put_entry(e + 5 * 12, 262, 3, 1);
  put_entry(e + 6 * 12, 273, 4, kPixelStart);
  /* Rows per strip is a short; taller images need the long form. */
  put_entry(e + 7 * 12, 278, H > 65535 ? 4 : 3, H);
  put_entry(e + 8 * 12, 279, 4, W * H * (bps / 8));
  put_entry(e + 9 * 12, 284, 3, 1);
  kyimg::put_le32(h + 130, 0);
}

/* Whether a W x H image of bytes per pixel can be described by the header
 * (every count is a 32-bit value). */
bool size_ok(long W, long H, int bytes) {
  return W >= 1 && H >= 1 && (uint64_t)W * (uint64_t)H * (uint64_t)bytes <= 0xFFFFFFFFull;
}

/* Writes rows of 16-bit pixels; row(r) gives the r-th row to write. */
template <typename RowFn>
int write16(const char *path, long W, long H, RowFn row) {
  if (!size_ok(W, H, 2)) return IMGIO_ERR_TIFF_CREATE;
  std::vector<unsigned char> line((size_t)W * 2);
  kyimg::File f(path, "wb");
  if (!f) return IMGIO_ERR_TIFF_CREATE;
  unsigned char head[kPixelStart];
  make_header(head, (uint32_t)W, (uint32_t)H, 16);
  if (!f.write(head, sizeof head)) return IMGIO_ERR_TIFF_CREATE;
  for (long r = 0; r < H; ++r) {
    const unsigned short *src = row(r);
    for (long c = 0; c < W; ++c) kyimg::put_le16(&line[(size_t)c * 2], src[c]);
    if (!f.write(line.data(), line.size())) return IMGIO_ERR_TIFF_CREATE;
  }
  return f.close() ? 0 : IMGIO_ERR_TIFF_CREATE;
}

/* Builds an 8-bit table from a table of another type and writes it. */
template <typename Src, typename Fn>
int write_scaled(const char *path, long W, long H, Src **img, Fn to8) {
  if (!size_ok(W, H, 1) || !img) return IMGIO_ERR_TIFF_CREATE;
  kyimg::TableGuard<unsigned char **> t(KyAlloc2D<unsigned char>((int)H, (int)W, false));
  if (!t.get()) return IMGIO_ERR_MEMORY;
  for (long r = 0; r < H; ++r)
    for (long c = 0; c < W; ++c) t.get()[r][c] = to8(img[r][c]);
  return WriteTiff(path, W, H, t.get());
}

}  // namespace

int WriteTiff(const char *path, long W, long H, unsigned char **img) {
  if (!size_ok(W, H, 1) || !img) return IMGIO_ERR_TIFF_CREATE;
  kyimg::File f(path, "wb");
  if (!f) return IMGIO_ERR_TIFF_CREATE;
  unsigned char head[kPixelStart];
  make_header(head, (uint32_t)W, (uint32_t)H, 8);
  if (!f.write(head, sizeof head)) return IMGIO_ERR_TIFF_CREATE;
  if (!f.write(img[0], (size_t)W * (size_t)H)) return IMGIO_ERR_TIFF_CREATE;
  return f.close() ? 0 : IMGIO_ERR_TIFF_CREATE;
}

int WriteTiffVok_Real(const char *path, long W, long H, float **img, float min, float max) {
  /* Uniform images (max equal to min) are written as 0. */
  const float scale = (max != min) ? 255.0f / (max - min) : 0.0f;
  return write_scaled(path, W, H, img, [=](float v) -> unsigned char {
    const float s = scale * (v - min);
    if (!(s > 0.0f)) return 0;
    if (s >= 255.0f) return 255;
    return (unsigned char)s;
  });
}

int WriteTiffUS(const char *path, long W, long H, unsigned short **img, int min, int max) {
  const float scale = (max != min) ? 255.0f / (float)(max - min) : 0.0f;
  int r = write_scaled(path, W, H, img, [=](unsigned short v) -> unsigned char {
    if ((int)v < min) return 0;
    const double s = (double)scale * ((double)v - (double)min) + 0.5;
    if (!(s > 0.0)) return 0;
    if (s >= 255.0) return 255;
    return (unsigned char)s;
  });
  if (r == -16) printf("Errore Write tif\n");
  return r;
}

int WriteTiff16bits(const char *path, long W, long H, const unsigned short *data, int flip) {
  if (!data) return IMGIO_ERR_TIFF_CREATE;
  return write16(path, W, H, [=](long r) { return data + (size_t)(flip ? H - 1 - r : r) * (size_t)W; });
}

int WriteTiff16bitsCrop(const char *path, long stride, long H, const unsigned short *data, long c0, long r0, long c1,
                        long r1) {
  if (!data || c0 < 0 || r0 < 0 || c1 < c0 || r1 < r0 || c1 >= stride || (H > 0 && r1 >= H))
    return IMGIO_ERR_TIFF_CREATE;
  return write16(path, c1 - c0 + 1, r1 - r0 + 1,
                 [=](long r) { return data + (size_t)(r0 + r) * (size_t)stride + (size_t)c0; });
}
