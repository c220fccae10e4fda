/* Kovra - image file names of a sequence, one-image reads and the working
 * buffers of the couple reader. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/amalloc.h"
#include "core/imgcouple.h"
#include "core/imgio.h"

namespace {

/* Suffix after the number for layouts 1..10 (index 5 and 6 put it before
 * the number instead). */
constexpr const char *kSuffix[] = {"", "a", "b", "_1", "_2", "a", "b", ".LA", ".LB", ".RA", ".RB"};

}  // namespace

// A null dir, root, ext or number is treated as the empty string. Each layout is written with a
// single snprintf bounded by MAX_CHAR.
int CreaNome(const char *dir, const char *root, char *number, const char *ext, int index, char *name) {
  if (!name) return IMGCOUPLE_ERR_NAME_LONG;
  if (!dir) dir = "";
  if (!root) root = "";
  if (!ext) ext = "";
  const char *num = number ? number : "";
  const bool empty = (num[0] == '\0');
  char next[64];
  int n;
  // kSuffix is read only for indices 1..10. Its entry 0 is never reached because index 0 takes the
  // last branch.
  if (index >= 1 && index <= 10) {
    if (index == 5 || index == 6)
      n = snprintf(name, MAX_CHAR, "%s%s%s%s%s", dir, root, kSuffix[index], num, ext);
    else
      n = snprintf(name, MAX_CHAR, "%s%s%s%s%s", dir, root, num, kSuffix[index], ext);
  } else if (index == 11 && empty) {
    n = snprintf(name, MAX_CHAR, "%s%s0_%s", dir, root, ext);
  } else if (index == 12) {
    if (empty) {
      n = snprintf(name, MAX_CHAR, "%s%s1_%s", dir, root, ext);
    } else {
      /* The next image number, written with the number's own length and
       * leading zeros; the caller's text is left as it is. */
      const int len = (int)strlen(num);
      // A number of 64 characters or more is refused, so its zero-padded successor is sure to fit
      // in next.
      if (len >= (int)sizeof next) {
        name[0] = '\0';
        return IMGCOUPLE_ERR_NAME_LONG;
      }
      // strtoll reads the leading digits, and the width len keeps the zeros. For example, "0099"
      // gives 99 and is printed as "0100". "999" gives "1000", one character longer. At LLONG_MAX
      // the value is not incremented, so the addition cannot overflow.
      const long long value = strtoll(num, nullptr, 10);
      const int m = snprintf(next, sizeof next, "%0*lld", len, value + (value < LLONG_MAX ? 1 : 0));
      if (m < 0 || m >= (int)sizeof next) {
        name[0] = '\0';
        return IMGCOUPLE_ERR_NAME_LONG;
      }
      n = snprintf(name, MAX_CHAR, "%s%s%s%s", dir, root, next, ext);
    }
  } else {
    n = snprintf(name, MAX_CHAR, "%s%s%s%s", dir, root, num, ext);
  }
  // snprintf returns the length it would have written, so n >= MAX_CHAR means the name was cut.
  // The partial name is cleared.
  if (n < 0 || n >= MAX_CHAR) {
    name[0] = '\0';
    return IMGCOUPLE_ERR_NAME_LONG;
  }
  return 0;
}

int LeggiImgNumero(const char *dir, const char *root, char *number, const char *ext, unsigned char ***img8,
                   unsigned short ***img16, long *W, long *H, int index, char *name) {
  if (!name) return IMGIO_ERR_DESTINATION;
  // The comparison is exact and case-sensitive, so ".SEQ" takes the CreaNome path.
  if (ext && strcmp(ext, ".seq") == 0) {
    const int n = snprintf(name, MAX_CHAR, "%s%s%s", dir ? dir : "", root ? root : "", ext);
    if (n < 0 || n >= MAX_CHAR) {
      name[0] = '\0';
      return IMGIO_ERR_OPEN;
    }
    if (!img16) return IMGIO_ERR_DESTINATION;
    const long frame = number ? strtol(number, nullptr, 10) : 0;
    // Frames number and number + 1 are read, so the second must still fit in an int.
    if (frame < 1 || frame > 0x7fffffffL - 1) return IMGIO_ERR_FORMAT;
    const int r = ReadImg3000(name, W, H, img16, (int)frame);
    // ReadImg3000 returns 0 on success, which is turned into depth 2.
    return r == 0 ? 2 : r;
  }
  // Every naming failure is reported as a file that cannot be opened.
  if (CreaNome(dir, root, number, ext, index, name) != 0) return IMGIO_ERR_OPEN;
  return LeggiImg(name, img8, img16, W, H);
}

int RdImInit(RdIm *rd) {
  if (rd) memset(rd, 0, sizeof *rd);
  return 0;
}

int AllocaRdIm(RdIm *rd, int rows, int cols, int depth, int which) {
  if (!rd) return IMGCOUPLE_ERR_MEMORY;
  /* A window made before is replaced, never leaked. */
  if (depth == 1) {
    // An existing window is freed before it is replaced. If allocating wb fails, wa is kept and an
    // error is returned. Depths other than 1 and 2 make nothing and return 0.
    if (which & 1) KyFree(rd->wa8);
    if (which & 2) KyFree(rd->wb8);
    if ((which & 1) && !(rd->wa8 = KyAlloc2D<unsigned char>(rows, cols))) return IMGCOUPLE_ERR_MEMORY;
    if ((which & 2) && !(rd->wb8 = KyAlloc2D<unsigned char>(rows, cols))) return IMGCOUPLE_ERR_MEMORY;
  } else if (depth == 2) {
    if (which & 1) KyFree(rd->wa16);
    if (which & 2) KyFree(rd->wb16);
    if ((which & 1) && !(rd->wa16 = KyAlloc2D<unsigned short>(rows, cols))) return IMGCOUPLE_ERR_MEMORY;
    if ((which & 2) && !(rd->wb16 = KyAlloc2D<unsigned short>(rows, cols))) return IMGCOUPLE_ERR_MEMORY;
  }
  return 0;
}

int DeallocaRdIm(RdIm *rd) {
  // The windows are left in place so that window a outlives the freeing of the frame between the
  // two frames.
  if (!rd) return 0;
  KyFree(rd->img8);
  KyFree(rd->rif8);
  KyFree(rd->img16);
  KyFree(rd->rif16);
  return 0;
}

int DeallocaTuttoRdIm(RdIm *rd) {
  if (!rd) return 0;
  // The frames and reference images are released first, then the four windows.
  DeallocaRdIm(rd);
  KyFree(rd->wa8);
  KyFree(rd->wb8);
  KyFree(rd->wa16);
  KyFree(rd->wb16);
  return 0;
}
