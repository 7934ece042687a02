/*
 * Exercises the emulated events, waits, system threads, per-thread last error and performance
 * counter. Events are waited on alone or in a list and signalled from other threads, and ping-pong
 * and many-waiter loops show that no Set is lost or taken twice. TSystemThread is checked for a
 * handle that is signalled when its function returns, and for how parked threads are reused:
 * end-of-work hooks run once, the last error is cleared, and a thread whose priority was lowered
 * is not reused.
 */
#include "platform/kernel/sync.h"
#include "platform/kernel/last_error.h"
#include "platform/kernel/system_thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(Event, AutoResetReleasesOneWaiterAndResets) {
  // A default event is auto-reset and starts unsignalled, so a zero timeout returns WAIT_TIMEOUT
  // at once.
  TEvent event;
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  event.Set();
  // The successful wait consumes the signal, so the next zero-timeout wait times out.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  // (true, true) gives an event that starts signalled and is not consumed by waits until Reset.
  TEvent event(true, true);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  event.Reset();
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
}

TEST(Wait, FirstSignalledInListOrderWinsAndOnlyItIsTaken) {
  TEvent a, b, c;
  b.Set();
  c.Set();
  // The result is WAIT_OBJECT_0 plus the index of the first signalled event in list order; only b
  // is consumed, so c is still signalled for the second call.
  EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, 20), WAIT_TIMEOUT);
}

TEST(Wait, WakesWhenAnotherThreadSignalsLater) {
  TEvent a, b;
  std::thread setter([&] {
    Sleep(30);
    b.Set();
  });
  // INFINITE blocks until the setter signals b after about 30 ms.
  EXPECT_EQ(WaitForMultipleObjects({&a, &b}, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
}

TEST(Wait, PingPongBetweenThreadsLosesNoSignal) {
  TEvent ping, pong;
  // Each round needs the previous round's signal, so a single lost Set would stall a wait until
  // its 5-second limit.
  constexpr int kRounds = 20000;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(WaitForSingleObject(ping, 5000), WAIT_OBJECT_0);
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    ASSERT_EQ(WaitForSingleObject(pong, 5000), WAIT_OBJECT_0);
  }
  other.join();
}

TEST(Wait, ManyWaitersOnAutoResetEachTakeOneSignal) {
  TEvent event;
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0) ++taken;
    });
  }
  // A new Set comes only after a waiter has taken the previous one; two Sets on an unconsumed
  // auto-reset event would merge into one, and a waiter would time out.
  for (int i = 0; i < 4; ++i) {
    event.Set();
    while (taken.load() <= i) std::this_thread::yield();
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(taken.load(), 4);
}

TEST(SystemThread, HandleIsSignalledWhenTheFunctionReturns) {
  TEvent go;
  TSystemThread thread([&] { WaitForSingleObject(go, INFINITE); });
  EXPECT_NE(thread.ThreadId(), 0u);
  EXPECT_NE(thread.ThreadId(), GetCurrentThreadId());
  // The thread is blocked on go, so its handle is not yet signalled.
  EXPECT_EQ(thread.WaitFor(20), WAIT_TIMEOUT);
  go.Set();
  EXPECT_EQ(thread.WaitFor(5000), WAIT_OBJECT_0);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_INVALID_PARAMETER);
  std::thread other([] {
    // A new thread starts with last error 0, and its own SetLastError does not reach the main
    // thread.
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(ERROR_ACCESS_DENIED);
  });
  other.join();
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PerformanceCounter, IsMonotonicWithNanosecondFrequency) {
  std::int64_t a = 0, b = 0, f = 0;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  // A frequency of 10^9 per second means counter ticks are nanoseconds.
  EXPECT_EQ(f, 1000000000);
  QueryPerformanceCounter(&a);
  QueryPerformanceCounter(&b);
  EXPECT_LE(a, b);
}

// Work handed to a parked thread finds none of the last work's state: the hooks it registered
// ran once, its last error is gone.
TEST(SystemThread, WorkOnAParkedThreadStartsClean) {
  // Static because the hooks are captureless lambdas turned into plain function pointers with '+',
  // and these cannot capture locals.
  static std::atomic<int> hookRuns{0};
  TThreadId firstId = 0;
  {
    TSystemThread first([&] {
      firstId = GetCurrentThreadId();
      SetLastError(ERROR_ACCESS_DENIED);
      AtThreadWorkEnd(+[] { ++hookRuns; });
      AtThreadWorkEnd(+[] { ++hookRuns; });
    });
  }
  // This check, right after the block, relies on the work and its hooks having finished by the
  // time the TSystemThread is destroyed.
  EXPECT_EQ(hookRuns.load(), 2);  // two hooks, each once
  TThreadId secondId = 0;
  // Starts non-zero, so 0 afterwards can only come from the work reading a cleared error.
  DWORD lastError = 1;
  {
    TSystemThread second([&] {
      secondId = GetCurrentThreadId();
      lastError = GetLastError();
    });
  }
  EXPECT_EQ(secondId, firstId);  // the parked thread took the work
  EXPECT_EQ(lastError, 0u);
  EXPECT_EQ(hookRuns.load(), 2);
}

// A thread whose work lowered its priority (which it may not raise again) is not parked: the
// next work runs at its caller's priority.
TEST(SystemThread, WorkNeverInheritsAnotherWorksPriority) {
  const int base = getpriority(PRIO_PROCESS, 0);
  TThreadId loweredId = 0;
  {
    TSystemThread lowered([&] {
      loweredId = GetCurrentThreadId();
      SetThreadPriority(loweredId, TThreadPriority::tpLower);
    });
  }
  for (int i = 0; i < 3; ++i) {
    // -100 is outside the nice range, so a value the work failed to overwrite would show.
    int nice = -100;
    TThreadId id = 0;
    {
      TSystemThread next([&] {
        id = GetCurrentThreadId();
        nice = getpriority(PRIO_PROCESS, 0);
      });
    }
    EXPECT_EQ(nice, base);
    // In none of the three runs does the work land on the thread whose priority was lowered.
    EXPECT_NE(id, loweredId);
  }
}
