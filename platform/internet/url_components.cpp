#include "platform/internet/url_components.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/internet/wininet_errors.h"
#include "platform/kernel/last_error.h"
#include "platform/rtl/percent_encoding.h"
#include "platform/rtl/text_trim.h"

namespace {

struct SchemeInfo {
  std::string_view name;
  INTERNET_SCHEME number;
  INTERNET_PORT defaultPort;
  bool needsHost;  // a URL of this scheme is "name://host..." and the host is required
  bool opaque;     // without "//" the whole rest is a path ("mailto:x@y", "news:group")
};

constexpr SchemeInfo kSchemes[] = {
    {"ftp", INTERNET_SCHEME_FTP, INTERNET_DEFAULT_FTP_PORT, true, false},
    {"gopher", INTERNET_SCHEME_GOPHER, INTERNET_DEFAULT_GOPHER_PORT, true, false},
    {"http", INTERNET_SCHEME_HTTP, INTERNET_DEFAULT_HTTP_PORT, true, false},
    {"https", INTERNET_SCHEME_HTTPS, INTERNET_DEFAULT_HTTPS_PORT, true, false},
    {"file", INTERNET_SCHEME_FILE, INTERNET_INVALID_PORT_NUMBER, false, true},
    {"news", INTERNET_SCHEME_NEWS, INTERNET_INVALID_PORT_NUMBER, false, true},
    {"mailto", INTERNET_SCHEME_MAILTO, INTERNET_INVALID_PORT_NUMBER, false, true},
    {"socks", INTERNET_SCHEME_SOCKS, INTERNET_DEFAULT_SOCKS_PORT, true, false},
    {"javascript", INTERNET_SCHEME_JAVASCRIPT, INTERNET_INVALID_PORT_NUMBER, false, true},
    {"vbscript", INTERNET_SCHEME_VBSCRIPT, INTERNET_INVALID_PORT_NUMBER, false, true},
    {"res", INTERNET_SCHEME_RES, INTERNET_INVALID_PORT_NUMBER, false, true},
};

// An unknown scheme: hierarchical only, no default port.
constexpr SchemeInfo kUnknownScheme{"", INTERNET_SCHEME_UNKNOWN, INTERNET_INVALID_PORT_NUMBER,
                                    false, false};

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// C0 controls and DEL. Bytes 128..255 are text (UTF-8), never controls.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

bool HasControl(std::string_view s) {
  for (char c : s)
    if (IsControl(c)) return true;
  return false;
}

bool IsSchemeName(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s)
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

const SchemeInfo* FindScheme(std::string_view name) {
  for (const auto& s : kSchemes) {
    if (s.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = LowerAscii(name[i]) == s.name[i];
    if (same) return &s;
  }
  return nullptr;
}

const SchemeInfo* FindScheme(INTERNET_SCHEME number) {
  for (const auto& s : kSchemes)
    if (s.number == number) return &s;
  return nullptr;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// %XX escapes become their bytes; "%00" and malformed escapes stay as they are.
std::string Unescape(std::string_view s) {
  return *PercentDecode(s, {.KeepEncodedNul = true});
}

bool NeedsEscape(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::strchr(" \"<>\\^`{|}", c) != nullptr;
}

void AppendEscaped(std::string& out, std::string_view s, bool escape) {
  for (char c : s) {
    if (escape && NeedsEscape(c)) {
      AppendPercentEscape(out, static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
}

// One cracked part: where it is in the caller's text, and whether the URL has it at all.
struct Part {
  const char* at = nullptr;
  size_t len = 0;
  std::string_view view() const { return {at, len}; }
};

// The zero-terminated empty text that pointer-mode answers for an empty or missing part, so
// that a caller feeding the record back into InternetCreateUrlA (which reads a zero length as
// "zero-terminated") sees an empty part rather than the rest of the URL.
char kEmptyPart[] = "";

// Hands one part to the caller as the record's pointer/length pair asks. Returns false (last
// error set) when the part does not fit the caller's buffer.
bool DeliverPart(const Part& part, bool decode, LPSTR& ptr, DWORD& len) {
  if (len == 0) return true;  // not wanted
  if (ptr == nullptr) {
    ptr = part.len != 0 ? const_cast<LPSTR>(part.at) : kEmptyPart;
    len = static_cast<DWORD>(part.len);
    return true;
  }
  const std::string text = decode ? Unescape(part.view()) : std::string(part.view());
  if (text.size() >= len) {
    len = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(ptr, text.data(), text.size());
  ptr[text.size()] = '\0';
  len = static_cast<DWORD>(text.size());
  return true;
}

// Reads a part of a record handed to InternetCreateUrlA: null means absent, a zero length
// means zero-terminated.
std::string_view InputPart(LPCSTR ptr, DWORD len) {
  if (ptr == nullptr) return {};
  return len != 0 ? std::string_view(ptr, len) : std::string_view(ptr);
}

// Port text of "host:port": digits making 1..65535. An empty text keeps the default.
bool ParsePort(std::string_view text, INTERNET_PORT& port) {
  if (text.empty()) return true;
  DWORD value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<DWORD>(c - '0');
    if (value > INTERNET_MAX_PORT_NUMBER_VALUE) return false;
  }
  if (value == 0) return false;
  port = static_cast<INTERNET_PORT>(value);
  return true;
}

bool IsHostChar(char c) {
  return !IsBlankOrControl(c) && c != '\\';
}

}  // namespace

BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags, LPURL_COMPONENTSA uc) {
  if (lpszUrl == nullptr || uc == nullptr || uc->dwStructSize != sizeof(URL_COMPONENTSA))
    return Fail(ERROR_INVALID_PARAMETER);
  const bool decode = (dwFlags & (ICU_DECODE | ICU_ESCAPE)) != 0;
  if (decode) {
    // Decoded text can only be handed over in the caller's buffers.
    const bool pointerWanted = (uc->lpszUserName == nullptr && uc->dwUserNameLength != 0) ||
                               (uc->lpszPassword == nullptr && uc->dwPasswordLength != 0) ||
                               (uc->lpszUrlPath == nullptr && uc->dwUrlPathLength != 0) ||
                               (uc->lpszExtraInfo == nullptr && uc->dwExtraInfoLength != 0);
    if (pointerWanted) return Fail(ERROR_INVALID_PARAMETER);
  }

  const size_t total = dwUrlLength != 0 ? dwUrlLength : std::strlen(lpszUrl);
  std::string_view url(lpszUrl, total);
  while (!url.empty() && IsBlankOrControl(url.front())) url.remove_prefix(1);
  while (!url.empty() && IsBlankOrControl(url.back())) url.remove_suffix(1);
  if (HasControl(url)) return Fail(ERROR_INTERNET_INVALID_URL);

  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !IsSchemeName(url.substr(0, colon)))
    return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  const std::string_view schemeText = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 1);
  const bool hierarchical = rest.substr(0, 2) == "//";
  const SchemeInfo* known = FindScheme(schemeText);
  if (known == nullptr && !hierarchical) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  const SchemeInfo& scheme = known != nullptr ? *known : kUnknownScheme;
  if (!hierarchical && !scheme.opaque) return Fail(ERROR_INTERNET_INVALID_URL);

  auto partOf = [](std::string_view s) { return Part{s.data(), s.size()}; };
  Part host{rest.data(), 0}, user{rest.data(), 0}, password{rest.data(), 0};
  INTERNET_PORT port = scheme.defaultPort;
  std::string_view tail;  // path and extra information
  if (hierarchical) {
    rest.remove_prefix(2);
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    tail = authorityEnd == std::string_view::npos ? rest.substr(rest.size())
                                                  : rest.substr(authorityEnd);
    // The last "@" ends the user information, so a password may contain "@".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userInfo = authority.substr(0, at);
      const size_t split = userInfo.find(':');
      user = partOf(userInfo.substr(0, split));
      if (split != std::string_view::npos) password = partOf(userInfo.substr(split + 1));
      authority.remove_prefix(at + 1);
    }
    size_t hostEnd;
    if (!authority.empty() && authority.front() == '[') {  // IPv6 literal, kept with brackets
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return Fail(ERROR_INTERNET_INVALID_URL);
      hostEnd = close + 1;
      if (hostEnd < authority.size() && authority[hostEnd] != ':')
        return Fail(ERROR_INTERNET_INVALID_URL);
    } else {
      hostEnd = std::min(authority.find(':'), authority.size());
    }
    host = partOf(authority.substr(0, hostEnd));
    for (char c : host.view())
      if (!IsHostChar(c)) return Fail(ERROR_INTERNET_INVALID_URL);
    if (hostEnd < authority.size() && !ParsePort(authority.substr(hostEnd + 1), port))
      return Fail(ERROR_INTERNET_INVALID_URL);
    if (host.len == 0 && scheme.needsHost) return Fail(ERROR_INTERNET_INVALID_URL);
  } else {
    tail = rest;
  }

  // Script schemes keep their whole text as the path; others end the path at "?" or "#".
  const bool script = !hierarchical && (scheme.number == INTERNET_SCHEME_JAVASCRIPT ||
                                        scheme.number == INTERNET_SCHEME_VBSCRIPT);
  const size_t extraAt = script ? tail.size() : std::min(tail.find_first_of("?#"), tail.size());
  const Part path = partOf(tail.substr(0, extraAt));
  const Part extra = partOf(tail.substr(extraAt));

  if (!DeliverPart(partOf(schemeText), false, uc->lpszScheme, uc->dwSchemeLength) ||
      !DeliverPart(host, false, uc->lpszHostName, uc->dwHostNameLength) ||
      !DeliverPart(user, decode, uc->lpszUserName, uc->dwUserNameLength) ||
      !DeliverPart(password, decode, uc->lpszPassword, uc->dwPasswordLength) ||
      !DeliverPart(path, decode, uc->lpszUrlPath, uc->dwUrlPathLength) ||
      !DeliverPart(extra, decode, uc->lpszExtraInfo, uc->dwExtraInfoLength))
    return FALSE;
  uc->nScheme = scheme.number;
  uc->nPort = port;
  return TRUE;
}

BOOL InternetCreateUrlA(LPURL_COMPONENTSA uc, DWORD dwFlags, LPSTR lpszUrl, LPDWORD lpdwUrlLength) {
  if (uc == nullptr || lpdwUrlLength == nullptr || uc->dwStructSize != sizeof(URL_COMPONENTSA))
    return Fail(ERROR_INVALID_PARAMETER);

  std::string_view schemeText = InputPart(uc->lpszScheme, uc->dwSchemeLength);
  const std::string_view host = InputPart(uc->lpszHostName, uc->dwHostNameLength);
  const std::string_view user = InputPart(uc->lpszUserName, uc->dwUserNameLength);
  const std::string_view password = InputPart(uc->lpszPassword, uc->dwPasswordLength);
  const std::string_view path = InputPart(uc->lpszUrlPath, uc->dwUrlPathLength);
  const std::string_view extra = InputPart(uc->lpszExtraInfo, uc->dwExtraInfoLength);

  const SchemeInfo* scheme;
  if (!schemeText.empty()) {
    if (!IsSchemeName(schemeText)) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    scheme = FindScheme(schemeText);
    if (scheme == nullptr) scheme = &kUnknownScheme;
  } else {
    scheme = FindScheme(uc->nScheme);
    if (scheme == nullptr) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    schemeText = scheme->name;
  }

  for (std::string_view s : {host, user, password, path, extra})
    if (HasControl(s)) return Fail(ERROR_INTERNET_INVALID_URL);
  const bool bracketed = !host.empty() && host.front() == '[';
  for (char c : host)
    if (!IsHostChar(c) || std::strchr("/?#@", c) != nullptr || (c == ':' && !bracketed))
      return Fail(ERROR_INTERNET_INVALID_URL);

  const bool escape = (dwFlags & ICU_ESCAPE) != 0;
  std::string url(schemeText);
  url.push_back(':');
  // The "//" form whenever the parts need it to read back the same: a host, credentials or
  // a port to show, a scheme that has no other form, a path that would otherwise be taken
  // for an authority, or extra information after a script scheme's path (the opaque form of
  // a script scheme keeps "?" and "#" inside the path). Otherwise opaque ("mailto:a@b",
  // "file:name").
  const bool showPort =
      uc->nPort != INTERNET_INVALID_PORT_NUMBER && uc->nPort != scheme->defaultPort;
  const bool script =
      scheme->number == INTERNET_SCHEME_JAVASCRIPT || scheme->number == INTERNET_SCHEME_VBSCRIPT;
  const bool hierarchical = !host.empty() || !user.empty() || showPort || !scheme->opaque ||
                            path.substr(0, 2) == "//" || (script && !extra.empty()) ||
                            (scheme->number == INTERNET_SCHEME_FILE && path.substr(0, 1) == "/");
  if (hierarchical) {
    url += "//";
    if (!user.empty()) {
      url += user;
      if (!password.empty()) {
        url.push_back(':');
        url += password;
      }
      url.push_back('@');
    }
    url += host;
    if (showPort) {
      url.push_back(':');
      url += std::to_string(uc->nPort);
    }
    if (!path.empty() && path.front() != '/') url.push_back('/');
  }
  AppendEscaped(url, path, escape);
  AppendEscaped(url, extra, escape);

  if (lpszUrl == nullptr || *lpdwUrlLength <= url.size()) {
    *lpdwUrlLength = static_cast<DWORD>(url.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(lpszUrl, url.data(), url.size());
  lpszUrl[url.size()] = '\0';
  *lpdwUrlLength = static_cast<DWORD>(url.size());
  return TRUE;
}
