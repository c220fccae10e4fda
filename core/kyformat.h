/* Bounded text formatting for the library's fixed-size buffers (internal
 * header, not part of the exported interface). */
#ifndef KOVRA_CORE_KYFORMAT_H
#define KOVRA_CORE_KYFORMAT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

/* printf-style formatting into dst of n bytes, never past its end: true
 * when the whole text fit (a cut text is still terminated), false when it
 * did not or the format failed. */
__attribute__((format(printf, 3, 4))) inline bool KyFormatInto(char *dst, size_t n,
                                                               const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int k = vsnprintf(dst, n, fmt, ap);
  va_end(ap);
  return k >= 0 && (size_t)k < n;
}

#endif  // KOVRA_CORE_KYFORMAT_H
