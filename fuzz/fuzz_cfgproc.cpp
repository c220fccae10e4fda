/* Fuzz target: the processing-parameter files (every layout) and the
 * parameter check that the runs make after reading one. */
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "batch/cfgproc.h"
#include "piv/piv_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kyfuzz::scratch(data, size, ".cfg");
  if (path.empty()) return 0;
  PIV_Input p;
  std::memset(&p, 0, sizeof p);
  int extra1 = 0, extra2 = 0;
  if (LeggiCfgPIVProc(path.c_str(), &p, &extra1, &extra2) == 0) {
    p.ImgH = p.ImgW = 256;
    VerificaInputPivProcess(&p);
    /* a second read into the same record releases the first vectors */
    LeggiCfgPIVProc(path.c_str(), &p, nullptr, nullptr);
  }
  DeallocaVecsIvar(&p);
  return 0;
}
