/* Kovra - image readers through FreeImage. */
#include <limits.h>
#include <math.h>
#include <string.h>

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

/* Finds the format (by content, then by name), loads the file and checks
 * that it holds pixels; -3 otherwise. */
int load(const char *name, Dib &dib) {
  if (!name) return -3;
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name, 0);
  if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(name);
  if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return -3;
  dib.reset(FreeImage_Load(fif, name, 0));
  if (!dib.get() || !FreeImage_HasPixels(dib.get())) return -3;
  if (FreeImage_GetWidth(dib.get()) > (unsigned)INT_MAX || FreeImage_GetHeight(dib.get()) > (unsigned)INT_MAX)
    return -3;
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
      if (!g) return -3;
      dib.reset(g);
    }
    return 0;
  }
  if (t == FIT_UINT16 || maps_to_uint16(t)) return 0;
  FIBITMAP *u = FreeImage_ConvertToUINT16(dib.get());
  if (!u) return -3;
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
  if (!img || !W || !H) return -20;
  Dib dib;
  int r = load(name, dib);
  if (r) return r;
  const long w = (long)FreeImage_GetWidth(dib.get()), h = (long)FreeImage_GetHeight(dib.get());
  const bool into_existing = prealloc && *img != nullptr;
  if (into_existing && (w != *W || h != *H)) return -20;
  if ((r = normalise(dib))) return r;
  unsigned short **table = into_existing ? *img : KyAlloc2D<unsigned short>((int)h, (int)w, false);
  if (!table) return -1;
  copy_to_ushort(dib.get(), table);
  *img = table;
  *W = w;
  *H = h;
  return 2;
}

}  // namespace

int KyGetMaxMinFreeImg(FIBITMAP *bitmap, double *max, double *min) {
  if (!bitmap || !max || !min) return -1;
  switch (FreeImage_GetImageType(bitmap)) {
    case FIT_INT16: max_min<int16_t>(bitmap, max, min); return 0;
    case FIT_UINT32: max_min<uint32_t>(bitmap, max, min); return 0;
    case FIT_INT32: max_min<int32_t>(bitmap, max, min); return 0;
    case FIT_FLOAT: max_min<float>(bitmap, max, min); return 0;
    case FIT_DOUBLE: max_min<double>(bitmap, max, min); return 0;
    default: return -1;
  }
}

int KyCopyToUInt16FreeImg(FIBITMAP *bitmap, unsigned short **table) {
  double mx, mn;
  if (!table || KyGetMaxMinFreeImg(bitmap, &mx, &mn) != 0) return -1;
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
  if (!W || !H) return -20;
  Dib dib;
  int r = load(name, dib);
  if (r) return r;
  const long w = (long)FreeImage_GetWidth(dib.get()), h = (long)FreeImage_GetHeight(dib.get());
  *W = w;
  *H = h;
  if ((r = normalise(dib))) return r;
  if (FreeImage_GetImageType(dib.get()) == FIT_BITMAP) {
    if (!img8) return -20;
    unsigned char **t = KyAlloc2D<unsigned char>((int)h, (int)w, false);
    if (!t) return -1;
    copy_rows(dib.get(), t);
    *img8 = t;
    return 1;
  }
  /* A 16-bit image needs a 16-bit destination. */
  if (!img16) return -20;
  unsigned short **t = KyAlloc2D<unsigned short>((int)h, (int)w, false);
  if (!t) return -1;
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
