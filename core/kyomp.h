/* Kovra - the team size of an OpenMP parallel region.
 *
 * The OpenMP runtime (libgomp) ends the whole process ("libgomp: Thread
 * creation failed") when it cannot start a thread of a team: a thread's
 * stack (OMP_STACKSIZE) needs address space and memory the system may
 * refuse, and the system may have no thread left to give.  So no parallel
 * region of the library asks the runtime for more threads than KyOmpTeam
 * said could start: every region states its team,
 *
 *     #pragma omp parallel for num_threads(KyOmpTeamAll())
 *     #pragma omp parallel num_threads(KyOmpTeam(count))
 *
 * with the number of threads it would otherwise have had (the runtime's
 * setting, or a count of its own); a region whose if-clause would keep it
 * on one thread states a team of 1 instead.  A region whose work is shared
 * by a count of its own (per-thread buffers) takes that count from one
 * KyOmpTeam call and passes the same number to num_threads.
 *
 * How the runtime makes its threads, and so what is checked:
 *   - a region that no other region encloses runs on the threads of the
 *     calling thread's last such region (the runtime keeps them between
 *     regions), starts the threads it needs beyond those, and ends the
 *     ones it does not use when its team is smaller (a team of 1 ends
 *     none).  The guard keeps, per calling thread, the team of that last
 *     region: a team no larger costs a compare; a larger one has its new
 *     threads started here first (POSIX threads with the runtime's stack
 *     size, ended at once), is cut to the threads that started, and the
 *     runtime's own threads are then made by an empty region of that team
 *     (their stacks from the C library's cache, where the threads just
 *     ended left them).  The record is right only when every region of
 *     the process's calling threads goes through this guard;
 *   - a region inside an active region (a team of more than one thread)
 *     runs on one thread: 1, with nothing started;
 *   - a region inside only inactive regions (teams of one, e.g. an
 *     if-clause that was false) gets threads made for it alone, which end
 *     with it: they are started here first every time.
 * With dynamic adjustment on (OMP_DYNAMIC, omp_set_dynamic) the runtime
 * may give a region fewer threads than asked, so nothing is recorded and
 * every team larger than 1 is started here first.
 *
 * No region of the library needs more than its calling thread: a team cut
 * to 1 runs the region's work on the calling thread, with the same results
 * (every region's result is independent of its team size).
 *
 * The engine's team (piv/process.h, KyRunTeamSize) goes through the same
 * guard.  Threads started by other means (std::thread, pthread_create)
 * handle their own failures where they start them.
 */
#ifndef KOVRA_KYOMP_H
#define KOVRA_KYOMP_H

#include <stddef.h>

#include "core/kovra_types.h"

KY_EXTERN_C_BEGIN

/* The team size for a parallel region that would have `wanted` threads:
 * 1 when wanted <= 1, inside an active region, or where no region may be
 * active (omp_get_max_active_levels); otherwise at most wanted and the
 * runtime's thread limit (omp_get_thread_limit), as many as the threads
 * that can start allow (at least 1).  Never fails; safe from any thread. */
KY_EXPORT int KyOmpTeam(int wanted);

/* KyOmpTeam(omp_get_max_threads()): the team of a region that states no
 * count of its own. */
KY_EXPORT int KyOmpTeamAll(void);

/* The stack size of the runtime's threads: OMP_STACKSIZE, else
 * GOMP_STACKSIZE (a number, kilobytes unless a B, K, M or G follows), else
 * 0 for the system's default. */
KY_EXPORT size_t KyOmpStackSize(void);

KY_EXTERN_C_END

#ifdef __cplusplus
/* Runs body() on a team of `team` threads (a count KyOmpTeam gave) when
 * team > 1, else on the calling thread outside any region: a region of one
 * thread would leave the regions inside body() nested under an inactive
 * one, where the runtime makes new threads for each of them. */
template <class Body>
void KyRunOnTeam(int team, Body &&body) {
  if (team > 1) {
#pragma omp parallel num_threads(team)
    body();
  } else {
    body();
  }
}
#endif

#endif /* KOVRA_KYOMP_H */
