// Waitable objects: auto- and manual-reset events and thread handles, with waits on one or
// several objects and a time-out. A waiter spins briefly and then sleeps on a futex word that
// every object it waits for wakes, so a hand-over between two threads costs a few
// microseconds. Objects may be set from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

#include "platform/kernel/system_errors.h"

class TWaitable {
 public:
  TWaitable(const TWaitable&) = delete;
  TWaitable& operator=(const TWaitable&) = delete;
  virtual ~TWaitable();

  bool IsSignalled() const { return FState.load(std::memory_order_acquire) != 0; }

 protected:
  TWaitable(bool manualReset, bool initialState);
  // Marks the object signalled and wakes every thread waiting on it.
  void Signal();
  void Unsignal() { FState.store(0, std::memory_order_release); }

 private:
  friend DWORD WaitForMultipleObjects(std::span<TWaitable* const> objects, DWORD timeoutMs);
  friend DWORD WaitForMultipleObjectsSpinning(std::span<TWaitable* const> objects, DWORD timeoutMs,
                                              int spinRounds);
  // Takes the signal: an auto-reset object is reset by the successful waiter.
  bool TryAcquire();
  void AddWaiter(std::atomic<std::uint32_t>* word);
  void RemoveWaiter(std::atomic<std::uint32_t>* word);

  std::atomic<std::uint32_t> FState;
  const bool FManualReset;
  std::atomic<int> FWaiterCount{0};
  std::mutex FWaiterLock;
  std::vector<std::atomic<std::uint32_t>*> FWaiters;
};

// An event: auto-reset (the default) releases one waiter and resets itself; manual-reset
// stays signalled until Reset.
class TEvent : public TWaitable {
 public:
  explicit TEvent(bool manualReset = false, bool initialState = false)
      : TWaitable(manualReset, initialState) {}
  void Set() { Signal(); }
  void Reset() { Unsignal(); }
};

// Waits until the object is signalled or the time-out (milliseconds, INFINITE for none)
// passes. Returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD WaitForSingleObject(TWaitable& object, DWORD timeoutMs);

// Waits for the first of several objects. When more than one is signalled, the first in list
// order wins and only that one is taken. Returns WAIT_OBJECT_0 + index or WAIT_TIMEOUT;
// WAIT_FAILED for an empty list.
DWORD WaitForMultipleObjects(std::span<TWaitable* const> objects, DWORD timeoutMs);
DWORD WaitForMultipleObjects(std::initializer_list<TWaitable*> objects, DWORD timeoutMs);
// The same with the number of polling rounds before the thread sleeps given by the caller
// (the others poll a short, fixed while).
DWORD WaitForMultipleObjectsSpinning(std::span<TWaitable* const> objects, DWORD timeoutMs,
                                     int spinRounds);

// A recursive lock (the owning thread may enter again).
class TCriticalSection {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  // std::lock_guard support.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex FMutex;
};

// Sleeps the calling thread.
void Sleep(DWORD ms);
