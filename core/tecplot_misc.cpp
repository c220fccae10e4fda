/* Further result writers: mean profiles as text, Surfer binary grids and
 * raw particle dumps. */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/tecplot.h"

namespace {

/* Closes f and reports whether everything written reached the file. */
int closeChecked(FILE *f, bool ok) {
  // A write error recorded on the stream counts as failure even if each call reported success.
  // fclose can also fail while it flushes buffered data.
  ok = ok && !std::ferror(f);
  if (std::fclose(f) != 0) ok = false;
  return ok ? TEC_OK : TEC_ERR_WRITE;
}

void putLE(uint8_t *dst, uint64_t u, int n) {
  // Bytes go least significant first: u = 0x0102 with n = 2 stores 0x02, 0x01.
  for (int k = 0; k < n; ++k) dst[k] = (uint8_t)(u >> (8 * k));
}

double meanOver(float **f, int fixed, int from, int to, bool alongRows) {
  // An empty range gives NaN. For example, span = 2 asks for the mean over 2..1.
  if (to < from) return std::numeric_limits<double>::quiet_NaN();
  double s = 0.0;
  // With alongRows, m walks the rows at a fixed column; otherwise it walks the columns of a fixed
  // row.
  for (int m = from; m <= to; ++m) s += alongRows ? f[m][fixed] : f[fixed][m];
  return s / (double)(to - from + 1);
}

}  // namespace

int GraOutAvg(const char *path, char **names, int I, int J, float **vars[], int nvar,
              int direction) {
  // A negative variable count is treated as no variables.
  const int n = nvar < 0 ? 0 : nvar;
  // Bad tables are rejected before the file is opened, so no file is made.
  if (n > 0 && !vars) return TEC_ERR_CREATE;
  for (int v = 0; v < n; ++v)
    if (!vars[v]) return TEC_ERR_CREATE;
  FILE *f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return TEC_ERR_CREATE;
  bool ok = true;
  if (names) {
    // names[0] is the title, so only the variable names 1..n go on this line.
    for (int v = 1; v <= n; ++v) ok = ok && std::fprintf(f, "%s,", names[v] ? names[v] : "") >= 0;
    ok = ok && std::fprintf(f, " \n") >= 0;
  }
  /* The grids are 1-based and their first and last rows and columns are
   * left out: lines for 2..L-1, means over 2..M-1. */
  const bool byColumn = direction == 1;
  // By column, I = 5 gives lines for the columns 2, 3 and 4.
  const int lines = byColumn ? I : J;
  const int span = byColumn ? J : I;
  for (int l = 2; l <= lines - 1 && ok; ++l) {
    for (int v = 0; v < n && ok; ++v)
      ok = std::fprintf(f, "%g ", meanOver(vars[v], l, 2, span - 1, byColumn)) >= 0;
    ok = ok && std::fprintf(f, " \n") >= 0;
  }
  return closeChecked(f, ok);
}

int SurferBin(const char *path, int nx, int ny, int isDouble, const void *matrix) {
  // Both sizes must fit the two-byte counts of the header.
  if (nx < 1 || ny < 1 || nx > INT16_MAX || ny > INT16_MAX || !matrix) return TEC_ERR_SIZE;
  const float *const *fm = static_cast<const float *const *>(matrix);
  const double *const *dm = static_cast<const double *const *>(matrix);
  auto at = [&](int r, int c) { return isDouble ? dm[r][c] : (double)fm[r][c]; };
  // The minimum and maximum belong to the header, so the whole grid is scanned before anything is
  // written.
  double lo = at(0, 0), hi = lo;
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      const double x = at(r, c);
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
  FILE *f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) return TEC_ERR_CREATE;
  uint8_t head[4 + 2 + 2 + 6 * 8];
  std::memcpy(head, "DSBB", 4);
  putLE(head + 4, (uint16_t)nx, 2);
  putLE(head + 6, (uint16_t)ny, 2);
  const double box[6] = {1.0, (double)nx, 1.0, (double)ny, lo, hi};
  for (int k = 0; k < 6; ++k) {
    uint64_t u;
    // The double's bits are copied into an integer so that putLE stores them little-endian on any
    // host.
    std::memcpy(&u, &box[k], 8);
    putLE(head + 8 + 8 * k, u, 8);
  }
  bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
  for (int r = 0; r < ny && ok; ++r)
    for (int c = 0; c < nx && ok; ++c) {
      // Double input is narrowed to float32, the only data format written.
      const float x = (float)at(r, c);
      uint32_t u;
      std::memcpy(&u, &x, 4);
      uint8_t b[4];
      putLE(b, u, 4);
      ok = std::fwrite(b, 1, 4, f) == 4;
    }
  return closeChecked(f, ok);
}

int WritePart(const char *path, long n, const void *buf) {
  if (n < 0 || (n > 0 && !buf)) return TEC_ERR_PART_CREATE;
  FILE *f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) return TEC_ERR_PART_CREATE;
  uint8_t cnt[8];
  // The count takes 8 bytes, little-endian.
  putLE(cnt, (uint64_t)(int64_t)n, 8);
  bool ok = std::fwrite(cnt, 1, 8, f) == 8;
  const size_t values = (size_t)n * 7;
  // n = 3 writes 21 values of 2 bytes, 42 bytes in all, copied from buf in host byte order.
  if (ok && values) ok = std::fwrite(buf, sizeof(uint16_t), values, f) == values;
  return closeChecked(f, ok);
}
