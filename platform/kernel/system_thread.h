// Native threads: a waitable handle that is signalled when the thread's function returns,
// thread ids, priorities, and the steady performance counter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/sync.h"

using TThreadId = DWORD;

// The kernel id of the calling thread (unique among live threads of the system).
TThreadId GetCurrentThreadId();

enum class TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// Applies a priority to a thread as a nice value (lower +5, higher -5, and so on). A raise the
// system refuses is ignored. Returns false only for an unknown thread.
bool SetThreadPriority(TThreadId thread, TThreadPriority priority);

// Threads that park between pieces of work. Starting a system thread costs far more than
// handing work to a parked one, and a batch of small downloads starts several per file.
//
// Run hands ABody to an idle thread made at the caller's nice value, or to a new one. When
// ABody returns, the thread's per-work state is reset (the hooks of AtThreadWorkEnd, the last
// error), then AFinished runs on it; then the thread parks for the next work. It ends instead
// when AMaxIdle threads are idle already or ABody left it at another nice value (which it may
// not be allowed to undo), and it ends after AIdleLifetimeMs parked without work. An
// exception escaping either function ends the process, as with any thread.
//
// Thread-safe. The destructor ends the parked threads and waits for every thread of the pool
// to end, including those still running work: it must not run on one of them.
class TThreadPool {
 public:
  static constexpr std::size_t DefaultMaxIdle = 16;
  static constexpr DWORD DefaultIdleLifetimeMs = 10000;

  explicit TThreadPool(std::size_t AMaxIdle = DefaultMaxIdle,
                       DWORD AIdleLifetimeMs = DefaultIdleLifetimeMs);
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;
  ~TThreadPool();

  // std::system_error when no thread can be made.
  void Run(std::function<void()> ABody, std::function<void()> AFinished);

  // Threads parked now, waiting for work.
  std::size_t IdleCount() const;

 private:
  struct TPooledThread;
  void ThreadMain(TPooledThread* AThread);
  // Waits parked for the next work; false when the thread is to end instead.
  bool AwaitWork(TPooledThread* AThread);

  const std::size_t FMaxIdle;
  const DWORD FIdleLifetimeMs;
  mutable std::mutex FLock;
  std::condition_variable FAllEnded;
  std::vector<TPooledThread*> FIdle;  // oldest first
  std::size_t FLive = 0;              // threads made and not yet ended
  bool FClosing = false;
};

// Runs body on a thread of the process's pool (a TThreadPool with the default bounds, never
// destroyed: parked threads may still wait in it while the process exits).
void RunOnPooledThread(std::function<void()> body, std::function<void()> finished);

// Registers a function that resets state the calling thread keeps for its current work (a
// message queue, a last reply); it runs on this thread when the work ends on a pooled thread.
// The same function registered twice runs once.
void AtThreadWorkEnd(void (*hook)());

// A thread running one function. The handle is waitable: it is signalled once the function
// has returned. The destructor waits for the function if it is still running, so a
// TSystemThread must not be destroyed by the thread it represents.
class TSystemThread : public TWaitable {
 public:
  explicit TSystemThread(std::function<void()> body);
  ~TSystemThread() override;

  // The id of the thread running the function (waits until it has started).
  TThreadId ThreadId() const;
  // Waits for the thread (INFINITE for no limit); WAIT_OBJECT_0 or WAIT_TIMEOUT.
  DWORD WaitFor(DWORD timeoutMs = INFINITE) { return WaitForSingleObject(*this, timeoutMs); }

 private:
  std::atomic<TThreadId> FThreadId{0};
  mutable TEvent FStarted{true, false};
  // Set once the signal has been given: the object is no longer touched by the thread.
  std::atomic<bool> FSignalled{false};
};

// High-resolution counter: steady clock in nanoseconds, frequency 1e9.
bool QueryPerformanceCounter(std::int64_t* value);
bool QueryPerformanceFrequency(std::int64_t* value);
// Milliseconds of the steady clock.
std::uint64_t GetTickCount64();
