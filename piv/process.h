/* Kovra - the 2D PIV engine driver.
 *
 * Process turns two images held in memory into a validated velocity field
 * by multi-pass window-deformation PIV.  It builds a private working state
 * (PIV_State, piv/piv_records.h), runs a first pass and then the later
 * passes, reports progress through the record's Out callback and, on
 * success, hands its result matrices to the caller's OutputVar.
 *
 * PASSES
 *   The first numInitIt passes are refinement passes, numbered
 *   1 - numInitIt .. 0, whose window and grid step follow the per-pass
 *   vectors (element k for pass index k, the last element beyond the end);
 *   then NIterazioni passes numbered 1 .. NIterazioni with the final window.
 *   The first pass correlates the (undeformed) images and validates.  Every
 *   later pass: velocity prediction (Extrapolate_Vel) from the previous
 *   grid, pass schedule (Refine2), image deformation (Distorte_Image),
 *   optional conditioning (RemoveNoiseB), correlation (Process_Cla_DoCo),
 *   velocity update (CorrectVelocity), validation (the Validazione slot),
 *   optional low-pass filter of u and v (FlagFilt 2), pass record.
 *   The last FlagInt passes (pass numbers above NIterazioni - FlagInt) use
 *   the interpolation code IntFin instead of IntIniz.
 *
 * SCALING OF THE RESULT
 *   Grid result: x = ((j-1) * L(WOverlapVec) + WCellaEff/2) / RisX,
 *   y likewise with rows, u = displacement[px] * 1e6 / (dt * RisX * 100),
 *   v likewise with RisY (dt = 10000 and RisX = RisY = 1 give pixels).
 *   Dense result (NIterazioni given negative): ImgH rows x ImgW columns,
 *   x = (j - 0.5) / RisX, y = (i - 0.5) / RisY, the velocities of the dense
 *   interpolation of the last pass's field.
 *
 * CODES returned by Process (texts: Err_PivProcess)
 *      0  success, results in out
 *     -1  PIV_ERR_MEMORY  memory
 *     -5  PIV_ERR_FEW_VALID  fewer than 1 % of the grid valid after a pass
 *         (or no valid vector for the replacement of outliers)
 *     -6  PIV_ERR_FEW_COMPUTED  as -5 with more than 75 % of the windows not
 *         computed
 *     -7  PIV_ERR_INITIAL_FIELD  the initial field does not fit the final
 *         grid, or is not a regular grid of at least 2 x 2 points
 *    -10  PIV_ERR_IMAGE_INTERP  image-interpolation code without a
 *         deformation kernel (IntIniz, or IntFin when the last passes use
 *         it), or a dense result asked with a code that makes no dense field
 *         (0, 3, 4)
 *    -11  PIV_ERR_VEL_INTERP  velocity-interpolation code
 *    -13  PIV_ERR_STRAIGHTENING  straightening (FlagRad) with a code that
 *         does not deform, or with no stereo record
 *   Settings refused before anything is allocated (piv_records.h):
 *    -14  PIV_ERR_WINDOWS  a per-pass vector missing or empty, a window
 *         outside 2..65536 or a grid step outside 1..65536
 *    -15  PIV_ERR_GRID  a pass whose grid has fewer than 2 x 2 points
 *    -16  PIV_ERR_PASSES  numInitIt, NIterazioni or ItAtt out of range, or
 *         no pass at all
 *    -17  PIV_ERR_SCALES  dt, RisX or RisY zero or not finite
 *    -18  PIV_ERR_IMAGES  no image in the slots TipoImg selects, a negative
 *         window origin, ImgH or ImgW outside 1..2^20
 *    -19  PIV_ERR_WINDOW_TYPES  an unknown window type in FlagWindowingVec
 *         or FlagCalcVelVec, or a velocity-update size out of range
 *    -20  PIV_ERR_NOISE  noise removal in a pass whose interpolation code
 *         does not deform the images (0, 3, 4)
 *  -1000  PIV_ERR_STOPPED  the progress callback asked to stop
 *   or the code of a failing stage as it comes.
 *   On failure out holds no result matrices (on the initial-field road the
 *   field was released and its matrices cleared); the ProcData entries
 *   written so far stay in out for the caller to release (FreeOutVar).
 *   The caller's DxRad and DyRad are set to NULL on every return.
 *
 * PROGRESS
 *   After the first pass (on the initial-field road after the field was
 *   taken) and after every later pass: Out(pass number, 0, state); a
 *   non-zero result ends the run with -1000.  The window loop calls
 *   Out(1.0, 3, state) after each loop, the resampling kernels
 *   Out(fraction, 1, NULL).  When the record's Out is NULL the console
 *   default OutConsole is installed.
 *
 * CONCURRENCY
 *   Process runs on the caller's thread; its stages run OpenMP loops.
 *   The team size of this run's loops is KyRunTeamSize(FlagNumThreads):
 *   FlagNumThreads when >= 1 (bounded by KyBoundThreadCount), else the
 *   caller's setting, and never more than the processors left idle by
 *   the rest of the system when the run starts; the calling thread's own
 *   setting is restored when Process returns, so it never carries over to
 *   later runs.  The
 *   normalisation thresholds are held in the state, so several Process
 *   calls may run at once (one image couple per thread).  Pass lines are
 *   printed by thread 0 of the current team only.
 */
#ifndef KOVRA_PIV_PROCESS_H
#define KOVRA_PIV_PROCESS_H

#include "piv/piv_records.h"

/* Codes of the driver's stages besides Process's own (piv_records.h). */
#define PIV_ERR_COEFFICIENTS (-1) /* the coefficient images of the interpolation cannot be made */
#define PIV_ERR_FILTER (-1)       /* the filter of the velocity field failed */
#define PIV_ERR_NO_ENTRY (-1)     /* pass line: logging off, no record, or no such entry */
#define PIV_ERR_LINE_LONG (-1)    /* pass line: a line does not fit in its buffer */

/* Threads per processor that a run may ask for at most. */
constexpr int kThreadsPerProcessor = 4;

/* The team size used for a FlagNumThreads of `wanted` (>= 1): at most
 * kThreadsPerProcessor times the number of processors. */
KY_EXPORT int KyBoundThreadCount(int wanted);

/* Processors that no thread of another process is running on or waiting
 * for right now (Linux: the runnable threads of /proc/loadavg less this
 * process's own); -1 where the system does not tell. */
KY_EXPORT int KyIdleProcessors();

/* Team size of one run: FlagNumThreads when >= 1 (bounded), else the
 * calling thread's OpenMP setting; then at most KyIdleProcessors() (at
 * least 1; the system is looked at once per 20 ms for the process, and a
 * drop must be seen by two looks in a row).  A team larger than the idle
 * processors only makes its threads wait for each other at every loop's
 * end: on a machine that other work keeps busy an all-core run would take
 * longer than a one-thread run.  Then cut to the threads that can start
 * (KyOmpTeam, core/kyomp.h: an address-space or thread limit), since the
 * OpenMP runtime ends the process when it cannot start a team's thread;
 * inside a team (a batch's couples in parallel) the size is left as it is,
 * the run's regions being nested ones of one thread. */
KY_EXPORT int KyRunTeamSize(int flagNumThreads);

KY_EXTERN_C_BEGIN

/* Runs the engine on inp's images (see above).  inp is not changed except
 * DxRad and DyRad, set to NULL.  out must have been zeroed by InitOutVar
 * (a per-pass record it still holds, e.g. from an earlier run whose field
 * it carries, is released and replaced);
 * on the initial-field road (ItAtt != -1000) it holds the caller's field:
 * NCol, NRig, 1-based x, y in pixels on a regular grid and u, v in
 * velocity units.  Returns 0 or a code above. */
KY_EXPORT int Process(PIV_Input *inp, OutputVar *out);

/* Builds the working state of inp into *ps: checks the settings (-12) and
 * the interpolation codes (-10, -11, -13), copies the parameters, converts
 * the two images to floats, prepares the coefficient images, allocates the
 * grid matrices (zeroed, sized for the largest grid of any pass), the dense
 * predictor fields and the weights, fills the stage slots.  0, -1, -10,
 * -11, -12 or -13; on failure nothing stays allocated and *ps is NULL. */
KY_EXPORT int AllocaAndInit(PIV_State **ps, const PIV_Input *inp);

/* Pass schedule.  Mode 0: first pass (IndIt 0, ItAtt 1 - numInitIt,
 * NitTot).  Other modes: the previous grid is kept in the *Prec fields,
 * ItAtt and IndIt advance, the interpolation switches to IntFin (with new
 * coefficient images) for the last FlagInt passes.  Then the per-pass
 * values of index IndIt: windows, steps, grid size, MaxDispInCC,
 * FlagCalcVel, SemiDimCalcVel, FlagDirectCorr, FlagWindowing, FlagDoCo and
 * the re-correlation slot.  0, or -1 when the coefficients cannot be
 * prepared. */
KY_EXPORT int Refine2(PIV_State *s, int mode);

/* The first pass: correlation, validation, Fc, FcMedia, pass record; then
 * -6/-5 when fewer than 1 % of the grid is valid.  0 or a negative code. */
KY_EXPORT int PrimoCicloProcess(PIV_State *s, OutputVar *out);

/* One later pass (see PASSES).  0 or a negative code. */
KY_EXPORT int CicloProcess(PIV_State *s, OutputVar *out);

/* Takes the caller's initial field from out into the state's grid
 * (u, v scaled to pixels) and releases out's matrices (x, y, u, v, sn,
 * FCl, Info), clearing them.  0, or -7 when the field is not a regular
 * grid of at least 2 x 2 points with a positive step or does not fit the
 * final grid (nothing is copied; the matrices are released all the
 * same). */
KY_EXPORT int InserisciDati(PIV_State *s, OutputVar *out);

/* Hands the results to out (see SCALING): sn, FCl, Info, x, y and u, v (or
 * the dense uPix, vPix) pass to out, which owns them afterwards.  Info is
 * mapped to Info * InfoSi + InfoNo unless both are within 0.001 of 1 and 0.
 * Returns 0. */
KY_EXPORT int CopiaDati(PIV_State *s, OutputVar *out);

/* Writes entry ItAtt + numInitIt - 1 of out's ProcData (skipped when the
 * record has no such entry); then, on thread 0 of the current team only,
 * the pass line (WriteInfoInternal, when both OutVideo and OutLog are set)
 * and, with FlagTempi, the timing lines to the standard output.  first is
 * 1 for the first pass (the line header is printed then).  Returns 0. */
KY_EXPORT int WriteInfo(PIV_State *s, OutputVar *out, int first);

/* Pass line of entry i of pd, through VideoOut (flagLog & 1) and
 * LogProveOut (flagLog & 2), with the column header first when first is
 * set; with flagLog & 4 a CSV line to the log, preceded by name when it is
 * not NULL.  Returns 0; -1 when flagLog is 0, pd is NULL or i is outside
 * the record, or a line would not fit in 1024 bytes (that line is not
 * written). */
KY_EXPORT int WriteInfoInternal(const char *name, const ProcData *pd, int i, int first, int flagLog);

/* Console default of the progress callback (installed in the Out slot when
 * the caller leaves it NULL).  Returns 0 at once when state is NULL, the
 * standard input is not a terminal, or no key is waiting; otherwise reads
 * one key: ?/H help, L flush the logs, Q then Y stop after the passes in
 * progress (FlagStop), T timing lines on/off, V version.  Always 0. */
KY_EXPORT int OutConsole(Vok_Real value, int code, void *state);

/* Correlation coefficient of two 0-based rows x cols matrices:
 * sum (a - ma)(b - mb) / sqrt(sum (a - ma)^2 * sum (b - mb)^2), single
 * precision (row sums first, then the sum of the rows, so the value does
 * not depend on the thread count).  0 when the matrices are empty or a
 * matrix is constant. */
KY_EXPORT Vok_Real FattCorr(Vok_Real **a, Vok_Real **b, int rows, int cols);

/* Mean of a 1-based matrix over rows 1..rows and columns 1..cols (single
 * precision); 0 for an empty range. */
KY_EXPORT Vok_Real Evaluate_Avg1(Vok_Real **m, int rows, int cols);

/* Zeroes the whole ProcData record (pointers NULL, NumIt 0).  0, or -1 for
 * NULL. */
KY_EXPORT int InitProcessingData(ProcData *pd);

/* Busy-waits on the wall clock for the given seconds. */
KY_EXPORT void Pausa(double seconds);

KY_EXTERN_C_END

#if defined(__cplusplus) && defined(KOVRA_BUILDING_LIBRARY)
#include <vector>

/* FattCorr's sweeps as work shared by the threads of an enclosing parallel
 * region (the window loop runs them at the start of its own region, so a
 * pass needs no region of their own): every thread of the team calls
 * KyFattCorrInTeam with the same scratch, which KyFcPrepare sized before
 * the region; on return, in every thread, scratch.fc holds FattCorr's
 * value, bit for bit (the same row sums, added in the same order). */
struct KyFcScratch {
  std::vector<float> ra, rb, rab, raa, rbb; /* per-row sums */
  float ma = 0.0f, mb = 0.0f;               /* the two means */
  float fc = 0.0f;                          /* the result */
  bool active = false;                      /* false: empty input, fc 0 */
};
/* Sizes the scratch for a, b (rows x cols); false when memory is short
 * (the caller then uses FattCorr itself). */
bool KyFcPrepare(KyFcScratch &sc, Vok_Real **a, Vok_Real **b, int rows, int cols);
void KyFattCorrInTeam(Vok_Real **a, Vok_Real **b, int rows, int cols, KyFcScratch &sc);

/* Process_Cla_DoCo that also sets s->Fc = FattCorr(ImgLavA, ImgLavB, ImgH,
 * ImgW) (the working images as they are at the start of the loop), in the
 * loop's own parallel region.  The same codes and values. */
int KyProcessClaDoCoFc(PIV_State *s);
#endif

#endif /* KOVRA_PIV_PROCESS_H */
