/* Kovra - vector validation and outlier replacement of the 2D PIV engine.
 *
 * After the window-correlation loop of every pass the engine calls the
 * validation slot `Validazione` of its PIV_State.  Validation decides which
 * displacements of the grid are trustworthy, tries to rescue the doubtful
 * ones (re-correlation of the window, or the second correlation peak), has
 * the correction slot `Correggi` overwrite what stays invalid, and leaves a
 * validity code per vector in `Info` and the counters NVect / NVectNonCalc.
 *
 * Two strategies, chosen once per run by the driver:
 *   ValidazioneMedSN  thresholds on the signal-to-noise ratio and on the
 *                     correlation-peak height, then up to four cycles of a
 *                     median test run in parallel over the grid rows, each
 *                     cycle followed by the correction;
 *                     (the slot takes it unless FlagValid = 0,
 *                     FlagAttivaValSN = 0 and FlagValidNog = 1)
 *   ValidazioneNog    region growing: the grid is split into regions of
 *                     smoothly varying magnitude; vectors of large regions
 *                     are valid, all others invalid; one correction.
 *
 * Grid conventions: NRig rows and NCol columns of the current pass; every
 * matrix (u, v, uSec, vSec, FCl, sn, Info) is indexed [row][column] from 1,
 * with at least one spare row and column after the grid.  Rows and columns
 * given to the functions below are such 1-based grid indices.
 *
 * Validity codes in Info (a vector is valid where |Info| > 0.001):
 *   1           valid
 *   0           invalid (its value replaced by the correction, code stays 0)
 *   0.6666667   failed the median test, re-correlated, new vector passed
 *   0.33333334  failed the median test, the second peak passed and was taken
 *   1 ... 19    region labels, only while ValidazioneNog runs
 * NVect counts the vectors that hold code 1: a vector leaves the count once,
 * the first time it loses code 1 (rejected, re-correlated or given its
 * second peak), and a rescued vector that fails again in a later cycle is
 * not taken off a second time.
 *
 * Codes of the validation slot: 0 ok; -1 a work record could not be made
 * (memory, or the re-correlation workspace of a thread); -5 from the
 * correction: the grid holds no valid vector at all.  Nothing is printed.
 */
#ifndef KOVRA_PIV_VALIDATION_H
#define KOVRA_PIV_VALIDATION_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"

/* Codes of the validation and the correction. */
#define VALID_ERR_NULL (-1)      /* no state, or a matrix the step reads is missing */
#define VALID_ERR_MEMORY (-1)    /* a work record cannot be made (memory, a thread's workspace) */
#define VALID_ERR_NO_VALID (-5)  /* correction: a window covering the grid holds no valid vector */
#define VALID_ERR_NO_SEED (-1)   /* region growing: no seed with a ratio below 1e19, or no grid */
/* Results of the median tests of one vector (0: it passes). */
#define VALID_TEST_REJECTED (-2)    /* the vector and its second peak fail */
#define VALID_TEST_SECOND_PEAK (-4) /* the vector fails, its second peak passes */

/* Validity codes (single-precision values nearest 2/3 and 1/3). */
#define PIV_INFO_RICORRELATO 0.6666667f
#define PIV_INFO_SECONDO_PICCO 0.33333334f

/* Largest neighbourhood of the median tests: two fixed buffers of this many
 * values.  SemiDimValid is used clamped to 0..5 so that a neighbourhood
 * never holds more (the input check refuses values above 5). */
#define PIV_VALID_MAXVICINI 121
#define PIV_VALID_MAXSEMIDIM 5

/* Work record of ValidazioneNog (region growing). */
typedef struct DatiValidNog {
  int (*Lista)[2];   /* NRig*NCol entries (row, column): cells in the order
                        in which they joined a region */
  int *FineRegione;  /* 20 ints: for region k (from 0) the length of Lista
                        when the region was complete */
  int MaxRegioni;    /* 20 while regions grow; then the number found */
  int Testa;         /* entry of Lista whose neighbours are examined next */
  int Coda;          /* number of entries in Lista */
  int Etichetta;     /* label of the region that grows, from 1 */
  int EtichettaZero; /* 0: mark of a cell in no region yet */
  float Tolleranza;  /* SogliaMedia: relative tolerance on magnitudes */
  float FrazMin;     /* SogliaNumVet: share of the grid a region must exceed */
} DatiValidNog;

KY_EXTERN_C_BEGIN

/* ========================= median validation ========================= */

/* The threshold-and-median validation of one pass.
 *  1. Every Info value in rows 1..NRig+1, columns 1..NCol+1 becomes 1 when
 *     |Info| > 0.001, else 0.
 *  2. NVectNonCalc = invalid vectors of the grid, NVect = NRig*NCol - it.
 *  3. Bit 0 of FlagAttivaValSN and FlagDirectCorr = 0 (the pass's value):
 *     valid vectors with sn < SogliaSN become invalid (NVect - 1 each).
 *  4. Bit 1 of FlagAttivaValSN: still-valid vectors with FCl < SogliaFcl
 *     become invalid.  Steps 3 and 4 run in row-major order.
 *  5. FlagValid = 0: when every vector is valid return 0 without correction,
 *     otherwise call the correction slot once and return its result.
 *  6. Otherwise up to four median cycles (ValidazioneMed) with ValMediana
 *     (FlagValid = 1) or ValMedianaScaWes (any other value), each followed
 *     by the correction; a negative cycle result or a non-zero correction
 *     result is returned at once.  After cycles 1 to 3 the run stops when
 *     the cycle changed no vector or fewer than 2 % of NVect (in double).
 * Returns 0, -1 (no state or matrices, memory, or a thread could not
 * prepare its re-correlation workspace: the field is then unchanged by that
 * cycle and the correction is not called), or the correction's code. */
KY_EXPORT int ValidazioneMedSN(PIV_State *s);

/* One median cycle, in parallel over the grid rows (static blocks of rows,
 * one re-correlation workspace per thread).  Every vector with
 * |Info| > 0.001 is tested against a snapshot of u and v taken at the start
 * of the cycle (its own current value standing in for itself), so the
 * result does not depend on the number of threads.
 *   -2: Info = 0; with re-correlation the vector is measured again through
 *       the CorrHart slot (mode 1, zero-based row and column) and tested
 *       again: a pass gives Info 0.6666667, a failure restores u and v.
 *   -4: FlagSecMax = 1: u, v = uSec, vSec and Info 0.33333334; else Info 0.
 * Re-correlation runs when FlagCorrHart != 0, the CorrHart slot is set and
 * the sub-windows H - H/|FlagCorrHart| by W - W/|FlagCorrHart| (nominal and
 * effective window) are at least one pixel; otherwise it is skipped.
 * Returns -1 (memory, or some thread failed to prepare its workspace: no
 * vector is then tested) or the number of vectors changed. */
KY_EXPORT int ValidazioneMed(PIV_State *s);

/* Median test with a standard-deviation threshold on vector (r, c) of the
 * current field.  Neighbourhood: k = PassoValid*SemiDimValid, rows
 * max(r-k,1)..min(r+k,NRig) and columns max(c-k,1)..min(c+k,NCol) in steps
 * of PassoValid from the lower bound, whatever their Info.  mU, mV medians;
 * eps = max(SogliaMed*sigma, ErroreMed) per component (ErroreMed when sigma
 * is not a number, e.g. one vector).  0 when |mU-u| <= epsU and
 * |mV-v| <= epsV; else the second peak (uSec, vSec): -4 when it passes both,
 * -2 otherwise.  A point outside the grid returns 0. */
KY_EXPORT int ValMediana(PIV_State *s, int r, int c);

/* Normalised median test on vector (r, c): medians mU, mV of the
 * neighbourhood, medians rU, rV of its absolute residuals, and
 * q = (|u-mU|/(rU+eps))^2 + (|v-mV|/(rV+eps))^2 with eps = ErroreMed.
 * 0 when q <= SogliaMed^2; else the same q of the second peak: -2 above the
 * threshold, -4 otherwise.  A point outside the grid returns 0. */
KY_EXPORT int ValMedianaScaWes(PIV_State *s, int r, int c);

/* Signal-to-noise test alone (step 3 of ValidazioneMedSN, whatever
 * FlagAttivaValSN and FlagDirectCorr say).  Returns 0 (-1 for NULL). */
KY_EXPORT int ValidazioneSN(PIV_State *s);

/* Peak-height test alone (step 4).  Returns 0 (-1 for NULL). */
KY_EXPORT int ValidazioneMaxCor(PIV_State *s);

/* Every Info value in rows 1..NRig+1, columns 1..NCol+1 becomes a when it
 * differs from b by more than 0.001, else b. */
KY_EXPORT void InitValidFlag(PIV_State *s, float a, float b);

/* ========================= outlier replacement ========================= */

/* Replacement of the invalid vectors (|Info| < 0.001) in row-major order;
 * Info is never changed.  0 at once for an empty grid.
 *   CorreggiVettori0: the smallest square window around the vector (radius
 *     k = 1, 2, ..., clipped at the border) that holds a valid vector gives
 *     the plain mean of its valid vectors' u and v.
 *   CorreggiVettori1: the same window, each valid vector weighted by its
 *     distance in grid steps (the distance itself: farther sources weigh
 *     more).
 *   Both return -5 as soon as a window covering the grid holds no valid
 *   vector (vectors replaced before keep their new values).
 *   CorreggiVettori2: at most 15 sweeps setting each invalid vector to the
 *     mean of its clipped 3 x 3 window (all vectors, itself included, as
 *     they stand), until the summed change is <= 0.001*NRig*NCol; returns 0.
 * NULL state or matrices: -1. */
KY_EXPORT int CorreggiVettori0(PIV_State *s);
KY_EXPORT int CorreggiVettori1(PIV_State *s);
KY_EXPORT int CorreggiVettori2(PIV_State *s);

/* ========================= region growing ========================= */

/* Region-growing validation.  NVectNonCalc = invalid vectors on entry; Info
 * of the grid (and the spare row and column) cleared; at most 19 regions
 * grown from seeds (Step1ValidNog) by straight-line extrapolation of the
 * magnitude |V| along rows and columns and by the mean magnitude of the
 * region's cells around a cell (relative tolerance SogliaMedia); regions of
 * more than m = max(trunc(SogliaNumVet*NRig*NCol), 1) cells get Info 1
 * (NVect counts them), all other cells Info 0; then the correction slot.
 * Returns the correction's result (0 or -5), or -1 (NULL state or matrices,
 * memory: Info unchanged, no correction). */
KY_EXPORT int ValidazioneNog(PIV_State *s);

/* Seed of the next region: among the cells carrying EtichettaZero, in
 * row-major order, the one with the smallest ratio D/A (A = sum of the
 * magnitudes of its neighbours inside the grid, D = sum of the magnitudes of
 * their differences from it; strictly smaller wins, at least one neighbour,
 * not-a-number never wins).  Writes it at entry Testa of Lista and returns
 * 0; -1 when none has a ratio below 1e19 or the grid is empty. */
KY_EXPORT int Step1ValidNog(PIV_State *s, DatiValidNog *w);

/* Grows the region of the seed at entry Testa: Coda + 1, the seed gets
 * Etichetta, then ControllaViciniValidNog for each entry until Testa
 * reaches Coda.  Returns 1. */
KY_EXPORT int Step2ValidNog(PIV_State *s, DatiValidNog *w);

/* Examines entry Testa of Lista (does not advance Testa): the four edge
 * neighbours through ControllaViciniValidNogExt in the order (r+1,c),
 * (r-1,c), (r,c-1), (r,c+1), then the mean test on the diagonal neighbours
 * (r+1,c+1), (r-1,c+1), (r-1,c-1), (r+1,c-1).  Returns 1. */
KY_EXPORT int ControllaViciniValidNog(PIV_State *s, DatiValidNog *w);

/* For the neighbour n = (nr, nc) of (r, c), when inside the grid: the
 * straight-line step (when n carries Etichetta and n' = (2nr-r, 2nc-c) is
 * inside and carries 0, n' joins when p = 2|V(n)| - |V(r,c)| > 1e-21 and
 * ||V(n')| - p| / p < Tolleranza), then the mean test on n.  Returns 0. */
KY_EXPORT int ControllaViciniValidNogExt(PIV_State *s, DatiValidNog *w, int r, int c, int nr,
                                         int nc);

/* Mean test on cell (r, c): when inside the grid and in no region, it joins
 * region Etichetta (appended to Lista) when its magnitude differs from the
 * mean magnitude M of its neighbours carrying Etichetta by less than
 * Tolleranza*M (relative).  Returns 0. */
KY_EXPORT int ControllaViciniValidNogAver(PIV_State *s, DatiValidNog *w, int r, int c);

KY_EXTERN_C_END

#ifdef __cplusplus
/* The velocity update and the validation of a pass (CorrectVelocity(s),
 * then s->Validazione(s); with aggiorna false the validation alone) in one
 * parallel region, the work of both handed out inside it.  Taken when the
 * slot holds ValidazioneMedSN, the grid has at least one vector and (with
 * aggiorna) CorrectVelocity makes the plain or weighted update (see
 * KyVelocityUpdatePrepare); then true, with *code 0 or the first failure of
 * the two (CorrectVelocity's -1, or ValidazioneMedSN's code; after a failed
 * update nothing is validated).  false: nothing done (also when memory is
 * short before the region), the caller calls the functions itself.  The
 * same values and codes as those calls; the median cycles and the
 * corrections between them run in the same region. */
bool KyUpdateAndValidate(PIV_State *s, bool aggiorna, int *code);
#endif

#endif /* KOVRA_PIV_VALIDATION_H */
