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
    case -1000: return "PIV_Run";
    case -3: return "General Error";
    case -1005: return "SetVect";
    case -1006: return "SetWindowingVect";
    case -1010: return "SetImg";
    case -1011: return "readCfg";
    case -1012: return "Calibration";
    case -1013: return "Zevad Piv";
    case -1014: return "Stereo";
    case -1015: return "Anisotropic Diffusion";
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

/* Detail lines shared by the contexts that know -2 (text in BufWraTmp) and
 * -1 (memory). Returns false when the sub-code is not one of them. */
bool appendCommon(long sub) {
  if (sub == -2) {
    appendPiece(BufWraTmp);
    return true;
  }
  if (sub == -1) {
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
    case -1000:
      if (sub == KY_SUB_RUN_IN_PROGRESS) {
        appendPiece(kRunInProgressText);
      } else if (appendCommon(sub)) {
        // -1 memory; -2 the text in BufWraTmp (the facade's own checks of
        // the settings before a run).
      } else if (sub == 1) {
        va_list ap;
        va_start(ap, type);
        int code = va_arg(ap, int);
        va_end(ap);
        appendPiece("Error from Kovra-PIV library\n");
        Err_PivProcess(code, BufWraTmp);
        appendPiece(BufWraTmp);
      } else if (sub == 2) {
        appendPiece("Void images\n");
      } else {
        appendPiece(kUnknown);
      }
      break;
    case -3:
      appendPiece(sub == KY_SUB_RUN_IN_PROGRESS ? kRunInProgressText : "Input should be a list");
      break;
    case -1005:
    case -1006:
    case -1010:
      if (!appendCommon(sub)) {
        if (sub == KY_SUB_RUN_IN_PROGRESS)
          appendPiece(kRunInProgressText);
        else if (sub == 2)
          appendPiece(context == -1005   ? "Expected 2-4 elements in the input list"
                      : context == -1006 ? "Expected 5 elements in the input list"
                                         : "Expected 2 images in the input list");
        else
          appendPiece(kUnknown);
      }
      break;
    case -1011:
      appendPiece(sub == -2 ? BufWraTmp : sub == KY_SUB_RUN_IN_PROGRESS ? kRunInProgressText : kUnknown);
      break;
    case -1012:
      if (!appendCommon(sub)) {
        switch (sub) {
          case -5: appendPiece("Wrong type"); break;
          case -4: appendPiece("The chosen plane (or camera) is outside the boundaries"); break;
          case 2: appendPiece("Expected 2 images in the input list"); break;
          case 3: appendPiece("Point not found"); break;
          case 4: appendPiece("The minimum number of cameras is 1"); break;
          default: appendPiece(kUnknown);
        }
      }
      break;
    case -1013:
      if (!appendCommon(sub)) appendPiece(kUnknown);
      break;
    case -1014:
    case -1015:
      if (!appendCommon(sub)) appendPiece(sub == -5 ? "Wrong type" : kUnknown);
      break;
    default:
      break;
  }

  PyObject *cls;
  if (sub == -5 || sub == -3)
    cls = PyExc_TypeError;
  else if (sub == -1)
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
  if (code == -1000) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Error opening the cfg file:%s", file);
  } else if (code == -2000) {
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
