/*
 * Runs one HTTP send over curl as a series of exchanges. Send clears the request's response state,
 * Prepare configures the reused easy handle for a URL, and the transfer is driven until the header
 * path (OnHeaderLine, then CompleteHeaderBlock) marks final headers. Redirects are not left to
 * curl. An exchange that ends without final headers is either a proxy's refusal of a CONNECT,
 * which becomes the response, or a redirect, for which NextExchange picks the next URL and method
 * before Prepare runs again. Each Prepare decides per target whether server credentials,
 * Authorization and Cookie travel, and keys the connection by the same decision.
 */
#include "platform/internet/internal/http_exchange.h"

#include <strings.h>

#include "platform/internet/internal/cookie_store.h"
#include "platform/internet/internal/http_request_handle.h"
#include "platform/rtl/text_trim.h"

namespace {

// Up to 10 redirects are followed per send; the 11th fails with ERROR_HTTP_REDIRECT_FAILED.
constexpr int MaxRedirects = 10;

bool SameName(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Each challenge's leading scheme word, matched without case, sets one curl bit; unknown schemes
// add nothing, and a result of 0 later falls back to CURLAUTH_ANY.
unsigned long AuthSchemes(const std::vector<std::string>& challenges) {
  unsigned long schemes = 0;
  for (const auto& c : challenges) {
    if (strncasecmp(c.c_str(), "basic", 5) == 0)
      schemes |= CURLAUTH_BASIC;
    else if (strncasecmp(c.c_str(), "digest", 6) == 0)
      schemes |= CURLAUTH_DIGEST;
    else if (strncasecmp(c.c_str(), "ntlm", 4) == 0)
      schemes |= CURLAUTH_NTLM;
    else if (strncasecmp(c.c_str(), "negotiate", 9) == 0)
      schemes |= CURLAUTH_NEGOTIATE;
  }
  return schemes;
}

std::string HostForUrl(const std::string& host) {
  // A host with a colon is an IPv6 literal and is bracketed unless it already is: "::1" becomes
  // "[::1]", so the port separator stays unambiguous.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

// The URL the request was opened for.
std::string OpenedUrl(const THttpRequest& req) {
  return std::string(req.Secure() ? "https://" : "http://") + HostForUrl(req.Connect().Server) +
         ":" + std::to_string(req.OriginPort()) + req.EscapedObjectName();
}

// With the system's settings, curl takes the proxy from the environment; loopback hosts are
// always reached directly.
bool UsesEnvironmentProxy(const TRootHandle& root, const TUrlOrigin& target) {
  return root.AccessType() == INTERNET_OPEN_TYPE_PRECONFIG && !IsLoopbackHost(target.Host);
}

}  // namespace

// curl only holds pointers to these lists, so they must live as long as the handle may use them.
THttpExchange::~THttpExchange() {
  curl_slist_free_all(FCurlHeaders);
  curl_slist_free_all(FCurlProxyHeaders);
}

DWORD THttpExchange::Send() {
  ResetForSend();
  TTransfer& t = *FRequest.Transfer;
  // This is a copy because a redirect may turn it into GET while FRequest.Verb stays as the caller
  // set it.
  std::string method = FRequest.Verb;
  Prepare(OpenedUrl(FRequest), method);
  FRequest.Notify(INTERNET_STATUS_SENDING_REQUEST, nullptr, 0);
  t.Start();
  for (;;) {
    // Drive gets a lambda reading FFinalHeaders, which the header callbacks set while it runs.
    if (DWORD error = t.Drive([&] { return FFinalHeaders; })) {
      t.Stop();
      return error;
    }
    // On final headers the loop leaves without Stop, so the transfer stays started for the body.
    if (FFinalHeaders) break;
    // The exchange ended without final headers: a failure or a redirect to follow.
    if (t.Result() != CURLE_OK) {
      // A refused CONNECT, such as a 407 from the proxy, becomes the response rather than an
      // error.
      if (TakeProxyRefusal()) break;
      DWORD error = t.MapResult(t.Result());
      t.Stop();
      return error;
    }
    std::string next;
    if (DWORD error = NextExchange(method, next)) {
      t.Stop();
      return error;
    }
    // The size counts the terminating null; the notice goes out before the old exchange is
    // stopped.
    FRequest.Notify(INTERNET_STATUS_REDIRECT, next.c_str(), static_cast<DWORD>(next.size() + 1));
    t.Stop();
    Prepare(next, method);
    t.Start();
  }
  DWORD size = static_cast<DWORD>(FRequest.StatusLine.size());
  FRequest.Notify(INTERNET_STATUS_RESPONSE_RECEIVED, &size, sizeof(size));
  return 0;
}

DWORD THttpExchange::NextExchange(std::string& AMethod, std::string& AUrl) {
  TTransfer& t = *FRequest.Transfer;
  char* location = nullptr;
  curl_easy_getinfo(t.Easy(), CURLINFO_REDIRECT_URL, &location);
  // Only a redirect that CompleteHeaderBlock chose to follow continues the send; any other clean
  // end without final headers is an invalid response.
  if (!FFollowRedirect || !location) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  if (++FRedirects > MaxRedirects) return ERROR_HTTP_REDIRECT_FAILED;
  AUrl = location;
  const std::string scheme = SplitUrlOrigin(AUrl).Scheme;
  // A Location with another scheme, such as ftp, is refused.
  if (scheme != "http" && scheme != "https") return ERROR_HTTP_REDIRECT_FAILED;
  long code = 0;
  curl_easy_getinfo(t.Easy(), CURLINFO_RESPONSE_CODE, &code);
  // 303 turns every method but HEAD into GET, and 301/302 turn only POST into GET; 307/308 keep
  // method and body. Once the method is GET the body is dropped, so POST, then 302, then GET sends
  // no body.
  if (code == 303 && AMethod != "HEAD") AMethod = "GET";
  if ((code == 301 || code == 302) && AMethod == "POST") AMethod = "GET";
  if (AMethod == "GET") FRequest.Body.clear();
  return 0;
}

void THttpExchange::ResetForSend() {
  TTransfer& t = *FRequest.Transfer;
  // An earlier response with only a short rest unread is read to its end quietly before the
  // transfer stops.
  if (t.Started() && !t.Done() && FRequest.HaveResponse && FRequest.ShortRestLeft())
    t.FinishQuietly();
  t.Stop();
  FRequest.HaveResponse = false;
  FRequest.StatusCode = 0;
  FRequest.StatusLine.clear();
  FRequest.ResponseHeaders.clear();
  FRequest.SeekPending = false;
  FRequest.SeekPosition = 0;
  // The redirect count and the secure flag are per send.
  FRedirects = 0;
  FWentSecure = false;
}

void THttpExchange::Prepare(const std::string& AUrl, const std::string& AMethod) {
  const TUrlOrigin target = SplitUrlOrigin(AUrl);
  // Read once: another thread may change the handle's settings meanwhile.
  const THandleSettings settings = FRequest.Settings();
  FRequest.CurrentUrl = AUrl;
  SetRequestOptions(AUrl, settings);
  SetMethod(AMethod);
  // This must come before SetHeaders, SetCredentials and SetConnectionKey, which all use its
  // answer. SetProxy must come before SetHeaders and ResetBlocks, whose proxy handling depends on
  // the proxy it returns.
  const bool toOrigin = CredentialsGoToTarget(target);
  const std::string proxy = SetProxy(target);
  SetHeaders(AUrl, !proxy.empty(), toOrigin);
  SetCredentials(settings, toOrigin);
  SetConnectionKey(settings, target, proxy, toOrigin);
  ResetBlocks(target, proxy);
}

void THttpExchange::SetRequestOptions(const std::string& AUrl, const THandleSettings& ASettings) {
  CURL* easy = FRequest.Transfer->Easy();
  const TRootHandle& root = FRequest.Root();
  FRequest.Transfer->ApplyCommonOptions(ASettings);
  curl_easy_setopt(easy, CURLOPT_URL, AUrl.c_str());
  // Redirects are followed here, one exchange each, so that every exchange gets its own
  // credentials, cookies and connection key.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The body is passed on as received, still encoded.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
  // Dot segments in the path are sent unchanged.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   FRequest.Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // An empty agent or referrer clears the option instead of sending an empty header.
  curl_easy_setopt(easy, CURLOPT_USERAGENT, root.Agent().empty() ? nullptr : root.Agent().c_str());
  curl_easy_setopt(easy, CURLOPT_REFERER,
                   FRequest.Referrer.empty() ? nullptr : FRequest.Referrer.c_str());
}

void THttpExchange::SetMethod(const std::string& AMethod) {
  CURL* easy = FRequest.Transfer->Easy();
  const std::vector<char>& body = FRequest.Body;
  // The easy handle is reused across redirects and sends, so every method option is reset first,
  // with GET as the base.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (AMethod == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (AMethod == "POST" || !body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    if (AMethod != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, AMethod.c_str());
  } else if (AMethod != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, AMethod.c_str());
  }
}

bool THttpExchange::CredentialsGoToTarget(const TUrlOrigin& ATarget) {
  // A credential belongs to an origin (scheme, host, port): the server's go only to the
  // origin the request was opened for, and never over plain HTTP once an exchange of this
  // send went over HTTPS; the proxy's go only to the proxy.
  if (ATarget.Scheme == "https") FWentSecure = true;
  const TUrlOrigin origin{FRequest.Secure() ? "https" : "http", FRequest.Connect().Server,
                          FRequest.OriginPort()};
  return CredentialsGoTo(origin, FWentSecure, ATarget);
}

std::string THttpExchange::SetProxy(const TUrlOrigin& ATarget) {
  CURL* easy = FRequest.Transfer->Easy();
  const TRootHandle& root = FRequest.Root();
  // With the environment's proxy no name is returned, so FTunneling stays false and
  // Proxy-Authorization is not sent.
  if (UsesEnvironmentProxy(root, ATarget)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, nullptr);  // curl reads the environment's variables
    return "";
  }
  std::string proxy;
  if (root.AccessType() == INTERNET_OPEN_TYPE_PROXY)
    proxy = root.Proxies().ProxyFor(ATarget.Scheme, ATarget.Host);
  // An empty string turns proxies off in curl, including those from environment variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  return proxy;
}

void THttpExchange::SetHeaders(const std::string& AUrl, bool AToProxy, bool AToOrigin) {
  CURL* easy = FRequest.Transfer->Easy();
  curl_slist_free_all(FCurlHeaders);
  FCurlHeaders = nullptr;
  curl_slist_free_all(FCurlProxyHeaders);
  FCurlProxyHeaders = nullptr;
  bool haveAccept = false, haveCookie = false;
  for (const auto& [name, value] : FRequest.RequestHeaders) {
    const std::string line = name + ": " + value;
    if (SameName(name, "Proxy-Authorization")) {
      if (AToProxy) FCurlProxyHeaders = curl_slist_append(FCurlProxyHeaders, line.c_str());
      continue;
    }
    if (!AToOrigin && (SameName(name, "Authorization") || SameName(name, "Cookie"))) continue;
    haveAccept |= SameName(name, "Accept");
    haveCookie |= SameName(name, "Cookie");
    FCurlHeaders = curl_slist_append(FCurlHeaders, line.c_str());
  }
  if (!haveAccept && !FRequest.Accept.empty())
    FCurlHeaders = curl_slist_append(FCurlHeaders, ("Accept: " + FRequest.Accept).c_str());
  // The stored cookies are looked up for AUrl, so each redirect target gets its own.
  if (!haveCookie && !(FRequest.Flags & INTERNET_FLAG_NO_COOKIES)) {
    std::string cookies = CookieStore().CookieHeader(AUrl);
    if (!cookies.empty())
      FCurlHeaders = curl_slist_append(FCurlHeaders, ("Cookie: " + cookies).c_str());
  }
  // An empty Expect header keeps curl from sending "Expect: 100-continue" before the body.
  if (!FRequest.Body.empty()) FCurlHeaders = curl_slist_append(FCurlHeaders, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, FCurlHeaders);
  // With separate headers, the server's list never goes into the CONNECT request, and the proxy
  // list goes only there.
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, FCurlProxyHeaders);
}

void THttpExchange::SetCredentials(const THandleSettings& ASettings, bool AToOrigin) {
  CURL* easy = FRequest.Transfer->Easy();
  if (AToOrigin && (!ASettings.UserName.empty() || !ASettings.Password.empty())) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, ASettings.UserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, ASettings.Password.c_str());
    // The schemes learnt from the last 401 narrow the choice; none learnt allows any scheme.
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH,
                     FRequest.ServerAuthSchemes ? FRequest.ServerAuthSchemes : CURLAUTH_ANY);
  } else {
    curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }
  // Proxy credentials do not depend on AToOrigin: they reach only the proxy.
  if (!ASettings.ProxyUserName.empty() || !ASettings.ProxyPassword.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, ASettings.ProxyUserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, ASettings.ProxyPassword.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                     FRequest.ProxyAuthSchemes ? FRequest.ProxyAuthSchemes : CURLAUTH_ANY);
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, nullptr);
  }
}

void THttpExchange::SetConnectionKey(const THandleSettings& ASettings, const TUrlOrigin& ATarget,
                                     const std::string& AProxy, bool AToOrigin) {
  TConnectionKey key;
  key.Scheme = ATarget.Scheme;
  key.Host = ATarget.Host;
  key.Port = ATarget.Port;
  // "*env" keeps connections made through the environment's proxy apart from direct ones and from
  // explicit proxies. Server credentials enter the key only when they are sent.
  key.Proxy = UsesEnvironmentProxy(FRequest.Root(), ATarget) ? "*env" : AProxy;
  key.CaFile = FRequest.Root().CaFile();
  key.ProxyUserName = ASettings.ProxyUserName;
  key.ProxyPassword = ASettings.ProxyPassword;
  if (AToOrigin) {
    key.UserName = ASettings.UserName;
    key.Password = ASettings.Password;
  }
  FRequest.Transfer->SetConnectionKey(key);
}

void THttpExchange::ResetBlocks(const TUrlOrigin& ATarget, const std::string& AProxy) {
  FPartStatusLine.clear();
  FPartHeaders.clear();
  // Only HTTPS through an explicit proxy tunnels, where the proxy's reply to CONNECT arrives as
  // the first header block.
  FTunneling = !AProxy.empty() && ATarget.Scheme == "https";
  FTunnelStatusLine.clear();
  FTunnelHeaders.clear();
  FFinalHeaders = false;
  FFollowRedirect = false;
}

void THttpExchange::OnHeaderLine(std::string_view ALine) {
  if (IsStatusLine(ALine)) {
    // On a reused connection the tunnel already exists and no CONNECT reply comes, so this block
    // is the server's.
    if (FTunneling && !OnNewConnection()) FTunneling = false;
    FPartStatusLine = TrimBlanks(ALine);
    FPartHeaders.clear();
    return;
  }
  // After final headers, lines such as trailers are ignored; after a redirect is chosen, the rest
  // of that response is ignored too.
  if (FFinalHeaders || FFollowRedirect) return;  // trailers, or a redirect's leftovers
  if (TrimBlanks(ALine).empty()) {
    CompleteHeaderBlock();
    return;
  }
  FPartHeaders.TakeReceivedLine(ALine);
}

void THttpExchange::CompleteHeaderBlock() {
  // A blank line before any status line is ignored.
  if (FPartStatusLine.empty()) return;
  const int code = StatusCodeOf(FPartStatusLine);
  if (FTunneling) {
    // A 2xx reply to CONNECT means the tunnel is up and the next block is the server's. A 3xx or
    // higher reply is kept for TakeProxyRefusal, and a 1xx is dropped.
    if (code >= 200 && code < 300) {
      FTunneling = false;
    } else if (code >= 300) {
      FTunnelStatusLine = std::move(FPartStatusLine);
      FTunnelHeaders = std::move(FPartHeaders);
    }
    FPartStatusLine.clear();
    FPartHeaders.clear();
    return;
  }
  // 101 counts as final; every other 1xx is an interim reply and is dropped.
  if (code >= 100 && code < 200 && code != 101) {
    FPartStatusLine.clear();
    FPartHeaders.clear();
    return;
  }
  // Cookies are stored from every non-interim block, redirects included, for the URL of that
  // exchange.
  if (!(FRequest.Flags & INTERNET_FLAG_NO_COOKIES)) {
    for (const auto& value : FPartHeaders.Find("Set-Cookie"))
      CookieStore().SetFromHeader(FRequest.CurrentUrl, value);
  }
  if (code == 401) FRequest.ServerAuthSchemes = AuthSchemes(FPartHeaders.Find("WWW-Authenticate"));
  if (code == 407) FRequest.ProxyAuthSchemes = AuthSchemes(FPartHeaders.Find("Proxy-Authenticate"));
  // A redirect status without Location, e.g. a 302 with none, becomes the final response;
  // otherwise its body is discarded.
  if (IsRedirect(code) && !(FRequest.Flags & INTERNET_FLAG_NO_AUTO_REDIRECT) &&
      !FPartHeaders.Find("Location").empty()) {
    FFollowRedirect = true;
    FRequest.Transfer->SetDiscardBody(true);
    return;
  }
  FFinalHeaders = true;
  FRequest.HaveResponse = true;
  FRequest.StatusLine = FPartStatusLine;
  FRequest.StatusCode = code;
  FRequest.ResponseHeaders = std::move(FPartHeaders);
  FPartHeaders.clear();
}

bool THttpExchange::OnNewConnection() const {
  // One kept from an earlier exchange to an HTTPS server through a proxy is an established
  // tunnel: no answer to a CONNECT precedes the server's headers on it.
  long connects = 0;
  curl_easy_getinfo(FRequest.Transfer->Easy(), CURLINFO_NUM_CONNECTS, &connects);
  // A count of 0 means the last exchange reused a connection.
  return connects > 0;
}

bool THttpExchange::TakeProxyRefusal() {
  long connectCode = 0;
  curl_easy_getinfo(FRequest.Transfer->Easy(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
  // A code below 300, including 0 when no CONNECT reply came, is no refusal.
  if (connectCode < 300) return false;
  FRequest.ResponseHeaders = std::move(FTunnelHeaders);
  FRequest.StatusCode = static_cast<int>(connectCode);
  FRequest.StatusLine =
      FTunnelStatusLine.empty() ? "HTTP/1.1 " + std::to_string(connectCode) : FTunnelStatusLine;
  if (connectCode == 407)
    FRequest.ProxyAuthSchemes = AuthSchemes(FRequest.ResponseHeaders.Find("Proxy-Authenticate"));
  FRequest.HaveResponse = true;
  FFinalHeaders = true;
  return true;
}
