/* Kovra - texts of the calibration error codes. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "calibration/calib.h"
#include "calibration/solver.h"
#include "calibration/spots.h"
#include "core/kylog.h"

// Holds the file name text that Err_Calib prints, in place of the name passed by the caller, for
// the cal-type, tag, open and read sub-codes of KY_CALIB_ERR_SUB; it must hold a terminated string
// before such a call.
char Buffer[MAX_CHAR];

namespace {

/* Writes text (with one optional %s filled by name; a null name is the empty
 * text) into dst, cut to MAX_CHAR - 1 characters. */
void put(char *dst, const char *fmt, const char *name) {
  // snprintf always ends dst with a terminator inside MAX_CHAR bytes, and a format with no %s
  // simply ignores the extra argument.
  snprintf(dst, MAX_CHAR, fmt, name ? name : "");
}

/* Text of sub-code sub of the plane-search family; null when none. */
const char *planeSearchText(int sub, bool *quotesBuffer) {
  *quotesBuffer = false;
  // Texts in this first switch are filled with the caller's name, so quotesBuffer stays false;
  // texts without a %s ignore the name.
  switch (sub) {
    case KY_SPOT_ERR_SPACING:
      return "Error >:-( Distance between column or rows smaller than the minimum in the img%s\n";
    case KY_SPOT_ERR_NO_DOT:
    case KY_SPOT_ERR_LOW_PEAK:
      return "Error >:-( Image origin not found (Threshold to high or double target?) %s\n";
    case KY_SPOT_ERR_ROW_DOTS:
    case KY_SPOT_ERR_COLUMN_DOTS:
      return "Error >:-( Error an unexpected large number of point has been found on a line in the img %s\n";
    case -5:  // produced by no function of the library; hosts may pass it
      return "Error >:-( No points found in the central column of img  %s\n";
    case KY_SPOT_ERR_TEMPLATE:
      return "Error >:-( Insufficient memory to allocate the tiff image %s\n";
    case KY_SPOT_ERR_NO_FINDER:
      return "Error >:-( Insufficient memory in InitTrovaPunto \n";
    case KY_CALIB_ERR_SEARCH_TYPE:
      return "Unknown flag for type of search ";
    case KY_CALIB_ERR_PINHOLE_PARAMS:
      return "Error verify the number of parameters for the Pinhole (3 or 6 for cylinder)";
    case KY_CALIB_ERR_PLANE_MISSING:
      return "Error at least a plane was not found";
    case KY_CAL_ERR_NOT_PINHOLE:
      return "Error plane calibration can be used only with PinHole camera model";
    case KY_CAL_ERR_PLANE_MODEL:
      return "Error plane calibration can be used only with PinHole camera model:  cfg File %s";
    case KY_CAL_ERR_SOLVER_MEMORY:
      return "Error >:-( Insufficient memory in the calibration solver";
    case KY_CAL_ERR_FEW_POINTS:
      return "Error >:-( Too few points to calibrate a camera";
    case KY_CAL_ERR_RECORD:
      return "Error >:-( The calibration record has no points or constants to fit";
    case KY_STOP_REQUESTED:
      return "Calibration stopped";
    default:
      break;
  }
  *quotesBuffer = true;
  // The file sub-codes in this switch are filled from Buffer instead; for an unknown sub-code the
  // flag is set but unused, since null comes back.
  switch (sub) {
    case KY_CALIB_ERR_CAL_TYPE: return "Error calibration type non compatible with file %s";
    case KY_CALIB_ERR_CAL_TAG: return "Error file Tag %s";
    case KY_CALIB_ERR_CAL_OPEN: return "Error opening file %s";
    case KY_CALIB_ERR_CAL_READ: return "Error reading file %s";
    default: return nullptr;
  }
}

}  // namespace

// Reads, after code, nothing for common codes, one name for the mapping-file code, and an int
// sub-code followed by a name for the cfg and sub codes. Returns 0 when handled and
// KY_CALIB_ERR_UNKNOWN_CODE otherwise; a null dst returns 0 without reading any argument.
int Err_Calib(char *dst, int code, ...) {
  if (!dst) return 0;
  va_list args;
  va_start(args, code);
  int result = 0;
  // Codes from -14 upward go to Err_Comuni only when IsErrComuni accepts them.
  if (code >= -14) {
    if (IsErrComuni(code))
      Err_Comuni(dst, code, args);
    else
      result = KY_CALIB_ERR_UNKNOWN_CODE;
  } else if (code == KY_CALIB_ERR_MAPPING_FILE) {
    const char *name = va_arg(args, const char *);
    put(dst, "Error unknown mapping function in file: %s", name);
  } else if (code == KY_CALIB_ERR_CFG_VALUE) {
    const int sub = va_arg(args, int);
    const char *name = va_arg(args, const char *);
    // Any other sub-code leaves dst untouched and still returns 0.
    if (sub == -8 || sub == -7)
      put(dst, "Error cfg %s:??", name);
    else if (sub == -3)
      put(dst, "Error cfg %s:Per ??", name);
  } else if (code == KY_CALIB_ERR_SUB) {
    const int sub = va_arg(args, int);
    const char *name = va_arg(args, const char *);
    bool quotesBuffer;
    const char *fmt = planeSearchText(sub, &quotesBuffer);
    // An unknown sub-code leaves dst untouched and returns 0.
    if (fmt) put(dst, fmt, quotesBuffer ? Buffer : name);
  } else {
    result = KY_CALIB_ERR_UNKNOWN_CODE;
  }
  va_end(args);
  return result;
}
