/* Fuzz target: the calibration-constant (".cal") reader.  The first byte
 * picks the camera model the caller expects, the second the number of
 * constants; the rest is the file. */
#include "calibration/calib.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const int kModels[] = {0, 1, 2, 3, 4, 10, 14, 19, 20, 30, 31, 40};
  const int model = kModels[data[0] % (sizeof kModels / sizeof kModels[0])];
  const int num = 1 + data[1] % 64;
  const std::string path = kyfuzz::scratch(data + 2, size - 2, ".cal");
  if (path.empty()) return 0;
  double row[64];
  LeggiCostCal(path.c_str(), model, num, row);
  return 0;
}
