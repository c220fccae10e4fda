/* Kovra - console, logs and common error texts.
 *
 * The process-wide message output of the library: the two log files of a
 * batch run (a general log and a run log) with their opening and closing
 * stamps, the small message sinks that write a text to the console, to a
 * log or to both, the common error texts shared by the batch formatters of
 * several modules (Err_Comuni) and the batch dispatcher's own texts
 * (Err_Spiv), the raw keyboard functions of the console progress output,
 * the processor-feature queries and the two time-text functions.
 *
 * Process-wide state (one batch job at a time)
 *   LogFileGen    the general log (default "Piv.log"), NULL when not open;
 *   LogFileProve  the run log (default "TPivProve.log"), NULL when not open;
 *   OraLoc        the time of the latest opening or closing stamp;
 *   flagAVXSSE    the processor-feature word, 0 until first queried: bits
 *                 1 AVX2 (only with AVX and the operating system's use of
 *                 the extended-state save), 2 SSE2, 4 SSE4.1, 8 AVX512F,
 *                 16 FMA3; 128 when queried and none is present (always
 *                 128 on processors other than x86_64).
 * The logs are open only between InitGestErr and EndGestErr; only the
 * batch dispatcher opens them.  Log sinks skip a log that is not open.
 *
 * Sinks have the type fptrOutStr (int (char *)) or take an extra flag; all
 * return 0.  Each writes one whole text with one stream call per
 * destination, so they may be called from several threads.  A NULL text is
 * written as the empty text.
 *
 *   sink                          console              general  run log
 *   VideoOut(s)                   s "\n"
 *   VideoOutNOLF(s)               s
 *   VideoOutFlag(s, f)            s "\n" when f == 0
 *   LogGenOut(s)                                       s "\n"
 *   Video_e_LogGenOut(s)          s "\n"               s "\n"
 *   LogProveOut(s)                                              s "\n"
 *   LogProveOutFlag(s, f)                                       s "\n" if f==0
 *   Video_e_LogProveOut(s)        s "\n"                        s "\n"
 *   Video_e_LogProveOutNOLF(s)    s                             s
 *   Video_e_LogProveOutFlag(s, f) s "\n" unless f & 1           s "\n" unless f & 2
 */
#ifndef KOVRA_KYLOG_H
#define KOVRA_KYLOG_H

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "core/kovra_types.h"

KY_EXTERN_C_BEGIN

/* ---- process-wide state ------------------------------------------------ */
KY_EXPORT extern FILE *LogFileGen;
KY_EXPORT extern FILE *LogFileProve;
KY_EXPORT extern time_t OraLoc;
KY_EXPORT extern int flagAVXSSE;

/* ---- logs -------------------------------------------------------------- */
/* Opens the general log genPath and then the run log runPath for appending
 * (logs still open from an earlier call are closed first, without stamps).
 * After the general log is open: records the time in OraLoc; when header is
 * not empty writes "** <header>\n" to the general log and to the console;
 * writes "---------  <ctime text>" (two blanks; the ctime text ends in a
 * line feed) to the general log.  After the run log is open: writes
 * "--------- <ctime text>" (one blank) to it.  Returns 0.
 * A log that cannot be opened: prints "\nErrore critico\n" and
 * "\nNon è possibile aprire il file di log<path>\n" and ends the process
 * with exit code -1 (the batch program relies on it).  Built on
 * InitGestErrNoExit. */
KY_EXPORT int InitGestErr(const char *genPath, const char *runPath, const char *header);

/* The same without ending the process, for callers that must survive a
 * failure (the batch dispatcher running inside a Python host).  On failure
 * nothing is printed, no log stays open (a general log already opened is
 * closed again), msg (MAX_CHAR bytes, may be NULL) receives the text that
 * InitGestErr would print, "\nErrore critico\n\nNon è possibile aprire il
 * file di log<path>\n", and KYLOG_ERR_LOG_OPEN is returned.  On success
 * msg is the empty text and 0 is returned. */
#define KYLOG_ERR_LOG_OPEN (-1) /* a log file cannot be opened */
KY_EXPORT int InitGestErrNoExit(const char *genPath, const char *runPath, const char *header,
                                char *msg);

/* Records the time; writes "---------  <ctime text>" to the general log and
 * "--------- <ctime text>" to the run log (those that are open); closes
 * both; for each close that fails prints "\nNon è possibile chiudere il file
 * di log\n".  Afterwards both logs count as not open.  Returns 0. */
KY_EXPORT int EndGestErr(void);

/* Flushes the standard output, the run log and the general log (those that
 * are open); returns the result of the last flush. */
KY_EXPORT int FlushErr(void);

/* ---- sinks (table above) ----------------------------------------------- */
KY_EXPORT int VideoOut(char *s);
KY_EXPORT int VideoOutNOLF(char *s);
KY_EXPORT int VideoOutFlag(char *s, int f);
KY_EXPORT int LogGenOut(char *s);
KY_EXPORT int Video_e_LogGenOut(char *s);
KY_EXPORT int LogProveOut(char *s);
KY_EXPORT int LogProveOutFlag(char *s, int f);
KY_EXPORT int Video_e_LogProveOut(char *s);
KY_EXPORT int Video_e_LogProveOutNOLF(char *s);
KY_EXPORT int Video_e_LogProveOutFlag(char *s, int f);

/* ---- common error texts ------------------------------------------------
 * Err_Comuni(dst, code, args): composes the common text of code into a
 * cleared local MAX_CHAR buffer and copies it to dst (MAX_CHAR bytes) when
 * dst is not NULL.  Arguments are taken from args in this order:
 *
 *   -1   name              "Error allocating memory in %s "
 *   -5   path              "Error opening test cfg file %s"
 *   -6   line (int), path  "Error reading line %d of cfg file %s"
 *   -7   count (int), name "%s - Number of imgages incompatibles with the
 *                           number of digits: %d " (name, count)
 *   -8   sub (int), name   by sub-code, each with the name:
 *                            -201         "%s - Extension input file not supported "
 *                            -101, -102   "%s - Image dimensions incompatibles with data in cfg file "
 *                            -1000, -1, -4  "%s - Memory"
 *                            -103         "%s - The two images of the couple differ in pixel depth "
 *                            -22          "%s - File name without extension "
 *                            <= -2000     "%s - Error reading reference img "
 *                            other        "%s - File not found or reading error "
 *   -11  path              "Unable to open the output file: %s"
 *   -13  path, tag         "Error reading TAG of the .cfg file %s or TAG \"%8.8s\" unknown"
 *   -14  text, path, code  "Error piv process number %d cfg %s: %s" (code, path, text)
 *   other                  the empty text
 *
 * Text arguments given as NULL are written as the empty text.  Returns 0;
 * KYLOG_ERR_TRUNCATED when the text did not fit in MAX_CHAR - 1 characters
 * (dst then holds the text cut to fit, always terminated).  The module
 * formatters pass it exactly the codes -14, -13, -11, -8, -7, -6, -5 and
 * -1, named below, the set KY_ERR_COMMON_MASK (bit i for code -14 + i). */
#define KY_ERR_COMMON_MEMORY (-1)       /* "Error allocating memory in %s " */
#define KY_ERR_COMMON_CFG_OPEN (-5)     /* "Error opening test cfg file %s" */
#define KY_ERR_COMMON_CFG_LINE (-6)     /* "Error reading line %d of cfg file %s" */
#define KY_ERR_COMMON_DIGITS (-7)       /* image count incompatible with the number of digits */
#define KY_ERR_COMMON_IMAGE_READ (-8)   /* an image could not be read (text by sub-code) */
#define KY_ERR_COMMON_OUTPUT_OPEN (-11) /* "Unable to open the output file: %s" */
#define KY_ERR_COMMON_CFG_TAG (-13)     /* tag of a .cfg file unreadable or unknown */
#define KY_ERR_COMMON_PROCESS (-14)     /* "Error piv process number %d cfg %s: %s" */
#define KY_ERR_COMMON_MASK 0x23cb
#define KYLOG_ERR_TRUNCATED (-1) /* Err_Comuni: the text did not fit and was cut */
KY_EXPORT int Err_Comuni(char *dst, int code, va_list args);

/* True (1) when code is one of the codes handled by Err_Comuni. */
KY_EXPORT int IsErrComuni(int code);

/* Err_Spiv(code, ...): the batch dispatcher's texts.  Every text is printed
 * to the console and appended to the general log with Video_e_LogGenOut.
 *
 *   -1002  path        "Critical error", "Error in opening the main
 *                      configuration file:" and the path, one text each;
 *                      closes the logs (EndGestErr); ends the process with
 *                      exit code -1002
 *   -1003  path, tag   "Critical error", then "Reading TAG main cfg file %s
 *                      or unidentified Tag %8.8s \n" (path, tag) or, with a
 *                      NULL tag, "Reading first element in the main cfg
 *                      file%s \n" (path); closes the logs; ends the process
 *                      with exit code -1003
 *   -1004  index (int), path
 *                      "Error in reading %d%c name of the file in the main
 *                      configuration file %s" (index, the byte 248, path);
 *                      returns 0
 *   common codes       the text of Err_Comuni; returns 0
 *   other              writes nothing; returns KYLOG_ERR_UNKNOWN_CODE
 */
#define KY_ERR_SPIV_MAIN_CFG_OPEN (-1002) /* the main configuration file cannot be opened */
#define KY_ERR_SPIV_MAIN_CFG_TAG (-1003)  /* main file's tag or job count unreadable, or tag unknown */
#define KY_ERR_SPIV_JOB_NAME (-1004)      /* a job's file name cannot be read from the main file */
#define KYLOG_ERR_UNKNOWN_CODE (-1)       /* Err_Spiv: a code it has no text for */
KY_EXPORT int Err_Spiv(int code, ...);

/* The same without ending the process.  For -1002 and -1003 it prints,
 * logs and closes the logs exactly as Err_Spiv, then returns the code
 * (-1002 or -1003) instead of exiting.  For every code, dst (MAX_CHAR
 * bytes, may be NULL) receives what was printed to the console (each text
 * followed by its line feed); the empty text when nothing was written.
 * Other codes return what Err_Spiv returns. */
KY_EXPORT int Err_SpivNoExit(char *dst, int code, ...);
KY_EXPORT int Err_SpivNoExitV(char *dst, int code, va_list args);

/* ---- keyboard ----------------------------------------------------------
 * When the standard input is not a terminal (a pipe, a file, no input at
 * all: CI, a Python host) both functions report "no key" at once and leave
 * the terminal state and the input alone. */

/* 1 when a key is waiting on the standard input (it is pushed back, so the
 * next read returns it), else 0.  The terminal is switched to
 * non-canonical input without echo and non-blocking reads for the test and
 * restored afterwards. */
KY_EXPORT int kbhit(void);

/* Reads one key without echo and without waiting for a line (the terminal
 * attributes are saved, changed and restored); returns the character as a
 * signed byte, or EOF (-1) when no key can be read. */
KY_EXPORT int _getchGnu(void);

/* Retry counter of a failing save or read: decrements *counter and sleeps
 * 1 s; while *counter is non-zero returns 0.  When it reaches 0 prints
 * "Tried to save/read: <name> \n<n + 1> times\n     Press s to stop any
 * other to retry\n", reads one raw key and, unless it is 's' or no key can
 * be read, sets *counter back to n.  Returns 0. */
KY_EXPORT int WaitForErr(int n, int *counter, char *name);

/* ---- processor features ------------------------------------------------
 * Each fills flagAVXSSE on first use (CPUID on x86_64) and returns it
 * masked: SSE2 & 2, SSE4 & 4, AVX2 & 1, AVX2ANDFMA3 & 17 (non-zero when
 * either bit is set), AVX512F & 8.  Elsewhere every query returns 0. */
KY_EXPORT int getCPUInfo_SSE2(void);
KY_EXPORT int getCPUInfo_SSE4(void);
KY_EXPORT int getCPUInfo_AVX2(void);
KY_EXPORT int getCPUInfo_AVX2ANDFMA3(void);
KY_EXPORT int getCPUInfo_AVX512F(void);
/* Fills flagAVXSSE (when still 0) without returning it. */
KY_EXPORT void setFlagAVXSSE(void);

/* ---- time texts --------------------------------------------------------
 * DoubleSecToTime(dst, s) writes a duration (at most 32 bytes with the
 * terminator):
 *   s not above 0 (NaN too)  "00:00.000"
 *   under an hour            "%02d:%02d.%03d"  minutes, seconds, milliseconds
 *   under a day              "%02dh%02d:%02d"  hours, minutes, seconds
 *   a day or more            "%dg%02dh%02dm"   days, hours, minutes
 * Fields are truncated, not rounded; durations beyond 1e15 s (infinity
 * too) are written as 1e15 s.  Returns 0. */
KY_EXPORT int DoubleSecToTime(char *dst, double s);

/* Appends to text (MAX_CHAR bytes) " ttot=" and the wall-clock time since
 * t0 (omp_get_wtime), then " -**- Time to end=" and the estimate
 * (now - t0) * (last - current) / (current - first), both through
 * DoubleSecToTime (the estimate is 0 when current == first).  Returns 0;
 * KYLOG_ERR_NO_ROOM (text unchanged) when the result would not fit in
 * MAX_CHAR - 1 characters or text is NULL. */
#define KYLOG_ERR_NO_ROOM (-1) /* TempoMancante: the text has no room for the times */
KY_EXPORT int TempoMancante(int first, int last, int current, char *text, double t0);

KY_EXTERN_C_END

#endif /* KOVRA_KYLOG_H */
