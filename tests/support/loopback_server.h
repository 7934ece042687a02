// A tiny HTTP server on 127.0.0.1 for the internet layer's tests: every accepted connection
// runs the test's handler on a thread of its own, so a test scripts each reply byte by byte
// (stall, drop, malformed answers). The destructor wakes stalled handlers, closes every
// connection and joins all threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TLoopbackServer;

class TLoopbackConnection {
 public:
  TLoopbackConnection(TLoopbackServer& AServer, int AFd) : FServer(AServer), FFd(AFd) {}
  // Reads one request head (up to the blank line); false when the peer closed first.
  bool ReadRequest(std::string* AHead = nullptr);
  // Sends everything; false when the peer is gone.
  bool Send(std::string_view AData);
  // Blocks until the server is being destroyed.
  void Stall();
  // Closes the connection at once (with a reset when AReset is true).
  void Close(bool AReset = false);
  bool Open() const { return FFd >= 0; }

 private:
  TLoopbackServer& FServer;
  int FFd;
  std::string FBuffered;
};

class TLoopbackServer {
 public:
  using THandler = std::function<void(TLoopbackConnection&)>;
  explicit TLoopbackServer(THandler AHandler);
  ~TLoopbackServer();

  int Port() const { return FPort; }
  std::string Url(std::string_view APath) const;
  // The request heads received so far, in order.
  std::vector<std::string> Requests();
  int Accepted() const { return FAccepted.load(); }

 private:
  friend class TLoopbackConnection;
  void Record(const std::string& AHead);
  void Forget(int AFd);
  void AcceptLoop();

  THandler FHandler;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FAccepted{0};
  std::mutex FLock;
  std::condition_variable FStopSignal;
  std::vector<std::string> FRequests;
  std::vector<int> FOpenFds;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};

// "HTTP/1.1 200 OK" with Content-Length and the given extra header lines, then the body.
std::string HttpReply(int AStatus, std::string_view ABody, std::string_view AExtraHeaders = {});
