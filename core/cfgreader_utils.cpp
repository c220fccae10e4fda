/* Kovra - vector utilities of the configuration readers, numbered names and
 * the output-directory probe (see core/cfgreader.h). */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cfgreader.h"

namespace {

/* Byte size of n elements of elemSize bytes; false when it cannot be
 * represented or an argument is not positive. */
bool blockSize(int n, int elemSize, size_t *bytes) {
  if (n < 1 || elemSize < 1) return false;
  size_t a = static_cast<size_t>(n), b = static_cast<size_t>(elemSize);
  if (a > static_cast<size_t>(-1) / b) return false;
  *bytes = a * b;
  return true;
}

/* Resizes *vec to n elements; false (and *vec intact) on failure. */
bool resize(void **vec, int n, int elemSize) {
  size_t bytes = 0;
  if (!vec || !blockSize(n, elemSize, &bytes)) return false;
  void *p = realloc(*vec, bytes);
  if (!p) return false;
  *vec = p;
  return true;
}

char *elem(void *base, int i, int elemSize) {
  return static_cast<char *>(base) + static_cast<size_t>(i) * static_cast<size_t>(elemSize);
}

}  // namespace

KY_EXTERN_C_BEGIN

int copiaInVectInt(int **vec, int value, int n, const int *src) {
  void *p = vec ? *vec : nullptr;
  if (!vec || !resize(&p, n, static_cast<int>(sizeof(int)))) return CFGREAD_ERR_VECTOR;
  *vec = static_cast<int *>(p);
  if (src)
    memcpy(*vec, src, sizeof(int) * static_cast<size_t>(n));
  else
    (*vec)[0] = value;
  return n;
}

int copiaInVect(void **vec, int nCopy, int nNew, int elemSize, const void *src) {
  if (!resize(vec, nNew, elemSize)) return CFGREAD_ERR_VECTOR;
  if (src && nCopy >= 1 && nCopy <= nNew)
    memcpy(*vec, src, static_cast<size_t>(nCopy) * static_cast<size_t>(elemSize));
  return nNew;
}

int allAndCopiaInVect(void **vec, int n, int elemSize, const void *value) {
  if (n < 1) return n;
  if (!value || !resize(vec, n, elemSize)) return CFGREAD_ERR_VECTOR;
  for (int i = 0; i < n; ++i) memcpy(elem(*vec, i, elemSize), value, static_cast<size_t>(elemSize));
  return n;
}

int extendVect(void **vec, int n, int nNew, int elemSize) {
  if (n < 1) return CFGREAD_ERR_EMPTY_VECTOR;
  if (nNew <= n) return n;
  if (!vec || !*vec || !resize(vec, nNew, elemSize)) return CFGREAD_ERR_VECTOR;
  const char *last = elem(*vec, n - 1, elemSize);
  for (int i = n; i < nNew; ++i) memcpy(elem(*vec, i, elemSize), last, static_cast<size_t>(elemSize));
  return nNew;
}

int copyLastElemInVect(void **vec, int n, const void *marker, int elemSize) {
  if (!vec || !*vec) return CFGREAD_ERR_VECTOR;
  if (n < 2) return 0;
  if (!marker || elemSize < 1) return CFGREAD_ERR_VECTOR;
  const size_t sz = static_cast<size_t>(elemSize);
  for (int i = 1; i < n; ++i) {
    if (memcmp(elem(*vec, i, elemSize), marker, sz) != 0) continue;
    const char *prev = elem(*vec, i - 1, elemSize);
    for (int j = i; j < n; ++j) memcpy(elem(*vec, j, elemSize), prev, sz);
    break;
  }
  return 0;
}

int CreaNumero(int n, int digits, char *out) {
  if (out) out[0] = '\0';
  if (n < 0) return CFGREAD_ERR_NEGATIVE;
  /* An int never needs more than 10 digits; a wider field is refused, so
   * that the text written never exceeds 11 bytes whatever digits says. */
  if (digits > 10) return CFGREAD_ERR_DIGITS;
  int count = 1;
  for (int m = n; m >= 10; m /= 10) ++count;
  if (count > digits) return CFGREAD_ERR_DIGITS;
  if (!out) return 0;
  snprintf(out, static_cast<size_t>(digits) + 1, "%0*d", digits, n);
  return 0;
}

int checkDir(const char *dir) {
  if (!dir) return 1;
  char name[MAX_CHAR];
  int len = snprintf(name, sizeof name, "%sdelmeple.ase", dir);
  /* A cut probe name would name some other file, which would then be
   * overwritten and removed: refuse it. */
  if (len < 0 || len >= MAX_CHAR) return 1;
  FILE *f = fopen(name, "w");
  if (!f) return 1;
  fclose(f);
  remove(name);
  return 0;
}

KY_EXTERN_C_END
