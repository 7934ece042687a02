/*
 * Tests message windows owned by the thread that allocates them. A send from the owner calls the
 * handler directly; sends from other threads wait until the owner serves messages in
 * WaitServingMessages or ProcessQueuedMessages, and then run on the owner. Posted messages queue
 * until ProcessMessages handles them in order. A sender waiting on an owner thread that ends,
 * plain or pooled, is answered 0, and each processing call serves only the sends that were already
 * waiting.
 */
#include "platform/messages/message_queue.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

TEST(MessageQueue, SendFromOwnerCallsDirectly) {
  int calls = 0;
  HWND w = AllocateMessageWindow([&](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    ++calls;
    return msg + wp + lp;
  });
  // From the owner, the call runs the handler at once: 10 + 20 + 30 gives 60.
  EXPECT_EQ(SendMessage(w, 10, 20, 30), 60);
  EXPECT_EQ(calls, 1);
  DestroyMessageWindow(w);
  // After destroy, a send reaches no handler and returns 0.
  EXPECT_EQ(SendMessage(w, 1, 2, 3), 0);
}

TEST(MessageQueue, SendFromWorkersRunsOnOwnerWhileItServesAWait) {
  const TThreadId owner = GetCurrentThreadId();
  std::atomic<int> onOwner{0};
  HWND w = AllocateMessageWindow([&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    if (GetCurrentThreadId() == owner) ++onOwner;
    return static_cast<LRESULT>(wp) * 2;
  });
  TEvent allDone(true, false);
  std::atomic<int> finished{0};
  constexpr int kWorkers = 8, kSends = 500;
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    // Each answer is checked against 2 × wParam, so answers mixed up between senders would fail.
    workers.emplace_back([&, i] {
      for (int k = 0; k < kSends; ++k)
        ASSERT_EQ(SendMessage(w, 1, i * 1000 + k, 0), 2 * (i * 1000 + k));
      if (++finished == kWorkers) allDone.Set();
    });
  }
  // The owner serves all 4000 sends while waiting for allDone.
  EXPECT_EQ(WaitServingMessages({&allDone}, 20000), WAIT_OBJECT_0);
  for (auto& t : workers) t.join();
  EXPECT_EQ(onOwner.load(), kWorkers * kSends);
  DestroyMessageWindow(w);
}

TEST(MessageQueue, PostedMessagesWaitForTheLoop) {
  std::vector<int> seen;
  HWND w = AllocateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    seen.push_back(static_cast<int>(msg));
    return 0;
  });
  std::thread poster([&] {
    PostMessage(w, 1, 0, 0);
    PostMessage(w, 2, 0, 0);
  });
  poster.join();
  // Posting returns without running the handler, so nothing is seen before the loop runs.
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(WaitMessage(1000));
  EXPECT_TRUE(ProcessMessages());
  // Posted messages are handled in the order they were posted.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_FALSE(HasMessages());
  DestroyMessageWindow(w);
}

// The owner is a plain thread that ends, or work on a pooled thread that parks afterwards:
// either way the queue dies with it and a waiting sender is answered 0.
TEST(MessageQueue, SenderIsReleasedWhenOwnerThreadEnds) {
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled thread" : "plain thread");
    HWND w = 0;
    TEvent created, release;
    auto body = [&] {
      // The window belongs to the body's thread, not to the test's thread.
      w = AllocateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 7; });
      created.Set();
      WaitForSingleObject(release, INFINITE);
    };
    std::thread plain;
    std::unique_ptr<TSystemThread> work;
    if (pooled) {
      work = std::make_unique<TSystemThread>(body);
    } else {
      plain = std::thread(body);
    }
    WaitForSingleObject(created, INFINITE);
    std::thread sender([&] { EXPECT_EQ(SendMessage(w, 1, 0, 0), 0); });
    // Gives the sender time to start waiting before the owner is released.
    Sleep(20);
    release.Set();
    if (pooled) {
      work->WaitFor();
    } else {
      plain.join();
    }
    sender.join();
    DestroyMessageWindow(w);
  }
}

// Workers that send again as soon as they are answered never hold the owner in one call: a
// call serves at most what waited when it began (one message per worker), and the wake-up
// descriptor stays readable while messages remain.
TEST(MessageQueue, QueuedMessagesAreServedInBoundedPasses) {
  std::atomic<int> served{0};
  HWND w = AllocateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    ++served;
    return 1;
  });
  const int fd = GetMessageWakeFd();
  constexpr int kWorkers = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  TEvent allDone(true, false);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      while (!stop) SendMessage(w, 1, 0, 0);
      if (++finished == kWorkers) allDone.Set();
    });
  }
  // Each pass waits until a send is pending, processes once and checks that at most one message
  // per worker was served.
  for (int pass = 0; pass < 200; ++pass) {
    while (!HasMessages()) WaitMessage(100);
    const int before = served;
    EXPECT_TRUE(ProcessQueuedMessages());
    EXPECT_LE(served - before, kWorkers);
    if (HasMessages()) {
      // While messages remain, the wake-up descriptor must still poll readable, so a poll-driven
      // loop comes back for them.
      pollfd readable{fd, POLLIN, 0};
      EXPECT_EQ(poll(&readable, 1, 0), 1);
    }
  }
  stop = true;
  // Each worker leaves its loop only after its last send is answered, so the owner keeps serving
  // until all have finished.
  EXPECT_EQ(WaitServingMessages({&allDone}, 20000), WAIT_OBJECT_0);
  for (auto& t : workers) t.join();
  // Drains anything still queued before the window is destroyed.
  ProcessMessages();
  DestroyMessageWindow(w);
}
