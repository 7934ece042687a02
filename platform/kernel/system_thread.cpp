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
  return errno != ESRCH;
}

namespace {

thread_local std::vector<void (*)()> tWorkEndHooks;

void RunWorkEndHooks() {
  while (!tWorkEndHooks.empty()) {
    std::vector<void (*)()> hooks;
    hooks.swap(tWorkEndHooks);
    for (void (*hook)() : hooks) hook();
  }
  SetLastError(0);
}

// The calling thread's nice value.
int CurrentNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}

struct TPooledThread {
  TEvent Go;  // auto-reset: work was handed over
  std::function<void()> Body;
  std::function<void()> Finished;
  int Nice = 0;  // the nice value the thread was made with, and keeps while it is pooled
};

// How many threads may wait idle, and for how long before they end.
constexpr std::size_t kMaxIdleThreads = 16;
constexpr DWORD kIdleLifetimeMs = 10000;

// Never destroyed: parked threads still use it while the process exits.
struct TThreadPool {
  std::mutex Lock;
  std::vector<TPooledThread*> Idle;
};

TThreadPool& Pool() {
  static auto* pool = new TThreadPool;
  return *pool;
}

void PooledThreadMain(TPooledThread* self) {
  for (;;) {
    self->Body();
    self->Body = nullptr;
    RunWorkEndHooks();
    std::function<void()> finished = std::move(self->Finished);
    self->Finished = nullptr;
    // A thread that the work left at another priority (which it may not be allowed to undo)
    // is not handed to other work.
    bool parked = false;
    if (CurrentNice() == self->Nice && errno == 0) {
      std::lock_guard<std::mutex> guard(Pool().Lock);
      if (Pool().Idle.size() < kMaxIdleThreads) {
        Pool().Idle.push_back(self);
        parked = true;
      }
    }
    // Parked first, so that work started by whoever finished wakes can take this thread.
    finished();
    if (!parked) {
      delete self;
      return;
    }
    if (WaitForSingleObject(self->Go, kIdleLifetimeMs) != WAIT_OBJECT_0) {
      std::unique_lock<std::mutex> guard(Pool().Lock);
      auto& idle = Pool().Idle;
      auto it = std::find(idle.begin(), idle.end(), self);
      if (it != idle.end()) {
        idle.erase(it);
        guard.unlock();
        delete self;
        return;
      }
      guard.unlock();
      // Taken just as the wait ended: the work is on its way.
      WaitForSingleObject(self->Go, INFINITE);
    }
  }
}

}  // namespace

void AtThreadWorkEnd(void (*hook)()) {
  if (std::find(tWorkEndHooks.begin(), tWorkEndHooks.end(), hook) == tWorkEndHooks.end()) {
    tWorkEndHooks.push_back(hook);
  }
}

void RunOnPooledThread(std::function<void()> body, std::function<void()> finished) {
  const int nice = CurrentNice();
  TPooledThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(Pool().Lock);
    auto& idle = Pool().Idle;
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if ((*it)->Nice == nice) {
        thread = *it;
        idle.erase(std::next(it).base());
        break;
      }
    }
  }
  if (thread) {
    thread->Body = std::move(body);
    thread->Finished = std::move(finished);
    thread->Go.Set();
    return;
  }
  auto made = std::make_unique<TPooledThread>();
  made->Body = std::move(body);
  made->Finished = std::move(finished);
  made->Nice = nice;  // a new thread starts at its maker's nice value
  std::thread(PooledThreadMain, made.get()).detach();
  made.release();
}

TSystemThread::TSystemThread(std::function<void()> body) : TWaitable(true, false) {
  RunOnPooledThread(
      [this, body = std::move(body)]() mutable {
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
