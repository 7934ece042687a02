/*
 * Schedules the processes of a list of internet items and passes the engine's events on to handler
 * functions. Before a process starts, the item calls CanStartItem, which either counts the process
 * in FStartedItemCount or appends it to FDelayedItems. Later, ItemTransfersEnded or ItemFinished
 * frees the place through StartNextQueued, which starts one waiting entry. FPlaceGiven links those
 * two calls so that a place freed early is not freed again when the item finishes. BeginStartBatch
 * and EndStartBatch bracket a group start, and each Do* method calls its handler when one is set.
 */
#include "engine/manager/multi_internet_control.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/internet_item.h"
#include "engine/manager/prepared_http_request.h"
#include "platform/internet/wininet.h"

TclMultiInternetControl::TclMultiInternetControl(TComponent* AOwner)
    : TclCustomInternetControl(AOwner) {}

TclMultiInternetControl::~TclMultiInternetControl() {
  // Queue entries only point at items, so clearing drops the entries and leaves the items as they
  // are.
  FDelayedItems.clear();
}

void TclMultiInternetControl::SetMaxStartedItems(int Value) {
  // A negative value is ignored and the old limit stays. 0 lifts the limit, since CanStartItem and
  // OpenBatchConnections both skip the limit at 0.
  if (Value >= 0) FMaxStartedItems = Value;
}

void TclMultiInternetControl::Start(TclInternetItem* Item, bool IsAsynch) {
  if (Item) {
    Item->Start(IsAsynch);
    return;
  }
  // With no item, items start in index order; an exception from one leaves the later items
  // unstarted.
  for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->Start(IsAsynch);
}

void TclMultiInternetControl::Stop(TclInternetItem* Item) {
  InternalStop(Item);
}

void TclMultiInternetControl::InternalStop(TclInternetItem* Item) {
  if (Item) {
    Item->Stop();
    return;
  }
  for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->Stop();
}

TclResourceInfo* TclMultiInternetControl::GetResourceInfo(TclInternetItem* Item, bool IsAsynch) {
  if (Item) return Item->GetResourceInfo(IsAsynch);
  // Each item's result is discarded, so a call without an item always returns null.
  for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->GetResourceInfo(IsAsynch);
  return nullptr;
}

bool TclMultiInternetControl::IsItemQueued(const TclInternetItem* Item) const {
  return std::any_of(FDelayedItems.begin(), FDelayedItems.end(),
                     [Item](const TclInternetItemInfo& info) { return info.Item() == Item; });
}

bool TclMultiInternetControl::RemoveDelayedItem(TclInternetItem* Item) {
  const auto it =
      std::find_if(FDelayedItems.begin(), FDelayedItems.end(),
                   [Item](const TclInternetItemInfo& info) { return info.Item() == Item; });
  if (it == FDelayedItems.end()) return false;
  FDelayedItems.erase(it);
  return true;
}

bool TclMultiInternetControl::CanStartItem(TclInternetItem* Item, bool AIsGetResourceInfo,
                                           bool IsAsynch) {
  // A connection the control shares serves one thread at a time, so processes on it run one
  // after the other: a synchronous start cannot wait in the queue and is refused.
  const bool connectionTaken = Connection() && FStartedItemCount > 0;
  // A shared connection already in use refuses a synchronous start outright, because such a start
  // cannot wait in the queue.
  if (connectionTaken && !IsAsynch) throw EclInternetError("Operation is in progress", -1);
  // Example: with a limit of 5 and 5 started, an asynchronous start is queued and false is
  // returned. A synchronous start skips the limit check and raises the count to 6.
  if (connectionTaken ||
      (IsAsynch && FMaxStartedItems != 0 && FStartedItemCount >= FMaxStartedItems)) {
    FDelayedItems.emplace_back(Item, AIsGetResourceInfo);
    return false;
  }
  // Only admitted processes are counted; StartNextQueued lowers the count when a place is freed.
  ++FStartedItemCount;
  return true;
}

void TclMultiInternetControl::BeginStartBatch(const std::vector<TclInternetItem*>& AItems) {
  // The counter nests, so InStartBatch stays true until every BeginStartBatch has had its
  // EndStartBatch.
  ++FStartBatch;
  OpenBatchConnections(AItems);
}

void TclMultiInternetControl::OpenBatchConnections(const std::vector<TclInternetItem*>& AItems) {
  // Each job that starts now connects to its server at once: opened here, the connections'
  // handshakes cross the network while the jobs are set up. Only where the jobs connect
  // straight to the server (no proxy of the control's, no shared connection, the URL's own
  // port), and only for the places free now: the queued jobs reuse kept connections.
  if (!OpenConnectionsAhead() || AItems.size() < 2 || Connection()) return;
  if (!HttpProxySettings()->Server().empty()) return;
  std::size_t places = AItems.size();
  // Example: a limit of 5 with 3 started leaves 2 places, so only the first two free items are
  // looked at; with 6 started, none are.
  if (FMaxStartedItems > 0) {
    places = FMaxStartedItems > FStartedItemCount
                 ? static_cast<std::size_t>(FMaxStartedItems - FStartedItemCount)
                 : 0;
  }
  struct TServer {
    std::string Key;
    std::string Url;  // the first item's: the layer connects to the server it names
    DWORD Count;
  };
  std::vector<TServer> servers;
  for (TclInternetItem* item : AItems) {
    if (places == 0) break;
    if (!item || item->IsBusy()) continue;
    // The place is spent before the type and port check, so an item that cannot be opened ahead
    // still uses one of the places.
    --places;
    TclUrlType type = utUnknown;
    const std::string key = ServerKeyOf(item->URL(), &type);
    if ((type != utHTTP && type != utHTTPS) || item->Port() != 0) continue;
    auto it = std::find_if(servers.begin(), servers.end(),
                           [&](const TServer& AServer) { return AServer.Key == key; });
    if (it == servers.end()) {
      // Items of one server share an entry, and its Count is the number of connections opened
      // ahead for it.
      servers.push_back({key, item->URL(), 1});
    } else {
      ++it->Count;
    }
  }
  // One call is made per distinct server key, even when several items name that server.
  for (const TServer& server : servers) InternetOpenAheadA(server.Url.c_str(), server.Count);
}

void TclMultiInternetControl::ItemTransfersEnded(TclInternetItem* Item) {
  // A shared connection runs processes one after the other; nothing waits, nothing to give.
  if (!OverlapJobEnds() || Connection() || FDelayedItems.empty()) return;
  // An item gives its place at most once, however often its transfers end.
  if (std::find(FPlaceGiven.begin(), FPlaceGiven.end(), Item) != FPlaceGiven.end()) return;
  FPlaceGiven.push_back(Item);
  StartNextQueued();
}

void TclMultiInternetControl::ItemFinished(TclInternetItem* Item) {
  // A place given on already is not freed twice.
  if (const auto given = std::find(FPlaceGiven.begin(), FPlaceGiven.end(), Item);
      given != FPlaceGiven.end()) {
    // Its place already went to a queued item, so finishing only clears the mark instead of
    // freeing a second place.
    FPlaceGiven.erase(given);
    return;
  }
  StartNextQueued();
}

void TclMultiInternetControl::StartNextQueued() {
  // The closing process leaves the count first. When an entry then starts, the count returns to
  // its old value: one out, one in. The floor at 0 keeps the count from going negative.
  if (FStartedItemCount > 0) --FStartedItemCount;
  // An entry whose item already runs a process (it cannot, but a second process would
  // corrupt it) is dropped rather than started.
  while (!FDelayedItems.empty()) {
    auto next = FDelayedItems.begin();
    if (FQueueInListOrder) {
      next =
          std::min_element(FDelayedItems.begin(), FDelayedItems.end(),
                           [](const TclInternetItemInfo& ALeft, const TclInternetItemInfo& ARight) {
                             // The lowest list Index wins, so an item moved up the list starts
                             // before ones queued earlier.
                             return ALeft.Item()->Index() < ARight.Item()->Index();
                           });
    }
    // The entry is copied before erase, because erasing invalidates next.
    const TclInternetItemInfo info = *next;
    FDelayedItems.erase(next);
    // A busy entry is dropped and the loop tries the next one; the break still limits each call to
    // one start.
    if (info.Item()->IsBusy()) continue;
    info.Item()->InternalStart(info.IsGetResourceInfo());
    ++FStartedItemCount;
    break;
  }
}

void TclMultiInternetControl::ItemStopping(TclInternetItem* Item) {
  // A stopping item leaves the queue so that a later freed place cannot start it.
  RemoveDelayedItem(Item);
}

void TclMultiInternetControl::DoItemCreated(TclInternetItem* Item) {
  if (FOnItemCreated) FOnItemCreated(this, Item);
}

void TclMultiInternetControl::DoItemDeleted(TclInternetItem* Item) {
  TclCustomInternetControl::DoItemDeleted(Item);
  RemoveDelayedItem(Item);
  // Removing the pointer from both lists keeps later scheduling from reaching a deleted item.
  std::erase(FPlaceGiven, Item);
  if (FOnItemDeleted) FOnItemDeleted(this, Item);
}

void TclMultiInternetControl::ComponentRemoved(TComponent* AComponent) {
  for (int i = 0; i < GetItemCount(); ++i) {
    TclInternetItem* item = GetItem(i);
    // No item is left pointing at the removed component.
    if (item->FHttpRequest == AComponent) item->FHttpRequest = nullptr;
  }
}

void TclMultiInternetControl::DoChanged(TclInternetItem* Item) {
  if (FOnChanged) FOnChanged(this, Item);
}

void TclMultiInternetControl::DoGetCertificate(TclInternetItem* Item, TclCertificate*& ACertificate,
                                               TclCertificateList& AExtraCerts, bool& Handled) {
  if (FOnGetCertificate) FOnGetCertificate(this, Item, ACertificate, AExtraCerts, Handled);
}

void TclMultiInternetControl::DoUrlParsing(TclInternetItem* Item, URL_COMPONENTS& URLComponents) {
  if (FOnUrlParsing) FOnUrlParsing(this, Item, URLComponents);
}

void TclMultiInternetControl::DoGetResourceInfo(TclInternetItem* Item,
                                                TclResourceInfo* ResourceInfo) {
  if (FOnGetResourceInfo) FOnGetResourceInfo(this, Item, ResourceInfo);
}

void TclMultiInternetControl::DoStatusChanged(TclInternetItem* Item, TclProcessStatus Status) {
  // The handler sees the new status before the base class handles it.
  if (FOnStatusChanged) FOnStatusChanged(this, Item, Status);
  TclCustomInternetControl::DoStatusChanged(Item, Status);
}

void TclMultiInternetControl::DoDataItemProceed(TclInternetItem* Item,
                                                TclResourceInfo* ResourceInfo,
                                                TclResourceStateItem* AStateItem,
                                                const char* CurrentData, int CurrentDataSize) {
  if (FOnDataItemProceed) {
    FOnDataItemProceed(this, Item, ResourceInfo, AStateItem, CurrentData, CurrentDataSize);
  }
  // The block goes to the handler first and then to the base class, while CurrentData is still
  // valid.
  TclCustomInternetControl::DoDataItemProceed(Item, ResourceInfo, AStateItem, CurrentData,
                                              CurrentDataSize);
}

void TclMultiInternetControl::DoError(TclInternetItem* Item, const std::string& Error,
                                      int ErrorCode) {
  if (FOnError) FOnError(this, Item, Error, ErrorCode);
}

void TclMultiInternetControl::DoProcessCompleted(TclInternetItem* Item) {
  if (FOnProcessCompleted) FOnProcessCompleted(this, Item);
}
