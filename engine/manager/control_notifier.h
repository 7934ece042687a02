// Observers of an engine control. A notifier registers itself with its control when it is
// created and leaves when it is destroyed; the control calls every registered notifier, in
// registration order, when an item's ranges, status or data change and when an item goes
// away. The base reacts to nothing: subclasses (the progress bar's, for instance) override
// what they need.
//
// Threads: notifiers are created, called and destroyed on the control's thread.
// Lifetime: the control never destroys its notifiers. When the control goes first, it
// detaches the notifiers still registered (Control() becomes null), so destroying them later
// is safe; their owners normally learn of it earlier, from the control's removal notice.
#pragma once

#include <cstdint>

#include "engine/foundation/process_status.h"

class TclCustomInternetControl;
class TclInternetItem;
class TclResourceInfo;
class TclResourceStateItem;

class TclControlNotifier {
 public:
  // Registers at the end of AControl's notifier list (AControl may be null).
  explicit TclControlNotifier(TclCustomInternetControl* AControl);
  // Leaves the control's list.
  virtual ~TclControlNotifier();
  TclControlNotifier(const TclControlNotifier&) = delete;
  TclControlNotifier& operator=(const TclControlNotifier&) = delete;

  TclCustomInternetControl* Control() const { return FControl; }

  // An item's range list changed (ranges made, progress, status, cleared).
  virtual void ResourceStateChanged(TclInternetItem* Item);
  // An item's reported status changed; called after the control's OnStatusChanged.
  virtual void StatusChanged(TclInternetItem* Item, TclProcessStatus Status);
  // A block was written for the range AStateItem (already updated); called after the
  // control's OnDataItemProceed. CurrentData is valid only during the call.
  virtual void DataItemProceed(TclInternetItem* Item, TclResourceInfo* ResourceInfo,
                               TclResourceStateItem* AStateItem, const char* CurrentData,
                               int CurrentDataSize);
  // The item is being destroyed (its threads have ended); called before OnItemDeleted.
  virtual void ItemDeleted(TclInternetItem* Item);

 private:
  friend class TclCustomInternetControl;
  TclCustomInternetControl* FControl;
};
