/*
 * Runs the checks a job makes while its range threads run, as each block arrives. Check proceeds
 * only if the job runs, no stop is pending, AFrom is given, the control enables a take-over and
 * the scheduler's watch is due. It then first retakes long-refused failed ranges, then hands the
 * unclaimed rest of one far-slower range to a new thread. Both paths start threads through the
 * item's StartRangeThreader, passing AFrom, the thread whose block just arrived.
 */
#include "engine/manager/range_watch.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/manager/download_item.h"
#include "engine/manager/internet_control.h"
#include "engine/manager/resource_state_list.h"
#include "engine/threads/download_threader.h"
#include "platform/kernel/system_thread.h"

namespace {

// The range threads that still fetch a range of their own: not failed, and not on their way
// out after giving up their rest.
std::vector<TclThreaderHolder*> ActiveRanges(std::vector<TclThreaderHolder>& AHolders) {
  std::vector<TclThreaderHolder*> active;
  for (TclThreaderHolder& holder : AHolders) {
    // Failed holders and holders without a state item never count.
    if (holder.FFailed || !holder.FStateItem) continue;
    // The cast yields null for threaders of any other type, which are then skipped like threads
    // still fetching resource info or ones that gave up their rest.
    const auto* threader = dynamic_cast<TclDownLoadThreader*>(holder.FThreader);
    if (threader && !threader->IsGetResourceInfo() && !threader->GaveUpRest()) {
      active.push_back(&holder);
    }
  }
  return active;
}

}  // namespace

void TclRangeWatch::Check(TclDownLoadItem& AItem, TclDownLoadThreader* AFrom) {
  if (!AItem.FIsDownloadProceed || AItem.IsStopRequested() || !AFrom) return;
  const TclCustomInternetControl* control = AItem.GetControl();
  if (!control) return;
  const bool slow = control->TakeOverSlowRanges();
  // Refused ranges count only when the control both takes them over and retries refused ranges at
  // all.
  const bool refused = control->TakeOverRefusedRanges() && control->RetryRefusedRanges();
  if (!slow && !refused) return;
  // The clock is read once, and the same time serves the watch test and the refusal delays.
  const std::uint64_t now = GetTickCount64();
  if (!AItem.FScheduler.WatchDue(now)) return;
  if (refused) RetakeRefusedRanges(AItem, AFrom, now);
  if (slow) TakeOverSlowRange(AItem, AFrom);
}

void TclRangeWatch::RetakeRefusedRanges(TclDownLoadItem& AItem, TclDownLoadThreader* AFrom,
                                        std::uint64_t ANowMs) {
  TclRangeScheduler& scheduler = AItem.FScheduler;
  if (!scheduler.AnyRefused()) return;
  // A block just came: the server serves the job's connections after the refusals.
  scheduler.ConnectionServed(ANowMs);
  // The loop below stops once the live count reaches ConnectionCount, and each started retake
  // raises it. For example, with 4 connections and 3 live threads, at most one range is retaken in
  // this pass.
  int live = TclRangeScheduler::LiveThreads(AItem.ThreaderList(), nullptr);
  TclResourceStateList& ranges = *AItem.ResourceState();
  for (int i = 0; i < ranges.Count() && live < AItem.ConnectionCount(); ++i) {
    TclResourceStateItem* range = ranges.Items(i);
    const int id = range->ID();
    // A range qualifies only if it failed, was refused with a long wait, may still be retaken
    // while running, is held by no thread, and its start delay has run out at ANowMs.
    if (range->Status() != psFailed || !scheduler.IsRefused(id) || !scheduler.LongRefusal(id) ||
        !scheduler.MayRetakeWhileRunning(id) || AItem.RangeTaken(range, nullptr) ||
        scheduler.StartDelay(id, ANowMs, true) > 0) {
      continue;
    }
    // The retake is marked before the start, so a start that fails still uses it up.
    scheduler.RetakenWhileRunning(id);
    // Only a thread that really started counts against the connection limit.
    if (AItem.StartRangeThreader(range, AFrom)) ++live;
  }
}

bool TclRangeWatch::TakeOverSlowRange(TclDownLoadItem& AItem, TclDownLoadThreader* AFrom) {
  const TclResourceInfo* info = AItem.ResourceInfo();
  // Splitting needs a known positive size and a server that serves ranges, and is not done on a
  // shared connection.
  if (!info || info->Size() <= 0 || !info->AllowsRandomAccess() || AItem.IsConnectionShared()) {
    return false;
  }
  std::vector<TclThreaderHolder*> active = ActiveRanges(AItem.ThreaderList());
  // The slow thread ends once its rest is taken: its successor keeps the count.
  if (static_cast<int>(active.size()) > AItem.ConnectionCount()) return false;
  // Paces follow the order of active, so the index FarSlowerRange returns maps straight back to a
  // holder.
  std::vector<TclRangeScheduler::TRecentPace> paces;
  for (const TclThreaderHolder* holder : active) {
    // The static_cast relies on ActiveRanges keeping only holders whose threader is a
    // TclDownLoadThreader.
    const TclDownLoadThreader::TProgress progress =
        static_cast<const TclDownLoadThreader*>(holder->FThreader)->Progress();
    paces.push_back({progress.RecentRate,
                     std::chrono::duration<double>(progress.RecentSpan).count(), progress.Left});
  }
  const int slowest = TclRangeScheduler::FarSlowerRange(paces);
  // A negative index means no range is far slower than the rest.
  if (slowest < 0) return false;
  TclThreaderHolder* holder = active[static_cast<std::size_t>(slowest)];
  std::int64_t start = 0;
  std::int64_t length = 0;
  // GiveUpRest fills start and length with the rest the thread has not claimed. When it declines,
  // nothing is split.
  if (!static_cast<TclDownLoadThreader*>(holder->FThreader)->GiveUpRest(start, length)) {
    return false;
  }
  // The rest becomes its own state item, taken off the slow range's item, and the new thread
  // fetches exactly that item.
  TclResourceStateItem* added =
      TclRangeScheduler::SplitOff(*AItem.ResourceState(), holder->FStateItem, start, length);
  return AItem.StartRangeThreader(added, AFrom);
}
