/* Kovra - image pre-processing: the record, its configuration file, its
 * check and the texts of its codes. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/amalloc.h"
#include "core/cfgreader.h"
#include "core/kylog.h"
#include "preproc/preproc.h"
#include "batch/imgpreproc.h"

namespace {

// Compared byte for byte with the first 8-byte word of the configuration file; a mismatch rejects
// the file.
constexpr char kTag[8] = {'%', 'I', 'M', 'P', 'R', '0', '0', '1'};

/* Exposure defaults copied by the check: numExp, expVal[0], expVal[1],
 * imgSkip. */
constexpr int32_t kExposureDefaults[4] = {2, 0, 1, 0};

/* Reads value lines in order, keeping the 1-based number of the last line
 * consumed; a failure gives minus the number of the failing line. */
class CfgLines {
 public:
  // line_ starts at 1 and advances by the count each successful reader reports. So a failure maps
  // to a 1-based file line.
  explicit CfgLines(FILE *f) : f_(f), line_(1) {}
  /* true when the reader result k is a success (the lines are counted);
   * otherwise *fail receives minus the failing line. */
  bool took(int k, int *fail) {
    if (k > 0) {
      line_ += k;
      return true;
    }
    *fail = -(line_ + (k < 0 ? -k : 1));
    return false;
  }
  int line() const { return line_; }
  FILE *file() const { return f_; }

 private:
  FILE *f_;
  int line_;
};

/* A vector line of exactly two ints. */
bool readPair(CfgLines &c, int32_t *a, int32_t *b, int *fail) {
  int *v = nullptr, n = 0;
  if (!c.took(LeggiCfgVectInt(c.file(), &v, &n), fail)) return false;
  // Exactly two ints are required. Any other count reports the line just consumed, and the vector
  // is freed in both cases.
  const bool ok = n == 2;
  if (ok) {
    *a = v[0];
    *b = v[1];
  } else {
    *fail = -c.line();
  }
  free(v);
  return ok;
}

/* The diffusion settings and boxes of operation 1. */
int readAniDiff(CfgLines &c, AniDiff *a) {
  int fail = 0;
  FILE *f = c.file();
  initAniDiff(a);
  int v = 0;
  double x = 0.0;
  if (!c.took(LeggiCfgInt(f, &v), &fail)) return fail;
  a->nIt = v;
  if (!c.took(LeggiCfgDouble(f, &x), &fail)) return fail;
  a->K = x;
  x = 0.0;
  if (!c.took(LeggiCfgDouble(f, &x), &fail)) return fail;
  a->lam = x;
  // These four ints follow lam in the file, one line each, in this order.
  int32_t *ints[] = {&a->semiLen, &a->flagFilter, &a->flagBC, &a->numBoxes};
  for (int32_t *dst : ints) {
    v = 0;
    if (!c.took(LeggiCfgInt(f, &v), &fail)) return fail;
    *dst = v;
  }
  // Checked before the box loop so that indBoxes is never indexed past NUMBOXMAX. This returns an
  // error code, not a line number.
  if (a->numBoxes > NUMBOXMAX) return ANIDIFF_ERR_NUMBOXES;
  for (int k = 0; k < a->numBoxes; ++k) {
    int *b = nullptr, n = 0;
    if (!c.took(LeggiCfgVectInt(f, &b, &n), &fail)) return fail;
    // Each box line needs at least four ints; only the first four are kept, and extra values are
    // ignored.
    if (n < 4) {
      free(b);
      return -c.line();
    }
    memcpy(a->indBoxes[k], b, 4 * sizeof(int32_t));
    free(b);
  }
  return 0;
}

int readAll(FILE *f, ImgPreProcData *d) {
  uint64_t word = 0;
  // The tag is read as one 64-bit word and copied into d->tag, so the caller can show it even when
  // it does not match.
  if (LeggiCfgTag(f, &word) != 0) return KY_ERR_CFG_TAG;
  memcpy(d->tag, &word, 8);
  if (memcmp(d->tag, kTag, 8) != 0) return KY_ERR_CFG_TAG;

  CfgLines c(f);
  int fail = 0;
  if (!c.took(LeggiCfgStringa(f, d->inRoot), &fail)) return fail;
  if (!c.took(LeggiCfgStringa(f, d->inExt), &fail)) return fail;
  if (!c.took(LeggiCfgStringa(f, d->inDir), &fail)) return fail;
  if (!readPair(c, &d->firstImg, &d->lastImg, &fail)) return fail;
  int v = 0;
  if (!c.took(LeggiCfgInt(f, &v), &fail)) return fail;
  d->mode = v;

  /* cameras: a vector, or a single number */
  int *cams = nullptr, n = 0;
  // The camera line may be a vector. If the vector read fails and the file is not at its end, the
  // reader's buffer is parsed as one int. When that succeeds, the -k lines the failed read
  // consumed are counted and a one-element list is built.
  const int k = LeggiCfgVectInt(f, &cams, &n);
  if (k > 0) {
    c.took(k, &fail);
    d->camList = cams;
    d->numCam = n;
  } else {
    int one = 0;
    if (feof(f) || LeggiCfgIntBuffer(&one) != 1) {
      c.took(k, &fail);
      return fail;
    }
    c.took(-k, &fail);
    // camList comes from malloc here, as it does from the vector reader. This is why
    // deallocImgPreProc releases it with free.
    d->camList = static_cast<int *>(malloc(sizeof(int)));
    if (d->camList == nullptr) return -c.line();
    d->camList[0] = one;
    d->numCam = 1;
  }

  int32_t rowEnd = 0, colEnd = 0;
  if (!readPair(c, &d->row0, &d->col0, &fail)) return fail;
  if (!readPair(c, &rowEnd, &colEnd, &fail)) return fail;
  // Sizes are end minus start in 64 bits, so no int32 overflow can occur. Example: row0 10 and
  // rowEnd 110 give 100 rows. A zero size in either direction clears the whole window. Negative
  // sizes are kept for the check to reject.
  d->winRows = (int64_t)rowEnd - d->row0;
  d->winCols = (int64_t)colEnd - d->col0;
  if (d->winRows == 0 || d->winCols == 0) {
    d->row0 = d->col0 = 0;
    d->winRows = d->winCols = 0;
  }
  v = 0;
  if (!c.took(LeggiCfgInt(f, &v), &fail)) return fail;
  d->outNameMode = v;
  if (!c.took(LeggiCfgStringa(f, d->outRoot), &fail)) return fail;
  if (!c.took(LeggiCfgStringa(f, d->outExt), &fail)) return fail;
  if (!c.took(LeggiCfgStringa(f, d->outDir), &fail)) return fail;
  v = 0;
  if (!c.took(LeggiCfgInt(f, &v), &fail)) return fail;
  d->operation = v;

  if (d->operation == 2) {
    double t = 0.0;
    if (!c.took(LeggiCfgDouble(f, &t), &fail)) return fail;
    /* truncated to 32 bits (limited to their range), low 16 bits kept */
    if (!(t == t)) t = 0.0;
    if (t > 2147483647.0) t = 2147483647.0;
    if (t < -2147483648.0) t = -2147483648.0;
    d->threshold = (uint16_t)((uint32_t)(int32_t)t & 0xFFFFu);
  } else if (d->operation == 1) {
    // Operation 1 has its diffusion block last and returns that block's result. Other operation
    // values read no further lines.
    return readAniDiff(c, &d->aniDiff);
  }
  return 0;
}

}  // namespace

int initImgPreProc(ImgPreProcData *d) {
  // Pointers start null and counts at zero, so every field the reader does not reach keeps these
  // values.
  memset(d, 0, sizeof *d);
  return 0;
}

int leggiCfgImgPreProc(const char *cfgPath, ImgPreProcData *d) {
  FILE *f = fopen(cfgPath, "r");
  if (f == nullptr) return KY_ERR_CFG_OPEN;
  // The result is 0, KY_ERR_CFG_TAG, ANIDIFF_ERR_NUMBOXES or minus the failing line.
  const int rc = readAll(f, d);
  fclose(f);
  return rc;
}

int checkAndInitImgPreProc(ImgPreProcData *d) {
  // The exposure fields are reset to the same defaults on every check, whatever the file held.
  d->numExp = kExposureDefaults[0];
  d->expVal[0] = kExposureDefaults[1];
  d->expVal[1] = kExposureDefaults[2];
  d->imgSkip = kExposureDefaults[3];
  d->firstImgRun = d->firstImg;
  d->inKind = isTimeResolvedNomeImg(d->inRoot);
  d->inFrames = frameNomeImg(d->inRoot);
  d->outFrames = frameNomeImg(d->outRoot);
  // A negative mode sets flagMin and is stored as its magnitude. INT32_MIN maps to INT32_MAX
  // because its negation would overflow. Example: -8 gives flagMin, mode 8 and flagDouble, since 8
  // is above 6.
  d->flagMin = d->mode < 0;
  if (d->mode < 0) d->mode = d->mode == INT32_MIN ? INT32_MAX : -d->mode;
  d->flagDouble = d->mode > 6;

  if (checkBrackets(d->inRoot) != 0) return IMGPRE_ERR_INROOT_BRACKETS;
  if (checkBrackets(d->outRoot) != 0) return IMGPRE_ERR_OUTROOT_BRACKETS;
  if (d->inFrames < 0) return IMGPRE_ERR_INROOT_BAR;
  // An outFrames value of 3 is always accepted. Negative values are rejected, and so are 1 and 2
  // when the input kind is 0.
  if (d->outFrames != 3) {
    if (d->outFrames < 0 || (d->inKind == 0 && (d->outFrames == 1 || d->outFrames == 2)))
      return IMGPRE_ERR_OUTROOT;
  }
  // Mode 0 builds output names from outRoot. Other modes reuse the input names: they cannot be
  // combined with double images, mode 2 takes the input directory and mode 3 the input extension.
  if (d->outNameMode == 0) {
    if (d->flagDouble && d->inKind == 0) return IMGPRE_ERR_DOUBLE_NOT_TR;
  } else {
    if (d->flagDouble) return IMGPRE_ERR_OUT_SEPARATE;
    if (d->outNameMode == 2) memcpy(d->outDir, d->inDir, MAX_CHAR);
    if (d->outNameMode == 3) memcpy(d->outExt, d->inExt, MAX_CHAR);
  }
  /* a window must start inside the image and have a size */
  if (d->row0 < 0 || d->col0 < 0 || d->winRows < 0 || d->winCols < 0 || d->winRows > INT32_MAX ||
      d->winCols > INT32_MAX)
    return IMGPRE_ERR_WINDOW;
  if (d->operation == 1) {
    // The diffusion check sees the window size, which is 0 by 0 when no window was configured.
    d->aniDiff.imgRows = (int32_t)d->winRows;
    d->aniDiff.imgCols = (int32_t)d->winCols;
    return checkAniDif(&d->aniDiff);
  }
  return 0;
}

char *errImgPreProc(char *dst, int code, ...) {
  char buf[MAX_CHAR];
  buf[0] = '\0';
  va_list ap;
  va_start(ap, code);
  bool known = true;
  // Each call consumes the next variadic argument as a string, turning null into an empty text.
  // The order of calls must follow the order in which callers pass the arguments.
  auto name = [&ap]() {
    const char *s = va_arg(ap, const char *);
    return s != nullptr ? s : "";
  };
  switch (code) {
    case IMGPRE_ERR_INROOT_BAR:
      snprintf(buf, sizeof buf, "Error in %s: missing '|' or bracket in input root", name());
      break;
    case IMGPRE_ERR_OUTROOT:
      snprintf(buf, sizeof buf,
               "Error in %s:\nThe Output root should compatible with a double exposure ('{a!b}') or a pure "
               "time resolved sequence ('{}')",
               name());
      break;
    case IMGPRE_ERR_OUT_SEPARATE:
      snprintf(buf, sizeof buf, "Error in %s: in output only separate images(per exposure) can be used", name());
      break;
    case IMGPRE_ERR_DOUBLE_NOT_TR:
      snprintf(buf, sizeof buf, "Error in %s: double image but the input root is not time resolved", name());
      break;
    case IMGPRE_ERR_OUTROOT_BRACKETS:
      snprintf(buf, sizeof buf,
               "Error in %s: Output root, the number of open brackets is not the same of the closed one", name());
      break;
    case IMGPRE_ERR_INROOT_BRACKETS:
      snprintf(buf, sizeof buf,
               "Error in %s: Input root, the number of open brackets is not the same of the closed one", name());
      break;
    case IMGPRE_ERR_READ:
    case IMGPRE_ERR_WRITE: {
      // For these two codes the path precedes the int sub-code. It is read first, because va_arg
      // order must match the argument order.
      const char *path = name();
      const int sub = va_arg(ap, int);
      snprintf(buf, sizeof buf, code == IMGPRE_ERR_READ ? "Error (%d) reading img:%s" : "Error (%d) writing img:%s",
               sub, path);
      break;
    }
    case ANIDIFF_ERR_SEMILEN:
      snprintf(buf, sizeof buf, "Error in %s:\nThe half width is to large)", name());
      break;
    case ANIDIFF_ERR_BOX:
      snprintf(buf, sizeof buf,
               "Error in %s:\nThe indexes of the boxes should be ordered [xMin,yMin,xMax, yMax] and should be "
               "smaller than the image dimension",
               name());
      break;
    case ANIDIFF_ERR_NUMBOXES:
      snprintf(buf, sizeof buf, "Error in %s:\nThe maximum number of the boxes is %d", name(), NUMBOXMAX);
      break;
    case IMGPRE_ERR_WINDOW:
      snprintf(buf, sizeof buf, "Error in %s:\nImage dimensions incompatibles with data in cfg file ", name());
      break;
    case ANIDIFF_ERR_SEMILEN_SMALL:
      snprintf(buf, sizeof buf, "Error in %s:\nThe half width should be at least 1", name());
      break;
    case IMGPRE_ERR_OUTDIR:
      snprintf(buf, sizeof buf, "Error opening output file in dir:\n%s", name());
      break;
    default:
      // Other codes are handed with the remaining arguments to the common texts. A code neither
      // handler knows gives nullptr and leaves dst untouched.
      if (IsErrComuni(code))
        Err_Comuni(buf, code, ap);
      else
        known = false;
  }
  va_end(ap);
  if (!known) return nullptr;
  // A null dst still returns null, even for a known code.
  if (dst != nullptr) snprintf(dst, MAX_CHAR, "%s", buf);
  return dst;
}

int deallocImgPreProc(ImgPreProcData *d) {
  KyFree(d->minImgs);
  // camList is set to null after it is freed, so a second call frees nothing twice.
  free(d->camList);
  d->camList = nullptr;
  deallocAniDiff(&d->aniDiff);
  return 0;
}
