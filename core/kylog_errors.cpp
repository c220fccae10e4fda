/* Kovra - common error texts and the batch dispatcher's texts (see
 * core/kylog.h). */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/imgcouple.h"
#include "core/imgio.h"
#include "core/kylog.h"

namespace {

// Turns a NULL text argument into the empty text, so every formatter below can pass its arguments
// straight to %s.
const char *text(const char *s) { return s ? s : ""; }

/* Formats without any length limit (for texts that are printed whole). */
std::string formatText(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char *fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  // The copy is needed because the measuring vsnprintf consumes ap; the second pass formats from
  // ap2.
  va_copy(ap2, ap);
  int len = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // A zero length, or a negative one from a failed format, returns the empty string. The extra
  // byte holds vsnprintf's terminator and is dropped again by the second resize.
  if (len > 0) {
    out.resize(static_cast<size_t>(len) + 1);
    vsnprintf(&out[0], out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(len));
  }
  va_end(ap2);
  return out;
}

/* Text of a sub-code of the image readers (code -8). */
const char *imageReadText(int sub) {
  // The equality tests come before the final range test, so a listed sub-code keeps its own text.
  // Any sub-code not caught by a test gets the generic read text. Every text takes exactly one %s,
  // the name.
  if (sub == -201) return "%s - Extension input file not supported ";
  if (sub == IMGCOUPLE_ERR_WINDOW || sub == -102) return "%s - Image dimensions incompatibles with data in cfg file ";
  if (sub == -1000 || sub == IMGIO_ERR_MEMORY || sub == IMGIO_ERR_SEQ_MEMORY) return "%s - Memory";
  if (sub == IMGCOUPLE_ERR_DEPTH) return "%s - The two images of the couple differ in pixel depth ";
  if (sub == IMGIO_ERR_NO_EXTENSION) return "%s - File name without extension ";
  if (sub <= IMGCOUPLE_ERR_REFERENCE) return "%s - Error reading reference img ";
  return "%s - File not found or reading error ";
}

/* Collects what the dispatcher prints, for the caller's buffer. */
class Transcript {
 public:
  // Clearing the caller's buffer first means a code that prints nothing leaves it as the empty
  // text.
  explicit Transcript(char *dst) : dst_(dst) {
    if (dst_) dst_[0] = '\0';
  }
  /* Prints s with a line feed to the console and to the general log and
   * keeps a copy (cut to fit the caller's MAX_CHAR buffer). */
  void write(const std::string &s) {
    Video_e_LogGenOut(const_cast<char *>(s.c_str()));
    if (!dst_) return;
    // Appends after the texts already kept. Once only the terminator's byte is left, nothing more
    // is added, while the console and the log still receive every text in full.
    size_t used = strlen(dst_);
    if (used + 1 >= MAX_CHAR) return;
    snprintf(dst_ + used, MAX_CHAR - used, "%s\n", s.c_str());
  }

 private:
  char *dst_;
};

}  // namespace

KY_EXTERN_C_BEGIN

int IsErrComuni(int code) {
  // Codes outside -14..-1 are rejected before the shift, so the shift count stays within 0..13.
  // Example: -8 selects bit 6 of 0x23cb, which is set; -2 selects bit 12, which is clear.
  if (code < KY_ERR_COMMON_PROCESS || code > KY_ERR_COMMON_MEMORY) return 0;
  return (KY_ERR_COMMON_MASK >> (code - KY_ERR_COMMON_PROCESS)) & 1;
}

int Err_Comuni(char *dst, int code, va_list args) {
  char buf[MAX_CHAR];
  // The cleared buffer makes an unknown code yield the empty text with len 0, so it returns 0.
  memset(buf, 0, sizeof buf);
  int len = 0;
  switch (code) {
    case KY_ERR_COMMON_MEMORY: {
      const char *name = va_arg(args, const char *);
      len = snprintf(buf, sizeof buf, "Error allocating memory in %s ", text(name));
      break;
    }
    case KY_ERR_COMMON_CFG_OPEN: {
      const char *path = va_arg(args, const char *);
      len = snprintf(buf, sizeof buf, "Error opening test cfg file %s", text(path));
      break;
    }
    case KY_ERR_COMMON_CFG_LINE: {
      int line = va_arg(args, int);
      const char *path = va_arg(args, const char *);
      len = snprintf(buf, sizeof buf, "Error reading line %d of cfg file %s", line, text(path));
      break;
    }
    case KY_ERR_COMMON_DIGITS: {
      int count = va_arg(args, int);
      const char *name = va_arg(args, const char *);
      len = snprintf(buf, sizeof buf, "%s - Number of imgages incompatibles with the number of digits: %d ",
                     text(name), count);
      break;
    }
    case KY_ERR_COMMON_IMAGE_READ: {
      int sub = va_arg(args, int);
      const char *name = va_arg(args, const char *);
      const char *fmt = imageReadText(sub);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      len = snprintf(buf, sizeof buf, fmt, text(name));
#pragma GCC diagnostic pop
      break;
    }
    case KY_ERR_COMMON_OUTPUT_OPEN: {
      const char *path = va_arg(args, const char *);
      len = snprintf(buf, sizeof buf, "Unable to open the output file: %s", text(path));
      break;
    }
    case KY_ERR_COMMON_CFG_TAG: {
      const char *path = va_arg(args, const char *);
      const char *tag = va_arg(args, const char *);
      len = snprintf(buf, sizeof buf, "Error reading TAG of the .cfg file %s or TAG \"%8.8s\" unknown", text(path),
                     text(tag));
      break;
    }
    // Arguments are read in the order text, path, number but printed as number, path, text;
    // callers must pass them in the read order.
    case KY_ERR_COMMON_PROCESS: {
      const char *msg = va_arg(args, const char *);
      const char *path = va_arg(args, const char *);
      int number = va_arg(args, int);
      len = snprintf(buf, sizeof buf, "Error piv process number %d cfg %s: %s", number, text(path), text(msg));
      break;
    }
    default:
      break;
  }
  // Copies the terminated text only, which never exceeds MAX_CHAR bytes because snprintf cut it to
  // fit buf.
  if (dst) memcpy(dst, buf, strlen(buf) + 1);
  // snprintf reports the length the whole text would have had, so a len of MAX_CHAR or more means
  // the copy in dst was cut.
  return (len < 0 || len >= MAX_CHAR) ? KYLOG_ERR_TRUNCATED : 0;
}

int Err_SpivNoExitV(char *dst, int code, va_list args) {
  Transcript out(dst);
  switch (code) {
    case KY_ERR_SPIV_MAIN_CFG_OPEN: {
      const char *path = va_arg(args, const char *);
      out.write("Critical error");
      out.write("Error in opening the main configuration file:");
      out.write(text(path));
      // The logs are closed here, after the texts have reached the general log. Err_Spiv relies on
      // this and only flushes and ends the process.
      EndGestErr();
      return KY_ERR_SPIV_MAIN_CFG_OPEN;
    }
    case KY_ERR_SPIV_MAIN_CFG_TAG: {
      const char *path = va_arg(args, const char *);
      const char *tag = va_arg(args, const char *);
      out.write("Critical error");
      // Both texts end in their own line feed and write adds another, so the console and the log
      // show an empty line after them.
      if (tag)
        out.write(formatText("Reading TAG main cfg file %s or unidentified Tag %8.8s \n", text(path), tag));
      else
        out.write(formatText("Reading first element in the main cfg file%s \n", text(path)));
      EndGestErr();
      return KY_ERR_SPIV_MAIN_CFG_TAG;
    }
    case KY_ERR_SPIV_JOB_NAME: {
      int index = va_arg(args, int);
      const char *path = va_arg(args, const char *);
      out.write(formatText("Error in reading %d%c name of the file in the main configuration file %s", index,
                           static_cast<char>(248), text(path)));
      return 0;
    }
    default:
      break;
  }
  // Only codes of the common set reach Err_Comuni. args is still unread there, since no case above
  // consumed it. Any other code returns without printing.
  if (!IsErrComuni(code)) return KYLOG_ERR_UNKNOWN_CODE;
  char buf[MAX_CHAR];
  Err_Comuni(buf, code, args);
  out.write(buf);
  return 0;
}

int Err_SpivNoExit(char *dst, int code, ...) {
  va_list ap;
  va_start(ap, code);
  int r = Err_SpivNoExitV(dst, code, ap);
  va_end(ap);
  return r;
}

int Err_Spiv(int code, ...) {
  va_list ap;
  va_start(ap, code);
  // A NULL destination means nothing is collected. The caller's variadic arguments are forwarded
  // as one list.
  int r = Err_SpivNoExitV(nullptr, code, ap);
  va_end(ap);
  // For the two critical codes, stdout is flushed and the process ends with the code itself as its
  // exit status; the logs were already closed inside Err_SpivNoExitV.
  if (code == KY_ERR_SPIV_MAIN_CFG_OPEN || code == KY_ERR_SPIV_MAIN_CFG_TAG) {
    fflush(stdout);
    exit(code);
  }
  return r;
}

KY_EXTERN_C_END
