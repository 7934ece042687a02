// Handle objects of the internet layer and the table that maps handle values to them.
// Internal to platform/internet/.
//
// Lifetime: the table holds one reference per open handle; every call holds another while
// it runs. InternetCloseHandle drops the table's reference and marks the object closed, so a
// running call notices and returns, and the object is destroyed by whichever thread lets go
// last. A child keeps its parent alive; a parent never points to its children.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/internet/internal/proxy_list.h"
#include "platform/internet/wininet.h"

enum class THandleKind { Root, Connect, HttpRequest, FtpFile, FtpFind };

class TRootHandle;

// Per-handle settings that a new child copies from its parent.
struct THandleSettings {
  DWORD ConnectTimeoutMs = 60000;
  DWORD ReceiveTimeoutMs = 0;  // no data for this long fails a blocked call; 0 = no limit
  DWORD SendTimeoutMs = 0;
  std::string UserName;
  std::string Password;
  std::string ProxyUserName;
  std::string ProxyPassword;
  DWORD SecurityFlags = 0;
  // Connections to open ahead with the request's connection (INTERNET_OPTION_OPEN_AHEAD).
  DWORD OpenAhead = 0;
};

class TInternetHandle {
 public:
  TInternetHandle(THandleKind kind, std::shared_ptr<TInternetHandle> parent, DWORD_PTR context);
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  virtual ~TInternetHandle();

  THandleKind Kind() const { return FKind; }
  HINTERNET Handle() const { return FHandle; }
  TInternetHandle* Parent() const { return FParent.get(); }
  TRootHandle& Root() const { return *FRoot; }
  DWORD_PTR Context() const { return FContext.load(std::memory_order_relaxed); }
  void SetContext(DWORD_PTR context) { FContext.store(context, std::memory_order_relaxed); }

  // True once this handle or one above it was closed. Any thread.
  bool IsAborted() const;
  void MarkClosed() { FClosed.store(true, std::memory_order_release); }

  INTERNET_STATUS_CALLBACK Callback() const { return FCallback.load(std::memory_order_acquire); }
  INTERNET_STATUS_CALLBACK SetCallback(INTERNET_STATUS_CALLBACK cb) {
    return FCallback.exchange(cb);
  }
  // Calls the status callback, if any, on the calling thread. Callers hold no lock.
  void Notify(DWORD status, const void* info, DWORD infoLength);

  // Guarded by Lock(): a closing thread may read them while the owner sets them.
  THandleSettings Settings() const;
  void UpdateSettings(const std::function<void(THandleSettings&)>& change);

  // Bytes set by INTERNET_OPTION_CLIENT_CERT_CONTEXT; kept, not used.
  std::vector<unsigned char> ClientCertContext;

 protected:
  void SetRootSelf(TRootHandle* root) { FRoot = root; }

 private:
  friend HINTERNET RegisterHandle(const std::shared_ptr<TInternetHandle>& object);
  const THandleKind FKind;
  HINTERNET FHandle = nullptr;
  const std::shared_ptr<TInternetHandle> FParent;
  TRootHandle* FRoot = nullptr;
  std::atomic<DWORD_PTR> FContext;
  std::atomic<bool> FClosed{false};
  std::atomic<INTERNET_STATUS_CALLBACK> FCallback{nullptr};
  mutable std::mutex FSettingsLock;
  THandleSettings FSettings;
};

// A blocked call registers its multi handle with the root while it waits, so that closing
// any handle of the tree wakes it (curl_multi_wakeup) and it can look at IsAborted.
class TRootHandle : public TInternetHandle {
 public:
  TRootHandle(std::string agent, DWORD accessType, TProxyList proxies, std::string caFile);
  ~TRootHandle() override;

  const std::string& Agent() const { return FAgent; }
  DWORD AccessType() const { return FAccessType; }
  const TProxyList& Proxies() const { return FProxies; }
  const std::string& CaFile() const { return FCaFile; }
  CURLSH* Share() const { return FShare; }

  void RegisterWaiter(CURLM* multi);
  void UnregisterWaiter(CURLM* multi);
  // Wakes every registered waiter. Any thread.
  void WakeAll();

 private:
  const std::string FAgent;
  const DWORD FAccessType;
  const TProxyList FProxies;
  const std::string FCaFile;
  CURLSH* FShare = nullptr;
  std::mutex FShareLocks[CURL_LOCK_DATA_LAST];
  std::mutex FWaiterLock;
  std::vector<CURLM*> FWaiters;
  static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void UnlockShare(CURL*, curl_lock_data data, void* self);
};

class TConnectHandle : public TInternetHandle {
 public:
  TConnectHandle(std::shared_ptr<TInternetHandle> root, std::string server, INTERNET_PORT port,
                 DWORD service, DWORD flags, DWORD_PTR context)
      : TInternetHandle(THandleKind::Connect, std::move(root), context),
        Server(std::move(server)),
        Port(port),
        Service(service),
        Flags(flags) {}

  const std::string Server;
  const INTERNET_PORT Port;
  const DWORD Service;
  const DWORD Flags;
};

// Enters an object into the table and returns its new handle value (never reused).
HINTERNET RegisterHandle(const std::shared_ptr<TInternetHandle>& object);
// The object of an open handle, or nullptr with the last error ERROR_INVALID_HANDLE. When
// the handle is open but a handle above it was closed, nullptr with
// ERROR_INTERNET_OPERATION_CANCELLED.
std::shared_ptr<TInternetHandle> LookupHandle(HINTERNET handle);
// Removes a handle from the table; nullptr when it was not there.
std::shared_ptr<TInternetHandle> UnregisterHandle(HINTERNET handle);

// Looks a handle up and checks its kind; nullptr with the last error set on failure
// (ERROR_INTERNET_INCORRECT_HANDLE_TYPE for a wrong kind).
template <class T>
std::shared_ptr<T> LookupHandleAs(HINTERNET handle, THandleKind kind) {
  auto object = LookupHandle(handle);
  if (!object) return nullptr;
  if (object->Kind() != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// Process-wide options without a handle.
DWORD GlobalMaxConnsPerServer(bool http10);
void SetGlobalMaxConnsPerServer(bool http10, DWORD value);
