/* Kovra - the team size of one engine run. */
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <dirent.h>
#endif

#include "core/kyomp.h"
#include "piv/process.h"

namespace {

#if defined(__linux__)
/* Threads of the whole system that are running or ready to run now (the
 * fourth field of /proc/loadavg, "running/total"); -1 when unreadable. */
int runnableInSystem() {
  FILE *f = std::fopen("/proc/loadavg", "r");
  if (!f) return -1;
  double l1, l5, l15;
  int running = -1, total = 0;
  if (std::fscanf(f, "%lf %lf %lf %d/%d", &l1, &l5, &l15, &running, &total) != 5) running = -1;
  std::fclose(f);
  return running;
}

/* Threads of this process that are running or ready to run now. */
int runnableHere() {
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  char path[64], buf[256];
  while (const dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::snprintf(path, sizeof path, "/proc/self/task/%.20s/stat", e->d_name);
    FILE *f = std::fopen(path, "r");
    if (!f) continue;
    const size_t len = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[len] = '\0';
    /* The state follows the command name, which ends with the last ')'. */
    const char *p = std::strrchr(buf, ')');
    if (p && p[1] == ' ' && p[2] == 'R') ++n;
  }
  closedir(d);
  return n;
}
#endif

}  // namespace

int KyBoundThreadCount(int wanted) {
  const long bound = (long)kThreadsPerProcessor * (long)std::max(1, omp_get_num_procs());
  return (int)std::max(1L, std::min((long)wanted, bound));
}

int KyIdleProcessors() {
#if defined(__linux__)
  /* This process's own threads are counted before and after the system's
   * count and the larger number taken: a team that has just finished a
   * run spins for a few milliseconds and then sleeps, and a thread that
   * the system counted running and that fell asleep before its own file
   * was read would otherwise count as another process's work. */
  const int before = runnableHere();
  const int system = runnableInSystem();
  const int after = system >= 0 ? runnableHere() : -1;
  const int here = std::max(before, after);
  if (system < 0 || before < 0 || after < 0) return -1;
  const int others = std::max(0, system - here);
  return std::max(0, omp_get_num_procs() - others);
#else
  return -1;
#endif
}

int KyRunTeamSize(int flagNumThreads) {
  int team = flagNumThreads >= 1 ? KyBoundThreadCount(flagNumThreads) : omp_get_max_threads();
  if (team <= 1) return 1;
  /* One look at the system per 20 ms for the whole process: runs of small
   * images, and the runs of several Python threads, follow each other
   * faster than the load changes, and each look reads a file per thread
   * of the process.  Two threads may look at once; either answer is a
   * fresh one. */
  static std::atomic<double> lastLook{-1.0};
  static std::atomic<int> lastIdle{-1};
  const double now = omp_get_wtime();
  const double seen = lastLook.load(std::memory_order_acquire);
  int idle;
  if (seen < 0.0 || now - seen > 0.02 || now < seen) {
    /* Work of other processes counts only when a second look right after
     * the first still sees it: a single look can catch a task that runs
     * for a moment (a kernel worker, a shell), and a team that shrinks for
     * one run and grows again costs libgomp new threads with cold caches. */
    idle = KyIdleProcessors();
    if (idle >= 0 && idle < omp_get_num_procs()) idle = std::max(idle, KyIdleProcessors());
    lastIdle.store(idle, std::memory_order_relaxed);
    lastLook.store(now, std::memory_order_release);
  } else {
    idle = lastIdle.load(std::memory_order_relaxed);
  }
  /* No more threads than idle processors: one thread more shares a
   * processor with another process's work, runs at a fraction of the
   * others' pace, and every loop of the run ends waiting for it (measured
   * with one busy process on eight processors: eight threads took twice as
   * long as seven).  A task that happens to run for a moment elsewhere
   * costs the run one thread instead. */
  if (idle >= 0) team = std::max(1, std::min(team, idle));
  /* Inside a team the run's regions are nested and run on one thread each
   * whatever the setting; it is left as it was. */
  if (team <= 1) return 1;
  return omp_in_parallel() ? team : KyOmpTeam(team);
}
