/* Kovra - the batch dispatcher: logs, top file and job dispatch. */
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "batch/tpiv.h"
#include "core/kovra_version.h"
#include "core/cfgreader.h"
#include "core/imgio.h"
#include "core/kyformat.h"
#include "core/kylog.h"
#include "batch/pivbatch.h"
#include "preproc/preproc.h"
#include "stereo/disparity.h"
#include "stereo/reconstruction.h"
#include "batch/disparity_runs.h"
#include "batch/reconstruction_runs.h"
#include "batch/imgpreproc.h"

namespace {

/* Every run has this form: configuration path in, 0 or a negative code
 * out with its text left in the MAX_CHAR buffer. */
typedef int (*JobRun)(const char *cfgPath, char *text);

struct JobKind {
  int number;
  JobRun run;
};

/* Job numbers and their runs. */
constexpr JobKind kJobs[] = {
    {2, piv},
    {10002, piv},
    {5, Disparity},
    {10005, DisparityAvgCorr},
    {10006, DisparityAvgCorr},
    {8, RedozeVUD},
    {10008, RedozeVUD},
    {9, Soloff},
    {10009, Soloff},
    {100001, imgPreProc},
};

constexpr const char *kBox =
    "************************************************\n"
    "*                                              *\n"
    "*        3D Disabled                           *\n"
    "*                                              *\n"
    "************************************************";

/* Version texts of the version block. */
constexpr const char *kCredit1 = "The Kovra developers (2024-2026) - Kovra project\n";
constexpr const char *kCredit2 = "The Kovra stereo team (2025-2026) - Kovra project\n";
constexpr const char *kCredit3 = "The Kovra calibration team (2025-2026) - Kovra project\n";
constexpr const char *kCredit4 = "The Kovra tracking team (2025-2026) - Kovra project\n";

enum Prefix { PREFIX_NONE, PREFIX_SP, PREFIX_KYTR, PREFIX_KY, PREFIX_IMPR };

/* The job number of a tag (8 characters); PREFIX_NONE when no prefix fits. */
Prefix job_number(const char tag[8], int *number) {
  struct {
    const char *text;
    size_t len;
    int digits;
    int offset;
    Prefix prefix;
  } constexpr kPrefixes[] = {
      {"%SP", 3, 5, 0, PREFIX_SP},
      {"%KyTR", 5, 3, 0, PREFIX_KYTR},
      {"%Ky", 3, 5, 0, PREFIX_KY},
      {"%IMPR", 5, 3, 100000, PREFIX_IMPR},
  };
  for (const auto &p : kPrefixes) {
    if (memcmp(tag, p.text, p.len) != 0) continue;
    char digits[8] = {0};
    memcpy(digits, tag + p.len, (size_t)p.digits);
    // The digits must be a whole number ("%Ky0002x" names no job).
    int n = 0;
    if (LeggiCfgTestoInt(digits, &n, nullptr) != 1) return PREFIX_NONE;
    *number = n + p.offset;
    return p.prefix;
  }
  return PREFIX_NONE;
}

bool is_top_tag(const char tag[8]) {
  return memcmp(tag, "%SP00001", 8) == 0 || memcmp(tag, "%Ky00001", 8) == 0 ||
         memcmp(tag, "%SP00010", 8) == 0;
}

void write_line(char *buf, int (*sink)(char *), const char *fmt, const char *text) {
  KyFormatInto(buf, MAX_CHAR, fmt, text);
  sink(buf);
}

void version_block(char *buf) {
  char t[MAX_CHAR];
  KyFormatInto(t, sizeof t, "5.6.084 - 3.4.2026 - \n%s%s%s", kCredit1, kCredit2, kCredit3);
  write_line(buf, Video_e_LogGenOut, "Disparity - Version %s", t);
  write_line(buf, Video_e_LogProveOut, "Piv 2D - Version %s", Version(kDefaultVersionMode));
  KyFormatInto(t, sizeof t, "5.6.084 - 3.4.2026 - \n%s%s", kCredit1, kCredit2);
  write_line(buf, Video_e_LogProveOut, "Soloff - Version %s", t);
  write_line(buf, Video_e_LogProveOut, "RedozeVUD - Version %s", Version(MOD_Calib));
  char roro[MAX_CHAR];
  KyFormatInto(roro, sizeof roro, "5.6.084 - 3.4.2026\n%s%s%s", kCredit1, kCredit2, kCredit3);
  write_line(buf, Video_e_LogProveOut, "RoroRAR - Versione %s", roro);
  KyFormatInto(t, sizeof t, "5.6.084 - 3.4.2026\n%s%s", kCredit1, kCredit3);
  write_line(buf, Video_e_LogProveOut, "Rev 3I - Versione %s", t);
  write_line(buf, Video_e_LogProveOut, "VareRazoverozod - Versione %s", roro);
  KyFormatInto(t, sizeof t, "5.6.084 - 3.4.2026\n%s%s", kCredit1, kCredit4);
  write_line(buf, Video_e_LogProveOut, "3ZUVA - Versione %s", t);
  KyFormatInto(t, sizeof t, "5.6.084 - 3.4.2026\n%s%s", kCredit4, kCredit2);
  write_line(buf, Video_e_LogProveOut, "3VAzOVA - Time resolved 3D PIV Version %s ", t);
}

/* Outcome of the latest batch, for TPIVLastRun. */
TPIVRunSummary gLastRun;

/* True when a log that is open cannot take what was written to it. */
bool log_failed(FILE *log) { return log != nullptr && (fflush(log) != 0 || ferror(log) != 0); }

/* Runs the job of one job file; false when the job did not end well. */
bool run_job(const char *path) {
  FILE *jf = fopen(path, "r");
  if (jf == nullptr) {
    Err_Spiv(-5, path);
    return false;
  }
  uint64_t word = 0;
  int rt = LeggiCfgTag(jf, &word);
  fclose(jf);
  char tag[9] = {0};
  memcpy(tag, &word, 8);
  int number = 0;
  Prefix prefix = rt == 0 ? job_number(tag, &number) : PREFIX_NONE;
  if (prefix == PREFIX_NONE) {
    Err_Spiv(-13, path, tag);
    return false;
  }
  if (number == 2 && prefix != PREFIX_KY) return true; /* not a job of this family */
  for (const JobKind &k : kJobs) {
    if (k.number != number) continue;
    char text[MAX_CHAR];
    text[0] = '\0';
    if (k.run(path, text) < 0) {
      Video_e_LogGenOut(text);
      return false;
    }
    /* A 2D job whose couples were all skipped (no image read, every
     * measurement failed), or a pre-processing job that wrote none of the
     * images it had to make, returns 0 but produced nothing: it counts as
     * failed in the run's summary (the images' own messages are logged).
     * A job with nothing to do has not failed. */
    if (k.run == imgPreProc) {
      ImgPreProcRunCounts images;
      imgPreProcLastRun(&images);
      return images.images < 1 || images.written > 0;
    }
    if (k.run != piv) return true;
    PivRunCounts counts;
    pivLastRun(&counts);
    return counts.couples < 1 || counts.processed > 0;
  }
  Err_Spiv(-13, path, tag);
  return false;
}

}  // namespace

int TPIVNoExit(int argc, char **argv, char *msg) {
  char localMsg[MAX_CHAR];
  if (msg == nullptr) msg = localMsg;
  msg[0] = '\0';
  gLastRun = TPIVRunSummary{};
  setlocale(LC_NUMERIC, "C");
  printf("%s\n", kBox);
  fflush(stdout);
  KyReadFreeInit_DeInit(1);

  char buf[MAX_CHAR];
  KyFormatInto(buf, sizeof buf, "----------------------");
  const char *genLog = "Piv.log", *runLog = "TPivProve.log";
  if (argc >= 4 && argv[2] != nullptr && argv[3] != nullptr && strstr(argv[2], ".log") != nullptr &&
      strstr(argv[3], ".log") != nullptr) {
    genLog = argv[2];
    runLog = argv[3];
  }
  KyFormatInto(gLastRun.genLog, sizeof gLastRun.genLog, "%s", genLog);
  if (InitGestErrNoExit(genLog, runLog, buf, msg) != 0) {
    fputs(msg, stdout);
    fflush(stdout);
    KyReadFreeInit_DeInit(0);
    return TPIV_ERR_LOG;
  }

  const char *name;
  FILE *top;
  if (argc >= 2) {
    name = argv[1] != nullptr ? argv[1] : "";
    top = fopen(name, "r");
  } else {
    name = "TPiv.cfg";
    top = fopen(name, "r");
    if (top == nullptr) {
      name = "SPiv.cfg";
      top = fopen(name, "r");
    }
  }
  if (top == nullptr) {
    int code = Err_SpivNoExit(msg, TPIV_ERR_TOP_OPEN, name);
    KyReadFreeInit_DeInit(0);
    return code;
  }

  uint64_t word = 0;
  int rt = LeggiCfgTag(top, &word);
  char tag[9] = {0};
  memcpy(tag, &word, 8);
  if (rt != 0 || !is_top_tag(tag)) {
    int code = Err_SpivNoExit(msg, TPIV_ERR_TOP_READ, name, tag);
    fclose(top);
    KyReadFreeInit_DeInit(0);
    return code;
  }
  if (memcmp(tag, "%SP00010", 8) == 0) version_block(buf);

  int nJobs = 0;
  if (LeggiCfgInt(top, &nJobs) <= 0) {
    int code = Err_SpivNoExit(msg, TPIV_ERR_TOP_READ, name, (const char *)nullptr);
    fclose(top);
    KyReadFreeInit_DeInit(0);
    return code;
  }

  /* A count below 1 means no job: nothing runs and nothing failed. */
  gLastRun.jobs = nJobs > 0 ? nJobs : 0;

  char path[MAX_CHAR];
  for (int i = 1; i <= nJobs; ++i) {
    /* A name that cannot be read, also past the end of the list, is
     * reported with its position and counts as a failed job. */
    if (LeggiCfgStringa(top, path) <= 0) {
      Err_Spiv(-1004, i, name);
      ++gLastRun.failed;
      continue;
    }
    KyFormatInto(buf, sizeof buf, "Nome File cfg =%s", path);
    Video_e_LogGenOut(buf);
    if (!run_job(path)) ++gLastRun.failed;
    FlushErr();
  }

  KyReadFreeInit_DeInit(0);
  fclose(top);
  /* A full device or a failing disk loses log text silently: the error
   * flag of either stream tells it before the logs are closed. */
  gLastRun.logFailed = log_failed(LogFileGen) || log_failed(LogFileProve);
  EndGestErr();
  return 0;
}

int TPIVLastRun(TPIVRunSummary *out) {
  if (out == nullptr) return TPIV_ERR_NULL;
  *out = gLastRun;
  return 0;
}

int TPIV(int argc, char **argv) {
  char msg[MAX_CHAR];
  int code = TPIVNoExit(argc, argv, msg);
  if (code != 0) {
    fflush(stdout);
    exit(code);
  }
  return 0;
}
