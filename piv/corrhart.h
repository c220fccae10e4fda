/* Kovra - re-correlation of suspect vectors.
 *
 * When the validation finds a vector that disagrees with its neighbours and
 * FlagCorrHart is not 0, it measures the point again: the point's cell is
 * cut into four overlapping smaller sub-windows at its corners (top-left,
 * bottom-left, bottom-right, top-right), each pair is correlated and the
 * four maps are combined before the peak is searched, so that a spurious
 * peak present in only some sub-windows is weakened.
 *
 * Sub-windows: with k = FlagCorrHart and H x W the pass's window,
 *   H' = H - trunc(H/|k|),  W' = W - trunc(W/|k|)
 * (k = +-4 gives three quarters of the window), placed through the
 * workspace offsets: rows trunc((H' - H)/2) (top) or trunc((H - H')/2)
 * (bottom), columns likewise.  k < 0 multiplies the maps (OpDatiCorr mode
 * 2, then -2: cube root of the product of the four, 0 where it is not
 * positive); k > 0 sums them (mode 1, then -1: the sum of the four divided
 * by 3).
 *
 * CorrHart_Cla (plain correlation) and CorrHart_DoCo (double correlation)
 * are the two functions of the state's re-correlation slot; the validation
 * calls them from every thread of its parallel region with its own DatiCorr
 * (piv/corrloop.h), in this order:
 *   mode 0  (row 0, col 0) set-up: InitDatiCorr for H' x W' and the plans
 *           of the scheme, under the program-wide lock; also the weights of
 *           the velocity update of the pass.  0, or -1 (the workspace is
 *           then released).  When k is 0 or gives sub-windows of size 0
 *           (k = +-1) the workspace stays empty and 0 is returned: every
 *           mode-1 call then returns -1 and changes nothing.
 *   mode 1  grid point (row, col), 0-based: the four sub-window maps,
 *           combined, through the displacement slot; u, v and sn of the
 *           point are replaced, the velocity update in force is applied to
 *           u and v and FCl takes the peak value; 0.  A sub-window with too
 *           little signal, or a displacement that is not finite, returns -1
 *           with the point unchanged.  uSec, vSec and Info are never
 *           touched.
 *   mode -1 (row 0, col 0) end: plans destroyed (under the lock) and the
 *           workspace released; 0.
 *   other modes: 0, nothing done.
 *
 * Velocity update of a re-correlated vector, by IntAtt:
 *   0       nothing (the images were not moved);
 *   3, 4    the integer window shift of the point (2 floor(0.5 p + 0.5),
 *           or floor(p + 0.5), p = uPix/vPix at [row + 1][col + 1]);
 *   others  the mean of the dense predictor uPix/vPix over the pass's
 *           update window (half-size from SemiDimCalcVel, or LarMin in the
 *           passes that CorrectVelocity sizes that way), weighted by
 *           WinLoc(FlagCalcVel) when FlagCalcVel != 0 and a window length
 *           exceeds 2; nothing when the predictor does not exist or the
 *           window holds no pixel.
 * The adaptive half-sizes are never read, since they exist only after the
 * adaptive sizing of the pass.
 */
#ifndef KOVRA_PIV_CORRHART_H
#define KOVRA_PIV_CORRHART_H

#include "piv/corrloop.h"

/* Codes of the re-correlation. */
#define HART_ERR_WORKSPACE (-1)    /* mode 0: workspace, plans or weights cannot be made */
#define HART_ERR_NO_WORKSPACE (-1) /* mode 1: no workspace (k 0 or +-1), or a missing record */
#define HART_ERR_NO_SIGNAL (-1)    /* mode 1: a sub-window without signal, or no finite vector */

KY_EXTERN_C_BEGIN

KY_EXPORT int CorrHart_Cla(PIV_State *s, int row, int col, int mode, DatiCorr *dc);
KY_EXPORT int CorrHart_DoCo(PIV_State *s, int row, int col, int mode, DatiCorr *dc);

/* Accumulator operations over the H x W of the workspace, with n its
 * accumulation count (ContAccum), P the accumulator and A the map:
 *    1: P = P + A, n + 1;      2: P = P * A, n + 1;
 *   -1: A = (P + A) / n, n = 1;
 *   -2: A = (P * A)^(1/n) where P * A > 0, else 0; n = 1;
 *   other values: nothing. */
KY_EXPORT void OpDatiCorr(DatiCorr *dc, int mode);

KY_EXTERN_C_END

#endif /* KOVRA_PIV_CORRHART_H */
