#include "platform/kernel/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>
#include <thread>

namespace {

// How many rounds a waiter polls its objects before it sleeps. A hand-over between two busy
// threads usually completes within this window, which avoids a futex sleep and wake-up.
constexpr int kSpinRounds = 200;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* rel) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, rel,
          nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
          nullptr, 0);
}

}  // namespace

TWaitable::TWaitable(bool manualReset, bool initialState)
    : FState(initialState ? 1u : 0u), FManualReset(manualReset) {}

TWaitable::~TWaitable() = default;

void TWaitable::Signal() {
  FState.store(1, std::memory_order_seq_cst);
  if (FWaiterCount.load(std::memory_order_seq_cst) == 0) return;
  // The words are marked under the lock (a waiter removes its word under it before its frame
  // goes), and woken after it is released: a woken waiter then takes the lock at once instead
  // of sleeping on it again. A wake that reaches a word whose waiter has already left costs at
  // most one spurious wake-up of a later wait at that address, which re-checks and sleeps on.
  std::atomic<std::uint32_t>* few[4];
  std::vector<std::atomic<std::uint32_t>*> many;
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(FWaiterLock);
    count = FWaiters.size();
    if (count > std::size(few)) many = FWaiters;
    for (std::size_t i = 0; i < count; ++i) {
      FWaiters[i]->store(1, std::memory_order_seq_cst);
      if (count <= std::size(few)) few[i] = FWaiters[i];
    }
  }
  for (std::size_t i = 0; i < count; ++i) FutexWakeAll(count <= std::size(few) ? few[i] : many[i]);
}

bool TWaitable::TryAcquire() {
  if (FManualReset) return FState.load(std::memory_order_acquire) != 0;
  std::uint32_t expected = 1;
  return FState.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

void TWaitable::AddWaiter(std::atomic<std::uint32_t>* word) {
  std::lock_guard<std::mutex> guard(FWaiterLock);
  FWaiters.push_back(word);
  FWaiterCount.fetch_add(1, std::memory_order_seq_cst);
}

void TWaitable::RemoveWaiter(std::atomic<std::uint32_t>* word) {
  std::lock_guard<std::mutex> guard(FWaiterLock);
  auto it = std::find(FWaiters.begin(), FWaiters.end(), word);
  if (it != FWaiters.end()) {
    FWaiters.erase(it);
    FWaiterCount.fetch_sub(1, std::memory_order_seq_cst);
  }
}

DWORD WaitForMultipleObjects(std::span<TWaitable* const> objects, DWORD timeoutMs) {
  return WaitForMultipleObjectsSpinning(objects, timeoutMs, kSpinRounds);
}

DWORD WaitForMultipleObjectsSpinning(std::span<TWaitable* const> objects, DWORD timeoutMs,
                                     int spinRounds) {
  if (objects.empty()) return WAIT_FAILED;
  auto poll = [&]() -> int {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->TryAcquire()) return static_cast<int>(i);
    }
    return -1;
  };
  int hit = poll();
  if (hit >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(hit);
  if (timeoutMs == 0) return WAIT_TIMEOUT;

  for (int round = 0; round < spinRounds; ++round) {
    CpuRelax();
    hit = poll();
    if (hit >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(hit);
  }

  using Clock = std::chrono::steady_clock;
  const bool infinite = timeoutMs == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);

  std::atomic<std::uint32_t> word{0};
  for (auto* object : objects) object->AddWaiter(&word);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    word.store(0, std::memory_order_seq_cst);
    hit = poll();
    if (hit >= 0) {
      result = WAIT_OBJECT_0 + static_cast<DWORD>(hit);
      break;
    }
    if (infinite) {
      FutexWait(&word, 0, nullptr);
    } else {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) break;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec rel{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      FutexWait(&word, 0, &rel);
    }
  }
  for (auto* object : objects) object->RemoveWaiter(&word);
  return result;
}

DWORD WaitForMultipleObjects(std::initializer_list<TWaitable*> objects, DWORD timeoutMs) {
  return WaitForMultipleObjects(std::span<TWaitable* const>(objects.begin(), objects.size()),
                                timeoutMs);
}

DWORD WaitForSingleObject(TWaitable& object, DWORD timeoutMs) {
  TWaitable* one[1] = {&object};
  return WaitForMultipleObjects(std::span<TWaitable* const>(one, 1), timeoutMs);
}

void Sleep(DWORD ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
