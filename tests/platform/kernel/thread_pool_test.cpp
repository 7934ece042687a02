// The thread pool's bounds: how many threads it keeps parked, for how long, and which
// threads it never parks or hands to a caller.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <latch>
#include <thread>

#include "platform/kernel/system_thread.h"

namespace {

// Runs n pieces of work at once on the pool (each waits until all have started, so that
// none takes a thread another has left) and returns once every one has finished.
void RunTogether(TThreadPool& APool, std::ptrdiff_t n) {
  std::latch started(n), finished(n);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    APool.Run([&] { started.arrive_and_wait(); }, [&] { finished.count_down(); });
  finished.wait();
}

// Runs one piece of work and returns the id of the thread it ran on once it has finished.
TThreadId RunOne(
    TThreadPool& APool, std::function<void()> ABody = [] {}) {
  std::atomic<TThreadId> id{0};
  std::latch finished(1);
  APool.Run(
      [&] {
        id = GetCurrentThreadId();
        ABody();
      },
      [&] { finished.count_down(); });
  finished.wait();
  return id;
}

TEST(ThreadPool, ParksAtMostSixteenThreads) {
  struct TCase {
    std::ptrdiff_t Running;
    std::size_t Parked;
  };
  for (const TCase& c : {TCase{1, 1}, TCase{3, 3}, TCase{16, 16}, TCase{20, 16}}) {
    TThreadPool pool;
    RunTogether(pool, c.Running);
    EXPECT_EQ(pool.IdleCount(), c.Parked) << c.Running << " at once";
    // Parked threads take the next work: none is made while enough are idle.
    RunTogether(pool, c.Running);
    EXPECT_EQ(pool.IdleCount(), c.Parked) << c.Running << " again";
  }
}

TEST(ThreadPool, AThreadParkedLongerThanItsLifetimeEnds) {
  TThreadPool pool(16, 1);
  RunTogether(pool, 4);
  // The lifetime is the pool's, not the test's to time: wait as long as it takes.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.IdleCount() > 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool.IdleCount(), 0u);
  // Work after that gets a new thread.
  RunOne(pool);
}

TEST(ThreadPool, AThreadStaysParkedWithinItsLifetime) {
  TThreadPool pool;  // ten seconds
  const TThreadId first = RunOne(pool);
  EXPECT_EQ(pool.IdleCount(), 1u);
  EXPECT_EQ(RunOne(pool), first);
}

TEST(ThreadPool, NeverParksOrHandsOverAThreadAtAnotherNiceValue) {
  TThreadPool pool;
  const int base = getpriority(PRIO_PROCESS, 0);

  // Work that lowered its thread's priority leaves no thread behind.
  RunOne(pool, [] { setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + 5); });
  EXPECT_EQ(pool.IdleCount(), 0u);

  // A caller at another nice value does not get the thread parked at this one.
  const TThreadId parked = RunOne(pool);
  TThreadId other = 0;
  int otherNice = 0;
  std::thread caller([&] {
    setpriority(PRIO_PROCESS, 0, base + 5);
    other = RunOne(pool, [&] { otherNice = getpriority(PRIO_PROCESS, 0); });
  });
  caller.join();
  EXPECT_NE(other, parked);
  EXPECT_EQ(otherNice, base + 5);
  EXPECT_EQ(pool.IdleCount(), 2u);  // one at each nice value
  EXPECT_EQ(RunOne(pool), parked);
}

}  // namespace
