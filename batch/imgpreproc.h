/* Kovra - the image pre-processing batch tool.
 *
 * ========================================================================
 * Image pre-processing tool
 * ========================================================================
 * imgPreProc(cfgPath, msg) turns a sequence of 16-bit images into
 * pre-processed 16-bit images: for every image number, camera and exposure
 * it reads the image, optionally subtracts a per-camera, per-exposure
 * background minimum, cuts a window, applies one operation (none,
 * anisotropic diffusion, threshold) and writes the result under a name
 * composed from a template.  Image numbers run in parallel (OpenMP,
 * dynamic schedule, one image number per task); the output files do not
 * depend on the number of threads.
 *
 * Configuration file (tag "%IMPR001"; syntax of core/cfgreader.h), value
 * lines in order:
 *    1 text  inRoot (template)          2 text  inExt (with its point)
 *    3 text  inDir (ends with its separator)
 *    4 [first last]     firstImg, lastImg (exactly 2 values)
 *    5 int   mode: |mode| >= 7 means each file holds both frames of a pair,
 *            the second |mode| rows below the first; mode < 0 subtracts the
 *            background minima (the images that the templates name for
 *            image number -1)
 *    6 [cameras] or a single int        camList, numCam
 *    7 [row0 col0]      window origin (exactly 2 values)
 *    8 [rowEnd colEnd]  window end, exclusive (exactly 2 values);
 *            winRows = rowEnd - row0, winCols = colEnd - col0; a zero
 *            difference means the whole image (origin and size all 0)
 *    9 int   outNameMode: 0 names from outRoot; 1 the input name with
 *            outDir and outExt; 2 the input name with inDir and outExt;
 *            3 the input name with outDir and inExt
 *   10 text  outRoot (template)  11 text outExt   12 text outDir
 *   13 int   operation: 0 none, 1 anisotropic diffusion, 2 threshold (any
 *            other value acts as 0)
 *   operation 2: one more line, the threshold (a real, truncated; its low
 *            16 bits kept);
 *   operation 1: nIt, K, lam, semiLen, flagFilter, flagBC, numBoxes, then
 *            one line [xMin yMin xMax yMax ...] per box (at least 4 ints).
 *
 * Window: each image read must hold the window (and, for double images,
 * the second frame |mode| rows below it) and, with minima, have their
 * size; otherwise the run stops with -604.  Without a window each image is
 * written whole.  The second frame of a double image loses the minimum
 * image of its file at its own rows.
 * Output pixel: window pixel minus background (0 when negative); with
 * operation 1 then |pixel - round(diffusion-filtered pixel)| and, with
 * boxes, the box means written to outDir <output name> ".plt"; with
 * operation 2 pixels below the threshold become 0.  Output file: outDir
 * <output name> outExt through KyWriteFreeImguShort.
 *
 * Image numbers and exposures visited (stride = imgSkip + 1):
 *   inRoot kind        flagDouble  exposures  values   first, stride
 *   0, frame mask 1        0          1        0       firstImg, 1
 *   0, frame mask 2        0          1        1       firstImg, 1
 *   0, frame mask 3        0          2        0, 1    firstImg, 1
 *   1 ({|})                0          1        0       firstImg | 1, 2
 *   1                      1          1        0       firstImg, 1
 *   2 ({||})               0          1        1       next even, 2
 *   2                      1          1        1       firstImg, 1
 *   3 (no bar)             0          1        0       firstImg, 1
 *   3                      1          2        0, 1    firstImg, 1
 * Image numbers from the first one up to lastImg; none when lastImg is
 * below the first one.
 *
 * Returns 0, or a negative code with its text in msg (MAX_CHAR bytes):
 *   -1000    configuration not opened (common -5 text)
 *   -2000    tag missing or not "%IMPR001" (common -13 text)
 *   -L       bad value on line L (common -6 text)
 *   -501..-506, -601..-603, -605  refused by the check
 *   -604     the window does not fit inside the images (or the minima)
 *   -4013    output directory not writable
 *   -510     a background minimum not read, or no memory for the minima
 *   -1       no memory in a worker
 * Failures of single images (a template that gives no name, an image that
 * cannot be read, a box file or an image that cannot be written) are
 * printed to the console and the run log, the image is skipped and the run
 * ends with 0.  At the end the rate line "Written <n> in <s>s ..." is
 * printed (processor time, the sum over all workers).
 *
 * imgPreProcLastRun(out) -> 0: the images of the last imgPreProc call of
 *   the process, set when it returns (both 0 before the first call and for
 *   a run that ended before its image loop):
 *     images   the images it had to make: image numbers visited x cameras
 *              x exposures (0 when lastImg is below the first number)
 *     written  the images it wrote
 *   A run that had images to make and wrote none of them (no input image
 *   read, every name or write failed) returns 0 all the same; the batch
 *   dispatcher (batch/tpiv.h) counts it as a failed job.  out may be NULL.
 *
 * Building blocks:
 *   initImgPreProc(d)              zeroes the record; 0.
 *   leggiCfgImgPreProc(path, d)    reads the configuration into a zeroed
 *       record; 0, -1000, -2000, -603 (more than 8 boxes, before any box
 *       line) or minus the 1-based failing line (a value that does not
 *       parse, a vector of lines 4, 7 or 8 without exactly 2 values, a box
 *       with fewer than 4).  The file is closed on every path.
 *   checkAndInitImgPreProc(d)      exposure defaults, first image, template
 *       analysis, mode normalisation and validation; operation 1 also sets
 *       the filter's image size to the window and returns checkAniDif.
 *       Codes in order: -506/-505 unbalanced input/output root, -501 input
 *       root without a usable bar group, -502 output root incompatible
 *       with the input, -504 double image with a double-exposure input
 *       root, -503 double image with outNameMode != 0, -604 a negative
 *       window origin or size, then the filter's codes.
 *   readMinImgs(d, msg)            reads the background minima (only with
 *       flagMin); 0, -510 (text in msg) or -1 (no memory).
 *   errImgPreProc(dst, code, ...)  the text of a code (below) into dst
 *       (MAX_CHAR bytes, may be NULL); returns dst, or NULL (nothing
 *       written) for a code without text.  Thread-safe.
 *         -501..-506, -601..-605 (name)   -510, -511 (path, int code)
 *         -4013 (directory)    common codes -1 -5 -6 -7 -8 -11 -13 -14
 *         with the arguments of Err_Comuni (core/kylog.h)
 *   initImgPreProcLocalData(l, d), deallocImgPreProcLocalData(l),
 *   deallocImgPreProc(d)           worker data and the record's heap parts
 *       (pointers set to NULL); 0, or -1 when the window image cannot be
 *       made.
 */
#ifndef KOVRA_BATCH_IMGPREPROC_H
#define KOVRA_BATCH_IMGPREPROC_H

#include <stdint.h>

#include "core/kovra_types.h"
#include "preproc/anidiff.h"
#include "preproc/preproc.h"

/* Codes of the pre-processing tool (the filter's are in anidiff.h). */
#define IMGPRE_ERR_INROOT_BAR (-501)
#define IMGPRE_ERR_OUTROOT (-502)
#define IMGPRE_ERR_OUT_SEPARATE (-503)
#define IMGPRE_ERR_DOUBLE_NOT_TR (-504)
#define IMGPRE_ERR_OUTROOT_BRACKETS (-505)
#define IMGPRE_ERR_INROOT_BRACKETS (-506)
#define IMGPRE_ERR_READ (-510)
#define IMGPRE_ERR_WRITE (-511)
#define IMGPRE_ERR_WINDOW (-604)
#define IMGPRE_ERR_OUTDIR (-4013)
#define IMGPRE_ERR_MEMORY (-1) /* no memory: a worker, the window image or the minima */

typedef struct ImgPreProcData {
  char tag[8];
  char inRoot[MAX_CHAR];
  char inDir[MAX_CHAR];
  char inExt[MAX_CHAR];
  char outRoot[MAX_CHAR];
  char outDir[MAX_CHAR];
  char outExt[MAX_CHAR];
  int32_t firstImg, lastImg;
  int32_t row0, col0;
  int32_t mode;
  int32_t numCam;
  int32_t outNameMode;
  int32_t inKind;
  int32_t inFrames, outFrames;
  int32_t flagDouble;
  int32_t flagMin;
  int32_t operation;
  uint16_t threshold;
  int64_t imgH, imgW;
  int64_t winRows, winCols;
  int32_t numExp;
  int32_t expVal[2];
  int32_t imgSkip;
  int32_t firstImgRun;
  uint16_t ****minImgs; /* [camera][exposure][imgH][imgW], AmallocArray */
  int *camList;         /* plain heap block of numCam numbers */
  AniDiff aniDiff;
} ImgPreProcData;

/* What one worker owns during the run. */
typedef struct ImgPreProcLocalData {
  int64_t winRows, winCols;
  int64_t imgH, imgW;   /* size of the last image read */
  AniDiff aniDiff;      /* copy of the settings, numThreads 1, own arrays */
  uint16_t **img;       /* the image read, reused */
  uint16_t **win;       /* the window to be written */
} ImgPreProcLocalData;

/* What imgPreProcLastRun reports. */
typedef struct ImgPreProcRunCounts {
  int64_t images;  /* images the run had to make */
  int64_t written; /* images it wrote */
} ImgPreProcRunCounts;

KY_EXTERN_C_BEGIN

KY_EXPORT int imgPreProc(const char *cfgPath, char *msg);
KY_EXPORT int imgPreProcLastRun(ImgPreProcRunCounts *out);
KY_EXPORT int initImgPreProc(ImgPreProcData *d);
KY_EXPORT int leggiCfgImgPreProc(const char *cfgPath, ImgPreProcData *d);
KY_EXPORT int checkAndInitImgPreProc(ImgPreProcData *d);
KY_EXPORT int readMinImgs(ImgPreProcData *d, char *msg);
KY_EXPORT char *errImgPreProc(char *dst, int code, ...);
KY_EXPORT int initImgPreProcLocalData(ImgPreProcLocalData *l, const ImgPreProcData *d);
KY_EXPORT int deallocImgPreProcLocalData(ImgPreProcLocalData *l);
KY_EXPORT int deallocImgPreProc(ImgPreProcData *d);

KY_EXTERN_C_END

#endif /* KOVRA_BATCH_IMGPREPROC_H */
