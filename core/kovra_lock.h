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
