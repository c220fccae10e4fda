/* Kovra - window correlation loop and direct correlation of the 2D engine.
 *
 * One pass of the engine measures one displacement per grid point by
 * correlating an interrogation window of the first working image with the
 * window at the same place of the second.  Process_Cla_DoCo runs the pass
 * over the whole grid in parallel; each thread owns one correlation
 * workspace (DatiCorr) and one set of FFT plans, made once per pass and
 * reused for every window of the thread.
 *
 * GRID AND RESULTS
 *   Row and column arguments of the window functions are 0-based grid
 *   indices; the results go to element [row + 1][col + 1] of the 1-based
 *   matrices u, v, uSec, vSec, FCl, sn and Info of the PIV_State.  Every
 *   window function writes the seven outputs of its point either all from
 *   one correlation, or all 0 (Info too).
 *
 * WINDOW FUNCTION RESULTS
 *      0   vector stored;
 *    -10   too little signal in a window, or a displacement that is not
 *          finite: all seven outputs of the point are 0;
 *     -1   (direct correlation only) the zero shift is not a strict maximum:
 *          the workspace's error count grows by one and the caller
 *          correlates the window by FFT instead.
 *
 * SIGNAL THRESHOLDS
 *   The window functions read the run's thresholds from the state:
 *   SOGLIANOISE (smallest window mean) and SOGLIASTD (SogliaStd of the
 *   working copy squared, i.e. the configured value to the fourth power);
 *   the direct functions compare the double-correlation energies with the
 *   working copy's SogliaStd itself.  The normalisers below that take no
 *   state (Normalizza, NormalizzaDoppiaCorr, NormalizzaDoppiaCorrDC) use the
 *   calling thread's thresholds, set with SetSoglieNormalizza (default 0 and
 *   0: only windows without usable energy are refused); the "...Soglie"
 *   twins take them as arguments.
 *
 * CORRELATION MAP
 *   Element [r][c] holds the circular correlation at shift (r, c); the zero
 *   shift is [0][0], negative shifts wrap to the end of each axis.  When the
 *   second window is the first moved by (dy, dx), the maximum lies at
 *   [dy mod H][dx mod W], and the displacement function gives u = dx
 *   (columns), v = dy (rows).
 *
 * THREADS AND LOCK
 *   A workspace belongs to one thread from set-up to release.  Plan
 *   creation and destruction run under the program-wide lock
 *   (core/kovra_lock.h; KyCorrPlans takes it); the workspace set-up
 *   (InitDatiCorr) makes only the thread's own blocks and runs outside it,
 *   so the threads of a pass do not queue for it; correlations run outside
 *   it.  Nothing here prints.
 */
#ifndef KOVRA_PIV_CORRLOOP_H
#define KOVRA_PIV_CORRLOOP_H

#include <fftw3.h>

#include "core/kovra_types.h"
#include "piv/peak.h"
#include "piv/piv_records.h"

/* Indices of the plan handles in DatiCorr.Piani.  The plain scheme uses
 * handles 1, 2 and 5 (indices 0, 1, 4) with Cross_CorrConPlan, or, as the
 * window loop sets it up (KyCorrPlans), none of them but the two shared
 * plans PianoCoppia and PianoMappa; the double correlation handles 1-6 (indices 0-5) for its first
 * kernel and 7-12 (indices 6-11) for its second. */
#define DC_NUM_PIANI 12

/* Number of W-float column vectors of the direct-correlation work area. */
#define DC_NUM_SOMME 26

/* Codes of the window functions, the normalisers and the workspace. */
#define CORR_ERR_NO_SIGNAL (-10) /* too little signal in a window, or a displacement not finite */
#define CORR_ERR_NO_WINDOW (-10) /* a normaliser handed a missing array or an empty window */
#define CORR_ERR_USE_FFT (-1)    /* direct correlation: zero shift no strict maximum, use the FFT */
#define CORR_ERR_ARGS (-1)       /* a missing record or array, or a size below 1 */
#define CORR_ERR_MEMORY (-1)     /* a workspace array cannot be made */
#define CORR_ERR_WORKSPACE (-1)  /* a workspace or plan set cannot be made (memory, weights) */
#define CORR_ERR_NO_PLANS (-1)   /* the workspace has no plans for the paired correlation */
#define CORR_ERR_NO_BIAS (-1)    /* the peak record has no bias weights */

/* ------------------------------------------------------------------------
 * DatiCorr: per-thread correlation workspace.
 *
 * Life: empty (every pointer NULL: zero the record, or let InitDatiCorr do
 * it) -> InitDatiCorr -> plans created by the user -> in use -> plans
 * destroyed -> DeallocDatiCorr.  After a failed InitDatiCorr the record
 * holds exactly what was made, and DeallocDatiCorr releases it; releasing an
 * empty or already released record is harmless.
 *
 * Users: the window loop (Process_Cla_DoCo), the re-correlation
 * (piv/corrhart.h) and, through the re-correlation slot, the validation,
 * which hands one zeroed DatiCorr per thread to CorrHart mode 0 and releases
 * it with mode -1.
 * ---------------------------------------------------------------------- */
typedef struct DatiCorr {
  int W;            /* window columns */
  int H;            /* window rows */
  int OffRig;       /* row offset of the extracted windows (0 in the pass) */
  int OffCol;       /* column offset (set by the re-correlation) */
  float MediaPesi;  /* mean of the window weights over the H*W pixels */
  /* Padded FFT arrays of H rows and W columns (fftw_alloc2D). */
  float **A;        /* first window; after correlation the map */
  float **B;        /* second window */
  float **A2;       /* squared windows of the double correlation */
  float **B2;
  float **AW;       /* weighted windows of the double correlation */
  float **BW;
  float **Pesi;     /* window weights, H x W AmallocArray (row x column) */
  float **PesiFFT;  /* padded: the weights, then (after the double-
                       correlation plans) their spectrum */
  float **Accum;    /* padded accumulator of the re-correlation */
  float *DCSomme;   /* direct correlation: DC_NUM_SOMME vectors of W floats */
  float *PesiRig;   /* direct correlation: H row weights r(y) */
  float *PesiCol;   /* direct correlation: W column weights c(x) */
  float SommaPesiRig; /* sum of r(y) */
  float SommaPesiCol; /* sum of c(x) */
  int FlagWindowing;  /* FlagWindowing of the pass */
  int FlagBias;       /* FlagBias of the run */
  DatiPicco *Picco;   /* peak record: map = A, bias weights made here */
  fftwf_plan Piani[DC_NUM_PIANI]; /* FFT plans (NULL until created) */
  /* Direct-correlation position state (see Process_DoCoDC_Read). */
  int DCUltimaCol;   /* grid column of the last window summed */
  int DCUltimaFine;  /* its end column (first image column + W) */
  int DCUltimaRig;   /* grid row of the last window summed */
  int DCOffset;      /* ring offset: slot of window column x is
                        (DCOffset + x) mod W */
  int DCUltimaPrima; /* first image column of the last window summed */
  int DCSlotPrima;   /* slot holding the window's first column (= DCOffset) */
  int ContErrore;    /* windows on which the direct correlation gave up */
  int ContAccum;     /* maps collected in Accum by the re-correlation */
  /* Implementation extras (after the fields above). */
  float *DCScratch;  /* direct correlation: 6 columns of H + 2 floats */
  float *PesiVelRig; /* re-correlation: row weights of the velocity update */
  float *PesiVelCol; /* re-correlation: column weights of the update */
  float *Coppia;     /* plain correlation: the two normalised windows as one
                        complex H x W array (first window the real parts,
                        second the imaginary parts), transformed in place */
  fftwf_plan PianoCoppia; /* plain correlation: forward complex transform of
                             Coppia, and */
  fftwf_plan PianoMappa;  /* the inverse real transform into A; both shared
                             by every workspace of the size (borrowed: never
                             destroyed with the workspace) */
  float *Coppia2;         /* plain correlation: the neighbouring point's
                             complex array when two points are correlated
                             together */
  fftwf_plan PianoInverso; /* inverse complex transform of Coppia (the two
                              points' maps at once); shared and borrowed as
                              the two above */
} DatiCorr;

/* Window-function slot type (direct and FFT window functions). */
typedef int (*fptrWindowFun)(PIV_State *s, DatiCorr *dc, int row, int col);

KY_EXTERN_C_BEGIN

/* ======================= the pass ======================= */

/* Runs one correlation pass over the NRig x NCol grid of the state.
 *   - FFT window function: Process_DoCoFo when FlagDoCo, else
 *     Process_ClaFo.  Direct window function (used first when the pass's
 *     FlagDirectCorr is not 0): for IntAtt 3 and 4 Process_DoCoDC
 *     (FlagDoCo) or Process_ClaDC_Old; for any other code
 *     Process_DoCoDC_Univ.  A direct result -10 zeroes the point; any other
 *     non-zero result runs the FFT function.
 *   - Sets Info to 1.0 on rows 1..NRig+1, columns 1..NCol+1, ContErorreDc
 *     to 0 and the slots EstraiMat (ExtractMat2D), Spostamenti (IntCorr 1
 *     spostamenti1, 2 spostamenti2, else spostamenti) and CombinaCorr
 *     (FlagSommaProd 1 SommaDoubleCorr, else ProdDoubleCorr).
 *   - OpenMP over runs of grid points (dynamic schedule); per thread one
 *     workspace (InitDatiCorr) and one plan set (under the lock).
 *     When any thread cannot set up its workspace or its plans, no window
 *     is processed and every thread releases what it made.
 *   - ContErorreDc receives the sum of the threads' error counts.
 *   - Calls Out(1.0, 3, state) on the calling thread after the loop (also
 *     after a failure); its result is ignored.
 * Returns 0, or -1 when a workspace or plan set could not be made. */
KY_EXPORT int Process_Cla_DoCo(PIV_State *s);

/* ======================= the workspace ======================= */

/* Sets up a workspace for H x W windows of the state's current pass.  The
 * record is cleared first.  Makes the peak record, the seven padded arrays,
 * the weights (SetWindowing with the pass's FlagWindowing), the
 * accumulator, the direct-correlation vectors (with r(y), c(x) and their
 * sums), the mean weight, the search limits of the peak record from the
 * pass's MaxDispInCC (see SetLimitiPicco: limited to the map) and the bias
 * weights (InitializeWinDatiCorr).  Makes no FFT plan: any thread may call
 * it without the program-wide lock.
 * Returns 0, or -1 (H or W below 1, memory, a WinLoc code, the bias
 * weights); after -1 call DeallocDatiCorr. */
KY_EXPORT int InitDatiCorr(PIV_State *s, DatiCorr *dc, int H, int W);

/* Bias-compensation weights of the peak record (H x W, indexed like the
 * map):
 *   FlagBias clear: all 1.0;
 *   FlagWindowing < 1: b[r][c] = 1/(1 - sr/H) * 1/(1 - sc/W), sr = r for
 *     r < H/2 else H - r (columns likewise), e.g. for 32 x 32:
 *     b[0][0] = 1, b[1][1] = (32/31)^2, b[16][0] = 2, b[31][0] = 32/31;
 *   otherwise M / R, R(sr, sc) the correlation of the window weights with a
 *     window of ones (the sum of the weights over the overlap of the window
 *     with itself moved by (sr, sc), taken exactly from a summed-area
 *     table), M its largest value (entries where R is not positive get
 *     1.0).
 * 0, or -1 when an array cannot be made. */
KY_EXPORT int InitializeWinDatiCorr(DatiCorr *dc);

/* Window weights: type <= 0 all 1.0; type >= 1 w[i][j] = c[j] * r[i] with
 * r = WinLoc(H, type), c = WinLoc(W, type).  0, or the failing WinLoc code
 * (-1 memory, -2 unknown type). */
KY_EXPORT int SetWindowing(float **w, int H, int W, int type);

/* Destroys any plan still held (under the lock), releases every block of
 * the workspace and clears the record (all pointers NULL). */
KY_EXPORT void DeallocDatiCorr(DatiCorr *dc);

/* Stores W and H in the peak record and recomputes its search limits from
 * its MaxDispInCC (SetLimitiPicco).  0 when the record's bias weights
 * exist, else -1. */
KY_EXPORT int InitializeTrovaMax(DatiPicco *dp, int W, int H);

/* ======================= windows ======================= */

/* Extracts the two windows of grid point (i, j) into the first W floats of
 * the H rows of A and B (H, W of the workspace):
 *   row0 = OffRig + i*HOverlap + (HCellaEff - H)/2,
 *   col0 = OffCol + j*WOverlap + (WCellaEff - W)/2 (truncating);
 *   IntAtt 4: B moved by (rv, ru) = (floor(pv + 0.5), floor(pu + 0.5));
 *   IntAtt 3: A moved by (-rv, -ru), B by (rv, ru), with the halved
 *             prediction floor(0.5 p + 0.5);
 *   (pu, pv) = uPix, vPix at [i + 1][j + 1] (0 when the arrays are NULL).
 * Pixels outside the image take ValFuoriA / ValFuoriB. */
KY_EXPORT void ExtractMat2D(PIV_State *s, DatiCorr *dc, int i, int j, float **A, float **B);

/* Sets the calling thread's thresholds used by the state-free normalisers
 * (minimum mean, minimum mean square SOGLIASTD). */
KY_EXPORT void SetSoglieNormalizza(float sogliaNoise, float sogliaStd);

/* Plain normalisation (float sums, N = H*W): -10 when a mean square is
 * below sogliaStd or a mean below sogliaNoise, or when the scale
 * (1/((SAA - SA^2/N)(SBB - SB^2/N)))^(1/4) is not finite; otherwise both
 * windows centred and scaled so that sum A*B is their correlation
 * coefficient, and 0. */
KY_EXPORT int NormalizzaSoglie(float **A, float **B, int H, int W, float sogliaNoise,
                               float sogliaStd);
KY_EXPORT int Normalizza(float **A, float **B, int H, int W);

/* Double-correlation normalisation: -10 when a mean is below sogliaNoise;
 * A, B centred; AW = A*w, BW = B*w, A2 = A^2, B2 = B^2; -10 when a weighted
 * variance ea/(N*mw), eb/(N*mw) is below sogliaStd (or ea, eb give no
 * finite scale); then AW /= sqrt(ea), BW /= sqrt(eb); 0. */
KY_EXPORT int NormalizzaDoppiaCorrSoglie(float **A, float **B, float **A2, float **B2, float **AW,
                                         float **BW, int H, int W, float **w, float meanWeight,
                                         float sogliaNoise, float sogliaStd);
KY_EXPORT int NormalizzaDoppiaCorr(float **A, float **B, float **A2, float **B2, float **AW,
                                   float **BW, int H, int W, float **w, float meanWeight);

/* FFT window functions: extraction slot, normalisation, correlation by the
 * workspace's plans, displacement slot on the peak record; FCl = the peak
 * value.  Process_DoCoFo combines (CombinaCorr slot) the normalised
 * correlation with the first window weighted and the point reflection of
 * the one with the second window weighted.  0 or -10. */
KY_EXPORT int Process_ClaFo(PIV_State *s, DatiCorr *dc, int i, int j);
KY_EXPORT int Process_DoCoFo(PIV_State *s, DatiCorr *dc, int i, int j);

/* Combinations: out = 0.5 (X + Y); out = sqrt|X Y|, negated when X or Y is
 * negative. */
KY_EXPORT void SommaDoubleCorr(float **X, float **Y, float **out, int H, int W);
KY_EXPORT void ProdDoubleCorr(float **X, float **Y, float **out, int H, int W);

/* Sets the seven outputs of grid point (i, j) to 0. */
KY_EXPORT void SetWrongVector(PIV_State *s, int i, int j);

/* dst[r][c] = src[(H - r) mod H][(W - c) mod W] (src and dst distinct). */
KY_EXPORT void FlipCros(float **src, float **dst, int H, int W);

/* Info = value on rows 1..NRig+1, columns 1..NCol+1. */
KY_EXPORT void InitValid(PIV_State *s, float value);

/* ======================= direct correlation ======================= */

/* Direct window functions: the correlation at the zero shift and at the
 * four unit shifts, three-point Gaussian fits (gausint) along rows and
 * columns.  Accepted only when the zero shift is a strict maximum along
 * both axes (after the bias weights, where used); then sn = SogliaSN + 2,
 * FCl = the zero-shift value, uSec = u, vSec = v and 0 is returned.
 * Otherwise -1 (error count + 1) or -10 (too little signal, or a
 * displacement that is not finite).
 *   Process_ClaDC_Old    plain scheme on the extracted, normalised windows;
 *   Process_DoCoDC       weighted double correlation (IntAtt 3, 4), the
 *                        shifted windows wrapping inside the window, from
 *                        running column sums kept along the grid row;
 *   Process_DoCoDC_Univ  the same on deformed images, the shifted pixels
 *                        read from the image, no bias weights, FCl the
 *                        unweighted correlation coefficient. */
KY_EXPORT int Process_ClaDC_Old(PIV_State *s, DatiCorr *dc, int i, int j);
KY_EXPORT int Process_DoCoDC(PIV_State *s, DatiCorr *dc, int i, int j);
KY_EXPORT int Process_DoCoDC_Univ(PIV_State *s, DatiCorr *dc, int i, int j);

/* Running column sums along a grid row.  The _Init functions start afresh
 * (clear and sum every column of the window of (i, j)) and return 0; the
 * _Read functions start afresh when the row changed, the column went back
 * or no column is shared with the last window, else sum only the new
 * columns (and, for Process_DoCoDC, recompute the horizontal products of
 * the columns at the window edges and of the former last column); they
 * return the ring offset.  Process_ClaDC_Init is the fresh start with unit
 * row weights. */
KY_EXPORT int Process_DoCoDC_Read(PIV_State *s, DatiCorr *dc, int i, int j);
KY_EXPORT int Process_DoCoDC_Univ_Read(PIV_State *s, DatiCorr *dc, int i, int j);
KY_EXPORT int Process_DoCoDC_Init(PIV_State *s, DatiCorr *dc, int i, int j);
KY_EXPORT int Process_DoCoDC_Univ_Init(PIV_State *s, DatiCorr *dc, int i, int j);
KY_EXPORT int Process_ClaDC_Init(PIV_State *s, DatiCorr *dc, int i, int j);

/* sum A[y][x] * B[(y + dy) mod H][(x + dx) mod W] (0 for an empty window). */
KY_EXPORT float DirectCorClassic(float **A, float **B, int H, int W, int dy, int dx);

/* With B' = B shifted circularly by (dy, dx) as above:
 * sum w A B' / sqrt(sum w B'^2) (0 when the denominator is not positive). */
KY_EXPORT float DirectC(float **A, float **B, float **w, int H, int W, int dy, int dx);

/* Centres A and B, ea = sum w A^2, eb = sum w B^2; -10 when ea/(N mw) or
 * eb/(N mw) is below the thread's SOGLIASTD or a mean below its
 * SOGLIANOISE; otherwise *ea = sqrt(ea), *eb = sqrt(eb) and 0. */
KY_EXPORT int NormalizzaDoppiaCorrDC(float **A, float **B, float *ea, float *eb, int H, int W,
                                     float **w, float meanWeight);

KY_EXTERN_C_END

#endif /* KOVRA_PIV_CORRLOOP_H */
