/*
 * The base notifier joins its control's list on construction and leaves it on destruction, but
 * only while it has a control. Every callback is empty, so subclasses override only the ones they
 * need.
 */
#include "engine/manager/control_notifier.h"

#include "engine/manager/internet_control.h"

TclControlNotifier::TclControlNotifier(TclCustomInternetControl* AControl) : FControl(AControl) {
  if (FControl) FControl->AddNotifier(this);
}

TclControlNotifier::~TclControlNotifier() {
  if (FControl) FControl->RemoveNotifier(this);
}

void TclControlNotifier::ResourceStateChanged(TclInternetItem*) {}

void TclControlNotifier::StatusChanged(TclInternetItem*, TclProcessStatus) {}

void TclControlNotifier::DataItemProceed(TclInternetItem*, TclResourceInfo*, TclResourceStateItem*,
                                         const char*, int) {}

void TclControlNotifier::ItemDeleted(TclInternetItem*) {}
