// The process's idle connections: curl multi handles, each with the connection cache its last
// transfer left behind, kept between handles so that a later request to the same server (in
// another job, under another root handle) continues on an open connection. Internal to
// platform/internet/.
//
// curl cannot share one connection cache between threads, so connections live in multi handles
// that one transfer at a time borrows exclusively. A multi is filed under the key of the
// exchange that last used it (TConnectionKey): a borrower gets a multi of its own key when one
// is idle, otherwise a fresh one. curl still decides per connection whether it may serve the
// new transfer (scheme, host, port, proxy, TLS settings, connection-bound credentials); the
// key only brings a transfer to the multi that most likely holds such a connection, and keeps
// connections made with other credentials or another CA out of its reach altogether.
//
// A multi must be returned empty: its transfer taken out (curl closes the connection of an
// exchange taken out unfinished, so only completed exchanges leave connections behind).
//
// Bounded: at most MaxIdlePerKey multis per key and MaxIdleTotal in all; the least recently
// returned goes first, and one idle longer than MaxIdleMs is closed at the next borrow or
// return. Thread-safe. The process-wide pool is never destroyed: idle connections close with
// the process, and nothing runs at exit.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Everything that decides which connections an exchange may use, as one text: scheme, host
// (without case), port, the proxy (or its absence, or "from the environment"), the CA file,
// and digests of the proxy's and the server's credentials sent on it.
struct TConnectionKey {
  std::string Scheme;
  std::string Host;
  long Port = 0;
  std::string Proxy;  // as given to curl; "*env" when curl reads the environment's
  std::string CaFile;
  std::string ProxyUserName;
  std::string ProxyPassword;
  std::string UserName;  // the server's credentials when this exchange sends them
  std::string Password;

  std::string Text() const;
};

class TConnectionPool {
 public:
  static constexpr std::size_t MaxIdlePerKey = 6;
  static constexpr std::size_t MaxIdleTotal = 24;
  static constexpr long long MaxIdleMs = 60000;

  using TClock = std::chrono::steady_clock;
  // ANow tells the time by which idle multis age (a test's own clock; the steady clock
  // otherwise).
  explicit TConnectionPool(std::function<TClock::time_point()> ANow = TClock::now)
      : FNow(std::move(ANow)) {}
  TConnectionPool(const TConnectionPool&) = delete;
  TConnectionPool& operator=(const TConnectionPool&) = delete;
  ~TConnectionPool();

  // An idle multi filed under AKey (the most recently returned), or a new one. The caller
  // owns it until Return.
  CURLM* Borrow(const std::string& AKey);
  // Files an empty multi under AKey (the key of the exchange that used it last); nullptr is
  // ignored.
  void Return(const std::string& AKey, CURLM* AMulti);

  // Idle multis now held, in all and under one key.
  std::size_t IdleCount() const;
  std::size_t IdleCount(const std::string& AKey) const;

 private:
  struct TIdle {
    std::string Key;
    CURLM* Multi;
    TClock::time_point Since;
  };
  // Moves the entries idle too long into AExpired. Called under FLock.
  void TakeExpired(TClock::time_point ANow, std::vector<CURLM*>& AExpired);

  const std::function<TClock::time_point()> FNow;
  mutable std::mutex FLock;
  std::vector<TIdle> FIdle;  // oldest first
};

// The pool every transfer of the process uses.
TConnectionPool& ConnectionPool();
