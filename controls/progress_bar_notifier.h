// The observer through which a progress bar follows an engine control: it remembers the job
// whose ranges changed last and repaints the bar. Created and owned by the bar while it is
// bound; main thread only.
#pragma once

#include "engine/manager/control_notifier.h"

class TclProgressBar;
class TclResourceStateList;

class TclProgressBarNotifier : public TclControlNotifier {
 public:
  TclProgressBarNotifier(TclCustomInternetControl* AControl, TclProgressBar* AProgressBar);

  // Makes Item the last job and calls the bar's Changed.
  void ResourceStateChanged(TclInternetItem* Item) override;
  // Forgets Item when it is the last job; no repaint.
  void ItemDeleted(TclInternetItem* Item) override;

  // The last job's range list, or null before any change and after that job went away.
  TclResourceStateList* GetLastState() const;
  TclInternetItem* LastItem() const { return FLastItem; }

 private:
  TclProgressBar* FProgressBar;
  TclInternetItem* FLastItem = nullptr;
};
