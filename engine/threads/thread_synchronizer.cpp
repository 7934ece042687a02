#include "engine/threads/thread_synchronizer.h"

#include <algorithm>
#include <mutex>

TclSynchronizerManager& TclSynchronizerManager::Instance() {
  static TclSynchronizerManager instance;
  return instance;
}

TclSynchronizerManager::~TclSynchronizerManager() {
  std::lock_guard<TCriticalSection> guard(FThreadLock);
  while (!FList.empty()) {
    TclSyncInfo* info = FList.back().get();
    if (info->FThreadWindow != 0) DestroyMessageWindow(info->FThreadWindow);
    FList.pop_back();
  }
}

TclSyncInfo* TclSynchronizerManager::FindSyncInfo(TThreadId id) {
  for (auto& info : FList) {
    if (info->FSyncBaseThreadID == id) return info.get();
  }
  return nullptr;
}

TclSynchronizerManager::TSnapshot TclSynchronizerManager::FindSyncInfoSnapshot(TThreadId id) {
  std::lock_guard<TCriticalSection> guard(FThreadLock);
  TSnapshot snapshot;
  if (TclSyncInfo* info = FindSyncInfo(id)) {
    snapshot.SyncBaseThreadID = info->FSyncBaseThreadID;
    snapshot.ThreadWindow = info->FThreadWindow;
    snapshot.ThreadCount = info->FThreadCount;
  }
  return snapshot;
}

void TclSynchronizerManager::AddThread(TclThreadSynchronizer* synchronizer) {
  std::lock_guard<TCriticalSection> guard(FThreadLock);
  TclSyncInfo* info = FindSyncInfo(synchronizer->SyncBaseThreadID());
  if (!info) {
    FList.push_back(std::make_unique<TclSyncInfo>(synchronizer->SyncBaseThreadID()));
    info = FList.back().get();
  }
  if (info->FThreadCount == 0) info->FThreadWindow = AllocateMessageWindow(&SyncWindowProc);
  ++info->FThreadCount;
  synchronizer->FWindow = info->FThreadWindow;
  // Work on a pooled thread ends without serving the releases still posted to it; the next
  // work there has the same thread id and must start with a record of its own.
  AtThreadWorkEnd(&ForgetCurrentThread);
}

void TclSynchronizerManager::ForgetCurrentThread() {
  TclSynchronizerManager& self = Instance();
  std::lock_guard<TCriticalSection> guard(self.FThreadLock);
  if (TclSyncInfo* info = self.FindSyncInfo(GetCurrentThreadId())) self.DestroySyncInfo(info);
}

void TclSynchronizerManager::RemoveThread(TclThreadSynchronizer* synchronizer) {
  std::lock_guard<TCriticalSection> guard(FThreadLock);
  // Found by its window, not its thread id: a synchroniser that outlived the work of a
  // pooled thread must not release the record of later work on that thread.
  auto it = std::find_if(FList.begin(), FList.end(), [synchronizer](const auto& item) {
    return item->FThreadWindow != 0 && item->FThreadWindow == synchronizer->FWindow;
  });
  TclSyncInfo* info = it == FList.end() ? nullptr : it->get();
  if (info) {
    PostMessage(info->FThreadWindow, CL_SYNC_RELEASE_MESSAGE, 0, reinterpret_cast<LPARAM>(info));
  }
}

void TclSynchronizerManager::Synchronize(TclThreadSynchronizer* synchronizer) {
  // The window cannot go while the synchroniser is registered: its release is only posted
  // by RemoveThread.
  const HWND window = synchronizer->FWindow;
  if (window != 0) {
    SendMessage(window, CL_SYNC_EXECUTE_MESSAGE, 0, reinterpret_cast<LPARAM>(synchronizer));
  }
}

void TclSynchronizerManager::ReleaseSyncInfo(TclSyncInfo* info) {
  std::lock_guard<TCriticalSection> guard(FThreadLock);
  // The record may already be gone when a stale release arrives for a destroyed window.
  auto it = std::find_if(FList.begin(), FList.end(),
                         [info](const auto& item) { return item.get() == info; });
  if (it == FList.end()) return;
  if (--info->FThreadCount <= 0) {
    info->FThreadCount = 0;
    DestroySyncInfo(info);
  }
}

void TclSynchronizerManager::DestroySyncInfo(TclSyncInfo* info) {
  if (info->FThreadWindow == 0) return;
  DestroyMessageWindow(info->FThreadWindow);
  info->FThreadWindow = 0;
  FList.erase(std::remove_if(FList.begin(), FList.end(),
                             [info](const auto& item) { return item.get() == info; }),
              FList.end());
}

LRESULT TclSynchronizerManager::SyncWindowProc(HWND, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case CL_SYNC_RELEASE_MESSAGE:
      Instance().ReleaseSyncInfo(reinterpret_cast<TclSyncInfo*>(lParam));
      return 0;
    case CL_SYNC_EXECUTE_MESSAGE: {
      auto* synchronizer = reinterpret_cast<TclThreadSynchronizer*>(lParam);
      synchronizer->FSynchronizeException = nullptr;
      try {
        synchronizer->FMethod();
      } catch (...) {
        synchronizer->FSynchronizeException = std::current_exception();
      }
      return 0;
    }
    default:
      return 0;
  }
}

TclThreadSynchronizer::TclThreadSynchronizer() : FSyncBaseThreadID(GetCurrentThreadId()) {
  TclSynchronizerManager::Instance().AddThread(this);
}

TclThreadSynchronizer::~TclThreadSynchronizer() {
  TclSynchronizerManager::Instance().RemoveThread(this);
}

void TclThreadSynchronizer::Synchronize(std::function<void()> method) {
  FSynchronizeException = nullptr;
  FMethod = std::move(method);
  TclSynchronizerManager::Instance().Synchronize(this);
  FMethod = nullptr;
  if (FSynchronizeException) {
    std::exception_ptr error = FSynchronizeException;
    FSynchronizeException = nullptr;
    std::rethrow_exception(error);
  }
}
