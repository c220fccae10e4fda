/* Kovra - log files and message sinks (see core/kylog.h). */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/kylog.h"

KY_EXTERN_C_BEGIN
FILE *LogFileGen = nullptr;
FILE *LogFileProve = nullptr;
time_t OraLoc = 0;
KY_EXTERN_C_END

namespace {

// This is how every sink writes a NULL text as the empty text.
const char *text(const char *s) { return s ? s : ""; }

/* The standard library's text of the local time of OraLoc (ends in '\n'). */
void stampText(char (&buf)[64]) {
  // ctime_r fills buf with a text ending in a line feed. If it fails, "?\n" is used instead, so
  // the stamp lines written from it still end their line.
  if (!ctime_r(&OraLoc, buf)) snprintf(buf, sizeof buf, "?\n");
}

/* Opens one log for appending; on failure composes the message of
 * InitGestErr into msg. */
FILE *openLog(const char *path, char *msg) {
  // A NULL path counts as a failure to open; the message then names the empty path.
  FILE *f = path ? fopen(path, "a") : nullptr;
  if (!f && msg)
    snprintf(msg, MAX_CHAR, "\nErrore critico\n\nNon è possibile aprire il file di log%s\n", text(path));
  return f;
}

// Resets the pointer even when it was already NULL, so sinks skip the closed log. No stamp is
// written.
void closeQuietly(FILE *&f) {
  if (f) fclose(f);
  f = nullptr;
}

}  // namespace

KY_EXTERN_C_BEGIN

int InitGestErrNoExit(const char *genPath, const char *runPath, const char *header, char *msg) {
  char local[MAX_CHAR];
  // A local buffer stands in when msg is NULL, so openLog always has somewhere to put the failure
  // text.
  char *out = msg ? msg : local;
  out[0] = '\0';
  closeQuietly(LogFileGen);
  closeQuietly(LogFileProve);

  char stamp[64];
  LogFileGen = openLog(genPath, out);
  if (!LogFileGen) return KYLOG_ERR_LOG_OPEN;
  // The time is taken once, after the general log opens, and the same stamp is reused for the run
  // log, so both opening lines carry the same time.
  OraLoc = time(nullptr);
  stampText(stamp);
  if (header && header[0]) {
    fprintf(LogFileGen, "** %s\n", header);
    printf("** %s\n", header);
  }
  fprintf(LogFileGen, "---------  %s", stamp);

  LogFileProve = openLog(runPath, out);
  if (!LogFileProve) {
    // The general log keeps its opening stamp but gets no closing one. It is closed so that no log
    // stays open after a failure.
    closeQuietly(LogFileGen);
    return KYLOG_ERR_LOG_OPEN;
  }
  fprintf(LogFileProve, "--------- %s", stamp);
  return 0;
}

int InitGestErr(const char *genPath, const char *runPath, const char *header) {
  char msg[MAX_CHAR];
  if (InitGestErrNoExit(genPath, runPath, header, msg) < 0) {
    fputs(msg, stdout);
    fflush(stdout);
    exit(-1);
  }
  return 0;
}

int EndGestErr(void) {
  OraLoc = time(nullptr);
  char stamp[64];
  stampText(stamp);
  FILE *logs[2] = {LogFileGen, LogFileProve};
  // The globals are cleared before the stamps and closes, so both logs count as not open even when
  // a close fails.
  LogFileGen = nullptr;
  LogFileProve = nullptr;
  if (logs[0]) fprintf(logs[0], "---------  %s", stamp);
  if (logs[1]) fprintf(logs[1], "--------- %s", stamp);
  for (FILE *f : logs)
    if (f && fclose(f) != 0) printf("\nNon è possibile chiudere il file di log\n");
  return 0;
}

int FlushErr(void) {
  // Each flush's result overwrites r, so the general log's result is the one returned when it is
  // open.
  int r = fflush(stdout);
  if (LogFileProve) r = fflush(LogFileProve);
  if (LogFileGen) r = fflush(LogFileGen);
  return r;
}

int VideoOut(char *s) {
  printf("%s\n", text(s));
  return 0;
}

int VideoOutNOLF(char *s) {
  fputs(text(s), stdout);
  return 0;
}

int VideoOutFlag(char *s, int f) {
  if (f == 0) printf("%s\n", text(s));
  return 0;
}

int LogGenOut(char *s) {
  if (FILE *log = LogFileGen) fprintf(log, "%s\n", text(s));
  return 0;
}

int Video_e_LogGenOut(char *s) {
  printf("%s\n", text(s));
  return LogGenOut(s);
}

int LogProveOut(char *s) {
  if (FILE *log = LogFileProve) fprintf(log, "%s\n", text(s));
  return 0;
}

int LogProveOutFlag(char *s, int f) {
  if (f == 0) LogProveOut(s);
  return 0;
}

int Video_e_LogProveOut(char *s) {
  printf("%s\n", text(s));
  return LogProveOut(s);
}

int Video_e_LogProveOutNOLF(char *s) {
  fputs(text(s), stdout);
  if (FILE *log = LogFileProve) fputs(text(s), log);
  return 0;
}

int Video_e_LogProveOutFlag(char *s, int f) {
  if (!(f & 1)) printf("%s\n", text(s));
  if (!(f & 2)) LogProveOut(s);
  return 0;
}

KY_EXTERN_C_END
