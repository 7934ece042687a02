/*
 * Keeps the process's handle table, which maps integer handle values to shared handle objects, and
 * the common base of every handle. A handle takes its root, callback and settings from its parent
 * when it is constructed; after that it keeps its own copies. A closed flag anywhere up the parent
 * chain makes the handle count as aborted, and LookupHandle then refuses it. The root handle owns
 * a curl share for DNS and TLS sessions, locked per data kind, and a list of multi handles that
 * WakeAll interrupts. The connection limits per server are kept separately for HTTP/1.0 and
 * HTTP/1.1.
 */
#include "platform/internet/internal/internet_handle.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

struct THandleTable {
  // Looked up on every call (each block read among them), changed only when a handle comes or
  // goes.
  std::shared_mutex Lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<TInternetHandle>> Objects;
  // Handle values count up from a start that is not a small number, and are never reused,
  // so a stale value can never reach a newer object.
  std::uintptr_t Next = 0x10000;
};

THandleTable& Table() {
  static THandleTable* table = new THandleTable;  // outlives every static destructor
  return *table;
}

std::atomic<DWORD> gMaxConnsPerServer{6};
std::atomic<DWORD> gMaxConnsPer10Server{6};

}  // namespace

TInternetHandle::TInternetHandle(THandleKind kind, std::shared_ptr<TInternetHandle> parent,
                                 DWORD_PTR context)
    : FKind(kind), FParent(std::move(parent)), FContext(context) {
  if (FParent) {
    FRoot = &FParent->Root();
    // Copied when the handle is built, so later changes to the parent's callback or settings do
    // not reach an existing child.
    FCallback.store(FParent->Callback());
    FSettings = FParent->Settings();
  }
}

TInternetHandle::~TInternetHandle() = default;

bool TInternetHandle::IsAborted() const {
  // Walks up to the root, so closing a connect or root handle aborts every handle opened under it.
  for (const TInternetHandle* h = this; h; h = h->FParent.get()) {
    if (h->FClosed.load(std::memory_order_acquire)) return true;
  }
  return false;
}

void TInternetHandle::Notify(DWORD status, const void* info, DWORD infoLength) {
  if (auto cb = Callback()) cb(FHandle, Context(), status, const_cast<void*>(info), infoLength);
}

THandleSettings TInternetHandle::Settings() const {
  std::lock_guard guard(FSettingsLock);
  // A copy is returned under the lock, so callers never read settings while UpdateSettings is
  // changing them.
  return FSettings;
}

void TInternetHandle::UpdateSettings(const std::function<void(THandleSettings&)>& change) {
  std::lock_guard guard(FSettingsLock);
  change(FSettings);
}

HINTERNET RegisterHandle(const std::shared_ptr<TInternetHandle>& object) {
  auto& table = Table();
  std::lock_guard guard(table.Lock);
  std::uintptr_t value = table.Next;
  // Values step by 8 (0x10000, 0x10008, …), and each one is given out only once.
  table.Next += 8;
  object->FHandle = reinterpret_cast<HINTERNET>(value);
  table.Objects.emplace(value, object);
  return object->FHandle;
}

std::shared_ptr<TInternetHandle> LookupHandle(HINTERNET handle) {
  std::shared_ptr<TInternetHandle> object;
  {
    auto& table = Table();
    // Only the shared_ptr is copied under the shared lock. The abort check runs after the lock is
    // released, and an aborted handle reports cancellation rather than an invalid handle.
    std::shared_lock guard(table.Lock);
    auto it = table.Objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != table.Objects.end()) object = it->second;
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->IsAborted()) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return nullptr;
  }
  return object;
}

std::shared_ptr<TInternetHandle> UnregisterHandle(HINTERNET handle) {
  auto& table = Table();
  std::lock_guard guard(table.Lock);
  auto it = table.Objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.Objects.end()) return nullptr;
  // Ownership is handed back to the caller, so the object's destructor runs after the table lock
  // has been released.
  auto object = std::move(it->second);
  table.Objects.erase(it);
  return object;
}

// ---- root ----

TRootHandle::TRootHandle(std::string agent, DWORD accessType, TProxyList proxies,
                         std::string caFile)
    : TInternetHandle(THandleKind::Root, nullptr, 0),
      FAgent(std::move(agent)),
      FAccessType(accessType),
      FProxies(std::move(proxies)),
      FCaFile(std::move(caFile)) {
  // The root handle's own pointer is set before the share exists, since the share's user data
  // points at this same object.
  SetRootSelf(this);
  FShare = curl_share_init();
  curl_share_setopt(FShare, CURLSHOPT_LOCKFUNC, &TRootHandle::LockShare);
  curl_share_setopt(FShare, CURLSHOPT_UNLOCKFUNC, &TRootHandle::UnlockShare);
  curl_share_setopt(FShare, CURLSHOPT_USERDATA, this);
  // Connections are not put in the share (curl does not support sharing them between
  // threads); they live in the process's pool of multi handles (connection_pool.h).
  curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

TRootHandle::~TRootHandle() {
  curl_share_cleanup(FShare);
}

void TRootHandle::LockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // Each kind of shared data has its own mutex. The access kind is ignored, so shared and
  // exclusive access both lock exclusively.
  static_cast<TRootHandle*>(self)->FShareLocks[data].lock();
}

void TRootHandle::UnlockShare(CURL*, curl_lock_data data, void* self) {
  static_cast<TRootHandle*>(self)->FShareLocks[data].unlock();
}

void TRootHandle::RegisterWaiter(CURLM* multi) {
  std::lock_guard guard(FWaiterLock);
  FWaiters.push_back(multi);
}

void TRootHandle::UnregisterWaiter(CURLM* multi) {
  std::lock_guard guard(FWaiterLock);
  auto it = std::find(FWaiters.begin(), FWaiters.end(), multi);
  if (it != FWaiters.end()) FWaiters.erase(it);
}

void TRootHandle::WakeAll() {
  std::lock_guard guard(FWaiterLock);
  // curl_multi_wakeup interrupts a curl_multi_poll that is waiting on that multi handle, so every
  // registered waiter gets to run again and check its state.
  for (CURLM* multi : FWaiters) curl_multi_wakeup(multi);
}

DWORD GlobalMaxConnsPerServer(bool http10) {
  return (http10 ? gMaxConnsPer10Server : gMaxConnsPerServer).load();
}

void SetGlobalMaxConnsPerServer(bool http10, DWORD value) {
  (http10 ? gMaxConnsPer10Server : gMaxConnsPerServer).store(value);
}
