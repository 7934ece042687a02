// Root and connect handles, closing, reading, options, cookies and the status callback.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/internet/internal/cookie_store.h"
#include "platform/internet/internal/ftp_session.h"
#include "platform/internet/internal/http_request_handle.h"
#include "platform/internet/internal/open_ahead.h"
#include "platform/internet/internal/proxy_list.h"
#include "platform/internet/internal/query_buffer.h"
#include "platform/internet/internal/url_origin.h"
#include "platform/rtl/ascii_case.h"

namespace {

// Null becomes empty text, so optional C strings can go straight into std::string members.
std::string Text(LPCSTR text) {
  return text ? std::string(text) : std::string();
}

// Copies the first four bytes with memcpy, so the buffer need not be aligned and longer buffers
// are accepted; false on a null or too-short buffer, which callers report as
// ERROR_INTERNET_BAD_OPTION_LENGTH.
bool GetDword(LPVOID buffer, DWORD length, DWORD& value) {
  if (!buffer || length < sizeof(DWORD)) return false;
  std::memcpy(&value, buffer, sizeof(DWORD));
  return true;
}

// Only HTTP request and FTP file handles are transfer handles, and the static_cast relies on
// Kind() matching the object's real type. Null tells callers to fail with
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
TTransferHandle* AsTransferHandle(TInternetHandle& handle) {
  if (handle.Kind() == THandleKind::HttpRequest || handle.Kind() == THandleKind::FtpFile)
    return static_cast<TTransferHandle*>(&handle);
  return nullptr;
}

DWORD HandleType(const TInternetHandle& handle) {
  switch (handle.Kind()) {
    case THandleKind::Root:
      return INTERNET_HANDLE_TYPE_INTERNET;
    case THandleKind::Connect:
      // Connect handles report FTP or HTTP by the service they were opened for.
      return static_cast<const TConnectHandle&>(handle).Service == INTERNET_SERVICE_FTP
                 ? INTERNET_HANDLE_TYPE_CONNECT_FTP
                 : INTERNET_HANDLE_TYPE_CONNECT_HTTP;
    case THandleKind::HttpRequest:
      return INTERNET_HANDLE_TYPE_HTTP_REQUEST;
    case THandleKind::FtpFile:
      return INTERNET_HANDLE_TYPE_FTP_FILE;
    case THandleKind::FtpFind:
      return INTERNET_HANDLE_TYPE_FTP_FIND;
  }
  return 0;
}

}  // namespace

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                        LPCSTR lpszProxyBypass, DWORD /*dwFlags*/) {
  // Curl is initialised before anything else, even when the arguments are then rejected.
  EnsureCurlInitialised();
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
      dwAccessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The proxy text counts only for INTERNET_OPEN_TYPE_PROXY; with preconfigured or direct access a
  // given proxy is dropped, while the bypass list is always kept.
  TProxyList proxies(dwAccessType == INTERNET_OPEN_TYPE_PROXY ? Text(lpszProxy) : std::string(),
                     Text(lpszProxyBypass));
  if (dwAccessType == INTERNET_OPEN_TYPE_PROXY && proxies.Empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The CA bundle named by SSL_CERT_FILE is read once, here, so a later change to the variable
  // does not reach this root.
  const char* caFile = std::getenv("SSL_CERT_FILE");
  auto root = std::make_shared<TRootHandle>(Text(lpszAgent), dwAccessType, std::move(proxies),
                                            caFile ? caFile : "");
  HINTERNET handle = RegisterHandle(root);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext) {
  auto root = LookupHandleAs<TRootHandle>(hInternet, THandleKind::Root);
  if (!root) return nullptr;
  if (!lpszServerName || !*lpszServerName) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  if (dwService != INTERNET_SERVICE_FTP && dwService != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connect = std::make_shared<TConnectHandle>(root, lpszServerName, nServerPort, dwService,
                                                  dwFlags, dwContext);
  // Only credentials actually given overwrite the settings; a null user name or password leaves
  // that field as the new handle starts it.
  connect->UpdateSettings([&](THandleSettings& s) {
    if (lpszUserName) s.UserName = lpszUserName;
    if (lpszPassword) s.Password = lpszPassword;
  });
  // FTP logs in at once, so a refused login fails the connect and no handle is registered; an HTTP
  // connect does no network work here.
  if (dwService == INTERNET_SERVICE_FTP) {
    if (DWORD error = FtpLogin(*connect)) {
      SetLastError(error);
      return nullptr;
    }
  }
  HINTERNET handle = RegisterHandle(connect);
  // The created notice goes out after registration, so the callback receives the same handle value
  // the caller gets back.
  connect->Notify(INTERNET_STATUS_HANDLE_CREATED, &handle, sizeof(handle));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  // Unregistering first makes every later lookup of this handle fail, including a second close
  // made from the closing callback.
  auto object = UnregisterHandle(hInternet);
  if (!object) return FailWith(ERROR_INVALID_HANDLE);
  object->Notify(INTERNET_STATUS_HANDLE_CLOSING, &hInternet, sizeof(hInternet));
  // After the closing notice the object is marked closed and WakeAll is called on its root, while
  // the reference held here keeps the object alive until return.
  object->MarkClosed();
  object->Root().WakeAll();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                      LPDWORD lpdwNumberOfBytesRead) {
  // The count is zeroed first, so every failure, including a bad handle, reports no bytes read.
  if (lpdwNumberOfBytesRead) *lpdwNumberOfBytesRead = 0;
  auto object = LookupHandle(hFile);
  if (!object) return FALSE;
  TTransferHandle* handle = AsTransferHandle(*object);
  if (!handle) return FailWith(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  return ReadTransferHandle(*handle, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead);
}

BOOL InternetReadFileExA(HINTERNET hFile, LPINTERNET_BUFFERSA lpBuffersOut, DWORD dwFlags,
                         DWORD_PTR /*dwContext*/) {
  // The record must be exactly sizeof(INTERNET_BUFFERSA); dwBufferLength is taken as the size
  // asked for and then reset, so any failure reports 0 bytes.
  if (!lpBuffersOut || lpBuffersOut->dwStructSize != sizeof(INTERNET_BUFFERSA))
    return FailWith(ERROR_INVALID_PARAMETER);
  const DWORD size = lpBuffersOut->dwBufferLength;
  lpBuffersOut->dwBufferLength = 0;
  auto object = LookupHandle(hFile);
  if (!object) return FALSE;
  TTransferHandle* handle = AsTransferHandle(*object);
  if (!handle) return FailWith(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  DWORD read = 0;
  // IRF_NO_WAIT takes only bytes already held and never blocks; any other flags are ignored, and
  // the read then waits as InternetReadFile does.
  const BOOL ok = (dwFlags & IRF_NO_WAIT)
                      ? ReadHeldTransferHandle(*handle, lpBuffersOut->lpvBuffer, size, &read)
                      : ReadTransferHandle(*handle, lpBuffersOut->lpvBuffer, size, &read);
  lpBuffersOut->dwBufferLength = read;
  return ok;
}

DWORD InternetSetFilePointer(HINTERNET hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                             DWORD dwMoveMethod, DWORD_PTR /*dwContext*/) {
  // Failures return INVALID_SET_FILE_POINTER; a wrong handle kind also sets
  // ERROR_INTERNET_INCORRECT_HANDLE_TYPE, and the seek itself is left to SeekTransferHandle.
  auto object = LookupHandle(hFile);
  if (!object) return INVALID_SET_FILE_POINTER;
  TTransferHandle* handle = AsTransferHandle(*object);
  if (!handle) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return INVALID_SET_FILE_POINTER;
  }
  return SeekTransferHandle(*handle, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
}

BOOL InternetQueryOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                          LPDWORD lpdwBufferLength) {
  if (!lpdwBufferLength) return FailWith(ERROR_INVALID_PARAMETER);
  // Without a handle only the process-wide connection limits can be read; the argument to
  // GlobalMaxConnsPerServer picks the HTTP/1.0 limit.
  if (!hInternet) {
    switch (dwOption) {
      case INTERNET_OPTION_MAX_CONNS_PER_SERVER:
        return PutValue<DWORD>(GlobalMaxConnsPerServer(false), lpBuffer, lpdwBufferLength);
      case INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER:
        return PutValue<DWORD>(GlobalMaxConnsPerServer(true), lpBuffer, lpdwBufferLength);
      default:
        return FailWith(ERROR_INTERNET_INVALID_OPTION);
    }
  }
  auto object = LookupHandle(hInternet);
  if (!object) return FALSE;
  // A copy of the settings is read, so every option below comes from one snapshot even if another
  // thread updates the handle.
  const THandleSettings s = object->Settings();
  switch (dwOption) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      return PutValue<DWORD>(s.ConnectTimeoutMs, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_SEND_TIMEOUT:
      return PutValue<DWORD>(s.SendTimeoutMs, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      return PutValue<DWORD>(s.ReceiveTimeoutMs, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_HANDLE_TYPE:
      return PutValue<DWORD>(HandleType(*object), lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_USERNAME:
      return PutText(s.UserName, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_PASSWORD:
      return PutText(s.Password, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_PROXY_USERNAME:
      return PutText(s.ProxyUserName, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_PROXY_PASSWORD:
      return PutText(s.ProxyPassword, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_CONTEXT_VALUE:
      return PutValue<DWORD_PTR>(object->Context(), lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_SECURITY_FLAGS: {
      // Stored flags never hold SECURITY_FLAG_SECURE, because setting the option strips it; it is
      // added only for a request handle whose Secure() is true.
      DWORD flags = s.SecurityFlags;
      if (object->Kind() == THandleKind::HttpRequest &&
          static_cast<THttpRequest&>(*object).Secure())
        flags |= SECURITY_FLAG_SECURE;
      return PutValue<DWORD>(flags, lpBuffer, lpdwBufferLength);
    }
    case INTERNET_OPTION_URL:
      if (object->Kind() != THandleKind::HttpRequest)
        return FailWith(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      return PutText(static_cast<THttpRequest&>(*object).CurrentUrl, lpBuffer, lpdwBufferLength);
    case INTERNET_OPTION_CLIENT_CERT_CONTEXT: {
      const auto& bytes = object->ClientCertContext;
      // A null or too-small buffer reports the needed size with ERROR_INSUFFICIENT_BUFFER; a null
      // buffer fails this way even when no context is stored and the size is 0.
      if (!lpBuffer || *lpdwBufferLength < bytes.size()) {
        *lpdwBufferLength = static_cast<DWORD>(bytes.size());
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
      }
      if (!bytes.empty()) std::memcpy(lpBuffer, bytes.data(), bytes.size());
      *lpdwBufferLength = static_cast<DWORD>(bytes.size());
      return TRUE;
    }
    default:
      return FailWith(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                        DWORD dwBufferLength) {
  DWORD number = 0;
  // Without a handle only the two connection limits can be set, each from a DWORD above zero.
  if (!hInternet) {
    switch (dwOption) {
      case INTERNET_OPTION_MAX_CONNS_PER_SERVER:
      case INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER:
        if (!GetDword(lpBuffer, dwBufferLength, number))
          return FailWith(ERROR_INTERNET_BAD_OPTION_LENGTH);
        if (number == 0) return FailWith(ERROR_INVALID_PARAMETER);
        SetGlobalMaxConnsPerServer(dwOption == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, number);
        return TRUE;
      default:
        return FailWith(ERROR_INTERNET_INVALID_OPTION);
    }
  }
  auto object = LookupHandle(hInternet);
  if (!object) return FALSE;
  // Text options take dwBufferLength characters, or up to the NUL when it is 0.
  auto text = [&] {
    const char* chars = static_cast<const char*>(lpBuffer);
    if (!chars) return std::string();
    // For example, "abcd" with length 2 gives "ab", and an earlier NUL ends the text sooner
    // because strnlen stops there.
    return dwBufferLength ? std::string(chars, strnlen(chars, dwBufferLength)) : std::string(chars);
  };
  switch (dwOption) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_SECURITY_FLAGS:
    case INTERNET_OPTION_OPEN_AHEAD:
      if (!GetDword(lpBuffer, dwBufferLength, number))
        return FailWith(ERROR_INTERNET_BAD_OPTION_LENGTH);
      // OpenAhead is capped at TOpenAhead::MaxHeld, and SECURITY_FLAG_SECURE is removed from
      // security flags, so a query reports that bit only from the request itself.
      object->UpdateSettings([&](THandleSettings& s) {
        if (dwOption == INTERNET_OPTION_OPEN_AHEAD)
          s.OpenAhead = std::min<DWORD>(number, TOpenAhead::MaxHeld);
        else if (dwOption == INTERNET_OPTION_CONNECT_TIMEOUT)
          s.ConnectTimeoutMs = number;
        else if (dwOption == INTERNET_OPTION_SEND_TIMEOUT)
          s.SendTimeoutMs = number;
        else if (dwOption == INTERNET_OPTION_RECEIVE_TIMEOUT)
          s.ReceiveTimeoutMs = number;
        else
          s.SecurityFlags = number & ~SECURITY_FLAG_SECURE;
      });
      return TRUE;
    case INTERNET_OPTION_USERNAME:
    case INTERNET_OPTION_PASSWORD:
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
      // A null buffer stores empty text, which clears the field rather than failing.
      std::string value = text();
      object->UpdateSettings([&](THandleSettings& s) {
        if (dwOption == INTERNET_OPTION_USERNAME)
          s.UserName = value;
        else if (dwOption == INTERNET_OPTION_PASSWORD)
          s.Password = value;
        else if (dwOption == INTERNET_OPTION_PROXY_USERNAME)
          s.ProxyUserName = value;
        else
          s.ProxyPassword = value;
      });
      return TRUE;
    }
    case INTERNET_OPTION_CONTEXT_VALUE:
      // The context is read from the first sizeof(DWORD_PTR) bytes; a shorter or null buffer is
      // refused.
      if (!lpBuffer || dwBufferLength < sizeof(DWORD_PTR))
        return FailWith(ERROR_INTERNET_BAD_OPTION_LENGTH);
      object->SetContext(*static_cast<DWORD_PTR*>(lpBuffer));
      return TRUE;
    case INTERNET_OPTION_CLIENT_CERT_CONTEXT: {
      const auto* bytes = static_cast<const unsigned char*>(lpBuffer);
      // The bytes are stored as given; a null buffer stores nothing and clears any earlier
      // context, whatever the length.
      object->ClientCertContext.assign(bytes, bytes ? bytes + dwBufferLength : bytes);
      return TRUE;
    }
    case INTERNET_OPTION_HANDLE_TYPE:
    case INTERNET_OPTION_URL:
      return FailWith(ERROR_INTERNET_OPTION_NOT_SETTABLE);
    default:
      return FailWith(ERROR_INTERNET_INVALID_OPTION);
  }
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnCallback) {
  auto object = LookupHandle(hInternet);
  if (!object) return INTERNET_INVALID_STATUS_CALLBACK;
  // The result of SetCallback is passed back as it is; a bad handle gives
  // INTERNET_INVALID_STATUS_CALLBACK.
  return object->SetCallback(lpfnCallback);
}

namespace {

// A proxy variable of the environment is set: with the system's settings a transfer to any
// host but loopback may go through it (curl reads them), so none is connected to directly.
bool EnvironmentNamesProxy() {
  // Both spellings of each variable are checked, and a variable set to empty text counts as unset.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The scheme, host (without an IPv6 literal's brackets) and port of AUrl by InternetCrackUrlA;
// every part empty when it does not parse (the caller then sets its own last error).
TUrlOrigin CrackUrlOrigin(const char* AUrl) {
  // The parts are cracked into fixed stack buffers. The scheme is lowered so it can be compared
  // with "http" and "https", and the brackets come off an IPv6 host to match SplitUrlOrigin's
  // form.
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  char scheme[INTERNET_MAX_SCHEME_LENGTH];
  char host[INTERNET_MAX_HOST_NAME_LENGTH];
  parts.lpszScheme = scheme;
  parts.dwSchemeLength = sizeof scheme;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  TUrlOrigin origin;
  if (!InternetCrackUrlA(AUrl, 0, 0, &parts)) return origin;
  origin.Scheme = LowerAscii(scheme);
  origin.Host = host;
  if (origin.Host.size() >= 2 && origin.Host.front() == '[' && origin.Host.back() == ']')
    origin.Host = origin.Host.substr(1, origin.Host.size() - 2);
  origin.Port = parts.nPort;
  return origin;
}

// Resolves AHost (only a numeric address unless ANamesToo) and starts ACount connections to
// its first address; false when it did not resolve.
bool OpenAheadTo(const std::string& AHost, const std::string& APort, int ACount, bool ANamesToo) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = ANamesToo ? 0 : AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(AHost.c_str(), APort.c_str(), &hints, &found) != 0 || !found) return false;
  // Only the first address found receives connections; the list is freed only after Open returns,
  // since ai_addr points into it.
  OpenAhead().Open(found->ai_family, SOCK_STREAM, IPPROTO_TCP, found->ai_addr,
                   static_cast<socklen_t>(found->ai_addrlen), ACount);
  freeaddrinfo(found);
  return true;
}

}  // namespace

BOOL InternetOpenAheadA(LPCSTR lpszUrl, DWORD dwCount) {
  if (!lpszUrl || dwCount == 0) return FailWith(ERROR_INVALID_PARAMETER);
  // Read with the layer's own parser, not curl's: this runs while a program starts, before
  // libcurl need be loaded. A host read differently from curl only leaves the connections
  // unused, as they are handed out by the address curl connects to.
  const TUrlOrigin origin = CrackUrlOrigin(lpszUrl);
  if ((origin.Scheme != "http" && origin.Scheme != "https") || origin.Host.empty()) {
    return FailWith(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  }
  // Loopback targets are still opened ahead when a proxy variable is set; any other host then
  // fails with ERROR_NOT_SUPPORTED.
  if (!IsLoopbackHost(origin.Host) && EnvironmentNamesProxy()) {
    return FailWith(ERROR_NOT_SUPPORTED);
  }
  // The count is capped, so asking for 1000 when MaxHeld is smaller opens MaxHeld connections.
  const int count = static_cast<int>(std::min<DWORD>(dwCount, TOpenAhead::MaxHeld));
  const std::string port = std::to_string(origin.Port);
  // A numeric host is connected on the caller's thread, since resolving it needs no lookup.
  if (OpenAheadTo(origin.Host, port, count, false)) return TRUE;
  // A name may wait on the network to resolve: not on the caller's thread.
  try {
    // The thread copies host, port and count because the caller's locals end when this returns.
    // Its result is dropped, and the call reports TRUE even if the name later fails to resolve.
    std::thread([host = origin.Host, port, count] {
      OpenAheadTo(host, port, count, true);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the transfers connect themselves, as without this call.
  }
  return TRUE;
}

BOOL InternetSetCookieA(LPCSTR lpszUrl, LPCSTR lpszCookieName, LPCSTR lpszCookieData) {
  EnsureCurlInitialised();
  if (!lpszUrl || !lpszCookieData) return FailWith(ERROR_INVALID_PARAMETER);
  // A non-empty name makes the line "name=data", so name "a" with data "1; path=/" gives "a=1;
  // path=/"; otherwise the data is the whole Set-Cookie text.
  std::string line = lpszCookieName && *lpszCookieName
                         ? std::string(lpszCookieName) + "=" + lpszCookieData
                         : std::string(lpszCookieData);
  // A line the store rejects is reported as ERROR_INVALID_PARAMETER.
  if (!CookieStore().SetFromHeader(lpszUrl, line)) return FailWith(ERROR_INVALID_PARAMETER);
  return TRUE;
}

BOOL InternetGetCookieA(LPCSTR lpszUrl, LPCSTR /*lpszCookieName*/, LPSTR lpszCookieData,
                        LPDWORD lpdwSize) {
  EnsureCurlInitialised();
  if (!lpszUrl || !lpdwSize) return FailWith(ERROR_INVALID_PARAMETER);
  // The name argument is ignored: every cookie the store sends for the URL comes back in one
  // header value, and having none at all is ERROR_NO_MORE_ITEMS.
  std::string cookies = CookieStore().CookieHeader(lpszUrl);
  if (cookies.empty()) return FailWith(ERROR_NO_MORE_ITEMS);
  // needed counts the terminating NUL, so "a=1" needs 4. A null buffer gets 4 with TRUE, a smaller
  // buffer gets 4 with ERROR_INSUFFICIENT_BUFFER, and a successful copy leaves 3, the length
  // without the NUL.
  DWORD needed = static_cast<DWORD>(cookies.size() + 1);
  if (!lpszCookieData) {
    *lpdwSize = needed;
    return TRUE;
  }
  if (*lpdwSize < needed) {
    *lpdwSize = needed;
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(lpszCookieData, cookies.c_str(), needed);
  *lpdwSize = needed - 1;
  return TRUE;
}

DWORD InternetErrorDlg(LPVOID, HINTERNET, DWORD, DWORD, LPVOID*) {
  // No dialog is shown: every call answers ERROR_CANCELLED and ignores its arguments.
  return ERROR_CANCELLED;
}
