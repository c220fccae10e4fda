/* Kovra - image reading by file extension, and the FreeImage set-up. */
#include <ctype.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <string.h>

#include <mutex>

#include <FreeImage.h>

#include "core/imgio.h"
#include "core/imgio_priv.h"

namespace {

/* libtiff's default error handler, kept to print what is not filtered. */
using TiffHandler = void (*)(const char *, const char *, va_list);
TiffHandler g_tiffDefault = nullptr;

/* FreeImage's TIFF metadata reader asks libtiff for every EXIF tag it
 * knows, and libtiff answers each tag the file lacks with an "unknown tag"
 * error: some sixty lines on the error stream for every TIFF image read,
 * which would bury a batch run's own messages.  Those come from module
 * "TIFFFieldWithTag" and say nothing about the pixels; every other libtiff
 * error is printed as before. */
void tiffErrorFilter(const char *module, const char *fmt, va_list ap) {
  if (module && strcmp(module, "TIFFFieldWithTag") == 0) return;
  if (g_tiffDefault) g_tiffDefault(module, fmt, ap);
}

/* Installs the filter in the libtiff that FreeImage loaded (found by its
 * soname; nothing is loaded here, and nothing changes where none is). */
void filterTiffErrors() {
  constexpr const char *kSonames[] = {"libtiff.so.6", "libtiff.so.5"};
  for (const char *name : kSonames) {
    void *h = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (!h) continue;
    using Setter = TiffHandler (*)(TiffHandler);
    Setter set = reinterpret_cast<Setter>(dlsym(h, "TIFFSetErrorHandler"));
    if (set) g_tiffDefault = set(tiffErrorFilter);
    dlclose(h); /* FreeImage keeps the library loaded */
    return;
  }
}

/* FreeImage sets itself up when the library is loaded and releases itself
 * at process exit (or when the library is unloaded). */
struct FreeImageLifetime {
  FreeImageLifetime() {
    FreeImage_Initialise(FALSE);
    filterTiffErrors();
  }
  ~FreeImageLifetime() { FreeImage_DeInitialise(); }
};
const FreeImageLifetime g_freeimage_lifetime;

}  // namespace

namespace kyimg {

int fif_from_name(const char *name) {
  /* FreeImage walks its formats' extension lists with strtok, whose state
   * is shared by the whole process: two threads naming files at once (a
   * parallel batch writing its results) read each other's freed copies.
   * One name at a time.  A leaf lock: it may be taken under the
   * program-wide lock (core/kovra_lock.h gives the order) and takes
   * nothing while held. */
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  return (int)FreeImage_GetFIFFromFilename(name);
}

char *find_extension(char *name) {
  if (!name) return nullptr;
  char *dot = strrchr(name, '.');
  if (!dot) return nullptr;
  /* A point inside a directory name ("../img") is no extension. */
  if (strchr(dot, '/') || strchr(dot, '\\')) return nullptr;
  return dot;
}

}  // namespace kyimg

char *strlwrKy(char *s) {
  if (!s) return s;
  for (char *p = s; *p; ++p) *p = (char)tolower((unsigned char)*p);
  return s;
}

void KyReadFreeInit_DeInit(int flag) { (void)flag; }

int LeggiImg(char *name, unsigned char ***img8, unsigned short ***img16, long *W, long *H) {
  char *ext = kyimg::find_extension(name);
  if (!ext) return IMGIO_ERR_NO_EXTENSION;
  strlwrKy(ext);
  if (strcmp(ext, ".fim") == 0) {
    if (!img8) return IMGIO_ERR_DESTINATION;
    int r = ReadFIM(name, W, H, img8);
    return r == 0 ? 1 : r;
  }
  if (strcmp(ext, ".b16") == 0) {
    if (!img16) return IMGIO_ERR_DESTINATION;
    int r = leggiallb16(name, W, H, img16);
    return r == 0 ? 2 : r;
  }
  if (!img8) return IMGIO_ERR_DESTINATION;
  return KyReadFreeImg(name, W, H, img8, img16);
}

int LeggiImguShortPreallocated(char *name, unsigned short ***img, long *W, long *H) {
  char *ext = kyimg::find_extension(name);
  if (!ext) return IMGIO_ERR_NO_EXTENSION;
  strlwrKy(ext);
  if (!img) return IMGIO_ERR_DESTINATION;
  if (strcmp(ext, ".b16") == 0) return leggiallb16Preallocated(name, W, H, img);
  return KyReadFreeImguShortPreallocated(name, W, H, img);
}

int LeggiImguShort(char *name, unsigned short ***img, long *W, long *H) {
  char *ext = kyimg::find_extension(name);
  if (!ext) return IMGIO_ERR_NO_EXTENSION;
  strlwrKy(ext);
  if (!img) return IMGIO_ERR_DESTINATION;
  if (strcmp(ext, ".b16") == 0) {
    int r = leggiallb16(name, W, H, img);
    return r == 0 ? 2 : r;
  }
  return KyReadFreeImguShort(name, W, H, img);
}
