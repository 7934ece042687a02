/*
 * Exercises TThread through TFunctionThread, a subclass that runs a lambda as Execute, passes its
 * result to SetReturnValue, records the thread DoTerminate ran on, counts TerminatedSet calls and
 * raises a shared flag when destroyed. A thread runs nothing until Start, WaitFor returns
 * Execute's value, and the OnTerminate handler fires even when Execute throws or is skipped.
 * Further tests cover misuse refused with EThread, priorities seen as nice values, self-freeing
 * objects whose handle outlives them, and system threads reused by later thread objects.
 */
#include "platform/rtl/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/rtl/exception.h"

namespace {

// A thread whose body is a function; it waits for its own end in its destructor, before its
// members go, as subclasses with members must.
class TFunctionThread : public TThread {
 public:
  explicit TFunctionThread(std::function<int(TFunctionThread&)> body) : FBody(std::move(body)) {}
  ~TFunctionThread() override {
    TerminateAndWait();
    // Raised after TerminateAndWait returns, so the self-freeing test can see that the destructor
    // body ran before it found the handle signalled.
    if (FDestroyed) FDestroyed->store(true);
  }
  using TThread::Terminated;
  // Read after WaitFor; the Terminate test expects exactly one call.
  std::atomic<int> terminatedSetCalls{0};
  // Compared with the thread Execute ran on, to show DoTerminate runs on the worker and not on the
  // caller.
  std::atomic<TThreadId> doTerminateThread{0};
  // Held through a shared_ptr so the test can still read it after a self-freeing object has
  // deleted itself.
  std::shared_ptr<std::atomic<bool>> FDestroyed;

 protected:
  // The body's result becomes the value WaitFor and ReturnValue report, 42 in the first test.
  void Execute() override { SetReturnValue(FBody(*this)); }
  void DoTerminate() override {
    doTerminateThread = GetCurrentThreadId();
    TThread::DoTerminate();
  }
  void TerminatedSet() override {
    // Runs after the flag is set, so Terminated already reads true here.
    EXPECT_TRUE(Terminated());
    ++terminatedSetCalls;
  }

 private:
  std::function<int(TFunctionThread&)> FBody;
};

}  // namespace

TEST(Thread, SuspendedThreadRunsOnStartOnItsOwnThreadAndReportsTheEnd) {
  std::atomic<bool> ran{false};
  std::atomic<TThreadId> executeThread{0};
  TFunctionThread thread([&](TFunctionThread&) {
    ran = true;
    executeThread = GetCurrentThreadId();
    return 42;
  });
  std::vector<std::string> events;
  thread.SetOnTerminate([&](TThread* sender) {
    EXPECT_EQ(sender, &thread);
    EXPECT_TRUE(ran);
    // The handler runs before the thread counts as finished.
    EXPECT_FALSE(sender->Finished());
    events.push_back("terminate");
  });
  Sleep(20);
  EXPECT_FALSE(ran);
  EXPECT_EQ(thread.ThreadID(), 0u);

  thread.Start();
  EXPECT_THROW(thread.Start(), EThread);
  EXPECT_EQ(thread.WaitFor(), 42);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.ReturnValue(), 42);
  EXPECT_EQ(events, std::vector<std::string>{"terminate"});
  EXPECT_NE(executeThread.load(), GetCurrentThreadId());
  EXPECT_EQ(thread.ThreadID(), executeThread.load());
  EXPECT_EQ(thread.doTerminateThread.load(), executeThread.load());
  EXPECT_TRUE(thread.Handle()->IsSignalled());
  EXPECT_FALSE(thread.FatalException());
  thread.Resume();  // already started: nothing
}

TEST(Thread, ExceptionEscapingExecuteIsKeptAndTheEndIsStillReported) {
  bool terminated = false;
  // The exception leaves Execute; WaitFor still returns and FatalException keeps it for
  // rethrowing.
  TFunctionThread thread([](TFunctionThread&) -> int { throw std::runtime_error("broken"); });
  thread.SetOnTerminate([&](TThread*) { terminated = true; });
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(terminated);
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

TEST(Thread, TerminateIsSeenByExecuteAndCallsTheHook) {
  TFunctionThread thread([](TFunctionThread& self) {
    while (!self.Terminated()) Sleep(1);
    return 7;
  });
  thread.Start();
  Sleep(10);
  EXPECT_FALSE(thread.Finished());
  thread.Terminate();
  EXPECT_EQ(thread.WaitFor(), 7);
  EXPECT_EQ(thread.terminatedSetCalls.load(), 1);
}

TEST(Thread, TerminatedBeforeStartSkipsExecuteButStillEnds) {
  bool ran = false, terminated = false;
  TFunctionThread thread([&](TFunctionThread&) {
    ran = true;
    return 1;
  });
  thread.SetOnTerminate([&](TThread*) { terminated = true; });
  // Terminated before Start: the thread still starts and ends, firing OnTerminate, but the body
  // never runs.
  thread.Terminate();
  thread.Start();
  thread.WaitFor();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(terminated);
}

TEST(Thread, DestroyingARunningThreadTerminatesAndWaits) {
  std::atomic<bool> stopped{false};
  TEvent running;
  struct TStopper : TThread {
    std::atomic<bool>* FStopped;
    TEvent* FRunning;
    TStopper(std::atomic<bool>* stopped, TEvent* running) : FStopped(stopped), FRunning(running) {}
    // Without this the worker could still be polling Terminated while the object's members and
    // base are torn down; here it is told to stop and waited for first.
    ~TStopper() override { TerminateAndWait(); }
    void Execute() override {
      FRunning->Set();
      while (!Terminated()) Sleep(1);
      FStopped->store(true);
    }
  };
  {
    TStopper thread(&stopped, &running);
    thread.Start();
    // Destroy it only once Execute runs: a thread terminated before it began skips Execute.
    ASSERT_EQ(WaitForSingleObject(running, 10000), WAIT_OBJECT_0);
  }
  // Set by Execute only after it saw Terminated, so true here shows the destructor waited.
  EXPECT_TRUE(stopped);
}

TEST(Thread, MisuseIsRefused) {
  struct TNothing : TThread {
    using TThread::TThread;
    void Execute() override {}
  };
  EXPECT_THROW(TNothing(false), EThread);
  TNothing never;
  // A thread that was never started cannot be waited for.
  EXPECT_THROW(never.WaitFor(), EThread);

  std::unique_ptr<TFunctionThread> self;
  std::atomic<bool> refused{false};
  self = std::make_unique<TFunctionThread>([&](TFunctionThread& me) {
    try {
      // A thread waiting for itself throws EThread, caught here so the body still returns 0.
      me.WaitFor();
    } catch (const EThread&) {
      refused = true;
    }
    return 0;
  });
  self->Start();
  self->WaitFor();
  EXPECT_TRUE(refused);
}

TEST(Thread, PriorityIsAppliedBeforeAndWhileRunning) {
  std::atomic<int> niceAtStart{-100};
  TEvent started, changed;
  std::atomic<int> niceAfterChange{-100};
  TFunctionThread thread([&](TFunctionThread& self) {
    // getpriority with PRIO_PROCESS and a thread id reads that one thread's nice value on Linux.
    niceAtStart = getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()));
    started.Set();
    // Waits in 5-second steps until the test has changed the priority, or the thread is told to
    // stop.
    while (WaitForSingleObject(changed, 5000) != WAIT_OBJECT_0 && !self.Terminated()) {
    }
    niceAfterChange = getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()));
    return 0;
  });
  const int base = getpriority(PRIO_PROCESS, 0);
  thread.SetPriority(TThreadPriority::tpLower);
  thread.Start();
  ASSERT_EQ(WaitForSingleObject(started, 5000), WAIT_OBJECT_0);
  thread.SetPriority(TThreadPriority::tpLowest);
  changed.Set();
  thread.WaitFor();
  EXPECT_EQ(thread.Priority(), TThreadPriority::tpLowest);
  // The test expects tpLower to add 5 and tpLowest 10 to the process nice value, capped at 19:
  // from base 0 that is 5 and 10, from base 12 it is 17 and 19.
  EXPECT_EQ(niceAtStart.load(), std::min(base + 5, 19));
  EXPECT_EQ(niceAfterChange.load(), std::min(base + 10, 19));
}

TEST(Thread, SelfFreeingThreadDeletesItselfAndItsHandleOutlivesIt) {
  // Repeated so that the end of the thread races with the waiter's use of the handle.
  for (int round = 0; round < 200; ++round) {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> terminateRan{false};
    auto* thread = new TFunctionThread([](TFunctionThread&) { return 0; });
    thread->FDestroyed = destroyed;
    thread->SetFreeOnTerminate(true);
    thread->SetOnTerminate([&](TThread*) { terminateRan = true; });
    // The handle is shared, so it stays usable after the object deletes itself.
    std::shared_ptr<TEvent> handle = thread->Handle();
    // A self-freeing thread cannot be waited for; the test waits on its handle instead.
    EXPECT_THROW(thread->WaitFor(), EThread);
    thread->Start();
    thread = nullptr;  // the object is no longer ours to touch
    ASSERT_EQ(WaitForSingleObject(*handle, 5000), WAIT_OBJECT_0);
    // Signalled only after the object was deleted.
    EXPECT_TRUE(destroyed->load());
    EXPECT_TRUE(terminateRan);
  }
}

TEST(Thread, CreateStartedRunsAtOnce) {
  TEvent done(true, false);
  std::unique_ptr<TFunctionThread> thread(
      TThread::CreateStarted<TFunctionThread>([&](TFunctionThread&) {
        done.Set();
        return 3;
      }));
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(thread->WaitFor(), 3);
}

// Threads run on pooled system threads: a later thread object on the same system thread may
// wait for, and destroy, an earlier one that ended there.
TEST(Thread, ALaterThreadOnTheSameSystemThreadWaitsForAnEarlierOne) {
  TFunctionThread first([](TFunctionThread&) { return 7; });
  first.Start();
  ASSERT_EQ(first.WaitFor(), 7);
  // Left on the heap so the second thread's body can delete it.
  auto* kept = new TFunctionThread([](TFunctionThread&) { return 8; });
  kept->Start();
  kept->WaitFor();
  std::atomic<int> seen{0};
  std::atomic<bool> refused{false};
  TFunctionThread second([&](TFunctionThread&) {
    try {
      // Waits for first, which ended earlier on what the later assert shows is the same system
      // thread; this must return its 7 and not throw.
      seen = first.WaitFor();
    } catch (const EThread&) {
      refused = true;
    }
    delete kept;
    return 0;
  });
  second.Start();
  second.WaitFor();
  ASSERT_EQ(second.ThreadID(), first.ThreadID());  // the same system thread ran both
  EXPECT_FALSE(refused.load());
  EXPECT_EQ(seen.load(), 7);
}
