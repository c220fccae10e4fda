/* Command-line options shared by the programs: "-h"/"--help" print the
 * usage, "--" ends the options, any other argument beginning with '-' is
 * an unknown option; the rest are positional arguments, in order.
 *
 * kyParseArgs(argc, argv, prog, usage, pos) appends the positional
 * arguments to pos and answers -1 (go on), 0 after printing the usage to
 * standard output (exit 0), or 2 after reporting an unknown option and the
 * usage on standard error (exit 2).  Nothing else is touched, so no option
 * can be taken for a file or folder name. */
#ifndef KOVRA_APPS_CLI_ARGS_H
#define KOVRA_APPS_CLI_ARGS_H

#include <cstdio>
#include <cstring>
#include <vector>

template <typename Arg>
int kyParseArgs(int argc, char **argv, const char *prog, void (*usage)(FILE *, const char *),
                std::vector<Arg> &pos) {
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    char *a = argv[k];
    if (options && std::strcmp(a, "--") == 0) {
      options = false;
    } else if (options && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
      usage(stdout, prog);
      return 0;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "%s: unknown option %s\n", prog, a);
      usage(stderr, prog);
      return 2;
    } else {
      pos.push_back(a);
    }
  }
  return -1;
}

#endif /* KOVRA_APPS_CLI_ARGS_H */
