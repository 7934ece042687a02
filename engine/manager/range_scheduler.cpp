/*
 * Holds the rules for handing ranges of one download to threads, plus per-job memory of refused
 * ranges. TStartPlan is built once per data phase and then asked range by range in list order.
 * When a thread ends, NextWaitingRange, CutRunningRange and SplitOff decide and record its next
 * range. SlowestRange and FarSlowerRange judge speeds from values the caller gathers.
 * RangeThreadEnded, ConnectionServed, StartDelay and LongRefusal share FRefused and FLastServedMs,
 * so a refusal must be recorded before StartDelay is asked about that range.
 */
#include "engine/manager/range_scheduler.h"

#include <algorithm>
#include <chrono>

#include "engine/manager/internet_item.h"
#include "engine/manager/resource_state_list.h"
#include "engine/threads/download_threader.h"

// A range whose size is 0 or unknown is never complete here. For example, 100 of 100 bytes is
// complete, but 0 of 0 is not.
bool TclRangeScheduler::IsComplete(const TclResourceStateItem* ARange) {
  return ARange->BytesToProceed() > 0 && ARange->BytesProceed() >= ARange->BytesToProceed();
}

// FCap is set by the first unfinished range found. If capping is off or every range is complete,
// FCap stays false and Next starts every range.
TclRangeScheduler::TStartPlan::TStartPlan(const TclResourceStateList& ARanges, int AThreadCount,
                                          bool ACapThreads)
    : FThreadCount(AThreadCount), FCap(false) {
  if (!ACapThreads) return;
  for (int i = 0; i < ARanges.Count(); ++i) {
    if (!IsComplete(ARanges.Items(i))) {
      FCap = true;
      return;
    }
  }
}

// For example, with FCap on, AThreadCount 2 and three unfinished untaken ranges, the answers are
// spStart, spStart, spWait.
TclRangeScheduler::TStartPlan::TStep TclRangeScheduler::TStartPlan::Next(
    const TclResourceStateItem* ARange, bool ATaken) {
  if (!FCap) return spStart;
  if (IsComplete(ARange)) return spDone;
  // A taken range waits without using up one of the AThreadCount starts, because FStarted grows
  // only on a real start.
  if (FStarted >= FThreadCount || ATaken) return spWait;
  ++FStarted;
  return spStart;
}

TclResourceStateItem* TclRangeScheduler::PrefetchRange(const TclResourceStateList& ARanges,
                                                       std::int64_t ASize, std::int64_t AHave) {
  // AHave must lie in 1..ASize and the job must have exactly one range. For example, ASize 1000
  // with AHave 0 or 1200 gives null.
  if (AHave <= 0 || AHave > ASize || ARanges.Count() != 1) return nullptr;
  TclResourceStateItem* range = ARanges.Items(0);
  // The range must start at 0 and cover exactly ASize bytes.
  if (range->ResourcePos() != 0 || range->BytesToProceed() != ASize) return nullptr;
  // Partial data fits only a range that has written nothing yet, since the prefetched bytes go at
  // its start. Data covering the whole resource fits even a range that already has bytes.
  if (AHave < ASize && range->BytesProceed() != 0) return nullptr;
  return range;
}

TclResourceStateItem* TclRangeScheduler::NextWaitingRange(
    const TclResourceStateList& ARanges,
    const std::function<bool(const TclResourceStateItem*)>& ATaken) {
  // The scan runs in list order, so the earliest waiting range in the list wins.
  for (int i = 0; i < ARanges.Count(); ++i) {
    TclResourceStateItem* range = ARanges.Items(i);
    // A range that ran in this data phase has a status; a waiting one has none yet.
    if (IsComplete(range) || range->Status() != psUnknown) continue;
    if (ATaken(range)) continue;
    return range;
  }
  return nullptr;
}

// The count includes holders without a state item; only failed holders and AExcept are left out.
int TclRangeScheduler::LiveThreads(const std::vector<TclThreaderHolder>& AHolders,
                                   const TclCustomThreader* AExcept) {
  return static_cast<int>(
      std::count_if(AHolders.begin(), AHolders.end(), [AExcept](const TclThreaderHolder& holder) {
        return holder.FThreader != AExcept && !holder.FFailed;
      }));
}

TclThreaderHolder* TclRangeScheduler::SplitCandidate(std::vector<TclThreaderHolder>& AHolders,
                                                     const TclCustomThreader* AExcept,
                                                     int AThreadCount) {
  // Once the job already has enough live threads, no range is cut. Below that, running and left
  // stay index-aligned, so LargestRest's index maps straight back to a holder.
  if (LiveThreads(AHolders, AExcept) >= AThreadCount) return nullptr;
  std::vector<TclThreaderHolder*> running;
  std::vector<std::int64_t> left;
  for (TclThreaderHolder& holder : AHolders) {
    if (holder.FThreader == AExcept || holder.FFailed || !holder.FStateItem) continue;
    if (auto* threader = dynamic_cast<TclDownLoadThreader*>(holder.FThreader)) {
      running.push_back(&holder);
      left.push_back(threader->BytesLeft());
    }
  }
  const int largest = LargestRest(left);
  return largest < 0 ? nullptr : running[static_cast<std::size_t>(largest)];
}

int TclRangeScheduler::SlowestRange(const std::vector<TRangePace>& ARunning,
                                    const TRangePace& AEnded) {
  // With no time or no bytes, the ended thread has no rate to compare against.
  if (AEnded.Seconds <= 0 || AEnded.Claimed <= 0) return -1;
  const double endedRate = static_cast<double>(AEnded.Claimed) / AEnded.Seconds;
  // For example, an ended thread with 8 MB in 4 s runs at 2 MB/s and judgedAfter is 2 s. A range
  // with 1 MB in 3 s runs at 0.33 MB/s, and 0.33 × 4 is below 2, so it counts as far slower.
  const double judgedAfter = std::max(0.25, AEnded.Seconds / 2);
  int slowest = -1;
  double longest = 0;
  for (std::size_t i = 0; i < ARunning.size(); ++i) {
    const TRangePace& pace = ARunning[i];
    if (pace.Left <= 0 || pace.Seconds < judgedAfter) continue;
    const double rate = static_cast<double>(pace.Claimed) / pace.Seconds;
    if (rate * 4 >= endedRate) continue;
    // Seconds the thread would still need (a thread that brought nothing needs forever).
    const double needs = rate > 0 ? static_cast<double>(pace.Left) / rate : 1e30;
    // Continuing the example, a rest of 3 MB at 0.33 MB/s needs 9 s, which is over 1 s, so that
    // range is chosen unless another needs longer.
    if (needs > 1 && needs > longest) {
      slowest = static_cast<int>(i);
      longest = needs;
    }
  }
  return slowest;
}

// The median is taken over every range measured for at least JudgeAfterSeconds, including ranges
// with nothing left. Each candidate is then compared against that set with its own rate removed.
int TclRangeScheduler::FarSlowerRange(const std::vector<TRecentPace>& ARunning) {
  std::vector<double> measured;
  for (const TRecentPace& pace : ARunning) {
    if (pace.Seconds >= JudgeAfterSeconds) measured.push_back(pace.Rate);
  }
  if (measured.size() < 2) return -1;
  int slowest = -1;
  double longest = 0;
  for (std::size_t i = 0; i < ARunning.size(); ++i) {
    const TRecentPace& pace = ARunning[i];
    if (pace.Left <= 0 || pace.Seconds < JudgeAfterSeconds) continue;
    // The median of the others: one fast connection does not make the rest look slow.
    std::vector<double> others = measured;
    // This removes one entry equal to the candidate's rate, and one always exists because the same
    // Seconds test put it there.
    others.erase(std::find(others.begin(), others.end(), pace.Rate));
    // With an even count this takes the upper middle. For example, others {1, 3, 5, 7} gives index
    // 2, value 5.
    std::nth_element(others.begin(), others.begin() + static_cast<long>(others.size() / 2),
                     others.end());
    const double usual = others[others.size() / 2];
    if (usual <= 0 || pace.Rate * 4 >= usual) continue;
    // Seconds the thread would still need (a stalled one needs forever), against a new
    // connection's, which pays its set-up first.
    const double left = static_cast<double>(pace.Left);
    const double needs = pace.Rate > 0 ? left / pace.Rate : 1e30;
    // The +1 stands for a new connection's set-up. For example, Left 4 MB, usual 2 MB/s and rate
    // 0.4 MB/s gives needs 10 s against 2 + 1 = 3 s, so the range stays a candidate.
    if (needs < left / usual + 1) continue;
    if (needs > longest) {
      slowest = static_cast<int>(i);
      longest = needs;
    }
  }
  return slowest;
}

TclThreaderHolder* TclRangeScheduler::CutRunningRange(std::vector<TclThreaderHolder>& AHolders,
                                                      const TclCustomThreader* AExcept,
                                                      int AThreadCount, std::int64_t AMinPart,
                                                      bool ATakeOverSlow, std::int64_t& AStart,
                                                      std::int64_t& ALength,
                                                      double ATailPartSeconds) {
  // Both the take-over and the split need a free thread slot.
  if (LiveThreads(AHolders, AExcept) >= AThreadCount) return nullptr;
  // When AExcept is not a download threader, ended is null and the take-over of a slow range is
  // skipped.
  const auto* ended = dynamic_cast<const TclDownLoadThreader*>(AExcept);
  if (ATakeOverSlow && ended) {
    // A thread whose rest was taken from it leaves the remaining work to the faster ones.
    if (ended->GaveUpRest()) return nullptr;
    const auto paceOf = [](const TclDownLoadThreader& AThreader) {
      const TclDownLoadThreader::TProgress progress = AThreader.Progress();
      return TRangePace{progress.Claimed, std::chrono::duration<double>(progress.Receiving).count(),
                        progress.Left};
    };
    std::vector<TclThreaderHolder*> running;
    std::vector<TRangePace> paces;
    for (TclThreaderHolder& holder : AHolders) {
      if (holder.FThreader == AExcept || holder.FFailed || !holder.FStateItem) continue;
      if (auto* threader = dynamic_cast<TclDownLoadThreader*>(holder.FThreader)) {
        running.push_back(&holder);
        paces.push_back(paceOf(*threader));
      }
    }
    const int slowest = SlowestRange(paces, paceOf(*ended));
    if (slowest >= 0) {
      TclThreaderHolder* holder = running[static_cast<std::size_t>(slowest)];
      // GiveUpRest may decline. In that case the code falls through to splitting the largest rest.
      if (static_cast<TclDownLoadThreader*>(holder->FThreader)->GiveUpRest(AStart, ALength)) {
        return holder;
      }
    }
  }
  TclThreaderHolder* largest = SplitCandidate(AHolders, AExcept, AThreadCount);
  if (!largest) return nullptr;
  auto* threader = static_cast<TclDownLoadThreader*>(largest->FThreader);
  std::int64_t minPart = AMinPart;
  if (ATakeOverSlow && ATailPartSeconds > 0) {
    // A range that has just started (a part split off a moment ago) has no speed of its own
    // yet: the ending thread's, whose connection would fetch the part, stands in for it.
    // Without it, the second of several threads that end together could not split the part
    // the first took, and one connection would carry the job's tail alone.
    double rate = threader->Progress().RecentRate;
    // Both rates can be 0, and then TailMinPart leaves AMinPart unchanged.
    if (rate <= 0 && ended) rate = ended->Progress().RecentRate;
    minPart = TailMinPart(AMinPart, rate, ATailPartSeconds);
  }
  // The result is null when SplitRange declines, even though a candidate was found.
  return threader->SplitRange(minPart, AStart, ALength) ? largest : nullptr;
}

// For example, a batch of 64 KB gives 256 KB, and a batch of 1 MB gives 1 MB.
std::int64_t TclRangeScheduler::MinSplitPart(std::int64_t ABatchSize) {
  return std::max<std::int64_t>(SplitMinPart, ABatchSize);
}

// For example, with AMinPart 1 MB, 400 KB/s and 0.5 s, the 200 KB product is raised to 256 KB and
// used. At 4 MB/s the product is 2 MB, so AMinPart stays. This function can only lower AMinPart.
std::int64_t TclRangeScheduler::TailMinPart(std::int64_t AMinPart, double ARate, double ASeconds) {
  if (ARate <= 0 || ASeconds <= 0) return AMinPart;
  const double part = std::max(static_cast<double>(SplitMinPart), ARate * ASeconds);
  return part < static_cast<double>(AMinPart) ? static_cast<std::int64_t>(part) : AMinPart;
}

double TclRangeScheduler::TailPartSeconds(std::int64_t ARoundTripUs) {
  // For example, a 300 ms round trip gives 0.6 s, while 50 ms gives 0.1 s, which is raised to 0.25
  // s.
  return std::max(0.25, 2 * static_cast<double>(ARoundTripUs) / 1e6);
}

// Ties keep the first index, and zero or negative rests are never chosen.
int TclRangeScheduler::LargestRest(const std::vector<std::int64_t>& ABytesLeft) {
  int largest = -1;
  std::int64_t largestLeft = 0;
  for (std::size_t i = 0; i < ABytesLeft.size(); ++i) {
    if (ABytesLeft[i] > largestLeft) {
      largest = static_cast<int>(i);
      largestLeft = ABytesLeft[i];
    }
  }
  return largest;
}

TclResourceStateItem* TclRangeScheduler::SplitOff(TclResourceStateList& ARanges,
                                                  TclResourceStateItem* ARange, std::int64_t AStart,
                                                  std::int64_t ALength) {
  // The running range keeps only the bytes before AStart. For example, a range at 1000 cut at 5000
  // keeps 4000 bytes.
  ARange->SetBytesToProceed(AStart - ARange->ResourcePos());
  TclResourceStateItem* added = ARanges.Add();
  added->SetResourcePos(AStart);
  added->SetBytesToProceed(ALength);
  // The new range's Index is one past the running range's.
  added->SetIndex(ARange->Index() + 1);
  return added;
}

void TclRangeScheduler::RangeThreadEnded(int ARangeID, bool AYielded, int ARetryAfterMs,
                                         std::uint64_t ANowMs, bool AServed) {
  // The served time is noted even when the same thread yielded to a refusal.
  if (AServed) FLastServedMs = ANowMs;
  if (AYielded) {
    TRefusal& refusal = FRefused[ARangeID];
    // A refusal without Retry-After sets Until to 0. The range still counts as refused, but
    // StartDelay gives it no wait.
    refusal.Until = ARetryAfterMs > 0 ? ANowMs + static_cast<std::uint64_t>(ARetryAfterMs) : 0;
    refusal.At = ANowMs;
  } else {
    // A thread that did not yield clears the range's refusal. It also clears nothing when the
    // range was not refused.
    FRefused.erase(ARangeID);
  }
}

// An Until at or before At, including 0, never counts as long. For example, At 10000 and Until
// 17000 give 7000, which is over 5000, so the refusal is long.
bool TclRangeScheduler::LongRefusal(int ARangeID) const {
  const auto refused = FRefused.find(ARangeID);
  return refused != FRefused.end() && refused->second.Until > refused->second.At &&
         refused->second.Until - refused->second.At > static_cast<std::uint64_t>(LongRetryAfterMs);
}

// For example, with a refusal At 1000 and Until 11000, a call at 2000 gives 9000. With ATakeOver
// and a connection served at 1500, it gives 0.
int TclRangeScheduler::StartDelay(int ARangeID, std::uint64_t ANowMs, bool ATakeOver) const {
  const auto refused = FRefused.find(ARangeID);
  // An unknown range, or one whose Until has passed or is 0, starts at once.
  if (refused == FRefused.end() || refused->second.Until <= ANowMs) return 0;
  const std::uint64_t wait = refused->second.Until - ANowMs;
  // The refusal was of one connection: while the job's other connections are served, the
  // range does not wait out a long time the server asked of that one.
  if (ATakeOver && wait > static_cast<std::uint64_t>(LongRetryAfterMs) && FLastServedMs > 0 &&
      FLastServedMs >= refused->second.At) {
    return 0;
  }
  return static_cast<int>(wait);
}
