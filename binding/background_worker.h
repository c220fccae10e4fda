/* Kovra binding - the background thread of a facade.
 *
 * The calibration facade runs its solver on a thread of its own while the
 * host polls flagWorking; the stereo facade runs each disparity step on a
 * thread of its own and waits for it at once.  Both go through
 * KyBackgroundWorker, which owns that thread.  The work must touch no
 * Python object (the interpreter lock is not the work's).
 *
 * KyBackgroundWorker
 *   start(work)   runs work() on a new thread.  true once the thread runs;
 *                 false, work not run, when a thread is still there (wait
 *                 for it first) or the system cannot start one.
 *   joinable()    a thread was started and has not been waited for.
 *   wait(lock)    waits until the thread has ended (at once when there is
 *                 none).  ReleaseLock: when the calling thread holds the
 *                 interpreter lock it is released while waiting and taken
 *                 back afterwards, so that other Python threads go on;
 *                 KeepLock: the lock stays held, so that no other Python
 *                 thread reaches the facade meanwhile.
 *   failure()     the text of the exception that ended the last work
 *                 early, null when the work returned.  An exception never
 *                 leaves the thread (it would end the process): it is
 *                 caught there and kept for the caller.
 *   The destructor waits for a thread still there (ReleaseLock), so that
 *   no path leaves a thread running over a facade that has gone.
 *
 * kyRunAndWait(work, lock, why, whyLen)
 *   start(work), then wait(lock).  0 when the work ran to its end;
 *   KYWORKER_ERR_START when no thread could be started (work not run);
 *   KYWORKER_ERR_THREW when the work ended with an exception, whose text is
 *   copied into why (whyLen bytes, terminated; why may be null).
 */
#ifndef KOVRA_BACKGROUND_WORKER_H
#define KOVRA_BACKGROUND_WORKER_H

#include <Python.h>

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#define KYWORKER_ERR_START (-1) /* no thread could be started; the work did not run */
#define KYWORKER_ERR_THREW (-2) /* the work ended with an exception */

class KyBackgroundWorker {
 public:
  enum Lock { KeepLock, ReleaseLock };

  KyBackgroundWorker() = default;
  ~KyBackgroundWorker() { wait(ReleaseLock); }
  KyBackgroundWorker(const KyBackgroundWorker &) = delete;
  KyBackgroundWorker &operator=(const KyBackgroundWorker &) = delete;

  template <typename Work>
  bool start(Work &&work) {
    if (thread_.joinable()) return false;
    failed_ = false;
    what_[0] = '\0';
    try {
      thread_ = std::thread([this, w = std::forward<Work>(work)]() mutable { runGuarded(w); });
    } catch (const std::exception &) {
      return false;
    }
    return true;
  }

  bool joinable() const { return thread_.joinable(); }

  void wait(Lock lock) {
    if (!thread_.joinable()) return;
    if (lock == ReleaseLock && Py_IsInitialized() && PyGILState_Check()) {
      PyThreadState *st = PyEval_SaveThread();
      thread_.join();
      PyEval_RestoreThread(st);
    } else {
      thread_.join();
    }
  }

  /* Read after wait: the join orders the thread's writes before it. */
  const char *failure() const { return failed_ ? what_ : nullptr; }

 private:
  template <typename Work>
  void runGuarded(Work &work) {
    try {
      work();
    } catch (const std::exception &e) {
      snprintf(what_, sizeof what_, "%s", e.what());
      failed_ = true;
    } catch (...) {
      snprintf(what_, sizeof what_, "%s", "unknown exception");
      failed_ = true;
    }
  }

  std::thread thread_;
  bool failed_ = false;
  char what_[256] = {0};
};

template <typename Work>
int kyRunAndWait(Work &&work, KyBackgroundWorker::Lock lock, char *why = nullptr, size_t whyLen = 0) {
  KyBackgroundWorker worker;
  if (!worker.start(std::forward<Work>(work))) return KYWORKER_ERR_START;
  worker.wait(lock);
  if (const char *text = worker.failure()) {
    if (why && whyLen) snprintf(why, whyLen, "%s", text);
    return KYWORKER_ERR_THREW;
  }
  return 0;
}

#endif /* KOVRA_BACKGROUND_WORKER_H */
