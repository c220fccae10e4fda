/* Kovra - ".fim" 8-bit image files. */
#include <stdio.h>
#include <string.h>

#include "core/imgio.h"
#include "core/imgio_priv.h"

namespace {
constexpr int64_t kFimPixelStart = 128;
}

int ReadFIM(const char *path, long *W, long *H, unsigned char ***img) {
  if (!W || !H || !img) return -20;
  kyimg::File f(path, "rb");
  if (!f) return -16;
  const int64_t fsize = f.size();
  if (fsize < 0) return -3;
  char head[21];
  if (!f.read(head, 20)) return -3;
  head[20] = '\0';
  char any[3], type = 0;
  unsigned int n1 = 0, n2 = 0, w = 0, h = 0;
  if (sscanf(head, "%3c%c%4x%4x%4x%4x", any, &type, &n1, &n2, &w, &h) != 6) return -3;
  *W = (long)w;
  *H = (long)h;
  if (type != 'C') return -3;
  /* Every row holds W + 1 bytes, and all H rows must be in the file. */
  const int64_t row = (int64_t)w + 1;
  if (h < 1 || fsize < kFimPixelStart || (fsize - kFimPixelStart) / row < (int64_t)h) return -3;
  if (!f.seek(kFimPixelStart)) return -3;
  kyimg::TableGuard<unsigned char **> t(KyAlloc2D<unsigned char>((int)h, (int)row, false));
  if (!t.get()) return -1;
  if (!f.read(t.get()[0], (size_t)(row * h))) return -3;
  *img = t.release();
  return 0;
}
