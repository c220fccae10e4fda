/* Kovra - sub-image extraction.
 *
 * Copy kernels that cut a window out of an image, turn it into one of the
 * eight orientations of the square, optionally subtract a reference
 * (background) image, and convert integer windows to Vok_Real images.
 * Images are AmallocArray tables indexed [row][column] from 0; the caller
 * allocates the destination with the window's own size (nRows x nCols).
 * The kernels keep no state and allocate nothing.
 *
 * Orientation codes, dst[i][j] for 0 <= i < nRows, 0 <= j < nCols:
 *   0 copy                      src[row0 + i][col0 + j]
 *   1 quarter turn clockwise    src[row0 + nCols-1-j][col0 + i]
 *   2 half turn                 src[row0 + nRows-1-i][col0 + nCols-1-j]
 *   3 quarter turn counter-cw   src[row0 + j][col0 + nRows-1-i]
 *   4 rows reversed             src[row0 + nRows-1-i][col0 + j]
 *   5 anti-diagonal reflection  src[row0 + nCols-1-j][col0 + nRows-1-i]
 *   6 columns reversed          src[row0 + i][col0 + nCols-1-j]
 *   7 transposition             src[row0 + j][col0 + i]
 * The source region always starts at (row0, col0); it is nRows x nCols for
 * the even codes and nCols rows x nRows columns for the odd ones, so a
 * caller wanting an h x w source window turned by an odd code passes
 * nRows = w and nCols = h.
 *
 * submat1 (8-bit), submats1 (16-bit)
 *   With a reference image bg (same size and indexing as src, or NULL) each
 *   pixel is max(src - bg, 0) at the same source position.  Return 0, or
 *   EXTRACT_ERR_ORIENT for an orient outside 0..7 (with or without bg;
 *   nothing is written).
 *   nRows < 1 or nCols < 1 does nothing and returns 0.
 * submats
 *   submats1 without a reference image.
 * ExtractMatUChar, ExtractMatSChar
 *   dst[i][j] = (Vok_Real) src[row0 + i][col0 + j], 16-bit pixels read as
 *   unsigned; no orientation, no scaling.  Empty windows do nothing.
 */
#ifndef KOVRA_EXTRACT_H
#define KOVRA_EXTRACT_H

#include "core/kovra_types.h"

#define EXTRACT_ERR_ORIENT (-1) /* orientation code outside 0..7 */

KY_EXTERN_C_BEGIN

KY_EXPORT int submat1(unsigned char **src, unsigned char **bg, unsigned char **dst, int nRows, int nCols, int row0,
                      int col0, int orient);
KY_EXPORT int submats1(unsigned short **src, unsigned short **bg, unsigned short **dst, int nRows, int nCols,
                       int row0, int col0, int orient);
KY_EXPORT int submats(unsigned short **src, unsigned short **dst, int nRows, int nCols, int row0, int col0,
                      int orient);
KY_EXPORT void ExtractMatUChar(unsigned char **src, Vok_Real **dst, int nRows, int nCols, int row0, int col0);
KY_EXPORT void ExtractMatSChar(unsigned short **src, Vok_Real **dst, int nRows, int nCols, int row0, int col0);

KY_EXTERN_C_END

#endif /* KOVRA_EXTRACT_H */
