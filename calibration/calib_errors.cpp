/* Kovra - texts of the calibration error codes. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "calibration/calib.h"
#include "core/kylog.h"

char Buffer[MAX_CHAR];

namespace {

/* Writes text (with one optional %s filled by name; a null name is the empty
 * text) into dst, cut to MAX_CHAR - 1 characters. */
void put(char *dst, const char *fmt, const char *name) {
  snprintf(dst, MAX_CHAR, fmt, name ? name : "");
}

/* Text of sub-code sub of the plane-search family; null when none. */
const char *planeSearchText(int sub, bool *quotesBuffer) {
  *quotesBuffer = false;
  switch (sub) {
    case -1: return "Error >:-( Distance between column or rows smaller than the minimum in the img%s\n";
    case -2:
    case -7: return "Error >:-( Image origin not found (Threshold to high or double target?) %s\n";
    case -3:
    case -4: return "Error >:-( Error an unexpected large number of point has been found on a line in the img %s\n";
    case -5: return "Error >:-( No points found in the central column of img  %s\n";
    case -6: return "Error >:-( Insufficient memory to allocate the tiff image %s\n";
    case -10: return "Error >:-( Insufficient memory in InitTrovaPunto \n";
    case -2993: return "Unknown flag for type of search ";
    case -2994: return "Error verify the number of parameters for the Pinhole (3 or 6 for cylinder)";
    case -2995: return "Error at least a plane was not found";
    case -2996: return "Error plane calibration can be used only with PinHole camera model";
    case -3018: return "Error plane calibration can be used only with PinHole camera model:  cfg File %s";
    case -3019: return "Error >:-( Insufficient memory in the calibration solver";
    case -3020: return "Error >:-( Too few points to calibrate a camera";
    case -3021: return "Error >:-( The calibration record has no points or constants to fit";
    case -1000: return "Calibration stopped";
    default: break;
  }
  *quotesBuffer = true;
  switch (sub) {
    case -2997: return "Error calibration type non compatible with file %s";
    case -2998: return "Error file Tag %s";
    case -2999: return "Error opening file %s";
    case -3000: return "Error reading file %s";
    default: return nullptr;
  }
}

}  // namespace

int Err_Calib(char *dst, int code, ...) {
  if (!dst) return 0;
  va_list args;
  va_start(args, code);
  int result = 0;
  if (code >= -14) {
    if (IsErrComuni(code))
      Err_Comuni(dst, code, args);
    else
      result = -1;
  } else if (code == -3015) {
    const char *name = va_arg(args, const char *);
    put(dst, "Error unknown mapping function in file: %s", name);
  } else if (code == -3016) {
    const int sub = va_arg(args, int);
    const char *name = va_arg(args, const char *);
    if (sub == -8 || sub == -7)
      put(dst, "Error cfg %s:??", name);
    else if (sub == -3)
      put(dst, "Error cfg %s:Per ??", name);
  } else if (code == -3017) {
    const int sub = va_arg(args, int);
    const char *name = va_arg(args, const char *);
    bool quotesBuffer;
    const char *fmt = planeSearchText(sub, &quotesBuffer);
    if (fmt) put(dst, fmt, quotesBuffer ? Buffer : name);
  } else {
    result = -1;
  }
  va_end(args);
  return result;
}
