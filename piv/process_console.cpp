/* Kovra - engine driver: console default of the progress callback. */
#include <omp.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "core/kovra_version.h"
#include "core/kylog.h"
#include "piv/process.h"

namespace {

void say(const char *text) {
  char buf[MAX_CHAR];
  std::snprintf(buf, sizeof buf, "%s", text);
  VideoOut(buf);
}

/* Waits up to 'seconds' for a key other than 'Q'/'q'; EOF when none. */
int waitKeyNotQ(double seconds) {
  const double t0 = omp_get_wtime();
  while (omp_get_wtime() - t0 < seconds) {
    if (kbhit()) {
      const int k = _getchGnu();
      if (k == EOF) return EOF;
      if (std::toupper(k) != 'Q') return k;
    }
  }
  return EOF;
}

}  // namespace

KY_EXTERN_C_BEGIN

void Pausa(double seconds) {
  const double t0 = omp_get_wtime();
  while (omp_get_wtime() - t0 < seconds) {
  }
}

int OutConsole(Vok_Real value, int code, void *state) {
  (void)value;
  (void)code;
  /* Keys are read only from a terminal: a pipe, a file or a Python host
   * never block or lose their input here. */
  if (state == nullptr || !isatty(STDIN_FILENO) || !kbhit()) return 0;
  PIV_State *s = static_cast<PIV_State *>(state);
  const int key = _getchGnu();
  if (key == EOF) return 0;
  switch (std::toupper(key)) {
    case '?':
    case 'H':
      say("** Help Piv Brelm **");
      say("l     -> aggiorna i file log");
      say("t     -> Informazioni aggiuntive sui tempi");
      say("q     -> Esci");
      say("? o h -> Questa schermata");
      Pausa(1.0);
      break;
    case 'L':
      FlushErr();
      break;
    case 'Q': {
      say(" Sei sicuro di volere uscire (y=si)?");
      const int k = waitKeyNotQ(2.0);
      if (k == 'Y' || k == 'y') {
        say("Attendere il completamento dei cicli necessari ");
        s->FlagStop = 1;
      } else {
        say("Si riprende l'elaborazione ");
        if (k == 'L' || k == 'l') FlushErr();
      }
      break;
    }
    case 'T':
      s->FlagTempi = !s->FlagTempi;
      break;
    case 'V':
      say(Version(MOD_Kovra));
      say(Version(MOD_PIV));
      say("Built " __DATE__);
      Pausa(1.0);
      break;
    default:
      break;
  }
  return 0;
}

KY_EXTERN_C_END
