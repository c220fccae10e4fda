/* Kovra - image readers and writers.
 *
 * Images are AmallocArray tables (core/amalloc.h) indexed [row][column]
 * from 0, row 0 being the top row of the picture.  Depth codes: 1 = 8-bit
 * pixels (unsigned char table), 2 = 16-bit pixels (unsigned short table).
 * Every table handed out is new and owned by the caller, who frees it with
 * handmade_aligned_free, except where a preallocated table is filled.
 * Widths and heights are passed as long.
 *
 * Image files are outside input: every read and seek is checked, sizes and
 * offsets found in a file are computed in 64-bit arithmetic and checked
 * against the file's size before anything is allocated, and a short file is
 * reported as unreadable (IMGIO_ERR_FORMAT), never read into uninitialised
 * pixels.
 *
 * ------------------------------------------------------------------------
 * Result codes of the readers
 *   -1   IMGIO_ERR_MEMORY        no memory for a table
 *   -3   IMGIO_ERR_FORMAT        not a file of the expected kind:
 *        unrecognised or unreadable format, bad ".fim" type, ".b16" width
 *        or height outside 1..6000, ".seq" head, check word, marks, zero
 *        fields or frame count wrong, or a file shorter than its header
 *        says (truncated)
 *   -4   IMGIO_ERR_SEQ_MEMORY    no memory while reading a ".seq" file
 *   -16  IMGIO_ERR_OPEN          the file cannot be opened
 *   -20  IMGIO_ERR_DESTINATION   no destination given for the image found
 *        (e.g. a 16-bit image and no 16-bit destination), or a
 *        preallocated table of another size
 *   -22  IMGIO_ERR_NO_EXTENSION  file name without extension
 *   -1   IMGIO_ERR_PIXEL_TYPE    KyCopyToUInt16FreeImg, KyGetMaxMinFreeImg:
 *        a pixel type they do not handle
 *
 * Result codes of the writers
 *   -16  IMGIO_ERR_TIFF_CREATE   own TIFF writers: file not created or not
 *        written, or a size that is not positive
 *   -11  IMGIO_ERR_B16_CREATE    ".b16" writers: file not created or not
 *        written, or a size that is not positive
 *   -1   IMGIO_ERR_BITMAP        FreeImage writers: the bitmap could not be
 *        made (also a size that is not positive)
 *   -2   IMGIO_ERR_SAVE          FreeImage writers: the save failed
 *   -1   IMGIO_ERR_MOSAIC_SIZE   ComponiMappeScriviImg: a size below 1, a
 *        mosaic larger than an int, or a NULL argument
 *   -11  IMGIO_ERR_MOSAIC_PLT    ComponiMappeScriviImg: the Tecplot file was
 *        not written
 *   -1   IMGIO_ERR_MEMORY        no memory for a table or row buffer
 *
 * ------------------------------------------------------------------------
 * Dispatchers
 *   LeggiImg(name, img8, img16, W, H)
 *     Reads any image.  The extension is the text from the last '.' of the
 *     file part of name (a name without one gives -22); it is lowercased in
 *     place, so name (1024 bytes) ends in a lowercase extension afterwards.
 *     ".fim" -> ReadFIM into *img8 (img8 required, else -20), depth 1;
 *     ".b16" -> leggiallb16 into *img16 (img16 required), depth 2;
 *     anything else -> KyReadFreeImg (img8 required); its depth or code.
 *     Only the table of the returned depth is written.
 *   LeggiImguShortPreallocated(name, img, W, H)
 *     16-bit only.  Extension as above (-22); img required (-20).  ".b16"
 *     -> leggiallb16Preallocated (result 0); otherwise
 *     KyReadFreeImguShortPreallocated (result 2).  When *img holds a table,
 *     *W x *H on entry is its size and the image must match it (-20).
 *   LeggiImguShort(name, img, W, H)
 *     As above, always into a new table (leggiallb16 / KyReadFreeImguShort);
 *     returns 2 on success.
 *
 * FreeImage readers (every format FreeImage reads)
 *   Every FreeImage read first reads the header alone (FreeImage reads it
 *   for all formats but GIF, KOALA, IFF, MNG, WBMP, XBM, DDS, J2K, JP2,
 *   PICT and SGI; of these the reader follows the headers of GIF (logical
 *   screen and every image descriptor), SGI, DDS, MNG, J2K, JP2, IFF, PICT
 *   and KOALA itself, counting 4 bytes a pixel) and refuses, with -3 and
 *   before any pixel is decoded, an image of more than KY_IMG_MAX_PIXELS
 *   pixels or whose pixel data would exceed 4096 bytes per byte of the
 *   file (more than any supported compression packs).  A TIFF file whose strips or
 *   tiles reach past its end is refused (-3) before decoding.  The pixels
 *   are then decoded through I/O functions that note short reads: a short
 *   read of the BMP, TIFF, PNG and PNM (PBM, PGM, PPM) decoders, and any message of
 *   the other decoders except PNG's and TIFF's (e.g. JPEG's "Premature end
 *   of JPEG file"), make the read fail with -3 instead of handing back an
 *   image with missing rows.
 *   KyReadFreeImg(name, W, H, img8, img16)
 *     Format by content, else by file name; -3 when not recognised, not
 *     readable, not loaded or without pixels.  W and H are stored.
 *     Standard bitmaps are made 8-bit greyscale and returned in *img8
 *     (depth 1).  16-bit bitmaps are copied as they are; signed 16-bit,
 *     32-bit integer, float and double bitmaps are mapped onto 16 bits by
 *     KyCopyToUInt16FreeImg; other types are converted by FreeImage to
 *     16 bits (failure -3).  These go to *img16 (depth 2).  A destination
 *     of the needed depth that was not given gives -20.
 *   KyReadFreeImguShort(name, W, H, img)
 *     Every image into a new 16-bit table: 8-bit greyscale values are
 *     widened unscaled (0..255).  Returns 2.
 *   KyReadFreeImguShortPreallocated(name, W, H, img)
 *     As KyReadFreeImguShort; when *img holds a table the image must be
 *     *W x *H (compared before anything is stored, else -20, the table
 *     untouched) and is read into it.  Returns 2.
 *   KyCopyToUInt16FreeImg(bitmap, table)
 *     Maps an FIT_INT16, FIT_UINT32, FIT_INT32, FIT_FLOAT or FIT_DOUBLE
 *     bitmap onto the 16-bit table (bottom scan line to the last row):
 *     range = max - min; when floor(range + 0.5) >= 65536, scale =
 *     65535 / range and offset = min; otherwise scale = 1 and offset = 0
 *     when min > 0 and max <= 65535, else offset = min.  Each pixel becomes
 *     floor((v - offset) * scale + 0.5).  Non-finite pixels are left out of
 *     min and max and give 0.  Returns 0, or -1 for another pixel type.
 *   KyGetMaxMinFreeImg(bitmap, max, min)
 *     Smallest and largest finite pixel of the five types above (0 and 0
 *     when there is none); -1 for another pixel type.
 *   KyReadFreeInit_DeInit(flag)
 *     Start (1) / end (0) hook of image reading; does nothing: FreeImage is
 *     initialised when the library is loaded and released at process exit.
 *
 * ".b16" files (magic "PCO-"; little-endian int32 file size, header size,
 * width, height, 0; pixels uint16 from byte `header size`, rows from the top)
 *   leggiallb16(path, W, H, img)
 *     0, -16, -3 (magic, size outside 1..6000, header size below 24 or
 *     pixels beyond the end of the file), -1.  W and H are stored as soon as
 *     they are read.
 *   leggiallb16Preallocated(path, W, H, img)
 *     When *img holds a table the header's size must be *W x *H (-20) and
 *     the pixels are read into it; W and H are written after the checks.
 *
 * ".fim" files: 20-byte text header "%3c%c%4x%4x%4x%4x" (type character
 * 'C'; third number the width W, fourth the height H); from byte 128, H rows
 * of W + 1 bytes.
 *   ReadFIM(path, W, H, img)
 *     Returns an 8-bit table of H x (W + 1); 0, -16, -3 (header, type, size
 *     or truncation; W and H are stored before the type is checked), -1.
 *
 * ".seq" multi-frame files
 *   ReadImg3000(path, W, H, img, n)
 *     Reads frames n and n + 1 (counted from 1) of the first image entry
 *     into one 16-bit table of 2(B + 1) rows x A columns (frame n on top)
 *     and applies the camera's pixel correction
 *        p -> trunc(0.5 * (g * x / (1 - k * x) + o) + 0.75),  x = p - c
 *     in single precision, limited to 0..65535 (not a number gives 0).
 *     0, -16, -3 (head, check word, marks, zero fields, frame count,
 *     truncation), -4 (no memory).
 *   CalcCheckSum(buf, bytes)  XOR of the first bytes/8 64-bit words.
 *   Byte-order converters (value in, value out with its bytes reversed):
 *     cvul  8 bytes of a 64-bit value;  cvd  8 bytes of a double;
 *     cvf   4 bytes of a float;
 *     cvl   the low 4 bytes of a 64-bit value (the upper half kept);
 *     cvs   the 2 bytes of a 16-bit value, result sign-extended;
 *     cvus  the two bytes within each 16-bit half of a 32-bit value.
 *   Record converters (in place, return their argument):
 *     CvAgp  sequence head (64-bit words at bytes 24..55 and 72..95);
 *     CvAip  directory entry (16-bit values at 0 and 2, 64-bit words at
 *            8..63);
 *     CvAap  correction record (32-bit values at 0, 8, 16, 40, 48, 56, two
 *            at 24, four 16-bit values at 32, sixteen at 64, four at 96).
 *   strlwrKy(s)  lowercases s in place and returns it.
 *
 * ------------------------------------------------------------------------
 * Writers
 *   Own baseline TIFF (little-endian, one strip, pixels from byte 134):
 *   WriteTiff(path, W, H, img)          8-bit table; 0, or -16 when the file
 *                                       cannot be created or written (or the
 *                                       size is not positive)
 *   WriteTiffVok_Real(path, W, H, img, min, max)
 *                                       float table scaled by
 *                                       255 / (max - min), limited to
 *                                       0..255, truncated; max == min gives
 *                                       0; -1 no memory
 *   WriteTiffUS(path, W, H, img, min, max)
 *                                       16-bit table, scale * (v - min)
 *                                       + 0.5 truncated, limited to 0..255;
 *                                       prints "Errore Write tif" when the
 *                                       file is not written; -1 no memory
 *   WriteTiff16bits(path, W, H, data, flip)
 *                                       W*H values of a flat buffer, rows
 *                                       in order or, flip != 0, last first
 *   WriteTiff16bitsCrop(path, stride, H, data, c0, r0, c1, r1)
 *                                       columns c0..c1 and rows r0..r1
 *                                       (inclusive) of a flat buffer with
 *                                       rows of stride values; H, when
 *                                       positive, bounds the rows
 *   FreeImage writers (format from the name; a name of no known or no
 *   writable format writes nothing and returns 0; -1 bitmap not made,
 *   -2 save failed):
 *   KyWriteFreeImguShort(name, W, H, img)          16-bit as it is
 *   KyWriteFreeImgFloatTouShort(name, W, H, img, min, max)
 *                                       0..4095 = 4095 (v - min)/(max - min)
 *   KyWriteFreeImgFloatTouChar(name, W, H, img, min, max)
 *                                       0..255 = 255 (v - min)/(max - min)
 *   ".b16" writers (width padded to a multiple of 8 pixels):
 *   Write_Head_b16(f, W, H)             "PCO-", 24 + 2WH, 24, W, H, 0
 *   scrivib16(path, W, H, img, fill)    pixel trunc(v + 0.5) for v > 0, else
 *                                       0, at most 65535; pad max(fill, 0);
 *                                       0, -1 no memory, -11 file not
 *                                       created or not written
 *   scrivib16Lim(path, W, H, img, lo, hi)
 *                                       as scrivib16, each pixel then
 *                                       limited to [trunc(lo), trunc(hi)];
 *                                       pad max(lo, 0)
 *   Correlation-map mosaic:
 *   ComponiMappeScriviImg(name, maps, mapH, mapW, nMapRows, nMapCols)
 *     Tiles maps[r][c] (mapH x mapW floats each) into one picture of
 *     (mapH + 1) nMapRows - 1 rows x (mapW + 1) nMapCols - 1 columns with
 *     one-pixel separators set to the maximum, writes it as an 8-bit TIFF to
 *     name (scaled between min and max; uniform maps give 0), appends ".plt"
 *     to name (a 1024-byte buffer) and writes the float mosaic there as a
 *     binary Tecplot file (title "aa", variable "CC", zone "bb").  Returns
 *     the TIFF's result (0, -16, -1 no memory), or -11 when the Tecplot
 *     file was not written (also when name + ".plt" does not fit in 1024
 *     bytes: name is then left as it was).  Sizes below 1 give -1.
 */
#ifndef KOVRA_IMGIO_H
#define KOVRA_IMGIO_H

/* Largest image, in pixels, that the FreeImage readers accept (2^28). */
#define KY_IMG_MAX_PIXELS (1LL << 28)

#include <stdint.h>
#include <stdio.h>

#include "core/kovra_types.h"

/* Reader codes (see above). */
#define IMGIO_ERR_MEMORY (-1)       /* no memory for a table or buffer */
#define IMGIO_ERR_FORMAT (-3)       /* not a file of the expected kind, or truncated */
#define IMGIO_ERR_SEQ_MEMORY (-4)   /* no memory while reading a ".seq" file */
#define IMGIO_ERR_OPEN (-16)        /* the file cannot be opened */
#define IMGIO_ERR_DESTINATION (-20) /* no destination for the image, or a preallocated table of another size */
#define IMGIO_ERR_NO_EXTENSION (-22) /* file name without extension */
#define IMGIO_ERR_PIXEL_TYPE (-1)   /* FreeImage pixel type not handled by the 16-bit mapping */
/* Writer codes (see above). */
#define IMGIO_ERR_TIFF_CREATE (-16) /* own TIFF: file not created or not written */
#define IMGIO_ERR_B16_CREATE (-11)  /* ".b16": file not created or not written */
#define IMGIO_ERR_BITMAP (-1)       /* FreeImage writers: bitmap not made */
#define IMGIO_ERR_SAVE (-2)         /* FreeImage writers: save failed */
#define IMGIO_ERR_MOSAIC_SIZE (-1)  /* mosaic: size below 1 or too large, or a NULL argument */
#define IMGIO_ERR_MOSAIC_PLT (-11)  /* mosaic: the Tecplot file was not written */

/* FreeImage's bitmap handle; <FreeImage.h> defines it. */
struct FIBITMAP;

KY_EXTERN_C_BEGIN

/* Dispatchers */
KY_EXPORT int LeggiImg(char *name, unsigned char ***img8, unsigned short ***img16, long *W, long *H);
KY_EXPORT int LeggiImguShortPreallocated(char *name, unsigned short ***img, long *W, long *H);
KY_EXPORT int LeggiImguShort(char *name, unsigned short ***img, long *W, long *H);

/* FreeImage readers */
KY_EXPORT int KyReadFreeImg(const char *name, long *W, long *H, unsigned char ***img8,
                            unsigned short ***img16);
KY_EXPORT int KyReadFreeImguShort(const char *name, long *W, long *H, unsigned short ***img);
KY_EXPORT int KyReadFreeImguShortPreallocated(const char *name, long *W, long *H, unsigned short ***img);
KY_EXPORT int KyCopyToUInt16FreeImg(struct FIBITMAP *bitmap, unsigned short **table);
KY_EXPORT int KyGetMaxMinFreeImg(struct FIBITMAP *bitmap, double *max, double *min);
KY_EXPORT void KyReadFreeInit_DeInit(int flag);

/* Raw formats */
KY_EXPORT int leggiallb16(const char *path, long *W, long *H, unsigned short ***img);
KY_EXPORT int leggiallb16Preallocated(const char *path, long *W, long *H, unsigned short ***img);
KY_EXPORT int ReadFIM(const char *path, long *W, long *H, unsigned char ***img);
KY_EXPORT int ReadImg3000(const char *path, long *W, long *H, unsigned short ***img, int frame);

/* Helpers */
KY_EXPORT char *strlwrKy(char *s);
KY_EXPORT uint64_t CalcCheckSum(const uint64_t *buf, size_t bytes);
KY_EXPORT uint64_t cvul(uint64_t v);
KY_EXPORT double cvd(double v);
KY_EXPORT float cvf(float v);
KY_EXPORT uint64_t cvl(uint64_t v);
KY_EXPORT int cvs(int16_t v);
KY_EXPORT uint32_t cvus(uint32_t v);
KY_EXPORT void *CvAgp(void *head);   /* 96-byte sequence head */
KY_EXPORT void *CvAip(void *entry);  /* 64-byte directory entry */
KY_EXPORT void *CvAap(void *record); /* 104-byte correction record */

/* Own TIFF writers */
KY_EXPORT int WriteTiff(const char *path, long W, long H, unsigned char **img);
KY_EXPORT int WriteTiffVok_Real(const char *path, long W, long H, float **img, float min, float max);
KY_EXPORT int WriteTiffUS(const char *path, long W, long H, unsigned short **img, int min, int max);
KY_EXPORT int WriteTiff16bits(const char *path, long W, long H, const unsigned short *data, int flip);
KY_EXPORT int WriteTiff16bitsCrop(const char *path, long stride, long H, const unsigned short *data, long c0,
                                  long r0, long c1, long r1);

/* FreeImage writers */
KY_EXPORT int KyWriteFreeImguShort(char *name, long W, long H, unsigned short **img);
KY_EXPORT int KyWriteFreeImgFloatTouShort(char *name, long W, long H, float **img, float min, float max);
KY_EXPORT int KyWriteFreeImgFloatTouChar(char *name, long W, long H, float **img, float min, float max);

/* ".b16" writers */
KY_EXPORT void Write_Head_b16(FILE *f, long W, long H);
KY_EXPORT int scrivib16(const char *path, long W, long H, float **img, float fill);
KY_EXPORT int scrivib16Lim(const char *path, long W, long H, float **img, float lo, float hi);

/* Correlation-map mosaic */
KY_EXPORT int ComponiMappeScriviImg(char *name, float ****maps, int mapH, int mapW, int nMapRows, int nMapCols);

KY_EXTERN_C_END

#endif /* KOVRA_IMGIO_H */
