/*
 * Wraps one recursive mutex, built on first use, behind KyLock and KyUnlock.
 */
#include "core/kovra_lock.h"

#include <mutex>

namespace {
std::recursive_mutex &programLock() {
  static std::recursive_mutex m;
  return m;
}
}  // namespace

void KyLock(void) { programLock().lock(); }
void KyUnlock(void) { programLock().unlock(); }
