/* Kovra - image readers through FreeImage. */
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <FreeImage.h>

#include "core/imgio.h"
#include "core/imgio_priv.h"

namespace {

/* Owns a FreeImage bitmap and unloads it on every return. */
class Dib {
 public:
  explicit Dib(FIBITMAP *p = nullptr) : p_(p) {}
  ~Dib() { reset(nullptr); }
  Dib(const Dib &) = delete;
  Dib &operator=(const Dib &) = delete;
  FIBITMAP *get() const { return p_; }
  void reset(FIBITMAP *q) {
    if (p_ && p_ != q) FreeImage_Unload(p_);
    p_ = q;
  }

 private:
  FIBITMAP *p_;
};

/* ---- guarded loading ----------------------------------------------------
 *
 * A decoder is handed the file through our own I/O functions, which note
 * every short read, and FreeImage's messages are noted per thread while a
 * load runs: either one makes the load a failure, because several decoders
 * give back a bitmap with missing rows for a cut or damaged file. */

struct LoadWatch {
  FILE *f = nullptr;
  bool shortRead = false;
  int messages = 0;
};
thread_local LoadWatch *t_watch = nullptr;

void noteMessage(FREE_IMAGE_FORMAT, const char *) {
  if (t_watch) ++t_watch->messages;
}

/* FreeImage keeps one message handler per process: installed once. */
void installMessageHandler() {
  static const bool installed = (FreeImage_SetOutputMessage(noteMessage), true);
  (void)installed;
}

unsigned DLL_CALLCONV ioRead(void *buffer, unsigned size, unsigned count, fi_handle h) {
  LoadWatch *w = static_cast<LoadWatch *>(h);
  const size_t got = std::fread(buffer, 1, (size_t)size * count, w->f);
  if (got < (size_t)size * count) w->shortRead = true;
  return size ? (unsigned)(got / size) : 0;
}
unsigned DLL_CALLCONV ioWrite(void *, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV ioSeek(fi_handle h, long offset, int origin) {
  return fseek(static_cast<LoadWatch *>(h)->f, offset, origin);
}
long DLL_CALLCONV ioTell(fi_handle h) { return ftell(static_cast<LoadWatch *>(h)->f); }

/* Formats whose decoders ask for exactly the bytes they need: a short read
 * there means a cut file.  (Buffered decoders such as JPEG read ahead and
 * report a cut file through a message instead.) */
bool exactReader(FREE_IMAGE_FORMAT fif) {
  switch (fif) {
    case FIF_BMP: case FIF_TIFF: case FIF_PNG:
    case FIF_PBM: case FIF_PGM: case FIF_PPM: case FIF_PBMRAW: case FIF_PGMRAW: case FIF_PPMRAW:
      return true;
    default:
      return false;
  }
}

/* Formats whose messages are not about the pixels: PNG warns about
 * ancillary chunks of sound files (its errors already fail the load), and
 * FreeImage's TIFF metadata reader reports unknown tags. */
bool messagesMatter(FREE_IMAGE_FORMAT fif) { return fif != FIF_PNG && fif != FIF_TIFF; }

/* Loads with the given flags through the watching I/O; the bitmap, or NULL
 * when the decoder failed, read short or (where it matters) complained. */
FIBITMAP *watchedLoad(FREE_IMAGE_FORMAT fif, FILE *f, int flags) {
  installMessageHandler();
  LoadWatch watch;
  watch.f = f;
  if (fseek(f, 0, SEEK_SET) != 0) return nullptr;
  FreeImageIO io{ioRead, ioWrite, ioSeek, ioTell};
  LoadWatch *outer = t_watch;
  t_watch = &watch;
  FIBITMAP *dib = FreeImage_LoadFromHandle(fif, &io, static_cast<fi_handle>(&watch), flags);
  t_watch = outer;
  const bool bad = (watch.shortRead && exactReader(fif)) || (watch.messages > 0 && messagesMatter(fif));
  if (dib && bad) {
    FreeImage_Unload(dib);
    dib = nullptr;
  }
  return dib;
}

/* Reads a TIFF integer of 2 or 4 bytes in the file's byte order. */
uint32_t tiffWord(const unsigned char *b, int bytes, bool big) {
  uint32_t v = 0;
  for (int k = 0; k < bytes; ++k) v = big ? (v << 8) | b[k] : v | (uint32_t)b[k] << (8 * k);
  return v;
}

/* Checks the first directory of a classic TIFF file: every strip (or tile)
 * must lie inside the file.  libtiff reports a cut strip only as an error
 * that FreeImage ignores, so a cut file would otherwise load with missing
 * rows.  Files this check cannot follow are left to the decoder. */
bool tiffStripsInside(FILE *f, int64_t fileSize) {
  unsigned char h[8];
  if (fseek(f, 0, SEEK_SET) != 0 || fread(h, 1, 8, f) != 8) return false;
  const bool big = h[0] == 'M';
  if (tiffWord(h + 2, 2, big) != 42) return true; /* BigTIFF or other: not followed */
  const int64_t ifd = tiffWord(h + 4, 4, big);
  unsigned char c[2];
  if (ifd + 2 > fileSize || fseek(f, (long)ifd, SEEK_SET) != 0 || fread(c, 1, 2, f) != 2) return false;
  const int n = (int)tiffWord(c, 2, big);
  if (ifd + 2 + 12 * (int64_t)n > fileSize) return false;
  std::vector<unsigned char> dir((size_t)n * 12);
  if (n > 0 && fread(dir.data(), 1, dir.size(), f) != dir.size()) return false;
  /* the offsets and byte counts of the strips (273, 279) or tiles (324, 325) */
  std::vector<int64_t> lists[2];
  for (int e = 0; e < n; ++e) {
    const unsigned char *d = &dir[(size_t)e * 12];
    const uint32_t tag = tiffWord(d, 2, big), type = tiffWord(d + 2, 2, big);
    const int which = (tag == 273 || tag == 324) ? 0 : (tag == 279 || tag == 325) ? 1 : -1;
    if (which < 0) continue;
    if (type != 3 && type != 4) return true;
    const int size = type == 3 ? 2 : 4;
    const int64_t count = tiffWord(d + 4, 4, big);
    if (count * size > fileSize) return false;
    std::vector<unsigned char> values((size_t)(count * size));
    if (count * size <= 4) {
      std::copy(d + 8, d + 8 + values.size(), values.begin()); /* empty for a count of 0 */
    } else {
      const int64_t at = tiffWord(d + 8, 4, big);
      if (at + count * size > fileSize || fseek(f, (long)at, SEEK_SET) != 0 ||
          fread(values.data(), 1, values.size(), f) != values.size())
        return false;
    }
    lists[which].resize((size_t)count);
    for (int64_t k = 0; k < count; ++k) lists[which][(size_t)k] = tiffWord(&values[(size_t)(k * size)], size, big);
  }
  if (lists[0].size() != lists[1].size()) return lists[0].empty() || lists[1].empty();
  for (size_t k = 0; k < lists[0].size(); ++k)
    if (lists[0][k] + lists[1][k] > fileSize) return false;
  return true;
}

/* Sizes a file can hold: no supported compression packs pixel data more
 * densely than this many bytes per byte of file. */
constexpr int64_t kMaxPackingRatio = 4096;

uint32_t be(const unsigned char *b, int n) {
  uint32_t v = 0;
  for (int k = 0; k < n; ++k) v = (v << 8) | b[k];
  return v;
}
uint32_t le(const unsigned char *b, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | b[k];
  return v;
}

/* The largest picture a GIF file declares: its logical screen and every
 * image descriptor (the decoder allocates by them before reading data). */
bool gifSize(FILE *f, int64_t *w, int64_t *h) {
  unsigned char b[13];
  if (fseek(f, 0, SEEK_SET) != 0 || fread(b, 1, 13, f) != 13) return false;
  *w = le(b + 6, 2);
  *h = le(b + 8, 2);
  if (b[10] & 0x80) fseek(f, 3L << ((b[10] & 7) + 1), SEEK_CUR);
  auto skipSubBlocks = [f]() {
    for (int n; (n = fgetc(f)) > 0;)
      if (fseek(f, n, SEEK_CUR) != 0) return false;
    return true;
  };
  for (int guard = 0; guard < 100000; ++guard) {
    const int c = fgetc(f);
    if (c == 0x21) {
      if (fgetc(f) == EOF || !skipSubBlocks()) return true;
    } else if (c == 0x2C) {
      unsigned char d[9];
      if (fread(d, 1, 9, f) != 9) return true;
      *w = std::max<int64_t>(*w, le(d + 4, 2));
      *h = std::max<int64_t>(*h, le(d + 6, 2));
      if (d[8] & 0x80) fseek(f, 3L << ((d[8] & 7) + 1), SEEK_CUR);
      if (fgetc(f) == EOF || !skipSubBlocks()) return true;
    } else {
      return true; /* trailer, or the end of what can be followed */
    }
  }
  return true;
}

/* Width and height declared by the header of a format that FreeImage
 * cannot read without its pixels; false when the header cannot be
 * followed (the decoder then decides). */
bool declaredSize(FREE_IMAGE_FORMAT fif, FILE *f, int64_t *w, int64_t *h) {
  if (fif == FIF_GIF) return gifSize(f, w, h);
  unsigned char b[1024] = {0};
  if (fseek(f, 0, SEEK_SET) != 0) return false;
  const size_t n = fread(b, 1, sizeof b, f);
  auto find = [&](const char *tag) -> const unsigned char * {
    for (size_t k = 0; k + 4 <= n; ++k)
      if (std::memcmp(b + k, tag, 4) == 0) return b + k + 4;
    return nullptr;
  };
  switch (fif) {
    case FIF_SGI:
      if (n < 12) return false;
      *w = be(b + 6, 2), *h = (int64_t)be(b + 8, 2) * std::max<uint32_t>(1, be(b + 10, 2));
      return true;
    case FIF_DDS:
      if (n < 20) return false;
      *h = le(b + 12, 4), *w = le(b + 16, 4);
      return true;
    case FIF_MNG:
      if (n < 24) return false;
      *w = be(b + 16, 4), *h = be(b + 20, 4);
      return true;
    case FIF_J2K:
      if (n < 24) return false;
      *w = (int64_t)be(b + 8, 4) - be(b + 16, 4), *h = (int64_t)be(b + 12, 4) - be(b + 20, 4);
      return true;
    case FIF_JP2: {
      const unsigned char *p = find("ihdr");
      if (!p || p + 8 > b + n) return false;
      *h = be(p, 4), *w = be(p + 4, 4);
      return true;
    }
    case FIF_LBM: {
      const unsigned char *p = find("BMHD");
      if (!p || p + 8 > b + n) return false;
      *w = be(p + 4, 2), *h = be(p + 6, 2);
      return true;
    }
    case FIF_PICT:
      if (n < 522) return false;
      *h = (int64_t)(int16_t)be(b + 518, 2) - (int16_t)be(b + 514, 2);
      *w = (int64_t)(int16_t)be(b + 520, 2) - (int16_t)be(b + 516, 2);
      return true;
    case FIF_KOALA:
      *w = 320, *h = 200;
      return true;
    default:
      return false;
  }
}

/* Finds the format (by content, then by name), reads the header first and
 * refuses a size beyond KY_IMG_MAX_PIXELS or beyond what the file can hold,
 * then loads the pixels and checks that the decoder neither failed nor read
 * short; -3 otherwise. */
int load(const char *name, Dib &dib) {
  if (!name) return IMGIO_ERR_FORMAT;
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name, 0);
  if (fif == FIF_UNKNOWN) fif = (FREE_IMAGE_FORMAT)kyimg::fif_from_name(name);
  if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return IMGIO_ERR_FORMAT;
  FILE *f = std::fopen(name, "rb");
  if (!f) return IMGIO_ERR_FORMAT;
  struct Closer {
    FILE *f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  if (fseek(f, 0, SEEK_END) != 0) return IMGIO_ERR_FORMAT;
  const int64_t fileSize = ftell(f);
  if (fileSize <= 0) return IMGIO_ERR_FORMAT;
  if (FreeImage_FIFSupportsNoPixels(fif)) {
    Dib head(watchedLoad(fif, f, FIF_LOAD_NOPIXELS));
    if (!head.get()) return IMGIO_ERR_FORMAT;
    const int64_t w = FreeImage_GetWidth(head.get()), h = FreeImage_GetHeight(head.get());
    const int64_t bpp = FreeImage_GetBPP(head.get());
    if (w < 1 || h < 1 || w * h > KY_IMG_MAX_PIXELS) return IMGIO_ERR_FORMAT;
    if ((w * h * (bpp > 0 ? bpp : 8) + 7) / 8 > kMaxPackingRatio * fileSize) return IMGIO_ERR_FORMAT;
  } else {
    /* No header-only load: the few such formats are checked from their
     * own headers, taking 4 bytes a pixel (what their decoders allocate at
     * most per pixel of the declared size). */
    int64_t w = 0, h = 0;
    if (declaredSize(fif, f, &w, &h)) {
      if (w < 1 || h < 1 || w > KY_IMG_MAX_PIXELS || h > KY_IMG_MAX_PIXELS || w * h > KY_IMG_MAX_PIXELS)
        return IMGIO_ERR_FORMAT;
      if (w * h * 4 > kMaxPackingRatio * fileSize) return IMGIO_ERR_FORMAT;
    }
  }
  if (fif == FIF_TIFF && !tiffStripsInside(f, fileSize)) return IMGIO_ERR_FORMAT;
  dib.reset(watchedLoad(fif, f, 0));
  if (!dib.get() || !FreeImage_HasPixels(dib.get())) return IMGIO_ERR_FORMAT;
  const int64_t w = FreeImage_GetWidth(dib.get()), h = FreeImage_GetHeight(dib.get());
  if (w < 1 || h < 1 || w * h > KY_IMG_MAX_PIXELS) return IMGIO_ERR_FORMAT;
  return 0;
}

bool is_grey8(FIBITMAP *dib) {
  return FreeImage_GetBPP(dib) == 8 && FreeImage_GetColorType(dib) == FIC_MINISBLACK;
}

bool maps_to_uint16(FREE_IMAGE_TYPE t) {
  return t == FIT_INT16 || t == FIT_UINT32 || t == FIT_INT32 || t == FIT_FLOAT || t == FIT_DOUBLE;
}

/* Brings a loaded bitmap into one of the forms that the copies below take:
 * 8-bit greyscale (FIT_BITMAP), FIT_UINT16, or one of the five types mapped
 * by KyCopyToUInt16FreeImg.  -3 when a conversion fails. */
int normalise(Dib &dib) {
  FREE_IMAGE_TYPE t = FreeImage_GetImageType(dib.get());
  if (t == FIT_BITMAP) {
    if (!is_grey8(dib.get())) {
      FIBITMAP *g = FreeImage_ConvertToGreyscale(dib.get());
      if (!g) return IMGIO_ERR_FORMAT;
      dib.reset(g);
    }
    return 0;
  }
  if (t == FIT_UINT16 || maps_to_uint16(t)) return 0;
  FIBITMAP *u = FreeImage_ConvertToUINT16(dib.get());
  if (!u) return IMGIO_ERR_FORMAT;
  dib.reset(u);
  return 0;
}

/* Copies the scan lines of a normalised bitmap into a table, the bottom
 * scan line (FreeImage's first) into the last row. */
template <typename T>
void copy_rows(FIBITMAP *dib, T **table) {
  const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
  for (unsigned i = 0; i < h; ++i) memcpy(table[h - 1 - i], FreeImage_GetScanLine(dib, i), (size_t)w * sizeof(T));
}

/* Widens an 8-bit greyscale bitmap into a 16-bit table, unscaled. */
void widen_rows(FIBITMAP *dib, unsigned short **table) {
  const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
  for (unsigned i = 0; i < h; ++i) {
    const BYTE *s = FreeImage_GetScanLine(dib, i);
    unsigned short *d = table[h - 1 - i];
    for (unsigned j = 0; j < w; ++j) d[j] = s[j];
  }
}

/* Copies a normalised bitmap into a 16-bit table. */
void copy_to_ushort(FIBITMAP *dib, unsigned short **table) {
  FREE_IMAGE_TYPE t = FreeImage_GetImageType(dib);
  if (t == FIT_BITMAP)
    widen_rows(dib, table);
  else if (t == FIT_UINT16)
    copy_rows(dib, table);
  else
    KyCopyToUInt16FreeImg(dib, table);
}

template <typename T>
void max_min(FIBITMAP *dib, double *mx, double *mn) {
  const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
  double lo = INFINITY, hi = -INFINITY;
  for (unsigned i = 0; i < h; ++i) {
    const T *s = reinterpret_cast<const T *>(FreeImage_GetScanLine(dib, i));
    for (unsigned j = 0; j < w; ++j) {
      double v = (double)s[j];
      if (!isfinite(v)) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  if (lo > hi) lo = hi = 0.0; /* no finite pixel */
  *mx = hi;
  *mn = lo;
}

template <typename T>
void map_rows(FIBITMAP *dib, unsigned short **table, double offset, double scale) {
  const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
  for (unsigned i = 0; i < h; ++i) {
    const T *s = reinterpret_cast<const T *>(FreeImage_GetScanLine(dib, i));
    unsigned short *d = table[h - 1 - i];
    for (unsigned j = 0; j < w; ++j) {
      double v = floor(((double)s[j] - offset) * scale + 0.5);
      /* Finite pixels stay within 0..65535 by construction; non-finite
       * ones (left out of the range) give 0. */
      unsigned short o = 0;
      if (v > 65535.0)
        o = isinf(v) ? 0 : 65535;
      else if (v > 0.0)
        o = (unsigned short)v;
      d[j] = o;
    }
  }
}

/* Shared body of the 16-bit FreeImage readers. */
int read_ushort(const char *name, long *W, long *H, unsigned short ***img, bool prealloc) {
  if (!img || !W || !H) return IMGIO_ERR_DESTINATION;
  Dib dib;
  int r = load(name, dib);
  if (r) return r;
  const long w = (long)FreeImage_GetWidth(dib.get()), h = (long)FreeImage_GetHeight(dib.get());
  const bool into_existing = prealloc && *img != nullptr;
  if (into_existing && (w != *W || h != *H)) return IMGIO_ERR_DESTINATION;
  if ((r = normalise(dib))) return r;
  unsigned short **table = into_existing ? *img : KyAlloc2D<unsigned short>((int)h, (int)w, false);
  if (!table) return IMGIO_ERR_MEMORY;
  copy_to_ushort(dib.get(), table);
  *img = table;
  *W = w;
  *H = h;
  return 2;
}

}  // namespace

int KyGetMaxMinFreeImg(FIBITMAP *bitmap, double *max, double *min) {
  if (!bitmap || !max || !min) return IMGIO_ERR_PIXEL_TYPE;
  switch (FreeImage_GetImageType(bitmap)) {
    case FIT_INT16: max_min<int16_t>(bitmap, max, min); return 0;
    case FIT_UINT32: max_min<uint32_t>(bitmap, max, min); return 0;
    case FIT_INT32: max_min<int32_t>(bitmap, max, min); return 0;
    case FIT_FLOAT: max_min<float>(bitmap, max, min); return 0;
    case FIT_DOUBLE: max_min<double>(bitmap, max, min); return 0;
    default: return IMGIO_ERR_PIXEL_TYPE;
  }
}

int KyCopyToUInt16FreeImg(FIBITMAP *bitmap, unsigned short **table) {
  double mx, mn;
  if (!table || KyGetMaxMinFreeImg(bitmap, &mx, &mn) != 0) return IMGIO_ERR_PIXEL_TYPE;
  const double range = mx - mn;
  double scale = 1.0, offset;
  if (floor(range + 0.5) >= 65536.0) {
    scale = 65535.0 / range;
    offset = mn;
  } else {
    offset = (mn > 0.0 && mx <= 65535.0) ? 0.0 : mn;
  }
  switch (FreeImage_GetImageType(bitmap)) {
    case FIT_INT16: map_rows<int16_t>(bitmap, table, offset, scale); break;
    case FIT_UINT32: map_rows<uint32_t>(bitmap, table, offset, scale); break;
    case FIT_INT32: map_rows<int32_t>(bitmap, table, offset, scale); break;
    case FIT_FLOAT: map_rows<float>(bitmap, table, offset, scale); break;
    default: map_rows<double>(bitmap, table, offset, scale); break;
  }
  return 0;
}

int KyReadFreeImg(const char *name, long *W, long *H, unsigned char ***img8, unsigned short ***img16) {
  if (!W || !H) return IMGIO_ERR_DESTINATION;
  Dib dib;
  int r = load(name, dib);
  if (r) return r;
  const long w = (long)FreeImage_GetWidth(dib.get()), h = (long)FreeImage_GetHeight(dib.get());
  *W = w;
  *H = h;
  if ((r = normalise(dib))) return r;
  if (FreeImage_GetImageType(dib.get()) == FIT_BITMAP) {
    if (!img8) return IMGIO_ERR_DESTINATION;
    unsigned char **t = KyAlloc2D<unsigned char>((int)h, (int)w, false);
    if (!t) return IMGIO_ERR_MEMORY;
    copy_rows(dib.get(), t);
    *img8 = t;
    return 1;
  }
  /* A 16-bit image needs a 16-bit destination. */
  if (!img16) return IMGIO_ERR_DESTINATION;
  unsigned short **t = KyAlloc2D<unsigned short>((int)h, (int)w, false);
  if (!t) return IMGIO_ERR_MEMORY;
  copy_to_ushort(dib.get(), t);
  *img16 = t;
  return 2;
}

int KyReadFreeImguShort(const char *name, long *W, long *H, unsigned short ***img) {
  return read_ushort(name, W, H, img, false);
}

int KyReadFreeImguShortPreallocated(const char *name, long *W, long *H, unsigned short ***img) {
  return read_ushort(name, W, H, img, true);
}
