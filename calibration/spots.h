/* Kovra - calibration target: spot finders, grid walk and point bookkeeping.
 *
 * A calibration target is a plate of dots on a regular grid.  The functions
 * below locate those dots in the plane images of a calibration record
 * (calibration/calib.h) and fill the record's node matrices.  They work on
 * plane `piano` of the record: its image imgPlane[piano] (ImgH rows of ImgW
 * unsigned 16-bit pixels, row 0 / column 0 first), its grid W[piano] x
 * H[piano] and its row of the point matrices.  The record is used by one
 * thread at a time.
 *
 * ---------------------------------------------------------------------------
 * SPOT FINDERS
 *
 * A spot finder has the type fptrTrovaPunto (calibration/calib.h):
 *     int finder(Calib *c, int row, int col, double *X, double *Y)
 * (row, col) is the approximate pixel position of a dot in plane piano's
 * image; on success (0) *X receives the sub-pixel column and *Y the sub-pixel
 * row of its centre.  A negative code means that no acceptable dot is there
 * (*X and *Y may have been written).  Every finder rejects a centre closer
 * than 8 pixels to the image border: accepted centres satisfy
 * 8 <= X < ImgW - 8 and 8 <= Y < ImgH - 8 (the peak finders test the
 * integer peak position).
 *
 * FlagPos selects the finder that InitTrovaPunto installs ("> 0 white
 * spots", "< 0 black spots"):
 *     1, -1   TrovaPuntoCCe, template = autocorrelation of an image window
 *     2       TrovaPuntoWhite          -2   TrovaPuntoBlack
 *     3       TrovaPuntoWhiteGeom      -3   TrovaPuntoBlackGeom
 *     4, -4   TrovaPuntoCCe, disc with a sharp edge (edge width 0.1)
 *     5, -5   TrovaPuntoCCe, disc with a soft edge (edge width 0.5)
 *     6, -6   TrovaPuntoCCe, Gaussian
 *     0 and beyond +-6: no finder.
 *
 * Search window of the peak and centroid finders: rows max(0, row - WinH)
 * ... min(ImgH - 1, row + WinH), columns max(0, col - WinW) ...
 * min(ImgW - 1, col + WinW), both inclusive.
 *
 *   TrovaPuntoWhite    brightest pixel of the window (the first one, in row
 *                      order, strictly brighter than all before it); fails
 *                      when peak / mean <= Threshold (mean of the window);
 *                      sub-pixel centre by MaxPar on the peak's vertical and
 *                      horizontal neighbours.
 *   TrovaPuntoBlack    darkest pixel; fails when darkest / mean >= Threshold;
 *                      sub-pixel centre by MinPar.
 *   TrovaPuntoWhiteGeom  centroid of the pixels v > mean * Threshold with
 *                      weights v - mean.
 *   TrovaPuntoBlackGeom  centroid of the pixels v < mean * Threshold with
 *                      weights mean - v.
 *     These four return -2 for an empty window, a window of zero mean
 *     (black: no dot can be told from it), no pixel beyond the threshold or
 *     no positive total weight, a failed ratio test, a centre in the border
 *     margin, or a plane without an image.
 *
 *   TrovaPuntoCCe      normalised cross-correlation of a D x D window
 *                      (D = DimWinCC) centred on (row, col) with the plane's
 *                      dot template.  The window wraps around the image
 *                      edges.  The correlation peak (first strictly largest
 *                      value) is refined by MaxPar on its cyclic neighbours;
 *                      lags above D/2 count as negative.  Returns
 *                        -1  the window has zero mean or no contrast (flat)
 *                        -7  the correlation peak is below Threshold
 *                        -3  centre in the border margin
 *                        -6  the finder is not set up (no template, plans or
 *                            image, or DimWinCC changed since the set-up)
 *
 *   InitTrovaPunto(c)  when flagPlane[piano] has bit 4 (finder to set up):
 *                      installs the finder of FlagPos in fTrovaPunto, clears
 *                      bit 4 and returns 0; for the correlation family it
 *                      returns InitTrovaPuntoCC's code and clears bit 4
 *                      whatever that code is; FlagPos 0 or beyond +-6 returns
 *                      -1 and leaves bit 4 set.  Without bit 4 it returns 0
 *                      at once.  -1 for a record without plane arrays or a
 *                      plane index outside 0 .. Numpiani - 1.
 *   InitTrovaPuntoCC(c) builds the correlation template of plane piano:
 *                      allocaCCMask (sets DimWinCC from min(WinH, WinW)),
 *                      installs TrovaPuntoCCe, replaces ccWin, ccTpl and
 *                      their plans, draws the template (|FlagPos| 1: the
 *                      autocorrelation of an image window - PuTrovaCC[piano]
 *                      = first row, first column, rows, columns when rows and
 *                      columns are not 0 and the window lies inside the
 *                      image, otherwise the largest power-of-two window
 *                      centred in the image; 6: a Gaussian of width
 *                      G = 2 (WinH + WinW) / 5 (integer division);
 *                      4 and 5: a disc of radius L/2 with L = (WinH + WinW)
 *                      / 5 and an edge of width 0.1 L or 0.5 L), negative
 *                      for dark dots; stores a picture of the dot (scaled by
 *                      the image's brightest value) in ccMask[piano], and
 *                      normalises the template and stores its transform.
 *                      0, or -6 when memory or a plan cannot be obtained or
 *                      the plane has no image.
 *
 * Helpers (exported; the finders use the same steps):
 *   NormalizzaUnaCC(a, H, W)  zero mean and unit sum of squares over the
 *                      H x W values of a (first W of each row, so padded FFT
 *                      arrays are accepted): v <- (v - mean) * s.  Returns
 *                      -1 and leaves a as it was when |mean| < 1e-6, when
 *                      the values are all equal (no contrast) or H, W < 1.
 *   MaxPar(a, b, c)    offset of the maximum of the three samples at -1, 0,
 *                      +1: on their natural logarithms when all three are
 *                      positive (Gaussian), else on the values (parabola);
 *                      (c - a) / (2 (2b - a - c)), 0 when 2b - a - c <= 0.
 *   MinPar(a, b, c)    offset of the minimum: the parabola fit on
 *                      4096 - a, 4096 - b, 4096 - c (no logarithms).
 *   TrovaMaxImg(img, H, W)  value of the first brightest pixel of an image;
 *                      0 for a null image or H, W < 1.
 *
 * ---------------------------------------------------------------------------
 * GRID WALK
 *
 * Node (col, row) of plane k has index j = col * H[k] + row; its world
 * position is x = (col - W/2) pasX + dx (k mod 2), y = (row - H/2) pasY +
 * dy (k mod 2); the origin node is (W/2, H/2).  A column step (image
 * displacement to the dot of the next grid column) starts as
 * (trunc(cos(angCol) dColPix), trunc(sin(angCol) dColPix)), a row step
 * likewise from angRow and dRigPix.  A walk whose initial step is (sx, sy)
 * accepts a dot found at F from the base position b when
 *     |step.X - (F.X - b.X)| <= A  and  |step.Y - (F.Y - b.Y)| <= B,
 *     A = tx + 0.8 ty, B = ty + 0.8 tx,
 *     tx = 2 + PercErrMax |sx|, ty = 2 + PercErrMax |sy|.
 * Each step predicts P = base + step.  When trunc(P) lies in
 * 0 .. ImgW, 0 .. ImgH the finder runs at P: an accepted dot is stored
 * (X, Y, flag 1) and becomes the base, the new step being F - old base; a
 * rejected or missing dot sets the node's flag to 0, the base becomes P and
 * the step stays.  A prediction outside the image changes nothing (the
 * remaining nodes of that direction are not visited).
 *
 *   posizioneVok(c)    finds the dots of plane piano: InitTrovaPunto, the
 *                      origin at (YOr, XOr) (stored back into XOr, YOr and
 *                      the origin node), the world positions of every node,
 *                      the central row (TrovaRigaCol), then the central
 *                      column up (rows H/2 + 1 ... H - 1) and down (rows
 *                      H/2 - 1 ... 0), walking the row of every dot
 *                      accepted on it.  Only the visited nodes are written.
 *                      Returns 0, or
 *                        -10  the finder cannot be installed
 *                        the finder's code when the origin is not found
 *                        -3   a row walk accepted more than W/2 dots
 *                        -4   the central column accepted more than H/2
 *                             dots, the origin included (not tested for a
 *                             grid of one row)
 *                        -6   the plane index, grid size or point matrices
 *                             are not usable (W, H < 1, W * H > DimMat)
 *                        -1   (KY_SPOT_ERR_SPACING, tested before anything
 *                             is done) dColPix or dRigPix is below 1
 *                             pixel: the plane's grid is still to be found
 *                             (a configuration file saved before the plane
 *                             was searched), and no walk is made
 *   TrovaRigaCol(c, col, row, &stepX, &stepY)  walks grid row `row` from the
 *                      found node (col, row) forward to column W - 1 with
 *                      the given column step, then backward to column 0 with
 *                      its negation; when column col + 1 is accepted, the
 *                      step found there is written back.  0, -3 when more
 *                      than W/2 dots were accepted (the start not counted),
 *                      -6 unusable plane or node, -10 no finder installed.
 *   calcolaAng(c, p, k)  from three image points p[0] origin, p[1] its
 *                      neighbour in the next column, p[2] in the next row
 *                      (x = column, y = row): angCol[k], angRow[k],
 *                      dColPix[k], dRigPix[k] (truncated distances), XOr[k],
 *                      YOr[k], W[k] = 2 (int)(D / dColPix) + 11 and H[k] =
 *                      2 (int)(D / dRigPix) + 11 with D the image diagonal;
 *                      clears bit 2 (origin not found) of flagPlane[k].
 *                      0; -1 and nothing changed when a distance is below
 *                      one pixel, a point is not finite, k is outside
 *                      0 .. Numpiani - 1 or the record has no plane arrays.
 *
 * ---------------------------------------------------------------------------
 * POINT BOOKKEEPING (plane piano; DimMat nodes per plane)
 *
 *   RemovePoint(c, x, y)  the first valid node (flag 1, in index order) with
 *                      |(int)(Y - y + 0.5)| < r and |(int)(X - x + 0.5)| < r,
 *                      r = (int)((WinH + WinW) / 4 + 0.5) (real division),
 *                      gets flag 4 (removed); -1 when a node was removed, 0
 *                      when none matched (or the plane has no matrices).
 *   removePointsLimit(c)  fences plane piano with remPointsUp/Do/Le/Ri
 *                      (grid steps from the centre node, 0 = no limit): node
 *                      (col, row), c = col - W/2, d = row - H/2, is inside
 *                      when (Le = 0 or c > -Le) and (Ri = 0 or c < Ri) and
 *                      (Do = 0 or d > -Do) and (Up = 0 or d < Up); a valid
 *                      node outside gets 8, a node of value 8 inside gets 1
 *                      again.  Nothing is done when W or H is below 1.  0.
 *   NumPunti(c)        counts the nodes of value 1 over all planes, stores
 *                      the count in Npti and returns it.
 *   AddPoint(c, x, y)  runs the finder (installing it first when none is
 *                      installed or bit 4 is set; -10 when that fails) at row
 *                      (int)y, column (int)x; a dot found is stored (X, Y,
 *                      flag 1) in the first node of plane piano whose flag is
 *                      not 1.  Returns the finder's code (0 also when every
 *                      node is valid and nothing was stored); -6 when the
 *                      plane has no matrices; -2 for a position that is not
 *                      finite.
 */
#ifndef KOVRA_SPOTS_H
#define KOVRA_SPOTS_H

#include "calibration/calib.h"
#include "core/kovra_types.h"

KY_EXTERN_C_BEGIN

/* An image point: x = column, y = row (pixels). */
#ifndef KOVRA_PUNTO_DEFINED
#define KOVRA_PUNTO_DEFINED
typedef struct _Punto {
  double x;
  double y;
} _Punto;
#endif

/* Width of the border band in which no dot centre is accepted (pixels). */
#define KY_SPOT_MARGIN 8

/* ---- spot finders ------------------------------------------------------- */
/* Codes of the finders and their set-up (texts: Err_Calib KY_CALIB_ERR_SUB). */
#define KY_SPOT_ERR_PLANE (-1)     /* InitTrovaPunto: no plane arrays, or piano out of range */
#define KY_SPOT_ERR_FLAG_POS (-1)  /* InitTrovaPunto: FlagPos 0 or beyond +-6, no finder */
#define KY_SPOT_ERR_FLAT (-1)      /* the window (or the array to normalise) is flat or of zero mean */
#define KY_SPOT_ERR_NO_DOT (-2)    /* peak and centroid finders: no acceptable dot in the window */
#define KY_SPOT_ERR_MARGIN (-3)    /* correlation finder: the centre lies in the border margin */
#define KY_SPOT_ERR_NOT_SET_UP (-6) /* correlation finder: no template, plans or image, or DimWinCC changed */
#define KY_SPOT_ERR_TEMPLATE (-6)  /* InitTrovaPuntoCC: memory or a plan cannot be obtained, or no image */
#define KY_SPOT_ERR_LOW_PEAK (-7)  /* correlation finder: the correlation peak is below Threshold */

KY_EXPORT int InitTrovaPunto(Calib *c);
KY_EXPORT int InitTrovaPuntoCC(Calib *c);
KY_EXPORT int TrovaPuntoWhite(Calib *c, int row, int col, double *X, double *Y);
KY_EXPORT int TrovaPuntoBlack(Calib *c, int row, int col, double *X, double *Y);
KY_EXPORT int TrovaPuntoWhiteGeom(Calib *c, int row, int col, double *X, double *Y);
KY_EXPORT int TrovaPuntoBlackGeom(Calib *c, int row, int col, double *X, double *Y);
KY_EXPORT int TrovaPuntoCCe(Calib *c, int row, int col, double *X, double *Y);

/* ---- helpers ------------------------------------------------------------ */
KY_EXPORT int NormalizzaUnaCC(float **a, int H, int W);
KY_EXPORT double MaxPar(double a, double b, double c);
KY_EXPORT double MinPar(double a, double b, double c);
KY_EXPORT int TrovaMaxImg(unsigned short **img, int H, int W);

/* ---- grid walk ---------------------------------------------------------- */
/* Codes of the grid walk and of AddPoint, besides the finders' own. */
#define KY_SPOT_ERR_SPACING (-1)   /* calcolaAng: a distance below one pixel or a point not finite;
                                      posizioneVok: a spacing below one pixel */
#define KY_SPOT_ERR_POSITION (-2)  /* a search position (origin, added point) that is not finite */
#define KY_SPOT_ERR_ROW_DOTS (-3)  /* a row walk accepted more than W/2 dots */
#define KY_SPOT_ERR_COLUMN_DOTS (-4) /* the central column accepted more than H/2 dots */
#define KY_SPOT_ERR_GRID (-6)      /* plane index, grid size, node or point matrices not usable */
#define KY_SPOT_ERR_NO_FINDER (-10) /* the finder cannot be installed */

KY_EXPORT int posizioneVok(Calib *c);
KY_EXPORT int TrovaRigaCol(Calib *c, int col, int row, double *stepX, double *stepY);
KY_EXPORT int calcolaAng(Calib *c, const _Punto p[3], int k);

/* ---- point bookkeeping -------------------------------------------------- */
KY_EXPORT int RemovePoint(Calib *c, double x, double y);
KY_EXPORT int removePointsLimit(Calib *c);
KY_EXPORT int NumPunti(Calib *c);
KY_EXPORT int AddPoint(Calib *c, double x, double y);

KY_EXTERN_C_END

#endif /* KOVRA_SPOTS_H */
