#include "engine/foundation/url_parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/internet/wininet_errors.h"
#include "platform/kernel/last_error.h"
#include "platform/rtl/text_trim.h"

namespace {

// A part buffer's text up to its first zero byte (a handler may have filled it to the end).
std::string BufferText(const char* buffer, size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

// A record wired to part buffers of the parser's sizes.
struct TPartBuffers {
  char scheme[TclUrlParser::SchemeBufferSize] = {};
  char host[TclUrlParser::HostBufferSize] = {};
  char user[TclUrlParser::UserNameBufferSize] = {};
  char password[TclUrlParser::PasswordBufferSize] = {};
  char path[TclUrlParser::UrlPathBufferSize] = {};
  char extra[TclUrlParser::ExtraInfoBufferSize] = {};
  URL_COMPONENTS uc{};

  TPartBuffers() {
    uc.dwStructSize = sizeof uc;
    uc.lpszScheme = scheme;
    uc.dwSchemeLength = sizeof scheme;
    uc.lpszHostName = host;
    uc.dwHostNameLength = sizeof host;
    uc.lpszUserName = user;
    uc.dwUserNameLength = sizeof user;
    uc.lpszPassword = password;
    uc.dwPasswordLength = sizeof password;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = sizeof path;
    uc.lpszExtraInfo = extra;
    uc.dwExtraInfoLength = sizeof extra;
  }
  TPartBuffers(const TPartBuffers&) = delete;
  TPartBuffers& operator=(const TPartBuffers&) = delete;

  bool Crack(const std::string& Url) {
    return InternetCrackUrlA(Url.data(), static_cast<DWORD>(Url.size()), 0, &uc) != FALSE;
  }
};

}  // namespace

std::string NormalizeUrlText(const std::string& Text) {
  std::string result;
  for (char c : TrimBlanks(Text)) {
    if (c == ' ')
      result += "%20";
    else
      result.push_back(c);
  }
  return result;
}

std::string TclUrlParser::Parse(const std::string& AFullUrl) {
  std::string result = ParseUrl(AFullUrl);
  if (result.empty() && !AFullUrl.empty() && GetLastError() == ERROR_INTERNET_UNRECOGNIZED_SCHEME) {
    // The cracker ignores blanks at the ends; so must the prefix, or " host/x" would put the
    // blank into the host name.
    result = ParseUrl("http://" + TrimBlanks(AFullUrl));
  }
  FAbsoluteUri = result;
  return result;
}

void TclUrlParser::Reset() {
  FUrlType = utUnknown;
  FHost.clear();
  FUserName.clear();
  FPassword.clear();
  FUrlpath.clear();
  FExtra.clear();
  FPort = 0;
}

std::string TclUrlParser::ParseUrl(const std::string& Url) {
  Reset();
  FAbortError = 0;

  TPartBuffers parts;
  URL_COMPONENTS& uc = parts.uc;
  char* const host = parts.host;
  char* const user = parts.user;
  char* const password = parts.password;
  char* const path = parts.path;
  char* const extra = parts.extra;

  if (Url.empty() || Url.size() > 0xFFFFFFFFu) {
    SetLastError(Url.empty() ? ERROR_INTERNET_UNRECOGNIZED_SCHEME : ERROR_INTERNET_INVALID_URL);
    return {};
  }
  if (!parts.Crack(Url)) return {};

  if (uc.nScheme >= INTERNET_SCHEME_DEFAULT && uc.nScheme <= INTERNET_SCHEME_MAILTO)
    FUrlType = static_cast<TclUrlType>(uc.nScheme);

  DoUrlParsing(uc);
  if (FAbortError != 0) {
    Reset();
    SetLastError(FAbortError);
    return {};
  }

  // Empty credentials stay out of the rebuilt URL.
  if (user[0] == '\0') {
    uc.lpszUserName = nullptr;
    uc.dwUserNameLength = 0;
  }
  if (password[0] == '\0') {
    uc.lpszPassword = nullptr;
    uc.dwPasswordLength = 0;
  }

  // The parts come from the buffers, so a handler's rewrite of a buffer shows here too.
  FHost = BufferText(host, HostBufferSize);
  FUserName = BufferText(user, UserNameBufferSize);
  FPassword = BufferText(password, PasswordBufferSize);
  FUrlpath = BufferText(path, UrlPathBufferSize);
  FExtra = BufferText(extra, ExtraInfoBufferSize);
  FPort = uc.nPort;

  char url[UrlBufferSize];
  url[0] = '\0';
  DWORD length = sizeof url;
  if (!InternetCreateUrlA(&uc, 0, url, &length)) return {};
  // Blanks become "%20", which can make a part too long for its buffer: a URL whose
  // canonical form cannot be cracked again would be accepted here and fail every later use.
  std::string result = NormalizeUrlText(std::string(url, length));
  TPartBuffers again;
  if (!again.Crack(result)) return {};
  return result;
}

void TclUrlParser::DoUrlParsing(URL_COMPONENTS& URLComponents) {
  if (FOnUrlParsing) FOnUrlParsing(this, URLComponents);
}

void TclUrlParser::Assign(const TclUrlParser* Source) {
  if (Source == nullptr) return;
  FAbsoluteUri = Source->FAbsoluteUri;
  FHost = Source->FHost;
  FUserName = Source->FUserName;
  FPassword = Source->FPassword;
  FUrlpath = Source->FUrlpath;
  FExtra = Source->FExtra;
  FPort = Source->FPort;
  FUrlType = Source->FUrlType;
}

std::string TclUrlParser::AbsolutePath() const {
  if (FHost == "*") return "*";
  // A request target always begins with "/": "http://host?q" asks for "/?q".
  std::string path = FUrlpath.empty() ? "/" : FUrlpath;
  if (!FExtra.empty()) {
    if (FExtra[0] != '?' && path.back() != '?') path.push_back('?');
    path += FExtra;
  }
  return NormalizeUrlText(path);
}

namespace {

// Where the user information of a URL lies: from the authority's start to its last '@'
// (exclusive), or {npos, npos} when the URL carries none.
std::pair<std::size_t, std::size_t> UrlUserInfoSpan(const std::string& AUrl) {
  const std::size_t none = std::string::npos;
  std::size_t start = AUrl.find("://");
  start = start == none ? 0 : start + 3;
  const std::size_t end = std::min(AUrl.find_first_of("/?#", start), AUrl.size());
  const std::size_t at = AUrl.rfind('@', end == 0 ? 0 : end - 1);
  if (at == none || at < start || at >= end) return {none, none};
  return {start, at};
}

}  // namespace

std::pair<std::size_t, std::size_t> UrlPasswordSpan(const std::string& AUrl) {
  const std::size_t none = std::string::npos;
  const auto [start, at] = UrlUserInfoSpan(AUrl);
  if (start == none) return {none, 0};
  const std::size_t colon = AUrl.find(':', start);
  if (colon == none || colon > at) return {none, 0};
  return {colon + 1, at - colon - 1};
}

std::string UrlWithoutPassword(const std::string& AUrl) {
  const auto [first, length] = UrlPasswordSpan(AUrl);
  if (first == std::string::npos) return AUrl;
  return AUrl.substr(0, first - 1) + AUrl.substr(first + length);
}

std::string UrlWithoutCredentials(const std::string& AUrl) {
  const auto [start, at] = UrlUserInfoSpan(AUrl);
  if (start == std::string::npos) return AUrl;
  return AUrl.substr(0, start) + AUrl.substr(at + 1);
}

std::string ServerKeyOf(const std::string& AUrl, TclUrlType* AType) {
  if (AType) *AType = utUnknown;
  TclUrlParser parser;
  if (parser.Parse(AUrl).empty()) return {};
  if (AType) *AType = parser.UrlType();
  std::string host = parser.Host();
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::to_string(static_cast<int>(parser.UrlType())) + "://" + host + ":" +
         std::to_string(parser.Port());
}
