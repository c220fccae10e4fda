/* Kovra - the team size of an OpenMP parallel region (see kyomp.h). */
#include "core/kyomp.h"

#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

void *noWork(void *) { return nullptr; }

/* Starts up to `count` threads with the runtime's stack size, all alive at
 * once as a team's would be, and ends them; the number that started. */
int startThreads(int count) {
  if (count < 1) return 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  if (const size_t stack = KyOmpStackSize()) pthread_attr_setstacksize(&attr, stack);
  std::vector<pthread_t> started;
  try {
    started.reserve((size_t)count);
  } catch (...) {
    pthread_attr_destroy(&attr);
    return 0;
  }
  for (int k = 0; k < count; ++k) {
    pthread_t t;
    if (pthread_create(&t, &attr, noWork, nullptr) != 0) break;
    started.push_back(t);
  }
  pthread_attr_destroy(&attr);
  for (pthread_t t : started) pthread_join(t, nullptr);
  return (int)started.size();
}

/* The team of the calling thread's last outermost region with more than
 * one thread (the threads the runtime keeps for it, the calling thread
 * included); 1 before any, and while dynamic adjustment is on. */
thread_local int lastTeam = 1;

}  // namespace

size_t KyOmpStackSize(void) {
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

int KyOmpTeam(int wanted) {
  if (wanted <= 1) return 1;
  if (omp_get_level() == 0) {
    /* An outermost region: the runtime keeps the threads of the last one. */
    int &last = lastTeam;
    if (wanted <= last && !omp_get_dynamic()) {
      last = wanted; /* the runtime ends the threads a smaller team does not use */
      return wanted;
    }
    if (omp_get_max_active_levels() < 1) return 1;
    wanted = std::min(wanted, std::max(1, omp_get_thread_limit())); /* the runtime's own bound */
    const bool dynamic = omp_get_dynamic();
    if (wanted <= last && !dynamic) {
      last = wanted;
      return wanted;
    }
    const int kept = dynamic ? 1 : last;
    const int can = std::min(wanted, kept + startThreads(wanted - kept));
    if (can > kept) {
      /* The runtime's threads, at once; the region has a body, since the
       * compiler drops an empty one. */
      std::atomic<int> arrived{0};
#pragma omp parallel num_threads(can)
      arrived.fetch_add(1, std::memory_order_relaxed);
    }
    last = dynamic ? 1 : can;
    return can;
  }
  /* Nested: inside an active region (or where none may be active) a region
   * runs on one thread; inside inactive ones its threads are made for it
   * alone, so they are started here first every time. */
  if (omp_get_active_level() > 0 || omp_get_max_active_levels() < 1) return 1;
  return 1 + startThreads(std::min(wanted, std::max(1, omp_get_thread_limit())) - 1);
}

int KyOmpTeamAll(void) { return KyOmpTeam(omp_get_max_threads()); }
