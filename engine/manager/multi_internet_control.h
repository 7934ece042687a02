// An engine control with a list of items: the public Start, Stop and GetResourceInfo for one
// item or all of them, the scheduling of item processes (at most MaxStartedItems started
// asynchronously at once, the rest in a first-in-first-out start queue) and the engine's
// events. The item list itself belongs to the concrete control (GetItem, GetItemCount).
//
// Scheduling guarantees: an item is never queued twice and never runs two processes; a
// synchronous start is never queued but counts toward the limit; each closing process starts
// at most one queued item, in queue order (start order, or list order with QueueInListOrder).
//
// Threads: the base thread only (see TclCustomInternetControl). Every event is raised there.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/manager/internet_control.h"

class TclMultiInternetControl;

// Events of the engine; Sender is the control raising them.
using TclOnMultiStatusChanged = std::function<void(TclMultiInternetControl* Sender,
                                                   TclInternetItem* Item, TclProcessStatus Status)>;
using TclOnMultiGetResourceInfo = std::function<void(
    TclMultiInternetControl* Sender, TclInternetItem* Item, TclResourceInfo* ResourceInfo)>;
// AStateItem is the range the block belongs to, already updated; CurrentData is valid only
// during the call.
using TclOnMultiDataItemProceed = std::function<void(
    TclMultiInternetControl* Sender, TclInternetItem* Item, TclResourceInfo* ResourceInfo,
    TclResourceStateItem* AStateItem, const char* CurrentData, int CurrentDataSize)>;
using TclOnMultiError = std::function<void(TclMultiInternetControl* Sender, TclInternetItem* Item,
                                           const std::string& Error, int ErrorCode)>;
// The handler may change the URL parts a thread of the item is about to use.
using TclOnMultiURLParsing = std::function<void(
    TclMultiInternetControl* Sender, TclInternetItem* Item, URL_COMPONENTS& URLComponents)>;
using TclOnMultiNotifyEvent =
    std::function<void(TclMultiInternetControl* Sender, TclInternetItem* Item)>;
using TclOnMultiGetCertificate = std::function<void(
    TclMultiInternetControl* Sender, TclInternetItem* Item, TclCertificate*& ACertificate,
    TclCertificateList& AExtraCerts, bool& Handled)>;

// One entry of the start queue.
class TclInternetItemInfo {
 public:
  TclInternetItemInfo(TclInternetItem* AItem, bool AIsGetResourceInfo)
      : FItem(AItem), FIsGetResourceInfo(AIsGetResourceInfo) {}
  TclInternetItem* Item() const { return FItem; }
  bool IsGetResourceInfo() const { return FIsGetResourceInfo; }

 private:
  TclInternetItem* FItem;
  bool FIsGetResourceInfo;  // the queued process only asks for the resource facts
};

class TclMultiInternetControl : public TclCustomInternetControl {
 public:
  static constexpr int DefaultMaxStartedItems = 5;

  explicit TclMultiInternetControl(TComponent* AOwner);
  ~TclMultiInternetControl() override;

  // The most item processes started asynchronously at once; 0 means no limit (>= 0).
  int MaxStartedItems() const { return FMaxStartedItems; }
  void SetMaxStartedItems(int Value);

  // When set, a freed place goes to the queued item that comes first in the item list, so
  // moving items in the list reorders the waiting ones (off: the first queued one starts).
  bool QueueInListOrder() const { return FQueueInListOrder; }
  void SetQueueInListOrder(bool Value) { FQueueInListOrder = Value; }

  // With an item: that item's Start / Stop / GetResourceInfo. With null: every item in index
  // order; Start stops at the first item that raises (the exception reaches the caller), and
  // GetResourceInfo then returns null.
  void Start(TclInternetItem* Item, bool IsAsynch);
  void Stop(TclInternetItem* Item);
  TclResourceInfo* GetResourceInfo(TclInternetItem* Item, bool IsAsynch);

  virtual TclInternetItem* GetItem(int Index) const = 0;
  virtual int GetItemCount() const = 0;

  // Items started one after another in one go (a list's start, AItems in the order they are
  // started) are started between these calls: an item then knows that others start beside
  // it. With OpenConnectionsAhead, the connections the first of them will take are opened
  // at once (see OpenBatchConnections).
  void BeginStartBatch(const std::vector<TclInternetItem*>& AItems);
  void EndStartBatch() { FStartBatch = FStartBatch > 0 ? FStartBatch - 1 : 0; }
  bool InStartBatch() const { return FStartBatch > 0; }

  // Processes admitted and not yet finished, and the length of the start queue.
  int StartedItemCount() const { return FStartedItemCount; }
  int DelayedItemCount() const { return static_cast<int>(FDelayedItems.size()); }
  // True while the item waits in the start queue.
  bool IsItemQueued(const TclInternetItem* Item) const override;
  // The start queue in its order, for a reader that asks about many items at once.
  const std::deque<TclInternetItemInfo>& DelayedItems() const { return FDelayedItems; }

  const TclOnMultiStatusChanged& OnStatusChanged() const { return FOnStatusChanged; }
  void SetOnStatusChanged(TclOnMultiStatusChanged Value) { FOnStatusChanged = std::move(Value); }
  const TclOnMultiGetResourceInfo& OnGetResourceInfo() const { return FOnGetResourceInfo; }
  void SetOnGetResourceInfo(TclOnMultiGetResourceInfo Value) {
    FOnGetResourceInfo = std::move(Value);
  }
  const TclOnMultiDataItemProceed& OnDataItemProceed() const { return FOnDataItemProceed; }
  void SetOnDataItemProceed(TclOnMultiDataItemProceed Value) {
    FOnDataItemProceed = std::move(Value);
  }
  const TclOnMultiError& OnError() const { return FOnError; }
  void SetOnError(TclOnMultiError Value) { FOnError = std::move(Value); }
  const TclOnMultiURLParsing& OnUrlParsing() const { return FOnUrlParsing; }
  void SetOnUrlParsing(TclOnMultiURLParsing Value) { FOnUrlParsing = std::move(Value); }
  // A setting of an item changed; with a null item once after the stored state was read.
  const TclOnMultiNotifyEvent& OnChanged() const { return FOnChanged; }
  void SetOnChanged(TclOnMultiNotifyEvent Value) { FOnChanged = std::move(Value); }
  const TclOnMultiGetCertificate& OnGetCertificate() const { return FOnGetCertificate; }
  void SetOnGetCertificate(TclOnMultiGetCertificate Value) { FOnGetCertificate = std::move(Value); }
  // An item's process has closed (after its commit and the scheduling step).
  const TclOnMultiNotifyEvent& OnProcessCompleted() const { return FOnProcessCompleted; }
  void SetOnProcessCompleted(TclOnMultiNotifyEvent Value) {
    FOnProcessCompleted = std::move(Value);
  }
  const TclOnMultiNotifyEvent& OnItemCreated() const { return FOnItemCreated; }
  void SetOnItemCreated(TclOnMultiNotifyEvent Value) { FOnItemCreated = std::move(Value); }
  const TclOnMultiNotifyEvent& OnItemDeleted() const { return FOnItemDeleted; }
  void SetOnItemDeleted(TclOnMultiNotifyEvent Value) { FOnItemDeleted = std::move(Value); }

  void ItemStopping(TclInternetItem* Item) override;
  void DoItemCreated(TclInternetItem* Item) override;
  void DoItemDeleted(TclInternetItem* Item) override;
  void ItemFinished(TclInternetItem* Item) override;
  void ItemTransfersEnded(TclInternetItem* Item) override;
  bool CanStartItem(TclInternetItem* Item, bool AIsGetResourceInfo, bool IsAsynch) override;

  void DoChanged(TclInternetItem* Item) override;
  void DoGetCertificate(TclInternetItem* Item, TclCertificate*& ACertificate,
                        TclCertificateList& AExtraCerts, bool& Handled) override;
  void DoUrlParsing(TclInternetItem* Item, URL_COMPONENTS& URLComponents) override;
  void DoGetResourceInfo(TclInternetItem* Item, TclResourceInfo* ResourceInfo) override;
  void DoStatusChanged(TclInternetItem* Item, TclProcessStatus Status) override;
  void DoDataItemProceed(TclInternetItem* Item, TclResourceInfo* ResourceInfo,
                         TclResourceStateItem* AStateItem, const char* CurrentData,
                         int CurrentDataSize) override;
  void DoError(TclInternetItem* Item, const std::string& Error, int ErrorCode) override;
  void DoProcessCompleted(TclInternetItem* Item) override;

 protected:
  // Stop of one item, or of every item for null.
  virtual void InternalStop(TclInternetItem* Item);
  // Clears HttpRequest in every item that refers to AComponent.
  void ComponentRemoved(TComponent* AComponent) override;
  // Takes the item's entry out of the start queue; true when there was one.
  bool RemoveDelayedItem(TclInternetItem* Item);

 private:
  // Opens ahead the connections the first of a batch's items will take (BeginStartBatch).
  void OpenBatchConnections(const std::vector<TclInternetItem*>& AItems);
  // One place was freed: starts the first queued item that is free to run.
  void StartNextQueued();

  std::deque<TclInternetItemInfo> FDelayedItems;
  int FMaxStartedItems = DefaultMaxStartedItems;
  int FStartedItemCount = 0;
  bool FQueueInListOrder = false;
  int FStartBatch = 0;
  // Items whose place went to the next queued item before they finished (OverlapJobEnds).
  std::vector<TclInternetItem*> FPlaceGiven;
  TclOnMultiDataItemProceed FOnDataItemProceed;
  TclOnMultiError FOnError;
  TclOnMultiGetResourceInfo FOnGetResourceInfo;
  TclOnMultiNotifyEvent FOnChanged;
  TclOnMultiStatusChanged FOnStatusChanged;
  TclOnMultiURLParsing FOnUrlParsing;
  TclOnMultiGetCertificate FOnGetCertificate;
  TclOnMultiNotifyEvent FOnProcessCompleted;
  TclOnMultiNotifyEvent FOnItemDeleted;
  TclOnMultiNotifyEvent FOnItemCreated;
};
