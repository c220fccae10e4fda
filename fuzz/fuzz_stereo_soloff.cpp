/* Fuzz target: the main configuration file of a Soloff stereo job
 * ("%SP00009", "%SP10009") and the job checks the run makes after it. */
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_stereo_common.h"
#include "batch/reconstruction_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kyfuzz::scratch(data, size, ".cfg");
  if (path.empty()) return 0;
  kyfuzz::StereoRecords r;
  if (LeggiCfgSoloffMain(path.c_str(), &r.job, &r.inp, &r.dp) == 0 && VerificaDatiSoloff(&r.job, &r.dp) == 0)
    kyfuzz::formatNumbers(r.job);
  return 0;
}
