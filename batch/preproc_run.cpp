/* Kovra - image pre-processing: background minima, worker data and the
 * parallel image loop of imgPreProc. */
#include <omp.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <new>

#include "core/amalloc.h"
#include "core/cfgreader.h"
#include "core/extract.h"
#include "core/imgio.h"
#include "core/kovra_lock.h"
#include "core/kylog.h"
#include "core/kyomp.h"
#include "preproc/preproc.h"
#include "batch/imgpreproc.h"

namespace {

constexpr const char *kPreProcVersion =
    "1.3.0 - 2026\nThe Kovra developers (2024-2026) - Kovra project\n";

/* Reader code reported for a path that does not fit in MAX_CHAR bytes (the
 * readers' "file cannot be opened"), and writer code for an output path
 * that does not fit (the writers' "save failed"). */
constexpr int kPathTooLongRead = -16;
constexpr int kPathTooLongWrite = -2;

/* dst = a b c; false (dst cut, terminated) when it does not fit. */
bool joinPath(char *dst, const char *a, const char *b, const char *c) {
  const int k = snprintf(dst, MAX_CHAR, "%s%s%s", a, b, c);
  return k >= 0 && k < MAX_CHAR;
}

/* One formatted line to the console and the run log. */
__attribute__((format(printf, 1, 2))) void report(const char *fmt, ...) {
  char text[MAX_CHAR];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Video_e_LogProveOut(text);
}

/* The text of a code of this module, printed. */
void reportCode(int code, const char *a, int sub) {
  char text[MAX_CHAR];
  if (errImgPreProc(text, code, a, sub) != nullptr) Video_e_LogProveOut(text);
}

/* Reads one image into a fresh table (img NULL) or into the existing one
 * (which must then be W x H).  W and H change only on success. */
int readImage(const char *path, uint16_t ***img, int64_t *W, int64_t *H) {
  char name[MAX_CHAR];
  snprintf(name, sizeof name, "%s", path);
  long w = (long)*W, h = (long)*H;
  const int rc = LeggiImguShortPreallocated(name, img, &w, &h);
  if (rc >= 0) {
    *W = w;
    *H = h;
  }
  return rc;
}

/* State shared by the workers of one run. */
struct RunShared {
  ImgPreProcData *d;
  int64_t n;      /* image numbers to visit */
  int stride;     /* step between visited numbers */
  std::atomic<int> err{0};
  double mark = 0.0; /* progress mark, under the program-wide lock */
};

/* A worker's view of the run: what it copied from the record before the
 * loop started, its own buffers and counters. */
struct Worker {
  ImgPreProcLocalData l;
  int64_t row0 = 0, col0 = 0;
  int64_t minH = 0, minW = 0;   /* size of the background minima */
  int64_t lastH = 0, lastW = 0; /* image size the window was fitted to */
  bool fixedWindow = false;     /* a window was configured */
  long long written = 0;
};

void setErr(RunShared &sh, int code) {
  int expected = 0;
  sh.err.compare_exchange_strong(expected, code);
}

/* Fits the window to an image of a size not met before by this worker.
 * Without a configured window the window is the whole image (and the
 * window buffer follows the image size); a configured window, the second
 * frame of a double image and the background minima must fit every image.
 * The outcome depends only on the image, never on which worker read it. */
int fitWindow(RunShared &sh, Worker &w) {
  ImgPreProcData *d = sh.d;
  ImgPreProcLocalData &l = w.l;
  if (l.imgH == w.lastH && l.imgW == w.lastW) return 0;
  if (!w.fixedWindow) {
    if (l.winRows != l.imgH || l.winCols != l.imgW || l.win == nullptr) {
      l.winRows = l.imgH;
      l.winCols = l.imgW;
      l.aniDiff.imgRows = (int32_t)l.winRows;
      l.aniDiff.imgCols = (int32_t)l.winCols;
      KyFree(l.win);
      l.win = KyAlloc2D<uint16_t>((int)l.winRows, (int)l.winCols, false);
      if (l.win == nullptr) return IMGPRE_ERR_MEMORY;
    }
    KyLockGuard guard;
    d->winRows = l.winRows;
    d->winCols = l.winCols;
    d->row0 = d->col0 = 0;
  }
  if (l.winRows > l.imgH || l.winCols > l.imgW) return IMGPRE_ERR_WINDOW;
  const int64_t lastRow = w.row0 + l.winRows + (d->flagDouble ? d->mode : 0);
  if (lastRow > l.imgH || w.col0 + l.winCols > l.imgW) return IMGPRE_ERR_WINDOW;
  if (d->flagMin && d->minImgs != nullptr && (w.minH != l.imgH || w.minW != l.imgW)) return IMGPRE_ERR_WINDOW;
  w.lastH = l.imgH;
  w.lastW = l.imgW;
  return 0;
}

/* Every camera and exposure of image number i. */
void processNumber(RunShared &sh, Worker &w, int i) {
  ImgPreProcData *d = sh.d;
  ImgPreProcLocalData &l = w.l;
  char inName[MAX_CHAR], outName[MAX_CHAR], path[MAX_CHAR];
  for (int c = 0; c < d->numCam && sh.err.load() == 0; ++c) {
    bool haveImg = false, skipNext = false;
    for (int e = 0; e < d->numExp && sh.err.load() == 0; ++e) {
      if (skipNext) {
        skipNext = false;
        continue;
      }
      const bool second = e == 1 && d->flagDouble;
      /* the second frame of a double image lies in the same file as the
       * first: its background is the same minimum image, at its rows */
      uint16_t **bg = nullptr;
      if (d->flagMin && d->minImgs != nullptr) bg = d->minImgs[c][second ? 0 : e];
      if (!second) {
        haveImg = false;
        int rc = nomeImg(inName, d->inRoot, i, d->expVal[e], c, d->camList[c], d->flagDouble);
        if (rc != 0) {
          char why[MAX_CHAR] = "";
          errorNomeImg(rc, why);
          report(
              "Critical error composing the input image root: img=%d esp=%d cam=%d flag=%d  Root %s:\n      %s",
              i, d->expVal[e], d->camList[c], rc, d->inRoot, why);
          if (d->flagDouble) skipNext = true; /* no file for the second frame either */
          continue;
        }
        if (!joinPath(path, d->inDir, inName, d->inExt)) {
          reportCode(IMGPRE_ERR_READ, path, kPathTooLongRead);
          if (d->flagDouble) skipNext = true;
          continue;
        }
        rc = readImage(path, &l.img, &l.imgW, &l.imgH);
        if (rc == -20 && l.img != nullptr) {
          /* an image of another size than the previous one: read it anew */
          KyFree(l.img);
          l.imgW = l.imgH = 0;
          rc = readImage(path, &l.img, &l.imgW, &l.imgH);
        }
        if (rc == -1) {
          setErr(sh, -1);
          break;
        }
        if (rc < 0) {
          reportCode(IMGPRE_ERR_READ, path, rc);
          if (d->flagDouble) skipNext = true;
          continue;
        }
        rc = fitWindow(sh, w);
        if (rc != 0) {
          setErr(sh, rc);
          break;
        }
        haveImg = true;
      } else if (!haveImg) {
        continue;
      }

      const int64_t r0 = w.row0 + (second ? d->mode : 0);
      submats1(l.img, bg, l.win, (int)l.winRows, (int)l.winCols, (int)r0, (int)w.col0, 0);

      if (d->outNameMode == 0) {
        const int rc = nomeImg(outName, d->outRoot, i, d->expVal[e], c, d->camList[c], d->flagDouble);
        if (rc != 0) {
          char why[MAX_CHAR] = "";
          errorNomeImg(rc, why);
          report(
              "Critical error composing the output image root: img=%d esp=%d cam=%d flag=%d  Root %s:\n      %s",
              i, d->expVal[e], d->camList[c], rc, d->outRoot, why);
          continue;
        }
      } else {
        memcpy(outName, inName, MAX_CHAR);
      }

      if (d->operation == 1) {
        const int rc = aniDiffAndCopy(&l.aniDiff, l.win);
        if (rc != 0) {
          setErr(sh, rc);
          break;
        }
        if (l.aniDiff.numBoxes >= 1) {
          char plt[MAX_CHAR];
          int wrc = ANIDIFF_ERR_WRITE;
          if (joinPath(plt, d->outDir, outName, ".plt")) wrc = aniDiffSaveVectors(&l.aniDiff, plt);
          if (wrc != 0) {
            char text[MAX_CHAR];
            errImgPreProc(text, wrc == -1 ? -1 : -11, plt);
            Video_e_LogProveOut(text);
          }
        }
      } else if (d->operation == 2) {
        const uint16_t thr = d->threshold;
        for (int64_t r = 0; r < l.winRows; ++r)
          for (int64_t q = 0; q < l.winCols; ++q)
            if (l.win[r][q] < thr) l.win[r][q] = 0;
      }

      if (!joinPath(path, d->outDir, outName, d->outExt)) {
        reportCode(IMGPRE_ERR_WRITE, path, kPathTooLongWrite);
        continue;
      }
      const int rc = KyWriteFreeImguShort(path, (long)l.winCols, (long)l.winRows, l.win);
      if (rc < 0)
        reportCode(IMGPRE_ERR_WRITE, path, rc);
      else
        ++w.written;
    }
  }
}

/* The exposure plan of the input template (see preproc.h). */
void setExposurePlan(ImgPreProcData *d) {
  const int kind = d->inKind;
  if (kind == 0) {
    if (d->inFrames == 1 || d->inFrames == 2) {
      d->numExp = 1;
      d->expVal[0] = d->inFrames == 1 ? 0 : 1;
    } else if (d->inFrames == 3) {
      d->numExp = 2;
      d->expVal[0] = 0;
      d->expVal[1] = 1;
    }
  } else if (kind == 1 || kind == 2) {
    d->numExp = 1;
    d->expVal[0] = kind == 1 ? 0 : 1;
    if (!d->flagDouble) {
      d->imgSkip = 1;
      if (kind == 1)
        d->firstImgRun = d->firstImg | 1;
      else if (d->firstImg & 1)
        d->firstImgRun = d->firstImg == INT32_MAX ? INT32_MAX : d->firstImg + 1;
    }
  } else if (kind == 3) {
    d->numExp = d->flagDouble ? 2 : 1;
    d->expVal[0] = 0;
    d->expVal[1] = 1;
  }
}

/* The run's error code as the caller's text. */
int fail(char *msg, int code, const char *a, int sub = 0) {
  if (errImgPreProc(msg, code, a, sub) == nullptr) msg[0] = '\0';
  return code;
}

}  // namespace

namespace {
/* Images of the last run: those it had to make and those it wrote. */
std::atomic<long long> gLastImages{0}, gLastWritten{0};
}  // namespace

int imgPreProcLastRun(ImgPreProcRunCounts *out) {
  if (out != nullptr) {
    out->images = gLastImages.load();
    out->written = gLastWritten.load();
  }
  return 0;
}

int readMinImgs(ImgPreProcData *d, char *msg) {
  if (!d->flagMin || d->numCam < 1 || d->numExp < 1) return 0;
  char name[MAX_CHAR], path[MAX_CHAR];
  for (int c = 0; c < d->numCam; ++c)
    for (int e = 0; e < d->numExp; ++e) {
      if (e == 1 && d->flagDouble) continue;
      if (nomeImg(name, d->inRoot, -1, d->expVal[e], c, d->camList[c], d->flagDouble) != 0) continue;
      if (!joinPath(path, d->inDir, name, d->inExt)) {
        if (msg) errImgPreProc(msg, IMGPRE_ERR_READ, path, kPathTooLongRead);
        return IMGPRE_ERR_READ;
      }
      if (d->minImgs == nullptr) {
        uint16_t **img = nullptr;
        int64_t W = 0, H = 0;
        const int rc = readImage(path, &img, &W, &H);
        if (rc < 0) {
          KyFree(img);
          if (rc == -1) return IMGPRE_ERR_MEMORY;
          if (msg) errImgPreProc(msg, IMGPRE_ERR_READ, path, rc);
          return IMGPRE_ERR_READ;
        }
        d->imgH = H;
        d->imgW = W;
        d->minImgs = static_cast<uint16_t ****>(
            AmallocCore(1, (int)sizeof(uint16_t), nullptr, 4, d->numCam, d->numExp, (int)H, (int)W));
        if (d->minImgs == nullptr) {
          KyFree(img);
          return IMGPRE_ERR_MEMORY;
        }
        memcpy(d->minImgs[c][e][0], img[0], (size_t)H * (size_t)W * sizeof(uint16_t));
        KyFree(img);
      } else {
        uint16_t **slot = d->minImgs[c][e];
        int64_t W = d->imgW, H = d->imgH;
        const int rc = readImage(path, &slot, &W, &H);
        if (rc == -1) return IMGPRE_ERR_MEMORY;
        if (rc < 0) {
          if (msg) errImgPreProc(msg, IMGPRE_ERR_READ, path, rc);
          return IMGPRE_ERR_READ;
        }
      }
    }
  return 0;
}

int initImgPreProcLocalData(ImgPreProcLocalData *l, const ImgPreProcData *d) {
  memset(l, 0, sizeof *l);
  l->winRows = d->winRows;
  l->winCols = d->winCols;
  l->aniDiff = d->aniDiff;
  l->aniDiff.work = l->aniDiff.img = l->aniDiff.boxAverage = nullptr;
  l->aniDiff.nItAlloc = l->aniDiff.rowsAlloc = l->aniDiff.colsAlloc = 0;
  l->aniDiff.numThreads = 1;
  l->aniDiff.imgRows = (int32_t)d->winRows;
  l->aniDiff.imgCols = (int32_t)d->winCols;
  if (l->winRows >= 1 && l->winCols >= 1) {
    l->win = KyAlloc2D<uint16_t>((int)l->winRows, (int)l->winCols, false);
    if (l->win == nullptr) return IMGPRE_ERR_MEMORY;
  }
  return 0;
}

int deallocImgPreProcLocalData(ImgPreProcLocalData *l) {
  KyFree(l->img);
  KyFree(l->win);
  deallocAniDiff(&l->aniDiff);
  return 0;
}

int imgPreProc(const char *cfgPath, char *msg) {
  char localMsg[MAX_CHAR];
  if (msg == nullptr) msg = localMsg;
  msg[0] = '\0';
  gLastImages.store(0);
  gLastWritten.store(0);
  report("SPIV - image pre-processing - Version %s", kPreProcVersion);

  ImgPreProcData *d = new (std::nothrow) ImgPreProcData;
  if (d == nullptr) return fail(msg, -1, cfgPath);
  initImgPreProc(d);
  struct Release {
    ImgPreProcData *d;
    ~Release() {
      deallocImgPreProc(d);
      delete d;
    }
  } release{d};

  int rc = leggiCfgImgPreProc(cfgPath, d);
  if (rc == KY_ERR_CFG_OPEN) {
    fail(msg, -5, cfgPath);
    return KY_ERR_CFG_OPEN;
  }
  if (rc == KY_ERR_CFG_TAG) {
    char tag[9] = {0};
    memcpy(tag, d->tag, 8);
    errImgPreProc(msg, -13, cfgPath, tag);
    return KY_ERR_CFG_TAG;
  }
  if (rc == ANIDIFF_ERR_NUMBOXES) return fail(msg, rc, cfgPath);
  if (rc < 0) {
    errImgPreProc(msg, -6, -rc, cfgPath);
    return rc;
  }
  rc = checkAndInitImgPreProc(d);
  if (rc != 0) return fail(msg, rc, cfgPath);
  if (checkDir(d->outDir) != 0) return fail(msg, IMGPRE_ERR_OUTDIR, d->outDir);

  setExposurePlan(d);
  RunShared sh;
  sh.d = d;
  sh.stride = d->imgSkip + 1;
  sh.n = d->lastImg < d->firstImgRun ? 0 : ((int64_t)d->lastImg - d->firstImgRun) / sh.stride + 1;
  rc = readMinImgs(d, msg);
  if (rc != 0) {
    if (msg[0] == '\0') errImgPreProc(msg, -1, cfgPath);
    return IMGPRE_ERR_READ;
  }
  /* every camera and exposure of every image number visited */
  gLastImages.store((long long)sh.n * d->numCam * d->numExp);

  const clock_t t0 = clock();
  long long written = 0;
  const int64_t minH = d->imgH, minW = d->imgW;
#pragma omp parallel reduction(+ : written) num_threads(KyOmpTeamAll())
  {
    Worker w;
    if (initImgPreProcLocalData(&w.l, d) != 0) setErr(sh, -1);
    w.row0 = d->row0;
    w.col0 = d->col0;
    w.minH = minH;
    w.minW = minW;
    w.fixedWindow = d->winRows != 0;
#pragma omp barrier
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < sh.n; ++k) {
      if (sh.err.load() != 0) continue;
      processNumber(sh, w, (int)(d->firstImgRun + k * sh.stride));
      KyLockGuard guard;
      if ((double)k / (double)sh.n > sh.mark) {
        VideoOutNOLF((char *)"#");
        sh.mark += 0.05;
      }
    }
    written += w.written;
    if (w.lastH != 0) {
      KyLockGuard guard;
      d->imgH = w.lastH;
      d->imgW = w.lastW;
    }
    deallocImgPreProcLocalData(&w.l);
  }

  gLastWritten.store(written);
  const int err = sh.err.load();
  if (err != 0) return fail(msg, err, cfgPath);
  const double secs = (double)(clock() - t0) / 1000000.0;
  const double rate = secs > 0.0 ? (double)d->imgH * (double)d->imgW * (double)written * 2.0 / 1e6 / secs : 0.0;
  report("\nWritten %lld in %gs  uncompressed MB / s = % .1f \n", written, secs, rate);
  return 0;
}
