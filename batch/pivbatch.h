/* Kovra - the 2D PIV batch run.
 *
 * piv(cfgPath, errBuf) runs a whole 2D PIV job from its main configuration
 * file: it reads the main file and the processing-parameter file that it
 * names (batch/cfgproc.h), checks both, then processes the numbered image
 * couples first .. last, one Process call per couple, optionally in
 * parallel.  For each couple it reads and cuts the two frames
 * (core/imgcouple.h), optionally starts from the couple's earlier field
 * file, turns the result into the requested orientation and sign
 * convention, writes the couple's Tecplot file when asked and adds the
 * field to the statistics; at the end it writes the statistics file.
 *
 * ------------------------------------------------------------------------
 * Main configuration file (tag "%Ky00002" or "%Ky10002"), value lines in
 * this order (syntax of core/cfgreader.h):
 *    1 int   first image number               PivCfgMain.NumIniz
 *    2 int   last image number                PivCfgMain.NumFin
 *    3 int   digits of the zero-padded number PivCfgMain.NumCifre
 *    4 text  image root name                  PivCfgMain.RadiceImg
 *    5 text  image directory (ends with its separator)  DirImg
 *    6 text  image extension (with its point) EstImg
 *    7 text  output root name                 RadiceOut
 *    8 text  output directory (ends with its separator) DirOut
 *    9 text  output extension                 EstOut
 *   10 int   "%Ky10002" only: 1 processes the couples in parallel
 *            (with "%Ky00002" no line is read and the switch is 0)
 *   11 int   image-reading mode of LeggiEstraiImg   PivCfgTransform.ModoLettura
 *   12-14 real RisX, RisY, dt                  PIV_Input
 *   15-16 int  ImgH, ImgW (window cut from each image)  PIV_Input
 *   17 int   row of the window's origin; negative: its magnitude, and the
 *            result's y coordinates are shifted by it
 *   18 int   column of the window's origin; negative likewise for x
 *   19 text  path of the processing-parameter file    CfgProc
 *   20 int   image orientation 0..7 (core/extract.h)  FlagRotImg
 *   21 int   rotation of the velocity field in quarter turns 0..3  RotVel
 *   22 int   mirroring 0..3 (1 rows, 2 columns)       Mirror
 *   23 int   velocity sign 0..3 (1 negates u, 2 negates v)  SegnoVel
 *   24 int   FlagLog                                  PIV_Input
 *   25 int   statistics: -1 none, any other value accumulates  FlagStat
 *   26 int   Tecplot format passed to Tecoutput, 0 binary / 1 text  FormatoTec
 *   27 int   1 writes each couple's field file        FlagSalvaCampi
 *
 * Files: the image names are composed by LeggiEstraiImg from DirImg,
 * RadiceImg, the number text and EstImg; a couple's field file is
 * DirOut RadiceOut <number> EstOut; the statistics file DirOut RadiceOut
 * EstOut.  The number text is the image number zero-padded to NumCifre
 * digits.
 *
 * ------------------------------------------------------------------------
 * piv(cfgPath, errBuf) -> 0, or (errBuf, MAX_CHAR bytes, holds the text):
 *   -5     the main file cannot be opened
 *   -6     the main or the processing file cannot be read (tag or line)
 *   -14    VerificaInputPivProcess refused the processing parameters
 *   -10    VerificaInput refused the main file (sub-codes below)
 *   -4013  the output directory cannot be written (or the output names do
 *          not fit in MAX_CHAR characters)
 *   -1     no memory for the statistics, or the couple loop stopped: a
 *          failed transform, a field file that could not be written, or
 *          no memory for a thread's name buffer
 * Failures of single couples (unreadable images, an unusable initial-field
 * file, a failing Process) are printed and logged and the job goes on; a
 * statistics file that cannot be written is printed and logged and the
 * job still returns 0.
 *
 * Initial field (ItAtt != -1000 in the processing file): the couple's own
 * field file is read back; its coordinates are in the physical units of
 * the output and its velocities in the output's orientation and signs, so
 * the exact inverse transform is applied (RotateMirrorSignVel in inverse
 * mode) and x, y are converted to pixels (times RisX, RisY) before Process
 * takes the field.
 *
 * Parallel run: with "%Ky10002" and the switch 1 the couples run on the
 * default OpenMP team, dynamic schedule, one couple per request; nested
 * parallelism is limited to one active level during the loop (the earlier
 * limit is restored afterwards), so each couple's inner loops run on its
 * own thread.  Statistics, message formatting and the shared errBuf are
 * serialised by the program-wide lock; only thread 0 prints per-couple
 * lines.  Statistics are summed in the order couples finish, so a parallel
 * run gives the serial statistics within float rounding.
 *
 * ------------------------------------------------------------------------
 * VerificaInput(m, t) -> 0 or a sub-code (first failing test wins; the
 * range tests are unsigned, so negative values fail them):
 *   -1   first < 0 or first > last
 *   -2   digits < 1, digits > PIVBATCH_MAX_CIFRE, or 10^digits <= last
 *   -4   Tecplot format not 0 or 1
 *   -5   field-file switch not 0 or 1
 *   -10  image orientation above 7
 *   -11  velocity rotation above 3
 *   -12  mirroring above 3
 *   -13  velocity sign above 3
 *   -14  image-reading mode 0: one frame only, which cannot make a couple
 * Err_PIV(dst, -2010, sub, cfgPath) gives their texts (also those of the
 * sub-codes -3, -6, -7, -8, -9, which VerificaInput does not return).
 *
 * RotateMirrorSignVel(o, t) -> 0, or -1 (no memory; o unchanged).  With R
 * the velocity rotation, M the mirroring and S the sign of t:
 *   forward (t->Segno >= 0):
 *     1. with the row-shift switch, RigaPart is added to every y (rows
 *        0 .. NRig + 1, columns 0 .. NCol + 1); with the column-shift
 *        switch ColPart to every x (whole pixels, whatever RisX, RisY);
 *     2. R, M and S all 0: done;
 *     3. R odd: NCol and NRig exchange and, with a = -sv for R = 3 else sv,
 *        b = su for R = 3 else -su (su = -1 when S & 1, sv = -1 when S & 2,
 *        else 1), new(i, j) takes old(r, c) with r = NCol + 1 - j when
 *        exactly one of (R == 3), (M & 2) holds, else j, and c = i when
 *        exactly one of (R == 3), (M & 1) holds, else NRig + 1 - i (new
 *        sizes); u' = a v, v' = b u, sn, Info, FCl move, x'[i][j] =
 *        y[j][i], y'[i][j] = x[j][i];
 *     4. R even: su, sv negated for R = 2; new(i, j) takes old(r, c) with
 *        r = NRig + 1 - i when exactly one of (R == 2), (M & 1) holds, else
 *        i, c = NCol + 1 - j when exactly one of (R == 2), (M & 2) holds,
 *        else j; u' = su u, v' = sv v; sn, Info, FCl move; x, y unchanged.
 *   inverse (t->Segno < 0): t describes the inverse rotation, that is the
 *     forward transform of the same M and S with R' = R for R even and
 *     R' = 4 - R for R odd (a caller inverting a forward record exchanges
 *     rotations 1 and 3 and sets Segno = -1).  The function then applies
 *     the exact inverse of that forward transform: the element and
 *     component moves undone first, then the shifts subtracted.  Forward
 *     followed by inverse gives the original record back for every
 *     combination.
 *   Matrices that are NULL in o stay NULL; w and z are released.
 *
 * Err_PIV(dst, code, ...) -> 0, or -1 (dst untouched) for an unknown code
 * or sub-code.  Formats into a static MAX_CHAR buffer under the
 * program-wide lock and copies it to dst when dst is not NULL:
 *   -1, -5, -6, -7, -8, -11, -13, -14   the common texts (core/kylog.h)
 *   -2010 sub (int), cfg path           VerificaInput's texts
 *   -2012 path    "It is not possible to open the input Tecplot file %s"
 *   -4013 path    "Error opening output file %s"
 *
 * ReadImg(p, m, number, t, name) reads and cuts couple `number` (text)
 * into p's image slots exactly as the batch loop does and sets TipoImg;
 * returns LeggiEstraiImg's result (depth 1 or 2, or its negative code;
 * on failure p's slots are untouched).
 */
#ifndef KOVRA_BATCH_PIVBATCH_H
#define KOVRA_BATCH_PIVBATCH_H

#include <stdint.h>
#include <stdio.h>

#include "core/kovra_types.h"
#include "piv/piv_records.h"

/* Largest digits value of the image number (the number text holds at most
 * this many characters). */
#define PIVBATCH_MAX_CIFRE 18

/* Codes of piv. */
#define PIVBATCH_ERR_STOPPED (-1)     /* no memory for the statistics, or the couple loop stopped */
#define PIVBATCH_ERR_OPEN (-5)        /* the main file cannot be opened */
#define PIVBATCH_ERR_READ (-6)        /* the main or the processing file cannot be read */
#define PIVBATCH_ERR_CHECK (-10)      /* VerificaInput refused the main file */
#define PIVBATCH_ERR_PROC_CHECK (-14) /* VerificaInputPivProcess refused the processing file */
#define PIVBATCH_ERR_OUTDIR (-4013)   /* output directory not writable, or output names too long */
/* Sub-codes of VerificaInput. */
#define PIVBATCH_CHK_NUMBERS (-1)      /* first image number below 0 or above the last */
#define PIVBATCH_CHK_DIGITS (-2)       /* digit count out of range or short of the last number */
#define PIVBATCH_CHK_TEC_FORMAT (-4)   /* Tecplot format not 0 or 1 */
#define PIVBATCH_CHK_FIELD_FILES (-5)  /* field-file switch not 0 or 1 */
#define PIVBATCH_CHK_ROT_IMG (-10)     /* image orientation above 7 */
#define PIVBATCH_CHK_ROT_VEL (-11)     /* velocity rotation above 3 */
#define PIVBATCH_CHK_MIRROR (-12)      /* mirroring above 3 */
#define PIVBATCH_CHK_SIGN (-13)        /* velocity sign above 3 */
#define PIVBATCH_CHK_ONE_FRAME (-14)   /* image-reading mode 0: one frame cannot make a couple */
/* Codes of RotateMirrorSignVel, Err_PIV and ReadImg. */
#define PIVBATCH_ERR_NULL (-1)         /* a record argument is NULL */
#define PIVBATCH_ERR_FIELD (-1)        /* a transposing rotation with only one of x and y */
#define PIVBATCH_ERR_MEMORY (-1)       /* memory ran out (the record is unchanged) */
#define PIVBATCH_ERR_UNKNOWN (-1)      /* Err_PIV: an unknown code or sub-code */
#define PIVBATCH_ERR_ARGS (-20)        /* ReadImg: a record, the number or an output missing */
#define PIVBATCH_ERR_CFG_ARGS (-2000)  /* LeggiCfgPIV: no file or no record handed over */

/* Main record: image numbers, names and output switches of a job. */
typedef struct PivCfgMain {
  int NumIniz;               /* first image number */
  int NumFin;                /* last image number */
  int NumCifre;              /* digits of the zero-padded number */
  char RadiceImg[MAX_CHAR];  /* image root name */
  char DirImg[MAX_CHAR];     /* image directory (prefix) */
  char EstImg[MAX_CHAR];     /* image extension */
  char RadiceOut[MAX_CHAR];  /* output root name */
  char DirOut[MAX_CHAR];     /* output directory (prefix) */
  char EstOut[MAX_CHAR];     /* output extension */
  char CfgProc[MAX_CHAR];    /* processing-parameter file */
  int FlagStat;              /* -1 no statistics, else statistics */
  int FormatoTec;            /* Tecplot format: 0 binary, 1 text */
  int FlagSalvaCampi;        /* 1 writes each couple's field file */
  char Tag[8];               /* tag read from the main file ("%8.8s") */
} PivCfgMain;

/* Transform record: window origin, reading mode, orientation and the
 * rotation, mirroring and sign of the velocity field. */
typedef struct PivCfgTransform {
  int RigaPart;      /* row of the window's origin (magnitude) */
  int ColPart;       /* column of the window's origin (magnitude) */
  int FlagTraslaY;   /* 1: shift the result's y by RigaPart */
  int FlagTraslaX;   /* 1: shift the result's x by ColPart */
  int ModoLettura;   /* image-reading mode of LeggiEstraiImg */
  int FlagRotImg;    /* image orientation 0..7 */
  int RotVel;        /* velocity rotation, quarter turns 0..3 */
  int Mirror;        /* mirroring 0..3 (1 rows, 2 columns) */
  int SegnoVel;      /* velocity sign 0..3 (1 negates u, 2 negates v) */
  int FlagParallel;  /* 1: couples in parallel ("%Ky10002" only) */
  int Segno;         /* 1, or -1 for the inverse transform */
} PivCfgTransform;

KY_EXTERN_C_BEGIN

/* Runs the job of the main configuration file cfgPath; codes above.
 * errBuf (MAX_CHAR bytes) receives the text of a failure. */
KY_EXPORT int piv(const char *cfgPath, char *errBuf);

/* Couples of the last piv run in this process, set when it returns: the
 * image numbers of its loop and how many of them were read and measured
 * (both 0 for a run that ended before its loop).  The batch dispatcher
 * counts a job that measured none of its couples as failed, though piv
 * returns 0 for it.  Returns 0. */
typedef struct PivRunCounts {
  int couples;
  int processed;
} PivRunCounts;
KY_EXPORT int pivLastRun(PivRunCounts *out);

/* Reads the main file f (opened by the caller, positioned at its start)
 * into m, p (RisX, RisY, dt, ImgH, ImgW, FlagLog) and t.  0: the caller
 * closes f.  -2000: missing or unknown tag (m->Tag holds what was read);
 * -n: line n (tag line 1, comments counted) cannot be read.  On every
 * failure f is closed here. */
KY_EXPORT int LeggiCfgPIV(FILE *f, PivCfgMain *m, PIV_Input *p, PivCfgTransform *t);

/* Checks the main file's values; 0 or a sub-code (above). */
KY_EXPORT int VerificaInput(const PivCfgMain *m, const PivCfgTransform *t);

/* Applies the transform t to the result o (forward or inverse, above). */
KY_EXPORT int RotateMirrorSignVel(OutputVar *o, const PivCfgTransform *t);

/* Formats a message of the batch run (above). */
KY_EXPORT int Err_PIV(char *dst, int code, ...);

/* Reads couple `number` into p's image slots (above). */
KY_EXPORT int ReadImg(PIV_Input *p, const PivCfgMain *m, char *number, const PivCfgTransform *t,
                      char *name);

KY_EXTERN_C_END

#endif /* KOVRA_BATCH_PIVBATCH_H */
