// The proxy text and bypass list of a root handle, parsed once. Internal to
// platform/internet/.
#pragma once

#include <string>
#include <vector>

class TProxyList {
 public:
  TProxyList() = default;
  // proxyText: blank- or semicolon-separated entries "scheme=[prefix://]host:port" or
  // "[prefix://]host:port" (every scheme). bypass: blank-, comma- or semicolon-separated
  // host patterns with "*" and "?", and "<local>" for names without a dot.
  TProxyList(const std::string& proxyText, const std::string& bypass);

  // The proxy for a URL scheme ("http", "https", "ftp") and host as a curl proxy URL
  // ("http://host:port"), or empty for a direct connection.
  std::string ProxyFor(const std::string& scheme, const std::string& host) const;
  bool Empty() const { return FEntries.empty(); }

 private:
  struct TEntry {
    std::string Scheme;  // empty: every scheme
    std::string HostPort;
  };
  std::vector<TEntry> FEntries;
  std::vector<std::string> FBypass;  // lower case
};

// True for names of this machine (localhost, 127.x.x.x, ::1): the environment's proxies are
// never used for them.
bool IsLoopbackHost(const std::string& host);
