/* Error bridge: composes library failures into Python exceptions. */
#include "binding/wrapiv_err.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "piv/piv_records.h"

char BufWraTmp[MAX_CHAR];
char BufWraPIVErr[MAX_CHAR];
thread_local int flagErrorSetWraPIVErr = 0;

namespace {

const char *contextName(long context) {
  switch (context) {
    case KY_CTX_PIV_RUN: return "PIV_Run";
    case KY_CTX_GENERAL: return "General Error";
    case KY_CTX_SET_VECT: return "SetVect";
    case KY_CTX_SET_WINDOWING: return "SetWindowingVect";
    case KY_CTX_SET_IMG: return "SetImg";
    case KY_CTX_READ_CFG: return "readCfg";
    case KY_CTX_CALIBRATION: return "Calibration";
    case KY_CTX_ZEVAD: return "Zevad Piv";
    case KY_CTX_STEREO: return "Stereo";
    case KY_CTX_ANIDIF: return "Anisotropic Diffusion";
    default: return nullptr;
  }
}

/* Appends one piece followed by a newline, bounded by the buffer. */
void appendPiece(const char *piece) {
  const size_t cap = sizeof BufWraPIVErr - 1;  // room for the terminator
  size_t len = strnlen(BufWraPIVErr, sizeof BufWraPIVErr);
  if (len > cap) len = cap;
  const size_t n = std::min(strlen(piece), cap - len);
  memcpy(BufWraPIVErr + len, piece, n);
  len += n;
  if (len < cap) BufWraPIVErr[len++] = '\n';
  BufWraPIVErr[len] = '\0';
}

constexpr const char *kUnknown = "Unknown error\n";

void appendMemory() {
  appendPiece("Memory allocation\n");
  appendPiece(BufWraTmp);
}

/* Detail lines shared by the contexts that know KY_SUB_TEXT (text in
 * BufWraTmp) and KY_SUB_MEMORY. Returns false when the sub-code is not one
 * of them. */
bool appendCommon(long sub) {
  if (sub == KY_SUB_TEXT) {
    appendPiece(BufWraTmp);
    return true;
  }
  if (sub == KY_SUB_MEMORY) {
    appendMemory();
    return true;
  }
  return false;
}

/* Sets the exception with text as its message.  The text may quote bytes
 * of a file (a tag, a line, a name) that are not UTF-8: they are written as
 * \xNN escapes, so that the caller gets its exception and not a decoding
 * error. */
void setMessage(PyObject *cls, const char *text) {
  PyObject *msg = PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "backslashreplace");
  if (!msg) {
    // Decoding with escapes cannot fail but for memory: keep that error.
    return;
  }
  PyErr_SetObject(cls, msg);
  Py_DECREF(msg);
}

/* Copies at most n bytes of src (up to its NUL) into dst, which holds cap
 * bytes, writing a byte that is not printable ASCII as \xNN. */
void escapeBytes(char *dst, size_t cap, const char *src, size_t n) {
  static const char hex[] = "0123456789abcdef";
  size_t len = 0;
  for (size_t i = 0; i < n && src[i] && len + 1 < cap; i++) {
    const unsigned char b = (unsigned char)src[i];
    if (b >= 0x20 && b < 0x7f) {
      dst[len++] = (char)b;
    } else {
      if (len + 5 > cap) break;
      dst[len++] = '\\';
      dst[len++] = 'x';
      dst[len++] = hex[b >> 4];
      dst[len++] = hex[b & 15];
    }
  }
  dst[len] = '\0';
}

}  // namespace

int WraPIV_Err(long context, long sub, PyObject *type, ...) {
  const char *name = contextName(context);
  if (name)
    snprintf(BufWraPIVErr, sizeof BufWraPIVErr, "\n***  Kovra   *** \n*** %s ***\n", name);

  switch (context) {
    case KY_CTX_PIV_RUN:
      if (sub == KY_SUB_RUN_IN_PROGRESS) {
        appendPiece(kRunInProgressText);
      } else if (appendCommon(sub)) {
        // Memory, or the text in BufWraTmp (the facade's own checks of the
        // settings before a run).
      } else if (sub == KY_SUB_ENGINE) {
        va_list ap;
        va_start(ap, type);
        int code = va_arg(ap, int);
        va_end(ap);
        appendPiece("Error from Kovra-PIV library\n");
        Err_PivProcess(code, BufWraTmp);
        appendPiece(BufWraTmp);
      } else if (sub == KY_SUB_VOID_IMAGES) {
        appendPiece("Void images\n");
      } else {
        appendPiece(kUnknown);
      }
      break;
    case KY_CTX_GENERAL:
      appendPiece(sub == KY_SUB_RUN_IN_PROGRESS ? kRunInProgressText : "Input should be a list");
      break;
    case KY_CTX_SET_VECT:
    case KY_CTX_SET_WINDOWING:
    case KY_CTX_SET_IMG:
      if (!appendCommon(sub)) {
        if (sub == KY_SUB_RUN_IN_PROGRESS)
          appendPiece(kRunInProgressText);
        else if (sub == KY_SUB_LIST_LENGTH)
          appendPiece(context == KY_CTX_SET_VECT        ? "Expected 2-4 elements in the input list"
                      : context == KY_CTX_SET_WINDOWING ? "Expected 5 elements in the input list"
                                                        : "Expected 2 images in the input list");
        else
          appendPiece(kUnknown);
      }
      break;
    case KY_CTX_READ_CFG:
      appendPiece(sub == KY_SUB_TEXT ? BufWraTmp : sub == KY_SUB_RUN_IN_PROGRESS ? kRunInProgressText : kUnknown);
      break;
    case KY_CTX_CALIBRATION:
      if (!appendCommon(sub)) {
        switch (sub) {
          case KY_SUB_WRONG_TYPE: appendPiece("Wrong type"); break;
          case KY_SUB_OUT_OF_BOUNDS: appendPiece("The chosen plane (or camera) is outside the boundaries"); break;
          case KY_SUB_TWO_IMAGES: appendPiece("Expected 2 images in the input list"); break;
          case KY_SUB_POINT_NOT_FOUND: appendPiece("Point not found"); break;
          case KY_SUB_MIN_CAMERAS: appendPiece("The minimum number of cameras is 1"); break;
          default: appendPiece(kUnknown);
        }
      }
      break;
    case KY_CTX_ZEVAD:
      if (!appendCommon(sub)) appendPiece(kUnknown);
      break;
    case KY_CTX_STEREO:
    case KY_CTX_ANIDIF:
      if (!appendCommon(sub)) appendPiece(sub == KY_SUB_WRONG_TYPE ? "Wrong type" : kUnknown);
      break;
    default:
      break;
  }

  PyObject *cls;
  if (sub == KY_SUB_WRONG_TYPE || sub == KY_SUB_NOT_A_LIST)
    cls = PyExc_TypeError;
  else if (sub == KY_SUB_MEMORY)
    cls = PyExc_MemoryError;
  else if (type)
    cls = type;
  else
    cls = PyExc_RuntimeError;
  setMessage(cls, BufWraPIVErr);
  flagErrorSetWraPIVErr = 1;
  return (int)context;
}

int isErrorSetWraPIVErr(int reset) {
  if (!flagErrorSetWraPIVErr) return 0;
  if (reset) flagErrorSetWraPIVErr = 0;
  return 1;
}

void setErrorSetWraPIVErr(int value) { flagErrorSetWraPIVErr = value; }

int errReadingCfg(int code, const char *file, const char *tag) {
  if (!file) file = "";
  if (code == KY_ERR_CFG_OPEN) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Error opening the cfg file:%s", file);
  } else if (code == KY_ERR_CFG_TAG) {
    // The tag's eight bytes are whatever the file holds: quote them with
    // the bytes that are not printable ASCII escaped.
    char quoted[8 * 4 + 1];
    escapeBytes(quoted, sizeof quoted, tag ? tag : "", 8);
    snprintf(BufWraTmp, sizeof BufWraTmp, "Error reading TAG of the .cfg file %s or TAG \"%s\" unknown", file,
             quoted);
  } else {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Error reading line %d of cfg file %s", -code, file);
  }
  return code;
}
