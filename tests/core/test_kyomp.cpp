// The thread-start guard of the OpenMP regions: the team it gives is the
// team a region then has, and under a limit that refuses threads it shrinks
// the team instead of letting the runtime end the process.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/kyomp.h"

namespace {

/* The threads a region of `team` has. */
int regionSize(int team) {
  std::atomic<int> n{0};
#pragma omp parallel num_threads(team)
  n.fetch_add(1);
  return n.load();
}

/* The machine's memory and swap, in kilobytes (0 when unknown). */
unsigned long long memoryAndSwapKb() {
  FILE *f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char key[64];
  unsigned long long v = 0, total = 0;
  while (std::fscanf(f, "%63s %llu kB", key, &v) == 2)
    if (std::string(key) == "MemTotal:" || std::string(key) == "SwapTotal:") total += v;
  std::fclose(f);
  return total;
}

int overcommitMode() {
  FILE *f = std::fopen("/proc/sys/vm/overcommit_memory", "r");
  int mode = -1;
  if (f) {
    if (std::fscanf(f, "%d", &mode) != 1) mode = -1;
    std::fclose(f);
  }
  return mode;
}

/* Runs check() in a child of the test program started with OMP_STACKSIZE
 * = stack (the runtime reads it when it starts); its exit status is check's
 * result. */
void inChild(const std::string &stack, int (*check)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("OMP_STACKSIZE", stack.c_str(), 1);
  EXPECT_EXIT(std::exit(check()), ::testing::ExitedWithCode(0), "");
  unsetenv("OMP_STACKSIZE");
}

}  // namespace

TEST(KyOmp, TeamIsTheRegionsTeam) {
  EXPECT_EQ(KyOmpTeam(0), 1);
  EXPECT_EQ(KyOmpTeam(1), 1);
  EXPECT_EQ(KyOmpTeam(3), 3);
  EXPECT_EQ(regionSize(3), 3);
  EXPECT_EQ(KyOmpTeam(2), 2);  // the runtime ends the third thread
  EXPECT_EQ(regionSize(2), 2);
  EXPECT_EQ(KyOmpTeam(4), 4);  // two threads started anew
  EXPECT_EQ(regionSize(4), 4);
  EXPECT_EQ(KyOmpTeamAll(), omp_get_max_threads());
  int inActive = -1, inInactive = -1, inactiveRegion = -1;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    inActive = KyOmpTeam(4);
  }
#pragma omp parallel num_threads(1)
  {
    inInactive = KyOmpTeam(3);
    inactiveRegion = regionSize(inInactive);
  }
  EXPECT_EQ(inActive, 1);
  EXPECT_EQ(inInactive, 3);
  EXPECT_EQ(inactiveRegion, 3);
}

#if !defined(__SANITIZE_ADDRESS__)
/* Threads that started before an address-space limit and that a smaller
 * team then ended may not start again: the guard knows the smaller team,
 * and the larger one gets only the threads that start. */
int shrinkThenGrow() {
  if (KyOmpTeam(4) != 4 || regionSize(4) != 4) return 1;
  if (KyOmpTeam(2) != 2 || regionSize(2) != 2) return 2;
  FILE *f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (!f || std::fscanf(f, "%llu", &pages) != 1) return 3;
  std::fclose(f);
  /* room for the test, not for one more thread's 256 MB stack */
  const rlimit lim = {(rlim_t)(pages * 4096 + (64ull << 20)), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &lim) != 0) return 4;
  /* The ended threads' stacks may still be mapped (the C library frees
   * them later, or gives them to the next threads): at least the two. */
  const int team = KyOmpTeam(4);
  if (team < 2 || regionSize(team) != team) return 5;
  return KyOmpTeam(1) == 1 ? 0 : 6;
}

TEST(KyOmpDeathTest, AddressSpaceLimitKeepsTheThreadsThatStarted) {
  inChild("256M", shrinkThenGrow);
}
#endif

/* No thread of the runtime's stack size can start: every team is 1, at
 * the outermost level and inside an inactive region, and its region runs. */
int noThreadStarts() {
  if (KyOmpTeam(4) != 1 || regionSize(KyOmpTeamAll()) != 1) return 1;
  int inner = -1;
#pragma omp parallel num_threads(1)
  inner = regionSize(KyOmpTeam(4));
  return inner == 1 ? 0 : 2;
}

TEST(KyOmpDeathTest, StacksBeyondMemoryGiveTeamsOfOne) {
  if (overcommitMode() != 0 || memoryAndSwapKb() == 0)
    GTEST_SKIP() << "the kernel's overcommit heuristic is not in force";
  inChild(std::to_string(2 * memoryAndSwapKb()) + "K", noThreadStarts);
}
