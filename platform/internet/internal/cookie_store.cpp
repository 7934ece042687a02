/*
 * Keeps the in-memory cookie store as one vector of TCookieRecord guarded by FLock. SetFromHeader
 * parses a Set-Cookie value against the request URL, which curl's URL API splits into scheme, host
 * and path, and hands the result to Put. Import does the same for ready-made records. Put replaces
 * any cookie with the same name, domain and path by appending the new one, so the stored order is
 * the order of last storing. Export and CookieHeader first drop expired cookies, and CookieHeader
 * then selects by domain, path and the Secure flag and sorts by path length.
 */
#include "platform/internet/internal/cookie_store.h"

#include "platform/rtl/text_trim.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

struct TUrlParts {
  std::string Scheme, Host, Path;
};

// Fails when curl rejects the URL or cannot give a scheme, host or path. parts is written only on
// success, with the host lower-cased, and the curl strings and handle are freed either way.
bool ParseUrl(const std::string& url, TUrlParts& parts) {
  CURLU* u = curl_url();
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  char* path = nullptr;
  if (ok)
    ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
         curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
         curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK;
  if (ok) {
    parts.Scheme = scheme;
    parts.Host = host;
    parts.Path = path;
    std::transform(parts.Host.begin(), parts.Host.end(), parts.Host.begin(),
                   [](unsigned char c) { return std::tolower(c); });
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(path);
  curl_url_cleanup(u);
  return ok;
}

// The folder part of a request path, the default path of a cookie set without one.
std::string DefaultPath(const std::string& path) {
  auto slash = path.rfind('/');
  // Example: "/a/b/c" gives "/a/b", while "/a", "" and any path not starting with "/" give "/".
  if (path.empty() || path[0] != '/' || slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// An address has no subdomains: "1.2.3.4" is not inside a domain "3.4".
bool IsAddress(const std::string& host) {
  // A colon is taken as an IPv6 address, and digits and dots alone as an IPv4 one.
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

bool DomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return !IsAddress(host) && host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
  // The cookie path must be a prefix ending at a path boundary: "/docs" matches "/docs" and
  // "/docs/a" but not "/docsx", and "/docs/" matches "/docs/a".
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

}  // namespace

bool TCookieStore::SetFromHeader(const std::string& url, const std::string& setCookie) {
  TUrlParts parts;
  if (!ParseUrl(url, parts)) return false;
  TCookieRecord cookie;
  bool expired = false;
  std::size_t start = 0;
  bool first = true;
  // Using <= lets a text ending in ";" yield one last empty item, which matches no attribute.
  while (start <= setCookie.size()) {
    std::size_t end = setCookie.find(';', start);
    if (end == std::string::npos) end = setCookie.size();
    std::string item = TrimBlanks(setCookie.substr(start, end - start));
    start = end + 1;
    auto eq = item.find('=');
    std::string key = TrimBlanks(item.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : TrimBlanks(item.substr(eq + 1));
    if (first) {
      first = false;
      // The first item is the name=value pair. Without "=", or with an empty name, the whole
      // header is refused and nothing is stored.
      if (key.empty() || eq == std::string::npos) return false;
      cookie.Name = key;
      cookie.Value = value;
      continue;
    }
    // Attribute names compare without case, and unknown attributes are ignored.
    if (strcasecmp(key.c_str(), "domain") == 0 && !value.empty()) {
      // The leading dot is dropped and the value lower-cased so it can be compared with the
      // lower-cased host. A match also makes the cookie apply to subdomains.
      if (value[0] == '.') value.erase(0, 1);
      std::transform(value.begin(), value.end(), value.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (!DomainMatches(parts.Host, value))
        return false;  // a server may not set another site's cookie
      cookie.Domain = value;
      cookie.IncludeSubdomains = true;
    } else if (strcasecmp(key.c_str(), "path") == 0 && !value.empty() && value[0] == '/') {
      // A path attribute that does not start with "/" is ignored, and the default path applies.
      cookie.Path = value;
    } else if (strcasecmp(key.c_str(), "secure") == 0) {
      cookie.Secure = true;
    } else if (strcasecmp(key.c_str(), "httponly") == 0) {
      cookie.HttpOnly = true;
    } else if (strcasecmp(key.c_str(), "max-age") == 0 && !value.empty()) {
      // atoll reads a non-number as 0, which counts as expired. A positive value is counted from
      // now.
      long long seconds = std::atoll(value.c_str());
      if (seconds <= 0)
        expired = true;
      else
        cookie.Expires = std::time(nullptr) + seconds;
    } else if (strcasecmp(key.c_str(), "expires") == 0 && cookie.Expires == 0 && !expired) {
      // Expires is read only when no Max-Age came before it, and a later Max-Age overrides it, so
      // Max-Age wins in either order. A date that curl_getdate cannot read (-1) is ignored.
      std::time_t when = curl_getdate(value.c_str(), nullptr);
      if (when != -1) {
        if (when <= std::time(nullptr))
          expired = true;
        else
          cookie.Expires = when;
      }
    }
  }
  // Without a Domain attribute the cookie is host-only: IncludeSubdomains stays false and the
  // request host becomes the domain.
  if (cookie.Domain.empty()) cookie.Domain = parts.Host;
  if (cookie.Path.empty()) cookie.Path = DefaultPath(parts.Path);

  std::lock_guard guard(FLock);
  // An expired cookie still goes to Put, which then only removes its namesake.
  Put(std::move(cookie), expired);
  return true;
}

void TCookieStore::Put(TCookieRecord ACookie, bool AExpired) {
  // Name, domain and path identify a cookie, and the replacement is appended, which moves it to
  // the end of the stored order.
  auto same = std::find_if(FCookies.begin(), FCookies.end(), [&](const TCookieRecord& c) {
    return c.Name == ACookie.Name && c.Domain == ACookie.Domain && c.Path == ACookie.Path;
  });
  if (same != FCookies.end()) FCookies.erase(same);
  if (!AExpired) FCookies.push_back(std::move(ACookie));
}

void TCookieStore::DropExpired() {
  const std::time_t now = std::time(nullptr);
  FCookies.erase(
      std::remove_if(FCookies.begin(), FCookies.end(),
                     [now](const TCookieRecord& c) { return c.Expires && c.Expires <= now; }),
      FCookies.end());
}

void TCookieStore::Import(const std::vector<TCookieRecord>& ACookies) {
  const std::time_t now = std::time(nullptr);
  std::lock_guard guard(FLock);
  // Each record is stored as given; a nonzero expiry at or before now turns it into a removal of
  // its namesake.
  for (const TCookieRecord& cookie : ACookies)
    Put(cookie, cookie.Expires != 0 && cookie.Expires <= now);
}

std::vector<TCookieRecord> TCookieStore::Export() {
  std::lock_guard guard(FLock);
  DropExpired();
  // Returns a copy, so callers keep no reference into the vector after the lock is released.
  return FCookies;
}

std::string TCookieStore::CookieHeader(const std::string& url) {
  TUrlParts parts;
  if (!ParseUrl(url, parts)) return {};
  std::lock_guard guard(FLock);
  DropExpired();
  std::vector<const TCookieRecord*> matching;
  for (const auto& c : FCookies) {
    bool domainOk =
        c.IncludeSubdomains ? DomainMatches(parts.Host, c.Domain) : parts.Host == c.Domain;
    if (!domainOk || !PathMatches(parts.Path, c.Path)) continue;
    // Secure cookies go only to https URLs, with the scheme compared without case.
    if (c.Secure && strcasecmp(parts.Scheme.c_str(), "https") != 0) continue;
    matching.push_back(&c);
  }
  // stable_sort keeps the stored order among cookies whose paths are equally long.
  std::stable_sort(matching.begin(), matching.end(),
                   [](const TCookieRecord* a, const TCookieRecord* b) {
                     return a->Path.size() > b->Path.size();
                   });
  std::string header;
  for (const TCookieRecord* c : matching) {
    if (!header.empty()) header += "; ";
    header += c->Name + "=" + c->Value;
  }
  return header;
}

void TCookieStore::Clear() {
  std::lock_guard guard(FLock);
  FCookies.clear();
}

TCookieStore& CookieStore() {
  // Never deleted, so the store stays usable during static destruction.
  static TCookieStore* store = new TCookieStore;  // process-wide, outlives static destructors
  return *store;
}
