#include "platform/kernel/system_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

TThreadId GetCurrentThreadId() {
  thread_local TThreadId id = static_cast<TThreadId>(syscall(SYS_gettid));
  return id;
}

bool SetThreadPriority(TThreadId thread, TThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case TThreadPriority::tpIdle:
      nice = 19;
      break;
    case TThreadPriority::tpLowest:
      nice = 10;
      break;
    case TThreadPriority::tpLower:
      nice = 5;
      break;
    case TThreadPriority::tpNormal:
      nice = 0;
      break;
    case TThreadPriority::tpHigher:
      nice = -5;
      break;
    case TThreadPriority::tpHighest:
      nice = -10;
      break;
    case TThreadPriority::tpTimeCritical:
      nice = -15;
      break;
  }
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0) return true;
  return errno != ESRCH;
}

TSystemThread::TSystemThread(std::function<void()> body) : TWaitable(true, false) {
  FThread = std::thread([this, body = std::move(body)]() mutable {
    FThreadId.store(GetCurrentThreadId(), std::memory_order_release);
    FStarted.Set();
    body();
    body = nullptr;
    Signal();
  });
  WaitForSingleObject(FStarted, INFINITE);
}

TSystemThread::~TSystemThread() {
  if (FThread.joinable()) FThread.join();
}

void TSystemThread::Detach() {
  if (FThread.joinable()) FThread.detach();
}

bool QueryPerformanceCounter(std::int64_t* value) {
  *value = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count();
  return true;
}

bool QueryPerformanceFrequency(std::int64_t* value) {
  *value = 1000000000;
  return true;
}

std::uint64_t GetTickCount64() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}
