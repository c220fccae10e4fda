/* kovra_tpiv - runs a batch of PIV jobs from a top configuration file.
 *
 *   kovra_tpiv [top.cfg [general.log run.log]]
 *
 * Without arguments the top file is "TPiv.cfg", or "SPiv.cfg" when that
 * cannot be opened; the logs are "Piv.log" and "TPivProve.log" unless two
 * further arguments containing ".log" name them. */
#include "binding/batch/tpiv.h"

int main(int argc, char **argv) { return TPIV(argc, argv); }
