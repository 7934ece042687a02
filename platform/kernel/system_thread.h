// Native threads: a waitable handle that is signalled when the thread's function returns,
// thread ids, priorities, and the steady performance counter.
#pragma once

#include <functional>
#include <memory>
#include <thread>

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

// A thread running one function. The handle is waitable: it is signalled once the function
// has returned. The destructor joins the thread if it is still running, so a TSystemThread
// must not be destroyed by the thread it represents; call Detach first in that case.
class TSystemThread : public TWaitable {
 public:
  explicit TSystemThread(std::function<void()> body);
  ~TSystemThread() override;

  TThreadId ThreadId() const { return FThreadId.load(std::memory_order_acquire); }
  // Waits for the thread (INFINITE for no limit); WAIT_OBJECT_0 or WAIT_TIMEOUT.
  DWORD WaitFor(DWORD timeoutMs = INFINITE) { return WaitForSingleObject(*this, timeoutMs); }
  // Lets the thread run on without being joined; the handle stays valid.
  void Detach();

 private:
  std::atomic<TThreadId> FThreadId{0};
  TEvent FStarted{true, false};
  std::thread FThread;
};

// High-resolution counter: steady clock in nanoseconds, frequency 1e9.
bool QueryPerformanceCounter(std::int64_t* value);
bool QueryPerformanceFrequency(std::int64_t* value);
// Milliseconds of the steady clock.
std::uint64_t GetTickCount64();
