/* Kovra - anisotropic-diffusion filter.
 *
 * The filter smooths a particle image while it keeps edges, so that the
 * difference between an image and its filtered version keeps the particles
 * and loses the slowly varying background.  It works in double precision
 * (imgPre_Real) on an AniDiff record that holds the settings, the work
 * images and the history of the mean intensity in up to NUMBOXMAX
 * averaging boxes.
 *
 * One pass: for every pixel the mean A of its neighbours in a diamond
 * (|di| + |dj| <= h) or a square (|di| <= h, |dj| <= h) of half width
 * h = semiLen, the centre excluded, positions outside the image read
 * through a mirror or periodic border; then one explicit diffusion step on
 * every interior pixel (1 <= i <= rows-2, 1 <= j <= cols-2), with
 * c = img(i, j):
 *      g = (A / c) / K          when c > 1e-8, else g = 1e8 / K
 *      t = d / (1 + (g d)^2)    for d = img(n) - c over the four neighbours
 *                               (t = 0 when d = 0)
 *      new = c + lam * sum(t)
 * All pixels are updated from the old image; border rows and columns never
 * change, so images of fewer than 3 rows or columns are left as they are.
 *
 * ------------------------------------------------------------------------
 * Record AniDiff (fields in this order; a zeroed record owns no array)
 *   nIt          number of box-mean samples: once before filtering and
 *                once after each of nIt - 1 passes
 *   K, lam       edge scale and step size of the diffusion law
 *   semiLen      half width h of the neighbourhood, 1..SEMILENMAX
 *   flagFilter   0 diamond, any other value square
 *   flagBC       border rule of the neighbour mean: 0 mirror, other periodic
 *   numThreads   team size of each parallel loop; 0 the OpenMP maximum
 *   imgRows, imgCols   image size (the first index runs over rows)
 *   work, img    imgRows x imgCols real arrays: neighbour means / new
 *                values of a pass, and the image filtered in place
 *   boxAverage   box means, boxAverage[k][t] = mean of box k after t
 *                passes; made with NUMBOXMAX rows of nItAlloc columns, so
 *                it stays large enough when numBoxes grows
 *   numBoxes     number of boxes, at most NUMBOXMAX
 *   indBoxes     per box [xMin, yMin, xMax, yMax]: rows xMin..xMax-1,
 *                columns yMin..yMax-1
 *   nItAlloc     columns of the current boxAverage
 *   rowsAlloc, colsAlloc   size of the current work and img
 *
 * Order of use: set the fields, checkAniDif, allAniDiff, fill img (or call
 * aniDiffAndCopy), aniDiff, read img and boxAverage, deallocAniDiff.
 *
 * ------------------------------------------------------------------------
 * Codes (texts by errImgPreProc, preproc/preproc.h)
 *   -601  half width above SEMILENMAX (20)
 *   -602  a box out of order or outside the image
 *   -603  more than NUMBOXMAX (8) boxes
 *   -605  half width below 1 (the neighbour weight would be infinite)
 *   -1    no memory, or the work arrays do not match the image size
 *
 * Functions
 *   initAniDiff(a)           zeroes the record; 0.
 *   checkAniDif(a)           semiLen > 20: -601; semiLen < 1: -605;
 *                            numBoxes > 8: -603; numBoxes < 1: 0; then each
 *                            box in order: xMin >= xMax, yMin >= yMax,
 *                            xMin < 0, yMin < 0, xMax >= imgRows or
 *                            yMax >= imgCols: -602 (a box never reaches the
 *                            last row or column); else 0.
 *   allAniDiff(a)            (re)makes work and img when their size differs
 *                            from imgRows x imgCols, and boxAverage when
 *                            nItAlloc < nIt and numBoxes >= 1; 0 or -1.
 *   deallocAniDiff(a)        frees every array (pointers set to NULL) and
 *                            clears nItAlloc, rowsAlloc, colsAlloc; 0.
 *   aniDiff(a)               box means into column 0, then nIt - 1 passes,
 *                            each followed by the box means into its column;
 *                            0.  Settings that checkAniDif refuses return its
 *                            code and arrays that allAniDiff has not made
 *                            for the current settings return -1, both
 *                            without touching img.
 *   aniDiffAndCopy(a, image) allAniDiff, image (imgRows x imgCols, 16-bit)
 *                            into img, aniDiff, then every pixel of image
 *                            becomes |pixel - round(filtered)|; 0 or a code
 *                            as above (image then unchanged).
 *   aniDiffSaveVectors(a, path)
 *                            boxAverage as a binary Tecplot file: title and
 *                            zone title path, one variable "Average",
 *                            I = nIt, J = numBoxes; 0, -1 no memory (or no
 *                            box means to write), -11 writer failure.
 *   aniDiffCopyImg(dst, src, rows, cols)
 *                            dst = src as reals; 0.
 *   aniDiffCopyImg2ushort(img, res, rows, cols)
 *                            img[i][j] = |img[i][j] - (int)(res[i][j] + 0.5)|
 *                            limited to 0..65535 (a filtered value that is
 *                            not a number counts as 0); 0.
 *   aniDiffAverageOnBoxes(a, t)
 *                            boxAverage[k][t] = mean of img over box k, for
 *                            every box; 0, or -1 when column t does not
 *                            exist.
 *   aniDiffFilterDiamond(src, dst, rows, cols, h, flagBC, numThreads)
 *   aniDiffFilterSquare(...same...)
 *                            dst = neighbour mean of src: the sum over the
 *                            neighbourhood without the centre divided by the
 *                            number of neighbours, 2h(h + 1) for the diamond
 *                            and (2h + 1)^2 - 1 for the square.  The sum is
 *                            kept as a running sum along each row, so the
 *                            cost grows with the neighbourhood's height, not
 *                            its area.  0; -605 when h < 1 (dst untouched).
 *   aniDiffDiffusion(img, work, rows, cols, numThreads, lam, K)
 *                            one pass on img, work holding the neighbour
 *                            means on entry; 0.
 *   mirror_I(i, j, rows, cols, m), periodic_I(...)
 *                            m at (i, j) under the border rule.  Mirror: an
 *                            index -1 reads 0, n reads n - 1 (i < 0 reads
 *                            -1 - i, i >= n reads 2n - 1 - i); periodic:
 *                            i < 0 reads i + n, i >= n reads i - n.  Both
 *                            keep folding indices that lie further out, so
 *                            a neighbourhood wider than the image is read
 *                            safely.
 *
 * Concurrency: each neighbour mean and each half of a diffusion pass is one
 * OpenMP loop over rows (static schedule, numThreads threads).  A record is
 * not shared between concurrent calls; a caller running the filter inside
 * its own parallel loop gives each worker its own record with numThreads 1.
 */
#ifndef KOVRA_PREPROC_ANIDIFF_H
#define KOVRA_PREPROC_ANIDIFF_H

#include <stdint.h>

#include "core/kovra_types.h"

#define NUMBOXMAX 8
#define SEMILENMAX 20

/* Codes of the filter's checks. */
#define ANIDIFF_ERR_SEMILEN (-601)       /* half width above SEMILENMAX */
#define ANIDIFF_ERR_BOX (-602)           /* a box out of order or outside the image */
#define ANIDIFF_ERR_NUMBOXES (-603)      /* more than NUMBOXMAX boxes */
#define ANIDIFF_ERR_SEMILEN_SMALL (-605) /* half width below 1 */
/* Codes of the arrays and the box-mean file. */
#define ANIDIFF_ERR_MEMORY (-1)   /* no memory */
#define ANIDIFF_ERR_ARRAYS (-1)   /* the work arrays do not match the settings, or no column t */
#define ANIDIFF_ERR_NO_MEANS (-1) /* no box means to write */
#define ANIDIFF_ERR_WRITE (-11)   /* the Tecplot writer failed */

typedef struct AniDiff {
  int32_t nIt;
  imgPre_Real K;
  imgPre_Real lam;
  int32_t semiLen;
  int32_t flagFilter;
  int32_t flagBC;
  int32_t numThreads;
  int32_t imgRows, imgCols;
  imgPre_Real **work;
  imgPre_Real **img;
  imgPre_Real **boxAverage;
  int32_t numBoxes;
  int32_t indBoxes[NUMBOXMAX][4];
  int32_t nItAlloc;
  int32_t rowsAlloc, colsAlloc;
} AniDiff;

KY_EXTERN_C_BEGIN

KY_EXPORT int initAniDiff(AniDiff *a);
KY_EXPORT int checkAniDif(AniDiff *a);
KY_EXPORT int allAniDiff(AniDiff *a);
KY_EXPORT int deallocAniDiff(AniDiff *a);
KY_EXPORT int aniDiff(AniDiff *a);
KY_EXPORT int aniDiffAndCopy(AniDiff *a, unsigned short **image);
KY_EXPORT int aniDiffSaveVectors(AniDiff *a, const char *path);
KY_EXPORT int aniDiffCopyImg(imgPre_Real **dst, unsigned short **src, int rows, int cols);
KY_EXPORT int aniDiffCopyImg2ushort(unsigned short **img, imgPre_Real **res, int rows, int cols);
KY_EXPORT int aniDiffAverageOnBoxes(AniDiff *a, int t);
KY_EXPORT int aniDiffFilterDiamond(imgPre_Real **src, imgPre_Real **dst, int rows, int cols, int h, int flagBC,
                                   int numThreads);
KY_EXPORT int aniDiffFilterSquare(imgPre_Real **src, imgPre_Real **dst, int rows, int cols, int h, int flagBC,
                                  int numThreads);
KY_EXPORT int aniDiffDiffusion(imgPre_Real **img, imgPre_Real **work, int rows, int cols, int numThreads,
                               double lam, double K);
KY_EXPORT double periodic_I(int i, int j, int rows, int cols, imgPre_Real **m);
KY_EXPORT double mirror_I(int i, int j, int rows, int cols, imgPre_Real **m);

KY_EXTERN_C_END

#endif /* KOVRA_PREPROC_ANIDIFF_H */
