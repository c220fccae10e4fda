/* Texts of the stereo runs: Err_Disparity and the common-zone corner text. */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/kovra_lock.h"
#include "core/kylog.h"
#include "stereo/stereo.h"

namespace {

/* The process-wide buffer of Err_Disparity. */
char gErrDisparity[MAX_CHAR];

// Maps a null argument to an empty text, so no %s in compose ever receives a null pointer.
const char *orEmpty(const char *s) { return s ? s : ""; }

/* Continuations of the configuration-check texts (code -4018), sub-codes
 * -1 .. -11. */
constexpr const char *kCfgChecks[] = {
    "Il valore per il metodo di raddrizzamento non e' corretto",
    "La modalita' salvataggio immagini raddrizzate puo' essere 1 o 2",
    "Il Numero dell'ultima immagine da processare deve essere maggiore del numero della prima!!!!",
    "Il Numero di cifre nel nome delle immagini deve essere max 10",
    "Il Flag per il tipo di file di output deve essere 0 o 1",
    "Il Flag per scrivere l'output deve essere 0 o 1",
    "Le dimensioni dell'immagine da elaborare risultano essere negative",
    "Il Flag per l'immagine da processare deve essere 0, 1 o 2",
    "Il Flag per le statistiche deve essere 0 o 1",
    "La risoluzione in pixel non ha senso in questo tipo di processo",
    "Lo sfasamento non puo' essere uguale a 0",
};

// Accepts the seven codes that compose writes itself, plus any code IsErrComuni accepts;
// Err_Disparity refuses every other code before it touches the shared buffer.
bool isDisparityCode(int code) {
  switch (code) {
    case -4012: case -4013: case -4015: case -4016: case -4018: case -4019: case -4020:
      return true;
    default:
      return IsErrComuni(code) != 0;
  }
}

/* Composes the text of a known code into buf (MAX_CHAR bytes). */
void compose(char *buf, int code, va_list ap) {
  // Each case reads its variadic arguments in order, so the caller must pass exactly those types.
  // -4016 reads none. -4018 reads an int sub-code and then a name. The other own codes read one
  // string.
  switch (code) {
    case -4012:
      std::snprintf(buf, MAX_CHAR, "Error opening calibration file %s", orEmpty(va_arg(ap, const char *)));
      break;
    case -4013:
      std::snprintf(buf, MAX_CHAR, "Error opening output file in dir:\n%s", orEmpty(va_arg(ap, const char *)));
      break;
    case -4015:
      std::snprintf(buf, MAX_CHAR, "Errore funzione di mappatura non prevista: File cfg  %s",
                    orEmpty(va_arg(ap, const char *)));
      break;
    case -4016:
      std::snprintf(buf, MAX_CHAR, "Error inverting mapping function ");
      break;
    case -4018: {
      const int sub = va_arg(ap, int);
      const char *name = orEmpty(va_arg(ap, const char *));
      // n is 11 here, so sub -1 selects kCfgChecks[0] and sub -11 selects kCfgChecks[10]; for
      // example sub -3 gives index 2. Zero, a positive value or -12 falls to the unknown text,
      // which carries only the file name.
      const int n = (int)(sizeof(kCfgChecks) / sizeof(kCfgChecks[0]));
      if (sub <= -1 && sub >= -n)
        std::snprintf(buf, MAX_CHAR, "Errore nel file di configurazione %s\n %s", name, kCfgChecks[-sub - 1]);
      else
        std::snprintf(buf, MAX_CHAR, "Errore Sconosciuto %s\n ", name);
      break;
    }
    case -4019:
      std::snprintf(buf, MAX_CHAR, "%s - Neanche un campo buono trovato", orEmpty(va_arg(ap, const char *)));
      break;
    case -4020:
      std::snprintf(buf, MAX_CHAR,
                    "%s - The number of independent points should be larger than 10 and at least 2 "
                    "point per direction",
                    orEmpty(va_arg(ap, const char *)));
      break;
    default:
      // Reached only for codes that isDisparityCode let through by way of IsErrComuni; Err_Comuni
      // gets the rest of the argument list.
      Err_Comuni(buf, code, ap);
      break;
  }
}

/* Appends printf text to dst (MAX_CHAR bytes) within the room left. */
void appendf(char *dst, const char *fmt, ...) {
  const size_t len = std::strlen(dst);
  // dst must be a terminated string inside a MAX_CHAR buffer. When it is already full, nothing is
  // added. Otherwise vsnprintf truncates the text so it ends inside the room left.
  if (len + 1 >= MAX_CHAR) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(dst + len, MAX_CHAR - len, fmt, ap);
  va_end(ap);
}

}  // namespace

KY_EXTERN_C_BEGIN

int Err_Disparity(char *dst, int code, ...) {
  // The code is checked before the guard and the clear, so an unknown code leaves gErrDisparity as
  // it was.
  if (!isDisparityCode(code)) return STEREO_ERR_UNKNOWN_CODE;
  // The guard lives until return and so covers both the composition into the shared buffer and the
  // copy out of it.
  KyLockGuard guard;
  va_list ap;
  va_start(ap, code);
  gErrDisparity[0] = '\0';
  compose(gErrDisparity, code, ap);
  va_end(ap);
  // A null dst keeps the text only in gErrDisparity. Otherwise dst needs strlen + 1 bytes, which
  // can be up to MAX_CHAR.
  if (dst) std::memcpy(dst, gErrDisparity, std::strlen(gErrDisparity) + 1);
  return 0;
}

// Bits 0-3 of mask are camera 0 and bits 4-7 are camera 1; bit k of each nibble selects corner k.
// A zero mask returns without clearing str. str must be a MAX_CHAR buffer, because appendf assumes
// that size.
int ErrorZonaComune(datiproc *dp, int mask, char *str) {
  if (!dp || !str) return STEREO_ERR_NULL;
  if (mask == 0) return 0;
  str[0] = '\0';
  // Corner k is (cx[k], cy[k]): 0 = (xinf,yinf), 1 = (xinf,ysup), 2 = (xsup,yinf), 3 =
  // (xsup,ysup). For example, mask 0x21 reports corner 0 for camera 0 and corner 1 (xinf,ysup) for
  // camera 1.
  const float cx[4] = {dp->xinf, dp->xinf, dp->xsup, dp->xsup};
  const float cy[4] = {dp->yinf, dp->ysup, dp->yinf, dp->ysup};
  for (int c = 0; c < 2; ++c) {
    const int bits = (mask >> (4 * c)) & 15;
    if (!bits) continue;
    appendf(str, "******** Error at least a vertex of the common region is out of camera %d image: ", c);
    for (int k = 0; k < 4; ++k)
      if (bits & (1 << k)) appendf(str, "(x,y)=(%g,%g) ", (double)cx[k], (double)cy[k]);
    appendf(str, " *****\n");
  }
  return 0;
}

KY_EXTERN_C_END
