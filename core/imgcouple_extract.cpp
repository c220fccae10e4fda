/* Kovra - reading an image couple and cutting its processing windows. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/amalloc.h"
#include "core/extract.h"
#include "core/imgcouple.h"
#include "core/imgio.h"

namespace {

/* Releases every buffer of a call unless the windows were handed out. */
class RdImGuard {
 public:
  RdImGuard() { RdImInit(&rd); }
  ~RdImGuard() { DeallocaTuttoRdIm(&rd); }
  RdImGuard(const RdImGuard &) = delete;
  RdImGuard &operator=(const RdImGuard &) = delete;
  RdIm rd;
};

/* The source region (rows x cols from the origin) lies inside a W x H
 * image. */
bool covers(long W, long H, long long rows_end, long long cols_end) { return W >= cols_end && H >= rows_end; }

/* Reads the reference image of a frame (same index, empty number) and
 * checks that it has the frame's depth and covers the source region; the
 * frame's name is then put back into name. */
int read_reference(const char *dir, const char *root, const char *ext, int index, int depth, long long rows_end,
                   long long cols_end, RdIm &rd, char *name) {
  char frame_name[MAX_CHAR];
  snprintf(frame_name, MAX_CHAR, "%s", name);
  char empty[1] = {'\0'};
  long Wr = 0, Hr = 0;
  const int d = LeggiImgNumero(dir, root, empty, ext, &rd.rif8, &rd.rif16, &Wr, &Hr, index, name);
  snprintf(name, MAX_CHAR, "%s", frame_name);
  if (d < 0) return IMGCOUPLE_ERR_REFERENCE;
  if (d != depth) return IMGCOUPLE_ERR_DEPTH;
  if (!covers(Wr, Hr, rows_end, cols_end)) return IMGCOUPLE_ERR_WINDOW;
  return 0;
}

/* Cuts one window (a when b is false) out of the whole frame at (r0, c0). */
void cut(RdIm &rd, int depth, bool b, bool sub, int nRows, int nCols, int r0, int c0, int orient) {
  if (depth == 1)
    submat1(rd.img8, sub ? rd.rif8 : nullptr, b ? rd.wb8 : rd.wa8, nRows, nCols, r0, c0, orient);
  else
    submats1(rd.img16, sub ? rd.rif16 : nullptr, b ? rd.wb16 : rd.wa16, nRows, nCols, r0, c0, orient);
}

bool windows_made(const RdIm &rd, int depth, int which) {
  if (depth == 1) return (!(which & 1) || rd.wa8) && (!(which & 2) || rd.wb8);
  return (!(which & 1) || rd.wa16) && (!(which & 2) || rd.wb16);
}

}  // namespace

int LeggiEstraiImg(const char *dir, const char *root, char *number, const char *ext, unsigned char ***a8,
                   unsigned char ***b8, unsigned short ***a16, unsigned short ***b16, int width, int height,
                   int row0, int col0, int mode, int orient, char *name) {
  const long long m = mode < 0 ? -(long long)mode : (long long)mode;
  const bool sub = mode < 0;
  if (!a8 || !a16 || (m != 0 && (!b8 || !b16))) return IMGCOUPLE_ERR_OUTPUT;
  if (width < 1 || height < 1 || row0 < 0 || col0 < 0 || orient < 0 || orient > 7) return IMGCOUPLE_ERR_WINDOW;
  char local_name[MAX_CHAR] = "";
  char *nm = name ? name : local_name;
  /* The odd orientations exchange the window's rows and columns. */
  const int nRows = (orient & 1) ? width : height;
  const int nCols = (orient & 1) ? height : width;
  const long long cols_end = (long long)col0 + width;

  RdImGuard g;
  RdIm &rd = g.rd;
  int depth = 0;
  if (m >= 1 && m <= 6) {
    const long long rows_end = (long long)row0 + height;
    for (int fr = 0; fr < 2; ++fr) {
      const int index = (int)(2 * m - 1 + fr);
      long W = 0, H = 0;
      const int d = LeggiImgNumero(dir, root, number, ext, &rd.img8, &rd.img16, &W, &H, index, nm);
      if (d < 0) return d;
      if (fr == 1 && d != depth) return IMGCOUPLE_ERR_DEPTH; /* frames of different depths */
      depth = d;
      if (sub) {
        const int r = read_reference(dir, root, ext, index, depth, rows_end, cols_end, rd, nm);
        if (r) return r;
      }
      if (!covers(W, H, rows_end, cols_end)) return IMGCOUPLE_ERR_WINDOW;
      const int which = fr == 0 ? 1 : 2;
      if (AllocaRdIm(&rd, nRows, nCols, depth, which) != 0 || !windows_made(rd, depth, which))
        return IMGCOUPLE_ERR_MEMORY;
      cut(rd, depth, fr == 1, sub, nRows, nCols, row0, col0, orient);
      DeallocaRdIm(&rd);
    }
  } else {
    const long long rows_end = (long long)row0 + m + height;
    long W = 0, H = 0;
    depth = LeggiImgNumero(dir, root, number, ext, &rd.img8, &rd.img16, &W, &H, 0, nm);
    if (depth < 0) return depth;
    if (sub) {
      const int r = read_reference(dir, root, ext, 0, depth, rows_end, cols_end, rd, nm);
      if (r) return r;
    }
    if (!covers(W, H, rows_end, cols_end)) return IMGCOUPLE_ERR_WINDOW;
    const int which = m > 0 ? 3 : 1;
    if (AllocaRdIm(&rd, nRows, nCols, depth, which) != 0 || !windows_made(rd, depth, which))
      return IMGCOUPLE_ERR_MEMORY;
    cut(rd, depth, false, sub, nRows, nCols, row0, col0, orient);
    if (m > 0) cut(rd, depth, true, sub, nRows, nCols, (int)(row0 + m), col0, orient);
    DeallocaRdIm(&rd);
  }
  /* Hand the windows over; the guard then has nothing left to free. */
  *a8 = rd.wa8;
  *a16 = rd.wa16;
  if (b8) *b8 = rd.wb8;
  if (b16) *b16 = rd.wb16;
  RdImInit(&rd);
  return depth;
}
