/*
 * Fetches small checksum lists once per URL and shares each result among threads. On the first
 * request for a URL, Get stores a shared_future under the lock. It then runs the fetch outside the
 * lock and fulfils the promise, and later callers for that URL wait on the same future.
 * FetchSmallResource is the default fetch through the WinINet layer. TInternetHandle closes each
 * handle, in reverse order of opening as the scopes end, and ReadAll bounds the body's size.
 */
#include "engine/manager/sidecar_cache.h"

#include "engine/foundation/url_parser.h"
#include "platform/internet/wininet.h"
#include "platform/rtl/percent_encoding.h"

namespace {

// Closes an internet-layer handle when it goes out of scope.
class TInternetHandle {
 public:
  explicit TInternetHandle(HINTERNET AHandle) : FHandle(AHandle) {}
  ~TInternetHandle() {
    if (FHandle) InternetCloseHandle(FHandle);
  }
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  HINTERNET Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

 private:
  HINTERNET FHandle;
};

std::optional<std::string> ReadAll(HINTERNET AFile, std::int64_t AMaxBytes) {
  std::string text;
  char buffer[16384];
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(AFile, buffer, sizeof(buffer), &read)) return std::nullopt;
    if (read == 0) return text;
    // A body that would pass AMaxBytes gives nothing rather than a cut list. With a 4 MiB limit, a
    // body of exactly 4 MiB is returned but one byte more is refused.
    if (static_cast<std::int64_t>(text.size() + read) > AMaxBytes) return std::nullopt;
    text.append(buffer, read);
  }
}

}  // namespace

std::optional<std::string> FetchSmallResource(const std::string& AURL, int ATimeOut,
                                              std::int64_t AMaxBytes, int* AStatus) {
  if (AStatus) *AStatus = 0;
  TclUrlParser parser;
  if (parser.Parse(AURL).empty()) return std::nullopt;
  const TclUrlType type = parser.UrlType();
  if (type != utHTTP && type != utHTTPS && type != utFTP) return std::nullopt;

  TInternetHandle root(InternetOpenA("Quillet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!root) return std::nullopt;
  // A negative time-out becomes 0; the same value applies to connecting and to each receive.
  DWORD timeOut = static_cast<DWORD>(ATimeOut > 0 ? ATimeOut : 0);
  InternetSetOptionA(root.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeOut, sizeof(timeOut));
  InternetSetOptionA(root.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeOut, sizeof(timeOut));

  const DWORD service = type == utFTP ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP;
  // The URL's user name and password go to the connection; an empty one is passed as null, not as
  // an empty string.
  const char* user = parser.UserName().empty() ? nullptr : parser.UserName().c_str();
  const char* password = parser.Password().empty() ? nullptr : parser.Password().c_str();
  TInternetHandle connect(InternetConnectA(root.Get(), parser.Host().c_str(),
                                           static_cast<INTERNET_PORT>(parser.Port()), user,
                                           password, service, 0, 0));
  if (!connect) return std::nullopt;

  if (type == utFTP) {
    const std::optional<std::string> path =
        PercentDecode(parser.Urlpath(), {.KeepEncodedNul = true});
    // An FTP path that cannot be percent-decoded gives nothing.
    if (!path) return std::nullopt;
    TInternetHandle file(
        FtpOpenFileA(connect.Get(), path->c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    if (!file) return std::nullopt;
    return ReadAll(file.Get(), AMaxBytes);
  }

  // INTERNET_FLAG_RELOAD asks the server rather than the local cache; HTTPS adds
  // INTERNET_FLAG_SECURE.
  DWORD flags = INTERNET_FLAG_RELOAD;
  if (type == utHTTPS) flags |= INTERNET_FLAG_SECURE;
  const std::string object = parser.Urlpath() + parser.Extra();
  TInternetHandle request(
      HttpOpenRequestA(connect.Get(), "GET", object.c_str(), nullptr, nullptr, nullptr, flags, 0));
  if (!request || !HttpSendRequestA(request.Get(), nullptr, 0, nullptr, 0)) return std::nullopt;
  DWORD status = 0;
  DWORD length = sizeof(status);
  if (!HttpQueryInfoA(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                      &length, nullptr)) {
    return std::nullopt;
  }
  // The status is reported before the 200 check, so the caller sees 503 or 429 even though no text
  // is returned.
  if (AStatus) *AStatus = static_cast<int>(status);
  if (status != 200) return std::nullopt;
  return ReadAll(request.Get(), AMaxBytes);
}

TclSidecarCache::TclSidecarCache() = default;

void TclSidecarCache::SetFetch(TFetch AFetch) {
  std::lock_guard<std::mutex> lock(FLock);
  FFetch = std::move(AFetch);
}

void TclSidecarCache::SetTimeOut(int AMilliseconds) {
  std::lock_guard<std::mutex> lock(FLock);
  FTimeOut = AMilliseconds;
}

std::optional<std::string> TclSidecarCache::Get(const std::string& AURL) {
  std::promise<std::optional<std::string>> promise;
  std::shared_future<std::optional<std::string>> held;
  TFetch fetch;
  int timeOut = 0;
  bool fetchHere = false;
  // Refusal is kept per server, not per URL, so one 503 stops the lists on every path of that
  // server.
  const std::string server = ServerKeyOf(AURL);
  {
    std::lock_guard<std::mutex> lock(FLock);
    // A refused server's lists never enter FLists, so FetchCount does not count them.
    if (FRefusedServers.count(server)) return std::nullopt;
    if (const auto it = FLists.find(AURL); it != FLists.end()) {
      held = it->second;
    } else {
      // The future is stored before the fetch begins, so a second caller of the same URL finds it
      // and waits instead of fetching.
      held = promise.get_future().share();
      FLists.emplace(AURL, held);
      fetch = FFetch;
      timeOut = FTimeOut;
      fetchHere = true;
    }
  }
  // Another caller's fetch of the URL is waited for outside the lock.
  if (!fetchHere) return held.get();
  std::optional<std::string> text;
  try {
    // A fetch given to SetFetch replaces the default completely, and then no server is marked as
    // refused; the fetch and the time-out were copied under the lock.
    if (fetch) {
      text = fetch(AURL);
    } else {
      int status = 0;
      text = FetchSmallResource(AURL, timeOut, MaxListSize, &status);
      if (status == 503 || status == 429) {
        std::lock_guard<std::mutex> lock(FLock);
        FRefusedServers.insert(server);
      }
    }
  } catch (const std::exception&) {
    // A list that cannot be had is no digest, never a failure of the download.
  }
  // The promise is also fulfilled after a caught exception, so waiting callers get nothing instead
  // of blocking.
  promise.set_value(text);
  return text;
}

int TclSidecarCache::FetchCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  // Every URL entered in FLists counts, including failed fetches and fetches still running.
  return static_cast<int>(FLists.size());
}
