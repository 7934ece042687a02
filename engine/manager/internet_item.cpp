/*
 * Runs one transfer job for a collection-owned control: it holds the job's settings, starts worker
 * threaders for it and turns their events into status, progress, errors and a final result. Start
 * or GetResourceInfo asks the control whether the item may start, then InternalStart resets the
 * per-run state, opens the process, raises the control's busy count and runs one range threader
 * built from the first resource state item. Each threader reports back through lambdas bound in
 * AssignThreaderEvents. Its OnTerminate removes its holder from FThreaderList, and when that list
 * is empty FinishProcess commits the data, fills FFinished and closes the process. Setters route
 * through Changed, which drops the cached resource info and state only while no process runs.
 */
#include "engine/manager/internet_item.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/foundation/error_list.h"
#include "engine/foundation/internet_error.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/internet_control.h"
#include "engine/manager/prepared_http_request.h"
#include "engine/manager/resource_state_list.h"
#include "engine/threads/delete_threader.h"
#include "engine/wininet/internet_connection.h"
#include "platform/internet/wininet.h"
#include "platform/messages/message_queue.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text_trim.h"

namespace {

// The internet layer's per-server connection limits are raised to at least this, so that the
// ranges of one job do not queue behind each other.
constexpr DWORD MinConnectionsPerServer = 10;

// The null handle makes the query and set apply process-wide. A failed query counts as 0, so the
// option is then set. The limit is only ever raised: an existing 16 stays, 2 becomes 10.
void RaiseConnectionLimit(DWORD AOption) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!InternetQueryOptionA(nullptr, AOption, &value, &size)) value = 0;
  if (value < MinConnectionsPerServer) {
    value = MinConnectionsPerServer;
    InternetSetOptionA(nullptr, AOption, &value, sizeof(value));
  }
}

// Any priority other than ppLower or ppHigher maps to normal.
TThreadPriority ThreadPriorityOf(TclProcessPriority APriority) {
  switch (APriority) {
    case ppLower:
      return TThreadPriority::tpLower;
    case ppHigher:
      return TThreadPriority::tpHigher;
    default:
      return TThreadPriority::tpNormal;
  }
}

// Copies a credential into a 128-byte part buffer of the URL record. A longer value cannot be
// passed on; the thread fails with this error rather than log in with a truncated value.
void PutCredential(const std::string& AValue, LPSTR ABuffer, DWORD& ALength, DWORD ABufferSize,
                   const char* AWhat) {
  // An empty value leaves the URL record's part untouched, as does a record without a buffer for
  // that part.
  if (AValue.empty() || !ABuffer) return;
  // The terminator needs one byte, so a 128-byte buffer accepts at most 127 bytes and a 128-byte
  // value throws.
  if (AValue.size() >= ABufferSize) {
    throw EclInternetError(
        FormatText("The %s is longer than %u bytes", AWhat, static_cast<unsigned>(ABufferSize - 1)),
        0);
  }
  // Zeroing the whole buffer first leaves the copied text null-terminated.
  std::memset(ABuffer, 0, ABufferSize);
  std::memcpy(ABuffer, AValue.data(), AValue.size());
  ALength = static_cast<DWORD>(AValue.size());
}

}  // namespace

// The item owns its error list, resource state list and response header list for its whole life.
TclInternetItem::TclInternetItem(TCollection* Collection)
    : TCollectionItem(Collection),
      FErrors(std::make_unique<TclErrorList>()),
      FResourceState(std::make_unique<TclResourceStateList>()),
      FHttpResponseHeader(std::make_unique<TStringList>()) {
  // Forwards state list changes to the control; the destructor unhooks this before members go
  // away.
  FResourceState->OnChanged = [this](TPersistent*) { ResourceStateChanged(); };
}

TclInternetItem::~TclInternetItem() {
  // Subclasses run BeforeDestruction first; this is the last line of defence for a process
  // that could not have been waited for there.
  FResourceState->OnChanged = nullptr;
  FThreaderList.clear();
  // The item owns FSelfConnection (created with no owner in ItemConnection), so it is freed here.
  if (FSelfConnection) TComponent::Free(FSelfConnection);
}

void TclInternetItem::BeforeDestruction() {
  // FDestructionDone makes this run once even if called again.
  if (FDestructionDone) return;
  FDestructionDone = true;
  // A running process is stopped and waited for, so no thread event arrives for an item being
  // destroyed.
  if (IsBusy()) {
    Stop();
    WaitForProcess();
  }
  if (TclCustomInternetControl* control = GetControl()) control->DoItemDeleted(this);
}

// Without a control this is false; while true, SetURL skips credential parsing and Changed does
// nothing.
bool TclInternetItem::IsLoading() const {
  const TclCustomInternetControl* control = GetControl();
  return control && control->IsLoading();
}

void TclInternetItem::Assign(const TPersistent* Source) {
  const auto* source = dynamic_cast<const TclInternetItem*>(Source);
  // Anything that is not an internet item is handled by the base class.
  if (!source) {
    TCollectionItem::Assign(Source);
    return;
  }
  FDataStream = source->DataStream();
  FThreadCount = source->FThreadCount;
  FKeepConnection = source->FKeepConnection;
  FURL = source->FURL;
  FUserName = source->FUserName;
  FLocalFile = source->FLocalFile;
  FPassword = source->FPassword;
  FPort = source->FPort;
  FPriority = source->FPriority;
  FCertificateFlags = source->FCertificateFlags;
  FUseHttpRequest = source->FUseHttpRequest;
  FData = source->FData;
  // The last result goes with the job (the stored list's merge copies jobs this way).
  if (!IsBusy()) {
    FFinished = source->FFinished;
    if (!source->IsBusy()) FLastStatus = source->FLastStatus;
  }
  // Goes through SetHttpRequest so the control is registered for the request's free notification.
  SetHttpRequest(source->FHttpRequest);
  Changed();
}

void TclInternetItem::SetThreadCount(int Value) {
  // Values outside 1..MaxThreadCount are ignored silently and the old count stays.
  if (Value >= 1 && Value <= MaxThreadCount) FThreadCount = Value;
}

void TclInternetItem::SetURL(const std::string& Value) {
  if (FURL == Value) return;
  FURL = Value;
  if (!IsLoading()) {
    TclUrlParser parser;
    // When parsing succeeds, whatever user name and password the parser reports replace the stored
    // ones; each replacement calls Changed on its own, so the control may be told more than once.
    if (!parser.Parse(Value).empty()) {
      SetUserName(parser.UserName());
      SetPassword(parser.Password());
    }
  }
  Changed();
}

void TclInternetItem::SetLocalFile(const std::string& Value) {
  if (FLocalFile == Value) return;
  FLocalFile = Value;
  Changed();
}

void TclInternetItem::SetUserName(const std::string& Value) {
  if (FUserName == Value) return;
  FUserName = Value;
  Changed();
}

void TclInternetItem::SetPassword(const std::string& Value) {
  if (FPassword == Value) return;
  FPassword = Value;
  Changed();
}

void TclInternetItem::SetPort(int Value) {
  if (FPort == Value) return;
  FPort = Value;
  Changed();
}

void TclInternetItem::SetHttpRequest(TclHttpRequest* Value) {
  if (FHttpRequest == Value) return;
  // The link stays with the old object: other items of the control may still refer to it,
  // and a stale link only costs a removal notice.
  FHttpRequest = Value;
  if (FHttpRequest) {
    // The control, not the item, is notified if the request component is freed.
    if (TclCustomInternetControl* control = GetControl()) FHttpRequest->FreeNotification(control);
  }
  Changed();
}

void TclInternetItem::Changed() {
  if (IsLoading()) return;
  TclCustomInternetControl* control = GetControl();
  // Only an idle item drops its resource info, range state and own data stream, so the next run
  // starts from scratch; a busy item keeps them and only notifies.
  if (!IsBusy()) {
    FResourceInfo.reset();
    ClearResourceState();
    FSelfDataStream.reset();
    // A connection the control shares is closed only while no item of the control uses it.
    if (IsConnectionShared() && !(control && control->Connection() && control->IsBusy())) {
      CloseConnection();
    }
  }
  if (control) control->DoChanged(this);
}

void TclInternetItem::ResourceStateChanged() {
  if (TclCustomInternetControl* control = GetControl()) control->DoResourceStateChanged(this);
}

TclInternetConnection* TclInternetItem::ResourceConnections(int Index) const {
  return GetThreader(Index)->Connection();
}

TclCustomThreader* TclInternetItem::GetThreader(int Index) const {
  // Out-of-range indexes throw EListError rather than reading past the list.
  if (Index < 0 || Index >= static_cast<int>(FThreaderList.size())) {
    throw EListError::OutOfBounds(Index);
  }
  return FThreaderList[Index].FThreader;
}

bool TclInternetItem::IsConnectionShared() const {
  const TclCustomInternetControl* control = GetControl();
  // A connection counts as shared when the item keeps its own or the control supplies one.
  return FKeepConnection || (control && control->Connection());
}

TclInternetConnection* TclInternetItem::ItemConnection() {
  const TclCustomInternetControl* control = GetControl();
  // The control's connection takes precedence; an own connection left from earlier is freed so
  // only one is held.
  if (control && control->Connection()) {
    if (FSelfConnection) {
      TComponent::Free(FSelfConnection);
      FSelfConnection = nullptr;
    }
    return control->Connection();
  }
  // Created lazily and reused by later threaders until freed here or in the destructor.
  if (!FSelfConnection) FSelfConnection = new TclInternetConnection(nullptr);
  return FSelfConnection;
}

// Closes but does not free; ItemConnection hands out the same object again.
void TclInternetItem::CloseConnection() {
  const TclCustomInternetControl* control = GetControl();
  if (control && control->Connection()) {
    control->Connection()->Close();
  } else if (FSelfConnection) {
    FSelfConnection->Close();
  }
}

void TclInternetItem::AddError(const std::string& AError, int AErrorCode) {
  // Stored before the control hears of it; FinishProcess takes the final error from the end of
  // this list.
  FErrors->AddError(AError, AErrorCode);
  if (TclCustomInternetControl* control = GetControl()) control->DoError(this, AError, AErrorCode);
}

// --- Operations ------------------------------------------------------------------------------

void TclInternetItem::Start(bool IsAsynch) {
  TclCustomInternetControl* control = GetControl();
  // A second start of a running or queued item throws with code -1.
  if (IsBusy() || (control && control->IsItemQueued(this))) {
    throw EclInternetError("Operation is in progress", -1);
  }
  // The control may decline or defer the start, in which case nothing runs yet.
  if (!control || control->CanStartItem(this, false, IsAsynch)) InternalStart(false);
  // If nothing started, FProcessOpen is false and the wait returns at once.
  if (!IsAsynch) WaitForProcess();
}

TclResourceInfo* TclInternetItem::GetResourceInfo(bool IsAsynch) {
  TclCustomInternetControl* control = GetControl();
  const bool queued = control && control->IsItemQueued(this);
  // Cached info is returned as it is; while busy or queued the current value, possibly null, is
  // returned without starting anything.
  if (FResourceInfo || IsBusy() || queued) {
    // Only an idle item with cached info repeats the event, and it passes the current object,
    // which may be null.
    if (!IsBusy() && !queued && control) control->DoGetResourceInfo(this, FResourceInfo.get());
    return FResourceInfo.get();
  }
  if (!control || control->CanStartItem(this, true, IsAsynch)) InternalStart(true);
  // Asynchronous callers get the info later through the control's resource info event.
  if (IsAsynch) return nullptr;
  WaitForProcess();
  return FResourceInfo.get();
}

void TclInternetItem::Stop() {
  // The control is told even when the item is idle.
  if (TclCustomInternetControl* control = GetControl()) control->ItemStopping(this);
  if (!IsBusy()) return;
  FStopRequested = true;
  // Stopping a thread never removes its holder here (that happens in its OnTerminate, which
  // is delivered later on this thread), so the list does not change under the loop.
  for (const TclThreaderHolder& holder : FThreaderList) holder.FThreader->Stop();
}

void TclInternetItem::WaitForProcess() {
  // Each thread's events, OnTerminate included, arrive as sent messages; serving them while
  // waiting lets the process run to its close. The loop also ends when no thread is left to
  // deliver anything, so a wait entered from inside the process's own closing cannot hang.
  while (FProcessOpen && !FThreaderList.empty()) {
    // The event is set by each termination and by FinishProcess, so the loop re-checks after every
    // change.
    WaitServingMessages({&FProcessEvent}, INFINITE);
  }
}

void TclInternetItem::DeleteRemoteFile() {
  // This threader never joins FThreaderList, so it leaves the item's process state, status and
  // errors untouched.
  auto* threader = new TclDeleteThreader(FURL);
  std::unique_ptr<TclDeleteThreader> guard(threader);
  AssignThreaderParams(threader);
  // Must come after AssignThreaderParams, which turns free-on-terminate on; otherwise the thread
  // would free itself and the guard would free it again.
  threader->SetFreeOnTerminate(false);
  threader->SetOnUrlParsing([this](TclCustomThreader* Sender, URL_COMPONENTS& URLComponents) {
    ThreaderUrlParsing(Sender, URLComponents);
  });
  threader->SetOnGetCertificate([this](TclCustomThreader*, TclCertificate*& ACertificate,
                                       TclCertificateList& AExtraCerts, bool& Handled) {
    if (TclCustomInternetControl* control = GetControl()) {
      control->DoGetCertificate(this, ACertificate, AExtraCerts, Handled);
    }
  });
  threader->Perform();
  threader->Wait();
  // Any outcome other than psSuccess is rethrown with the threader's last error text and code.
  if (threader->Status() != psSuccess) {
    throw EclInternetError(threader->LastError(), threader->LastErrorCode());
  }
}

// --- The process -----------------------------------------------------------------------------

void TclInternetItem::InternalStart(bool AIsGetResourceInfo) {
  // Raised before every run so the range threads of one job can open connections in parallel.
  RaiseConnectionLimit(INTERNET_OPTION_MAX_CONNS_PER_SERVER);
  RaiseConnectionLimit(INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER);

  // Clears the previous run's result, info, header, errors and statistics before the process
  // opens.
  FLastStatus = psUnknown;
  FFinished = TFinished();
  FResourceInfo.reset();
  FHttpResponseHeader->Clear();
  FErrors->Clear();
  FResourceState->InitStatistic();
  FStopRequested = false;
  FProcessOpen = true;
  // Paired with DecBusyCount in FinishProcess, which also runs only when a control is present.
  if (TclCustomInternetControl* control = GetControl()) control->IncBusyCount();

  // When a state list survives from an earlier run, its first item lets the threader resume from
  // that range.
  TclResourceStateItem* first = FResourceState->Count() > 0 ? FResourceState->Items(0) : nullptr;
  try {
    PerformThreader(CreateRangeThreader(first, AIsGetResourceInfo));
  } catch (const std::exception& e) {
    AddError(e.what(), 0);
    FResourceState->UpdateStatus(nullptr, psFailed);
    SetLastStatus(FResourceState->LastStatus());
    // With no threader left to send OnTerminate, the process is closed here so the busy count and
    // any waiter are released.
    if (FThreaderList.empty()) FinishProcess(nullptr);
  }
}

TclCustomThreader* TclInternetItem::CreateRangeThreader(TclResourceStateItem* AStateItem,
                                                        bool AIsGetResourceInfo) {
  // A resource info request needs no data stream.
  TStream* stream = AIsGetResourceInfo ? nullptr : OpenDataStream();
  TclCustomThreader* threader = CreateThreader(stream, AIsGetResourceInfo);
  // The holder is added before events are bound, so the threader's first event already finds its
  // state item.
  FThreaderList.emplace_back(threader, AStateItem);
  try {
    AssignThreaderEvents(threader);
    AssignThreaderParams(threader);
    if (AStateItem) {
      // Resumes after what was done: a range at 1000 with 200 bytes done starts at 1200, and 500
      // bytes to proceed leaves 300.
      threader->SetResourcePos(AStateItem->ResourcePos() + AStateItem->BytesProceed());
      // A zero count leaves the threader's own limit in place.
      if (AStateItem->BytesToProceed() > 0) {
        threader->SetBytesToProceed(AStateItem->BytesToProceed() - AStateItem->BytesProceed());
      }
    }
  } catch (...) {
    // Undoes the holder so the list matches the threaders that exist.
    FThreaderList.pop_back();
    delete threader;
    throw;
  }
  return threader;
}

void TclInternetItem::PerformThreader(TclCustomThreader* AThreader) {
  try {
    AThreader->Perform();
  } catch (...) {
    // A thread that never ran sends no OnTerminate: forget it here.
    const auto it = std::find_if(
        FThreaderList.begin(), FThreaderList.end(),
        [AThreader](const TclThreaderHolder& holder) { return holder.FThreader == AThreader; });
    // Forgetting the holder keeps FThreaderList empty when Perform fails, so InternalStart can
    // close the process.
    if (it != FThreaderList.end()) FThreaderList.erase(it);
    delete AThreader;
    throw;
  }
}

void TclInternetItem::AssignThreaderParams(TclCustomThreader* AThreader) {
  if (FHttpRequest) AThreader->SetRequestHeader(*FHttpRequest->HeaderSource());
  AThreader->SetPriority(ThreadPriorityOf(FPriority));
  if (TclCustomInternetControl* control = GetControl()) {
    AThreader->SetBatchSize(control->BatchSize());
    AThreader->SetTryCount(control->TryCount());
    AThreader->SetRetryMissingFiles(control->RetryMissingFiles());
    AThreader->SetTimeOut(control->TimeOut());
    AThreader->SetReconnectAfter(control->ReconnectAfter());
    AThreader->SetUseInternetErrorDialog(control->UseInternetErrorDialog());
    AThreader->SetHttpProxySettings(*control->HttpProxySettings());
    AThreader->SetFtpProxySettings(*control->FtpProxySettings());
    // One host per line becomes one blank-separated list.
    std::string bypass = control->ProxyBypass()->Text();
    // Turns "a\r\nb\r\n" into "a b ", which the trim makes "a b".
    for (std::size_t pos; (pos = bypass.find("\r\n")) != std::string::npos;) {
      bypass.replace(pos, 2, " ");
    }
    AThreader->SetProxyBypass(TrimBlanks(bypass));
    AThreader->SetInternetAgent(control->InternetAgent());
    AThreader->SetPassiveFTPMode(control->PassiveFTPMode());
    AThreader->SetDoNotGetResourceInfo(control->DoNotGetResourceInfo());
  }
  AThreader->SetCertificateFlags(FCertificateFlags);
  AThreader->SetKeepConnection(FKeepConnection);
  // Threads of the process free themselves; FThreaderList only refers to them until OnTerminate.
  AThreader->SetFreeOnTerminate(true);
  // A shared connection is handed to every threader; otherwise the threader gets none from here.
  if (IsConnectionShared()) AThreader->SetConnection(ItemConnection());
}

void TclInternetItem::AssignThreaderEvents(TclCustomThreader* AThreader) {
  AThreader->SetOnStatusChanged([this](TclCustomThreader* Sender, TclProcessStatus Status) {
    ThreaderStatusChanged(Sender, Status);
  });
  AThreader->SetOnDataItemProceed([this](TclCustomThreader* Sender, TclResourceInfo* AInfo,
                                         std::int64_t BytesProceed, const char* CurrentData,
                                         int CurrentDataSize) {
    ThreaderDataItemProceed(Sender, AInfo, BytesProceed, CurrentData, CurrentDataSize);
  });
  AThreader->SetOnError([this](TclCustomThreader*, const std::string& Error, int ErrorCode) {
    AddError(Error, ErrorCode);
  });
  AThreader->SetOnGetResourceInfo([this](TclCustomThreader* Sender, TclResourceInfo* AInfo) {
    ThreaderGotResourceInfo(Sender, AInfo);
  });
  AThreader->SetOnUrlParsing([this](TclCustomThreader* Sender, URL_COMPONENTS& URLComponents) {
    ThreaderUrlParsing(Sender, URLComponents);
  });
  AThreader->SetOnGetCertificate([this](TclCustomThreader*, TclCertificate*& ACertificate,
                                        TclCertificateList& AExtraCerts, bool& Handled) {
    if (TclCustomInternetControl* control = GetControl()) {
      control->DoGetCertificate(this, ACertificate, AExtraCerts, Handled);
    }
  });
  // OnTerminate passes a TThread, so the threader is captured to find its holder.
  AThreader->SetOnTerminate([this, AThreader](TThread*) { ThreaderTerminated(AThreader); });
}

TclThreaderHolder* TclInternetItem::FindHolder(TclCustomThreader* AThreader) {
  // Linear search; the list holds only the running threaders.
  for (TclThreaderHolder& holder : FThreaderList) {
    if (holder.FThreader == AThreader) return &holder;
  }
  return nullptr;
}

TclResourceStateItem* TclInternetItem::ThreaderStateItem(TclCustomThreader* AThreader) {
  const TclThreaderHolder* holder = FindHolder(AThreader);
  return holder ? holder->FStateItem : nullptr;
}

void TclInternetItem::ClearResourceState() {
  // Holders are detached first so none keeps a pointer into the cleared state list.
  for (TclThreaderHolder& holder : FThreaderList) holder.FStateItem = nullptr;
  FResourceState->Clear();
}

TclProcessStatus TclInternetItem::CheckThreaderStatus(TclCustomThreader*, TclResourceStateItem*,
                                                      TclProcessStatus Status) {
  // Returns the status unchanged, and the result is what gets recorded.
  return Status;
}

void TclInternetItem::ThreaderStatusChanged(TclCustomThreader* Sender, TclProcessStatus Status) {
  TclResourceStateItem* stateItem = ThreaderStateItem(Sender);
  if (Status == psFailed) {
    // The failure is remembered on the holder as well as in the status.
    if (TclThreaderHolder* holder = FindHolder(Sender)) holder->FFailed = true;
  }
  Status = CheckThreaderStatus(Sender, stateItem, Status);
  // A null state item, from an info request or cleared state, still updates the overall status.
  FResourceState->UpdateStatus(stateItem, Status);
  SetLastStatus(FResourceState->LastStatus());
}

void TclInternetItem::ThreaderDataItemProceed(TclCustomThreader* Sender,
                                              TclResourceInfo* AResourceInfo,
                                              std::int64_t BytesProceed, const char* CurrentData,
                                              int CurrentDataSize) {
  TclResourceStateItem* stateItem = ThreaderStateItem(Sender);
  // BytesProceed is a position in the resource: a range at 1000 reporting 1500 has done 500 bytes.
  if (stateItem) FResourceState->UpdateProceed(stateItem, BytesProceed - stateItem->ResourcePos());
  if (TclCustomInternetControl* control = GetControl()) {
    control->DoDataItemProceed(this, AResourceInfo, stateItem, CurrentData, CurrentDataSize);
  }
}

void TclInternetItem::ThreaderUrlParsing(TclCustomThreader*, URL_COMPONENTS& URLComponents) {
  // The item's credentials and port override those in the URL; a too-long credential throws inside
  // the threader.
  PutCredential(FUserName, URLComponents.lpszUserName, URLComponents.dwUserNameLength,
                TclUrlParser::UserNameBufferSize, "user name");
  PutCredential(FPassword, URLComponents.lpszPassword, URLComponents.dwPasswordLength,
                TclUrlParser::PasswordBufferSize, "password");
  // Port 0 keeps the port the URL gives.
  if (FPort != 0) URLComponents.nPort = static_cast<INTERNET_PORT>(FPort);
  // The control sees the record last and may change it further.
  if (TclCustomInternetControl* control = GetControl()) control->DoUrlParsing(this, URLComponents);
}

bool TclInternetItem::CanProcess() {
  TclCustomInternetControl* control = GetControl();
  // Without a control the item may always process.
  return !control || control->CanProcessItem(this);
}

void TclInternetItem::ThreaderTerminated(TclCustomThreader* AThreader) {
  // Called while the threader is still listed.
  ThreaderEnded(AThreader);
  const auto it = std::find_if(
      FThreaderList.begin(), FThreaderList.end(),
      [AThreader](const TclThreaderHolder& holder) { return holder.FThreader == AThreader; });
  if (it != FThreaderList.end()) FThreaderList.erase(it);
  // Wakes WaitForProcess to re-check the list even when other threads still run.
  FProcessEvent.Set();
  // The last threader to end closes the process and supplies the response header.
  if (FThreaderList.empty()) FinishProcess(AThreader);
}

void TclInternetItem::FinishProcess(TclCustomThreader* AThreader) {
  // A null threader, as from InternalStart's failure path, leaves the header cleared.
  if (AThreader) FHttpResponseHeader->Assign(&AThreader->ResponseHeader());
  // FIsCommit is true only while CommitData runs; a commit error is recorded and the result is
  // still filled.
  FIsCommit = true;
  try {
    CommitData();
  } catch (const std::exception& e) {
    FIsCommit = false;
    AddError(e.what(), 0);
  }
  FIsCommit = false;
  FFinished.Status = FLastStatus;
  FFinished.Size = FResourceState->BytesProceed();
  FFinished.Time = static_cast<std::int64_t>(std::time(nullptr));
  const int errorCount = FErrors->Count();
  // The final error is the last one added; with none, text is empty and code 0.
  FFinished.Error = errorCount > 0 ? FErrors->Errors(errorCount - 1) : std::string();
  FFinished.ErrorCode = errorCount > 0 ? FErrors->ErrorCodes(errorCount - 1) : 0;
  // Cleared before the event is set, so a woken waiter sees the process closed.
  FProcessOpen = false;
  FProcessEvent.Set();
  TclCustomInternetControl* control = GetControl();
  if (!control) return;
  // The control is told in this order: item finished, busy count lowered, then completion.
  control->ItemFinished(this);
  control->DecBusyCount();
  control->DoProcessCompleted(this);
}

void TclInternetItem::SetLastStatus(TclProcessStatus Value) {
  // The control hears only real changes of status.
  if (Value == FLastStatus) return;
  FLastStatus = Value;
  if (TclCustomInternetControl* control = GetControl()) control->DoStatusChanged(this, Value);
}

void TclInternetItem::RestoreFinishedStatus(TclProcessStatus Value) {
  // A stored result is never a running process.
  if (IsBusy() || Value < psUnknown || Value > psTerminated || Value == psProcess) return;
  FFinished.Status = Value;
  FLastStatus = Value;
}

void TclInternetItem::RestoreFinishedSize(std::int64_t Value) {
  // Negative sizes are stored as 0.
  if (!IsBusy()) FFinished.Size = Value < 0 ? 0 : Value;
}

void TclInternetItem::RestoreFinishedTime(std::int64_t Value) {
  // Negative times are stored as 0.
  if (!IsBusy()) FFinished.Time = Value < 0 ? 0 : Value;
}

void TclInternetItem::RestoreFinishedError(const std::string& Value) {
  if (!IsBusy()) FFinished.Error = Value;
}

void TclInternetItem::RestoreFinishedErrorCode(int Value) {
  if (!IsBusy()) FFinished.ErrorCode = Value;
}

void TclInternetItem::ThreaderGotResourceInfo(TclCustomThreader*, TclResourceInfo* AInfo) {
  SetResourceInfo(AInfo);
}

void TclInternetItem::SetResourceInfo(const TclResourceInfo* Value) {
  // Data threads are given this very object and read it while they run, so an existing
  // object is updated in place rather than replaced; a thread may also report the object
  // itself.
  if (!Value) {
    // Null clears the info only when no thread is running, since running threads may still read
    // it.
    if (FThreaderList.empty()) FResourceInfo.reset();
  } else if (!FResourceInfo) {
    FResourceInfo = std::make_unique<TclResourceInfo>();
    // An own copy is made, so the reporting thread's object is not kept.
    FResourceInfo->Assign(Value);
  } else if (Value != FResourceInfo.get()) {
    FResourceInfo->Assign(Value);
  }
  if (TclCustomInternetControl* control = GetControl()) {
    control->DoGetResourceInfo(this, FResourceInfo.get());
  }
}

void TclInternetItem::CommitData() {
  // A file is closed here; data kept only in memory stays readable through DataStream until
  // the item changes or downloads again.
  if (!dynamic_cast<TMemoryStream*>(FSelfDataStream.get())) FSelfDataStream.reset();
}
