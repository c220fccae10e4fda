/* Fuzz target: the main configuration file of a 2D job (LeggiCfgPIV and
 * its checks), read the way the batch run reads it. */
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "batch/pivbatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kyfuzz::scratch(data, size, ".cfg");
  if (path.empty()) return 0;
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  PivCfgMain m;
  PivCfgTransform t;
  PIV_Input p;
  std::memset(&m, 0, sizeof m);
  std::memset(&t, 0, sizeof t);
  std::memset(&p, 0, sizeof p);
  if (LeggiCfgPIV(f, &m, &p, &t) == 0) {  // the reader closes the file on a failure
    std::fclose(f);
    VerificaInput(&m, &t);
  }
  return 0;
}
