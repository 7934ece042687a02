// How fast a range thread's data has come lately: the bytes it had claimed at moments at least
// SampleEvery apart, kept for the last few seconds, so that its speed can be read over a window
// that ends now (a connection that has stalled reads as 0 at once, one that started fast and
// slowed down as its present speed) rather than as the average since its first byte.
//
// Not thread-safe: the owner guards it (TclDownLoadThreader: under its range lock).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

class TClaimPace {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds SampleEvery{100};

  void Reset() { FCount = 0; }
  // The run had claimed AClaimed bytes at ANow (called as blocks are claimed).
  void Note(TClock::time_point ANow, std::int64_t AClaimed);
  // The speed in bytes per second from the last sample at or before ANow - AWindow (or the
  // first one, when the data came for less than that) up to ANow, when AClaimed bytes are
  // claimed; ASpan is the time it covers (zero before the first sample, with a speed of 0).
  double Rate(TClock::time_point ANow, std::int64_t AClaimed, TClock::duration AWindow,
              TClock::duration& ASpan) const;

 private:
  struct TSample {
    TClock::time_point At;
    std::int64_t Claimed = 0;
  };
  // A ring of the latest samples; FNext is where the next one goes.
  std::array<TSample, 48> FSamples{};
  std::size_t FCount = 0;
  std::size_t FNext = 0;
};
