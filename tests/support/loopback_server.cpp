/*
 * A small HTTP test server on the loopback address: the constructor binds a free port and starts
 * an accept thread, and each accepted connection gets its own thread running the handler on a
 * TLoopbackConnection. Handlers read request heads, send raw bytes, stall or close, while every
 * head read is recorded under FLock for Requests(). The destructor sets FStopping, shuts down each
 * open socket and wakes stalled handlers, then joins every thread before closing the descriptors.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

// Splits the stream at each blank line; bytes after it stay in FBuffered for the next call, so
// pipelined heads are read one at a time. Bodies are not consumed. Returns false when the peer
// closes or recv fails before a full head arrives.
bool TLoopbackConnection::ReadRequest(std::string* AHead) {
  for (;;) {
    auto end = FBuffered.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string request = FBuffered.substr(0, end + 4);
      FBuffered.erase(0, end + 4);
      FServer.Record(request);
      if (AHead) *AHead = request;
      return true;
    }
    char chunk[4096];
    ssize_t n = recv(FFd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    FBuffered.append(chunk, static_cast<std::size_t>(n));
  }
}

bool TLoopbackConnection::Send(std::string_view AData) {
  while (!AData.empty()) {
    // send may take only part of the data, so the loop sends the rest; MSG_NOSIGNAL turns a closed
    // peer into an error instead of SIGPIPE.
    ssize_t n = send(FFd, AData.data(), AData.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    AData.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Blocks the handler until the destructor sets FStopping and notifies.
void TLoopbackConnection::Stall() {
  std::unique_lock lock(FServer.FLock);
  FServer.FStopSignal.wait(lock, [&] { return FServer.FStopping.load(); });
}

void TLoopbackConnection::Close(bool AReset) {
  if (FFd < 0) return;
  if (AReset) {
    // A close with a zero linger time sends a reset instead of the orderly end.
    linger noLinger{1, 0};
    setsockopt(FFd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof(noLinger));
    // The descriptor leaves the open list before it is closed, so the destructor never shuts down
    // or closes a number the system may have handed out again.
    FServer.Forget(FFd);
    close(FFd);
    FFd = -1;
    return;
  }
  // An orderly close only shuts the socket down; the descriptor stays listed and the destructor
  // closes it.
  shutdown(FFd, SHUT_RDWR);
}

TLoopbackServer::TLoopbackServer(THandler AHandler) : FHandler(std::move(AHandler)) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Binding with port 0 lets the system choose a free port, which getsockname then reads back. Any
  // failing step throws.
  if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(FListen, 64) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  FPort = ntohs(address.sin_port);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer() {
  {
    std::lock_guard guard(FLock);
    FStopping = true;
    for (int fd : FOpenFds) shutdown(fd, SHUT_RDWR);
  }
  FStopSignal.notify_all();
  shutdown(FListen, SHUT_RDWR);
  FAcceptThread.join();
  for (auto& thread : FThreads) thread.join();
  close(FListen);
  for (int fd : FOpenFds) close(fd);
}

void TLoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd listening{FListen, POLLIN, 0};
    // FStopping is read after each wake-up, so the loop ends once the destructor has set it.
    if (poll(&listening, 1, -1) < 0 || FStopping) return;
    int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (FStopping) return;
      continue;
    }
    std::lock_guard guard(FLock);
    // Checked again under FLock, so no connection joins the lists after the destructor has taken
    // them.
    if (FStopping) {
      close(fd);
      return;
    }
    ++FAccepted;
    FOpenFds.push_back(fd);
    FThreads.emplace_back([this, fd] {
      TLoopbackConnection connection(*this, fd);
      FHandler(connection);
      // After the handler returns, a connection still open gets an end of stream for its peer.
      if (connection.Open()) shutdown(fd, SHUT_WR);
    });
  }
}

std::string TLoopbackServer::Url(std::string_view APath) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(APath);
}

std::vector<std::string> TLoopbackServer::Requests() {
  std::lock_guard guard(FLock);
  return FRequests;
}

void TLoopbackServer::Forget(int AFd) {
  std::lock_guard guard(FLock);
  FOpenFds.erase(std::remove(FOpenFds.begin(), FOpenFds.end(), AFd), FOpenFds.end());
}

void TLoopbackServer::Record(const std::string& AHead) {
  std::lock_guard guard(FLock);
  FRequests.push_back(AHead);
}

std::string HttpReply(int AStatus, std::string_view ABody, std::string_view AExtraHeaders) {
  std::string reply = "HTTP/1.1 " + std::to_string(AStatus) +
                      " Status\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n";
  reply += AExtraHeaders;
  reply += "\r\n";
  reply += ABody;
  return reply;
}
