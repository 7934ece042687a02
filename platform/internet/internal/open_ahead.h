// Connections opened ahead. A request that will be followed by more requests to the same
// server (the facts request of a download, whose ranges each need a connection of their own)
// may ask that, when its own connection is opened, more are opened to the same address at
// once: their handshakes then cross the network while the first request waits for its answer.
// A later transfer of the process that is about to connect to exactly that address (family,
// address, port, socket type) takes one of them instead of connecting. Only the TCP connection
// is made ahead: TLS, a proxy's tunnel and every request are the taking transfer's own, as on
// any new connection, so a socket serves nothing its taker could not have connected to itself.
// Internal to platform/internet/.
//
// Bounded: at most MaxHeld sockets in all, no more for one address than were asked for it
// last; one not taken within HoldMs is closed at the next call. A socket is handed out only
// once its connection is up, and never one the peer has closed or written to meanwhile.
// Thread-safe. The process-wide holder is never destroyed: held sockets close with the
// process.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TOpenAhead {
 public:
  static constexpr std::size_t MaxHeld = 32;
  static constexpr long long HoldMs = 10000;

  using TClock = std::chrono::steady_clock;
  explicit TOpenAhead(std::function<TClock::time_point()> ANow = TClock::now)
      : FNow(std::move(ANow)) {}
  TOpenAhead(const TOpenAhead&) = delete;
  TOpenAhead& operator=(const TOpenAhead&) = delete;
  ~TOpenAhead();

  // Starts connecting sockets (non-blocking) to AAddress until ACount are held for it; a
  // socket that cannot even be started is left out.
  void Open(int AFamily, int ASockType, int AProtocol, const sockaddr* AAddress, socklen_t ALength,
            int ACount);
  // A held socket to AAddress whose connection is up, waiting at most AWaitMs for one still
  // connecting; -1 when none is. The caller owns the socket.
  int Take(int AFamily, int ASockType, int AProtocol, const sockaddr* AAddress, socklen_t ALength,
           long AWaitMs);

  // Sockets held now, in all and for one address.
  std::size_t HeldCount() const;
  std::size_t HeldCount(const sockaddr* AAddress, socklen_t ALength) const;

 private:
  struct THeld {
    std::string Key;  // socket type, protocol and address bytes
    int Socket;
    TClock::time_point Since;
  };
  static std::string KeyOf(int AFamily, int ASockType, int AProtocol, const sockaddr* AAddress,
                           socklen_t ALength);
  // Moves the sockets held too long into AExpired. Called under FLock.
  void TakeExpired(TClock::time_point ANow, std::vector<int>& AExpired);

  const std::function<TClock::time_point()> FNow;
  mutable std::mutex FLock;
  std::vector<THeld> FHeld;  // oldest first
};

// The holder every transfer of the process uses.
TOpenAhead& OpenAhead();
