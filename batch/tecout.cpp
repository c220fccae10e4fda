/* Tecplot output of PIV fields and statistics, and text dumps. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/tecplot.h"
#include "batch/tecout.h"

namespace {

/* A header-string table for the Tecplot writer: title, the names, zone
 * title, each a 1024-byte heap string, released on destruction. */
class TecNames {
 public:
  ~TecNames() {
    for (char *s : strings_) std::free(s);
  }
  /* False when a string cannot be made (no memory, text too long). */
  bool add(const char *text) {
    // Each string gets a fixed MAX_CHAR-byte block; the destructor frees every block that was
    // added.
    char *s = static_cast<char *>(std::malloc(MAX_CHAR));
    if (!s) return false;
    // A null text is stored as the empty string. snprintf returns the full length it wanted, so n
    // >= MAX_CHAR means the text was cut: with MAX_CHAR 1024, a 1024-character path gives n = 1024
    // and is refused.
    const int n = std::snprintf(s, MAX_CHAR, "%s", text ? text : "");
    if (n < 0 || n >= MAX_CHAR) {
      std::free(s);
      return false;
    }
    strings_.push_back(s);
    return true;
  }
  // The pointer stays valid only until the next add, since push_back may move the vector's
  // storage.
  char **table() { return strings_.data(); }

 private:
  std::vector<char *> strings_;
};

struct Var {
  const char *name;
  Vok_Real **m;
};

// The table is built in the order the writer reads it: path as title, variable names in list
// order, path again as zone title; mats follows the same variable order.
int writeSet(const char *path, int I, int J, std::initializer_list<Var> vars, int format) {
  TecNames names;
  std::vector<float **> mats;
  // reserve and push_back can throw on allocation, and the catch reports that like a failed
  // string.
  try {
    mats.reserve(vars.size());
    if (!names.add(path)) return TECOUT_ERR_STRING;
    for (const Var &v : vars) {
      if (!names.add(v.name)) return TECOUT_ERR_STRING;
      mats.push_back(v.m);
    }
    if (!names.add(path)) return TECOUT_ERR_STRING;
  } catch (...) {
    return TECOUT_ERR_STRING;
  }
  // Any negative result of the writer, including a missing matrix, becomes TECOUT_ERR_FILE.
  const int rc = Tecoutput(path, names.table(), I, J, mats.data(), (int)mats.size(), format);
  return rc < 0 ? TECOUT_ERR_FILE : 0;
}

/* Text dump shared by Tec and TecVarint: header, then per point the column
 * and row and the values of the matrices at [row + off][col + off]. */
int textDump(const char *path, int I, int J, const char *varLine,
             std::initializer_list<Vok_Real **> mats, int off) {
  for (Vok_Real **m : mats)
    if (!m && I > 0 && J > 0) return TECOUT_ERR_CREATE;
  FILE *f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return TECOUT_ERR_CREATE;
  bool ok = std::fprintf(f, "TITLE=%c%s%c\n", '"', path, '"') >= 0;
  ok = ok && std::fputs(varLine, f) >= 0;
  ok = ok && std::fprintf(f, " \n") >= 0;
  ok = ok && std::fprintf(f, "ZONE T=%cVelocity field%c, I=%d, J=%d\n", '"', '"', I, J) >= 0;
  // Rows are the outer loop and columns the inner one; ok ends both loops at the first failed
  // write.
  for (int r = 0; r < J && ok; ++r)
    for (int c = 0; c < I && ok; ++c) {
      ok = std::fprintf(f, "%3d %3d ", c, r) >= 0;
      // With off 1, point (c 0, r 0) reads m[1][1].
      for (Vok_Real **m : mats) ok = ok && std::fprintf(f, "%g ", (double)m[r + off][c + off]) >= 0;
      ok = ok && std::fprintf(f, " \n") >= 0;
    }
  // Buffered writes can fail late, so the stream's error flag and fclose, which flushes, are
  // checked too.
  ok = ok && !std::ferror(f);
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : TECOUT_ERR_FILE;
}

}  // namespace

int WTecoutVar(const OutputVar *o, const char *path, int flags, int format) {
  if (!o) return TECOUT_ERR_FILE;
  // Bit 4 selects the 8-variable set with z and w; otherwise the 6-variable set.
  if (flags & 4)
    return writeSet(path, o->NCol, o->NRig,
                    {{"x", o->x}, {"y", o->y}, {"z", o->z}, {"u", o->u}, {"v", o->v},
                     {"w", o->w}, {"SN", o->sn}, {"Info", o->Info}},
                    format);
  return writeSet(path, o->NCol, o->NRig,
                  {{"x", o->x}, {"y", o->y}, {"u", o->u}, {"v", o->v}, {"SN", o->sn},
                   {"Info", o->Info}},
                  format);
}

int WTecoutStat(const StatVar *st, const char *path, int flags, int format) {
  if (!st) return TECOUT_ERR_FILE;
  // Bits are tested in order 4, 1, 2, so flags 3 writes the set of bit 1.
  if (flags & 4)
    return writeSet(path, st->NCol, st->NRig,
                    {{"x", st->x}, {"y", st->y}, {"z", st->z}, {"u", st->u}, {"v", st->v},
                     {"w", st->w}, {"uup", st->uup}, {"vvp", st->vvp}, {"wwp", st->wwp},
                     {"uvp", st->uvp}, {"uwp", st->uwp}, {"vwp", st->vwp},
                     {"NumVet", st->NumVet}},
                    format);
  if (flags & 1)
    return writeSet(path, st->NCol, st->NRig,
                    {{"x", st->x}, {"y", st->y}, {"u", st->u}, {"v", st->v}, {"uup", st->uup},
                     {"vvp", st->vvp}, {"uvp", st->uvp}, {"NumVet", st->NumVet}},
                    format);
  if (flags & 2)
    return writeSet(path, st->NCol, st->NRig,
                    {{"x", st->x}, {"y", st->y}, {"z", st->z}, {"u", st->u}, {"v", st->v},
                     {"NumVet", st->NumVet}},
                    format);
  return TECOUT_ERR_FILE;
}

int Tec(const char *path, int I, int J, Vok_Real **m, int oneBased) {
  // Any non-zero oneBased gives offset 1.
  return textDump(path, I, J, "VARIABLES=\"X\",\"Y\",\"G\"", {m}, oneBased ? 1 : 0);
}

int TecVarint(const char *path, const PIV_State *s) {
  if (!s) return TECOUT_ERR_NULL;
  // The state's matrices are read 1-based, so the offset is always 1.
  return textDump(path, s->NCol, s->NRig,
                  "VARIABLES=\"X\",\"Y\",\"u\",\"v\",\"SN\",\"Info\"", {s->u, s->v, s->sn, s->Info},
                  1);
}
