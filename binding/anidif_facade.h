/* Kovra binding - the anisotropic-diffusion facade.
 * Python help of these classes: binding/anidif_facade_doc.i (keep it in step).
 *
 * AniDif owns one AniDiff record (preproc/anidiff.h) with the facade's
 * defaults (nIt 300, K 2.0, lam 0.2, semiLen 2, a 300 x 300 image, no
 * boxes), exposes it as `data`, keeps an int32 8 x 4 view `indBoxes` on the
 * record's averaging boxes and, after initAll, a float64 numBoxes x nIt view
 * `boxAverage` on the box means (element [k][t]: mean of box k after t
 * passes).
 *   initAll(image)  checks the 2-D C-contiguous uint16 image (no side longer
 *                   than INT32_MAX), takes its size,
 *                   checks the settings and (re)allocates the work arrays;
 *                   0, or ADIF_ERR_MEMORY / ADIF_ERR_TEXT after raising
 *                   (context KY_CTX_ANIDIF).
 *   run(image)      filters the image and replaces every pixel by
 *                   |pixel - filtered|; the image must be the one given to
 *                   the last successful initAll (same size); 0.  The
 *                   filter runs with at most KyBoundThreadCount(numThreads)
 *                   threads (piv/process.h); the record keeps its setting.  An image of
 *                   another size than initAll's, or a read-only one, is
 *                   refused, and so are settings changed since initAll
 *                   that the filter refuses or its arrays do not fit (the
 *                   image is then left as it was; ADIF_ERR_TEXT after
 *                   raising); ADIF_ERR_MEMORY when the row table over the
 *                   image cannot be made.
 *   SizeOfReal()    8, the size of imgPre_Real.
 * The arrays that `indBoxes` and `boxAverage` hand to Python are views
 * whose base is the AniDif object: they keep it (and the memory they show)
 * alive, and a box-mean block replaced by a later initAll is kept until the
 * object is destroyed.
 */
#ifndef KOVRA_ANIDIF_FACADE_H
#define KOVRA_ANIDIF_FACADE_H

#include <Python.h>

#include <vector>

#include "binding/piv_facade.h"
#include "preproc/anidiff.h"

/* Codes of initAll and run, each returned after raising. */
#define ADIF_ERR_MEMORY (-1)  /* memory for the work arrays, a view or a row table ran out (MemoryError) */
#define ADIF_ERR_TEXT (-2)    /* the image or the settings were refused: the text was raised */

class AniDif {
 public:
  AniDiff data;
  KyArraySlot indBoxes;
  KyArraySlot boxAverage;
  AniDiff *pData;
  /* Box-mean blocks replaced by a larger initAll: views handed to Python
   * may still point into them, so they are freed with the object. */
  std::vector<imgPre_Real **> retiredBoxes;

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

/* A new array on the memory of the view held in a slot (None when the slot
 * is empty) whose base is owner, the Python object of the facade: the
 * memory it shows then lives at least as long as the array.  NULL with a
 * Python error when the array cannot be made. */
PyObject *kyViewKeepingOwner(PyObject *view, PyObject *owner);

/* Import routine of this facade's unit (always 0). */
int aniDifInitPy(void);

#endif /* KOVRA_ANIDIF_FACADE_H */
