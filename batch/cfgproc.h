/* Kovra - processing-parameter files of the 2D PIV engine.
 *
 * A processing-parameter file holds the parameters and the per-pass
 * vectors of one 2D run.  Its first line carries the tag that selects one
 * of five layouts; the value lines follow the configuration-file syntax of
 * core/cfgreader.h (comment lines start with '%', a value is the text
 * before the first comma, vectors are written [e1 e2 ...]).
 *
 *   "%Ky000N5"  newest layout: the nine per-pass vectors are in the file;
 *   "%Ky000D3"  four window/step vectors, FlagBordo and a preset number;
 *   "%Ky000I3"  four vectors, eight ints and two optional blocks;
 *   "%Ky000N3"  four vectors, eight ints and three optional blocks;
 *   "%Ky00003"  oldest layout: 48 scalars (and up to two extra ints) from
 *               which ProgrammaDivisioni builds the window schedule.
 *
 * For the four older layouts the reader derives what the file does not
 * hold: numInitIt (the longest of the four window/step vectors),
 * MaxDispInCCVec = [-2 -4], FlagCalcVelVec = [FlagCalcVel], the adaptive
 * window (a negative SemiDimCalcVel becomes its magnitude and sets
 * flagAdaptive to it, else flagAdaptive = 0) with SemiDimCalcVelVec =
 * [SemiDimCalcVel], FlagDirectCorrVec ([0] when FlagDirectCorr is 0, else
 * numInitIt + FlagDirectCorr - 1 zeros ending in a 1, or [1] when that
 * count is below 1) and FlagWindowingVec ([FlagWindowing] when it is 0 or
 * positive, else numInitIt zeros followed by -FlagWindowing).
 *
 * Codes of LeggiCfgPIVProc
 *   0       success
 *   -1      the file has no first line
 *   -n      line n (the tag line is line 1, comment lines count) cannot
 *           be read, a list on it has the wrong number of elements, or the
 *           file ends before it
 *   -1000   the file cannot be opened (or p is NULL)
 *   -2000   the tag is none of the five
 *   -3000   CFGPROC_ERR_MEMORY: a derived vector cannot be allocated
 *   -3001   CFGPROC_ERR_SCHEDULE: the "%Ky00003" window sizes cannot make a
 *           schedule (a window size below 1, or no pass at all)
 * The nine vectors that p holds on entry (NULL or heap blocks it owns) are
 * released before the defaults are applied, so a record can be read again.
 * On every failure the nine vectors are released and their pointers left
 * NULL; the other fields keep what had been read.  The file is closed
 * exactly once whatever the outcome.
 *
 * Not reentrant: the configuration reader keeps process-wide line state,
 * so one file is read at a time in the process.
 */
#ifndef KOVRA_BATCH_CFGPROC_H
#define KOVRA_BATCH_CFGPROC_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"

#define CFGPROC_ERR_NO_LINE (-1)     /* the file has no first line */
#define CFGPROC_ERR_MEMORY (-3000)   /* a derived vector cannot be allocated */
#define CFGPROC_ERR_SCHEDULE (-3001) /* the window sizes cannot make a schedule */
#define CFGPROC_ERR_VECTORS (-1)     /* ProgrammaDivisioni: a vector cannot be allocated */

KY_EXTERN_C_BEGIN

/* Reads the processing-parameter file path into p: first the processing
 * defaults (DefaultValues, vectors cleared), then the values of the
 * layout that the tag selects, then (older layouts) the derived values.
 * extra1 and extra2 may be NULL; only the "%Ky00003" layout uses them, each
 * reading one further int line when given.  Returns a code listed above. */
KY_EXPORT int LeggiCfgPIVProc(const char *path, PIV_Input *p, int *extra1, int *extra2);

/* Window schedule of the "%Ky00003" layout.  Hi, Wi initial and Hf, Wf
 * final window; Sh, Sw initial and Fh, Fw final grid steps; P the step
 * schedule count (P < 1: steps Sh, Sw on the refinement passes; P != 0:
 * steps Sh, Sw kept on the final passes t <= NIterazioni - |P|); Q = 1 keeps
 * the initial window on every pass; R the final passes that use the initial
 * window.  Builds HCellaVec, WCellaVec, HOverlapVec and WOverlapVec with
 * n = m - c + NIterazioni + 2 elements (m refinement passes, c the count of
 * P and R), releasing what they held.  0; -1 when a vector cannot be
 * allocated (the four are then released); CFGPROC_ERR_SCHEDULE when a
 * window size is below 1 or n is below 1 (nothing changed). */
KY_EXPORT int ProgrammaDivisioni(PIV_Input *p, int Sh, int Sw, int Fh, int Fw, int Hf, int Wf, int Hi,
                                 int Wi, int R, int Q, int P);

KY_EXTERN_C_END

#endif /* KOVRA_BATCH_CFGPROC_H */
