/* Kovra - configuration-file reader.
 *
 * Every configuration file of the library (2D PIV main and processing
 * files, stereo and disparity files, calibration and optimiser files,
 * camera-constant ".cal" and laser-plane ".clz" files, pre-processing
 * files, the batch top file) is a text file in one line-oriented syntax,
 * read through the line readers below.
 *
 * File syntax
 *   - Line 1 is the tag line: its first 8 bytes are the file's tag (for
 *     example "%Ky00002"); the rest of the line is ignored.  A first line
 *     shorter than 8 characters matches no tag.
 *   - Any later line whose first byte is '%' is a comment; comments count
 *     as lines.
 *   - Every other line is a value line: the value is the text before the
 *     first ','; the rest of the line is free description.  A value line
 *     without a comma is an error, and so is a blank line.
 *   - Numbers (scalars, vector elements) must be whole numbers of the
 *     destination type:
 *       integers  an optional sign and decimal digits only, within the
 *                 range of the destination (int: INT_MIN..INT_MAX); no
 *                 hexadecimal, no fraction, no exponent (one exception:
 *                 an element of an integer vector may carry a decimal
 *                 fraction, "[1.5 2.5]", of which the whole part is kept);
 *       reals     a decimal floating-point number ([sign] digits [.digits]
 *                 [e[sign]digits], or .digits), finite in the destination
 *                 type (a value that overflows float is refused for float
 *                 and Vok_Real destinations; an underflow is taken as the
 *                 conversion gives it); no hexadecimal floats, no "nan" or
 *                 "inf" texts.
 *     Leading blanks and tabs are skipped.  The number must end the value
 *     or be followed by a blank (or tab), after which free text is ignored
 *     ("10 px, height" reads 10); a number followed directly by anything
 *     else ("1O000", "3.5" or "1e400" for an integer, "0x7f",
 *     "4294967306" for an int, "1e999") is a bad value line: the reader
 *     returns -k for that line, so the module reports its usual "Error
 *     reading line N" text.  An empty or blank scalar value is accepted and
 *     leaves the destination unchanged.
 *   - Text values are the whole text before the comma, blanks included.
 *   - Vectors are written "[e1 e2 ... en]" before the comma: the ']' must
 *     stand before the first ',' of the line, elements are separated by
 *     blanks or tabs, "[]" is the empty vector.  A '+' anywhere before the
 *     ']' ends the list (nothing after it is read).  Text before '[' and
 *     after ']' is ignored.
 *   - Lines are read into a 1024-byte buffer: a longer line is read in
 *     pieces of at most 1023 characters, each counting as a line.
 *   - Numbers use the decimal point (the numeric locale must be "C").
 *
 * Shared line state (process-wide, one configuration file at a time, by
 * one thread; the readers are not reentrant)
 *   dum   the last line read; after a read it is cut at the first comma
 *         (scalars, text) or at the ']' and '+' of a vector;
 *   dum1  the last element token read by a vector reader;
 *   pdum  the cursor into dum: after a scalar or text read it points at the
 *         cut comma, after a vector read at the first character not
 *         consumed.
 *
 * Line counts
 *   Every reader that reads a value line returns k > 0, the number of lines
 *   it consumed (comment lines included, the value line last); -k when the
 *   value line (the k-th line) is bad; -(j + 1) when the file ends after j
 *   further lines, before a value line was found.  On any failure the
 *   destination is unchanged, except where a vector reader says otherwise.
 *
 * How a module reader uses them
 *   Open the file ("r"; failure -1000), read the tag with LeggiCfgTag (end
 *   of file or an unknown tag: close, -2000; tags compare as 64-bit words
 *   built from the 8 characters in file order), then call the value readers
 *   in the tag's fixed order, keeping a running sum S of their counts that
 *   starts at 1 for the tag line.  A reader returning -k: close the file and
 *   return -(S + k), minus the 1-based number of the failing line.  A
 *   failed vector line may be re-taken as a scalar with LeggiCfgIntBuffer
 *   (possible only when the line has no ']' before its first comma) and
 *   expanded with copiaInVectInt.
 *
 * The readers write no messages.  The caller owns the FILE handle.
 */
#ifndef KOVRA_CFGREADER_H
#define KOVRA_CFGREADER_H

#include <stdint.h>
#include <stdio.h>

#include "core/kovra_types.h"

/* Codes of the functions below that are not line counts. */
#define CFGREAD_ERR_EOF (-1)          /* LeggiCfgTag: end of file (or no file) */
#define CFGREAD_ERR_TRAILING (-1)     /* LeggiCfgVectHelper2: text after the last element */
#define CFGREAD_ERR_VALUE (-1)        /* Leggi*Buffer: no comma in dum, or its value is not a number */
#define CFGREAD_ERR_NUMBER (-1)       /* LeggiCfgTesto*: not a whole number of the type, or NULL text */
#define CFGREAD_ERR_VECTOR (-1)       /* vector utilities: an argument missing or bad, or the resize failed */
#define CFGREAD_ERR_EMPTY_VECTOR (-2) /* extendVect: fewer than one element to extend */
#define CFGREAD_ERR_DIGITS (-1)       /* CreaNumero: more digits than the field, or a field above 10 */
#define CFGREAD_ERR_NEGATIVE (-2)     /* CreaNumero: a negative number */

KY_EXTERN_C_BEGIN

/* ---- shared line state ------------------------------------------------ */
KY_EXPORT extern char dum[MAX_CHAR];
KY_EXPORT extern char dum1[MAX_CHAR];
KY_EXPORT extern char *pdum;

/* ---- tag -------------------------------------------------------------- */
/* Reads exactly one line (no comment skipping) and stores its first 8
 * bytes, in file order, into *tag; bytes past the end of a shorter line are
 * stored as zeros, so a short line matches no tag.  0, or CFGREAD_ERR_EOF at
 * end of file (tag unchanged). */
KY_EXPORT int LeggiCfgTag(FILE *f, uint64_t *tag);

/* ---- scalar value lines (result: the line count above) ----------------- */
/* Each parses the text before the comma by the number rule above. */
KY_EXPORT int LeggiCfgInt(FILE *f, int *v);
KY_EXPORT int LeggiCfgDouble(FILE *f, double *v);
KY_EXPORT int LeggiCfgLong(FILE *f, long *v);
KY_EXPORT int LeggiCfgFloat(FILE *f, float *v);
/* Parsed as a double (finite in Vok_Real), stored as Vok_Real only when a
 * number was read. */
KY_EXPORT int LeggiCfg_Vok_Real(FILE *f, Vok_Real *v);

/* Copies the raw text before the comma (blanks kept, NUL-terminated, at
 * most 1023 characters) into dst, which holds MAX_CHAR bytes. */
KY_EXPORT int LeggiCfgStringa(FILE *f, char *dst);

/* Skips one value line (its comma is still required). */
KY_EXPORT int LeggiCfgSaltaLinea(FILE *f);
/* Same as LeggiCfgSaltaLinea. */
KY_EXPORT int LeggiCfgHelper1(FILE *f);

/* ---- vector value lines ----------------------------------------------- */
/* Read "[e1 ... en]" into a new heap array (released by the caller with
 * free()) and its count into *n.  "[]" gives *n = 0 and *vec = NULL.  The
 * new array replaces *vec without releasing it: the caller owns the
 * previous one.
 *   - no ']', a ']' after the first comma, or no '[': -k, *vec and *n
 *     untouched;
 *   - an element that is not a number (or anything but blanks and tabs
 *     after the last element): -k, the array released, *vec = NULL, *n the
 *     number of elements stored before it;
 *   - memory exhausted: -k, *vec and *n untouched.
 * Each blank-separated token must be a whole number of the element type
 * (rule above), except that the integer readers keep the whole part of a
 * plain decimal fraction ("[1.5 2.5]" gives 1 and 2); a token such as 3e1
 * or 3.7x in an integer vector is an element that is not a number. */
KY_EXPORT int LeggiCfgVectInt(FILE *f, int **vec, int *n);
KY_EXPORT int LeggiCfgVectInt32(FILE *f, int32_t **vec, int *n);
KY_EXPORT int LeggiCfgVectDouble(FILE *f, double **vec, int *n);
KY_EXPORT int LeggiCfgVectFloat(FILE *f, float **vec, int *n);
/* Elements parsed as doubles, stored as Vok_Real. */
KY_EXPORT int LeggiCfgVectVok_Real(FILE *f, Vok_Real **vec, int *n);

/* The bracket step of the vector readers: reads the next value line, checks
 * the comma and the ']' before it, cuts the line at the ']', cuts it at the
 * first '+' (writing a '+' mark into the byte after that cut) and leaves
 * pdum just after the '['.  Returns the line count (-k on a bad line). */
KY_EXPORT int LeggiCfgVectHelper1(FILE *f);

/* Trailing check of a vector line: the text from pdum on must be empty or
 * only blanks and tabs (pdum moves over them): 0.  Otherwise releases
 * *vec, sets it to NULL and returns CFGREAD_ERR_TRAILING. */
KY_EXPORT int LeggiCfgVectHelper2(void **vec);

/* 1 when the last vector line read carried a '+' before its ']' (the byte
 * after the end of the cut text in dum is the '+' mark), else 0. */
KY_EXPORT int LeggiCfgIsFinalPlus(void);

/* ---- re-parse of the line still held in dum (no line is read) ---------- */
/* The scalar fallback for a failed vector line: parses the text of dum
 * before its first comma.  1 on success (an empty value leaves *v
 * unchanged); CFGREAD_ERR_VALUE when dum has no comma or its value is not
 * a number. */
KY_EXPORT int LeggiCfgIntBuffer(int *v);
KY_EXPORT int LeggiCfgDoubleBuffer(double *v);

/* ---- number rule on a text ----------------------------------------------
 * For module readers that take numbers from file text themselves (several
 * numbers on one line, digits of a tag): the number at the start of text is
 * parsed by the rule above.  1: a number, stored in *v (v may be NULL), and
 * *end (when end is given) set just after its last character, which is the
 * end of the text or a blank; 0: the text is empty or blank, *v and *end
 * unchanged; CFGREAD_ERR_NUMBER: not a whole number of the type, or out of
 * its range (also text NULL), *v and *end unchanged. */
KY_EXPORT int LeggiCfgTestoInt(const char *text, int *v, const char **end);
KY_EXPORT int LeggiCfgTestoLong(const char *text, long *v, const char **end);
KY_EXPORT int LeggiCfgTestoDouble(const char *text, double *v, const char **end);
KY_EXPORT int LeggiCfgTestoFloat(const char *text, float *v, const char **end);

/* ---- vector utilities --------------------------------------------------
 * Elements of elemSize bytes in a heap block owned by the caller; every
 * resize uses realloc.  On any failure *vec is left as it was. */

/* Resizes *vec to n ints; with src copies n ints from it, with src NULL
 * sets element 0 to value and leaves elements 1..n-1 to the caller.
 * Returns n; CFGREAD_ERR_VECTOR when n < 1, vec is NULL or the resize
 * fails. */
KY_EXPORT int copiaInVectInt(int **vec, int value, int n, const int *src);

/* Resizes *vec to nNew elements and, when 1 <= nCopy <= nNew and src is
 * given, copies nCopy elements from src.  Returns nNew; CFGREAD_ERR_VECTOR
 * when nNew < 1, elemSize < 1, vec is NULL or the resize fails. */
KY_EXPORT int copiaInVect(void **vec, int nCopy, int nNew, int elemSize, const void *src);

/* Resizes *vec to n elements and sets each to the element at value.  For
 * n < 1 nothing is done.  Returns n; CFGREAD_ERR_VECTOR when the resize
 * fails or an argument is missing. */
KY_EXPORT int allAndCopiaInVect(void **vec, int n, int elemSize, const void *value);

/* n < 1: CFGREAD_ERR_EMPTY_VECTOR.  nNew <= n: returns n, nothing changed.
 * Otherwise resizes *vec to nNew elements, fills positions n..nNew-1 with
 * copies of element n-1 and returns nNew; CFGREAD_ERR_VECTOR when the
 * resize fails or *vec is NULL. */
KY_EXPORT int extendVect(void **vec, int n, int nNew, int elemSize);

/* *vec NULL: CFGREAD_ERR_VECTOR (also a NULL marker or elemSize < 1 when
 * n >= 2).  n < 2: 0.  Otherwise finds the first element among
 * 1..n-1 equal (byte for byte) to *marker and overwrites it and every later
 * element with the element just before it; element 0 is never compared.
 * [16 8 -1 -1 4] with marker -1 becomes [16 8 8 8 8].  Returns 0. */
KY_EXPORT int copyLastElemInVect(void **vec, int n, const void *marker, int elemSize);

/* ---- other utilities -------------------------------------------------- */
/* Writes n in decimal, left-padded with '0' to exactly digits characters
 * (out must hold digits + 1 bytes; digits is at most 10, so 11 bytes always
 * suffice).  0; CFGREAD_ERR_NEGATIVE when n < 0; CFGREAD_ERR_DIGITS when n
 * has more than digits digits (also n = 0 with digits < 1) or digits is
 * above 10.  After a failure out is the
 * empty string. */
KY_EXPORT int CreaNumero(int n, int digits, char *out);

/* Probes that an output directory can be written: creates the file named
 * dir followed by "delmeple.ase" (dir is a plain prefix and must end with
 * its separator), closes and removes it.  0 when that works; 1 when the
 * file cannot be created, when dir is NULL, or when the probe name does not
 * fit in MAX_CHAR - 1 characters (then nothing is created or removed). */
KY_EXPORT int checkDir(const char *dir);

KY_EXTERN_C_END

#endif /* KOVRA_CFGREADER_H */
