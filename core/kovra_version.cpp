/*
 * Gives fixed version and credit text per module. Version maps MOD_Kovra, MOD_PIV and MOD_Calib to
 * their own strings and every other value to a default. The returned pointers point to string
 * literals, so callers must neither free nor change them. SizeOfReal reports the byte size of
 * Vok_Real.
 */
#include "core/kovra_version.h"

namespace {
constexpr const char *kKovraText = "Kovra 0.2.12 - 2026";
constexpr const char *kPivText =
    "Version 5.6.084 - 3.4.2026\n"
    "The Kovra developers (2024-2026) - Kovra project\n"
    "The Kovra PIV engine team (2025-2026) - Kovra project\n"
    "The Kovra stereo team (2025-2026) - Kovra project\n";
constexpr const char *kCalibText =
    "5.6.084 - 3.4.2026  - \n"
    "The Kovra developers (2024-2026) - Kovra project\n"
    "The Kovra calibration team (2025-2026) - Kovra project\n"
    "The Kovra camera-model team (2025-2026) - Kovra project\n";
constexpr const char *kDefaultText =
    "5.6.084 - 3.4.2026\n"
    "The Kovra developers (2024-2026) - Kovra project\n"
    "The Kovra PIV engine team (2025-2026) - Kovra project\n"
    "The Kovra stereo team (2025-2026) - Kovra project\n";
}  // namespace

const char *Version(enum Moduli mode) {
  // The enum is switched as an int, so a value outside Moduli still gets the default text.
  switch ((int)mode) {
    case MOD_Kovra:
      return kKovraText;
    case MOD_PIV:
      return kPivText;
    case MOD_Calib:
      return kCalibText;
    default:
      return kDefaultText;
  }
}

int SizeOfReal(void) { return (int)sizeof(Vok_Real); }
