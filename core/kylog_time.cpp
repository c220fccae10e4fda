/* Kovra - duration texts (see core/kylog.h). */
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/kylog.h"

namespace {
/* Longest duration written: keeps the day count far inside long long. */
constexpr double kMaxSeconds = 1e15;
}  // namespace

KY_EXTERN_C_BEGIN

int DoubleSecToTime(char *dst, double s) {
  char buf[32];
  // The negated comparison also catches NaN, which fails every comparison. The next test caps
  // infinity the same way.
  if (!(s > 0.0)) {
    snprintf(buf, sizeof buf, "%02d:%02d.%03d", 0, 0, 0);
  } else {
    if (!(s < kMaxSeconds)) s = kMaxSeconds;
    // Example: 3725.5 s gives h 1, r 125.5, m 2 and sec 5.5, written "01h02:05". 75.25 s gives
    // "01:15.250". 90061 s gives h 25 and "1g01h01m".
    long long h = static_cast<long long>(s / 3600.0);
    double r = s - 3600.0 * static_cast<double>(h);
    int m = static_cast<int>(r / 60.0);
    if (h >= 24) {
      snprintf(buf, sizeof buf, "%lldg%02dh%02dm", h / 24, static_cast<int>(h % 24), m);
    } else {
      double sec = r - 60.0 * m;
      int k = static_cast<int>(sec);
      if (h < 1)
        snprintf(buf, sizeof buf, "%02d:%02d.%03d", m, k, static_cast<int>((sec - k) * 1000.0));
      else
        snprintf(buf, sizeof buf, "%02dh%02d:%02d", static_cast<int>(h), m, k);
    }
  }
  if (dst) memcpy(dst, buf, strlen(buf) + 1);
  return 0;
}

int TempoMancante(int first, int last, int current, char *text, double t0) {
  if (!text) return KYLOG_ERR_NO_ROOM;
  double elapsed = omp_get_wtime() - t0;
  /* No image done yet: no estimate. */
  double left = current == first ? 0.0
                                 : elapsed * static_cast<double>(last - current) / static_cast<double>(current - first);
  char tTot[32], tLeft[32];
  DoubleSecToTime(tTot, elapsed);
  DoubleSecToTime(tLeft, left);
  size_t used = strnlen(text, MAX_CHAR);
  // A text with no terminator within MAX_CHAR bytes cannot be extended.
  if (used >= MAX_CHAR) return KYLOG_ERR_NO_ROOM;
  char tail[96];
  int len = snprintf(tail, sizeof tail, " ttot=%s -**- Time to end=%s", tTot, tLeft);
  // The tail is appended only whole, terminator included, so text stays unchanged on failure.
  if (len < 0 || used + static_cast<size_t>(len) >= MAX_CHAR) return KYLOG_ERR_NO_ROOM;
  memcpy(text + used, tail, static_cast<size_t>(len) + 1);
  return 0;
}

KY_EXTERN_C_END
