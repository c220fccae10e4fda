/* Kovra - image file-name templates: expansion, analysis and texts. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/cfgreader.h"
#include "preproc/preproc.h"

namespace {

/* Appends to a MAX_CHAR name buffer; remembers when something did not fit
 * (the buffer then holds the part that fits, terminated). */
class NameBuf {
 public:
  explicit NameBuf(char *dst) : dst_(dst), len_(0) { dst_[0] = '\0'; }
  bool append(const char *text, size_t n) {
    if (n >= MAX_CHAR - len_) {
      const size_t room = MAX_CHAR - 1 - len_;
      memcpy(dst_ + len_, text, room);
      len_ += room;
      dst_[len_] = '\0';
      return false;
    }
    memcpy(dst_ + len_, text, n);
    len_ += n;
    dst_[len_] = '\0';
    return true;
  }
  bool append(const char *text) { return append(text, strlen(text)); }
  /* A number zero-padded to at least digits characters (digits < 1: no
   * padding). */
  bool number(int value, long digits) {
    char tmp[MAX_CHAR];
    const int k = digits >= 1 ? snprintf(tmp, sizeof tmp, "%0*d", (int)(digits < MAX_CHAR ? digits : MAX_CHAR), value)
                              : snprintf(tmp, sizeof tmp, "%d", value);
    if (k < 0 || (size_t)k >= sizeof tmp) {
      append(tmp, strlen(tmp));
      return false;
    }
    return append(tmp, (size_t)k);
  }

 private:
  char *dst_;
  size_t len_;
};

struct CodeText {
  int code;
  const char *text;
};

constexpr CodeText kImageNameTexts[] = {
    {0, ""},
    {NOMEIMG_NO_BRACKET, "No curly bracket found"},
    {NOMEIMG_UNCLOSED, "A curly bracket has been opened but not closed"},
    {NOMEIMG_BAD_HASH, "the sequence {# is not followed by either c or i"},
    {NOMEIMG_PARITY,
     "this is a time resolved sequence  but the number is not correct(odd for {|} or even for {|})"},
    {NOMEIMG_NO_BAR,
     "this is a time resolved sequence (or '|' not found) but the exposure is not correct esp = 1"},
    {NOMEIMG_NO_CAM, "the camera index is > 0 but {#c} is missing"},
    {NOMEIMG_EMPTY_A, "the exposure number is not correct i.e.esp = 0 for {|b}"},
    {NOMEIMG_EMPTY_B, "the exposure number is not correct i.e. esp=1 for {a|})"},
    {NOMEIMG_TOO_LONG, "the composed name is longer than the name buffer"},
};

/* The padding width of a "{#iN}" or "{#cN}" group: the text from first up
 * to the group's closing bracket, empty (no padding) or a whole decimal int
 * and nothing after it.  false for anything else (a fraction, letters, a
 * number beyond the int range), so that a width such as 99999999999 is not
 * taken as whatever a conversion wraps it to. */
bool padWidth(const char *first, const char *close, int *digits) {
  *digits = 0;
  if (first >= close) return true;
  char text[MAX_CHAR];
  const size_t n = (size_t)(close - first);
  if (n >= sizeof text) return false;
  memcpy(text, first, n);
  text[n] = '\0';
  const char *end = nullptr;
  const int r = LeggiCfgTestoInt(text, digits, &end);
  if (r == 0) return true; /* blanks only */
  return r == 1 && *end == '\0';
}

}  // namespace

char *strnchr(const char *s, int ch, size_t n) {
  const char c = (char)ch;
  for (size_t k = 0; k < n && s[k] != '\0'; ++k)
    if (s[k] == c) return const_cast<char *>(s + k);
  return nullptr;
}

char *revstrnchr(const char *begin, int ch, const char *from) {
  if (begin == nullptr || from == nullptr || from < begin) return nullptr;
  const char c = (char)ch;
  for (const char *p = from;; --p) {
    if (*p == c) return const_cast<char *>(p);
    if (p == begin) break;
  }
  return nullptr;
}

int checkBrackets(const char *root) {
  int n = 0;
  for (const char *p = root; *p; ++p) {
    if (*p == '{') ++n;
    if (*p == '}') --n;
  }
  return n;
}

int isTimeResolvedNomeImg(const char *root) {
  const char *bar = strchr(root, '|');
  if (bar == nullptr) return 3;
  if (bar == root || bar[-1] != '{') return 0;
  if (bar[1] == '}') return 1;
  if (bar[1] == '|') return 2;
  return 0;
}

int frameNomeImg(const char *root) {
  const char *bar = strchr(root, '|');
  if (bar == nullptr) return 0;
  if (bar == root || revstrnchr(root, '{', bar - 1) == nullptr) return NOMEIMG_BAD_HASH;
  const char *close = strchr(bar, '}');
  if (close == nullptr) return NOMEIMG_BAD_HASH;
  int mask = 0;
  if (bar[-1] != '{') mask |= 1;
  if (bar[1] != '}' && close[-1] != '|') mask |= 2;
  return mask;
}

int nomeImg(char *dst, const char *root, int imgNumber, int exposure, int camIndex, int camNumber, int flag) {
  NameBuf out(dst);
  int code = 0;
  bool camSeen = false, barSeen = false;
  const char *p = root;
  while (*p != '\0') {
    const char *open = strchr(p, '{');
    if (open == nullptr) {
      if (!out.append(p)) return NOMEIMG_TOO_LONG;
      if (p == root) code = NOMEIMG_NO_BRACKET;
      break;
    }
    /* the group ends at the first "}" after its "{" */
    const char *close = strchr(open + 1, '}');
    if (close == nullptr) {
      out.append(p, (size_t)(open - p));
      return NOMEIMG_UNCLOSED;
    }
    if (!out.append(p, (size_t)(open - p))) return NOMEIMG_TOO_LONG;
    if (open[1] == '#') {
      const char letter = open[2];
      int digits = 0;
      const bool known = letter == 'i' || letter == 'c';
      if (letter == 'c') camSeen = true;
      if (!known || !padWidth(open + 3, close, &digits)) {
        /* an unknown letter, or a width that is not a whole int: the
         * group gives no text and the name is reported as bad */
        code = NOMEIMG_BAD_HASH;
      } else if (letter == 'i') {
        if (imgNumber >= 0 && !out.number(imgNumber, digits)) return NOMEIMG_TOO_LONG;
      } else {
        if (!out.number(camNumber, digits)) return NOMEIMG_TOO_LONG;
      }
    } else {
      const char *a = open + 1;
      const char *bar = strnchr(a, '|', (size_t)(close - a));
      if (bar != nullptr) {
        barSeen = true;
        const size_t aLen = (size_t)(bar - a);
        const char *b = bar + 1;
        const size_t bLen = (size_t)(close - b);
        const bool singleBar = bLen == 1 && b[0] == '|';
        if (aLen == 0 && (bLen == 0 || singleBar)) {
          /* time-resolved marker: parity of the image number */
          if (flag == 0) {
            const bool odd = (imgNumber & 1) != 0;
            if ((bLen == 0 && !odd) || (singleBar && odd)) return NOMEIMG_PARITY;
          }
        } else if (exposure == 0) {
          if (aLen == 0) return NOMEIMG_EMPTY_A;
          if (!out.append(a, aLen)) return NOMEIMG_TOO_LONG;
        } else {
          if (bLen == 0 || singleBar) return NOMEIMG_EMPTY_B;
          if (!out.append(b, bLen)) return NOMEIMG_TOO_LONG;
        }
      }
    }
    p = close + 1;
  }
  if (camIndex >= 1 && !camSeen) return NOMEIMG_NO_CAM;
  if (exposure >= 1 && !barSeen) return NOMEIMG_NO_BAR;
  return code;
}

char *errorNomeImg(int code, char *dst) {
  for (const CodeText &t : kImageNameTexts)
    if (t.code == code) {
      snprintf(dst, MAX_CHAR, "%s", t.text);
      break;
    }
  return dst;
}
