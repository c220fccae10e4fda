/* Kovra binding - the anisotropic-diffusion facade.
 *
 * AniDif owns one AniDiff record (preproc/anidiff.h) with the facade's
 * defaults (nIt 300, K 2.0, lam 0.2, semiLen 2, a 300 x 300 image, no
 * boxes), exposes it as `data`, keeps an int32 8 x 4 view `indBoxes` on the
 * record's averaging boxes and, after initAll, a float64 numBoxes x nIt view
 * `boxAverage` on the box means (element [k][t]: mean of box k after t
 * passes).
 *   initAll(image)  checks the 2-D C-contiguous uint16 image, takes its size,
 *                   checks the settings and (re)allocates the work arrays;
 *                   0, or -1 / -2 after raising (context -1015).
 *   run(image)      filters the image and replaces every pixel by
 *                   |pixel - filtered|; the image must be the one given to
 *                   the last successful initAll (same size); 0.  An image of
 *                   another size than initAll's is refused (-2 after raising).
 *   SizeOfReal()    8, the size of imgPre_Real.
 */
#ifndef KOVRA_ANIDIF_FACADE_H
#define KOVRA_ANIDIF_FACADE_H

#include <Python.h>

#include "binding/piv_facade.h"
#include "preproc/anidiff.h"

class AniDif {
 public:
  AniDiff data;
  KyArraySlot indBoxes;
  KyArraySlot boxAverage;
  AniDiff *pData;

  AniDif();
  ~AniDif();
  AniDif(const AniDif &) = delete;
  AniDif &operator=(const AniDif &) = delete;
  int SizeOfReal();
  int run(PyObject *image);
  int initAll(PyObject *image);
};

/* Copies the settings of src (nIt, K, lam, semiLen, flagFilter, flagBC,
 * numThreads, numBoxes, indBoxes) into dst, whose image size, work arrays
 * and allocation sizes stay its own. */
void kyCopyAniDiffSettings(AniDiff *dst, const AniDiff *src);

/* Import routine of this facade's unit (always 0). */
int aniDifInitPy(void);

#endif /* KOVRA_ANIDIF_FACADE_H */
