/* Fuzz target: the configuration file of an ensemble-correlation disparity
 * job ("%SP10005", "%SP10006"); a file the reader accepts has its image
 * numbers formatted as the run formats them. */
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_stereo_common.h"
#include "batch/disparity_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kyfuzz::scratch(data, size, ".cfg");
  if (path.empty()) return 0;
  kyfuzz::StereoRecords r;
  DispAvgCorr dac;
  std::memset(&dac, 0, sizeof dac);
  InitDisparityAvgCor(&r.dp, &dac);
  if (LeggiCfgDisparityAvgCorr(path.c_str(), &r.job, &r.dp, &dac) == 0) kyfuzz::formatNumbers(r.job);
  return 0;
}
