/* Kovra - ".fim" 8-bit image files. */
#include <stdio.h>
#include <string.h>

#include "core/imgio.h"
#include "core/imgio_priv.h"

namespace {
constexpr int64_t kFimPixelStart = 128;
}

int ReadFIM(const char *path, long *W, long *H, unsigned char ***img) {
  if (!W || !H || !img) return IMGIO_ERR_DESTINATION;
  kyimg::File f(path, "rb");
  if (!f) return IMGIO_ERR_OPEN;
  const int64_t fsize = f.size();
  if (fsize < 0) return IMGIO_ERR_FORMAT;
  // The 20-byte header is read as text and given a terminator for sscanf.
  char head[21];
  if (!f.read(head, 20)) return IMGIO_ERR_FORMAT;
  head[20] = '\0';
  char any[3], type = 0;
  unsigned int n1 = 0, n2 = 0, w = 0, h = 0;
  // The header holds 3 characters of any value, a type character, then four 4-digit hex fields, of
  // which only the last two (width and height) are used. Both are stored before the type check.
  if (sscanf(head, "%3c%c%4x%4x%4x%4x", any, &type, &n1, &n2, &w, &h) != 6) return IMGIO_ERR_FORMAT;
  *W = (long)w;
  *H = (long)h;
  if (type != 'C') return IMGIO_ERR_FORMAT;
  /* Every row holds W + 1 bytes, and all H rows must be in the file. */
  const int64_t row = (int64_t)w + 1;
  // Each row takes w + 1 bytes. For example, w = 99 and h = 10 need a file of at least 128 + 1000
  // bytes.
  if (h < 1 || fsize < kFimPixelStart || (fsize - kFimPixelStart) / row < (int64_t)h) return IMGIO_ERR_FORMAT;
  if (!f.seek(kFimPixelStart)) return IMGIO_ERR_FORMAT;
  // The table is allocated w + 1 columns wide, so every row keeps its extra byte.
  kyimg::TableGuard<unsigned char **> t(KyAlloc2D<unsigned char>((int)h, (int)row, false));
  if (!t.get()) return IMGIO_ERR_MEMORY;
  if (!f.read(t.get()[0], (size_t)(row * h))) return IMGIO_ERR_FORMAT;
  *img = t.release();
  return 0;
}
