/* Kovra - running the two halves of a divide-and-conquer step (kd-tree build
 * and destruction, parallel merge sort) on two threads. */
#ifndef KOVRA_TRACKING_KD_THREADS_PRIV_H
#define KOVRA_TRACKING_KD_THREADS_PRIV_H

#include <errno.h>
#include <pthread.h>
#include <stdio.h>

namespace kytrack {

/* Runs task(args[k]) for k = 0 and 1, each on a thread of its own, and
 * returns once both are done.  A half whose thread cannot be started is
 * reported (perror) and run by fallback(args[k]) on the calling thread, after
 * the other thread has been started.  A null args[k] is skipped.  results, if
 * given, receives each half's return value (null where a join fails). */
inline void runPair(void *(*task)(void *), void *(*fallback)(void *), void *const args[2],
                    void *results[2] = nullptr) {
  pthread_t tid[2];
  bool started[2] = {false, false};
  for (int k = 0; k < 2; k++) {
    if (!args[k]) continue;
    const int rc = pthread_create(&tid[k], nullptr, task, args[k]);
    if (rc == 0) {
      started[k] = true;
    } else {
      errno = rc;
      perror("pthread_create");
    }
  }
  for (int k = 0; k < 2; k++)
    if (args[k] && !started[k]) {
      void *res = fallback(args[k]);
      if (results) results[k] = res;
    }
  for (int k = 0; k < 2; k++) {
    if (!started[k]) continue;
    void *res = nullptr;
    if (pthread_join(tid[k], &res) != 0) res = nullptr;
    if (results) results[k] = res;
  }
}

}  // namespace kytrack

#endif
