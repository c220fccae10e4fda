/* Kovra - the batch dispatcher.
 *
 * TPIV runs a whole batch the way a command-line program does: it opens
 * the two log files, reads a top configuration file that lists job
 * configuration files, and runs each job by the kind that the job file's
 * tag names.  The program kovra_tpiv is `return TPIV(argc, argv);`; the
 * Python facade (PIV_Cfg) calls TPIVNoExit, which never ends the process.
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
 *                     piv, the 2D PIV run (piv/pivbatch.h)
 *   5                 Disparity
 *   10005, 10006      DisparityAvgCorr
 *   8, 10008          RedozeVUD
 *   9, 10009          Soloff
 *   100001            imgPreProc
 * Runs that are not part of this build are reported as "<run> is not
 * available in this build: <job path>" on the console and in the general
 * log, and the next job runs.  Unknown prefixes and numbers give the -13
 * text of Err_Spiv; a job file that cannot be opened the -5 text; a run
 * returning a negative code has the text it left in the message buffer
 * written to the console and the general log.  Each job is announced with
 * "Nome File cfg =<path>".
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
 */
#ifndef KOVRA_BATCH_TPIV_H
#define KOVRA_BATCH_TPIV_H

#include "core/kovra_types.h"

KY_EXTERN_C_BEGIN

KY_EXPORT int TPIVNoExit(int argc, char **argv, char *msg);
KY_EXPORT int TPIV(int argc, char **argv);

KY_EXTERN_C_END

#endif /* KOVRA_BATCH_TPIV_H */
