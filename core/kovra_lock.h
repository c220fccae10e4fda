/* Kovra - the program-wide lock.
 *
 * One recursive lock serialises every critical section that the library
 * calls program-wide: FFT plan creation and destruction, allocation of
 * per-thread FFT work arrays and workspaces, statistics accumulation, the
 * merging of per-thread particle lists, and the image reading and
 * three-component step of the Soloff run.  It is recursive because some
 * kernels take it themselves while their callers may already hold it.
 *
 * Never use a plain unnamed `omp critical` for these sections: nested inside
 * this lock (or itself) it would deadlock.
 *
 * Threads and locks.  The library's parallel work runs in OpenMP teams
 * (each sized by the thread-start guard, core/kyomp.h); this lock is the one rule
 * for shared state.  Locks that exist beside it, in the order they are
 * taken (a thread holding one may take only those below it):
 *   1. the Python interpreter lock (binding/): taken before this lock, never
 *      after it; no section under this lock calls a progress sink, a
 *      callback or Python, and the binding's background workers
 *      (binding/background_worker.h) take this lock without the
 *      interpreter lock;
 *   2. this program-wide lock;
 *   3. the file-type lookup lock of the image reader (core/imgio_read.cpp),
 *      a leaf: nothing is taken while it is held.
 * No other mutex exists in the library.
 */
#ifndef KOVRA_LOCK_H
#define KOVRA_LOCK_H

#include "core/kovra_types.h"

KY_EXTERN_C_BEGIN
/* Take and release the program-wide lock (recursive: a thread may take it
 * again while holding it; each KyLock needs one KyUnlock). */
KY_EXPORT void KyLock(void);
KY_EXPORT void KyUnlock(void);
KY_EXTERN_C_END

#ifdef __cplusplus
/* Scoped holder of the program-wide lock. */
class KyLockGuard {
 public:
  KyLockGuard() { KyLock(); }
  ~KyLockGuard() { KyUnlock(); }
  KyLockGuard(const KyLockGuard &) = delete;
  KyLockGuard &operator=(const KyLockGuard &) = delete;
};
#endif

#endif /* KOVRA_LOCK_H */
