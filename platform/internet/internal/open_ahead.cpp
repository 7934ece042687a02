/*
 * Keeps a bounded list of sockets whose non-blocking connects were started ahead, each keyed by
 * socket family, type, protocol and raw address bytes. Open drops expired entries and works out
 * under FLock how many more sockets are wanted. It then creates and connects them without the lock
 * and adds them back under it, checking the room again. Take removes the first entry for a key and
 * hands it out only if Usable finds its connection up and untouched; otherwise it closes that
 * socket and tries the next one. Expired sockets are collected under FLock and closed after it is
 * released.
 */
#include "platform/internet/internal/open_ahead.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

void CloseAll(const std::vector<int>& ASockets) {
  for (int s : ASockets) close(s);
}

// Whether ASocket's connection is up and untouched, waiting at most AWaitMs while it is still
// being made. A connection the peer has closed, reset or written to (a server may answer an
// idle connection with an error and close it) is not.
bool Usable(int ASocket, long AWaitMs) {
  // POLLOUT reports that the connect has finished. POLLIN or POLLRDHUP would mean the peer sent
  // data or shut down, and both disqualify the socket below.
  pollfd p{ASocket, POLLOUT | POLLIN | POLLRDHUP, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The time left is worked out again after each EINTR, so retries do not stretch the wait. A
    // negative remainder becomes 0, so poll only checks the current state.
    const int n = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (n < 0 && errno == EINTR) continue;
    // A timeout (n == 0) means the connect is still pending, and that counts as unusable too.
    if (n <= 0) return false;
    break;
  }
  // Any read readiness rules the socket out, even without an error, because bytes the server sent
  // early would be mixed into the taker's reply.
  if (p.revents & (POLLIN | POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) return false;
  int error = 0;
  socklen_t length = sizeof(error);
  // A failed connect also makes the socket writable; SO_ERROR tells a failed connect from a
  // successful one.
  return (p.revents & POLLOUT) && getsockopt(ASocket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
         error == 0;
}

}  // namespace

TOpenAhead::~TOpenAhead() {
  for (const THeld& held : FHeld) close(held.Socket);
}

std::string TOpenAhead::KeyOf(int AFamily, int ASockType, int AProtocol, const sockaddr* AAddress,
                              socklen_t ALength) {
  // On Linux, an AF_INET TCP stream gives "2/1/6/" followed by the 16 sockaddr_in bytes. Because
  // the address bytes come last, HeldCount can match an address by suffix.
  std::string key = std::to_string(AFamily) + "/" + std::to_string(ASockType) + "/" +
                    std::to_string(AProtocol) + "/";
  key.append(reinterpret_cast<const char*>(AAddress), ALength);
  return key;
}

void TOpenAhead::TakeExpired(TClock::time_point ANow, std::vector<int>& AExpired) {
  // An entry is expired when Since is at or before now minus HoldMs. For example, a socket opened
  // at t=0 is dropped by the first call at t >= 10 s.
  const auto oldest = ANow - std::chrono::milliseconds(HoldMs);
  // remove_if keeps the relative order of the survivors, so FHeld stays oldest first.
  auto kept = std::remove_if(FHeld.begin(), FHeld.end(), [&](const THeld& held) {
    if (held.Since > oldest) return false;
    AExpired.push_back(held.Socket);
    return true;
  });
  FHeld.erase(kept, FHeld.end());
}

void TOpenAhead::Open(int AFamily, int ASockType, int AProtocol, const sockaddr* AAddress,
                      socklen_t ALength, int ACount) {
  // When there is no address or the count is not positive, nothing is opened, and expired sockets
  // are not trimmed either.
  if (!AAddress || ACount <= 0) return;
  const std::string key = KeyOf(AFamily, ASockType, AProtocol, AAddress, ALength);
  std::vector<int> expired;
  int wanted = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    TakeExpired(FNow(), expired);
    const auto held =
        std::count_if(FHeld.begin(), FHeld.end(), [&](const THeld& h) { return h.Key == key; });
    // The count wanted is ACount minus the sockets already held for this key, capped by the free
    // room. For example, ACount 4, 1 held for the key and 30 held overall gives min(3, 2) = 2. A
    // negative result opens nothing.
    wanted = std::min<int>(ACount - static_cast<int>(held),
                           static_cast<int>(MaxHeld - std::min(MaxHeld, FHeld.size())));
  }
  CloseAll(expired);
  std::vector<int> opened;
  for (int i = 0; i < wanted; ++i) {
    // Non-blocking, so connect returns at once with EINPROGRESS instead of waiting for the
    // handshake.
    const int s = socket(AFamily, ASockType | SOCK_NONBLOCK | SOCK_CLOEXEC, AProtocol);
    // The first failure stops the loop, but the sockets already started are still kept.
    if (s < 0) break;
    if (connect(s, AAddress, ALength) != 0 && errno != EINPROGRESS) {
      close(s);
      break;
    }
    opened.push_back(s);
  }
  std::lock_guard<std::mutex> lock(FLock);
  // All the new sockets share one Since, taken after their connects started.
  const auto now = FNow();
  for (int s : opened) {
    // Another thread may have filled the room meanwhile.
    if (FHeld.size() >= MaxHeld) {
      close(s);
      continue;
    }
    FHeld.push_back({key, s, now});
  }
}

int TOpenAhead::Take(int AFamily, int ASockType, int AProtocol, const sockaddr* AAddress,
                     socklen_t ALength, long AWaitMs) {
  if (!AAddress) return -1;
  const std::string key = KeyOf(AFamily, ASockType, AProtocol, AAddress, ALength);
  // Each unusable socket is closed and the next one for the key is tried. Every try may wait up to
  // AWaitMs.
  for (;;) {
    std::vector<int> expired;
    int s = -1;
    {
      std::lock_guard<std::mutex> lock(FLock);
      TakeExpired(FNow(), expired);
      // Because FHeld is oldest first, this finds the oldest socket held for the key.
      auto found =
          std::find_if(FHeld.begin(), FHeld.end(), [&](const THeld& h) { return h.Key == key; });
      if (found != FHeld.end()) {
        s = found->Socket;
        FHeld.erase(found);
      }
    }
    CloseAll(expired);
    if (s < 0) return -1;
    // Usable runs outside the lock because it can block for up to AWaitMs.
    if (Usable(s, AWaitMs)) return s;
    close(s);
  }
}

std::size_t TOpenAhead::HeldCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FHeld.size();
}

std::size_t TOpenAhead::HeldCount(const sockaddr* AAddress, socklen_t ALength) const {
  std::lock_guard<std::mutex> lock(FLock);
  // Matches on the trailing address bytes alone, whatever family, type or protocol leads the key.
  return static_cast<std::size_t>(std::count_if(FHeld.begin(), FHeld.end(), [&](const THeld& h) {
    return h.Key.size() >= ALength &&
           h.Key.compare(h.Key.size() - ALength, ALength, reinterpret_cast<const char*>(AAddress),
                         ALength) == 0;
  }));
}

TOpenAhead& OpenAhead() {
  // Created on the first call; the initialisation of the static local is thread-safe.
  static TOpenAhead* holder = new TOpenAhead();
  return *holder;
}
