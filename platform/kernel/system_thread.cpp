/*
 * Runs work on pooled native threads and builds the waitable thread handle on them, along with
 * thread ids, priorities and steady clocks. Run hands work to an idle thread with the caller's
 * nice value, or makes a new one. ThreadMain runs the work, clears the per-work state, parks the
 * thread in FIdle, calls the finish function and then waits in AwaitWork on the thread's Go event.
 * FLive counts every thread made, so the destructor can wait for all of them. TSystemThread uses
 * the pool's finish function to signal its handle.
 */
#include "platform/kernel/system_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/kernel/last_error.h"

TThreadId GetCurrentThreadId() {
  // The kernel is asked once per thread, so a pooled thread keeps the same id across all the work
  // it runs.
  thread_local TThreadId id = static_cast<TThreadId>(syscall(SYS_gettid));
  return id;
}

bool SetThreadPriority(TThreadId thread, TThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case TThreadPriority::tpIdle:
      nice = 19;
      break;
    case TThreadPriority::tpLowest:
      nice = 10;
      break;
    case TThreadPriority::tpLower:
      nice = 5;
      break;
    case TThreadPriority::tpNormal:
      nice = 0;
      break;
    case TThreadPriority::tpHigher:
      nice = -5;
      break;
    case TThreadPriority::tpHighest:
      nice = -10;
      break;
    case TThreadPriority::tpTimeCritical:
      nice = -15;
      break;
  }
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0) return true;
  // A refused raise fails with EACCES or EPERM and still counts as success; only ESRCH, meaning no
  // such thread, gives false.
  return errno != ESRCH;
}

namespace {

thread_local std::vector<void (*)()> tWorkEndHooks;

void RunWorkEndHooks() {
  // Hooks may register further hooks, so the list is swapped out before it runs, and the loop
  // repeats until a round registers none.
  while (!tWorkEndHooks.empty()) {
    std::vector<void (*)()> hooks;
    hooks.swap(tWorkEndHooks);
    for (void (*hook)() : hooks) hook();
  }
  SetLastError(0);
}

// The calling thread's nice value.
int CurrentNice() {
  // getpriority may return -1 as a valid nice value, so errno must be cleared for the caller to
  // tell an error apart.
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}

}  // namespace

struct TThreadPool::TPooledThread {
  TEvent Go;  // auto-reset: work was handed over, or the pool closes (no body then)
  std::function<void()> Body;
  std::function<void()> Finished;
  int Nice = 0;  // the nice value the thread was made with, and keeps while it is pooled
};

TThreadPool::TThreadPool(std::size_t AMaxIdle, DWORD AIdleLifetimeMs)
    : FMaxIdle(AMaxIdle), FIdleLifetimeMs(AIdleLifetimeMs) {}

TThreadPool::~TThreadPool() {
  std::vector<TPooledThread*> idle;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FClosing = true;
    idle.swap(FIdle);
  }
  // Set outside the lock; each woken thread finds no body, ends and lowers FLive.
  for (TPooledThread* thread : idle) thread->Go.Set();
  std::unique_lock<std::mutex> guard(FLock);
  FAllEnded.wait(guard, [this] { return FLive == 0; });
}

std::size_t TThreadPool::IdleCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FIdle.size();
}

void TThreadPool::ThreadMain(TPooledThread* AThread) {
  for (;;) {
    AThread->Body();
    AThread->Body = nullptr;
    RunWorkEndHooks();
    std::function<void()> finished = std::move(AThread->Finished);
    AThread->Finished = nullptr;
    bool parked = false;
    // A thread whose work changed its nice value, or whose value can't be read, ends rather than
    // being reused at the wrong priority.
    if (CurrentNice() == AThread->Nice && errno == 0) {
      std::lock_guard<std::mutex> guard(FLock);
      if (!FClosing && FIdle.size() < FMaxIdle) {
        FIdle.push_back(AThread);
        parked = true;
      }
    }
    // Parked first, so that work started by whoever finished wakes can take this thread.
    finished();
    if (!parked || !AwaitWork(AThread)) break;
  }
  delete AThread;
  // The last touch of the pool: once FLive is 0 the destructor may go on.
  std::lock_guard<std::mutex> guard(FLock);
  if (--FLive == 0) FAllEnded.notify_all();
}

bool TThreadPool::AwaitWork(TPooledThread* AThread) {
  // A parked thread still found in FIdle after the time-out removes itself and ends.
  if (WaitForSingleObject(AThread->Go, FIdleLifetimeMs) != WAIT_OBJECT_0) {
    std::unique_lock<std::mutex> guard(FLock);
    auto it = std::find(FIdle.begin(), FIdle.end(), AThread);
    if (it != FIdle.end()) {
      FIdle.erase(it);
      return false;
    }
    guard.unlock();
    // Taken just as the wait ended: the work (or the pool's closing) is on its way.
    WaitForSingleObject(AThread->Go, INFINITE);
  }
  // An empty body means the destructor woke the thread so that it ends.
  return static_cast<bool>(AThread->Body);
}

void TThreadPool::Run(std::function<void()> ABody, std::function<void()> AFinished) {
  const int nice = CurrentNice();
  TPooledThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Taking the newest first leaves the oldest idle threads waiting longest, so they are the
    // first to reach the idle time-out.
    for (auto it = FIdle.rbegin(); it != FIdle.rend(); ++it) {
      if ((*it)->Nice == nice) {
        thread = *it;
        FIdle.erase(std::next(it).base());
        break;
      }
    }
    // Counted under the lock before the thread exists, so a destructor starting now waits for it;
    // the catch below undoes the count.
    if (!thread) ++FLive;
  }
  if (thread) {
    thread->Body = std::move(ABody);
    thread->Finished = std::move(AFinished);
    thread->Go.Set();
    return;
  }
  auto made = std::make_unique<TPooledThread>();
  made->Body = std::move(ABody);
  made->Finished = std::move(AFinished);
  made->Nice = nice;  // a new thread starts at its maker's nice value
  try {
    std::thread(&TThreadPool::ThreadMain, this, made.get()).detach();
  } catch (...) {
    std::lock_guard<std::mutex> guard(FLock);
    if (--FLive == 0) FAllEnded.notify_all();
    throw;
  }
  // The new thread now owns the record and deletes it in ThreadMain.
  made.release();
}

void AtThreadWorkEnd(void (*hook)()) {
  if (std::find(tWorkEndHooks.begin(), tWorkEndHooks.end(), hook) == tWorkEndHooks.end()) {
    tWorkEndHooks.push_back(hook);
  }
}

void RunOnPooledThread(std::function<void()> body, std::function<void()> finished) {
  static auto* pool = new TThreadPool;  // never destroyed: see the header
  pool->Run(std::move(body), std::move(finished));
}

TSystemThread::TSystemThread(std::function<void()> body) : TWaitable(true, false) {
  RunOnPooledThread(
      [this, body = std::move(body)]() mutable {
        // Stored before FStarted is set, so ThreadId reads a nonzero id once its wait on FStarted
        // returns.
        FThreadId.store(GetCurrentThreadId(), std::memory_order_release);
        FStarted.Set();
        body();
      },
      [this] {
        Signal();
        FSignalled.store(true, std::memory_order_release);
      });
}

TSystemThread::~TSystemThread() {
  WaitForSingleObject(*this, INFINITE);
  // The waiter can see the signal while Signal is still waking others: wait for its end.
  while (!FSignalled.load(std::memory_order_acquire)) std::this_thread::yield();
}

TThreadId TSystemThread::ThreadId() const {
  if (FThreadId.load(std::memory_order_acquire) == 0) WaitForSingleObject(FStarted, INFINITE);
  return FThreadId.load(std::memory_order_acquire);
}

bool QueryPerformanceCounter(std::int64_t* value) {
  *value = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count();
  return true;
}

bool QueryPerformanceFrequency(std::int64_t* value) {
  *value = 1000000000;
  return true;
}

std::uint64_t GetTickCount64() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}
