#include "platform/rtl/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/rtl/exception.h"

namespace {

// How many threads of the process are running. Never destroyed, so that it serves until the
// process is gone.
struct TThreadRegistry {
  std::mutex Lock;
  std::condition_variable Changed;
  int Running = 0;
};

TThreadRegistry& Registry() {
  static auto* registry = [] {
    auto* created = new TThreadRegistry;
    // A program that returns from main without waiting (a test program, for instance) still
    // waits for the threads it started, so none runs on into the process's own teardown.
    std::atexit([] { TThread::WaitForAllThreads(5000); });
    return created;
  }();
  return *registry;
}

// The thread object whose Execute runs on the calling thread, if any.
thread_local TThread* tRunningThread = nullptr;

}  // namespace

bool TThread::WaitForAllThreads(int timeoutMs) {
  TThreadRegistry& r = Registry();
  std::unique_lock<std::mutex> lock(r.Lock);
  return r.Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return r.Running == 0; });
}

TThread::TThread(bool createSuspended) : FHandle(std::make_shared<TEvent>(true, false)) {
  if (!createSuspended)
    throw EThread("A thread object must be created suspended and started with Start");
}

TThread::~TThread() {
  if (!FStarted) return;
  if (tRunningThread == this) return;  // deleted from its own Execute or OnTerminate
  if (!Finished()) Terminate();
  WaitForSingleObject(*FHandle, INFINITE);
}

void TThread::Start() {
  if (FStarted) throw EThread("Cannot call Start on a running or finished thread");
  {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    ++Registry().Running;
  }
  FStarted = true;
  try {
    // The end is reported from the pooled thread after the object may be gone: only the
    // handle is kept for it.
    RunOnPooledThread([this] { Run(); },
                      [handle = FHandle] {
                        handle->Set();
                        TThreadRegistry& r = Registry();
                        {
                          std::lock_guard<std::mutex> lock(r.Lock);
                          --r.Running;
                        }
                        r.Changed.notify_all();
                      });
  } catch (const std::system_error& e) {
    FStarted = false;
    std::lock_guard<std::mutex> lock(Registry().Lock);
    --Registry().Running;
    throw EThread(std::string("Thread creation error: ") + e.what());
  }
}

void TThread::Resume() {
  if (!FStarted) Start();
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

void TThread::SetPriority(TThreadPriority priority) {
  FPriority.store(priority, std::memory_order_release);
  const TThreadId id = ThreadID();
  if (id != 0 && !Finished()) SetThreadPriority(id, priority);
}

int TThread::WaitFor() {
  if (!FStarted) throw EThread("Cannot wait for a thread that was never started");
  if (FreeOnTerminate())
    throw EThread("Cannot wait for a thread that frees itself; wait on its Handle");
  if (tRunningThread == this) throw EThread("A thread cannot wait for itself");
  WaitForSingleObject(*FHandle, INFINITE);
  return FReturnValue;
}

void TThread::TerminateAndWait() {
  if (!FStarted || FreeOnTerminate() || tRunningThread == this) return;
  if (!Finished()) Terminate();
  WaitForSingleObject(*FHandle, INFINITE);
}

void TThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

void TThread::Run() {
  tRunningThread = this;
  const TThreadId id = GetCurrentThreadId();
  FThreadID.store(id, std::memory_order_release);
  const TThreadPriority priority = Priority();
  if (priority != TThreadPriority::tpNormal) SetThreadPriority(id, priority);

  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      FFatalException = std::current_exception();
    }
  }
  const bool freeThread = FreeOnTerminate();
  try {
    DoTerminate();
  } catch (...) {
    if (!FFatalException) FFatalException = std::current_exception();
  }
  FFinished.store(true, std::memory_order_release);
  if (freeThread) delete this;
  tRunningThread = nullptr;
}
