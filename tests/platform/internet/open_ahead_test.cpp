// Connections opened ahead: a request that asks for them has its server connected to that many
// more times at once, later requests to the same address go out on those connections instead
// of connecting, and a connection that went bad while held is never handed out.
#include "platform/internet/internal/open_ahead.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internet_test_util.h"
#include "support/loopback_server.h"

namespace {

sockaddr_in Loopback(int APort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(APort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket listening on a free loopback port (its address in *AAddress) that accepts only
// when the test calls accept (the kernel completes handshakes into its backlog); -1 on failure.
int Listen(sockaddr_in* AAddress) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  *AAddress = Loopback(0);
  socklen_t length = sizeof(*AAddress);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(AAddress), length) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(AAddress), &length) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  return listener;
}

// Waits (up to two seconds) until the server has accepted ACount connections.
bool WaitAccepted(const TLoopbackServer& AServer, int ACount) {
  for (int i = 0; i < 200 && AServer.Accepted() < ACount; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return AServer.Accepted() == ACount;
}

// One request on a root of its own, read to the end; the handles stay open, so its connection
// stays with it and the next request cannot reuse it.
std::unique_ptr<THttpHandles> Fetch(int APort, DWORD AOpenAhead, std::string* ABody) {
  auto h = std::make_unique<THttpHandles>(APort, "/file");
  if (AOpenAhead > 0) {
    EXPECT_TRUE(InternetSetOptionA(h->Request, INTERNET_OPTION_OPEN_AHEAD, &AOpenAhead,
                                   sizeof(AOpenAhead)));
  }
  EXPECT_TRUE(HttpSendRequestA(h->Request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_TRUE(ReadAll(h->Request, ABody)) << GetLastError();
  return h;
}

TEST(OpenAhead, LaterRequestsUseTheConnectionsOpenedWithTheFirst) {
  TLoopbackServer server([](TLoopbackConnection& c) {
    while (c.ReadRequest()) c.Send(HttpReply(200, "body"));
  });
  const sockaddr_in address = Loopback(server.Port());
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  std::vector<std::unique_ptr<THttpHandles>> held;
  std::string body;
  held.push_back(Fetch(server.Port(), 3, &body));
  EXPECT_EQ(body, "body");
  ASSERT_TRUE(WaitAccepted(server, 4));
  EXPECT_EQ(OpenAhead().HeldCount(raw, sizeof(address)), 3u);
  for (int i = 0; i < 3; ++i) {
    body.clear();
    held.push_back(Fetch(server.Port(), 0, &body));
    EXPECT_EQ(body, "body");
  }
  // The three went out on the connections made ahead: the server accepted no other.
  EXPECT_EQ(server.Accepted(), 4);
  EXPECT_EQ(OpenAhead().HeldCount(raw, sizeof(address)), 0u);
  EXPECT_EQ(server.Requests().size(), 4u);
  // None is left: the next one connects, and asking once opens no more with it.
  body.clear();
  held.push_back(Fetch(server.Port(), 0, &body));
  EXPECT_EQ(body, "body");
  EXPECT_EQ(server.Accepted(), 5);
}

// The server's side played by the test itself: which connection carries the request is known
// only by reading them.
int AcceptWithin(int AListener, int AMs) {
  pollfd p{AListener, POLLIN, 0};
  if (poll(&p, 1, AMs) != 1) return -1;
  return accept(AListener, nullptr, nullptr);
}

bool HasRequest(int ASocket) {
  pollfd p{ASocket, POLLIN, 0};
  if (poll(&p, 1, 200) != 1) return false;
  char buffer[4096];
  return recv(ASocket, buffer, sizeof(buffer), 0) > 0;
}

const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";

TEST(OpenAhead, AConnectionTheServerClosedOrAnsweredUnaskedIsNotUsed) {
  sockaddr_in address{};
  const int listener = Listen(&address);
  ASSERT_GE(listener, 0);
  const int port = ntohs(address.sin_port);

  std::string firstBody, secondBody;
  std::unique_ptr<THttpHandles> first, second;
  std::thread client([&] { first = Fetch(port, 2, &firstBody); });
  std::vector<int> accepted;
  for (int i = 0; i < 3; ++i) accepted.push_back(AcceptWithin(listener, 2000));
  ASSERT_EQ(accepted.size(), 3u);
  std::vector<int> idle;
  int requestOn = -1;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    const int s = accepted[i];
    ASSERT_GE(s, 0);
    if (HasRequest(s)) {
      requestOn = static_cast<int>(i);
      ASSERT_EQ(send(s, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL), sizeof(kReply) - 1);
    } else {
      idle.push_back(s);
    }
  }
  // The request's own connection reached the server first: one that caps a client's
  // connections takes it before those opened ahead.
  EXPECT_EQ(requestOn, 0);
  client.join();
  EXPECT_EQ(firstBody, "body");
  ASSERT_EQ(idle.size(), 2u);
  // One held connection is closed by the server, the other gets an answer it never asked for.
  close(idle[0]);
  std::erase(accepted, idle[0]);
  const char unasked[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
  send(idle[1], unasked, sizeof(unasked) - 1, MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  client = std::thread([&] { second = Fetch(port, 0, &secondBody); });
  const int fresh = AcceptWithin(listener, 2000);
  ASSERT_GE(fresh, 0) << "the request went out on a held connection";
  EXPECT_TRUE(HasRequest(fresh));
  send(fresh, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL);
  client.join();
  EXPECT_EQ(secondBody, "body");
  EXPECT_EQ(OpenAhead().HeldCount(reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
            0u);
  first.reset();
  second.reset();
  for (int s : accepted) close(s);
  close(fresh);
  close(listener);
}

// The holder's own rules, on a listener that never accepts (the kernel completes the
// handshakes into its backlog).
TEST(OpenAhead, HoldsWhatWasAskedForAnAddressForABoundedTime) {
  sockaddr_in address{};
  const int listener = Listen(&address);
  ASSERT_GE(listener, 0);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  sockaddr_in other = Loopback(1);  // no server there

  auto now = TOpenAhead::TClock::now();
  TOpenAhead holder([&] { return now; });
  holder.Open(AF_INET, SOCK_STREAM, 0, raw, sizeof(address), 3);
  EXPECT_EQ(holder.HeldCount(), 3u);
  // Asked again for the same address: tops up to the count, never adds to it.
  holder.Open(AF_INET, SOCK_STREAM, 0, raw, sizeof(address), 2);
  EXPECT_EQ(holder.HeldCount(), 3u);
  // Only the address, socket type and protocol it was opened for take one.
  EXPECT_EQ(holder.Take(AF_INET, SOCK_STREAM, 0, reinterpret_cast<const sockaddr*>(&other),
                        sizeof(other), 100),
            -1);
  EXPECT_EQ(holder.Take(AF_INET, SOCK_DGRAM, 0, raw, sizeof(address), 100), -1);
  const int taken = holder.Take(AF_INET, SOCK_STREAM, 0, raw, sizeof(address), 1000);
  ASSERT_GE(taken, 0);
  close(taken);
  EXPECT_EQ(holder.HeldCount(), 2u);
  // Never more than MaxHeld in all.
  holder.Open(AF_INET, SOCK_STREAM, 0, raw, sizeof(address), 1000);
  EXPECT_EQ(holder.HeldCount(), TOpenAhead::MaxHeld);
  // Not taken in time: closed at the next call.
  now += std::chrono::milliseconds(TOpenAhead::HoldMs + 1);
  EXPECT_EQ(holder.Take(AF_INET, SOCK_STREAM, 0, raw, sizeof(address), 100), -1);
  EXPECT_EQ(holder.HeldCount(), 0u);
  // A connection that fails (nothing listens) is never handed out.
  holder.Open(AF_INET, SOCK_STREAM, 0, reinterpret_cast<const sockaddr*>(&other), sizeof(other), 1);
  EXPECT_EQ(holder.Take(AF_INET, SOCK_STREAM, 0, reinterpret_cast<const sockaddr*>(&other),
                        sizeof(other), 1000),
            -1);
  close(listener);
}

// A list's first requests: the connections opened for a URL before any request are taken by
// the requests that follow. Where a proxy named by the environment would carry the requests,
// nothing is connected to directly (0.0.0.0 reaches the test's server unless the call
// refuses, since it is not a loopback name).
TEST(OpenAhead, ConnectionsOpenedForAUrlServeTheRequestsThatFollow) {
  TLoopbackServer server([](TLoopbackConnection& c) {
    while (c.ReadRequest()) c.Send(HttpReply(200, "body"));
  });
  const std::string port = std::to_string(server.Port());
  ASSERT_TRUE(InternetOpenAheadA(("http://127.0.0.1:" + port + "/file").c_str(), 2));
  ASSERT_TRUE(WaitAccepted(server, 2));
  std::vector<std::unique_ptr<THttpHandles>> held;
  for (int i = 0; i < 2; ++i) {
    std::string body;
    held.push_back(Fetch(server.Port(), 0, &body));
    EXPECT_EQ(body, "body");
  }
  EXPECT_EQ(server.Accepted(), 2);
  EXPECT_EQ(server.Requests().size(), 2u);

  EXPECT_FALSE(InternetOpenAheadA(("ftp://127.0.0.1:" + port + "/file").c_str(), 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
  EXPECT_FALSE(InternetOpenAheadA(nullptr, 1));
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  EXPECT_FALSE(InternetOpenAheadA(("https://0.0.0.0:" + port + "/file").c_str(), 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  unsetenv("https_proxy");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.Accepted(), 2);
  // Without the variable the same call connects.
  EXPECT_TRUE(InternetOpenAheadA(("https://0.0.0.0:" + port + "/file").c_str(), 1));
  EXPECT_TRUE(WaitAccepted(server, 3));
}

}  // namespace
