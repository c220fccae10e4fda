/* The Python extension module _Kovra_PIV and its proxy Kovra_PIV. */
%module Kovra_PIV

%{
#include "binding/kovra_version.h"
%}

/* Module constants and functions. */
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

#define IDEN_INT "i"
#define IDEN_DOUBLE "d"
#define IDEN_FLOAT "f"
#define IDEN_LONG "l"

const char *Version(Moduli mode);
int SizeOfReal();
