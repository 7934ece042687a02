/*
 * Keeps a pool of idle curl multi handles. TConnectionKey::Text turns an exchange's connection
 * settings into the string that multis are filed under, and TConnectionPool holds them in one
 * vector ordered by return time. Borrow and Return each first take out entries idle longer than
 * MaxIdleMs. Borrow then takes the newest match, and Return files the handle, evicting the oldest
 * entry when a bound is reached. Handles to close are collected under FLock and passed to
 * curl_multi_cleanup only after the lock is released.
 */
#include "platform/internet/internal/connection_pool.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace {

// A multi runs one transfer at a time; besides its own connection it may keep one of a
// redirect's other server, and a few are plenty.
constexpr long MaxConnectsPerMulti = 4;

// The credentials enter the key only as a digest, so the pool keeps no copy of a secret.
std::string CredentialDigest(const std::string& AUserName, const std::string& APassword) {
  // When both are empty the digest is "-", so keys without credentials compare equal without
  // hashing.
  if (AUserName.empty() && APassword.empty()) return "-";
  std::string both = AUserName;
  // The NUL separator keeps ("ab","c") and ("a","bc") apart before hashing.
  both += '\0';
  both += APassword;
  return std::to_string(std::hash<std::string>{}(both));
}

}  // namespace

std::string TConnectionKey::Text() const {
  std::string host = Host;
  // Host case does not split keys: "Example.COM" and "example.com" give the same text.
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string text = Scheme + "://" + host + ":" + std::to_string(Port);
  text += '\n' + Proxy;
  text += '\n' + CaFile;
  text += '\n' + CredentialDigest(ProxyUserName, ProxyPassword);
  text += '\n' + CredentialDigest(UserName, Password);
  return text;
}

TConnectionPool::~TConnectionPool() {
  // Closes only the idle multis; borrowed ones belong to their callers.
  for (const TIdle& idle : FIdle) curl_multi_cleanup(idle.Multi);
}

void TConnectionPool::TakeExpired(TClock::time_point ANow, std::vector<CURLM*>& AExpired) {
  const auto limit = std::chrono::milliseconds(MaxIdleMs);
  // FIdle is appended in return order with times from FNow, so the expired entries form a prefix
  // that ends at the first fresh one.
  auto firstFresh = std::find_if(FIdle.begin(), FIdle.end(),
                                 [&](const TIdle& idle) { return ANow - idle.Since < limit; });
  for (auto it = FIdle.begin(); it != firstFresh; ++it) AExpired.push_back(it->Multi);
  FIdle.erase(FIdle.begin(), firstFresh);
}

CURLM* TConnectionPool::Borrow(const std::string& AKey) {
  CURLM* found = nullptr;
  std::vector<CURLM*> expired;
  {
    std::lock_guard guard(FLock);
    TakeExpired(FNow(), expired);
    // Searching from the back finds the most recently returned multi for the key.
    for (auto it = FIdle.rbegin(); it != FIdle.rend(); ++it) {
      if (it->Key == AKey) {
        found = it->Multi;
        // std::next(it).base() is the forward iterator to the element that it points at.
        FIdle.erase(std::next(it).base());
        break;
      }
    }
  }
  // Closing connections may wait for a server (an FTP QUIT): never under the lock.
  for (CURLM* multi : expired) curl_multi_cleanup(multi);
  if (found) return found;
  CURLM* multi = curl_multi_init();
  // Only new multis get this cap; a reused one keeps the setting it already has.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, MaxConnectsPerMulti);
  return multi;
}

void TConnectionPool::Return(const std::string& AKey, CURLM* AMulti) {
  if (!AMulti) return;
  std::vector<CURLM*> dropped;
  {
    std::lock_guard guard(FLock);
    const auto now = FNow();
    TakeExpired(now, dropped);
    std::size_t sameKey = 0;
    for (const TIdle& idle : FIdle) sameKey += idle.Key == AKey;
    // At MaxIdlePerKey the oldest multi of the same key makes room; otherwise, at MaxIdleTotal,
    // the oldest of all does. At most one entry is evicted, so FIdle stays within both bounds.
    if (sameKey >= MaxIdlePerKey) {
      auto oldest = std::find_if(FIdle.begin(), FIdle.end(),
                                 [&](const TIdle& idle) { return idle.Key == AKey; });
      dropped.push_back(oldest->Multi);
      FIdle.erase(oldest);
    } else if (FIdle.size() >= MaxIdleTotal) {
      dropped.push_back(FIdle.front().Multi);
      FIdle.erase(FIdle.begin());
    }
    // Appending keeps FIdle oldest first, which TakeExpired relies on.
    FIdle.push_back({AKey, AMulti, now});
  }
  for (CURLM* multi : dropped) curl_multi_cleanup(multi);
}

std::size_t TConnectionPool::IdleCount() const {
  std::lock_guard guard(FLock);
  return FIdle.size();
}

std::size_t TConnectionPool::IdleCount(const std::string& AKey) const {
  std::lock_guard guard(FLock);
  return static_cast<std::size_t>(std::count_if(
      FIdle.begin(), FIdle.end(), [&](const TIdle& idle) { return idle.Key == AKey; }));
}

TConnectionPool& ConnectionPool() {
  // Allocated and never deleted, so ~TConnectionPool never runs for it and no curl call is made at
  // exit.
  static TConnectionPool* pool = new TConnectionPool;  // outlives every static destructor
  return *pool;
}
