// The thread class: subclasses put their work in Execute, which runs on a thread of its own.
//
// Life cycle: created suspended (Start() runs it) or running; Execute runs once; then, still
// on the worker, DoTerminate (the default raises OnTerminate there; engine subclasses route
// it to another thread); then the thread counts as finished and Handle() is signalled.
// An exception escaping Execute is kept in FatalException; DoTerminate still runs.
//
// Ownership: with FreeOnTerminate the object deletes itself on its own thread after
// DoTerminate, and nobody else may delete it or call WaitFor; Handle() stays usable by
// whoever copied it, and is signalled only after the object is gone. Without it, the owner
// deletes the object; the destructor of a thread still running sets Terminated and waits.
//
// A subclass whose Execute uses the subclass's own members must make sure the thread has
// ended before they die (Terminate(); WaitFor(); at the start of its destructor), because
// C++ destroys them before this base destructor can wait.
//
// Terminated, Finished, FreeOnTerminate and Priority may be used from any thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "platform/kernel/sync.h"
#include "platform/kernel/system_thread.h"

class TThread {
 public:
  using TThreadNotifyEvent = std::function<void(TThread* sender)>;

  explicit TThread(bool createSuspended);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  // Runs a suspended thread. EThread when it already runs or ran.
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
  bool FStarted = false;
  int FReturnValue = 0;
  std::exception_ptr FFatalException;
  TThreadNotifyEvent FOnTerminate;
  std::shared_ptr<TEvent> FHandle;
  std::thread FThread;
};
