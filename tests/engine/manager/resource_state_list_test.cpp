/*
 * Tests TclResourceStateList, which splits a resource of a given size into byte ranges and keeps
 * job-wide statistics. Each range carries a start, a length, the bytes done and a status, and the
 * list also holds a job-wide status. The tests drive the list through Init, UpdateProceed,
 * UpdateStatus, RefreshStatistic, Assign and Clear. They then read the ranges, LastStatus,
 * BytesProceed, Speed, ElapsedTime and RemainingTime. Speed and time checks wait on the
 * performance counter first so that elapsed time is above zero, and OnChanged is counted to show
 * which calls notify.
 */
#include "engine/manager/resource_state_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/kernel/system_thread.h"

namespace {

using Range = std::pair<std::int64_t, std::int64_t>;  // start, length

// Flattens each item into (ResourcePos, BytesToProceed) in index order, so a whole split compares
// in one EXPECT_EQ; bytes done and status are left out.
std::vector<Range> Ranges(const TclResourceStateList& list) {
  std::vector<Range> ranges;
  for (int i = 0; i < list.Count(); ++i) {
    ranges.emplace_back(list.Items(i)->ResourcePos(), list.Items(i)->BytesToProceed());
  }
  return ranges;
}

// Waits until the performance counter has moved on, so that a following update sees time pass.
void LetCounterTick() {
  // Spins until the counter value differs from the start; otherwise an update right after Init
  // could see zero elapsed time, and the speed products checked below would not hold.
  std::int64_t start = 0;
  std::int64_t now = 0;
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while (now == start);
}

TEST(ResourceStateListTest, InitSplitsEmptyListIntoRanges) {
  struct Case {
    std::int64_t count;
    std::int64_t size;
    std::vector<Range> ranges;
  };
  // Length is size / count rounded down, and the last range takes the rest: 1000 / 3 gives 333,
  // 333 and 1000 - 666 = 334; 10 / 4 gives 2, 2, 2 and 4. A size of -1 gives zero-length ranges at
  // 0, and a count of zero or less gives no ranges.
  const Case cases[] = {
      {4, 10, {{0, 2}, {2, 2}, {4, 2}, {6, 4}}},
      {3, 1000, {{0, 333}, {333, 333}, {666, 334}}},
      {1, 5000, {{0, 5000}}},
      {1, 0, {{0, 0}}},
      {3, -1, {{0, 0}, {0, 0}, {0, 0}}},
      {0, 1000, {}},
      {-2, 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Init(" << c.count << ", " << c.size << ")");
    TclResourceStateList list;
    list.Init(c.count, c.size);
    EXPECT_EQ(Ranges(list), c.ranges);
    // ResourceSize keeps the requested size as given, -1 included, even when the ranges are empty.
    EXPECT_EQ(list.ResourceSize(), c.size);
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Items(i)->Status(), psUnknown);
      EXPECT_EQ(list.Items(i)->BytesProceed(), 0);
      // Each item points back to the list that owns it.
      EXPECT_EQ(list.Items(i)->ResourceState(), &list);
    }
  }
}

TEST(ResourceStateListTest, InitOnFilledListKeepsRangesAndResetsStatuses) {
  TclResourceStateList list;
  list.Init(2, 1000);
  list.UpdateProceed(list.Items(0), 200);
  list.UpdateStatus(list.Items(0), psTerminated);
  list.UpdateStatus(list.Items(1), psFailed);
  list.UpdateStatus(nullptr, psErrors);

  // The list already has ranges, so the new count and size are ignored and the two 500-byte ranges
  // of size 1000 stay.
  list.Init(4, 5000);

  EXPECT_EQ(Ranges(list), (std::vector<Range>{{0, 500}, {500, 500}}));
  EXPECT_EQ(list.ResourceSize(), 1000);
  EXPECT_EQ(list.Items(0)->Status(), psUnknown);
  EXPECT_EQ(list.Items(1)->Status(), psUnknown);
  EXPECT_EQ(list.LastStatus(), psUnknown);
  // Item 0's 200 bytes survive the reset, while every status, the speed and the elapsed time start
  // again from nothing.
  EXPECT_EQ(list.BytesProceed(), 200);
  EXPECT_EQ(list.Speed(), 0);
  EXPECT_EQ(list.ElapsedTime(), 0);
}

TEST(ResourceStateListTest, LastStatusCombinesRangesAndJobStatus) {
  struct Case {
    std::vector<TclProcessStatus> ranges;
    TclProcessStatus job;  // psUnknown: none set
    TclProcessStatus expected;
  };
  // In these cases a psProcess range outranks all others, psTerminated outranks psFailed and
  // psErrors, and psFailed outranks psErrors. The job-wide status shows only when the ranges give
  // psSuccess or psUnknown, or when there are none.
  const Case cases[] = {
      {{psSuccess, psFailed, psProcess}, psUnknown, psProcess},
      {{psSuccess, psErrors, psTerminated}, psUnknown, psTerminated},
      {{psTerminated, psFailed}, psUnknown, psTerminated},
      {{psErrors, psFailed, psSuccess}, psUnknown, psFailed},
      {{psSuccess, psSuccess}, psErrors, psErrors},
      {{psSuccess, psUnknown}, psUnknown, psSuccess},
      {{psUnknown, psUnknown}, psUnknown, psUnknown},
      {{}, psUnknown, psUnknown},
      {{}, psFailed, psFailed},
      {{psUnknown}, psSuccess, psSuccess},
      // A range that is failed or worse outweighs the job-wide status.
      {{psErrors, psSuccess}, psFailed, psErrors},
      {{psProcess}, psTerminated, psProcess},
  };
  for (const Case& c : cases) {
    // The pointer difference gives the row's index, so a failure names its case.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    TclResourceStateList list;
    // One range per listed status; with no statuses the count is 0 and the list stays empty.
    list.Init(static_cast<std::int64_t>(c.ranges.size()), 100);
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      list.UpdateStatus(list.Items(static_cast<int>(i)), c.ranges[i]);
    }
    // Here psUnknown means no job-wide status, so the nullptr update is skipped.
    if (c.job != psUnknown) list.UpdateStatus(nullptr, c.job);
    EXPECT_EQ(list.LastStatus(), c.expected);
  }
}

TEST(ResourceStateListTest, ItemSettersIgnoreNegativeValues) {
  using Getter = std::int64_t (TclResourceStateItem::*)() const;
  using Setter = void (TclResourceStateItem::*)(std::int64_t);
  // Member-pointer pairs let one loop run the same check on all three properties.
  const std::pair<Getter, Setter> properties[] = {
      {&TclResourceStateItem::ResourcePos, &TclResourceStateItem::SetResourcePos},
      {&TclResourceStateItem::BytesToProceed, &TclResourceStateItem::SetBytesToProceed},
      {&TclResourceStateItem::BytesProceed, &TclResourceStateItem::SetBytesProceed},
  };
  for (const auto& [get, set] : properties) {
    TclResourceStateList list;
    // Add gives a bare item that Init did not place, so only the setters shape its values.
    TclResourceStateItem* item = list.Add();
    (item->*set)(7);
    EXPECT_EQ((item->*get)(), 7);
    (item->*set)(-5);
    // A negative value leaves the previous 7 in place, while 0 below is accepted.
    EXPECT_EQ((item->*get)(), 7);
    (item->*set)(0);
    EXPECT_EQ((item->*get)(), 0);
  }
}

TEST(ResourceStateListTest, ResumedJobCountsOnlyNewBytesTowardsSpeed) {
  TclResourceStateList list;
  list.Init(2, 1000);
  list.UpdateProceed(list.Items(0), 300);
  list.UpdateProceed(list.Items(1), 200);

  // A second Init on a filled list keeps the 300 + 200 bytes as held data and restarts the timing.
  list.Init(2, 1000);  // the job resumes holding 500 bytes
  EXPECT_EQ(list.Speed(), 0);
  EXPECT_EQ(list.RemainingTime(), 0);

  LetCounterTick();
  // UpdateProceed takes the item's new total, not a delta: 300 to 400 adds 100, so the total
  // becomes 600 and 1000 - 600 = 400 bytes remain.
  list.UpdateProceed(list.Items(0), 400);

  EXPECT_EQ(list.BytesProceed(), 600);
  ASSERT_GT(list.ElapsedTime(), 0);
  // 100 new bytes over the elapsed time; 400 bytes left at that speed.
  EXPECT_NEAR(list.Speed() * list.ElapsedTime(), 100.0, 1e-6);
  EXPECT_NEAR(list.RemainingTime() * list.Speed(), 400.0, 1e-6);
}

TEST(ResourceStateListTest, RemainingTimeIsZeroWithoutSize) {
  TclResourceStateList list;
  // With size 0 there is nothing left to measure against, so RemainingTime stays 0 even though
  // Speed is positive.
  list.Init(1, 0);
  LetCounterTick();
  list.UpdateProceed(list.Items(0), 4096);
  EXPECT_GT(list.Speed(), 0);
  EXPECT_EQ(list.RemainingTime(), 0);
}

TEST(ResourceStateListTest, UpdateProceedWithoutItemOnlyRecomputes) {
  TclResourceStateList list;
  list.Init(1, 100);
  list.UpdateProceed(list.Items(0), 40);
  LetCounterTick();
  // With no item, the 999 is not counted; only the statistics are recomputed, and the total stays
  // 40.
  list.UpdateProceed(nullptr, 999);
  EXPECT_EQ(list.BytesProceed(), 40);
  EXPECT_NEAR(list.Speed() * list.ElapsedTime(), 40.0, 1e-6);
}

// A front end's clock refreshes a running job between bursts: elapsed time moves on, the
// average speed follows, no change is raised; before the first bytes there is nothing to move.
TEST(ResourceStateListTest, RefreshMovesTimesOnWithoutNewBytes) {
  TclResourceStateList list;
  int changes = 0;
  list.OnChanged = [&](TPersistent*) { ++changes; };
  list.Init(1, 1000);
  // Before any bytes arrive, a refresh leaves elapsed time and speed at 0.
  list.RefreshStatistic();
  EXPECT_EQ(list.ElapsedTime(), 0);
  EXPECT_EQ(list.Speed(), 0);

  LetCounterTick();
  list.UpdateProceed(list.Items(0), 100);
  const double elapsed = list.ElapsedTime();
  const double speed = list.Speed();
  const int changesBefore = changes;
  LetCounterTick();
  list.RefreshStatistic();
  EXPECT_GT(list.ElapsedTime(), elapsed);
  // Elapsed time grows while the 100 bytes stay fixed, so the average speed drops and their
  // product is still 100.
  EXPECT_LT(list.Speed(), speed);
  EXPECT_NEAR(list.Speed() * list.ElapsedTime(), 100.0, 1e-6);
  EXPECT_EQ(list.BytesProceed(), 100);
  // A refresh does not raise OnChanged.
  EXPECT_EQ(changes, changesBefore);
}

TEST(ResourceStateListTest, AssignCopiesRangesAndRestartsStatistics) {
  TclResourceStateList source;
  source.Init(3, 1000);
  source.UpdateProceed(source.Items(0), 100);
  source.UpdateProceed(source.Items(2), 50);
  source.UpdateStatus(source.Items(0), psSuccess);
  source.UpdateStatus(source.Items(2), psTerminated);

  TclResourceStateList target;
  target.Init(1, 7);
  // The target's own size of 7 and its psFailed job status are replaced by what Assign copies.
  target.UpdateStatus(nullptr, psFailed);
  target.Assign(&source);

  EXPECT_EQ(Ranges(target), Ranges(source));
  EXPECT_EQ(target.ResourceSize(), 1000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(target.Items(i)->Status(), source.Items(i)->Status());
    EXPECT_EQ(target.Items(i)->BytesProceed(), source.Items(i)->BytesProceed());
  }
  // The copied range statuses psSuccess, psUnknown and psTerminated combine to psTerminated,
  // because the job status did not carry over.
  EXPECT_EQ(target.LastStatus(), psTerminated);
  EXPECT_EQ(target.Speed(), 0);

  // The copied 150 bytes are held, not received: only the next block counts as speed.
  LetCounterTick();
  // Item 1 goes from 0 to 10, so 10 is the only new byte count seen.
  target.UpdateProceed(target.Items(1), 10);
  EXPECT_NEAR(target.Speed() * target.ElapsedTime(), 10.0, 1e-6);
}

TEST(ResourceStateListTest, OnChangedFollowsEveryChange) {
  TclResourceStateList list;
  int changes = 0;
  int countSeen = -1;
  // The callback checks that the sender is the list itself and records Count at the time of each
  // notification.
  list.OnChanged = [&](TPersistent* sender) {
    EXPECT_EQ(sender, &list);
    ++changes;
    countSeen = list.Count();
  };

  list.Init(3, 90);
  // The single notification comes after all three items exist, since Count reads 3 inside it.
  EXPECT_EQ(changes, 1) << "a split is reported once";
  EXPECT_EQ(countSeen, 3);

  list.UpdateProceed(list.Items(1), 5);
  list.UpdateStatus(list.Items(1), psProcess);
  list.UpdateStatus(nullptr, psErrors);
  // One notification from Init plus one for each of the three updates.
  EXPECT_EQ(changes, 4);

  // Clearing restarts the statistics: the job-wide status goes with the ranges.
  list.Clear();
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(list.LastStatus(), psUnknown);
  EXPECT_EQ(list.BytesProceed(), 0);
}

}  // namespace
