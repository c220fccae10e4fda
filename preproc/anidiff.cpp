/* Kovra - anisotropic diffusion: the record, its checks and arrays, the
 * filter driver, box means and the conversions to and from 16-bit images. */
#include <string.h>

#include <new>
#include <string>

#include "core/amalloc.h"
#include "core/tecplot.h"
#include "preproc/anidiff.h"

namespace {

/* The check of one box against the image size (see checkAniDif). */
bool boxIsValid(const int32_t b[4], int rows, int cols) {
  // Rows b[0]..b[2]-1 and columns b[1]..b[3]-1 are averaged, and the exclusive end must stay below
  // the size. With 10 rows, {2, 3, 9, 5} passes but {2, 3, 10, 5} is refused.
  return !(b[0] >= b[2] || b[1] >= b[3] || b[0] < 0 || b[1] < 0 || b[2] >= rows || b[3] >= cols);
}

/* The filter can run: its work arrays match the settings. */
bool arraysReady(const AniDiff *a) {
  // The filter may run only when work and img exist at exactly the current image size. boxAverage
  // is required only when there are boxes and samples, and it must have at least nIt columns.
  if (a->img == nullptr || a->work == nullptr || a->rowsAlloc != a->imgRows || a->colsAlloc != a->imgCols)
    return false;
  if (a->numBoxes >= 1 && a->nIt >= 1 && (a->boxAverage == nullptr || a->nItAlloc < a->nIt)) return false;
  return true;
}

}  // namespace

int initAniDiff(AniDiff *a) {
  memset(a, 0, sizeof *a);
  return 0;
}

int checkAniDif(AniDiff *a) {
  if (a->semiLen > SEMILENMAX) return ANIDIFF_ERR_SEMILEN;
  if (a->semiLen < 1) return ANIDIFF_ERR_SEMILEN_SMALL;
  if (a->numBoxes > NUMBOXMAX) return ANIDIFF_ERR_NUMBOXES;
  if (a->numBoxes < 1) return 0;
  for (int k = 0; k < a->numBoxes; ++k)
    if (!boxIsValid(a->indBoxes[k], a->imgRows, a->imgCols)) return ANIDIFF_ERR_BOX;
  return 0;
}

int allAniDiff(AniDiff *a) {
  // Arrays are remade only on a size change. After a failure both are freed and
  // rowsAlloc/colsAlloc stay 0, so arraysReady refuses the record afterwards.
  if (a->rowsAlloc != a->imgRows || a->colsAlloc != a->imgCols) {
    KyFree(a->work);
    KyFree(a->img);
    a->rowsAlloc = a->colsAlloc = 0;
    if (a->imgRows >= 1 && a->imgCols >= 1) {
      a->work = KyAlloc2D<imgPre_Real>(a->imgRows, a->imgCols, false);
      a->img = KyAlloc2D<imgPre_Real>(a->imgRows, a->imgCols, false);
      if (a->work == nullptr || a->img == nullptr) {
        KyFree(a->work);
        KyFree(a->img);
        return ANIDIFF_ERR_MEMORY;
      }
      a->rowsAlloc = a->imgRows;
      a->colsAlloc = a->imgCols;
    }
  }
  // boxAverage only grows, so a smaller nIt keeps using the wider matrix already allocated.
  if (a->nItAlloc < a->nIt && a->numBoxes >= 1) {
    KyFree(a->boxAverage);
    a->nItAlloc = 0;
    /* Always NUMBOXMAX rows: the matrix stays valid when numBoxes grows. */
    a->boxAverage = KyAlloc2D<imgPre_Real>(NUMBOXMAX, a->nIt, true);
    if (a->boxAverage == nullptr) return ANIDIFF_ERR_MEMORY;
    a->nItAlloc = a->nIt;
  }
  return 0;
}

int deallocAniDiff(AniDiff *a) {
  KyFree(a->work);
  KyFree(a->img);
  KyFree(a->boxAverage);
  a->nItAlloc = a->rowsAlloc = a->colsAlloc = 0;
  return 0;
}

int aniDiffAverageOnBoxes(AniDiff *a, int t) {
  if (a->numBoxes < 1) return 0;
  if (a->boxAverage == nullptr || t < 0 || t >= a->nItAlloc || a->img == nullptr) return ANIDIFF_ERR_ARRAYS;
  // The loop count is clamped to NUMBOXMAX so indBoxes is never read past its rows, even on a
  // record that checkAniDif never saw.
  const int nb = a->numBoxes < NUMBOXMAX ? a->numBoxes : NUMBOXMAX;
  for (int k = 0; k < nb; ++k) {
    const int32_t *b = a->indBoxes[k];
    // Each box is checked against the allocated size, which is the true extent of img.
    if (!boxIsValid(b, a->rowsAlloc, a->colsAlloc)) return ANIDIFF_ERR_BOX;
    double s = 0.0;
    for (int i = b[0]; i < b[2]; ++i)
      for (int j = b[1]; j < b[3]; ++j) s += a->img[i][j];
    // The sum is divided by the box area. For example, rows 2..3 and columns 3..4 give 2 * 2 = 4
    // pixels.
    a->boxAverage[k][t] = s / ((double)(b[3] - b[1]) * (double)(b[2] - b[0]));
  }
  return 0;
}

int aniDiff(AniDiff *a) {
  int rc = checkAniDif(a);
  if (rc != 0) return rc;
  if (a->imgRows < 1 || a->imgCols < 1) return 0;
  if (!arraysReady(a)) return ANIDIFF_ERR_ARRAYS;
  if (a->nIt < 1) return 0;
  // This call cannot fail here. The boxes were checked against imgRows/imgCols, and arraysReady
  // ensured those match the allocation and that column 0 exists.
  aniDiffAverageOnBoxes(a, 0);
  // t starts at 1, so nIt samples come from nIt - 1 passes. Sample t is taken after pass t.
  for (int t = 1; t < a->nIt; ++t) {
    if (a->flagFilter == 0)
      aniDiffFilterDiamond(a->img, a->work, a->imgRows, a->imgCols, a->semiLen, a->flagBC, a->numThreads);
    else
      aniDiffFilterSquare(a->img, a->work, a->imgRows, a->imgCols, a->semiLen, a->flagBC, a->numThreads);
    // The filter left the neighbour means in work, and the diffusion reads them from there.
    aniDiffDiffusion(a->img, a->work, a->imgRows, a->imgCols, a->numThreads, a->lam, a->K);
    aniDiffAverageOnBoxes(a, t);
  }
  return 0;
}

int aniDiffCopyImg(imgPre_Real **dst, unsigned short **src, int rows, int cols) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) dst[i][j] = src[i][j];
  return 0;
}

int aniDiffCopyImg2ushort(unsigned short **img, imgPre_Real **res, int rows, int cols) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      /* round half up by truncation, kept inside the range of an int */
      double r = res[i][j] + 0.5;
      // A NaN compares unequal to itself and is counted as 0.
      if (!(r == r)) r = 0.0;
      if (r > 2147483647.0) r = 2147483647.0;
      if (r < -2147483648.0) r = -2147483648.0;
      // The difference is taken in 64 bits so it cannot overflow. For example, pixel 100 and
      // filtered 97.6 give r = 98.1, truncated to 98, so the pixel becomes 2.
      const long long diff = (long long)img[i][j] - (long long)(int)r;
      const long long mag = diff < 0 ? -diff : diff;
      img[i][j] = (unsigned short)(mag > 65535 ? 65535 : mag);
    }
  return 0;
}

int aniDiffAndCopy(AniDiff *a, unsigned short **image) {
  int rc = checkAniDif(a);
  if (rc != 0) return rc;
  if (allAniDiff(a) != 0) return ANIDIFF_ERR_MEMORY;
  if (a->imgRows < 1 || a->imgCols < 1) return 0;
  // image is read only after the arrays exist. It is written back only on success.
  aniDiffCopyImg(a->img, image, a->imgRows, a->imgCols);
  rc = aniDiff(a);
  if (rc != 0) return rc;
  aniDiffCopyImg2ushort(image, a->img, a->imgRows, a->imgCols);
  return 0;
}

int aniDiffSaveVectors(AniDiff *a, const char *path) {
  // nIt above nItAlloc would index columns that were never allocated.
  if (a->boxAverage == nullptr || a->numBoxes < 1 || a->nIt < 1 || a->nIt > a->nItAlloc || path == nullptr)
    return ANIDIFF_ERR_NO_MEANS;
  const int nb = a->numBoxes < NUMBOXMAX ? a->numBoxes : NUMBOXMAX;
  try {
    // The strings supply writable character buffers, since the writer takes char pointers.
    std::string title(path), var("Average"), zone(path);
    char *names[3] = {&title[0], &var[0], &zone[0]};
    double **vars[1] = {a->boxAverage};
    if (Tecoutput2DFloatDouble(path, names, a->nIt, nb, nullptr, vars, 1, 0) != 0) return ANIDIFF_ERR_WRITE;
  } catch (const std::bad_alloc &) {
    return ANIDIFF_ERR_MEMORY;
  }
  return 0;
}
