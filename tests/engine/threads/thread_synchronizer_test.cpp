#include "engine/threads/thread_synchronizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TclSynchronizerManager::TSnapshot Info() {
  return TclSynchronizerManager::Instance().FindSyncInfoSnapshot(GetCurrentThreadId());
}

// Each test runs its own base thread so that counts start from zero.
template <class F>
void OnFreshThread(F body) {
  std::thread t([&] {
    body();
    ProcessMessages();
  });
  t.join();
}

}  // namespace

TEST(ThreadSynchronizer, RegistrationsAreCountedPerBaseThreadAndReleasedWhenDispatched) {
  OnFreshThread([] {
    EXPECT_EQ(Info().ThreadCount, 0);
    auto* a = new TclThreadSynchronizer();
    EXPECT_EQ(Info().ThreadCount, 1);
    const HWND window = Info().ThreadWindow;
    EXPECT_NE(window, 0u);
    EXPECT_EQ(GetWindowThreadId(window), GetCurrentThreadId());
    auto* b = new TclThreadSynchronizer();
    EXPECT_EQ(Info().ThreadCount, 2);
    EXPECT_EQ(Info().ThreadWindow, window);

    delete a;
    delete b;
    // Releases are posted: the count drops only as the thread dispatches its queue.
    EXPECT_EQ(Info().ThreadCount, 2);
    ProcessMessages();
    EXPECT_EQ(Info().SyncBaseThreadID, 0u);
    EXPECT_FALSE(IsMessageWindow(window));
  });
}

TEST(ThreadSynchronizer, CallsFromManyWorkersRunOnTheBaseThreadOneAtATime) {
  OnFreshThread([] {
    const TThreadId base = GetCurrentThreadId();
    constexpr int kWorkers = 6, kCalls = 300;
    std::vector<std::unique_ptr<TclThreadSynchronizer>> syncs;
    for (int i = 0; i < kWorkers; ++i) syncs.push_back(std::make_unique<TclThreadSynchronizer>());
    int total = 0;  // touched only on the base thread, so no lock is needed
    std::atomic<int> wrongThread{0}, done{0};
    TEvent allDone(true, false);
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&, i] {
        for (int k = 0; k < kCalls; ++k) {
          syncs[i]->Synchronize([&] {
            if (GetCurrentThreadId() != base) ++wrongThread;
            ++total;
          });
        }
        if (++done == kWorkers) allDone.Set();
      });
    }
    ASSERT_EQ(WaitServingMessages({&allDone}, 30000), WAIT_OBJECT_0);
    for (auto& w : workers) w.join();
    EXPECT_EQ(total, kWorkers * kCalls);
    EXPECT_EQ(wrongThread.load(), 0);
  });
}

TEST(ThreadSynchronizer, ExceptionOfTheCallIsRethrownInTheWorkerAsTheSameObject) {
  OnFreshThread([] {
    TclThreadSynchronizer sync;
    std::exception_ptr thrown, caught;
    TEvent finished;
    std::thread worker([&] {
      try {
        sync.Synchronize([&] {
          try {
            throw std::runtime_error("handler failed");
          } catch (...) {
            thrown = std::current_exception();
            throw;
          }
        });
      } catch (...) {
        caught = std::current_exception();
      }
      finished.Set();
    });
    // The base thread goes on normally while serving the call.
    ASSERT_EQ(WaitServingMessages({&finished}, 10000), WAIT_OBJECT_0);
    worker.join();
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught, thrown);
  });
}

TEST(ThreadSynchronizer, CallOnTheBaseThreadRunsDirectly) {
  OnFreshThread([] {
    TclThreadSynchronizer sync;
    int calls = 0;
    sync.Synchronize([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(sync.Synchronize([] { throw std::logic_error("x"); }), std::logic_error);
  });
}

TEST(ThreadSynchronizer, DestroyedOnAWorkerReturnsWithoutWaiting) {
  OnFreshThread([] {
    auto* sync = new TclThreadSynchronizer();
    std::thread worker([sync] { delete sync; });
    worker.join();  // returns although the base thread has not served anything yet
    EXPECT_EQ(Info().ThreadCount, 1);
    ProcessMessages();
    EXPECT_EQ(Info().ThreadCount, 0);
  });
}

// Work on a pooled thread that ends with a release still posted leaves nothing behind: the
// next work on that thread (the same thread id) gets a record and a window of its own, and
// calls from other threads reach it.
TEST(ThreadSynchronizer, NextWorkOnAPooledThreadStartsWithItsOwnRecord) {
  TThreadId firstId = 0;
  HWND firstWindow = 0;
  {
    TSystemThread first([&] {
      firstId = GetCurrentThreadId();
      TclThreadSynchronizer sync;
      firstWindow = Info().ThreadWindow;
    });  // its release is posted, never served
  }
  TThreadId secondId = 0;
  int countAtStart = -1;
  std::atomic<bool> ran{false};
  {
    TSystemThread second([&] {
      secondId = GetCurrentThreadId();
      countAtStart = Info().ThreadCount;
      TclThreadSynchronizer sync;
      TEvent done(true, false);
      std::thread worker([&] {
        sync.Synchronize([&] { ran = true; });
        done.Set();
      });
      EXPECT_EQ(WaitServingMessages({&done}, 10000), WAIT_OBJECT_0);
      worker.join();
      ProcessMessages();
    });
  }
  ASSERT_EQ(secondId, firstId);  // the same thread took the second work
  EXPECT_EQ(countAtStart, 0);
  EXPECT_FALSE(IsMessageWindow(firstWindow));
  EXPECT_TRUE(ran.load());
}
