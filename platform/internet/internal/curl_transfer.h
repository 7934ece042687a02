// One curl easy handle and the multi handle that drives it, for one request or FTP handle.
// Internal to platform/internet/.
//
// The transfer runs only while its owner's thread is inside a call (Drive): between calls
// nothing reads the socket, and a body the caller has not asked for waits in the kernel, in
// curl's paused chunk, and in up to about two receive buffers here (Pending). Body bytes are
// copied from curl's buffer straight into the caller's buffer as far as it reaches, the
// rest once into Pending.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet/internal/connection_pool.h"
#include "platform/internet/internal/internet_handle.h"

// What the TLS verification of a transfer accepted or refused.
struct TCertCheck {
  DWORD Flags = 0;        // SECURITY_FLAG_IGNORE_* of the transfer
  DWORD Refused = 0;      // the error number of the first refused certificate failure, or 0
  bool Accepted = false;  // a failure was let through by a flag
};

class TTransfer {
 public:
  explicit TTransfer(TInternetHandle& owner);
  TTransfer(const TTransfer&) = delete;
  TTransfer& operator=(const TTransfer&) = delete;
  ~TTransfer();

  CURL* Easy() const { return FEasy; }

  // Sets the options every transfer shares: share, buffers, CA bundle, certificate check,
  // time-outs of the owner's settings.
  void ApplyCommonOptions(const THandleSettings& settings);

  // The connections the next exchanges may use (see connection_pool.h). Start borrows a
  // multi handle from the process's pool under this key (keeping the one it has while the
  // key stays the same); the transfer returns it when destroyed.
  void SetConnectionKey(const TConnectionKey& key) { FConnectionKey = key.Text(); }

  // Adds the easy handle to the multi: a new exchange starts with the next Drive. Resets the
  // body state.
  void Start();
  // Takes the easy handle out of the multi. An exchange that has not finished loses its
  // connection; a finished one leaves it in the cache for the next Start.
  void Stop();
  bool Started() const { return FInMulti; }
  bool Done() const { return FDone; }
  CURLcode Result() const { return FResult; }

  // Runs the transfer on the calling thread until ready() holds or the exchange finished.
  // Returns 0, or the error that stopped the wait: ERROR_INTERNET_OPERATION_CANCELLED when a
  // handle of the tree was closed, ERROR_INTERNET_TIMEOUT after the receive time-out without
  // data. The exchange's own failure is in Result() and is not returned here.
  DWORD Drive(const std::function<bool()>& ready);

  // Copies up to size body bytes into buffer; *read gets the count. Waits only while nothing
  // has arrived: it returns what is there (at least one byte, at most size) rather than
  // waiting to fill the buffer, and 0 bytes only at the end of the body. Returns 0, or the
  // error for the caller (an error after some bytes is kept for the next call). Counts
  // delivered bytes in Position().
  DWORD Read(char* buffer, std::size_t size, std::size_t* read);
  // Copies up to size of the body bytes already held here, without driving the transfer or
  // reporting a failure; returns the count (counted in Position()).
  std::size_t ReadHeld(char* buffer, std::size_t size);
  std::uint64_t Position() const { return FPosition; }
  bool BodyStarted() const { return FBodyStarted; }

  // Lets a started exchange run to its end with its body thrown away, so that its connection
  // stays open for the next exchange. Returns false when that failed or was cancelled.
  bool FinishQuietly();

  // The same without waiting: runs the exchange on as far as the bytes that have already
  // arrived take it. Returns true when it ended well, so its connection stays open.
  bool FinishArrived();

  // Body bytes of the current exchange are thrown away (a redirect's body).
  void SetDiscardBody(bool discard) { FDiscardBody = discard; }

  // Receives every header line (HTTP) or server reply line (FTP) with its line end. Runs
  // inside curl: it must not call back into curl or into the layer's API.
  std::function<void(std::string_view)> OnHeaderLine;

  // The certificate check of the current exchange's settings.
  TCertCheck& CertCheck() { return *FCertCheck; }
  // An FTP transfer: protocol failures map to ERROR_INTERNET_EXTENDED_ERROR.
  void SetFtp(bool ftp) { FFtp = ftp; }
  // The error number for a failed exchange.
  DWORD MapResult(CURLcode code) const;

 private:
  // Drops the body bytes held and any still to come, and lets a paused exchange go on.
  void DiscardRest();
  static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
  // A new connection takes a socket connected ahead to its address when one is held (see
  // open_ahead.h), and opens the ones this transfer's settings ask for.
  static curl_socket_t OpenSocketCallback(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int SocketOptionCallback(void* self, curl_socket_t socket, curlsocktype purpose);
  static int PrereqCallback(void* self, char* primaryIp, char* localIp, int primaryPort,
                            int localPort);
  void CollectDone();
  bool ConnectionReset() const;

  TInternetHandle& FOwner;
  CURL* FEasy = nullptr;
  CURLM* FMulti = nullptr;
  bool FInMulti = false;
  bool FDone = false;
  CURLcode FResult = CURLE_OK;
  DWORD FStickyError = 0;
  DWORD FReceiveTimeoutMs = 0;
  bool FProgress = false;
  bool FFtp = false;
  DWORD FConnectTimeoutMs = 0;
  // Connections still to be opened ahead with this transfer's next new one.
  DWORD FOpenAhead = 0;
  // The addresses this transfer's new connection was tried at while connections are still to
  // be opened ahead with it.
  struct TOpenedAddress {
    int Family = 0;
    int SockType = 0;
    int Protocol = 0;
    std::string Bytes;  // the sockaddr
  };
  std::vector<TOpenedAddress> FOpenedAddresses;
  // The socket last handed to curl already connected, or CURL_SOCKET_BAD.
  curl_socket_t FTakenSocket = CURL_SOCKET_BAD;

  // Body delivery.
  char* FDest = nullptr;
  std::size_t FDestSpace = 0;
  std::size_t FDestFilled = 0;
  std::vector<char> FPending;
  std::size_t FPendingPos = 0;
  bool FPaused = false;
  bool FDiscardBody = false;
  bool FBodyStarted = false;
  std::uint64_t FPosition = 0;

  // Shared with the TLS context of each connection made under these settings, which may
  // outlive the transfer in the pool (see tls_verify.h).
  std::shared_ptr<TCertCheck> FCertCheck;
  std::string FConnectionKey;
  std::string FMultiKey;  // the key FMulti was borrowed under
  char FErrorText[CURL_ERROR_SIZE] = {};
};

// Process-wide curl set-up; every entry point that creates a handle calls it first.
void EnsureCurlInitialised();
