#include "platform/messages/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace {

// A thread waiting for messages polls its queue this many rounds before it sleeps. Worker
// threads send one message per data block: a serving thread that is still polling when the
// next arrives saves the sender a futex wake and itself a sleep and wake-up, the dearest part
// of a hand-off. Only the one thread that serves a queue polls this long. With blocks of
// 1 MiB (the command line's) messages are far apart, and a longer poll only burns CPU the
// workers need (bench/REPORT.md).
constexpr int kServeSpinRounds = 200;

struct TSendRecord {
  TEvent Done;
  LRESULT Result = 0;
};

struct TQueuedMessage {
  HWND Window;
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
  std::shared_ptr<TSendRecord> Send;  // set for sent messages
};

class TMessageQueue {
 public:
  explicit TMessageQueue(TThreadId owner) : FOwner(owner) {}
  ~TMessageQueue() {
    if (FFd >= 0) close(FFd);
  }

  TThreadId Owner() const { return FOwner; }
  TEvent& Wake() { return FWake; }

  bool Enqueue(TQueuedMessage message) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FDead) return false;
      (message.Send ? FSent : FPosted).push_back(std::move(message));
      if (FFd >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(FFd, &one, sizeof one);
      }
    }
    FWake.Set();
    return true;
  }

  bool TakeSent(TQueuedMessage& out) { return Take(FSent, out); }
  bool TakeAny(TQueuedMessage& out) { return Take(FSent, out) || Take(FPosted, out); }

  bool HasAny() {
    std::lock_guard<std::mutex> guard(FLock);
    return !FSent.empty() || !FPosted.empty();
  }

  int WakeFd() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FFd < 0) {
      FFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (FFd >= 0 && (!FSent.empty() || !FPosted.empty())) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(FFd, &one, sizeof one);
      }
    }
    return FFd;
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> guard(FLock);
    return FSent.size() + FPosted.size();
  }

  // Makes the descriptor readable again while messages wait.
  void SignalFdIfAny() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FFd >= 0 && (!FSent.empty() || !FPosted.empty())) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = write(FFd, &one, sizeof one);
    }
  }

  void DrainFd() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FFd >= 0) {
      std::uint64_t value;
      [[maybe_unused]] auto n = read(FFd, &value, sizeof value);
    }
  }

  // The owning thread is ending: every sender still waiting is released with result 0.
  void Kill() {
    std::deque<TQueuedMessage> sent;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FDead = true;
      sent.swap(FSent);
      FPosted.clear();
    }
    for (auto& message : sent) message.Send->Done.Set();
  }

 private:
  bool Take(std::deque<TQueuedMessage>& from, TQueuedMessage& out) {
    std::lock_guard<std::mutex> guard(FLock);
    if (from.empty()) return false;
    out = std::move(from.front());
    from.pop_front();
    return true;
  }

  const TThreadId FOwner;
  std::mutex FLock;
  std::deque<TQueuedMessage> FSent;
  std::deque<TQueuedMessage> FPosted;
  TEvent FWake;
  int FFd = -1;
  bool FDead = false;
};

struct TWindowRecord {
  TWindowProc Proc;
  std::shared_ptr<TMessageQueue> Queue;
};

// Read on every send and dispatch, written only when a window comes or goes.
std::shared_mutex gWindowLock;
std::unordered_map<HWND, std::shared_ptr<TWindowRecord>>& Windows() {
  static auto* windows = new std::unordered_map<HWND, std::shared_ptr<TWindowRecord>>();
  return *windows;
}
HWND gNextWindow = 1;

std::shared_ptr<TWindowRecord> FindWindow(HWND window) {
  std::shared_lock<std::shared_mutex> guard(gWindowLock);
  auto it = Windows().find(window);
  return it == Windows().end() ? nullptr : it->second;
}

// The calling thread's queue, created on first use and killed when the thread ends.
struct TThreadQueueHolder {
  std::shared_ptr<TMessageQueue> Queue;
  ~TThreadQueueHolder() {
    if (Queue) Queue->Kill();
  }
};
thread_local TThreadQueueHolder tQueue;

// A pooled thread's work ends as a thread would: its queue dies with it.
void KillCurrentQueue() {
  if (tQueue.Queue) tQueue.Queue->Kill();
  tQueue.Queue.reset();
}

TMessageQueue& CurrentQueue() {
  if (!tQueue.Queue) {
    tQueue.Queue = std::make_shared<TMessageQueue>(GetCurrentThreadId());
    AtThreadWorkEnd(&KillCurrentQueue);
  }
  return *tQueue.Queue;
}

void Dispatch(TQueuedMessage& message) {
  LRESULT result = 0;
  if (auto record = FindWindow(message.Window)) {
    try {
      result = record->Proc(message.Window, message.Message, message.WParam, message.LParam);
    } catch (...) {
      // A handler's exception never escapes into the thread's message loop.
    }
  }
  if (message.Send) {
    message.Send->Result = result;
    message.Send->Done.Set();
  }
}

}  // namespace

HWND AllocateMessageWindow(TWindowProc proc) {
  auto record = std::make_shared<TWindowRecord>();
  record->Proc = std::move(proc);
  CurrentQueue();
  record->Queue = tQueue.Queue;
  std::lock_guard<std::shared_mutex> guard(gWindowLock);
  HWND window = gNextWindow++;
  Windows().emplace(window, std::move(record));
  return window;
}

void DestroyMessageWindow(HWND window) {
  std::shared_ptr<TWindowRecord> record;
  {
    std::lock_guard<std::shared_mutex> guard(gWindowLock);
    auto it = Windows().find(window);
    if (it == Windows().end()) return;
    record = std::move(it->second);
    Windows().erase(it);
  }
  // Sent messages for this window still in the queue are answered 0 when dispatched.
}

bool IsMessageWindow(HWND window) {
  return FindWindow(window) != nullptr;
}

TThreadId GetWindowThreadId(HWND window) {
  auto record = FindWindow(window);
  return record ? record->Queue->Owner() : 0;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto record = FindWindow(window);
  if (!record) return 0;
  if (record->Queue->Owner() == GetCurrentThreadId()) {
    try {
      return record->Proc(window, message, wParam, lParam);
    } catch (...) {
      return 0;
    }
  }
  auto send = std::make_shared<TSendRecord>();
  if (!record->Queue->Enqueue({window, message, wParam, lParam, send})) return 0;
  record.reset();
  if (tQueue.Queue) {
    WaitServingMessages({&send->Done}, INFINITE);
  } else {
    WaitForSingleObject(send->Done, INFINITE);
  }
  return send->Result;
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto record = FindWindow(window);
  if (!record) return false;
  return record->Queue->Enqueue({window, message, wParam, lParam, nullptr});
}

bool ProcessSentMessages() {
  if (!tQueue.Queue) return false;
  bool any = false;
  TQueuedMessage message;
  while (tQueue.Queue->TakeSent(message)) {
    any = true;
    Dispatch(message);
  }
  return any;
}

bool ProcessMessages() {
  auto& queue = CurrentQueue();
  queue.DrainFd();
  bool any = false;
  TQueuedMessage message;
  while (queue.TakeAny(message)) {
    any = true;
    Dispatch(message);
  }
  return any;
}

bool ProcessQueuedMessages() {
  auto& queue = CurrentQueue();
  queue.DrainFd();
  // Only as many messages as were waiting: a sender that queues again while these run waits
  // for the next call, so the caller's own event loop gets its turn in between.
  std::size_t budget = queue.Count();
  bool any = false;
  TQueuedMessage message;
  while (budget > 0 && queue.TakeAny(message)) {
    --budget;
    any = true;
    Dispatch(message);
  }
  // Sent messages are taken first, so a counted posted message may still wait; its wake-up
  // was consumed above.
  queue.SignalFdIfAny();
  return any;
}

bool HasMessages() {
  return tQueue.Queue && tQueue.Queue->HasAny();
}

bool WaitMessage(DWORD timeoutMs) {
  auto& queue = CurrentQueue();
  if (queue.HasAny()) return true;
  TWaitable* wake[1] = {&queue.Wake()};
  WaitForMultipleObjectsSpinning(wake, timeoutMs, kServeSpinRounds);
  return queue.HasAny();
}

DWORD WaitServingMessages(std::span<TWaitable* const> objects, DWORD timeoutMs) {
  auto& queue = CurrentQueue();
  std::vector<TWaitable*> list(objects.begin(), objects.end());
  const DWORD wakeIndex = static_cast<DWORD>(list.size());
  list.push_back(&queue.Wake());

  using Clock = std::chrono::steady_clock;
  const bool infinite = timeoutMs == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  ProcessSentMessages();
  for (;;) {
    DWORD left = INFINITE;
    if (!infinite) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      left = ms.count() > 0 ? static_cast<DWORD>(ms.count()) : 0;
    }
    DWORD r = WaitForMultipleObjectsSpinning(std::span<TWaitable* const>(list.data(), list.size()),
                                             left, kServeSpinRounds);
    if (r == WAIT_OBJECT_0 + wakeIndex) {
      // Posted messages stay queued for the thread's own loop, which checks the queue before
      // it sleeps (WaitMessage), so taking the wake-up here loses nothing.
      ProcessSentMessages();
      if (!infinite && left == 0) return WAIT_TIMEOUT;
      continue;
    }
    return r;
  }
}

DWORD WaitServingMessages(std::initializer_list<TWaitable*> objects, DWORD timeoutMs) {
  return WaitServingMessages(std::span<TWaitable* const>(objects.begin(), objects.size()),
                             timeoutMs);
}

int GetMessageWakeFd() {
  return CurrentQueue().WakeFd();
}
