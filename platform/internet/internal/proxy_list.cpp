/*
 * Parses the proxy text and the bypass list once into entries and lower-cased patterns, then
 * answers lookups for each request. ProxyFor picks the entry for the exact scheme, or else the
 * first entry without a scheme. It returns empty when the host matches a bypass pattern.
 */
#include "platform/internet/internal/proxy_list.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/rtl/ascii_case.h"

namespace {

std::vector<std::string> SplitAny(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    // Control characters below 0x20 also separate items, so tabs and line breaks split them like
    // blanks.
    if (std::strchr(separators, c) || static_cast<unsigned char>(c) < 0x20) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Drops an "http://", "https://" or "ftp://" prefix and anything after host:port.
std::string BareHostPort(std::string value) {
  auto scheme = value.find("://");
  if (scheme != std::string::npos) value.erase(0, scheme + 3);
  auto slash = value.find('/');
  if (slash != std::string::npos) value.erase(slash);
  return value;
}

}  // namespace

TProxyList::TProxyList(const std::string& proxyText, const std::string& bypass) {
  for (auto& item : SplitAny(proxyText, " ;")) {
    TEntry entry;
    auto eq = item.find('=');
    if (eq != std::string::npos) {
      // The scheme is lower-cased here, but ProxyFor compares it exactly with the scheme it is
      // given.
      entry.Scheme = LowerAscii(item.substr(0, eq));
      entry.HostPort = BareHostPort(item.substr(eq + 1));
    } else {
      entry.HostPort = BareHostPort(item);
    }
    // An item with an empty host:port, such as "http=", is dropped.
    if (!entry.HostPort.empty()) FEntries.push_back(std::move(entry));
  }
  for (auto& item : SplitAny(bypass, " ,;")) FBypass.push_back(LowerAscii(item));
}

std::string TProxyList::ProxyFor(const std::string& scheme, const std::string& host) const {
  const TEntry* chosen = nullptr;
  for (const auto& entry : FEntries) {
    // An exact scheme match wins even when a generic entry came first. With "p1:80;https=p2:443",
    // https gets p2 and http gets p1.
    if (entry.Scheme == scheme) {
      chosen = &entry;
      break;
    }
    if (entry.Scheme.empty() && !chosen) chosen = &entry;
  }
  if (!chosen) return {};
  std::string lowerHost = LowerAscii(host);
  for (const auto& pattern : FBypass) {
    if (pattern == "<local>") {
      // "<local>" bypasses names with neither a dot nor a colon, so "intranet" goes direct while
      // "a.b" and "::1" do not match here.
      if (lowerHost.find('.') == std::string::npos && lowerHost.find(':') == std::string::npos)
        return {};
      continue;
    }
    // A pattern may name a scheme ("http://*.lan"); only its host part is compared.
    std::string hostPattern = BareHostPort(pattern);
    // With flags 0, "*" also matches dots, so "*.lan" matches "a.b.lan". Both sides are lower
    // case, so the comparison ignores case.
    if (fnmatch(hostPattern.c_str(), lowerHost.c_str(), 0) == 0) return {};
  }
  return "http://" + chosen->HostPort;
}

bool IsLoopbackHost(const std::string& host) {
  std::string h = LowerAscii(host);
  return h == "localhost" || h == "::1" || h == "[::1]" || h.rfind("127.", 0) == 0;
}
