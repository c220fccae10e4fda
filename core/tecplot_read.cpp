/* Tecplot readers: 2-D (Tecinput) and 3-D (Tecinput3D) files, text or
 * "#!TDV71 " binary.  The file is never trusted: counts, sizes, string
 * lengths and data lengths are checked before anything is allocated or
 * stored, and every failure releases what was made. */
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/amalloc.h"
#include "core/tecplot.h"

namespace {

constexpr int kMaxName = MAX_CHAR - 1; /* characters a header string keeps */

/* ---- input file ----------------------------------------------------------- */

class InFile {
 public:
  InFile() = default;
  ~InFile() { close(); }
  InFile(const InFile &) = delete;
  InFile &operator=(const InFile &) = delete;

  bool open(const char *path, const char *mode) {
    close();
    f_ = std::fopen(path, mode);
    return f_ != nullptr;
  }
  void close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    std::free(line_);
    line_ = nullptr;
    cap_ = 0;
  }
  FILE *get() const { return f_; }

  /* Bytes from the current position to the end of the file. */
  int64_t remaining() {
    const long here = std::ftell(f_);
    if (here < 0 || std::fseek(f_, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(f_);
    std::fseek(f_, here, SEEK_SET);
    return end > here ? (int64_t)(end - here) : 0;
  }

  bool bytes(void *p, size_t n) { return std::fread(p, 1, n, f_) == n; }
  bool i32(int32_t *v) {
    uint8_t b[4];
    if (!bytes(b, 4)) return false;
    *v = (int32_t)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
                   ((uint32_t)b[3] << 24));
    return true;
  }
  bool f32(float *v) {
    int32_t u;
    if (!i32(&u)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }

  /* One text line of any length, without its end; false at end of file. */
  bool line(const char **text) {
    const ssize_t n = getline(&line_, &cap_, f_);
    if (n < 0) return false;
    *text = line_;
    return true;
  }

 private:
  FILE *f_ = nullptr;
  char *line_ = nullptr;
  size_t cap_ = 0;
};

float decodeF32(const uint8_t *b) {
  const uint32_t u = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
                     ((uint32_t)b[3] << 24);
  float x;
  std::memcpy(&x, &u, 4);
  return x;
}

double decodeF64(const uint8_t *b) {
  uint64_t u = 0;
  for (int k = 7; k >= 0; --k) u = (u << 8) | b[k];
  double x;
  std::memcpy(&x, &u, 8);
  return x;
}

/* ---- what a reader builds ------------------------------------------------- */

/* D = 2: fields float**[j][i]; D = 3: float***[j][i][k]. */
template <int D>
struct Result {
  using Field = std::conditional_t<D == 2, float **, float ***>;
  std::vector<std::string> strings; /* title, names, zone title */
  int nvar = 0;
  int I = 0, J = 0, K = 1;
  Field *vars = nullptr; /* table of nvar fields */

  ~Result() {
    if (!vars) return;
    for (int v = 0; v < nvar; ++v) handmade_aligned_free(vars[v]);
    std::free(vars);
  }

  int allocFields() {
    int rc;
    if constexpr (D == 2)
      rc = AllocTecinputVaria(&vars, nvar, I, J);
    else
      rc = AllocTecinputVaria3D(&vars, nvar, I, J, K);
    return rc == 0 ? TEC_OK : TEC_ERR_MEMORY;
  }
  float &at(int v, int j, int i, int k) {
    if constexpr (D == 2) {
      (void)k;
      return vars[v][j][i];
    } else {
      return vars[v][j][i][k];
    }
  }
};

/* Sizes of at least 1 whose arrays (with borders) can be allocated; K is
 * part of the grid only in three dimensions. */
bool sizesUsable(int I, int J, int K, bool threeD) {
  if (I < 1 || J < 1 || K < 1) return false;
  if (I > INT_MAX - 2 || J > INT_MAX - 2 || K > INT_MAX - 2) return false;
  const int64_t ij = (int64_t)(I + 2) * (J + 2);
  return ij <= INT32_MAX && (!threeD || ij * (K + 2) <= INT32_MAX);
}

/* ---- text layout ---------------------------------------------------------- */

/* The texts between the 1st and 2nd, 3rd and 4th, ... double quotes of line
 * (at most maxPairs of them).  Returns TEC_ERR_HEADER for a string longer
 * than a header string can keep.  *after is set past the last quote used. */
int quotedStrings(const char *line, int maxPairs, std::vector<std::string> &out,
                  const char **after) {
  const char *p = line;
  for (int n = 0; n < maxPairs; ++n) {
    const char *a = std::strchr(p, '"');
    if (!a) break;
    const char *b = std::strchr(a + 1, '"');
    if (!b) break;
    if (b - a - 1 > kMaxName) return TEC_ERR_HEADER;
    out.emplace_back(a + 1, b);
    p = b + 1;
  }
  if (after) *after = p;
  return TEC_OK;
}

template <int D>
int readText(InFile &in, Result<D> &r) {
  const char *line;
  std::vector<std::string> found;
  /* line 1: the title */
  if (!in.line(&line)) return TEC_ERR_DATA;
  if (int rc = quotedStrings(line, 1, found, nullptr)) return rc;
  if (found.size() != 1) return TEC_ERR_HEADER;
  r.strings.push_back(found[0]);
  /* line 2: the variable names */
  if (!in.line(&line)) return TEC_ERR_DATA;
  found.clear();
  if (int rc = quotedStrings(line, INT_MAX, found, nullptr)) return rc;
  r.nvar = (int)found.size();
  for (auto &s : found) r.strings.push_back(s);
  /* line 3: zone title and sizes */
  if (!in.line(&line)) return TEC_ERR_DATA;
  found.clear();
  const char *after = nullptr;
  if (int rc = quotedStrings(line, 1, found, &after)) return rc;
  if (found.size() != 1) return TEC_ERR_HEADER;
  r.strings.push_back(found[0]);
  int used = 0;
  if (std::sscanf(after, ", I=%d, J=%d%n", &r.I, &r.J, &used) != 2) return TEC_ERR_HEADER;
  if constexpr (D == 3) {
    /* Both ", K=" and the 3-D writers' " K=" are accepted. */
    const char *q = after + used;
    if (std::sscanf(q, ", K=%d", &r.K) != 1 && std::sscanf(q, " K=%d", &r.K) != 1)
      return TEC_ERR_HEADER;
  }
  if (!sizesUsable(r.I, r.J, r.K, D == 3)) return TEC_ERR_HEADER;
  /* Every point has a line of its own holding each variable's value and a
   * separator (two bytes at least; the last line may lack its end): a file
   * too short for the values it announces is rejected before the arrays
   * are made, so what is allocated stays in proportion to the file. */
  const int64_t points = (int64_t)r.I * r.J * r.K;
  const int64_t perLine = r.nvar > 0 ? 2 * (int64_t)r.nvar : 1;
  const int64_t left = in.remaining();
  if (points > (left + 1) / perLine) return TEC_ERR_DATA;
  if (int rc = r.allocFields()) return rc;

  for (int k = 1; k <= r.K; ++k)
    for (int j = 1; j <= r.J; ++j)
      for (int i = 1; i <= r.I; ++i) {
        if (!in.line(&line)) return TEC_ERR_DATA;
        const char *p = line;
        for (int v = 0; v < r.nvar; ++v) {
          char *end = nullptr;
          const double x = std::strtod(p, &end);
          if (end == p) return TEC_ERR_DATA;
          r.at(v, j, i, k) = (float)x;
          /* the next value starts at the first blank after this one's first
           * character */
          while (*p == ' ' || *p == '\t') ++p;
          ++p;
          while (*p && *p != ' ' && *p != '\t') ++p;
        }
      }
  return TEC_OK;
}

/* ---- binary layout -------------------------------------------------------- */

/* A string as int32 characters up to an int32 0. */
int binString(InFile &in, std::string &s) {
  s.clear();
  for (;;) {
    int32_t c;
    if (!in.i32(&c)) return TEC_ERR_DATA;
    if (c == 0) return TEC_OK;
    if ((int)s.size() >= kMaxName) return TEC_ERR_HEADER;
    s.push_back((char)c);
  }
}

template <int D>
int readBinary(InFile &in, Result<D> &r) {
  int32_t w;
  float m;
  std::string s;
  if (!in.i32(&w)) return TEC_ERR_DATA;
  if (w != 1) return TEC_ERR_BYTEORDER;
  if (int rc = binString(in, s)) return rc;
  r.strings.push_back(s);
  if (!in.i32(&w)) return TEC_ERR_DATA;
  if (w < 0) return TEC_ERR_HEADER;
  /* every name takes at least its terminating word */
  if ((int64_t)w * 4 > in.remaining()) return TEC_ERR_DATA;
  r.nvar = w;
  for (int v = 0; v < r.nvar; ++v) {
    if (int rc = binString(in, s)) return rc;
    r.strings.push_back(s);
  }
  if (!in.f32(&m)) return TEC_ERR_DATA;
  if (m != 299.0f) return TEC_ERR_MARKER;
  if (int rc = binString(in, s)) return rc;
  r.strings.push_back(s);

  int32_t format, colour, d[3];
  if (!in.i32(&format) || !in.i32(&colour) || !in.i32(&d[0]) || !in.i32(&d[1]) || !in.i32(&d[2]))
    return TEC_ERR_DATA;
  bool block = false;
  if constexpr (D == 2) {
    if (d[2] != 1) return TEC_ERR_K;
    r.I = d[0];
    r.J = d[1];
  } else {
    if (format == 0) {
      /* block zone as Tecoutput3DNew71 writes it: the file's I, J, K are
       * the arrays' K, I, J */
      block = true;
      r.K = d[0];
      r.I = d[1];
      r.J = d[2];
    } else {
      r.I = d[0];
      r.J = d[1];
      r.K = d[2];
    }
  }
  float m1, m2;
  if (!in.f32(&m1) || !in.f32(&m2)) return TEC_ERR_DATA;
  if (m1 != 357.0f || m2 != 299.0f) return TEC_ERR_MARKER;
  if (!in.i32(&w)) return TEC_ERR_DATA; /* reserved */
  int fmt = 1;
  for (int v = 0; v < r.nvar; ++v) {
    if (!in.i32(&w)) return TEC_ERR_DATA;
    if ((w != 1 && w != 2) || (v > 0 && w != fmt)) return TEC_ERR_HEADER;
    fmt = w;
  }
  if (!sizesUsable(r.I, r.J, r.K, D == 3)) return TEC_ERR_HEADER;
  const size_t vs = fmt == 2 ? 8 : 4;
  const int64_t points = (int64_t)r.I * r.J * r.K;
  if (r.nvar > 0 && points > in.remaining() / (int64_t)(vs * (size_t)r.nvar)) return TEC_ERR_DATA;
  if (int rc = r.allocFields()) return rc;
  if (r.nvar == 0) return TEC_OK;

  auto value = [&](const uint8_t *b) { return vs == 8 ? (float)decodeF64(b) : decodeF32(b); };
  if (block) {
    /* per variable, for j, for i, the K values */
    std::vector<uint8_t> buf((size_t)r.K * vs);
    for (int v = 0; v < r.nvar; ++v)
      for (int j = 1; j <= r.J; ++j)
        for (int i = 1; i <= r.I; ++i) {
          if (!in.bytes(buf.data(), buf.size())) return TEC_ERR_DATA;
          for (int k = 1; k <= r.K; ++k) r.at(v, j, i, k) = value(&buf[(size_t)(k - 1) * vs]);
        }
    return TEC_OK;
  }
  /* point zone: for k, for j, a record of I x nvar values */
  std::vector<uint8_t> buf((size_t)r.I * (size_t)r.nvar * vs);
  for (int k = 1; k <= r.K; ++k)
    for (int j = 1; j <= r.J; ++j) {
      if (!in.bytes(buf.data(), buf.size())) return TEC_ERR_DATA;
      const uint8_t *b = buf.data();
      for (int i = 1; i <= r.I; ++i)
        for (int v = 0; v < r.nvar; ++v, b += vs) r.at(v, j, i, k) = value(b);
    }
  return TEC_OK;
}

/* ---- driver ------------------------------------------------------------- */

template <int D>
int readTecplot(const char *path, Result<D> &r) {
  InFile in;
  if (!path || !in.open(path, "rb")) return TEC_ERR_OPEN;
  char magic[8];
  const bool isBinary = in.bytes(magic, 8) && std::memcmp(magic, "#!TDV71 ", 8) == 0;
  if (isBinary) return readBinary<D>(in, r);
  if (!in.open(path, "r")) return TEC_ERR_OPEN;
  return readText<D>(in, r);
}

/* Copies the header strings into a names table of 1024-byte strings. */
char **makeNames(const std::vector<std::string> &strings, int nvar) {
  char **names = nullptr;
  if (AllocTecinputStringhe(&names, nvar) != 0) return nullptr;
  for (size_t k = 0; k < strings.size() && k < (size_t)nvar + 2; ++k)
    std::memcpy(names[k], strings[k].c_str(), strings[k].size() + 1);
  return names;
}

}  // namespace

int Tecinput(const char *path, char ***names, int *I, int *J, float ****vars, int *nvar) {
  if (!names || !I || !J || !vars || !nvar) return TEC_ERR_OPEN;
  *names = nullptr;
  *vars = nullptr;
  *nvar = 0;
  Result<2> r;
  if (int rc = readTecplot<2>(path, r)) return rc;
  char **tab = makeNames(r.strings, r.nvar);
  if (!tab) return TEC_ERR_MEMORY;
  *names = tab;
  *vars = r.vars;
  r.vars = nullptr;
  *I = r.I;
  *J = r.J;
  *nvar = r.nvar;
  return TEC_OK;
}

int Tecinput3D(const char *path, char ***names, int *I, int *J, int *K, float *****vars,
               int *nvar) {
  if (!names || !I || !J || !K || !vars || !nvar) return TEC_ERR_OPEN;
  *names = nullptr;
  *vars = nullptr;
  *nvar = 0;
  Result<3> r;
  if (int rc = readTecplot<3>(path, r)) return rc;
  char **tab = makeNames(r.strings, r.nvar);
  if (!tab) return TEC_ERR_MEMORY;
  *names = tab;
  *vars = r.vars;
  r.vars = nullptr;
  *I = r.I;
  *J = r.J;
  *K = r.K;
  *nvar = r.nvar;
  return TEC_OK;
}
