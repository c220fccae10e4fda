/* kovra_tpiv - runs a batch of PIV jobs from a top configuration file.
 *
 *   kovra_tpiv [top.cfg [general.log run.log]]
 *
 * Without arguments the top file is "TPiv.cfg", or "SPiv.cfg" when that
 * cannot be opened; the logs are "Piv.log" and "TPivProve.log" unless two
 * further arguments containing ".log" name them.
 *
 * Exit status: 0 when every job ran well and the logs took every line;
 * 1 when a job failed (after a last line "N of M jobs failed" on the
 * console and in the general log; what fails a job is listed at
 * TPIVLastRun in batch/tpiv.h: among others a 2D job that measured none of
 * its couples and a pre-processing job that wrote none of its images) or
 * a log could not be written; the batch's fatal codes (a log or the top
 * file that cannot be opened, an unreadable top file) end the program with
 * their own status. */
#include <cstdio>
#include <cstring>
#include <vector>

#include "apps/cli_args.h"
#include "batch/tpiv.h"
#include "core/kyformat.h"

namespace {

void usage(FILE *out, const char *prog) {
  fprintf(out,
          "usage: %s [top.cfg [general.log run.log]]\n"
          "Runs the PIV jobs listed in the top configuration file (default TPiv.cfg,\n"
          "or SPiv.cfg when that cannot be opened).  Two further arguments containing\n"
          "\".log\" name the general and run logs (default Piv.log, TPivProve.log).\n"
          "  -h, --help  show this text and exit\n"
          "  --          end of options (a file name beginning with '-' follows)\n",
          prog);
}

/* Reports the failed jobs of the batch that just ended; the exit status
 * of the program. */
int finish(const char *prog) {
  TPIVRunSummary run;
  if (TPIVLastRun(&run) != 0) return 1;
  bool logFailed = run.logFailed != 0;
  if (run.failed > 0) {
    char line[128];
    KyFormatInto(line, sizeof line, "%d of %d jobs failed", run.failed, run.jobs);
    printf("%s\n", line);
    /* The dispatcher has closed its logs: the line is appended after its
     * closing stamp, so it stays the general log's last line. */
    FILE *log = fopen(run.genLog, "a");
    if (log == nullptr || fprintf(log, "%s\n", line) < 0) logFailed = true;
    if (log != nullptr && fclose(log) != 0) logFailed = true;
  }
  if (logFailed) fprintf(stderr, "%s: the logs could not be written (%s)\n", prog, run.genLog);
  bool consoleFailed = fflush(stdout) != 0; /* a console redirected to a full device */
  return run.failed > 0 || logFailed || consoleFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *prog = argc > 0 && argv[0] ? argv[0] : "kovra_tpiv";
  /* Options are read before any file is touched: a help request or an
   * unknown option must never be taken for a configuration file name. */
  std::vector<char *> args{argc > 0 ? argv[0] : const_cast<char *>(prog)};
  if (int rc = kyParseArgs(argc, argv, prog, usage, args); rc >= 0) return rc;
  args.push_back(nullptr);
  TPIV((int)args.size() - 1, args.data());
  return finish(prog);
}
