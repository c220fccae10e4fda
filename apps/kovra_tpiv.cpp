/* kovra_tpiv - runs a batch of PIV jobs from a top configuration file.
 *
 *   kovra_tpiv [top.cfg [general.log run.log]]
 *
 * Without arguments the top file is "TPiv.cfg", or "SPiv.cfg" when that
 * cannot be opened; the logs are "Piv.log" and "TPivProve.log" unless two
 * further arguments containing ".log" name them. */
#include <cstdio>
#include <cstring>
#include <vector>

#include "apps/cli_args.h"
#include "binding/batch/tpiv.h"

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

}  // namespace

int main(int argc, char **argv) {
  const char *prog = argc > 0 && argv[0] ? argv[0] : "kovra_tpiv";
  /* Options are read before any file is touched: a help request or an
   * unknown option must never be taken for a configuration file name. */
  std::vector<char *> args{argc > 0 ? argv[0] : const_cast<char *>(prog)};
  if (int rc = kyParseArgs(argc, argv, prog, usage, args); rc >= 0) return rc;
  args.push_back(nullptr);
  return TPIV((int)args.size() - 1, args.data());
}
