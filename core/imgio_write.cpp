/* Kovra - image writers through FreeImage (format chosen by the name). */
#include <limits.h>
#include <string.h>

#include <FreeImage.h>

#include "core/imgio.h"
#include "core/imgio_priv.h"

namespace {

/* Format of the name, or FIF_UNKNOWN when FreeImage cannot write it. */
FREE_IMAGE_FORMAT writable_format(const char *name) {
  if (!name) return FIF_UNKNOWN;
  FREE_IMAGE_FORMAT fif = (FREE_IMAGE_FORMAT)kyimg::fif_from_name(name);
  if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif)) return FIF_UNKNOWN;
  return fif;
}

bool size_ok(long W, long H) { return W >= 1 && H >= 1 && W <= INT_MAX && H <= INT_MAX; }

/* A W x H bitmap converted by conv from a new 8-bit one (which is then
 * released); NULL when either step fails. */
FIBITMAP *from_8bit(long W, long H, FIBITMAP *(*conv)(FIBITMAP *)) {
  FIBITMAP *b8 = FreeImage_Allocate((int)W, (int)H, 8, 0, 0, 0);
  if (!b8) return nullptr;
  FIBITMAP *out = conv(b8);
  FreeImage_Unload(b8);
  return out;
}

/* Saves and unloads; 0 or IMGIO_ERR_SAVE. */
int save(FREE_IMAGE_FORMAT fif, FIBITMAP *dib, const char *name) {
  BOOL ok = FreeImage_Save(fif, dib, name, 0);
  FreeImage_Unload(dib);
  return ok ? 0 : IMGIO_ERR_SAVE;
}

/* Writes a float table limited to [min, max] and mapped onto 0..top; a
 * uniform range (max equal to min) maps what lies inside it to 0. */
template <typename T>
void fill_scaled(FIBITMAP *dib, long W, long H, float **img, float min, float max, double top) {
  const double range = (double)max - (double)min;
  for (long r = 0; r < H; ++r) {
    T *d = reinterpret_cast<T *>(FreeImage_GetScanLine(dib, (int)(H - 1 - r)));
    for (long c = 0; c < W; ++c) {
      const float v = img[r][c];
      double o;
      if (v > max)
        o = top;
      else if (v < min || range <= 0.0 || v != v)
        o = 0.0;
      else
        o = top * ((double)v - (double)min) / range;
      d[c] = (T)o;
    }
  }
}

}  // namespace

int KyWriteFreeImguShort(char *name, long W, long H, unsigned short **img) {
  FREE_IMAGE_FORMAT fif = writable_format(name);
  if (fif == FIF_UNKNOWN) return 0;
  if (!size_ok(W, H) || !img) return IMGIO_ERR_BITMAP;
  FIBITMAP *dib = FreeImage_AllocateT(FIT_UINT16, (int)W, (int)H, 16, 0, 0, 0);
  if (!dib) return IMGIO_ERR_BITMAP;
  for (long r = 0; r < H; ++r)
    memcpy(FreeImage_GetScanLine(dib, (int)(H - 1 - r)), img[r], (size_t)W * sizeof(unsigned short));
  return save(fif, dib, name);
}

int KyWriteFreeImgFloatTouShort(char *name, long W, long H, float **img, float min, float max) {
  FREE_IMAGE_FORMAT fif = writable_format(name);
  if (fif == FIF_UNKNOWN) return 0;
  if (!size_ok(W, H) || !img) return IMGIO_ERR_BITMAP;
  FIBITMAP *dib = from_8bit(W, H, FreeImage_ConvertToUINT16);
  if (!dib) return IMGIO_ERR_BITMAP;
  fill_scaled<unsigned short>(dib, W, H, img, min, max, 4095.0);
  return save(fif, dib, name);
}

int KyWriteFreeImgFloatTouChar(char *name, long W, long H, float **img, float min, float max) {
  FREE_IMAGE_FORMAT fif = writable_format(name);
  if (fif == FIF_UNKNOWN) return 0;
  if (!size_ok(W, H) || !img) return IMGIO_ERR_BITMAP;
  FIBITMAP *dib = from_8bit(W, H, FreeImage_ConvertToGreyscale);
  if (!dib) return IMGIO_ERR_BITMAP;
  fill_scaled<unsigned char>(dib, W, H, img, min, max, 255.0);
  return save(fif, dib, name);
}
