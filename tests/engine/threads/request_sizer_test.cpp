// The request-sizing policy on its own: each case is a run of bounded requests, each of which
// brought all the bytes it asked for in the times given, and the size asked for before each
// request and after the last.
#include "engine/threads/request_sizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::int64_t MiB = 1 << 20;

struct TStep {
  microseconds Wait;         // from sending the request to its answer
  microseconds Transfer;     // from the answer to the last byte
  microseconds LongestRead;  // the longest single read of the request
  // Another thread of the job settles on this size before the request (0: none does).
  std::int64_t OthersSettle = 0;
};

// What the job's other threads found before this thread started.
struct TJob {
  std::int64_t Grown = 0, Settled = 0, BestRate = 0;
  bool Shared = true;  // false: the thread has no shared record
  // What the job's facts exchange showed of the link (0: nothing).
  std::int64_t KnownRoundTripUs = 0, KnownRate = 0;
};

struct TCase {
  const char* Name;
  std::vector<TStep> Steps;
  // The size asked for before each step, and after the last.
  std::vector<std::int64_t> Sizes;
  std::int64_t SettledAtEnd = 0;  // the job's settled size after the last step
  TJob Job = {};
  std::int64_t FirstSize = MiB;
  int RoundTrips = 0;  // 0: the sizer's default
};

const TStep Quick = {milliseconds(1), milliseconds(10), milliseconds(2)};
// A long read took most of the request, at a sixteenth of the best speed or less.
const TStep Paced = {milliseconds(1), milliseconds(1000), milliseconds(900)};
// 2 MiB come in 1/64 s after a wait of 1/32 s: requests of 32 MiB let the wait cost an eighth.
const TStep Far = {microseconds(31250), microseconds(15625), milliseconds(2)};
// A server 31.25 ms away that sends 8 MiB/s: the first answer (connection and request: two
// round trips) after 1 MiB, the next after 4 MiB.
const TStep FarFirst = {microseconds(62500), milliseconds(125), milliseconds(2)};
const TStep FarSlow = {microseconds(31250), milliseconds(500), milliseconds(2)};

}  // namespace

TEST(RequestSizer, SizesFollowHowEachRequestWent) {
  const TCase cases[] = {
      {"requests double while the data flows",
       {Quick, Quick, Quick},
       {MiB, 2 * MiB, 4 * MiB, 8 * MiB}},
      {"no request asks for more than the largest size",
       {Quick, Quick},
       {32 * MiB, 64 * MiB, 64 * MiB},
       0,
       {},
       32 * MiB},
      {"a paced answer sets the size back to the first one for good",
       {Quick, Paced, Quick, Quick},
       {MiB, 2 * MiB, MiB, MiB, MiB},
       MiB},
      {"a pause on the first request counts against the job's best speed",
       {Paced, Quick},
       {MiB, MiB, MiB},
       MiB,
       {0, 0, 100 * MiB}},
      {"a short pause is not pacing",
       {Quick, {milliseconds(1), milliseconds(100), milliseconds(40)}},
       {MiB, 2 * MiB, 4 * MiB}},
      {"a slow request at a good part of the best speed is not pacing",
       {Quick, {milliseconds(1), milliseconds(100), milliseconds(90)}},
       {MiB, 2 * MiB, 4 * MiB}},
      {"without a shared record a thread never learns of pacing",
       {Quick, Paced},
       {MiB, 2 * MiB, 4 * MiB},
       0,
       {0, 0, 0, false}},
      {"a late thread starts at the size the job grew to",
       {Quick},
       {8 * MiB, 16 * MiB},
       0,
       {8 * MiB}},
      {"a late thread starts at the size the job settled on and keeps it",
       {Quick, Quick},
       {MiB / 2, MiB / 2, MiB / 2},
       MiB / 2,
       {8 * MiB, MiB / 2}},
      {"a size settled by another thread is taken up at the next request",
       {Quick, Quick, {Quick.Wait, Quick.Transfer, Quick.LongestRead, MiB}},
       {MiB, 2 * MiB, MiB, MiB},
       MiB},
      {"requests to a far server are long enough to hide its wait",
       {Far, Far, Far},
       {MiB, 2 * MiB, 32 * MiB, 64 * MiB}},
      {"a far thread does not take up the size others settled on",
       {Far, Far, {Far.Wait, Far.Transfer, Far.LongestRead, MiB}},
       {MiB, 2 * MiB, 32 * MiB, 64 * MiB},
       MiB},
      {"by default a far server is known from the second answer",
       {FarFirst, FarSlow},
       {MiB, 2 * MiB, 4 * MiB}},
      {"with a round-trip count the first answer sizes the next request",
       {FarFirst, FarSlow},
       {MiB, 4 * MiB, 8 * MiB},
       0,
       {},
       MiB,
       16},
      {"a far link the facts exchange showed sizes the first request",
       {FarSlow},
       {4 * MiB, 8 * MiB},
       0,
       {0, 0, 0, true, 31250, 8 * MiB},
       MiB,
       16},
      {"a far link whose rate the facts exchange did not show asks for the most at once",
       {FarSlow},
       {64 * MiB, 64 * MiB},
       0,
       {0, 0, 0, true, 31250, 0},
       MiB,
       16},
      {"without a round-trip count what the facts exchange showed is not used",
       {FarSlow},
       {MiB, 2 * MiB},
       0,
       {0, 0, 0, true, 31250, 8 * MiB}},
      {"a near facts exchange leaves the first size",
       {Quick},
       {MiB, 2 * MiB},
       0,
       {0, 0, 0, true, 5000, 8 * MiB},
       MiB,
       16},
      {"a first answer within two near round trips is not far",
       {{milliseconds(15), milliseconds(125), milliseconds(2)}},
       {MiB, 2 * MiB},
       0,
       {},
       MiB,
       16},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TclRequestSizing shared;
    shared.Grown = c.Job.Grown;
    shared.Settled = c.Job.Settled;
    shared.BestRate = c.Job.BestRate;
    shared.KnownRoundTripUs = c.Job.KnownRoundTripUs;
    shared.KnownRate = c.Job.KnownRate;
    TRequestSizer sizer;
    sizer.SetFirstSize(c.FirstSize);
    sizer.SetRoundTrips(c.RoundTrips);
    if (c.Job.Shared) sizer.SetShared(&shared);
    std::vector<std::int64_t> sizes;
    for (const TStep& step : c.Steps) {
      if (step.OthersSettle > 0) shared.Settled = step.OthersSettle;
      const std::int64_t size = sizer.NextSize();
      sizes.push_back(size);
      sizer.NoteRead(milliseconds(0));
      sizer.NoteRead(step.LongestRead);
      sizer.RequestDone(step.Wait, step.Transfer, size);
    }
    sizes.push_back(sizer.NextSize());
    EXPECT_EQ(sizes, c.Sizes);
    EXPECT_EQ(shared.Settled.load(), c.SettledAtEnd);
    // Until the job settles, the size the requests doubled to is there for later threads.
    if (c.Job.Shared && c.SettledAtEnd == 0) {
      EXPECT_EQ(shared.Grown.load(), sizes.back());
    }
  }
}

TEST(RequestSizer, AThreadWithoutAFirstSizeAsksForNoBound) {
  TRequestSizer sizer;
  EXPECT_EQ(sizer.Size(), 0);
  EXPECT_EQ(sizer.NextSize(), 0);
}
