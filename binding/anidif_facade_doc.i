/* Python help of the anisotropic-diffusion classes.  The manual of the
 * facade is binding/anidif_facade.h; keep the two side by side. */

%feature("docstring") AniDiff
"Settings of the anisotropic-diffusion filter (AniDif.data).  Assigning a
whole AniDiff copies its settings.";
%feature("docstring") AniDiff::AniDiff "AniDiff() -> all-zero settings (use AniDif().data, which has the defaults).";
%feature("docstring") AniDiff::nIt "Box-mean samples: the filter makes nIt - 1 diffusion passes (int, default 300).";
%feature("docstring") AniDiff::K "Edge scale of the diffusion law (float, stored in single precision; default 2.0).";
%feature("docstring") AniDiff::lam "Step size of each diffusion pass (float, stored in single precision; default 0.2).";
%feature("docstring") AniDiff::semiLen "Half width of the neighbourhood whose mean drives the diffusion, 1-20 pixels (int, default 2).";
%feature("docstring") AniDiff::flagFilter "Neighbourhood shape: 0 diamond, any other value square (int).";
%feature("docstring") AniDiff::flagBC "Border rule of the neighbour mean: 0 mirror, other values periodic (int).";
%feature("docstring") AniDiff::numThreads "Team size of each parallel loop; 0 the OpenMP maximum (int).  Fewer threads run when the system cannot start them all.";
%feature("docstring") AniDiff::numBoxes "Averaging boxes in use, at most 8 (int); their means go to AniDif.boxAverage.";
%feature("docstring") AniDiff::indBoxes "The averaging boxes: 8 rows of [xMin, yMin, xMax, yMax] (rows xMin..xMax-1, columns yMin..yMax-1).";

%feature("docstring") AniDif
"Anisotropic-diffusion background removal of a uint16 image: run(image)
replaces every pixel by |pixel - filtered pixel|, in place.

  ad = Kovra_PIV.AniDif(); ad.data.nIt = 100
  ad.initAll(img); ad.run(img)        # img: 2-D C-contiguous uint16 array

Failures raise RuntimeError (MemoryError when memory runs out).";
%feature("docstring") AniDif::AniDif "AniDif() -> a filter with the defaults (nIt 300, K 2.0, lam 0.2, semiLen 2, no boxes).";
%feature("docstring") AniDif::data "The settings (AniDiff); assigning one copies its settings.";
%feature("docstring") AniDif::indBoxes "View on the averaging boxes: int32 (8, 4), [xMin, yMin, xMax, yMax] per box (rows xMin..xMax-1, columns yMin..yMax-1).";
%feature("docstring") AniDif::boxAverage "View on the box means after initAll: float64 (numBoxes, nIt), element [k][t] the mean of box k after t passes.";
%feature("docstring") AniDif::SizeOfReal "SizeOfReal() -> 8, the size of the filter's working real.";
%feature("docstring") AniDif::initAll
"initAll(image) -> 0

Takes the size of image (2-D C-contiguous uint16), checks the settings and
makes the work arrays.  RuntimeError for another dtype or rank or settings
out of range; MemoryError.";
%feature("docstring") AniDif::run
"run(image) -> 0

Filters image (the one given to the last initAll, same size, uint16) and
replaces every pixel by |pixel - filtered|.  RuntimeError for an image of
another size than initAll's, or for settings changed since initAll that
the filter refuses or its arrays do not fit (call initAll again); the
image is then left as it was.";
