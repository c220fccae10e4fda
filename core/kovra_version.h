/* Kovra - processing modes, version texts and the size of the working real.
 *
 * Moduli numbers the library's processing modes; the binding exports the
 * values as the MOD_* constants of the Python module.
 *   Version(mode)  the version text of a mode (static storage):
 *                  MOD_Kovra "Kovra 0.2.12 - 2026"; MOD_PIV the engine
 *                  version line and three credit lines; MOD_Calib the
 *                  calibration version line and its own credit lines; any
 *                  other value the engine version line and credits.
 *   SizeOfReal()   4, the size in bytes of Vok_Real.
 */
#ifndef KOVRA_VERSION_H
#define KOVRA_VERSION_H

#include "core/kovra_types.h"

enum Moduli {
  MOD_Kovra = 0,
  MOD_PIV = 1,
  MOD_TrTomo = 2,
  MOD_TrPathOld = 3,
  MOD_TrPath = 4,
  MOD_Disparity = 5,
  MOD_DisparityAvgCorr = 6,
  MOD_RedozeVUD = 7,
  MOD_Soloff = 8,
  MOD_RoroRAR = 9,
  MOD_piv3d = 10,
  MOD_SelfCal = 11,
  MOD_TomoPI = 12,
  MOD_RotCalib = 13,
  MOD_ParCorr = 14,
  MOD_Calib = 15
};

/* Element-type letters exported to Python. */
#define IDEN_INT "i"
#define IDEN_DOUBLE "d"
#define IDEN_FLOAT "f"
#define IDEN_LONG "l"

/* A mode that selects the default version text. */
#define kDefaultVersionMode ((enum Moduli)-1)

KY_EXTERN_C_BEGIN
KY_EXPORT const char *Version(enum Moduli mode);
KY_EXPORT int SizeOfReal(void);
KY_EXTERN_C_END

#endif /* KOVRA_VERSION_H */
