// Which ranges of a download get a thread, which one waits, which one is split, and how long
// a refused range waits.
#include "engine/manager/range_scheduler.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/manager/resource_state_list.h"

namespace {

using TStep = TclRangeScheduler::TStartPlan::TStep;
// Single-letter aliases for the plan's steps keep each expected row of the case tables on one
// line.
constexpr TStep S = TclRangeScheduler::TStartPlan::spStart;
constexpr TStep D = TclRangeScheduler::TStartPlan::spDone;
constexpr TStep W = TclRangeScheduler::TStartPlan::spWait;

// Ranges of 100 bytes each; `done` bytes written in each.
void Fill(TclResourceStateList& ARanges, const std::vector<std::int64_t>& done) {
  // The ranges are laid end to end from byte 0, so {10, 20, 30} gives ranges at 0, 100 and 200
  // that cover 300 bytes, holding 10, 20 and 30 bytes.
  for (std::size_t i = 0; i < done.size(); ++i) {
    TclResourceStateItem* range = ARanges.Add();
    range->SetResourcePos(static_cast<std::int64_t>(i) * 100);
    range->SetBytesToProceed(100);
    range->SetBytesProceed(done[i]);
  }
}

struct PlanCase {
  const char* name;
  std::vector<std::int64_t> done;
  int threads;
  bool cap;
  // Indexes of ranges reported as already taken by a thread when the plan is asked about them.
  std::set<int> taken;
  std::vector<TStep> expected;
};

TEST(RangeSchedulerTest, TheFirstRangesOfADataPhase) {
  const PlanCase cases[] = {
      {"without the cap every range runs", {0, 100, 0, 0}, 2, false, {}, {S, S, S, S}},
      {"unfinished ranges up to the thread count", {0, 0, 0, 0}, 2, true, {}, {S, S, W, W}},
      {"complete ranges are done at once", {100, 0, 100, 0, 0}, 2, true, {}, {D, S, D, S, W}},
      {"a taken range is not started again", {0, 0, 0}, 2, true, {0}, {W, S, S}},
      {"only complete ranges still run to end the job", {100, 100}, 1, true, {}, {S, S}},
  };
  // Next is asked once per range in list order, so the plan's count of started ranges builds up
  // across calls. In the third case, {100, 0, 100, 0, 0} with two threads gives D, S, D, S, W: the
  // complete ranges use no thread. In the fourth, the taken range 0 waits and uses none either, so
  // ranges 1 and 2 both start. In the last, every range is already complete, and each still starts
  // so the job can end.
  for (const PlanCase& c : cases) {
    TclResourceStateList ranges;
    Fill(ranges, c.done);
    TclRangeScheduler::TStartPlan plan(ranges, c.threads, c.cap);
    std::vector<TStep> steps;
    for (int i = 0; i < ranges.Count(); ++i) {
      steps.push_back(plan.Next(ranges.Items(i), c.taken.count(i) > 0));
    }
    EXPECT_EQ(steps, c.expected) << c.name;
  }
}

TEST(RangeSchedulerTest, AWaitingRangeIsOneThatHasNotRunAndIsFree) {
  TclResourceStateList ranges;
  Fill(ranges, {100, 50, 0, 0});
  // A range that has run is skipped even though it holds only 50 of its 100 bytes; range 0 is
  // skipped because it is complete.
  ranges.Items(1)->SetStatus(psProcess);  // ran in this data phase
  const auto none = [](const TclResourceStateItem*) { return false; };
  EXPECT_EQ(TclRangeScheduler::NextWaitingRange(ranges, none), ranges.Items(2));
  const TclResourceStateItem* third = ranges.Items(2);
  EXPECT_EQ(TclRangeScheduler::NextWaitingRange(
                ranges, [&](const TclResourceStateItem* r) { return r == third; }),
            ranges.Items(3));
  // A failed range is not waiting either, so once range 2 is busy no range is left to start.
  ranges.Items(3)->SetStatus(psFailed);
  EXPECT_EQ(TclRangeScheduler::NextWaitingRange(
                ranges, [&](const TclResourceStateItem* r) { return r == third; }),
            nullptr);
}

TEST(RangeSchedulerTest, ABodyReadWithTheFactsServesOnlyAFreshWholeRange) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> lengths;  // the ranges, from byte 0
    std::int64_t done;                  // bytes the first range holds
    std::int64_t have;
    bool served;
  };
  const Case cases[] = {
      {"the whole resource", {100}, 0, 100, true},
      {"the whole resource over a held range", {100}, 40, 100, true},
      {"the start of a fresh range", {100}, 0, 30, true},
      {"the start, but the range holds data", {100}, 40, 30, false},
      {"nothing read", {100}, 0, 0, false},
      {"more than the resource", {100}, 0, 101, false},
      {"the job holds two ranges", {50, 50}, 0, 100, false},
  };
  for (const Case& c : cases) {
    TclResourceStateList ranges;
    std::int64_t at = 0;
    for (const std::int64_t length : c.lengths) {
      TclResourceStateItem* range = ranges.Add();
      range->SetResourcePos(at);
      range->SetBytesToProceed(length);
      at += length;
    }
    ranges.Items(0)->SetBytesProceed(c.done);
    // The second argument is the resource's size: 101 bytes read from a 100-byte resource serves
    // no range. A range is served only when it is the job's only range and either the whole
    // resource was read or the range still holds nothing.
    const TclResourceStateItem* served = TclRangeScheduler::PrefetchRange(ranges, 100, c.have);
    EXPECT_EQ(served, c.served ? ranges.Items(0) : nullptr) << c.name;
  }
}

TEST(RangeSchedulerTest, TheLargestRestIsSplitAndTheListStaysInOrder) {
  // An empty list or one with nothing left gives -1. With equal rests the first wins, so {5, 9, 9,
  // 2} gives index 1.
  EXPECT_EQ(TclRangeScheduler::LargestRest({}), -1);
  EXPECT_EQ(TclRangeScheduler::LargestRest({0, 0}), -1);
  EXPECT_EQ(TclRangeScheduler::LargestRest({5, 9, 9, 2}), 1);
  // MinSplitPart raises a small part to SplitMinPart and leaves a part of 1 MiB as it is.
  EXPECT_EQ(TclRangeScheduler::MinSplitPart(64 * 1024), TclRangeScheduler::SplitMinPart);
  EXPECT_EQ(TclRangeScheduler::MinSplitPart(1 << 20), 1 << 20);
  // The tail of a range that comes slowly is split below the block size, down to SplitMinPart;
  // a fast one keeps the block size (its part would be in before a new connection is up).
  struct TCase {
    double rate;
    std::int64_t part;
  };
  constexpr std::int64_t kMin = TclRangeScheduler::SplitMinPart;
  // The tail part is the rate times the seconds, kept between SplitMinPart and the block size: 1
  // MiB/s over 0.5 s gives 512 KiB, 4 MiB/s would give 2 MiB and is held at the 1 MiB block, 64
  // KiB/s is raised to SplitMinPart, and an unknown rate of 0 keeps the block.
  for (const TCase c : {TCase{0, 1 << 20}, TCase{64 * 1024, kMin}, TCase{1 << 20, 512 * 1024},
                        TCase{4 << 20, 1 << 20}, TCase{1e9, 1 << 20}}) {
    EXPECT_EQ(TclRangeScheduler::TailMinPart(1 << 20, c.rate, 0.5), c.part) << c.rate;
  }
  // Only these two points of TailPartSeconds are fixed here: 0.25 s at rate 0 and 0.8 s at 400000.
  EXPECT_EQ(TclRangeScheduler::TailPartSeconds(0), 0.25);
  EXPECT_EQ(TclRangeScheduler::TailPartSeconds(400000), 0.8);

  TclResourceStateList ranges;
  Fill(ranges, {10, 20, 30});
  // Range 1 covers bytes 100 to 200 with 20 written; splitting at 160 for 40 bytes inserts the new
  // range right after it at index 2.
  TclResourceStateItem* added = TclRangeScheduler::SplitOff(ranges, ranges.Items(1), 160, 40);
  ASSERT_EQ(ranges.Count(), 4);
  EXPECT_EQ(ranges.Items(2), added);
  std::int64_t at = 0;
  for (int i = 0; i < ranges.Count(); ++i) {
    EXPECT_EQ(ranges.Items(i)->ResourcePos(), at) << i;
    at += ranges.Items(i)->BytesToProceed();
  }
  EXPECT_EQ(at, 300);
  // The split range keeps its start and shrinks to 100..160, so with the new 160..200 range the
  // list still covers 0..300 without gap or overlap.
  EXPECT_EQ(ranges.Items(1)->BytesToProceed(), 60);
}

TEST(RangeSchedulerTest, ARefusedRangeWaitsAsLongAsTheServerSaid) {
  TclRangeScheduler scheduler;
  EXPECT_FALSE(scheduler.AnyRefused());
  // The arguments are the range, whether the server refused it, the Retry-After wait in
  // milliseconds and the time it ended. Range 1 waits until 10000 + 2000 = 12000, so at 10500 the
  // delay is 1500.
  scheduler.RangeThreadEnded(1, true, 2000, 10000);
  // Refused without a wait given: the range counts as refused but starts with no delay.
  scheduler.RangeThreadEnded(2, true, -1, 10000);  // no Retry-After
  // A wait given on a range that was not refused marks nothing.
  scheduler.RangeThreadEnded(3, false, 5000, 10000);
  EXPECT_TRUE(scheduler.IsRefused(1));
  EXPECT_TRUE(scheduler.IsRefused(2));
  EXPECT_FALSE(scheduler.IsRefused(3));
  EXPECT_EQ(scheduler.StartDelay(1, 10500), 1500);
  EXPECT_EQ(scheduler.StartDelay(1, 12000), 0);
  EXPECT_EQ(scheduler.StartDelay(2, 10000), 0);
  EXPECT_EQ(scheduler.StartDelay(3, 10000), 0);
  // The range's next thread worked: it is no longer refused.
  scheduler.RangeThreadEnded(1, false, -1, 11000);
  EXPECT_FALSE(scheduler.IsRefused(1));
  scheduler.ClearRefused();
  EXPECT_FALSE(scheduler.AnyRefused());
}

TEST(RangeSchedulerTest, ALongRefusalIsTakenOverOnceAnotherConnectionIsServed) {
  TclRangeScheduler scheduler;
  scheduler.RangeThreadEnded(1, true, 60000, 10000);  // long
  scheduler.RangeThreadEnded(2, true, 2000, 10000);   // short: always waited out
  // No connection of the job has been served since: the long wait holds, even when asked to
  // take over, and without taking over it holds whatever happens.
  EXPECT_EQ(scheduler.StartDelay(1, 11000, true), 59000);
  // Data served at 9000 came before the refusal at 10000, so it cannot lift the long wait.
  scheduler.RangeThreadEnded(3, false, -1, 9000, true);  // served before the refusal
  EXPECT_EQ(scheduler.StartDelay(1, 11000, true), 59000);
  // Served at 11000, after the refusal: the long wait on range 1 is lifted, but only when the
  // caller asks to take over.
  scheduler.RangeThreadEnded(3, false, -1, 11000, true);
  EXPECT_EQ(scheduler.StartDelay(1, 11000, true), 0);
  EXPECT_EQ(scheduler.StartDelay(1, 11000, false), 59000);
  // A short refusal is always waited out: range 2's wait ends at 12000, so 1000 remain.
  EXPECT_EQ(scheduler.StartDelay(2, 11000, true), 1000);
  // A new refusal of the range after that waits again until another connection is served.
  scheduler.RangeThreadEnded(1, true, 60000, 12000);
  EXPECT_EQ(scheduler.StartDelay(1, 12000, true), 60000);
  scheduler.ClearRefused();
  // ClearRefused also forgets the served connection, so a new refusal after it holds its full
  // 60000 again.
  scheduler.RangeThreadEnded(1, true, 60000, 13000);
  EXPECT_EQ(scheduler.StartDelay(1, 13000, true), 60000);
}

TEST(RangeSchedulerTest, TheSlowestFarSlowerRangeIsTakenOver) {
  using TPace = TclRangeScheduler::TRangePace;
  // The range that ended brought 4 MB in 2 s (2 MB/s).
  const TPace ended = {4000000, 2, 0};
  struct TCase {
    const char* Name;
    std::vector<TPace> Running;
    int Expected;
  };
  // Each pace holds the bytes brought, the seconds they took and the bytes still to fetch. Against
  // 2 MB/s, a quarter of the speed is not far slower but a tenth is. Among slow ones the longest
  // time to finish wins: 1000000 bytes at 50 KB/s needs 20 s against 10 s and 4 s for the others.
  // A thread measured for under half of the ended range's 2 s is not judged, and neither is a
  // range with no rest.
  const TCase cases[] = {
      {"none is far slower", {{1000000, 2, 4000000}, {1600000, 2, 4000000}}, -1},
      {"one at a tenth of the speed", {{4000000, 2, 1000000}, {400000, 2, 1000000}}, 1},
      {"of two slow ones, the one that needs longest",
       {{200000, 2, 1000000}, {100000, 2, 200000}, {100000, 2, 1000000}},
       2},
      {"a slow one that is nearly done keeps its rest", {{100000, 2, 40000}}, -1},
      {"a thread whose data came only briefly is not judged yet", {{1000, 0.2, 4000000}}, -1},
      {"nor one whose data came for less than half the ended one's time",
       {{1000, 0.9, 4000000}},
       -1},
      {"a finished range is not taken", {{1000, 2, 0}}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TclRangeScheduler::SlowestRange(c.Running, ended), c.Expected);
  }
  // An ended range that brought nothing judges nobody.
  EXPECT_EQ(TclRangeScheduler::SlowestRange({{1000, 2, 4000000}}, {0, 0, 0}), -1);
}

TEST(RangeSchedulerTest, ARangeFarSlowerThanTheOthersIsFoundWhileAllRun) {
  using TPace = TclRangeScheduler::TRecentPace;
  constexpr std::int64_t kMiB = 1024 * 1024;
  struct TCase {
    const char* Name;
    std::vector<TPace> Running;
    int Expected;
  };
  // Each recent pace holds the rate, the seconds it was measured and the rest. A single fast
  // outlier does not make 1 MiB/s far slower, and a third of the others' speed is not enough. A 60
  // KiB rest at 64 KiB/s takes about 0.94 s, so a new connection could not save a full second.
  const TCase cases[] = {
      {"one at 64 KiB/s among three at 1 MiB/s",
       {{1.0 * kMiB, 2, kMiB},
        {64.0 * 1024, 2, 2 * kMiB},
        {1.0 * kMiB, 2, kMiB},
        {1.0 * kMiB, 2, kMiB}},
       1},
      {"a stalled connection", {{1.0 * kMiB, 2, kMiB}, {0, 2, kMiB}}, 1},
      {"at a third of the others' speed: not far slower",
       {{3.0 * kMiB, 2, kMiB}, {1.0 * kMiB, 2, kMiB}, {3.0 * kMiB, 2, kMiB}},
       -1},
      {"one very fast connection does not make the usual ones slow",
       {{40.0 * kMiB, 2, kMiB}, {1.0 * kMiB, 2, kMiB}, {1.0 * kMiB, 2, kMiB}},
       -1},
      {"measured for under a second: not judged yet",
       {{1.0 * kMiB, 2, kMiB}, {0, 0.9, 2 * kMiB}},
       -1},
      {"nobody else measured yet", {{1.0 * kMiB, 0.5, kMiB}, {0, 2, 2 * kMiB}}, -1},
      {"a rest a new connection would not fetch a second sooner",
       {{1.0 * kMiB, 2, kMiB}, {64.0 * 1024, 2, 60 * 1024}},
       -1},
      {"of two slow ones, the one that needs longest",
       {{1.0 * kMiB, 2, kMiB},
        {1.0 * kMiB, 2, kMiB},
        {64.0 * 1024, 2, kMiB},
        {64.0 * 1024, 2, 2 * kMiB}},
       3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TclRangeScheduler::FarSlowerRange(c.Running), c.Expected);
  }
}

TEST(RangeSchedulerTest, ALongRefusalIsRetakenWhileRunningOncePerRange) {
  TclRangeScheduler scheduler;
  // A refusal counts as long for a wait of 1000000000 ms but not for 3000 or 0.
  scheduler.RangeThreadEnded(1, true, 1000000000, 1000);
  scheduler.RangeThreadEnded(2, true, 3000, 1000);
  scheduler.RangeThreadEnded(3, true, 0, 1000);
  EXPECT_TRUE(scheduler.LongRefusal(1));
  EXPECT_FALSE(scheduler.LongRefusal(2));
  EXPECT_FALSE(scheduler.LongRefusal(3));
  // Data on another connection after the refusal lifts the long wait.
  EXPECT_GT(scheduler.StartDelay(1, 1100, true), 0);
  // ConnectionServed records data on another connection at 1200, after the refusal at 1000, which
  // lifts range 1's long wait.
  scheduler.ConnectionServed(1200);
  EXPECT_EQ(scheduler.StartDelay(1, 1200, true), 0);
  EXPECT_TRUE(scheduler.MayRetakeWhileRunning(1));
  // Retaking a running range is allowed once per range until the refusals are cleared.
  scheduler.RetakenWhileRunning(1);
  EXPECT_FALSE(scheduler.MayRetakeWhileRunning(1));
  // A new data phase starts afresh.
  scheduler.ClearRefused();
  // ClearRefused resets both the retake allowance and the long refusal, as for a new data phase.
  EXPECT_TRUE(scheduler.MayRetakeWhileRunning(1));
  EXPECT_FALSE(scheduler.LongRefusal(1));
}

}  // namespace
