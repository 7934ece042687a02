// Carries calls from worker threads to the thread that created a synchroniser (its base
// thread, in practice the main thread). The worker sends a message to a hidden message window
// owned by the base thread and blocks until the base thread has run the call; an exception
// raised by the call is handed back and rethrown in the worker. The base thread must keep
// serving sent messages (its message loop, or a serving wait) while workers may synchronise.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/kernel/sync.h"
#include "platform/kernel/system_thread.h"
#include "platform/messages/message_queue.h"

class TclThreadSynchronizer;

// Message numbers of the synchroniser window (both carry the object in the second parameter).
constexpr UINT CL_SYNC_RELEASE_MESSAGE = 36860;  // release one registration (TclSyncInfo)
constexpr UINT CL_SYNC_EXECUTE_MESSAGE = 36861;  // run the synchroniser's call

// One record per base thread: its hidden window and the number of live synchronisers.
class TclSyncInfo {
 public:
  explicit TclSyncInfo(TThreadId id) : FSyncBaseThreadID(id) {}
  TThreadId SyncBaseThreadID() const { return FSyncBaseThreadID; }
  HWND ThreadWindow() const { return FThreadWindow; }
  int ThreadCount() const { return FThreadCount; }

 private:
  friend class TclSynchronizerManager;
  TThreadId FSyncBaseThreadID;
  HWND FThreadWindow = 0;
  int FThreadCount = 0;
};

// Process-wide owner of the per-thread windows. Created on first use (thread-safe); its
// remaining windows are destroyed at exit.
class TclSynchronizerManager {
 public:
  static TclSynchronizerManager& Instance();

  // Registers a synchroniser for its base thread; must run on that thread (the window is
  // created there for the first registration).
  void AddThread(TclThreadSynchronizer* synchronizer);
  // Posts the release of one registration to the base thread's window; returns at once and
  // may run on any thread.
  void RemoveThread(TclThreadSynchronizer* synchronizer);
  // Runs the synchroniser's call on its base thread and returns when it has run.
  void Synchronize(TclThreadSynchronizer* synchronizer);

  // Inspection for tests and diagnostics: a copy of the record of a base thread (id 0 when
  // there is none).
  struct TSnapshot {
    TThreadId SyncBaseThreadID = 0;
    HWND ThreadWindow = 0;
    int ThreadCount = 0;
  };
  TSnapshot FindSyncInfoSnapshot(TThreadId id);

  ~TclSynchronizerManager();

 private:
  TclSynchronizerManager() = default;
  TclSyncInfo* FindSyncInfo(TThreadId id);
  void ReleaseSyncInfo(TclSyncInfo* info);
  void DestroySyncInfo(TclSyncInfo* info);
  // Drops the calling thread's record when its work ends on a pooled thread.
  static void ForgetCurrentThread();
  static LRESULT SyncWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  TCriticalSection FThreadLock;
  std::vector<std::unique_ptr<TclSyncInfo>> FList;
};

class TclThreadSynchronizer {
 public:
  // Binds to the calling thread, which becomes the base thread.
  TclThreadSynchronizer();
  // May run on any thread (a self-freeing worker destroys its synchroniser on its own thread).
  ~TclThreadSynchronizer();
  TclThreadSynchronizer(const TclThreadSynchronizer&) = delete;
  TclThreadSynchronizer& operator=(const TclThreadSynchronizer&) = delete;

  // Runs the call on the base thread (directly when called there) and rethrows, in the
  // calling thread, the exception the call raised.
  void Synchronize(std::function<void()> method);

  TThreadId SyncBaseThreadID() const { return FSyncBaseThreadID; }
  void BeginWork() { FAccessor.Enter(); }
  void EndWork() { FAccessor.Leave(); }

 private:
  friend class TclSynchronizerManager;
  std::function<void()> FMethod;
  std::exception_ptr FSynchronizeException;
  TThreadId FSyncBaseThreadID;
  // The base thread's window, set on registration. It lives at least as long as this
  // registration, so calls reach it without looking it up under the manager's lock.
  HWND FWindow = 0;
  TCriticalSection FAccessor;
};
