/* Kovra - the batch dispatcher.
 *
 * TPIV runs a whole batch the way a command-line program does: it opens
 * the two log files, reads a top configuration file that lists job
 * configuration files, and runs each job by the kind that the job file's
 * tag names.  The program kovra_tpiv runs TPIV(argc, argv) and takes its
 * exit status from TPIVLastRun (below); the Python facade (PIV_Cfg) calls
 * TPIVNoExit, which never ends the process.
 *
 * Arguments, as on a command line: argv[0] is not read; argv[1] the top
 * configuration file; argv[2] and argv[3] the general log and the run log,
 * used only when argc >= 4 and both contain ".log".
 * Defaults: top file "TPiv.cfg", then "SPiv.cfg" (only without argv[1]);
 * general log "Piv.log"; run log "TPivProve.log".
 *
 * Top configuration file (configuration syntax of core/cfgreader.h):
 *   line 1       tag "%SP00001", "%Ky00001" or "%SP00010" (the last one
 *                also writes the version block of every module)
 *   value line   N, the number of jobs
 *   N lines      the path of one job configuration file each (the raw text
 *                before the comma, leading blanks included)
 *
 * Job kinds, from the first 8 characters of the job file (tested in this
 * order; the digits must be a whole decimal number, by the number rule of
 * core/cfgreader.h, else the tag is unknown):
 *   "%SP"   + 5 digits -> n          "%KyTR" + 3 digits -> n
 *   "%Ky"   + 5 digits -> n          "%IMPR" + 3 digits -> n + 100000
 *   2 (prefix "%Ky" only; skipped silently with "%SP" or "%KyTR"), 10002
 *                     piv, the 2D PIV run (batch/pivbatch.h)
 *   5                 Disparity
 *   10005, 10006      DisparityAvgCorr
 *   8, 10008          RedozeVUD
 *   9, 10009          Soloff
 *   100001            imgPreProc
 * Unknown prefixes and numbers give the -13 text of Err_Spiv; a job file
 * that cannot be opened the -5 text; a run returning a negative code has
 * the text it left in the message buffer written to the console and the
 * general log.  Each job is announced with "Nome File cfg =<path>".  A job
 * name that cannot be read gives the -1004 text of Err_Spiv with the job's
 * position, and the next position follows: a count larger than the list
 * gives one such line for every position past its end (a count of 5 over 2
 * names: positions 3, 4 and 5), then the batch closes as usual.
 *
 * Fatal failures of the batch itself, with their codes:
 *   -1     a log file cannot be opened (InitGestErr's message)
 *   -1002  no top file can be opened (message names the last name tried)
 *   -1003  the top file's tag is unreadable or unknown, or its job count
 *          is unreadable
 * The message is printed to the console (and, for -1002 and -1003, to the
 * general log), the logs are closed.
 *
 * TPIVNoExit(argc, argv, msg) -> 0, or the fatal code (-1, -1002, -1003)
 *   with the printed message in msg (MAX_CHAR bytes, may be NULL; the
 *   empty text on success).  The process goes on.
 * TPIV(argc, argv) -> 0; on a fatal code the process ends with exit(code).
 *
 * One batch at a time per process: the logs, the configuration reader's
 * line state and the message buffers are process-wide.
 *
 * TPIVLastRun(out) -> 0 (-1 when out is NULL) fills out with the outcome
 *   of the latest TPIVNoExit/TPIV call of the process, for the batch
 *   program's exit status (TPIV itself keeps returning 0):
 *     jobs       the job count of the top file (0 when negative or unread)
 *     failed     the jobs that did not end well: a job file that cannot be
 *                opened or has an unknown tag, a job name that cannot be
 *                read (each position past the end of the list too), a run
 *                returning a negative code, a 2D job that measured none
 *                of its couples (pivLastRun), a pre-processing job that
 *                wrote none of the images it had to make
 *                (imgPreProcLastRun; one with no image number to visit
 *                has not failed)
 *     logFailed  1 when writing or flushing a log failed during the batch
 *     genLog     the general log's path (empty before any batch)
 *   The fields are zero (empty) before the first batch; a batch that
 *   ends on a fatal code leaves the counts it reached.
 */
#ifndef KOVRA_BATCH_TPIV_H
#define KOVRA_BATCH_TPIV_H

#include "core/kovra_types.h"

/* Codes of TPIVNoExit and TPIVLastRun. */
#define TPIV_ERR_LOG (-1)         /* a log file cannot be opened */
#define TPIV_ERR_TOP_OPEN (-1002) /* no top file can be opened */
#define TPIV_ERR_TOP_READ (-1003) /* the top file's tag or job count cannot be read */
#define TPIV_ERR_NULL (-1)        /* no record to fill */

KY_EXTERN_C_BEGIN

KY_EXPORT int TPIVNoExit(int argc, char **argv, char *msg);
KY_EXPORT int TPIV(int argc, char **argv);

typedef struct TPIVRunSummary {
  int jobs;
  int failed;
  int logFailed;
  char genLog[MAX_CHAR];
} TPIVRunSummary;

KY_EXPORT int TPIVLastRun(TPIVRunSummary *out);

KY_EXTERN_C_END

#endif /* KOVRA_BATCH_TPIV_H */
