// The connection runner. Blocking internet-layer calls are wrapped in action objects and
// handed to a TclInternetConnection, which runs each one on a connection thread of its own
// while the calling thread waits with a time-out. When the time-out passes, or Terminate is
// called from any thread, the waiting thread closes the action's root handle under the
// running call (which makes that call fail at once), waits until the connection thread is
// free again, and reports the outcome.
//
// Ownership: an action registers with its connection when it is created and unregisters when
// it is destroyed; the connection does not own its actions while they live, but frees those
// left over on Close (so actions are created with new). A resource action owns the handle
// its call returned and closes it when destroyed.
//
// Threads: one action runs at a time per connection; ExecuteAction (through FireAction) must
// not be entered by two threads at once, and Close and the destructor must not run while
// another thread is inside FireAction. Terminate may be called from any thread. Events reach
// the thread that created the connection through its synchroniser.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/threads/thread_synchronizer.h"
#include "platform/internet/wininet.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system_thread.h"
#include "platform/rtl/component.h"

class TclInternetConnection;
class TclInternetAction;
class TclInternetResourceAction;

using TclActionEvent =
    std::function<void(TclInternetConnection* Sender, TclInternetAction* Action)>;
// AStatusInformation points to AStatusInformationLength bytes that are valid only during the
// handler.
using TclStatusCallbackEvent = std::function<void(
    TclInternetConnection* Sender, TclInternetAction* Action, int AInternetStatus,
    LPVOID AStatusInformation, int AStatusInformationLength)>;

// Time-out value that waits without limit.
constexpr int clNoTimeOut = -1;

// One blocking internet-layer call. Execute runs on the connection thread; everything else on
// the thread that uses the action.
class TclInternetAction {
 public:
  // Registers with AOwner when one is given. AInternet is the root handle the action works
  // under, the one closed to abort it (none for the root-opening action).
  TclInternetAction(TclInternetConnection* AOwner, HINTERNET AInternet);
  TclInternetAction(const TclInternetAction&) = delete;
  TclInternetAction& operator=(const TclInternetAction&) = delete;
  virtual ~TclInternetAction();

  // Runs the action on its owner's connection thread, waiting at most ATimeOut milliseconds
  // (clNoTimeOut: no limit). Returns true when the call succeeded. A failed call raises
  // EclInternetError with its text and code, or returns false when AIsSilent. A time-out
  // raises EclTimeoutInternetError whatever AIsSilent says; a Terminate raises nothing and
  // leaves the interrupted call's failure to be reported as above.
  bool FireAction(int ATimeOut, bool AIsSilent = false);

  // Work for the calling thread while the next FireAction's call runs on the connection thread
  // (after the call, for one that runs on the calling thread). It runs once, before FireAction
  // returns or raises, unless the connection is being destroyed. It must not raise: the call it
  // overlaps would be left running.
  void SetMeanwhile(std::function<void()> Value) { FMeanwhile = std::move(Value); }

  // The abort: closes the root handle (telling the other actions of the owner first) and
  // forgets it. Safe from any thread while Execute runs.
  void CloseInternet();

  TclInternetConnection* Owner() const { return FOwner; }
  HINTERNET Internet() const;
  // Outcome of the last run: 0 and empty mean success.
  int ErrorCode() const { return FErrorCode; }
  const std::string& ErrorText() const { return FErrorText; }

 protected:
  friend class TclInternetConnection;

  // Told that a handle was closed by someone else: an action whose root handle that was
  // forgets it, so it never closes or uses it again.
  virtual void HandleClosed(HINTERNET AHandle);
  // Makes the call on the connection thread. The base records the failure: the thread's last
  // error and its text.
  virtual void Execute();
  // True for a call that only builds handles and never waits for the network: it runs on the
  // calling thread, without a hand-over to the connection thread and back.
  virtual bool NeverWaits() const { return false; }
  // The root handle, read under the lock (the waiting thread may be closing it).
  HINTERNET LockedInternet() const { return Internet(); }

  TclInternetConnection* FOwner;
  HINTERNET FInternet;
  mutable TCriticalSection FAccessor;
  int FErrorCode = 0;
  std::string FErrorText;
  std::function<void()> FMeanwhile;
};

// An action whose call yields a handle, which the action owns.
class TclInternetResourceAction : public TclInternetAction {
 public:
  using TclInternetAction::TclInternetAction;
  // Closes the handle (CloseResource).
  ~TclInternetResourceAction() override;

  HINTERNET hResource() const { return FhResource.load(std::memory_order_acquire); }
  // Closes the handle if there is one, and forgets it.
  void CloseResource();

 protected:
  void HandleClosed(HINTERNET AHandle) override;
  // Records the failure only when the call left no handle.
  void Execute() override;
  void SetResource(HINTERNET AHandle) { FhResource.store(AHandle, std::memory_order_release); }

 private:
  // Atomic because the status callback looks actions up by handle on the connection thread
  // while the waiting thread may be telling them that a handle was closed.
  std::atomic<HINTERNET> FhResource{nullptr};
};

class TclInternetConnection : public TComponent {
 public:
  // Creates the synchroniser (bound to the calling thread) and the empty action list. The
  // connection thread is started by the first fired action.
  explicit TclInternetConnection(TComponent* AOwner = nullptr);
  // Close, then frees the list and the synchroniser.
  ~TclInternetConnection() override;

  // Stops everything: frees the listed actions (closing their handles), ends the connection
  // thread and discards any pending signal. The connection may be used again afterwards.
  void Close();
  // Signals the running action (or, when none runs, the next one fired) to give up at once.
  // Any thread may call it.
  void Terminate();
  // The runner behind FireAction: see TclInternetAction::FireAction.
  void ExecuteAction(TclInternetAction* AAction, int ATimeOut);

  // The first action in creation order that is a T (or derives from it); none while the
  // connection is being destroyed.
  template <class T>
  T* GetActionByClass() const {
    if (IsDestroying()) return nullptr;
    std::lock_guard<TCriticalSection> guard(FListLock);
    for (TclInternetAction* action : FActionList) {
      if (T* found = dynamic_cast<T*>(action)) return found;
    }
    return nullptr;
  }
  // The first resource action holding that handle; none for no handle or while the connection
  // is being destroyed.
  TclInternetResourceAction* GetActionByHandle(HINTERNET AHandle) const;
  // Tells every action except the one being executed that AHandle was closed.
  void NotifyHandleClosed(HINTERNET AHandle);

  // Called by the actions' constructors and destructors.
  void AddAction(TclInternetAction* AAction);
  void RemoveAction(TclInternetAction* AAction);
  int ActionCount() const;
  TclInternetAction* Actions(int Index) const;

  const TclActionEvent& OnActionAdded() const { return FOnActionAdded; }
  void SetOnActionAdded(TclActionEvent Value) { FOnActionAdded = std::move(Value); }
  const TclActionEvent& OnActionRemoved() const { return FOnActionRemoved; }
  void SetOnActionRemoved(TclActionEvent Value) { FOnActionRemoved = std::move(Value); }
  const TclActionEvent& OnBeforeFireAction() const { return FOnBeforeFireAction; }
  void SetOnBeforeFireAction(TclActionEvent Value) { FOnBeforeFireAction = std::move(Value); }
  const TclActionEvent& OnAfterFireAction() const { return FOnAfterFireAction; }
  void SetOnAfterFireAction(TclActionEvent Value) { FOnAfterFireAction = std::move(Value); }
  // Installed on a root handle when its open action finishes; assign it before that.
  const TclStatusCallbackEvent& OnStatusCallback() const { return FOnStatusCallback; }
  void SetOnStatusCallback(TclStatusCallbackEvent Value) { FOnStatusCallback = std::move(Value); }

 protected:
  virtual void DoActionAdded(TclInternetAction* Action);
  virtual void DoActionRemoved(TclInternetAction* Action);
  virtual void DoBeforeFireAction(TclInternetAction* Action);
  virtual void DoAfterFireAction(TclInternetAction* Action);
  // Runs on the thread the layer reports on (normally the connection thread). When the
  // creating thread is the one parked in ExecuteAction it cannot serve the synchroniser, so
  // the handler then runs right here, while that thread stays parked; otherwise it goes
  // through the synchroniser. Handlers never run two at a time.
  virtual void DoStatusCallback(TclInternetAction* Action, int AInternetStatus,
                                int AStatusInformationLength, LPVOID AStatusInformation);

 private:
  static void StatusCallbackProc(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                 LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);
  bool IsDestroying() const { return FDestroying.load(std::memory_order_acquire); }
  void RaiseActionEvent(const TclActionEvent& Handler, TclInternetAction* Action);
  void ThreadProc();

  std::vector<TclInternetAction*> FActionList;
  mutable TCriticalSection FListLock;
  // Auto-reset, created clear. They live as long as the connection so that Terminate is safe
  // from any thread at any time; Close clears them instead of recreating them.
  TEvent FBeginEvent;
  TEvent FTerminateEvent;
  TEvent FWaitEvent;
  TEvent FEndEvent;
  std::unique_ptr<TSystemThread> FThread;
  std::atomic<TclInternetAction*> FInternetAction{nullptr};
  // The thread parked in ExecuteAction, 0 when none.
  std::atomic<TThreadId> FWaitingThread{0};
  std::atomic<bool> FDestroying{false};
  std::unique_ptr<TclThreadSynchronizer> FSynchronizer;
  TCriticalSection FStatusLock;
  TclActionEvent FOnActionAdded;
  TclActionEvent FOnActionRemoved;
  TclActionEvent FOnBeforeFireAction;
  TclActionEvent FOnAfterFireAction;
  TclStatusCallbackEvent FOnStatusCallback;
};
