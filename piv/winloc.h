/* Kovra - window weighting and velocity update of the 2D engine.
 *
 * WinLoc builds the one-dimensional weighting windows used by the velocity
 * update and by the correlation windows; a two-dimensional weight is the
 * product of a row weight and a column weight.  CorrectVelocity adds, after
 * the correlation of every pass but the first, the predicted displacement
 * (averaged over a window around each vector, optionally weighted and
 * optionally with a window size adapted vector by vector) to the measured
 * residual displacement.
 *
 * Window types (position i = 0..n-1, c = (n-1)/2, t = |c - i| / n):
 *   0          1
 *   1          (1 - 2t)^2, computed as (4t)t - 4t + 1
 *   2          0.42 - 0.5 cos(2pi(i+1)/(n+1)) + 0.08 cos(4pi(i+1)/(n+1))
 *   3          1 where t <= 0.25, else 0
 *   4          0 at both ends, 1 elsewhere
 *   5..10      cosine sums a0 - a1 cos(2pi x) + a2 cos(4pi x) - a3 cos(6pi x),
 *              x = i/(n-1): 5 Blackman, 6 exact Blackman, 7 and 8 3-term
 *              Blackman-Harris (-67/-61 dB), 9 and 10 4-term Blackman-Harris
 *              (-92/-74 dB); for n = 1 the single weight is 1
 *   21         [3(1-2t)^2 + 0.15 cos(4pi t) + 0.2 cos(6pi t) + 0.1 cos(8pi t)
 *              + 0.05 cos(10pi t)] / 3.5
 *   22         triangle 2(i+1)/(n+1) on the first half, mirrored
 *   23         Hann 0.5 - 0.5 cos(2pi(i+1)/(n+1))
 *   100..200   Gaussian exp(-y^2/2), y = 2s(c-i)/n, s = (type-100)/10
 *
 * Update window of a vector, per axis, half-size h and length m: pixels
 * [centre + h - m, centre + h), clipped to the image; a weight belongs to
 * the position of its pixel in the unclipped window.  A window with no
 * pixel inside the image, or whose weights sum to 0, leaves the vector
 * unchanged.
 */
#ifndef KOVRA_PIV_WINLOC_H
#define KOVRA_PIV_WINLOC_H

#include "piv/piv_records.h"

/* Codes of the window weights and the velocity update. */
#define WINLOC_ERR_MEMORY (-1)  /* a weight array or a thread's work arrays cannot be made */
#define WINLOC_ERR_TYPE (-2)    /* a window type outside the table */
#define WINLOC_ERR_WEIGHTS (-1) /* the update's weights cannot be made (memory or window type) */
#define WINLOC_ERR_NULL (-1)    /* no state, or no slot for the weights */

KY_EXTERN_C_BEGIN

/* Allocates a 64-byte aligned block of n weights (handmade_aligned_malloc),
 * stores it in *out and fills it for the window type.  n < 1 gives an empty
 * block.  0; -1 when the block cannot be allocated (*out = NULL); -2 for a
 * type outside the table (*out holds the block, values unset).  The caller
 * releases *out with handmade_aligned_free whenever it is not NULL. */
KY_EXPORT int WinLoc(int n, int type, Vok_Real **out);

/* Velocity update of one pass, by IntAtt:
 *   0        nothing to add;
 *   3        (both windows shifted) u, uSec += 2 floor(0.5 pu + 0.5),
 *            v, vSec likewise, pu/pv read at the grid point of uPix/vPix;
 *   4        (one window shifted) u, uSec += floor(pu + 0.5), likewise v;
 *   others   the mean of the dense predictor uPix/vPix over the update
 *            window: adaptive in the last flagAdaptive passes, weighted by
 *            WinLoc(FlagCalcVel) when FlagCalcVel != 0 and a window length
 *            exceeds 2, plain otherwise.  Window per axis (window size from
 *            HCella/WCella): SemiDimCalcVel S > 0: h = S, m = 2S - size%2;
 *            S = 0: h = (size+1)/2, m = size; flagAdaptive >= 1 and the
 *            pass number ItAtt >= 0: h = LarMin, m = 2 LarMin - size%2.
 * 0, or -1 when a weight array or a thread's work arrays cannot be made. */
KY_EXPORT int CorrectVelocity(PIV_State *s);

/* Adaptive update of the single vector at grid row row0 + 1, column
 * col0 + 1: half-size L = round(SemiDimAdapt), m = 2L - size%2 per axis,
 * weights WinLoc(m, FlagCalcVel) (type 0: plain mean); adds the weighted
 * mean of uPix/vPix to u, uSec, v, vSec.  0, or -1 when a weight array
 * cannot be made (the vector is then unchanged). */
KY_EXPORT int correctVelocityInternalAdaptive(PIV_State *s, int row0, int col0);

/* Adaptive sizing of every grid vector of the pass into SemiDimAdapt, from
 * the spread of the symmetric part of the predictor over the vector's
 * correlation window and its correlation peak FCl.  0, or -1 for NULL. */
KY_EXPORT int CalcolaSemiDimAdapt(PIV_State *s);

/* Half-size for the measure x: k = trunc(((x - MaxC)/(MinC - MaxC)) *
 * (LarMax - LarMin - 1) + 1); LarMin when k < 0, else
 * min(LarMin + k, LarMax). */
KY_EXPORT int GuessLarWinCorVel(int LarMin, int LarMax, float x, float MaxC, float MinC);

/* Mean of the rows*cols values stored contiguously from m[0][0] (an
 * AmallocArray); *max and *min receive the extremes.  0 (and extremes 0)
 * when there are no values. */
KY_EXPORT Vok_Real Evaluate_Avg_Max_Min(Vok_Real **m, int rows, int cols, float *max, float *min);

/* Mean of the rows*cols values stored contiguously from m[0][0]. */
KY_EXPORT Vok_Real Evaluate_Avg(Vok_Real **m, int rows, int cols);

KY_EXTERN_C_END

#ifdef __cplusplus
/* CorrectVelocity's plain and weighted updates as one stage of a caller's
 * parallel region (the engine runs the update and the validation of a pass
 * in one region).
 *
 * KyVelocityUpdatePrepare, on the caller's thread before the region: true
 * when CorrectVelocity(s) would make the plain or weighted update (codes
 * other than 0, 3 and 4, no adaptive update in this pass) and its weights
 * are ready; false: nothing done, the caller uses CorrectVelocity.
 *
 * KyVelocityUpdateInTeam is called by every thread of the region (never
 * outside one: it opens none).  Each thread gets its scratch and meets the
 * others at a barrier; when a thread got no memory, fail is set after that
 * barrier in every thread and nothing is written (CorrectVelocity's -1).
 * Otherwise the grid rows 1 .. NRig are updated under the static schedule,
 * without a barrier at the end: a loop over the same rows with the static
 * schedule (no chunk size) may read, in each thread, the rows that thread
 * updated; anything else waits for a barrier.  The same values as
 * CorrectVelocity. */
struct KyVelocityUpdate {
  PIV_State *s = nullptr;
  int rh = 0, rm = 0, ch = 0, cm = 0; /* window half-size and length, rows / columns */
  Vok_Real *wr = nullptr, *wc = nullptr; /* weights (weighted update), released by the destructor */
  int fail = 0;                          /* shared; read after the barrier (atomic) */
  KyVelocityUpdate() = default;
  KyVelocityUpdate(const KyVelocityUpdate &) = delete;
  KyVelocityUpdate &operator=(const KyVelocityUpdate &) = delete;
  ~KyVelocityUpdate();
};
bool KyVelocityUpdatePrepare(PIV_State *s, KyVelocityUpdate &a);
void KyVelocityUpdateInTeam(KyVelocityUpdate &a);
#endif

#endif /* KOVRA_PIV_WINLOC_H */
