#include "platform/rtl/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/rtl/exception.h"

namespace {

// The threads of the process that are running, and the system threads of self-freeing ones
// that ended, still to be joined. Never destroyed, so that it serves until the process is gone.
struct TThreadRegistry {
  std::mutex Lock;
  std::condition_variable Changed;
  int Running = 0;
  std::vector<std::thread> Ended;
};

bool WaitAtExit();

TThreadRegistry& Registry() {
  static auto* registry = [] {
    auto* created = new TThreadRegistry;
    // A program that returns from main without waiting (a test program, for instance) still
    // joins the threads it started, so none outlives the process's own teardown.
    std::atexit([] { WaitAtExit(); });
    return created;
  }();
  return *registry;
}

// Joins the ended self-freeing threads collected so far; each is past its last statement.
void JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    ended.swap(Registry().Ended);
  }
  for (std::thread& t : ended) t.join();
}

bool WaitAtExit() {
  return TThread::WaitForAllThreads(5000);
}

}  // namespace

bool TThread::WaitForAllThreads(int timeoutMs) {
  TThreadRegistry& r = Registry();
  bool allEnded;
  {
    std::unique_lock<std::mutex> lock(r.Lock);
    allEnded = r.Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return r.Running == 0; });
  }
  JoinEnded();
  return allEnded;
}

TThread::TThread(bool createSuspended) : FHandle(std::make_shared<TEvent>(true, false)) {
  if (!createSuspended)
    throw EThread("A thread object must be created suspended and started with Start");
}

TThread::~TThread() {
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    FThread.detach();  // deleted from its own Execute or OnTerminate: nobody is left to join
    return;
  }
  if (!Finished()) Terminate();
  WaitForSingleObject(*FHandle, INFINITE);
  FThread.join();
}

void TThread::Start() {
  if (FStarted) throw EThread("Cannot call Start on a running or finished thread");
  JoinEnded();
  {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    ++Registry().Running;
  }
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    --Registry().Running;
    throw EThread(std::string("Thread creation error: ") + e.what());
  }
  FStarted = true;
  FLaunched.store(true, std::memory_order_release);
  FLaunched.notify_one();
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
  if (ThreadID() == GetCurrentThreadId()) throw EThread("A thread cannot wait for itself");
  WaitForSingleObject(*FHandle, INFINITE);
  return FReturnValue;
}

void TThread::TerminateAndWait() {
  if (!FStarted || FreeOnTerminate() || ThreadID() == GetCurrentThreadId()) return;
  if (!Finished()) Terminate();
  WaitForSingleObject(*FHandle, INFINITE);
}

void TThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

void TThread::Run() {
  FLaunched.wait(false, std::memory_order_acquire);
  // The handle outlives a self-freeing object: keep it on this thread's stack.
  const std::shared_ptr<TEvent> handle = FHandle;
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
  std::thread self;
  if (freeThread) {
    self = std::move(FThread);
    delete this;
  }
  handle->Set();
  TThreadRegistry& r = Registry();
  {
    std::lock_guard<std::mutex> lock(r.Lock);
    if (self.joinable()) r.Ended.push_back(std::move(self));
    --r.Running;
  }
  r.Changed.notify_all();
}
