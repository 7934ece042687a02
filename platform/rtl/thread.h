// The thread class: subclasses put their work in Execute, which runs on a thread of its own.
//
// Life cycle: created suspended, then Start() runs it (CreateStarted does both); Execute runs
// once, unless Terminate came before the start; then, still
// on the worker, DoTerminate (the default raises OnTerminate there; engine subclasses route
// it to another thread); then the thread counts as finished and Handle() is signalled.
// An exception escaping Execute is kept in FatalException; DoTerminate still runs.
//
// Ownership: with FreeOnTerminate the object deletes itself on its own thread after
// DoTerminate, and nobody else may delete it or call WaitFor; Handle() stays usable by
// whoever copied it, and is signalled only after the object is gone. Without it, the owner
// deletes the object; the destructor of a thread still running sets Terminated and waits.
//
// A subclass must make sure its thread has ended before its own part is destroyed, by calling
// TerminateAndWait() at the start of its destructor: C++ destroys the subclass's members
// (and its Execute's object) before this base destructor runs, so the base's own wait only
// keeps the system thread from outliving the object.
//
// Terminated, Finished, FreeOnTerminate and Priority may be used from any thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "platform/kernel/sync.h"
#include "platform/kernel/system_thread.h"

class TThread {
 public:
  using TThreadNotifyEvent = std::function<void(TThread* sender)>;

  // createSuspended must be true: a base constructor cannot safely start a thread that calls
  // the subclass's Execute (the subclass is not built yet), so false throws EThread. Use
  // CreateStarted for a thread that runs at once.
  explicit TThread(bool createSuspended = true);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  // Constructs a T with args and starts it; deletes it and rethrows when Start fails. For a
  // FreeOnTerminate thread the returned pointer is valid only as long as the thread runs.
  template <class T, class... Args>
  static T* CreateStarted(Args&&... args) {
    T* thread = new T(std::forward<Args>(args)...);
    try {
      thread->Start();
    } catch (...) {
      delete thread;
      throw;
    }
    return thread;
  }

  // Runs a suspended thread. EThread when it already runs or ran, or when the system refuses
  // a new thread.
  void Start();
  // Starts a suspended thread; nothing for one that was started already.
  void Resume();

  // Sets Terminated (Execute is expected to look at it and return), then TerminatedSet.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

  bool FreeOnTerminate() const { return FFreeOnTerminate.load(std::memory_order_acquire); }
  // Read once, when Execute has returned.
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate.store(value, std::memory_order_release); }

  // Raised by the default DoTerminate, on the worker thread.
  const TThreadNotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TThreadNotifyEvent handler) { FOnTerminate = std::move(handler); }

  // Stored, and applied to the running thread (at once, or when it starts).
  TThreadPriority Priority() const { return FPriority.load(std::memory_order_acquire); }
  void SetPriority(TThreadPriority priority);

  // The worker's kernel thread id; 0 until started.
  TThreadId ThreadID() const { return FThreadID.load(std::memory_order_acquire); }
  bool Started() const { return FStarted; }
  // True once DoTerminate has returned.
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }

  // Set by Execute; read after the end.
  int ReturnValue() const { return FReturnValue; }
  // The exception that escaped Execute, or null.
  std::exception_ptr FatalException() const { return FFatalException; }

  // Waits until the thread has finished and returns ReturnValue. EThread when called from the
  // thread itself, for a thread never started, or for a FreeOnTerminate thread (use Handle).
  int WaitFor();
  // For an owner or a subclass destructor: when the thread runs and does not free itself,
  // Terminate and WaitFor; otherwise nothing.
  void TerminateAndWait();
  // Waits until every thread started in the process has run its last statement (a
  // self-freeing one: after deleting itself), at most timeoutMs. A program calls it before
  // it returns from main, so that no thread is still tearing down while the process's exit
  // cleanup runs. False when threads were still running at the time-out. (The system threads
  // themselves are pooled: they park, idle, for the next thread object.)
  static bool WaitForAllThreads(int timeoutMs);

  // Manual-reset event signalled when the thread has finished (for FreeOnTerminate: after the
  // object was deleted). Valid for as long as a copy is held.
  std::shared_ptr<TEvent> Handle() const { return FHandle; }

 protected:
  // The thread's work.
  virtual void Execute() = 0;
  // Runs on the worker after Execute; the default raises OnTerminate when assigned.
  virtual void DoTerminate();
  // Called by Terminate after the flag is set, on the thread that called Terminate.
  virtual void TerminatedSet() {}
  void SetReturnValue(int value) { FReturnValue = value; }

 private:
  void Run();

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FFinished{false};
  std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
  std::atomic<TThreadId> FThreadID{0};
  std::atomic<bool> FStarted{false};
  int FReturnValue = 0;
  std::exception_ptr FFatalException;
  TThreadNotifyEvent FOnTerminate;
  std::shared_ptr<TEvent> FHandle;
};
