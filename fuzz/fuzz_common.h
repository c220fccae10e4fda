/* Shared helpers of the fuzz targets: each target hands the input bytes to
 * a file reader through a scratch file (the readers take paths). */
#ifndef KOVRA_FUZZ_COMMON_H
#define KOVRA_FUZZ_COMMON_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kyfuzz {

/* Writes data to a scratch file of this process with the given extension
 * and returns its path ("" when it cannot be written). */
inline std::string scratch(const uint8_t *data, size_t size, const char *ext) {
  const char *dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kovra_fuzz_" + std::to_string(getpid()) + ext;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok) return "";
  return path;
}

}  // namespace kyfuzz

#endif /* KOVRA_FUZZ_COMMON_H */
