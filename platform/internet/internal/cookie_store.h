// The process-wide cookie store of the internet layer, in memory. Thread-safe.
// Internal to platform/internet/.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class TCookieStore {
 public:
  // Stores one cookie given as a Set-Cookie value ("name=value; Path=/; ...") received from
  // or set for the URL. An expiry in the past removes the cookie. False for a text without a
  // name or a URL that cannot be parsed.
  bool SetFromHeader(const std::string& url, const std::string& setCookie);
  // "name=value; name2=value2" of the cookies that apply to the URL, longest path first;
  // empty when none.
  std::string CookieHeader(const std::string& url);
  void Clear();

 private:
  struct TCookie {
    std::string Name, Value, Domain, Path;
    bool HostOnly = true;
    bool Secure = false;
    std::time_t Expires = 0;  // 0: for the session
  };
  std::mutex FLock;
  std::vector<TCookie> FCookies;
};

TCookieStore& CookieStore();
