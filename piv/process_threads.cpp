/* Kovra - the team size of one engine run. */
#include <omp.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#endif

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

/* The stack size libgomp gives its threads: OMP_STACKSIZE or GOMP_STACKSIZE
 * (a number, kilobytes unless a B, K, M or G follows), else 0 for the
 * system's default. */
size_t ompStackSize() {
  for (const char *name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
    const char *v = std::getenv(name);
    if (!v || !*v) continue;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    unsigned long long unit = 1024;
    if (end && *end) {
      switch (*end) {
        case 'b': case 'B': unit = 1; break;
        case 'k': case 'K': unit = 1024; break;
        case 'm': case 'M': unit = 1024ull * 1024; break;
        case 'g': case 'G': unit = 1024ull * 1024 * 1024; break;
        default: return 0;
      }
    }
    return n > 0 && n <= (~0ull >> 2) / unit ? (size_t)(n * unit) : 0;
  }
  return 0;
}

void *noWork(void *) { return nullptr; }

/* Threads a team of `team` can have, as far as the system lets a thread
 * start.  libgomp ends the whole process when it cannot create a thread of
 * a team (its stack needs address space, and the system a free thread), and
 * it keeps the threads of a calling thread's last team for the next one.
 * So when a team larger than this calling thread's last one is asked for,
 * as many threads with libgomp's stack size are started and ended here, the
 * team is the number that started plus the calling thread, and an empty
 * region of that team makes libgomp's threads at once (their stacks come
 * from the C library's cache, where the threads just ended left them). */
int startableTeam(int team) {
  thread_local int last = 1;
  if (omp_in_parallel()) return team; /* a nested team runs on one thread */
  if (team <= last) {
    last = team; /* libgomp ends the threads a smaller team does not use */
    return team;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return last;
  if (const size_t stack = ompStackSize()) pthread_attr_setstacksize(&attr, stack);
  std::vector<pthread_t> started;
  started.reserve((size_t)team);
  for (int k = 1; k < team; ++k) {
    pthread_t t;
    if (pthread_create(&t, &attr, noWork, nullptr) != 0) break;
    started.push_back(t);
  }
  pthread_attr_destroy(&attr);
  for (pthread_t t : started) pthread_join(t, nullptr);
  const int can = std::min(team, (int)started.size() + 1);
  if (can > 1) {
    /* The region has a body: the compiler drops an empty one. */
    std::atomic<int> arrived{0};
#pragma omp parallel num_threads(can)
    arrived.fetch_add(1, std::memory_order_relaxed);
  }
  last = can;
  return can;
}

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
  return team > 1 ? startableTeam(team) : 1;
}
