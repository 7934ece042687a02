/*
 * Remembers the job whose range list changed last and forwards each change to the bar's Changed,
 * which then paints that job through GetLastState.
 */
#include "controls/progress_bar_notifier.h"

#include "controls/progress_bar.h"
#include "engine/manager/internet_item.h"

TclProgressBarNotifier::TclProgressBarNotifier(TclCustomInternetControl* AControl,
                                               TclProgressBar* AProgressBar)
    : TclControlNotifier(AControl), FProgressBar(AProgressBar) {}

void TclProgressBarNotifier::ResourceStateChanged(TclInternetItem* Item) {
  FLastItem = Item;
  FProgressBar->Changed();
}

void TclProgressBarNotifier::ItemDeleted(TclInternetItem* Item) {
  // The pointer is cleared before the base handles the deletion, so it no longer refers to a
  // deleted job.
  if (Item == FLastItem) FLastItem = nullptr;
  TclControlNotifier::ItemDeleted(Item);
}

TclResourceStateList* TclProgressBarNotifier::GetLastState() const {
  return FLastItem ? FLastItem->ResourceState() : nullptr;
}
