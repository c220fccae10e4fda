/* Kovra - displacement and correlation-peak estimation.
 *
 * Turns one correlation map into the measurement of a grid point: the
 * integer position of the highest peak inside the allowed displacement
 * range, the second-highest peak away from it, their ratio (the
 * signal-to-noise ratio) and the sub-pixel displacement of both peaks.
 *
 * The map
 *   A circular correlation of H rows and W columns (the first W floats of
 *   each of the H rows of `CC`).  Element [0][0] is the zero shift; there is
 *   no quadrant swap.  Row r stands for the vertical displacement
 *       dy = r - (r > H/2 ? H : 0)
 *   and column c for the horizontal displacement
 *       dx = c - (c > W/2 ? W : 0)        (H/2, W/2 integer division),
 *   so with W = 32 column 16 is +16 and column 17 is -15.  The same rule
 *   converts the positions -1, H and W that the 3 x 3 fits may leave in the
 *   record (column W is displacement 0, column -1 is -1).  Neighbours are
 *   taken circularly (row -1 is row H - 1, column W is column 0).
 *
 * Weighted values
 *   The sub-pixel fits work on P(r, c) = CC[r][c] * Bias[r][c] (both at the
 *   wrapped position): the bias-compensation weights undo the fall-off of
 *   the correlation of finite windows with the shift.  A record without
 *   weights (Bias NULL) fits the map itself.  The peak search, the
 *   second-peak scan, the peak value and the signal-to-noise ratio always
 *   use the map itself.
 *
 * Search limits
 *   The peak search visits the shifts -Ly..Ly (rows) and -Lx..Lx (columns).
 *   SetLimitiPicco derives Lx and Ly from MaxDispInCC:
 *       k >= 1: Lx = Ly = max(k, 2);
 *       k <= -1: Lx = max(2, W/|k|), Ly = max(2, H/|k|);
 *       k = 0:  Lx = Ly = 2;
 *   and then limits them to the map, Lx <= W/2 and Ly <= H/2, so that no
 *   value of MaxDispInCC makes the search read outside it (a limit of W/2
 *   already covers every column).  The search applies the same bound again
 *   to whatever limits the record holds.
 *
 * Thread safety: each function works only on the record it is given and
 * allocates nothing; records of different threads are independent.
 */
#ifndef KOVRA_PIV_PEAK_H
#define KOVRA_PIV_PEAK_H

#include "core/kovra_types.h"

/* Codes of the peak functions. */
#define PEAK_ERR_NULL (-1) /* no peak record */

KY_EXTERN_C_BEGIN

/* The peak record of one correlation map. */
typedef struct DatiPicco {
  int W;            /* map columns */
  int H;            /* map rows */
  float **CC;       /* the map: H row pointers, the first W floats of each */
  float sn;         /* signal-to-noise ratio: ValMax / ValSec, or 1e7 */
  int RigMax;       /* peak row */
  int ColMax;       /* peak column */
  int RigSec;       /* second-peak row */
  int ColSec;       /* second-peak column */
  float ValMax;     /* map value at the peak found by the search */
  float ValSec;     /* second-peak value */
  int Lx;           /* column search limit */
  int Ly;           /* row search limit */
  int MaxDispInCC;  /* displacement limit of the pass (see SetLimitiPicco) */
  float **Bias;     /* bias-compensation weights, H x W like the map; NULL = 1 */
} DatiPicco;

/* Displacement function type (the engine's displacement slot). */
typedef int (*fptrDisplacement)(DatiPicco *rec, float *u, float *v, float *uSec, float *vSec,
                                float *sn);

/* Sets Lx and Ly of the record from its MaxDispInCC, W and H (rule above,
 * limited to the map).  Returns 0, or -1 for a NULL record. */
KY_EXPORT int SetLimitiPicco(DatiPicco *rec);

/* Peak search: the largest map value among the shifts -Ly..Ly, -Lx..Lx.
 * Starts from [0][0]; visits the columns 0..Lx then W-Lx..W-1 and, in each
 * column, the rows 0..Ly then H-Ly..H-1; a value replaces the current one
 * only when strictly greater (ties keep the first visited, the zero shift
 * first).  Stores ValMax, RigMax, ColMax.  An empty map (no rows or
 * columns, or no map) stores 0 for all three.  Returns 0. */
KY_EXPORT int trovamax_TMLim(DatiPicco *rec);

/* Second-peak scan around the peak position already in the record: the
 * largest value greater than 0.0 over the whole map (rows, then columns
 * within a row; ties keep the first) whose position is at least 4 rows AND
 * at least 4 columns away from the peak, distances measured circularly (the
 * excluded zone is a cross through the peak).  Stores ValSec, RigSec,
 * ColSec (0.0 at (0, 0) when nothing qualifies; 0 for all three for an
 * empty map); sn is untouched.  Returns 0. */
KY_EXPORT int trovamax_TMLim1(DatiPicco *rec);

/* trovamax_TMLim, then the second-peak scan, then
 *   sn = ValMax / ValSec when |ValSec| > 1e-21, else 1e7,
 * stored in the record.  No sub-pixel fit.  Returns 0. */
KY_EXPORT int trovamax1(DatiPicco *rec);

/* Axis-by-axis three-point Gaussian fit of the main peak on the weighted
 * values, with one hill-climbing step per axis: when a column neighbour of
 * the peak is larger the peak column moves one step towards it (left tested
 * first), then the same along the rows on the (new) column; after a row
 * step the column triple is taken again on the new row.  Writes the
 * offsets from the (possibly moved) peak to *dx (columns) and *dy (rows),
 * each within +-0.55; the moved position (wrapped into the map) replaces
 * RigMax, ColMax, ValMax stays.  Returns 0. */
KY_EXPORT int GaussIntNew(DatiPicco *rec, float *dx, float *dy);

/* Two-dimensional Gaussian fit on the 3 x 3 weighted neighbourhood of
 * (*row, *col): when a neighbour is strictly larger than the centre the
 * position moves once onto the largest (first in the order (-1,-1), (-1,0),
 * (-1,1), (0,-1), (0,1), (1,-1), (1,0), (1,1)) and the new position is
 * written back unwrapped (it may become -1, H or W); then the logarithms
 * (-10 for values <= 0) are fitted by alternating one-dimensional parabola
 * fits along rows and columns, at most 8 rounds, until the change falls to
 * 1e-5.  Writes the offsets from the final position to *dx, *dy.  Returns 0. */
KY_EXPORT int intgaustm(DatiPicco *rec, float *dx, float *dy, int *row, int *col);

/* Vertex of the quadratic surface through the 3 x 3 weighted neighbourhood
 * of (*row, *col), after the same one-step move as intgaustm.  No clamp: a
 * flat neighbourhood gives offsets that are not finite.  Returns 0. */
KY_EXPORT int IntSimpl(DatiPicco *rec, float *dx, float *dy, int *row, int *col);

/* The displacement functions (IntCorr 0: spostamenti, 1: spostamenti1,
 * 2: spostamenti2).  Each runs trovamax1 and writes sn, then:
 *   spostamenti   main peak by GaussIntNew; second peak by the
 *                 three-point Gaussian fit on the map itself (no weights);
 *   spostamenti1  both peaks by intgaustm;
 *   spostamenti2  both peaks by IntSimpl.
 * u, v: displacement of the main peak in columns and rows (integer
 * displacement of the final position plus the offset); uSec, vSec: that of
 * the second peak.  The record keeps both peaks' positions and values.
 * Returns 0. */
KY_EXPORT int spostamenti(DatiPicco *rec, float *u, float *v, float *uSec, float *vSec, float *sn);
KY_EXPORT int spostamenti1(DatiPicco *rec, float *u, float *v, float *uSec, float *vSec, float *sn);
KY_EXPORT int spostamenti2(DatiPicco *rec, float *u, float *v, float *uSec, float *vSec, float *sn);

KY_EXTERN_C_END

#endif /* KOVRA_PIV_PEAK_H */
