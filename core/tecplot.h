/* Kovra - Tecplot result files.
 *
 * Gridded results (velocity fields, statistics, dewarped maps) leave the
 * library as Tecplot files holding one ordered zone of I x J points (or
 * I x J x K), written as text (POINT layout) or in the Tecplot binary
 * layout with the magic "#!TDV71 " (one 3-D writer uses "#!TDV112").  The
 * 2-D and 3-D files can be read back.
 *
 * Header strings (TecStringhe)
 *   A table of nvar + 2 NUL-terminated strings: entry 0 the title, entries
 *   1 .. nvar the variable names, entry nvar + 1 the zone title.  Writers
 *   take it from the caller (a NULL table or entry is written as an empty
 *   string); the readers return a new table whose strings are 1024-byte
 *   heap blocks, so every string holds at most 1023 characters.
 *
 * Field arrays: one AmallocArray of float (or double) per variable, passed
 * as a table of nvar pointers.
 *   - Tecoutput, Tecinput: 1-based f[j][i], j = 1..J (grid rows),
 *     i = 1..I (grid columns); Tecinput allocates (J + 2) x (I + 2).
 *   - Tecoutput2D, Tecoutput2DFloatDouble: 0-based f[j][i].
 *   - 3-D writers: 0-based f[j][i][k]; Tecinput3D allocates
 *     (J + 2) x (I + 2) x (K + 2) zero-filled elements and fills
 *     1..J, 1..I, 1..K.
 *
 * Text file (every writer)
 *   TITLE="<title>"c
 *   VARIABLES="<n1>","<n2>",,"<n3>",      (Tecoutput and the 3-D writers:
 *                                         each name after the first is
 *                                         written as ,"<n>",)
 *   VARIABLES="<n1>","<n2>","<n3>"        (Tecoutput2DFloatDouble)
 *   ZONE T="<zone>", I=<I>, J=<J>         (3-D: ZONE T="<zone>", I=<I>, J=<J> K=<K>)
 *   one line per point, I fastest, then J (then K): every value as "%g "
 *   followed by " \n".  Without variables the header line is "VARIABLES="
 *   and each point line is " \n".
 *
 * 2-D binary file (little-endian, 4-byte numbers unless said otherwise)
 *   "#!TDV71 ", int32 1, title (one int32 per character, then int32 0),
 *   int32 nvar, each name (int32 characters, int32 0), float 299.0, zone
 *   title, int32 1 (point), int32 -1, int32 I, int32 J, int32 K = 1,
 *   float 357.0, float 299.0, int32 0, nvar x int32 format (1 float32,
 *   2 float64), then for j, for i, for each variable its value.  With
 *   nvar < 1 no names, formats or data follow the count (a negative count
 *   is written as 0).
 *
 * Writers return 0 on success, TEC_ERR_CREATE (-1) when the file cannot be
 * created and TEC_ERR_WRITE (-2) when a write or the final close fails
 * (for example a full disk); the file is then incomplete.
 *
 * Reader codes (Tecinput, Tecinput3D)
 *   -1 TEC_ERR_MEMORY      no memory
 *   -2 TEC_ERR_BYTEORDER   binary byte-order word not 1
 *   -3 TEC_ERR_OPEN        file cannot be opened
 *   -4 TEC_ERR_MARKER      binary 299.0 / 357.0 / 299.0 markers missing
 *   -5 TEC_ERR_K           2-D binary file whose K is not 1
 *   -6 TEC_ERR_HEADER      header not usable: negative variable count,
 *                          a size below 1, a grid too large to allocate,
 *                          a string longer than 1023 characters, quotes
 *                          or zone sizes missing, a variable format other
 *                          than 1 or 2 or mixed formats
 *   -7 TEC_ERR_DATA        the file ends early or a data line holds fewer
 *                          values than variables
 *   On failure the file is closed, everything made so far is released and
 *   the returned table pointers are set to NULL (*nvar to 0).
 *
 * Nothing is printed; callers turn the codes into their own messages.  The
 * functions keep no state: calls on different files may run concurrently.
 */
#ifndef KOVRA_TECPLOT_H
#define KOVRA_TECPLOT_H

#include <stdio.h>

#include "core/kovra_types.h"

#define TEC_OK 0
/* Writers. */
#define TEC_ERR_CREATE (-1)       /* the file cannot be created */
#define TEC_ERR_WRITE (-2)        /* a write or the final close failed */
#define TEC_ERR_PART_CREATE (-16) /* WritePart: file not created, or a bad count or buffer */
#define TEC_ERR_ROWBUF (-1000)    /* Tecoutput3DNew71Point: no memory for the row buffer */
#define TEC_ERR_SIZE (-3)         /* SurferBin: grid sizes outside 1..32767, or no matrix */
/* Readers. */
#define TEC_ERR_MEMORY (-1)    /* no memory */
#define TEC_ERR_BYTEORDER (-2) /* binary byte-order word not 1 */
#define TEC_ERR_OPEN (-3)      /* the file cannot be opened */
#define TEC_ERR_MARKER (-4)    /* binary 299.0 / 357.0 / 299.0 markers missing */
#define TEC_ERR_K (-5)         /* 2-D binary file whose K is not 1 */
#define TEC_ERR_HEADER (-6)    /* header not usable */
#define TEC_ERR_DATA (-7)      /* the file ends early or a data line is short */
/* AllocTecinput*. */
#define TEC_ERR_ALLOC_ARGS (-1) /* a negative count, a size below 1, a grid too large or no destination */

KY_EXTERN_C_BEGIN

/* ---- 2-D writers ------------------------------------------------------ */

/* Writes I x J points of the 1-based float fields vars[v][j][i] (j = 1..J,
 * i = 1..I).  ascii non-zero: text file, 0: binary (format 1). */
KY_EXPORT int Tecoutput(const char *path, char **names, int I, int J, float **vars[], int nvar,
                        int ascii);

/* Writes the 0-based fields f[j][i] (j = 0..J-1, i = 0..I-1): the float
 * tables fvars when fvars is not NULL (binary format 1), else the double
 * tables dvars (binary format 2, text "%g" of the double).  nvar >= 1 with
 * both tables NULL gives TEC_ERR_CREATE without creating the file. */
KY_EXPORT int Tecoutput2DFloatDouble(const char *path, char **names, int I, int J, float **fvars[],
                                     double **dvars[], int nvar, int ascii);

/* Tecoutput2DFloatDouble with float fields. */
KY_EXPORT int Tecoutput2D(const char *path, char **names, int I, int J, float **vars[], int nvar,
                          int ascii);

/* ---- 2-D reader --------------------------------------------------------- */

/* Reads a 2-D Tecplot file: binary "#!TDV71 " files (one zone, K = 1,
 * float32 or float64 values) or text POINT files.  Returns a new names
 * table (nvar + 2 strings of 1024 bytes), I, J, a new table of nvar
 * 1-based (J + 2) x (I + 2) float arrays and nvar.  Release both with
 * DeallocTecinput.  Returns 0 or a reader code (see above). */
KY_EXPORT int Tecinput(const char *path, char ***names, int *I, int *J, float ****vars, int *nvar);

/* Releases the nvar + 2 name strings and their table (plain heap), the nvar
 * field arrays (handmade_aligned_free) and their table; NULL tables and
 * entries are skipped.  Returns 0. */
KY_EXPORT int DeallocTecinput(char **names, float ***vars, int nvar);

/* Releases a names table of nvar + 2 plain heap strings.  Returns 0. */
KY_EXPORT int DeallocTecinputStrighe(char **names, int nvar);

/* Closes f (when not NULL), releases names and vars as DeallocTecinput and
 * returns code. */
KY_EXPORT int ErrTecinput(char **names, float ***vars, int nvar, FILE *f, int code);

/* Makes a names table of nvar + 2 entries, each a zeroed 1024-byte string.
 * Returns 0, TEC_ERR_MEMORY on no memory or TEC_ERR_ALLOC_ARGS for
 * nvar < 0 or a NULL names (nothing left allocated, *names NULL). */
KY_EXPORT int AllocTecinputStringhe(char ***names, int nvar);

/* Makes a table of nvar zeroed (J + 2) x (I + 2) float arrays.  Returns 0,
 * TEC_ERR_MEMORY on no memory, or TEC_ERR_ALLOC_ARGS for nvar < 0, a size
 * below 1, a grid too large or a NULL vars (nothing left allocated, *vars
 * NULL).  AllocTecinputVaria3D likewise, K below 1 included. */
KY_EXPORT int AllocTecinputVaria(float ****vars, int nvar, int I, int J);

/* ---- 3-D writers -------------------------------------------------------- */

/* The 0-based fields f[j][i][k] (j < J, i < I, k < K).  With ascii non-zero
 * all three write the same text file (zone line "..., J=%d K=%d").  Binary:
 *   Tecoutput3DNew71       "#!TDV71 " block zone whose first dimension is
 *                          the arrays' K index: per variable, for j, for i,
 *                          the K values;
 *   Tecoutput3DNew71Point  "#!TDV71 " point zone: for k, for j, a record of
 *                          I x nvar values (for i, each variable); its row
 *                          buffer is allocated before the file is created
 *                          (TEC_ERR_ROWBUF, -1000, when that fails);
 *   Tecoutput3DNew         "#!TDV112" block zone with per-variable minimum
 *                          and maximum (0.0 and 0.0 when a size is below 1).
 */
KY_EXPORT int Tecoutput3DNew(const char *path, char **names, int I, int J, int K, float ***vars[],
                             int nvar, int ascii);
KY_EXPORT int Tecoutput3DNew71(const char *path, char **names, int I, int J, int K, float ***vars[],
                               int nvar, int ascii);
KY_EXPORT int Tecoutput3DNew71Point(const char *path, char **names, int I, int J, int K,
                                    float ***vars[], int nvar, int ascii);

/* ---- 3-D reader --------------------------------------------------------- */

/* Reads a 3-D file: text (zone line "..., I=%d, J=%d, K=%d" or the
 * writers' "..., I=%d, J=%d K=%d"; one line per point, i fastest, then j,
 * then k) or "#!TDV71 " binary (point zones as Tecoutput3DNew71Point
 * writes them, and block zones as Tecoutput3DNew71 writes them).  The
 * fields are zero-filled (J + 2) x (I + 2) x (K + 2) arrays filled at
 * f[j][i][k], 1-based.  Release with DeallocTecinput3D. */
KY_EXPORT int Tecinput3D(const char *path, char ***names, int *I, int *J, int *K, float *****vars,
                         int *nvar);
KY_EXPORT int AllocTecinputVaria3D(float *****vars, int nvar, int I, int J, int K);
KY_EXPORT int DeallocTecinput3D(char **names, float ****vars, int nvar);
KY_EXPORT int ErrTecinput3D(char **names, float ****vars, int nvar, FILE *f, int code);

/* ---- other writers ------------------------------------------------------ */

/* Mean profiles of 1-based fields as text.  When names is given, a first
 * line with names[1..nvar] each as "%s," and " \n".  direction 1: one line
 * per column i = 2..I-1 holding, per variable, the mean over rows
 * j = 2..J-1 of f[j][i]; otherwise one line per row j = 2..J-1 with the
 * mean over columns i = 2..I-1.  Values "%g ", lines end " \n"; a mean over
 * no element is written as nan.  0, -1 not created, -2 write failed. */
KY_EXPORT int GraOutAvg(const char *path, char **names, int I, int J, float **vars[], int nvar,
                        int direction);

/* Surfer binary grid ("DSBB"): int16 nx, int16 ny, float64 1, nx, 1, ny,
 * minimum, maximum, then ny rows of nx float32.  matrix is a float ** (or a
 * double ** when isDouble is non-zero) of ny rows of nx values, 0-based.
 * 0, -1 not created, -2 write failed, -3 (TEC_ERR_SIZE) nx or ny outside
 * 1..32767 or matrix NULL (no file created). */
KY_EXPORT int SurferBin(const char *path, int nx, int ny, int isDouble, const void *matrix);

/* Particle dump: the 8-byte count n, then 7 * n 16-bit values of buf.
 * 0, -16 not created (also n < 0, or buf NULL with n > 0), -2 write failed. */
KY_EXPORT int WritePart(const char *path, long n, const void *buf);

KY_EXTERN_C_END

#endif /* KOVRA_TECPLOT_H */
