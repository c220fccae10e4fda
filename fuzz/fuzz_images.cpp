/* Fuzz target: the image readers.  The first byte picks the extension (so
 * the raw ".b16", ".fim" and ".seq" readers and the FreeImage formats are
 * all reached); the rest is the file. */
#include <cstring>

#include "core/amalloc.h"
#include "core/imgio.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const char *const kExt[] = {".b16", ".fim", ".seq", ".png", ".tif", ".bmp", ".jpg", ".pgm"};
  const char *ext = kExt[data[0] % (sizeof kExt / sizeof kExt[0])];
  const std::string path = kyfuzz::scratch(data + 1, size - 1, ext);
  if (path.empty()) return 0;
  char name[MAX_CHAR];
  std::snprintf(name, sizeof name, "%s", path.c_str());
  long W = 0, H = 0;
  if (std::strcmp(ext, ".seq") == 0) {
    unsigned short **img = nullptr;
    if (ReadImg3000(name, &W, &H, &img, 1) == 0) handmade_aligned_free(img);
    return 0;
  }
  unsigned char **i8 = nullptr;
  unsigned short **i16 = nullptr;
  if (LeggiImg(name, &i8, &i16, &W, &H) > 0) {
    handmade_aligned_free(i8);
    handmade_aligned_free(i16);
  }
  std::snprintf(name, sizeof name, "%s", path.c_str());
  unsigned short **u = nullptr;
  if (LeggiImguShort(name, &u, &W, &H) >= 0) handmade_aligned_free(u);
  return 0;
}
