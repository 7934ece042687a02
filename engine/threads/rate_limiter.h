// A speed limit shared by the threads that draw on it: the range threads of one job, or every
// thread of an engine control. Each thread reports the bytes it has just received and is told
// how long to pause before its next read, so that all of them together stay at the rate.
//
// Bytes are booked in arrival order on one time line (the moment the limit's budget is spent
// up to), so threads that share a limit share it fairly: each pauses for its own bytes plus the
// bytes booked before them. A limit that has been idle carries no credit forward beyond one
// tenth of a second, so a pause in the transfer never turns into a burst above the rate.
//
// Threads: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

class TclRateLimiter {
 public:
  // Bytes per second; 0 or less means no limit. A new rate starts a new account; setting the
  // rate the limit has changes nothing.
  std::int64_t Rate() const;
  void SetRate(std::int64_t Value);
  // Books ABytes just received and returns the milliseconds the caller should pause before it
  // reads again (0: go on at once).
  int Consume(std::int64_t ABytes);
  // The most bytes one read should ask for, so that one read stays a small part of a second's
  // budget (0: no limit).
  std::int64_t ReadCap() const;

 private:
  using TClock = std::chrono::steady_clock;
  mutable std::mutex FLock;
  std::int64_t FRate = 0;
  TClock::time_point FBookedUntil{};
};

// The limits one thread's reads draw on: its job's and the overall one (either may be unset,
// neither is owned).
struct TRateLimits {
  TclRateLimiter* Job = nullptr;
  TclRateLimiter* Overall = nullptr;
  // ABytes, or less, so that one read stays within the ReadCap of each limit that is set.
  std::int64_t CapRead(std::int64_t ABytes) const;
  // Books ABytes on each limit that is set; the longest pause they ask for, in milliseconds.
  int Consume(std::int64_t ABytes) const;
};
