/* Kovra - Tecplot output of PIV fields and statistics.
 *
 * The 2D batch run and the stereo and disparity runs write the field of
 * every image couple and the statistics of a sequence as Tecplot files
 * (layout: core/tecplot.h, text or binary by the format argument, non-zero
 * for text).  Title and zone title of these files are the file's path.
 *
 *   WTecoutVar   one OutputVar field: "x", "y", "u", "v", "SN", "Info";
 *                with flags & 4 (stereo) "x", "y", "z", "u", "v", "w",
 *                "SN", "Info".
 *   WTecoutStat  a StatVar:
 *                  flags & 4:  "x", "y", "z", "u", "v", "w", "uup", "vvp",
 *                              "wwp", "uvp", "uwp", "vwp", "NumVet"
 *                  else & 1:   "x", "y", "u", "v", "uup", "vvp", "uvp",
 *                              "NumVet"
 *                  else & 2:   "x", "y", "z", "u", "v", "NumVet"
 *                  otherwise nothing is written (-11).
 *   Both: 0; -1 when a header string cannot be made (no memory, or a path
 *   longer than 1023 characters); -11 when the file cannot be written
 *   (not created, a write or the close failed, or a matrix of the set is
 *   missing).  The grid is NCol columns by NRig rows of 1-based matrices.
 *
 *   Tec          a Vok_Real matrix as text for inspection: variables "X",
 *                "Y", "G", zone "Velocity field", one line per point with
 *                the column and row ("%3d %3d ") and the value; m[r][c]
 *                (r < J, c < I) or, with oneBased, m[r + 1][c + 1].
 *   TecVarint    the working field of an engine state as text: "X", "Y",
 *                "u", "v", "SN", "Info" on the state's NCol x NRig grid.
 *   Both: 0; -1 when the file cannot be created (or a matrix is missing);
 *   -11 when a write or the close failed.
 *
 * No message is printed.  The writers keep no state: calls for different
 * files may run at the same time.
 */
#ifndef KOVRA_BATCH_TECOUT_H
#define KOVRA_BATCH_TECOUT_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"

#define TECOUT_ERR_STRING (-1)  /* a header string cannot be made */
#define TECOUT_ERR_FILE (-11)   /* the file cannot be written, or a matrix of the set is missing */
#define TECOUT_ERR_CREATE (-1)  /* text dumps: the file cannot be created, or a matrix is missing */
#define TECOUT_ERR_NULL (-1)    /* text dumps: no state */

KY_EXTERN_C_BEGIN

KY_EXPORT int WTecoutVar(const OutputVar *o, const char *path, int flags, int format);
KY_EXPORT int WTecoutStat(const StatVar *st, const char *path, int flags, int format);
KY_EXPORT int Tec(const char *path, int I, int J, Vok_Real **m, int oneBased);
KY_EXPORT int TecVarint(const char *path, const PIV_State *s);

KY_EXTERN_C_END

#endif /* KOVRA_BATCH_TECOUT_H */
