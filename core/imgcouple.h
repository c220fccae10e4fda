/* Kovra - image-couple reading and window extraction.
 *
 * A run reads the two frames of image couple number n of a sequence, whose
 * file names are composed from a directory, a root, the image number and an
 * extension by a layout code, optionally subtracts a reference (background)
 * image from each frame, and cuts, orients and keeps only the processing
 * window of each frame.  Images follow core/imgio.h: depth 1 = 8-bit
 * (unsigned char tables), 2 = 16-bit (unsigned short tables), row 0 at the
 * top.
 *
 * ------------------------------------------------------------------------
 * CreaNome(dir, root, number, ext, index, name)
 *   Composes name (1024 bytes) = dir root <number and suffix> ext; dir ends
 *   with its separator, number is the image number as text (zero-padded by
 *   the caller), ext includes its point.
 *     index 1  dir root number "a" ext      index 2  ... number "b" ext
 *     index 3  ... number "_1" ext          index 4  ... number "_2" ext
 *     index 5  dir root "a" number ext      index 6  dir root "b" number ext
 *     index 7  ... number ".LA" ext         index 8  ... number ".LB" ext
 *     index 9  ... number ".RA" ext         index 10 ... number ".RB" ext
 *     index 11 dir root number ext; with an empty number dir root "0_" ext
 *     index 12 dir root (number + 1, zero-padded to the number's length)
 *              ext; with an empty number dir root "1_" ext
 *     any other index (0 included): dir root number ext
 *   number is never modified.  Returns 0, or -1 when the name does not fit
 *   in 1024 bytes (name is then the empty string), or name is NULL:
 *   IMGCOUPLE_ERR_NAME_LONG.
 *
 * LeggiImgNumero(dir, root, number, ext, img8, img16, W, H, index, name)
 *   Reads one image.  ext exactly ".seq": name = dir root ext, the frame
 *   number is the integer value of number and ReadImg3000 reads frames
 *   number and number + 1 into *img16 (depth 2).  Any other extension:
 *   CreaNome with index, then LeggiImg (which lowercases the extension in
 *   name).  Returns the depth or the reader's negative code; a name that
 *   does not fit in 1024 bytes gives IMGIO_ERR_OPEN (-16, the file cannot
 *   be opened), a missing name or destination IMGIO_ERR_DESTINATION (-20)
 *   and a ".seq" frame number below 1 IMGIO_ERR_FORMAT (-3).
 *
 * LeggiEstraiImg(dir, root, number, ext, a8, b8, a16, b16, width, height,
 *                row0, col0, mode, orient, name)
 *   Reads couple `number` and returns the windows of its frames a and b:
 *   height rows x width columns at (row0, col0) of each frame, turned by
 *   orient (0..7 as in core/extract.h; the odd codes give width rows x
 *   height columns).  m = |mode|:
 *     1..6   two files: frame a named by index 2m - 1, frame b by index 2m
 *            (mode 6: images number and number + 1);
 *     0      one file, one frame (index 0); no frame b;
 *     >= 7   one file (index 0) holding both frames, frame b m rows below
 *            frame a (a ".seq" file gives its two frames stacked).
 *   mode < 0: each frame's reference image, named with the same index and
 *   an empty number, is subtracted pixel by pixel (0 where it is larger).
 *   On success the windows are new tables owned by the caller (free with
 *   handmade_aligned_free) stored in a8, b8 (8-bit) or a16, b16 (16-bit);
 *   the two of the other depth, and b8/b16 for mode 0, are set to NULL;
 *   the depth is returned.  On failure nothing is stored.  name (1024
 *   bytes, may be NULL) receives the name of the last frame read, its
 *   extension in lower case.
 *   Codes:
 *     -1     IMGCOUPLE_ERR_MEMORY     no memory for a window
 *     -20    IMGCOUPLE_ERR_OUTPUT     an output pointer missing
 *     -101   IMGCOUPLE_ERR_WINDOW     the window does not fit inside the
 *            frame (negative origin, size below 1, beyond the edge, an
 *            orientation outside 0..7) or inside the reference image
 *     -103   IMGCOUPLE_ERR_DEPTH      the reference image's depth, or frame
 *            b's, differs from frame a's
 *     -2000  IMGCOUPLE_ERR_REFERENCE  the reference image cannot be read
 *     any code of the readers (core/imgio.h) when a frame cannot be read.
 *
 * RdIm: the working buffers of one LeggiEstraiImg call.
 *   RdImInit            all eight pointers NULL
 *   AllocaRdIm(rd, rows, cols, depth, which)
 *                       which bit 1 makes window a, bit 2 window b, each
 *                       rows x cols of depth 1 or 2 (other depths make
 *                       nothing); IMGCOUPLE_ERR_MEMORY when memory runs
 *                       out (windows already made stay), else 0
 *   DeallocaRdIm        frees the whole frames and reference images
 *   DeallocaTuttoRdIm   frees all eight
 *   All return 0 except AllocaRdIm as said; freed pointers are set to NULL.
 */
#ifndef KOVRA_IMGCOUPLE_H
#define KOVRA_IMGCOUPLE_H

#include "core/kovra_types.h"

#define IMGCOUPLE_ERR_MEMORY (-1)       /* no memory for a window */
#define IMGCOUPLE_ERR_NAME_LONG (-1)    /* CreaNome: the name does not fit in 1024 bytes */
#define IMGCOUPLE_ERR_OUTPUT (-20)      /* LeggiEstraiImg: an output pointer missing */
#define IMGCOUPLE_ERR_WINDOW (-101)     /* the window does not fit inside the frame or reference image */
#define IMGCOUPLE_ERR_DEPTH (-103)      /* reference image or frame b of another depth than frame a */
#define IMGCOUPLE_ERR_REFERENCE (-2000) /* the reference image cannot be read */

typedef struct RdIm {
  unsigned char **img8;    /* whole 8-bit frame as read */
  unsigned char **rif8;    /* 8-bit reference image */
  unsigned char **wa8;     /* 8-bit window of frame a */
  unsigned char **wb8;     /* 8-bit window of frame b */
  unsigned short **img16;  /* whole 16-bit frame as read */
  unsigned short **rif16;  /* 16-bit reference image */
  unsigned short **wa16;   /* 16-bit window of frame a */
  unsigned short **wb16;   /* 16-bit window of frame b */
} RdIm;

KY_EXTERN_C_BEGIN

KY_EXPORT int CreaNome(const char *dir, const char *root, char *number, const char *ext, int index, char *name);
KY_EXPORT int LeggiImgNumero(const char *dir, const char *root, char *number, const char *ext,
                             unsigned char ***img8, unsigned short ***img16, long *W, long *H, int index,
                             char *name);
KY_EXPORT int LeggiEstraiImg(const char *dir, const char *root, char *number, const char *ext,
                             unsigned char ***a8, unsigned char ***b8, unsigned short ***a16,
                             unsigned short ***b16, int width, int height, int row0, int col0, int mode,
                             int orient, char *name);

KY_EXPORT int RdImInit(RdIm *rd);
KY_EXPORT int AllocaRdIm(RdIm *rd, int rows, int cols, int depth, int which);
KY_EXPORT int DeallocaRdIm(RdIm *rd);
KY_EXPORT int DeallocaTuttoRdIm(RdIm *rd);

KY_EXTERN_C_END

#endif /* KOVRA_IMGCOUPLE_H */
