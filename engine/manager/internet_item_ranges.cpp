// The range threads of an internet item: whether a thread ended well, starting a thread on a
// range, and retaking a failed range with the next thread that ends well.
#include "engine/manager/internet_item.h"

#include <algorithm>

#include "engine/foundation/resource_info.h"
#include "engine/manager/resource_state_list.h"

bool TclInternetItem::EndedWell(TclCustomThreader* AThreader) {
  return ThreaderStateItem(AThreader) && !FStopRequested && AThreader->Status() != psFailed &&
         FResourceState->LastStatus() != psTerminated;
}

bool TclInternetItem::StartRangeThreader(TclResourceStateItem* ARange, TclCustomThreader* AFrom) {
  try {
    TclCustomThreader* threader = CreateRangeThreader(ARange, false);
    threader->SetResourceInfo(FResourceInfo.get());
    threader->SetURLParser(AFrom->URLParser());
    PerformThreader(threader);
    return true;
  } catch (const std::exception& e) {
    AddError(e.what(), 0);
    return false;
  }
}

bool TclInternetItem::RetakeFailedRange(
    TclCustomThreader* AThreader, bool AOwnToo,
    const std::function<bool(const TclResourceStateItem*)>& AAccept) {
  TclResourceStateItem* own = ThreaderStateItem(AThreader);
  for (int i = 0; i < FResourceState->Count(); ++i) {
    TclResourceStateItem* range = FResourceState->Items(i);
    if ((range == own && !AOwnToo) || range->Status() != psFailed) continue;
    if (AAccept && !AAccept(range)) continue;
    // A range some thread already works on is never taken twice.
    if (RangeTaken(range, AThreader)) continue;
    StartRangeThreader(range, AThreader);
    return true;
  }
  return false;
}

bool TclInternetItem::RangeTaken(const TclResourceStateItem* ARange,
                                 const TclCustomThreader* AExcept) const {
  return std::any_of(FThreaderList.begin(), FThreaderList.end(),
                     [ARange, AExcept](const TclThreaderHolder& holder) {
                       return holder.FStateItem == ARange && holder.FThreader != AExcept &&
                              !holder.FFailed;
                     });
}

void TclInternetItem::ThreaderEnded(TclCustomThreader* AThreader) {
  // A range that failed is taken over by the next thread that ends well, unless the item
  // was stopped.
  if (EndedWell(AThreader)) RetakeFailedRange(AThreader);
}
