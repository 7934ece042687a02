/*
 * ExecuteAction runs one action at a time. A NeverWaits action runs on the calling thread. Any
 * other action is published in FInternetAction and started with FBeginEvent on a connection thread
 * made on first use, while the caller waits for FWaitEvent or FTerminateEvent. On a terminate or
 * time-out the caller closes the action's root handle and still waits for FWaitEvent, so the
 * connection thread is idle on return. FActionList, guarded by FListLock, is filled and emptied by
 * the actions' constructors and destructors, and lets the status callback find an action by its
 * handle.
 */
#include "engine/wininet/internet_connection.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/foundation/internet_error.h"
#include "engine/wininet/internet_actions.h"
#include "platform/kernel/last_error.h"

namespace {

// Any negative value, not only clNoTimeOut, waits without limit; 0 gives up unless the action has
// already finished.
DWORD WaitTime(int ATimeOut) {
  return ATimeOut < 0 ? INFINITE : static_cast<DWORD>(ATimeOut);
}

}  // namespace

// TclInternetAction

TclInternetAction::TclInternetAction(TclInternetConnection* AOwner, HINTERNET AInternet)
    : FOwner(AOwner), FInternet(AInternet) {
  if (FOwner) FOwner->AddAction(this);
}

TclInternetAction::~TclInternetAction() {
  if (FOwner) FOwner->RemoveAction(this);
}

HINTERNET TclInternetAction::Internet() const {
  std::lock_guard<TCriticalSection> guard(FAccessor);
  return FInternet;
}

void TclInternetAction::HandleClosed(HINTERNET AHandle) {
  std::lock_guard<TCriticalSection> guard(FAccessor);
  // Tested under FAccessor, so it cannot interleave with this action's own CloseInternet; a null
  // AHandle never matches, so a forgotten root is never touched.
  if (AHandle && FInternet == AHandle) FInternet = nullptr;
}

void TclInternetAction::Execute() {
  // GetLastError is per thread, so this must run on the thread that made the call, right after it,
  // before anything else can overwrite it.
  FErrorCode = static_cast<int>(GetLastError());
  FErrorText = GetInternetErrorText(FErrorCode);
}

bool TclInternetAction::FireAction(int ATimeOut, bool AIsSilent) {
  if (!FOwner) throw EclInternetError("The action has no connection to run on", -1);
  // Cleared before the run so that an empty text afterwards means this run succeeded; Execute
  // writes them only on failure.
  FErrorCode = 0;
  FErrorText.clear();
  FOwner->ExecuteAction(this, ATimeOut);
  if (FErrorText.empty()) return true;
  if (AIsSilent) return false;
  throw EclInternetError(FErrorText, FErrorCode);
}

void TclInternetAction::CloseInternet() {
  // The lock is held from the test until the handle is forgotten, so two threads never close
  // the same root handle.
  std::lock_guard<TCriticalSection> guard(FAccessor);
  if (!FInternet) return;
  const HINTERNET handle = FInternet;
  // The other actions are told before the close, so none of them uses or closes the handle
  // afterwards; NotifyHandleClosed skips the action being executed.
  if (FOwner) FOwner->NotifyHandleClosed(handle);
  InternetCloseHandle(handle);
  FInternet = nullptr;
}

// TclInternetResourceAction

TclInternetResourceAction::~TclInternetResourceAction() {
  CloseResource();
}

void TclInternetResourceAction::CloseResource() {
  // exchange hands the handle to exactly one caller, so the destructor and a direct CloseResource
  // never both close it, and a handle already forgotten by HandleClosed is not closed again.
  const HINTERNET handle = FhResource.exchange(nullptr, std::memory_order_acq_rel);
  if (handle) InternetCloseHandle(handle);
}

void TclInternetResourceAction::HandleClosed(HINTERNET AHandle) {
  TclInternetAction::HandleClosed(AHandle);
  HINTERNET expected = AHandle;
  // Forgets the resource only when it is exactly the closed handle: an action holding H2 keeps it
  // when H1 is closed.
  if (AHandle) FhResource.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void TclInternetResourceAction::Execute() {
  if (!hResource()) TclInternetAction::Execute();
}

// TclInternetConnection

TclInternetConnection::TclInternetConnection(TComponent* AOwner)
    : TComponent(AOwner), FSynchronizer(std::make_unique<TclThreadSynchronizer>()) {}

TclInternetConnection::~TclInternetConnection() {
  BeforeDestruction();
  // Set before Close, so that ExecuteAction, GetActionByHandle and NotifyHandleClosed do nothing
  // while Close deletes the remaining actions.
  FDestroying.store(true, std::memory_order_release);
  Close();
}

void TclInternetConnection::Terminate() {
  FTerminateEvent.Set();
}

void TclInternetConnection::Close() {
  Terminate();
  for (;;) {
    TclInternetAction* action;
    {
      // The lock is dropped before the delete because the destructor's RemoveAction takes
      // FListLock itself; the front is read again on each pass since each delete shrinks the list.
      std::lock_guard<TCriticalSection> guard(FListLock);
      if (FActionList.empty()) break;
      action = FActionList.front();
    }
    delete action;  // unregisters itself; a resource action closes its handle
  }
  if (FThread) {
    // FEndEvent ends ThreadProc's loop and WaitFor waits for the thread to exit; the reset lets
    // the next waiting action start a new thread.
    FEndEvent.Set();
    FThread->WaitFor();
    FThread.reset();
  }
  // A fresh start: no signal survives Close, not even a pending terminate.
  FBeginEvent.Reset();
  FTerminateEvent.Reset();
  FWaitEvent.Reset();
  FEndEvent.Reset();
}

void TclInternetConnection::ExecuteAction(TclInternetAction* AAction, int ATimeOut) {
  if (IsDestroying()) return;
  // Published before FBeginEvent is set so that the connection thread's acquire load sees it;
  // NotifyHandleClosed also reads it to skip this action.
  FInternetAction.store(AAction, std::memory_order_release);
  struct TCurrentGuard {
    TclInternetConnection* Self;
    ~TCurrentGuard() {
      Self->FWaitingThread.store(0, std::memory_order_release);
      Self->FInternetAction.store(nullptr, std::memory_order_release);
    }
  } current{this};

  DoBeforeFireAction(AAction);
  const std::function<void()> meanwhile = std::exchange(AAction->FMeanwhile, nullptr);
  DWORD result = WAIT_OBJECT_0;
  // On this path result stays WAIT_OBJECT_0, so the after-fire event and the callback install
  // follow as for a finished call; a pending terminate is neither checked nor consumed.
  if (AAction->NeverWaits()) {
    try {
      AAction->Execute();
    } catch (...) {
      // As on the connection thread: the failure is what the action recorded.
    }
    if (meanwhile) meanwhile();
  } else {
    if (!FThread) FThread = std::make_unique<TSystemThread>([this] { ThreadProc(); });
    FWaitingThread.store(GetCurrentThreadId(), std::memory_order_release);
    FBeginEvent.Set();
    if (meanwhile) meanwhile();
    // The wait event comes first: when the action has finished and a terminate is pending
    // too, the action counts as finished and the terminate stays for the next one.
    result = WaitForMultipleObjects({&FWaitEvent, &FTerminateEvent}, WaitTime(ATimeOut));
  }
  if (result == WAIT_OBJECT_0) {
    FWaitingThread.store(0, std::memory_order_release);
    DoAfterFireAction(AAction);
    auto* open = dynamic_cast<TclInternetOpenAction*>(AAction);
    if (open && open->hResource() && FOnStatusCallback) {
      InternetSetStatusCallback(open->hResource(), &StatusCallbackProc);
    }
    return;
  }
  // Terminated or timed out: abort the call under way and wait until the connection thread
  // has come back, so that nothing of the action is in use once this returns.
  AAction->CloseInternet();
  // Closing the root makes the call fail at once, so this only waits for Execute to record the
  // failure and for ThreadProc to set the event.
  WaitForSingleObject(FWaitEvent, INFINITE);
  if (result == WAIT_TIMEOUT) throw EclTimeoutInternetError();
}

void TclInternetConnection::ThreadProc() {
  for (;;) {
    // Index 0 is a begin; the end event or a failed wait ends the thread.
    if (WaitForMultipleObjects({&FBeginEvent, &FEndEvent}, INFINITE) != WAIT_OBJECT_0) return;
    TclInternetAction* action = FInternetAction.load(std::memory_order_acquire);
    if (!action) continue;
    try {
      action->Execute();
    } catch (...) {
      // An action's failure is what it recorded; nothing leaves the connection thread.
    }
    // Set even when Execute threw, so the waiting thread is always released.
    FWaitEvent.Set();
  }
}

void TclInternetConnection::AddAction(TclInternetAction* AAction) {
  {
    std::lock_guard<TCriticalSection> guard(FListLock);
    // Listed before the added event fires, so the handler already sees the action in Actions().
    FActionList.push_back(AAction);
  }
  try {
    DoActionAdded(AAction);
  } catch (...) {
    // The action's constructor fails with this exception, so its destructor never runs.
    std::lock_guard<TCriticalSection> guard(FListLock);
    std::erase(FActionList, AAction);
    throw;
  }
}

void TclInternetConnection::RemoveAction(TclInternetAction* AAction) {
  {
    std::lock_guard<TCriticalSection> guard(FListLock);
    auto it = std::find(FActionList.begin(), FActionList.end(), AAction);
    if (it == FActionList.end()) return;
    FActionList.erase(it);
  }
  try {
    DoActionRemoved(AAction);
  } catch (...) {
    // Called from a destructor: a handler's exception has nowhere to go.
  }
}

int TclInternetConnection::ActionCount() const {
  std::lock_guard<TCriticalSection> guard(FListLock);
  return static_cast<int>(FActionList.size());
}

TclInternetAction* TclInternetConnection::Actions(int Index) const {
  std::lock_guard<TCriticalSection> guard(FListLock);
  if (Index < 0 || Index >= static_cast<int>(FActionList.size()))
    throw EListError::OutOfBounds(Index);
  return FActionList[Index];
}

TclInternetResourceAction* TclInternetConnection::GetActionByHandle(HINTERNET AHandle) const {
  if (!AHandle || IsDestroying()) return nullptr;
  std::lock_guard<TCriticalSection> guard(FListLock);
  for (TclInternetAction* action : FActionList) {
    auto* resource = dynamic_cast<TclInternetResourceAction*>(action);
    if (resource && resource->hResource() == AHandle) return resource;
  }
  return nullptr;
}

void TclInternetConnection::NotifyHandleClosed(HINTERNET AHandle) {
  if (IsDestroying()) return;
  const TclInternetAction* current = FInternetAction.load(std::memory_order_acquire);
  std::lock_guard<TCriticalSection> guard(FListLock);
  for (TclInternetAction* action : FActionList) {
    if (action != current) action->HandleClosed(AHandle);
  }
}

void TclInternetConnection::RaiseActionEvent(const TclActionEvent& Handler,
                                             TclInternetAction* Action) {
  if (!Handler) return;
  FSynchronizer->Synchronize([this, &Handler, Action] { Handler(this, Action); });
}

void TclInternetConnection::DoActionAdded(TclInternetAction* Action) {
  RaiseActionEvent(FOnActionAdded, Action);
}

void TclInternetConnection::DoActionRemoved(TclInternetAction* Action) {
  RaiseActionEvent(FOnActionRemoved, Action);
}

void TclInternetConnection::DoBeforeFireAction(TclInternetAction* Action) {
  RaiseActionEvent(FOnBeforeFireAction, Action);
}

void TclInternetConnection::DoAfterFireAction(TclInternetAction* Action) {
  RaiseActionEvent(FOnAfterFireAction, Action);
}

void TclInternetConnection::DoStatusCallback(TclInternetAction* Action, int AInternetStatus,
                                             int AStatusInformationLength,
                                             LPVOID AStatusInformation) {
  if (!FOnStatusCallback) return;
  const TThreadId base = FSynchronizer->SyncBaseThreadID();
  const TThreadId self = GetCurrentThreadId();
  // Example: the creating thread T fires an action and parks in ExecuteAction, so FWaitingThread
  // equals base. A report on the connection thread then runs the handler here, because a
  // Synchronize to T would wait on T while T waits for FWaitEvent.
  if (self == base || FWaitingThread.load(std::memory_order_acquire) == base) {
    std::lock_guard<TCriticalSection> guard(FStatusLock);
    FOnStatusCallback(this, Action, AInternetStatus, AStatusInformation, AStatusInformationLength);
    return;
  }
  FSynchronizer->Synchronize([&] {
    std::lock_guard<TCriticalSection> guard(FStatusLock);
    FOnStatusCallback(this, Action, AInternetStatus, AStatusInformation, AStatusInformationLength);
  });
}

void TclInternetConnection::StatusCallbackProc(HINTERNET hInternet, DWORD_PTR dwContext,
                                               DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                                               DWORD dwStatusInformationLength) {
  auto* connection = reinterpret_cast<TclInternetConnection*>(dwContext);
  if (!connection) return;
  try {
    // A handle held by no listed resource action, or any handle during destruction, reaches the
    // handler with a null action.
    connection->DoStatusCallback(connection->GetActionByHandle(hInternet),
                                 static_cast<int>(dwInternetStatus),
                                 static_cast<int>(dwStatusInformationLength), lpvStatusInformation);
  } catch (...) {
    // The layer cannot take an exception; a failing handler only loses its own report.
  }
}
