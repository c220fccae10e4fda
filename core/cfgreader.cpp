/* Kovra - configuration-file line readers (see core/cfgreader.h). */
#include "core/cfgreader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

KY_EXTERN_C_BEGIN
char dum[MAX_CHAR];
char dum1[MAX_CHAR];
char *pdum = nullptr;
KY_EXTERN_C_END

namespace {

/* Reads the next line that is not a comment ('%' first) into dum.  Returns
 * the count k of lines read, -(k + 1) at end of file, -1 without a file. */
int readNonComment(FILE *f) {
  if (!f) return -1;
  int k = 0;
  do {
    if (!fgets(dum, MAX_CHAR, f)) return -(k + 1);
    ++k;
  } while (dum[0] == '%');
  return k;
}

/* Reads the next value line into dum, skipping and counting comment lines,
 * and cuts it at its first comma (pdum is left on the cut).  Returns the
 * line count k, -k when the line has no comma, -(k + 1) at end of file. */
int readValueLine(FILE *f) {
  const int k = readNonComment(f);
  if (k < 0) return k;
  char *comma = strchr(dum, ',');
  pdum = comma;
  if (!comma) return -k;
  *comma = '\0';
  return k;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* A number must end the text or be followed by a blank; "1O000", "3.5" for
 * an integer or "0x7f" are not numbers. */
bool endsNumber(const char *p) { return *p == '\0' || isBlank(*p); }

/* Integers: an optional sign and decimal digits, in the range of T. */
template <typename T>
int parseIntText(const char *text, T *v, const char **end) {
  const char *p = text;
  while (isBlank(*p)) ++p;
  if (!*p) return 0;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return CFGREAD_ERR_NUMBER;
  // Magnitude limit: |min| for a negative value, max for a positive one.
  const unsigned long long limit = neg ? 0ULL - static_cast<unsigned long long>(std::numeric_limits<T>::min())
                                       : static_cast<unsigned long long>(std::numeric_limits<T>::max());
  unsigned long long mag = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (mag > (limit - d) / 10) return CFGREAD_ERR_NUMBER;  // out of range of the destination
    mag = mag * 10 + d;
  }
  if (!endsNumber(p)) return CFGREAD_ERR_NUMBER;
  // -(mag - 1) - 1 reaches the minimum of T without overflowing.
  if (v) *v = !neg ? static_cast<T>(mag) : mag == 0 ? T(0) : static_cast<T>(-static_cast<T>(mag - 1) - 1);
  if (end) *end = p;
  return 1;
}

/* Integer elements of a vector: as parseIntText, but a plain decimal
 * fraction keeps its whole part ("[1.5 2.5]" gives 1 and 2, as the vector
 * readers always have); an exponent, a letter or a second point is still no
 * number. */
template <typename T>
int parseIntElement(const char *text, T *v, const char **end) {
  const int r = parseIntText(text, v, end);
  if (r != CFGREAD_ERR_NUMBER) return r;
  const char *p = text;
  while (isBlank(*p)) ++p;
  const char *start = p;
  if (*p == '+' || *p == '-') ++p;
  const char *digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits || *p != '.') return CFGREAD_ERR_NUMBER;
  const char *q = p + 1;
  while (*q >= '0' && *q <= '9') ++q;
  if (!endsNumber(q)) return CFGREAD_ERR_NUMBER;
  const std::string whole(start, p);
  if (parseIntText(whole.c_str(), v, nullptr) != 1) return CFGREAD_ERR_NUMBER;
  if (end) *end = q;
  return 1;
}

/* Length of the decimal floating-point number at p ([sign] digits [.
 * digits] [e [sign] digits], at least one mantissa digit), 0 when there is
 * none.  Hexadecimal numbers and the nan/inf texts are not numbers here. */
size_t decimalLength(const char *p) {
  const char *q = p;
  if (*q == '+' || *q == '-') ++q;
  size_t digits = 0;
  while (*q >= '0' && *q <= '9') ++q, ++digits;
  if (*q == '.') {
    ++q;
    while (*q >= '0' && *q <= '9') ++q, ++digits;
  }
  if (digits == 0) return 0;
  if (*q == 'e' || *q == 'E') {
    const char *e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      q = e;
    }
  }
  return static_cast<size_t>(q - p);
}

template <typename T>
T toReal(const char *p, char **stop);
template <>
double toReal<double>(const char *p, char **stop) {
  return strtod(p, stop);
}
template <>
float toReal<float>(const char *p, char **stop) {
  return strtof(p, stop);
}

/* Reals: a decimal number, finite in T (a value that overflows T is not a
 * number of T; one that underflows is taken as the conversion gives it). */
template <typename T>
int parseRealText(const char *text, T *v, const char **end) {
  const char *p = text;
  while (isBlank(*p)) ++p;
  if (!*p) return 0;
  const size_t len = decimalLength(p);
  if (len == 0 || !endsNumber(p + len)) return CFGREAD_ERR_NUMBER;
  char *stop = nullptr;
  const T x = toReal<T>(p, &stop);
  if (stop != p + len || !std::isfinite(x)) return CFGREAD_ERR_NUMBER;
  if (v) *v = x;
  if (end) *end = p + len;
  return 1;
}

/* Reals parsed as doubles and stored as Vok_Real: the value must also be
 * finite in single precision. */
int parseDoubleForReal(const char *text, double *v, const char **end) {
  double d = 0.0;
  const char *stop = nullptr;
  const int r = parseRealText<double>(text, &d, &stop);
  if (r == 1) {
    if (!std::isfinite(static_cast<Vok_Real>(d))) return CFGREAD_ERR_NUMBER;
    if (v) *v = d;
    if (end) *end = stop;
  }
  return r;
}

/* The scalar held in dum: a number stores the value, an empty or blank
 * value succeeds with v unchanged, anything else fails. */
template <typename T, typename Parse>
bool parseScalar(Parse parse, T *v) {
  return parse(dum, v, nullptr) >= 0;
}

template <typename T, typename Parse>
int readScalar(FILE *f, Parse parse, T *v) {
  int k = readValueLine(f);
  if (k < 0) return k;
  return parseScalar(parse, v) ? k : -k;
}

/* Element conversion of the vector readers: the whole token must be a
 * number; P is the type parsed, T the type stored. */
template <typename T, typename P, typename Parse>
bool parseElement(Parse parse, T *out) {
  P tmp{};
  if (parse(dum1, &tmp, nullptr) != 1) return false;
  *out = static_cast<T>(tmp);
  return true;
}

/* Reads the next blank-separated token from pdum into dum1. */
bool nextToken() { return sscanf(pdum, "%1023s", dum1) == 1; }

/* Moves pdum over blanks and tabs; true when the rest of the cut line is
 * empty. */
bool trailingIsBlank() {
  while (*pdum == ' ' || *pdum == '\t') ++pdum;
  return *pdum == '\0';
}

template <typename T, typename P, typename Parse>
int readVector(FILE *f, Parse parse, T **vec, int *n) {
  int k = LeggiCfgVectHelper1(f);
  if (k < 0) return k;
  T *arr = nullptr;
  int count = 0, capacity = 0;
  if (nextToken()) {
    for (;;) {
      T value;
      if (!parseElement<T, P>(parse, &value)) break;
      if (count == capacity) {
        T *grown = static_cast<T *>(realloc(arr, sizeof(T) * static_cast<size_t>(capacity + 5)));
        if (!grown) {
          free(arr);
          return -k;
        }
        arr = grown;
        capacity += 5;
      }
      arr[count++] = value;
      pdum = strstr(pdum, dum1) + strlen(dum1);
      if (!nextToken()) break;
    }
  }
  if (n) *n = count;
  if (vec) *vec = arr;
  if (!trailingIsBlank()) {
    free(arr);
    if (vec) *vec = nullptr;
    return -k;
  }
  if (!vec) free(arr);
  return k;
}

}  // namespace

KY_EXTERN_C_BEGIN

int LeggiCfgTag(FILE *f, uint64_t *tag) {
  if (!f || !fgets(dum, MAX_CHAR, f)) return CFGREAD_ERR_EOF;
  unsigned char bytes[8] = {0};
  size_t len = strnlen(dum, sizeof bytes);
  memcpy(bytes, dum, len);
  if (tag) memcpy(tag, bytes, sizeof bytes);
  return 0;
}

int LeggiCfgTestoInt(const char *text, int *v, const char **end) {
  return text ? parseIntText<int>(text, v, end) : CFGREAD_ERR_NUMBER;
}
int LeggiCfgTestoLong(const char *text, long *v, const char **end) {
  return text ? parseIntText<long>(text, v, end) : CFGREAD_ERR_NUMBER;
}
int LeggiCfgTestoDouble(const char *text, double *v, const char **end) {
  return text ? parseRealText<double>(text, v, end) : CFGREAD_ERR_NUMBER;
}
int LeggiCfgTestoFloat(const char *text, float *v, const char **end) {
  return text ? parseRealText<float>(text, v, end) : CFGREAD_ERR_NUMBER;
}

int LeggiCfgInt(FILE *f, int *v) { return readScalar(f, parseIntText<int>, v); }
int LeggiCfgDouble(FILE *f, double *v) { return readScalar(f, parseRealText<double>, v); }
int LeggiCfgLong(FILE *f, long *v) { return readScalar(f, parseIntText<long>, v); }
int LeggiCfgFloat(FILE *f, float *v) { return readScalar(f, parseRealText<float>, v); }

int LeggiCfg_Vok_Real(FILE *f, Vok_Real *v) {
  int k = readValueLine(f);
  if (k < 0) return k;
  double d = 0.0;
  const int r = parseDoubleForReal(dum, &d, nullptr);
  if (r < 0) return -k;
  if (r == 1 && v) *v = static_cast<Vok_Real>(d);
  return k;
}

int LeggiCfgStringa(FILE *f, char *dst) {
  int k = readValueLine(f);
  if (k < 0) return k;
  if (dst) memcpy(dst, dum, strlen(dum) + 1);
  return k;
}

int LeggiCfgSaltaLinea(FILE *f) { return readValueLine(f); }
int LeggiCfgHelper1(FILE *f) { return readValueLine(f); }

int LeggiCfgVectHelper1(FILE *f) {
  const int k = readNonComment(f);
  if (k < 0) return k;
  char *comma = strchr(dum, ',');
  if (!comma) return -k;
  char *close = strchr(dum, ']');
  if (!close || close > comma) return -k;
  *close = '\0';
  char *plus = strchr(dum, '+');
  if (plus) {
    *plus = '\0';
    plus[1] = '+'; /* plus < close, so plus + 1 <= close stays in the line */
  }
  char *open = strchr(dum, '[');
  if (!open) return -k;
  pdum = open + 1;
  return k;
}

int LeggiCfgVectInt(FILE *f, int **vec, int *n) { return readVector<int, int>(f, parseIntElement<int>, vec, n); }
int LeggiCfgVectInt32(FILE *f, int32_t **vec, int *n) {
  return readVector<int32_t, int32_t>(f, parseIntElement<int32_t>, vec, n);
}
int LeggiCfgVectDouble(FILE *f, double **vec, int *n) {
  return readVector<double, double>(f, parseRealText<double>, vec, n);
}
int LeggiCfgVectFloat(FILE *f, float **vec, int *n) {
  return readVector<float, float>(f, parseRealText<float>, vec, n);
}
int LeggiCfgVectVok_Real(FILE *f, Vok_Real **vec, int *n) {
  return readVector<Vok_Real, double>(f, parseDoubleForReal, vec, n);
}

int LeggiCfgVectHelper2(void **vec) {
  if (!pdum || trailingIsBlank()) return 0;
  if (vec) {
    free(*vec);
    *vec = nullptr;
  }
  return CFGREAD_ERR_TRAILING;
}

int LeggiCfgIsFinalPlus(void) {
  size_t len = strnlen(dum, MAX_CHAR);
  return (len + 1 < MAX_CHAR && dum[len + 1] == '+') ? 1 : 0;
}

int LeggiCfgIntBuffer(int *v) {
  char *comma = strchr(dum, ',');
  if (!comma) return CFGREAD_ERR_VALUE;
  *comma = '\0';
  pdum = comma;
  return parseScalar(parseIntText<int>, v) ? 1 : CFGREAD_ERR_VALUE;
}

int LeggiCfgDoubleBuffer(double *v) {
  char *comma = strchr(dum, ',');
  if (!comma) return CFGREAD_ERR_VALUE;
  *comma = '\0';
  pdum = comma;
  return parseScalar(parseRealText<double>, v) ? 1 : CFGREAD_ERR_VALUE;
}

KY_EXTERN_C_END
