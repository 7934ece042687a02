#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

bool TLoopbackConnection::ReadRequest(std::string* head) {
  for (;;) {
    auto end = FBuffered.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string request = FBuffered.substr(0, end + 4);
      FBuffered.erase(0, end + 4);
      FServer.Record(request);
      if (head) *head = request;
      return true;
    }
    char chunk[4096];
    ssize_t n = recv(FFd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    FBuffered.append(chunk, static_cast<std::size_t>(n));
  }
}

bool TLoopbackConnection::Send(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(FFd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TLoopbackConnection::Stall() {
  std::unique_lock lock(FServer.FLock);
  FServer.FStopSignal.wait(lock, [&] { return FServer.FStopping.load(); });
}

void TLoopbackConnection::Close(bool reset) {
  if (FFd < 0) return;
  if (reset) {
    // A close with a zero linger time sends a reset instead of the orderly end.
    linger l{1, 0};
    setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    FServer.Forget(FFd);
    close(FFd);
    FFd = -1;
    return;
  }
  shutdown(FFd, SHUT_RDWR);
}

TLoopbackServer::TLoopbackServer(THandler handler) : FHandler(std::move(handler)) {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(FListen, 64) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  FPort = ntohs(addr.sin_port);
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
  for (auto& t : FThreads) t.join();
  close(FListen);
  for (int fd : FOpenFds) close(fd);
}

void TLoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd p{FListen, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 || FStopping) return;
    int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (FStopping) return;
      continue;
    }
    std::lock_guard guard(FLock);
    if (FStopping) {
      close(fd);
      return;
    }
    ++FAccepted;
    FOpenFds.push_back(fd);
    FThreads.emplace_back([this, fd] {
      TLoopbackConnection connection(*this, fd);
      FHandler(connection);
      if (connection.Open()) shutdown(fd, SHUT_WR);
    });
  }
}

std::string TLoopbackServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(path);
}

std::vector<std::string> TLoopbackServer::Requests() {
  std::lock_guard guard(FLock);
  return FRequests;
}

void TLoopbackServer::Forget(int fd) {
  std::lock_guard guard(FLock);
  FOpenFds.erase(std::remove(FOpenFds.begin(), FOpenFds.end(), fd), FOpenFds.end());
}

void TLoopbackServer::Record(const std::string& head) {
  std::lock_guard guard(FLock);
  FRequests.push_back(head);
}

std::string HttpReply(int status, std::string_view body, std::string_view extraHeaders) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) +
                      " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  reply += extraHeaders;
  reply += "\r\n";
  reply += body;
  return reply;
}
