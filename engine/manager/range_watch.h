// A look at a job's running ranges while all of its threads run, taken as their blocks arrive
// (at most every TclRangeScheduler::WatchEveryMs), so that the job does not wait for a thread
// to end before it acts:
// - with the control's TakeOverSlowRanges, a range whose connection is far slower than the
//   others (TclRangeScheduler::FarSlowerRange, over the last seconds) gives up the rest it has
//   not claimed (TclDownLoadThreader::GiveUpRest), and a new thread fetches that rest on a new
//   connection: the slow thread writes what it claimed and ends, so no byte is fetched into the
//   file twice and none is left out;
// - with the control's TakeOverRefusedRanges, a range refused with a long wait gets a new
//   thread as soon as another connection of the job brings data, while the job runs fewer
//   threads than its connection count (once per range: see
//   TclRangeScheduler::MayRetakeWhileRunning).
//
// Threads: the engine's base thread only.
#pragma once

#include <cstdint>

class TclDownLoadItem;
class TclDownLoadThreader;

class TclRangeWatch {
 public:
  // AFrom: the range thread whose block just arrived (its connection works; a new thread
  // takes its URL parser).
  static void Check(TclDownLoadItem& AItem, TclDownLoadThreader* AFrom);

 private:
  static bool TakeOverSlowRange(TclDownLoadItem& AItem, TclDownLoadThreader* AFrom);
  static void RetakeRefusedRanges(TclDownLoadItem& AItem, TclDownLoadThreader* AFrom,
                                  std::uint64_t ANowMs);
};
