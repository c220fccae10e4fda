/* Fuzz target: the laser-plane (".clz") reader of the stereo runs. */
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_stereo_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = kyfuzz::scratch(data, size, ".clz");
  if (path.empty()) return 0;
  kyfuzz::StereoRecords r;
  /* the reader builds the name from a directory prefix and a root */
  const size_t cut = path.rfind('/') + 1;
  std::snprintf(r.job.percorsocal, MAX_CHAR, "%s", path.substr(0, cut).c_str());
  std::snprintf(r.job.NomeCostPiano, MAX_CHAR, "%s", path.substr(cut, path.size() - cut - 4).c_str());
  char name[MAX_CHAR];
  LeggiCostPiano(name, &r.dp, &r.job);
  return 0;
}
