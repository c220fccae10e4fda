/* Kovra - raw keyboard input of the console progress output (see
 * core/kylog.h). */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "core/kylog.h"

namespace {
/* Terminal attributes of the standard input saved while a key is read raw. */
struct termios savedTerm;
}  // namespace

KY_EXTERN_C_BEGIN

int kbhit(void) {
  /* Without a terminal there is no key to wait for, and no terminal state
   * to change (CI, Python hosts, redirected input). */
  if (!isatty(STDIN_FILENO)) return 0;
  struct termios oldt, newt;
  if (tcgetattr(STDIN_FILENO, &oldt) != 0) return 0;
  newt = oldt;
  newt.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &newt);
  int oldf = fcntl(STDIN_FILENO, F_GETFL, 0);
  if (oldf != -1) fcntl(STDIN_FILENO, F_SETFL, oldf | O_NONBLOCK);
  int ch = getchar();
  tcsetattr(STDIN_FILENO, TCSANOW, &oldt);
  if (oldf != -1) fcntl(STDIN_FILENO, F_SETFL, oldf);
  if (ch != EOF) {
    ungetc(ch, stdin);
    return 1;
  }
  clearerr(stdin);
  return 0;
}

int _getchGnu(void) {
  if (!isatty(STDIN_FILENO)) return EOF;
  if (tcgetattr(STDIN_FILENO, &savedTerm) != 0) return EOF;
  struct termios raw = savedTerm;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  int ch = getchar();
  setvbuf(stdin, nullptr, _IONBF, 0);
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerm);
  if (ch == EOF) {
    clearerr(stdin);
    return EOF;
  }
  return static_cast<signed char>(ch);
}

int WaitForErr(int n, int *counter, char *name) {
  if (!counter) return 0;
  --*counter;
  sleep(1);
  if (*counter != 0) return 0;
  printf("Tried to save/read: %s \n%d times\n     Press s to stop any other to retry\n", name ? name : "", n + 1);
  fflush(stdout);
  int key = _getchGnu();
  /* No key can be read without a terminal: stop rather than retry forever. */
  if (key != 's' && key != EOF) *counter = n;
  return 0;
}

KY_EXTERN_C_END
