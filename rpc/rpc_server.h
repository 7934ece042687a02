// The remote-control listener: JSON-RPC over HTTP POST and WebSocket at /jsonrpc, on its own
// thread.
//
// Every request is checked on the server's thread before anything reaches the engine: the
// Host header must name the listener (127.0.0.1:PORT, localhost:PORT or [::1]:PORT), so a
// page of another site cannot reach it through DNS rebinding; a request with an Origin is
// refused unless that origin is listed, and only a listed origin gets CORS headers; a body
// (or WebSocket message) over the limit is refused; then the JSON and the token are checked
// (rpc_gate.h). A request without the right token is answered after a delay that doubles
// with every consecutive failure (up to MaxFailureDelayMs), so guessing the secret is slow.
//
// A request that passes is handed to Submit with a reply function. Submit runs on the
// server's thread and must return at once; the reply may be called from any thread while the
// server exists, exactly once (an empty text answers a request of notifications only).
// Broadcast sends a notification to every WebSocket client, from any thread.
//
// Threads: constructed, started, stopped and destroyed on one thread (the host's); the server
// thread owns every connection.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct TRpcServerConfig {
  // Loopback unless the user opted in to listening on every address ("0.0.0.0"). There is no
  // TLS: beyond loopback the secret and every call cross the network in the clear, which the
  // host's front end must say loudly. A Host header may then also name the machine's own
  // addresses and host name.
  std::string Address = "127.0.0.1";
  int Port = 6800;  // 0: a free port of the system's choice (see TRpcServer::Port)
  std::string Secret;
  // Origins (scheme://host[:port], or moz-extension://ID, chrome-extension://ID) whose pages
  // may call; an exact match of the Origin header.
  std::vector<std::string> AllowedOrigins;
  std::size_t BodyLimit = 1024 * 1024;
  // Connections open at once; more are closed as they come. Room for a hundred front ends that
  // each keep a connection (or a WebSocket) open, well below the process's descriptor limit.
  int MaxConnections = 256;
};

inline constexpr int MaxFailureDelayMs = 5000;

using TRpcReply = std::function<void(std::string AAnswer)>;
using TRpcSubmit = std::function<void(nlohmann::json ARequest, TRpcReply AReply)>;

class TRpcServer {
 public:
  TRpcServer(TRpcServerConfig AConfig, TRpcSubmit ASubmit);
  ~TRpcServer();
  TRpcServer(const TRpcServer&) = delete;
  TRpcServer& operator=(const TRpcServer&) = delete;

  // Binds and starts the server thread. Throws std::runtime_error when the address cannot be
  // bound (the port is taken, for instance).
  void Start();
  // Closes every connection and joins the server thread. Replies after Stop are dropped.
  void Stop();
  int Port() const;
  // Sends {"jsonrpc":"2.0","method":AMethod,"params":[{"gid":AGid}]} to every WebSocket client.
  void Broadcast(const std::string& AMethod, const std::string& AGid);

  // The server's state, shared with its connections (defined in rpc_server.cpp).
  struct TImpl;

 private:
  std::shared_ptr<TImpl> FImpl;
};
