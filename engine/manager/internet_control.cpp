/*
 * Implements the engine control's base. The constructor sets each setting to its default and
 * creates the owned proxy settings, bypass list and overall rate limiter, and the setters apply
 * the ranges the header states. The busy count rises and falls with running item processes and
 * fires OnIsBusyChanged only on its 0-to-1 and 1-to-0 steps. Item events are passed to every
 * registered notifier, while the overridable item hooks default to doing nothing or allowing
 * everything. The cookie methods call the WinINet cookie functions and split their answer into
 * name=value lines.
 */
#include "engine/manager/internet_control.h"

#include <algorithm>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/proxy_settings.h"
#include "engine/manager/control_notifier.h"
#include "engine/threads/rate_limiter.h"
#include "engine/wininet/internet_connection.h"
#include "platform/internet/wininet.h"

const char* const TclCustomInternetControl::DefaultInternetAgent =
    "Mozilla/4.0 (compatible; Tamberly Internet Suite)";

TclCustomInternetControl::TclCustomInternetControl(TComponent* AOwner)
    : TComponent(AOwner),
      FTryCount(DefaultTryCount),
      FBatchSize(DefaultBatchSize),
      FTimeOut(DefaultTimeOut),
      FProxyBypass(new TStringList()),
      FInternetAgent(DefaultInternetAgent),
      FDefaultChar(DefaultDefaultChar),
      FReconnectAfter(DefaultReconnectAfter),
      FFtpProxySettings(new TclFtpProxySettings()),
      FHttpProxySettings(new TclHttpProxySettings()),
      FOverallLimiter(std::make_unique<TclRateLimiter>()) {}

TclCustomInternetControl::~TclCustomInternetControl() {
  // The removal notices go first, while the notifier list still exists: an owner of a
  // notifier (a bound progress bar) releases it on that notice.
  BeforeDestruction();
  // Each notifier still listed has its FControl cleared before the list is emptied, so none is
  // left holding a pointer to this control.
  for (TclControlNotifier* notifier : FNotifierList) notifier->FControl = nullptr;
  FNotifierList.clear();
  // The owned objects are deleted last. FOverallLimiter is released by its unique_ptr after this
  // body.
  delete FHttpProxySettings;
  delete FFtpProxySettings;
  delete FProxyBypass;
}

std::int64_t TclCustomInternetControl::SpeedLimit() const {
  return FOverallLimiter->Rate();
}

void TclCustomInternetControl::SetSpeedLimit(std::int64_t Value) {
  // Negative rates are ignored, and the limiter is touched only when the rate differs; setting 0
  // while the rate is 0 does nothing.
  if (Value >= 0 && Value != FOverallLimiter->Rate()) FOverallLimiter->SetRate(Value);
}

void TclCustomInternetControl::SetJobSpeedLimit(std::int64_t Value) {
  if (Value >= 0) FJobSpeedLimit = Value;
}

void TclCustomInternetControl::SetTryCount(int Value) {
  if (Value > 0) FTryCount = Value;
}

void TclCustomInternetControl::SetBatchSize(int Value) {
  if (Value > 0) FBatchSize = Value;
}

void TclCustomInternetControl::SetTimeOut(int Value) {
  if (Value > 0) FTimeOut = Value;
}

void TclCustomInternetControl::SetReconnectAfter(int Value) {
  if (Value > 0) FReconnectAfter = Value;
}

void TclCustomInternetControl::SetMinResourceSize(std::int64_t Value) {
  if (Value >= 0) FMinResourceSize = Value;
}

void TclCustomInternetControl::SetMaxResourceSize(std::int64_t Value) {
  if (Value >= 0) FMaxResourceSize = Value;
}

void TclCustomInternetControl::SetHttpProxySettings(const TclHttpProxySettings* Value) {
  FHttpProxySettings->Assign(Value);
}

void TclCustomInternetControl::SetFtpProxySettings(const TclFtpProxySettings* Value) {
  FFtpProxySettings->Assign(Value);
}

void TclCustomInternetControl::SetProxyBypass(const TStrings* Value) {
  FProxyBypass->Assign(Value);
}

void TclCustomInternetControl::SetDefaultChar(char16_t Value) {
  // Codes below 32 are control characters and are ignored, so passing 10 keeps the previous
  // DefaultChar.
  if (Value >= 32) FDefaultChar = Value;
}

void TclCustomInternetControl::SetConnection(TclInternetConnection* Value) {
  // Free notification moves from the old connection to the new one, so Notification can clear
  // FConnection when the linked connection is destroyed.
  if (FConnection == Value) return;
  if (FConnection) FConnection->RemoveFreeNotification(this);
  FConnection = Value;
  if (FConnection) FConnection->FreeNotification(this);
}

void TclCustomInternetControl::IncBusyCount() {
  // Only the step from 0 to 1 raises the event; going from 1 to 2 changes nothing.
  if (FIsBusyCount++ == 0) DoIsBusyChanged();
}

void TclCustomInternetControl::DecBusyCount() {
  const int before = FIsBusyCount;
  // The count never drops below 0. An extra call at 0 leaves it at 0 and raises nothing, because
  // before was 0, not 1.
  FIsBusyCount = std::max(0, FIsBusyCount - 1);
  if (before == 1) DoIsBusyChanged();
}

void TclCustomInternetControl::ItemStopping(TclInternetItem*) {}

void TclCustomInternetControl::DoItemCreated(TclInternetItem*) {}

void TclCustomInternetControl::DoItemDeleted(TclInternetItem* Item) {
  ForEachNotifier([&](TclControlNotifier* notifier) { notifier->ItemDeleted(Item); });
}

bool TclCustomInternetControl::CanProcessItem(TclInternetItem*) {
  return true;
}

void TclCustomInternetControl::ItemFinished(TclInternetItem*) {}

bool TclCustomInternetControl::IsItemQueued(const TclInternetItem*) const {
  return false;
}

// The base control never queues: every item may start at once, which matches IsItemQueued
// answering false.
bool TclCustomInternetControl::CanStartItem(TclInternetItem*, bool, bool) {
  return true;
}

void TclCustomInternetControl::DoIsBusyChanged() {
  if (FOnIsBusyChanged) FOnIsBusyChanged(this);
}

void TclCustomInternetControl::DoResourceStateChanged(TclInternetItem* Item) {
  ForEachNotifier([&](TclControlNotifier* notifier) { notifier->ResourceStateChanged(Item); });
}

void TclCustomInternetControl::DoStatusChanged(TclInternetItem* Item, TclProcessStatus Status) {
  ForEachNotifier([&](TclControlNotifier* notifier) { notifier->StatusChanged(Item, Status); });
}

void TclCustomInternetControl::DoDataItemProceed(TclInternetItem* Item,
                                                 TclResourceInfo* ResourceInfo,
                                                 TclResourceStateItem* AStateItem,
                                                 const char* CurrentData, int CurrentDataSize) {
  ForEachNotifier([&](TclControlNotifier* notifier) {
    notifier->DataItemProceed(Item, ResourceInfo, AStateItem, CurrentData, CurrentDataSize);
  });
}

void TclCustomInternetControl::AddNotifier(TclControlNotifier* ANotifier) {
  FNotifierList.push_back(ANotifier);
}

void TclCustomInternetControl::RemoveNotifier(TclControlNotifier* ANotifier) {
  const auto it = std::find(FNotifierList.begin(), FNotifierList.end(), ANotifier);
  if (it != FNotifierList.end()) FNotifierList.erase(it);
}

void TclCustomInternetControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  // A removed connection is forgotten first, even while the control itself is being destroyed.
  if (AComponent == FConnection) FConnection = nullptr;
  // The pure virtual ComponentRemoved is called only when the control is not itself in its
  // destroying state.
  if (!HasState(csDestroying)) ComponentRemoved(AComponent);
}

void TclCustomInternetControl::Loaded() {
  TComponent::Loaded();
  DoChanged(nullptr);
}

void TclCustomInternetControl::SetCookie(const std::string& AURL, const std::string& AName,
                                         const std::string& AValue) {
  if (!InternetSetCookieA(AURL.c_str(), AName.c_str(), AValue.c_str())) {
    throw EclInternetError::CreateByLastError();
  }
}

void TclCustomInternetControl::GetAllCookies(const std::string& AURL, TStrings* AList) {
  DWORD size = 0;
  // The first call passes no buffer, only to learn in size how many bytes the answer needs.
  if (!InternetGetCookieA(AURL.c_str(), nullptr, nullptr, &size)) {
    throw EclInternetError::CreateByLastError();
  }
  // One byte more than reported is allocated, leaving room for a terminating zero.
  std::string buffer(size + 1, '\0');
  if (!InternetGetCookieA(AURL.c_str(), nullptr, buffer.data(), &size)) {
    throw EclInternetError::CreateByLastError();
  }
  // The string is cut to the length the second call reported and then at the first zero byte, so a
  // count that includes the terminator leaves no trailing NUL.
  buffer.resize(std::min<std::size_t>(size, buffer.size()));
  if (const auto zero = buffer.find('\0'); zero != std::string::npos) buffer.resize(zero);

  // "a=1; b=2": a token runs to the next blank, ';' or the end; then one ';' and one blank
  // are skipped when present.
  std::size_t pos = 0;
  // For "a=1; b=2", the first token ends at the ';' at index 3, the ';' and the blank are skipped
  // to index 5, and "b=2" is then taken to the end.
  while (pos < buffer.size()) {
    std::size_t end = pos;
    while (end < buffer.size() && buffer[end] != ' ' && buffer[end] != ';') ++end;
    AList->Add(buffer.substr(pos, end - pos));
    pos = end;
    if (pos < buffer.size() && buffer[pos] == ';') ++pos;
    if (pos < buffer.size() && buffer[pos] == ' ') ++pos;
  }
}

std::string TclCustomInternetControl::GetCookie(const std::string& AURL, const std::string& AName) {
  TStringList list;
  GetAllCookies(AURL, &list);
  // The value is looked up among the list's name=value lines, so asking for "b" when the cookies
  // are "a=1; b=2" returns "2".
  return list.Values(AName);
}
