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

// Runs body on a thread of the process's pool: an idle one when there is one (at the same
// priority as the caller), a new one otherwise. Starting a system thread costs far more than
// handing work to a parked one, and a batch of small downloads starts several per file.
// When body returns, the thread's per-work state is reset (the hooks below, the last error),
// then finished runs on it; then the thread parks for the next work, or ends when enough
// threads are idle or body left it at another priority. An exception escaping either
// function ends the process, as with any thread. std::system_error when no thread can be
// made.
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
