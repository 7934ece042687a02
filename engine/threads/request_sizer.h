// The size of the bounded HTTP requests a range thread fetches its range with.
//
// Every request costs a wait for its answer, so requests start at the first size and double
// while the data flows without pause, up to 64 MiB. A server that paces each request sends its
// first part at once and then pauses for most of the request's time: the first request that
// comes at a small part of the best speed the job's requests came at sets the size back to the
// first size for the rest of the job, for every range thread of it. A far server (every answer
// waits more than a few milliseconds) gets requests long enough for that wait to cost about an
// eighth of the time; with SetRoundTrips, requests that last that many of its round trips,
// judged from the first answer on (its wait, which also opened the connection, counts as two
// round trips until a later answer measures one).
//
// Threads: a TRequestSizer belongs to one range thread and is used on its worker thread only;
// the TclRequestSizing it shares with the job's other range threads is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Shared by the range threads of one job: the request size they settled on (0 while none
// has), the best speed a bounded request of the job came at (bytes per second), and the size
// their requests grew to.
struct TclRequestSizing {
  std::atomic<std::int64_t> Settled{0};
  std::atomic<std::int64_t> BestRate{0};
  // The size the job's requests have grown to without a pause (0: none yet): a thread that
  // starts later (a range split off near the end) starts there instead of at the first size.
  std::atomic<std::int64_t> Grown{0};
  // What the job's facts exchange showed before any range thread ran (0: nothing): the round
  // trip in microseconds and the rate its bytes came at. A thread's first requests are sized
  // from them instead of waiting for answers of its own.
  std::atomic<std::int64_t> KnownRoundTripUs{0};
  std::atomic<std::int64_t> KnownRate{0};
};

class TRequestSizer {
 public:
  using TDuration = std::chrono::steady_clock::duration;

  // The size requests start with; 0: requests are not bounded.
  void SetFirstSize(std::int64_t Value) { FSize = FFirstSize = Value; }
  // What the job's range threads found so far (not owned; may be unset: the thread then
  // sizes alone and never learns of a paced answer).
  void SetShared(TclRequestSizing* Value) { FShared = Value; }
  // How many round trips a request to a far server lasts at least (0: the wait costs about an
  // eighth, judged from the second answer on).
  void SetRoundTrips(int Value) { FRoundTrips = Value > 0 ? Value : 0; }

  // The current size; 0 while requests are not bounded.
  std::int64_t Size() const { return FSize; }
  // The size of the next bounded request, after taking up what the job's other threads found:
  // the size they settled on (unless this thread's server is far), else the size they grew to.
  // Resets the longest read of the request.
  std::int64_t NextSize();
  // One read of the current request took ATook.
  void NoteRead(TDuration ATook) {
    if (ATook > FLongestRead) FLongestRead = ATook;
  }
  // A bounded request has brought all its ABytes: AWait from sending it to its answer, then
  // ATransfer for the bytes. Sets the size of the next request.
  void RequestDone(TDuration AWait, TDuration ATransfer, std::int64_t ABytes);

  // The most one request asks for.
  static constexpr std::int64_t Largest = 64LL * 1024 * 1024;

 private:
  TclRequestSizing* FShared = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FFirstSize = 0;
  // The size has stopped changing (a paced answer, or the job's settled size taken up).
  bool FSettled = false;
  // Requests answered, and the shortest wait for an answer among them (the first one left
  // out: it also waited for the connection).
  int FAnswered = 0;
  TDuration FShortestWait{};
  // The first answer's wait (it also opened the connection).
  TDuration FFirstWait{};
  // The longest read of the current request.
  TDuration FLongestRead{};
  int FRoundTrips = 0;

  // The round trip to a far server as known so far; zero while the server is near or no
  // answer tells yet.
  TDuration FarRoundTrip() const;
};
