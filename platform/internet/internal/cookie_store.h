// The process-wide cookie store of the internet layer, in memory. Thread-safe.
// Internal to platform/internet/.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/internet/cookie_file.h"

class TCookieStore {
 public:
  // Stores one cookie given as a Set-Cookie value ("name=value; Path=/; ...") received from
  // or set for the URL. An expiry in the past removes the cookie. False for a text without a
  // name or a URL that cannot be parsed.
  bool SetFromHeader(const std::string& url, const std::string& setCookie);
  // "name=value; name2=value2" of the cookies that apply to the URL, longest path first;
  // empty when none.
  std::string CookieHeader(const std::string& url);
  // Stores each cookie as given (replacing one of the same name, domain and path); an expired
  // one removes its namesake.
  void Import(const std::vector<TCookieRecord>& ACookies);
  // The cookies that have not expired, in the order they were stored.
  std::vector<TCookieRecord> Export();
  void Clear();

 private:
  // Stores ACookie, or only removes its namesake when AExpired. FLock held.
  void Put(TCookieRecord ACookie, bool AExpired);
  // Removes the cookies whose expiry has passed. FLock held.
  void DropExpired();

  std::mutex FLock;
  std::vector<TCookieRecord> FCookies;
};

TCookieStore& CookieStore();
