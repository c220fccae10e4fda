/* Kovra - helpers shared by the image reader and writer sources (not
 * exported).  Files are outside input: these helpers make every read and
 * seek checked and give the file's size in 64-bit arithmetic, so that sizes
 * found in a header can be bounded before anything is allocated. */
#ifndef KOVRA_IMGIO_PRIV_H
#define KOVRA_IMGIO_PRIV_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "core/amalloc.h"

namespace kyimg {

/* Owns a FILE* and closes it on every return. */
class File {
 public:
  File(const char *path, const char *mode) : f_(path ? fopen(path, mode) : nullptr) {}
  ~File() {
    if (f_) fclose(f_);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  explicit operator bool() const { return f_ != nullptr; }
  FILE *get() const { return f_; }
  /* Closes now and reports whether everything written reached the file. */
  bool close() {
    if (!f_) return false;
    bool ok = (ferror(f_) == 0);
    ok = (fclose(f_) == 0) && ok;
    f_ = nullptr;
    return ok;
  }

  /* Size of the file in bytes, -1 when it cannot be told; the position is
   * left at the start. */
  int64_t size() {
    if (fseeko(f_, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(f_);
    if (end < 0 || fseeko(f_, 0, SEEK_SET) != 0) return -1;
    return (int64_t)end;
  }
  bool seek(int64_t pos) { return pos >= 0 && fseeko(f_, (off_t)pos, SEEK_SET) == 0; }
  /* Reads exactly n bytes; false on a short read. */
  bool read(void *buf, size_t n) { return n == 0 || fread(buf, 1, n, f_) == n; }
  bool write(const void *buf, size_t n) { return n == 0 || fwrite(buf, 1, n, f_) == n; }

 private:
  FILE *f_;
};

/* Frees an AmallocArray on scope exit unless released. */
template <typename T>
class TableGuard {
 public:
  explicit TableGuard(T p = nullptr) : p_(p) {}
  ~TableGuard() { handmade_aligned_free((void *)p_); }
  TableGuard(const TableGuard &) = delete;
  TableGuard &operator=(const TableGuard &) = delete;
  T get() const { return p_; }
  T release() {
    T p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T p_;
};

/* Little-endian stores and loads, whatever the machine's byte order. */
inline void put_le16(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v & 0xff);
  p[1] = (unsigned char)((v >> 8) & 0xff);
}
inline void put_le32(unsigned char *p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = (unsigned char)((v >> (8 * k)) & 0xff);
}
inline uint32_t get_le32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

constexpr bool kHostLittle = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

/* FreeImage's format for the extension of name (a FREE_IMAGE_FORMAT;
 * FIF_UNKNOWN when none), asked by one thread at a time. */
int fif_from_name(const char *name);

/* Start of the extension of name (its last '.', within the file part), or
 * nullptr when there is none. */
char *find_extension(char *name);

}  // namespace kyimg

#endif /* KOVRA_IMGIO_PRIV_H */
