/* Fuzz target: the main configuration file of a geometric stereo job
 * ("%SP00008", "%SP10008") and the job checks the run makes after it. */
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_stereo_common.h"
#include "batch/reconstruction_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kyfuzz::scratch(data, size, ".cfg");
  if (path.empty()) return 0;
  kyfuzz::StereoRecords r;
  if (LeggiCfgStereoMain(path.c_str(), &r.job, &r.inp, &r.dp) == 0 && VerificaDatiStereo(&r.job, &r.dp) == 0)
    kyfuzz::formatNumbers(r.job);
  return 0;
}
