/* Kovra - configuration-file line readers (see core/cfgreader.h). */
#include "core/cfgreader.h"

#include <cstdlib>
#include <cstring>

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

/* Parses the scalar held in dum with fmt.  A conversion that matches
 * nothing fails; an empty or blank value succeeds with v unchanged. */
template <typename T>
bool parseScalar(const char *fmt, T *v) {
  T tmp{};
  int r = sscanf(dum, fmt, &tmp);
  if (r == 0) return false;
  if (r == 1 && v) *v = tmp;
  return true;
}

template <typename T>
int readScalar(FILE *f, const char *fmt, T *v) {
  int k = readValueLine(f);
  if (k < 0) return k;
  return parseScalar(fmt, v) ? k : -k;
}

/* Element conversion of the vector readers: P is the type parsed, T the
 * type stored. */
template <typename T, typename P>
bool parseElement(const char *fmt, T *out) {
  P tmp{};
  if (sscanf(dum1, fmt, &tmp) != 1) return false;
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

template <typename T, typename P>
int readVector(FILE *f, const char *fmt, T **vec, int *n) {
  int k = LeggiCfgVectHelper1(f);
  if (k < 0) return k;
  T *arr = nullptr;
  int count = 0, capacity = 0;
  if (nextToken()) {
    for (;;) {
      T value;
      if (!parseElement<T, P>(fmt, &value)) break;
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
  if (!f || !fgets(dum, MAX_CHAR, f)) return -1;
  unsigned char bytes[8] = {0};
  size_t len = strnlen(dum, sizeof bytes);
  memcpy(bytes, dum, len);
  if (tag) memcpy(tag, bytes, sizeof bytes);
  return 0;
}

int LeggiCfgInt(FILE *f, int *v) { return readScalar(f, "%d\n", v); }
int LeggiCfgDouble(FILE *f, double *v) { return readScalar(f, "%lf\n", v); }
int LeggiCfgLong(FILE *f, long *v) { return readScalar(f, "%ld\n", v); }
int LeggiCfgFloat(FILE *f, float *v) { return readScalar(f, "%g\n", v); }

int LeggiCfg_Vok_Real(FILE *f, Vok_Real *v) {
  int k = readValueLine(f);
  if (k < 0) return k;
  double d = 0.0;
  int r = sscanf(dum, "%lf\n", &d);
  if (r == 0) return -k;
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

int LeggiCfgVectInt(FILE *f, int **vec, int *n) { return readVector<int, int>(f, "%d ", vec, n); }
int LeggiCfgVectInt32(FILE *f, int32_t **vec, int *n) {
  return readVector<int32_t, int>(f, "%d ", vec, n);
}
int LeggiCfgVectDouble(FILE *f, double **vec, int *n) {
  return readVector<double, double>(f, "%lg ", vec, n);
}
int LeggiCfgVectFloat(FILE *f, float **vec, int *n) {
  return readVector<float, float>(f, "%g ", vec, n);
}
int LeggiCfgVectVok_Real(FILE *f, Vok_Real **vec, int *n) {
  return readVector<Vok_Real, double>(f, "%lg ", vec, n);
}

int LeggiCfgVectHelper2(void **vec) {
  if (!pdum || trailingIsBlank()) return 0;
  if (vec) {
    free(*vec);
    *vec = nullptr;
  }
  return -1;
}

int LeggiCfgIsFinalPlus(void) {
  size_t len = strnlen(dum, MAX_CHAR);
  return (len + 1 < MAX_CHAR && dum[len + 1] == '+') ? 1 : 0;
}

int LeggiCfgIntBuffer(int *v) {
  char *comma = strchr(dum, ',');
  if (!comma) return -1;
  *comma = '\0';
  pdum = comma;
  return parseScalar("%d\n", v) ? 1 : -1;
}

int LeggiCfgDoubleBuffer(double *v) {
  char *comma = strchr(dum, ',');
  if (!comma) return -1;
  *comma = '\0';
  pdum = comma;
  return parseScalar("%lf\n", v) ? 1 : -1;
}

KY_EXTERN_C_END
