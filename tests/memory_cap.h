/* Test helper: runs a piece of code with the process's address space capped
 * a little above what it already uses, so that code which would allocate far
 * more than its input justifies fails (or returns a no-memory code) instead
 * of succeeding slowly.  The sanitizer build reserves terabytes of shadow
 * memory, so there the cap cannot apply and the tests using it skip. */
#ifndef KOVRA_TESTS_MEMORY_CAP_H
#define KOVRA_TESTS_MEMORY_CAP_H

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define KOVRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVRA_TEST_ASAN 1
#endif
#endif

namespace kovra_test {

inline bool memoryCapAvailable() {
#ifdef KOVRA_TEST_ASAN
  return false;
#else
  return true;
#endif
}

/* Virtual size of this process in bytes (0 when unknown). */
inline long long virtualSize() {
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long pages = 0;
  const int n = std::fscanf(f, "%lld", &pages);
  std::fclose(f);
  return n == 1 ? pages * (long long)sysconf(_SC_PAGESIZE) : 0;
}

/* Calls fn() with the soft address-space limit set `headroomMb` above the
 * current virtual size, then restores the limit. */
template <typename Fn>
void withMemoryCap(long long headroomMb, Fn fn) {
  struct rlimit old;
  getrlimit(RLIMIT_AS, &old);
  struct rlimit cap = old;
  const long long want = virtualSize() + headroomMb * 1024 * 1024;
  if (old.rlim_max == RLIM_INFINITY || (long long)old.rlim_max > want) cap.rlim_cur = (rlim_t)want;
  setrlimit(RLIMIT_AS, &cap);
  fn();
  setrlimit(RLIMIT_AS, &old);
}

}  // namespace kovra_test

#endif /* KOVRA_TESTS_MEMORY_CAP_H */
