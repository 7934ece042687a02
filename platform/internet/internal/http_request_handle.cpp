#include "platform/internet/internal/http_request_handle.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/internet/internal/cookie_store.h"
#include "platform/internet/internal/url_origin.h"
#include "platform/rtl/percent_encoding.h"

namespace {

constexpr int kMaxRedirects = 10;
// A previous response with at most this much body left is read to its end before the next
// send, so that its connection can be reused.
constexpr std::uint64_t kDrainLimit = 64 * 1024;

bool SameName(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return std::string(s.substr(b, e - b));
}

// Names of the header query levels; empty where a level is not a plain header.
const char* const kHeaderNames[] = {"MIME-Version",
                                    "Content-Type",
                                    "Content-Transfer-Encoding",
                                    "Content-ID",
                                    "Content-Description",
                                    "Content-Length",
                                    "Content-Language",
                                    "Allow",
                                    "Public",
                                    "Date",
                                    "Expires",
                                    "Last-Modified",
                                    "Message-ID",
                                    "URI",
                                    "Derived-From",
                                    "Cost",
                                    "Link",
                                    "Pragma",
                                    "",
                                    "",
                                    "",
                                    "",
                                    "",
                                    "Connection",
                                    "Accept",
                                    "Accept-Charset",
                                    "Accept-Encoding",
                                    "Accept-Language",
                                    "Authorization",
                                    "Content-Encoding",
                                    "Forwarded",
                                    "From",
                                    "If-Modified-Since",
                                    "Location",
                                    "Orig-URI",
                                    "Referer",
                                    "Retry-After",
                                    "Server",
                                    "Title",
                                    "User-Agent",
                                    "WWW-Authenticate",
                                    "Proxy-Authenticate",
                                    "Accept-Ranges",
                                    "Set-Cookie",
                                    "Cookie",
                                    "",
                                    "Refresh",
                                    "Content-Disposition",
                                    "Age",
                                    "Cache-Control",
                                    "Content-Base",
                                    "Content-Location",
                                    "Content-MD5",
                                    "Content-Range",
                                    "ETag",
                                    "Host",
                                    "If-Match",
                                    "If-None-Match",
                                    "If-Range",
                                    "If-Unmodified-Since",
                                    "Max-Forwards",
                                    "Proxy-Authorization",
                                    "Range",
                                    "Transfer-Encoding",
                                    "Upgrade",
                                    "Vary",
                                    "Via",
                                    "Warning"};

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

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

// Escapes the bytes curl's URL parser refuses in a path: blanks, controls, 8-bit bytes and
// the few characters that would end the path.
std::string EscapeObjectName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}#", c)) {
      AppendPercentEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

std::string HostForUrl(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

std::string BuildUrl(const THttpRequest& req) {
  const TConnectHandle& c = req.Connect();
  INTERNET_PORT port =
      c.Port ? c.Port : (req.Secure() ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  return std::string(req.Secure() ? "https://" : "http://") + HostForUrl(c.Server) + ":" +
         std::to_string(port) + EscapeObjectName(req.ObjectName);
}

// Sets the options of one exchange (the first, or a redirect's) for the given URL.
void PrepareExchange(THttpRequest& req, const std::string& url, const std::string& method) {
  CURL* easy = req.Transfer->Easy();
  const THandleSettings settings = req.Settings();
  TRootHandle& root = req.Root();
  const TUrlOrigin target = SplitUrlOrigin(url);
  req.CurrentUrl = url;

  req.Transfer->ApplyCommonOptions(settings);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   req.Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, root.Agent().empty() ? nullptr : root.Agent().c_str());
  curl_easy_setopt(easy, CURLOPT_REFERER, req.Referrer.empty() ? nullptr : req.Referrer.c_str());

  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || !req.Body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.Body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // A credential belongs to an origin (scheme, host, port): the server's go only to the
  // origin the request was opened for, and never over plain HTTP once an exchange of this
  // send went over HTTPS; the proxy's go only to the proxy.
  const TConnectHandle& c = req.Connect();
  const long originPort =
      c.Port ? c.Port : (req.Secure() ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  if (target.Scheme == "https") req.WentSecure = true;
  const bool toOrigin = CredentialsGoTo({req.Secure() ? "https" : "http", c.Server, originPort},
                                        req.WentSecure, target);
  std::string proxy;
  if (root.AccessType() == INTERNET_OPEN_TYPE_PRECONFIG && !IsLoopbackHost(target.Host)) {
    // The environment's proxy variables, as curl reads them.
    curl_easy_setopt(easy, CURLOPT_PROXY, nullptr);
  } else {
    if (root.AccessType() == INTERNET_OPEN_TYPE_PROXY)
      proxy = root.Proxies().ProxyFor(target.Scheme, target.Host);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  }

  curl_slist_free_all(req.CurlHeaders);
  req.CurlHeaders = nullptr;
  curl_slist_free_all(req.CurlProxyHeaders);
  req.CurlProxyHeaders = nullptr;
  bool haveAccept = false, haveCookie = false;
  for (const auto& [name, value] : req.RequestHeaders) {
    const std::string line = name + ": " + value;
    if (SameName(name, "Proxy-Authorization")) {
      if (!proxy.empty())
        req.CurlProxyHeaders = curl_slist_append(req.CurlProxyHeaders, line.c_str());
      continue;
    }
    if (!toOrigin && (SameName(name, "Authorization") || SameName(name, "Cookie"))) continue;
    haveAccept |= SameName(name, "Accept");
    haveCookie |= SameName(name, "Cookie");
    req.CurlHeaders = curl_slist_append(req.CurlHeaders, line.c_str());
  }
  if (!haveAccept && !req.Accept.empty())
    req.CurlHeaders = curl_slist_append(req.CurlHeaders, ("Accept: " + req.Accept).c_str());
  if (!haveCookie && !(req.Flags & INTERNET_FLAG_NO_COOKIES)) {
    std::string cookies = CookieStore().CookieHeader(url);
    if (!cookies.empty())
      req.CurlHeaders = curl_slist_append(req.CurlHeaders, ("Cookie: " + cookies).c_str());
  }
  if (!req.Body.empty()) req.CurlHeaders = curl_slist_append(req.CurlHeaders, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, req.CurlHeaders);
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, req.CurlProxyHeaders);

  if (toOrigin && (!settings.UserName.empty() || !settings.Password.empty())) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, settings.UserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.Password.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH,
                     req.ServerAuthSchemes ? req.ServerAuthSchemes : CURLAUTH_ANY);
  } else {
    curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }

  if (!settings.ProxyUserName.empty() || !settings.ProxyPassword.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, settings.ProxyUserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, settings.ProxyPassword.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                     req.ProxyAuthSchemes ? req.ProxyAuthSchemes : CURLAUTH_ANY);
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, nullptr);
  }

  TConnectionKey key;
  key.Scheme = target.Scheme;
  key.Host = target.Host;
  key.Port = target.Port;
  key.Proxy = proxy;
  key.CaFile = root.CaFile();
  if (root.AccessType() == INTERNET_OPEN_TYPE_PRECONFIG && !IsLoopbackHost(target.Host))
    key.Proxy = "*env";
  key.ProxyUserName = settings.ProxyUserName;
  key.ProxyPassword = settings.ProxyPassword;
  if (toOrigin) {
    key.UserName = settings.UserName;
    key.Password = settings.Password;
  }
  req.Transfer->SetConnectionKey(key);

  req.PartStatusLine.clear();
  req.PartHeaders.clear();
  req.Tunneling = !proxy.empty() && target.Scheme == "https";
  req.TunnelStatusLine.clear();
  req.TunnelHeaders.clear();
  req.FinalHeaders = false;
  req.FollowRedirect = false;
}

void CompleteHeaderBlock(THttpRequest& req) {
  if (req.PartStatusLine.empty()) return;
  const char* space = std::strchr(req.PartStatusLine.c_str(), ' ');
  int code = space ? std::atoi(space + 1) : 0;
  if (req.Tunneling) {
    if (code >= 200 && code < 300) {
      req.Tunneling = false;
    } else if (code >= 300) {
      req.TunnelStatusLine = std::move(req.PartStatusLine);
      req.TunnelHeaders = std::move(req.PartHeaders);
    }
    req.PartStatusLine.clear();
    req.PartHeaders.clear();
    return;
  }
  if (code >= 100 && code < 200 && code != 101) {
    req.PartStatusLine.clear();
    req.PartHeaders.clear();
    return;
  }
  if (!(req.Flags & INTERNET_FLAG_NO_COOKIES)) {
    for (const auto& value : FindHeaders(req.PartHeaders, "Set-Cookie"))
      CookieStore().SetFromHeader(req.CurrentUrl, value);
  }
  if (code == 401)
    req.ServerAuthSchemes = AuthSchemes(FindHeaders(req.PartHeaders, "WWW-Authenticate"));
  if (code == 407)
    req.ProxyAuthSchemes = AuthSchemes(FindHeaders(req.PartHeaders, "Proxy-Authenticate"));
  if (IsRedirect(code) && !(req.Flags & INTERNET_FLAG_NO_AUTO_REDIRECT) &&
      !FindHeaders(req.PartHeaders, "Location").empty()) {
    req.FollowRedirect = true;
    req.Transfer->SetDiscardBody(true);
    return;
  }
  req.FinalHeaders = true;
  req.HaveResponse = true;
  req.StatusLine = req.PartStatusLine;
  req.StatusCode = code;
  req.ResponseHeaders = std::move(req.PartHeaders);
  req.PartHeaders.clear();
}

// Whether the exchange opened a connection of its own. One kept from an earlier exchange to
// an HTTPS server through a proxy is an established tunnel: no answer to a CONNECT precedes
// the server's headers on it.
bool OnNewConnection(const THttpRequest& req) {
  long connects = 0;
  curl_easy_getinfo(req.Transfer->Easy(), CURLINFO_NUM_CONNECTS, &connects);
  return connects > 0;
}

void OnHeaderLine(THttpRequest& req, std::string_view line) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    if (req.Tunneling && !OnNewConnection(req)) req.Tunneling = false;
    req.PartStatusLine = Trim(line);
    req.PartHeaders.clear();
    return;
  }
  if (req.FinalHeaders || req.FollowRedirect) return;  // trailers, or a redirect's leftovers
  std::string text = Trim(line);
  if (text.empty()) {
    CompleteHeaderBlock(req);
    return;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !req.PartHeaders.empty()) {
    req.PartHeaders.back().second += " " + text;
    return;
  }
  auto colon = text.find(':');
  if (colon == std::string::npos) return;
  req.PartHeaders.emplace_back(Trim(std::string_view(text).substr(0, colon)),
                               Trim(std::string_view(text).substr(colon + 1)));
}

// A tunnel the proxy refused: its answer becomes the response the caller sees, as it would
// for a plain HTTP request through the proxy.
bool TakeProxyRefusal(THttpRequest& req) {
  CURL* easy = req.Transfer->Easy();
  long connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode < 300) return false;
  req.ResponseHeaders = std::move(req.TunnelHeaders);
  req.StatusCode = static_cast<int>(connectCode);
  req.StatusLine = req.TunnelStatusLine.empty() ? "HTTP/1.1 " + std::to_string(connectCode)
                                                : req.TunnelStatusLine;
  if (connectCode == 407)
    req.ProxyAuthSchemes = AuthSchemes(FindHeaders(req.ResponseHeaders, "Proxy-Authenticate"));
  req.HaveResponse = true;
  req.FinalHeaders = true;
  return true;
}

// Readies the request for a new send: the unread rest of the previous response is read
// away when short (keeping the connection), otherwise abandoned.
void ResetForSend(THttpRequest& req) {
  TTransfer& t = *req.Transfer;
  if (t.Started() && !t.Done() && req.HaveResponse) {
    std::uint64_t length = 0;
    if (req.BodyLength(length) && length >= t.Position() && length - t.Position() <= kDrainLimit)
      t.FinishQuietly();
  }
  t.Stop();
  req.HaveResponse = false;
  req.StatusCode = 0;
  req.StatusLine.clear();
  req.ResponseHeaders.clear();
  req.Redirects = 0;
  req.WentSecure = false;
  req.SeekPending = false;
  req.SeekPosition = 0;
}

std::string BuildRawHeaders(const std::string& first, const THeaderList& list,
                            const char* separator) {
  std::string text = first;
  text += separator;
  for (const auto& [name, value] : list) {
    text += name + ": " + value;
    text += separator;
  }
  text += separator;
  return text;
}

std::string RequestLine(const THttpRequest& req) {
  return req.Verb + " " + EscapeObjectName(req.ObjectName) +
         (req.Http10 ? " HTTP/1.0" : " HTTP/1.1");
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Adds one "Name: value" line under the modifiers; 0 or the line's error.
DWORD AddHeaderLine(THeaderList& list, const std::string& line, DWORD modifiers) {
  auto colon = line.find(':');
  if (colon == std::string::npos) return ERROR_HTTP_INVALID_HEADER;
  std::string name = Trim(std::string_view(line).substr(0, colon));
  std::string value = Trim(std::string_view(line).substr(colon + 1));
  if (name.empty()) return ERROR_HTTP_INVALID_HEADER;
  auto existing = std::find_if(list.begin(), list.end(),
                               [&](const auto& h) { return SameName(h.first, name.c_str()); });
  const bool exists = existing != list.end();
  if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
    if (exists) return ERROR_HTTP_HEADER_ALREADY_EXISTS;
    list.emplace_back(name, value);
  } else if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
    if (exists) {
      list.erase(std::remove_if(existing + 1, list.end(),
                                [&](const auto& h) { return SameName(h.first, name.c_str()); }),
                 list.end());
      if (value.empty())
        list.erase(existing);
      else
        existing->second = value;
    } else if (modifiers & HTTP_ADDREQ_FLAG_ADD) {
      if (!value.empty()) list.emplace_back(name, value);
    } else {
      return ERROR_HTTP_HEADER_NOT_FOUND;
    }
  } else if (exists && (modifiers & (HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA |
                                     HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON))) {
    existing->second += (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) ? ", " : "; ";
    existing->second += value;
  } else {
    list.emplace_back(name, value);
  }
  return 0;
}

DWORD AddHeaderText(THeaderList& list, const char* text, DWORD length, DWORD modifiers) {
  std::string all =
      length == static_cast<DWORD>(-1) ? std::string(text) : std::string(text, length);
  DWORD error = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    start = end + 1;
    if (Trim(line).empty()) continue;
    if (DWORD e = AddHeaderLine(list, line, modifiers)) error = e;
  }
  return error;
}

template <class T>
BOOL PutNumber(T value, LPVOID buffer, LPDWORD length) {
  if (!buffer || *length < sizeof(T)) {
    *length = sizeof(T);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &value, sizeof(T));
  *length = sizeof(T);
  return TRUE;
}

}  // namespace

std::vector<std::string> FindHeaders(const THeaderList& list, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : list)
    if (SameName(n, name.c_str())) values.push_back(v);
  return values;
}

THttpRequest::~THttpRequest() {
  // A short unread rest of the body that has already arrived is read away, so that its
  // connection stays open for a later request; nothing waits for the network here.
  std::uint64_t length = 0;
  if (Transfer && Transfer->Started() && !Transfer->Done() && !Parent()->IsAborted() &&
      BodyLength(length) && length >= Transfer->Position() &&
      length - Transfer->Position() <= kDrainLimit)
    Transfer->FinishArrived();
  Transfer.reset();
  curl_slist_free_all(CurlHeaders);
  curl_slist_free_all(CurlProxyHeaders);
}

bool THttpRequest::BodyLength(std::uint64_t& length) const {
  if (!HaveResponse || Verb == "HEAD") return false;
  auto values = FindHeaders(ResponseHeaders, "Content-Length");
  if (values.empty()) return false;
  char* end = nullptr;
  unsigned long long value = std::strtoull(values.front().c_str(), &end, 10);
  if (end == values.front().c_str()) return false;
  length = value;
  return true;
}

bool THttpRequest::AcceptsRanges() const {
  if (StatusCode == 206) return true;
  for (const auto& value : FindHeaders(ResponseHeaders, "Accept-Ranges"))
    if (strcasecmp(Trim(value).c_str(), "bytes") == 0) return true;
  return false;
}

HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName,
                           LPCSTR lpszVersion, LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes,
                           DWORD dwFlags, DWORD_PTR dwContext) {
  auto connect = LookupHandleAs<TConnectHandle>(hConnect, THandleKind::Connect);
  if (!connect) return nullptr;
  if (connect->Service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  auto req = std::make_shared<THttpRequest>(connect, dwContext);
  if (lpszVerb && *lpszVerb) req->Verb = lpszVerb;
  if (lpszObjectName && *lpszObjectName) req->ObjectName = lpszObjectName;
  req->Http10 = lpszVersion && strcasecmp(lpszVersion, "HTTP/1.0") == 0;
  if (lpszReferrer) req->Referrer = lpszReferrer;
  for (LPCSTR* type = lplpszAcceptTypes; type && *type; ++type) {
    if (!req->Accept.empty()) req->Accept += ", ";
    req->Accept += *type;
  }
  req->Flags = dwFlags | (connect->Flags & INTERNET_FLAG_SECURE);
  req->UpdateSettings([&](THandleSettings& s) {
    if (dwFlags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID)
      s.SecurityFlags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (dwFlags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID)
      s.SecurityFlags |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  });
  req->Transfer = std::make_unique<TTransfer>(*req);
  THttpRequest* raw = req.get();
  req->Transfer->OnHeaderLine = [raw](std::string_view line) { OnHeaderLine(*raw, line); };
  HINTERNET handle = RegisterHandle(req);
  req->Notify(INTERNET_STATUS_HANDLE_CREATED, &handle, sizeof(handle));
  return handle;
}

BOOL HttpAddRequestHeadersA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                            DWORD dwModifiers) {
  auto req = LookupHandleAs<THttpRequest>(hRequest, THandleKind::HttpRequest);
  if (!req) return FALSE;
  if (!lpszHeaders) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD error = AddHeaderText(req->RequestHeaders, lpszHeaders, dwHeadersLength, dwModifiers))
    return Fail(error);
  return TRUE;
}

BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                      LPVOID lpOptional, DWORD dwOptionalLength) {
  auto req = LookupHandleAs<THttpRequest>(hRequest, THandleKind::HttpRequest);
  if (!req) return FALSE;
  if (lpszHeaders && dwHeadersLength) {
    if (DWORD error = AddHeaderText(req->RequestHeaders, lpszHeaders, dwHeadersLength,
                                    HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD))
      return Fail(error);
  }
  if (lpOptional && dwOptionalLength) {
    auto* bytes = static_cast<const char*>(lpOptional);
    req->Body.assign(bytes, bytes + dwOptionalLength);
  } else {
    req->Body.clear();
  }

  ResetForSend(*req);
  TTransfer& t = *req->Transfer;
  std::string method = req->Verb;
  PrepareExchange(*req, BuildUrl(*req), method);
  req->Notify(INTERNET_STATUS_SENDING_REQUEST, nullptr, 0);
  t.Start();
  for (;;) {
    if (DWORD error = t.Drive([&] { return req->FinalHeaders; })) {
      t.Stop();
      return Fail(error);
    }
    if (req->FinalHeaders) break;
    // The exchange ended without final headers: a failure or a redirect to follow.
    if (t.Result() != CURLE_OK) {
      if (TakeProxyRefusal(*req)) break;
      DWORD error = t.MapResult(t.Result());
      t.Stop();
      return Fail(error);
    }
    char* location = nullptr;
    curl_easy_getinfo(t.Easy(), CURLINFO_REDIRECT_URL, &location);
    if (!req->FollowRedirect || !location) {
      t.Stop();
      return Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    }
    if (++req->Redirects > kMaxRedirects) {
      t.Stop();
      return Fail(ERROR_HTTP_REDIRECT_FAILED);
    }
    std::string next = location;
    std::string scheme = SplitUrlOrigin(next).Scheme;
    if (scheme != "http" && scheme != "https") {
      t.Stop();
      return Fail(ERROR_HTTP_REDIRECT_FAILED);
    }
    long code = 0;
    curl_easy_getinfo(t.Easy(), CURLINFO_RESPONSE_CODE, &code);
    if (code == 303 && method != "HEAD") method = "GET";
    if ((code == 301 || code == 302) && method == "POST") method = "GET";
    if (method == "GET") req->Body.clear();
    req->Notify(INTERNET_STATUS_REDIRECT, next.c_str(), static_cast<DWORD>(next.size() + 1));
    t.Stop();
    PrepareExchange(*req, next, method);
    t.Start();
  }
  DWORD size = static_cast<DWORD>(req->StatusLine.size());
  req->Notify(INTERNET_STATUS_RESPONSE_RECEIVED, &size, sizeof(size));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                    LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) {
  auto req = LookupHandleAs<THttpRequest>(hRequest, THandleKind::HttpRequest);
  if (!req) return FALSE;
  if (!lpdwBufferLength) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD level = dwInfoLevel & HTTP_QUERY_HEADER_MASK;
  const bool ofRequest = (dwInfoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS) != 0;
  if (!ofRequest && !req->HaveResponse) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  const THeaderList& list = ofRequest ? req->RequestHeaders : req->ResponseHeaders;
  const std::string& firstLine = ofRequest ? RequestLine(*req) : req->StatusLine;

  std::string value;
  bool isHeader = false;
  switch (level) {
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      value = BuildRawHeaders(firstLine, list, "\r\n");
      break;
    case HTTP_QUERY_RAW_HEADERS:
      value = BuildRawHeaders(firstLine, list, std::string(1, '\0').c_str());
      break;
    case HTTP_QUERY_STATUS_CODE:
      if (ofRequest) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
      value = std::to_string(req->StatusCode);
      break;
    case HTTP_QUERY_VERSION:
    case HTTP_QUERY_STATUS_TEXT: {
      if (ofRequest) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
      const std::string& line = req->StatusLine;
      auto first = line.find(' ');
      if (level == HTTP_QUERY_VERSION) {
        value = line.substr(0, first);
      } else if (first != std::string::npos) {
        auto second = line.find(' ', first + 1);
        if (second != std::string::npos) value = line.substr(second + 1);
      }
      break;
    }
    case HTTP_QUERY_REQUEST_METHOD:
      value = req->Verb;
      break;
    default:
      isHeader = true;
  }
  // RAW_HEADERS carries NULs and is measured by its size; the others end at the first NUL.
  if (level == HTTP_QUERY_RAW_HEADERS) value += '\0';

  if (isHeader) {
    std::string name;
    if (level == HTTP_QUERY_CUSTOM) {
      if (!lpBuffer) return Fail(ERROR_INVALID_PARAMETER);
      name = static_cast<const char*>(lpBuffer);
    } else if (level < sizeof(kHeaderNames) / sizeof(kHeaderNames[0]) && *kHeaderNames[level]) {
      name = kHeaderNames[level];
    } else {
      return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
    }
    auto values = FindHeaders(list, name);
    DWORD index = lpdwIndex ? *lpdwIndex : 0;
    if (index >= values.size()) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    value = values[index];
  }

  BOOL ok;
  if (dwInfoLevel & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64)) {
    std::string digits = Trim(value);
    char* end = nullptr;
    errno = 0;
    unsigned long long number = std::strtoull(digits.c_str(), &end, 10);
    if (digits.empty() || *end || errno || digits[0] == '-') return Fail(ERROR_HTTP_INVALID_HEADER);
    if (dwInfoLevel & HTTP_QUERY_FLAG_NUMBER64) {
      ok = PutNumber<std::uint64_t>(number, lpBuffer, lpdwBufferLength);
    } else {
      if (number > 0xFFFFFFFFull) return Fail(ERROR_HTTP_INVALID_HEADER);
      ok = PutNumber<DWORD>(static_cast<DWORD>(number), lpBuffer, lpdwBufferLength);
    }
  } else if (dwInfoLevel & HTTP_QUERY_FLAG_SYSTEMTIME) {
    std::time_t when = curl_getdate(value.c_str(), nullptr);
    std::tm tm{};
    if (when == -1 || !gmtime_r(&when, &tm)) return Fail(ERROR_HTTP_INVALID_HEADER);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    ok = PutNumber<SYSTEMTIME>(st, lpBuffer, lpdwBufferLength);
  } else {
    DWORD needed = static_cast<DWORD>(value.size() + 1);
    if (!lpBuffer || *lpdwBufferLength < needed) {
      *lpdwBufferLength = needed;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpBuffer, value.data(), value.size());
    static_cast<char*>(lpBuffer)[value.size()] = '\0';
    *lpdwBufferLength =
        static_cast<DWORD>(level == HTTP_QUERY_RAW_HEADERS ? value.size() : value.size());
    ok = TRUE;
  }
  if (ok && isHeader && lpdwIndex) ++*lpdwIndex;
  if (ok) SetLastError(ERROR_SUCCESS);
  return ok;
}
