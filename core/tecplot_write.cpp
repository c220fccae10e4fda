/* Tecplot writers: 2-D and 3-D fields as text (POINT) or binary files. */
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/tecplot.h"

namespace {

/* An output file that remembers whether every write succeeded; finish()
 * closes it and turns a failed write or close into TEC_ERR_WRITE. */
class TecOut {
 public:
  // A null path leaves the writer unopened, the same as a failed fopen; callers check opened()
  // before any write and return TEC_ERR_CREATE.
  TecOut(const char *path, const char *mode) : f_(path ? std::fopen(path, mode) : nullptr) {}
  ~TecOut() {
    if (f_) std::fclose(f_);
  }
  TecOut(const TecOut &) = delete;
  TecOut &operator=(const TecOut &) = delete;

  bool opened() const { return f_ != nullptr; }

  // Once a write comes up short, ok_ stays false and every later bytes() and print() call is
  // skipped, so a failed file stops growing. A write of zero bytes does nothing.
  void bytes(const void *p, size_t n) {
    if (ok_ && n && std::fwrite(p, 1, n, f_) != n) ok_ = false;
  }
  /* Numbers are stored little-endian whatever the host. */
  void i32(int32_t v) {
    // The value is cast to unsigned first so the shifts are defined for negative values. For
    // example, 258 is written as 02 01 00 00, and -1 as FF FF FF FF.
    uint32_t u = (uint32_t)v;
    uint8_t b[4] = {(uint8_t)u, (uint8_t)(u >> 8), (uint8_t)(u >> 16), (uint8_t)(u >> 24)};
    bytes(b, 4);
  }
  void f32(float v) {
    // The float's bit pattern goes through i32, so floats are little-endian too: 1.0f (bits
    // 0x3F800000) is written as 00 00 80 3F.
    int32_t u;
    std::memcpy(&u, &v, 4);
    i32(u);
  }
  void f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    uint8_t b[8];
    // Byte k holds bits 8k to 8k+7, so the lowest byte is written first.
    for (int k = 0; k < 8; ++k) b[k] = (uint8_t)(u >> (8 * k));
    bytes(b, 8);
  }
  /* A string as one int32 per character, then an int32 0. */
  void str(const char *s) {
    // Characters are read as unsigned, so bytes above 127 are stored as 128 to 255, not as
    // negatives. For example, "ab" is written as 97, 98, 0: twelve bytes.
    for (const unsigned char *c = (const unsigned char *)s; *c; ++c) i32(*c);
    i32(0);
  }
  void print(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!ok_) return;
    va_list ap;
    va_start(ap, fmt);
    if (std::vfprintf(f_, fmt, ap) < 0) ok_ = false;
    va_end(ap);
  }
  // Call this once, on an opened writer. ferror catches failures of earlier buffered writes, and
  // fclose catches a failed final flush. Clearing f_ keeps the destructor from closing the file a
  // second time.
  int finish() {
    bool good = ok_ && !std::ferror(f_);
    if (std::fclose(f_) != 0) good = false;
    f_ = nullptr;
    return good ? TEC_OK : TEC_ERR_WRITE;
  }

 private:
  FILE *f_;
  bool ok_ = true;
};

// Slot 0 of names is the title, slots 1..n are the variables and slot n+1 is the zone title. A
// null table or a null entry gives an empty name.
const char *nameAt(char **names, int k) { return (names && names[k]) ? names[k] : ""; }

/* Separator style of the variable names on the text VARIABLES line. */
enum class NameStyle { TrailingComma, Plain };

void textHeader(TecOut &o, char **names, int n, NameStyle style) {
  o.print("TITLE=\"%s\"c\n", nameAt(names, 0));
  o.print("VARIABLES=");
  if (n >= 1) {
    o.print("\"%s\"", nameAt(names, 1));
    // With Plain, n = 3 gives "a","b","c". TrailingComma also puts a comma after each name from
    // the second on. No newline is written here; the caller's ZONE line starts with one.
    for (int v = 2; v <= n; ++v) o.print(style == NameStyle::TrailingComma ? ",\"%s\"," : ",\"%s\"",
                                         nameAt(names, v));
  }
}

// Exactly 8 bytes of magic are copied, so both tags passed in ("#!TDV71 " with its trailing space,
// and "#!TDV112") are 8 characters long. v112 adds one int32 0 after the leading 1.
void binHeadStart(TecOut &o, const char *magic, char **names, int n, bool v112) {
  o.bytes(magic, 8);
  o.i32(1);
  if (v112) o.i32(0);
  o.str(nameAt(names, 0));
  o.i32(n);
  for (int v = 1; v <= n; ++v) o.str(nameAt(names, v));
  o.f32(299.0f);
  o.str(nameAt(names, n + 1));
}

/* The zone record of a version-71 binary file, after the file header:
 * packing (0 block, 1 point), no colour, the three sizes as stored, the
 * end-of-header and data markers, and every variable's format (1 float,
 * 2 double). */
void binZone71(TecOut &o, int packing, int d0, int d1, int d2, int n, int format) {
  o.i32(packing);
  o.i32(-1);
  o.i32(d0);
  o.i32(d1);
  o.i32(d2);
  o.f32(357.0f);
  o.f32(299.0f);
  o.i32(0);
  for (int v = 0; v < n; ++v) o.i32(format);
}

template <typename T>
bool tablesOk(T tab, int n) {
  // With no variables no table is needed, so a null one is accepted. Otherwise the table and each
  // of its n entries must be non-null; the rows inside them are not checked.
  if (n < 1) return true;
  if (!tab) return false;
  for (int v = 0; v < n; ++v)
    if (!tab[v]) return false;
  return true;
}

/* Body of the 2-D writers.  Element (j, i), 0-based, of variable v is
 * tab[v][j + off][i + off]. */
template <typename T>
int write2D(const char *path, char **names, int I, int J, T **const *tab, int n, int ascii, int off,
            NameStyle style, int format) {
  TecOut o(path, ascii ? "w" : "wb");
  if (!o.opened()) return TEC_ERR_CREATE;
  if (ascii) {
    textHeader(o, names, n, style);
    // off moves both indices. Tecoutput passes 1, so point (0, 0) reads tab[v][1][1].
    o.print("\nZONE T=\"%s\", I=%d, J=%d\n", nameAt(names, n + 1), I, J);
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i) {
        // One text line per grid point holds the n values, each followed by a space. j is the
        // outer loop, so i varies fastest.
        for (int v = 0; v < n; ++v) o.print("%g ", (double)tab[v][j + off][i + off]);
        o.print(" \n");
      }
  } else {
    binHeadStart(o, "#!TDV71 ", names, n, false);
    // Point packing with sizes I, J, 1. Values follow in the same j-then-i order as the text
    // branch.
    binZone71(o, 1, I, J, 1, n, format);
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i)
        for (int v = 0; v < n; ++v) {
          // Format 2 writes 8-byte doubles; any other format writes 4-byte floats.
          if (format == 2)
            o.f64((double)tab[v][j + off][i + off]);
          else
            o.f32((float)tab[v][j + off][i + off]);
        }
  }
  return o.finish();
}

/* Text body shared by the 3-D writers. */
int write3DText(TecOut &o, char **names, int I, int J, int K, float ***const *vars, int n) {
  textHeader(o, names, n, NameStyle::TrailingComma);
  // k is the outermost loop and i the fastest. The value of point (i, j, k) is vars[v][j][i][k].
  o.print("\nZONE T=\"%s\", I=%d, J=%d K=%d\n", nameAt(names, n + 1), I, J, K);
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i) {
        for (int v = 0; v < n; ++v) o.print("%g ", (double)vars[v][j][i][k]);
        o.print(" \n");
      }
  // The text writer finishes the file itself, so callers return its code directly.
  return o.finish();
}

/* Block data: per variable, for j, for i, the K values f[j][i][0..K-1]. */
void write3DBlockData(TecOut &o, int I, int J, int K, float ***const *vars, int n) {
  // Variable is the outermost loop and k the fastest, which is why the zone sizes are stored as K,
  // I, J.
  for (int v = 0; v < n; ++v)
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i)
        for (int k = 0; k < K; ++k) o.f32(vars[v][j][i][k]);
}

}  // namespace

int Tecoutput(const char *path, char **names, int I, int J, float **vars[], int nvar, int ascii) {
  // A negative count is treated as zero variables.
  const int n = nvar < 0 ? 0 : nvar;
  // Tables are checked before the file is opened, so a bad table returns TEC_ERR_CREATE without
  // creating a file.
  if (!tablesOk(vars, n)) return TEC_ERR_CREATE;
  return write2D<float>(path, names, I, J, vars, n, ascii, 1, NameStyle::TrailingComma, 1);
}

int Tecoutput2DFloatDouble(const char *path, char **names, int I, int J, float **fvars[],
                           double **dvars[], int nvar, int ascii) {
  const int n = nvar < 0 ? 0 : nvar;
  // fvars wins when both tables are given. dvars is used only when fvars is null and there is at
  // least one variable; with no variables, the float path writes only the headers.
  if (fvars || n < 1) {
    if (!tablesOk(fvars, n)) return TEC_ERR_CREATE;
    return write2D<float>(path, names, I, J, fvars, n, ascii, 0, NameStyle::Plain, 1);
  }
  if (!tablesOk(dvars, n)) return TEC_ERR_CREATE;
  return write2D<double>(path, names, I, J, dvars, n, ascii, 0, NameStyle::Plain, 2);
}

int Tecoutput2D(const char *path, char **names, int I, int J, float **vars[], int nvar, int ascii) {
  if (nvar >= 1 && !vars) return TEC_ERR_CREATE;
  return Tecoutput2DFloatDouble(path, names, I, J, vars, nullptr, nvar, ascii);
}

int Tecoutput3DNew71(const char *path, char **names, int I, int J, int K, float ***vars[], int nvar,
                     int ascii) {
  const int n = nvar < 0 ? 0 : nvar;
  if (!tablesOk(vars, n)) return TEC_ERR_CREATE;
  TecOut o(path, ascii ? "w" : "wb");
  if (!o.opened()) return TEC_ERR_CREATE;
  if (ascii) return write3DText(o, names, I, J, K, vars, n);
  binHeadStart(o, "#!TDV71 ", names, n, false);
  // Block packing 0, with sizes in the order K, I, J to match write3DBlockData.
  binZone71(o, 0, K, I, J, n, 1);
  write3DBlockData(o, I, J, K, vars, n);
  return o.finish();
}

int Tecoutput3DNew71Point(const char *path, char **names, int I, int J, int K, float ***vars[],
                          int nvar, int ascii) {
  const int n = nvar < 0 ? 0 : nvar;
  if (!tablesOk(vars, n)) return TEC_ERR_CREATE;
  /* One record of I x nvar values, made before the file is created. */
  std::unique_ptr<float, decltype(&std::free)> row(nullptr, &std::free);
  size_t rowLen = 0;
  if (!ascii) {
    rowLen = (I > 0 ? (size_t)I : 0) * (size_t)n;
    row.reset(static_cast<float *>(std::malloc((rowLen ? rowLen : 1) * sizeof(float))));
    if (!row) return TEC_ERR_ROWBUF;
  }
  TecOut o(path, ascii ? "w" : "wb");
  if (!o.opened()) return TEC_ERR_CREATE;
  if (ascii) return write3DText(o, names, I, J, K, vars, n);
  binHeadStart(o, "#!TDV71 ", names, n, false);
  binZone71(o, 1, I, J, K, n, 1);
  float *r = row.get();
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < J; ++j) {
      for (int i = 0; i < I; ++i)
        for (int v = 0; v < n; ++v) r[(size_t)i * n + v] = vars[v][j][i][k];
      for (size_t m = 0; m < rowLen; ++m) o.f32(r[m]);
    }
  return o.finish();
}

int Tecoutput3DNew(const char *path, char **names, int I, int J, int K, float ***vars[], int nvar,
                   int ascii) {
  const int n = nvar < 0 ? 0 : nvar;
  if (!tablesOk(vars, n)) return TEC_ERR_CREATE;
  TecOut o(path, ascii ? "w" : "wb");
  if (!o.opened()) return TEC_ERR_CREATE;
  if (ascii) return write3DText(o, names, I, J, K, vars, n);
  binHeadStart(o, "#!TDV112", names, n, true);
  o.i32(-1);
  o.i32(-1);
  o.f64(0.0);
  o.i32(-1);
  for (int m = 0; m < 4; ++m) o.i32(0);
  // Sizes are stored as K, I, J, as in the version-71 block zone, to match write3DBlockData's
  // order.
  o.i32(K);
  o.i32(I);
  o.i32(J);
  o.i32(0);
  o.f32(357.0f);
  o.f32(299.0f);
  // Every variable is declared as format 1 (float), matching the f32 writes of the block data.
  for (int v = 0; v < n; ++v) o.i32(1);
  o.i32(0);
  o.i32(0);
  o.i32(-1);
  // Each variable's minimum and then maximum are written as two doubles, ahead of all the block
  // data.
  for (int v = 0; v < n; ++v) {
    /* An empty grid has no element to take the range from: 0 and 0. */
    double lo = 0.0, hi = 0.0;
    if (I > 0 && J > 0 && K > 0) {
      // The range starts from the first element, so a one-point grid gives lo = hi = that value.
      lo = hi = vars[v][0][0][0];
      for (int j = 0; j < J; ++j)
        for (int i = 0; i < I; ++i)
          for (int k = 0; k < K; ++k) {
            const double x = vars[v][j][i][k];
            if (x < lo) lo = x;
            if (x > hi) hi = x;
          }
    }
    o.f64(lo);
    o.f64(hi);
  }
  write3DBlockData(o, I, J, K, vars, n);
  return o.finish();
}
