// Closing handles: a call blocked under a handle closed by another thread fails at once with
// the cancelled error, whatever phase it is in; closed handles are refused cleanly. Races are
// repeated within a time budget. The servers stall forever, so a call that returns at all was
// cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "internet_test_util.h"
#include "platform/kernel/sync.h"
#include "support/loopback_server.h"

namespace {

using TClock = std::chrono::steady_clock;

// Runs body repeatedly until the budget is spent (and at least `minimum` times).
template <class F>
int Repeat(F body, int minimum = 5,
           std::chrono::milliseconds budget = std::chrono::milliseconds(3000)) {
  auto end = TClock::now() + budget;
  int runs = 0;
  while (runs < minimum || TClock::now() < end) {
    body(runs);
    ++runs;
    if (::testing::Test::HasFatalFailure()) break;
  }
  return runs;
}

// A server whose every connection signals `arrived` after reading a request (or at once,
// before reading, when `beforeRequest`), sends `prefix`, then stalls.
struct TStallingServer {
  TEvent Arrived;
  TLoopbackServer Server;
  TStallingServer(std::string prefix, bool beforeRequest = false)
      : Server([this, prefix, beforeRequest](TLoopbackConnection& c) {
          if (beforeRequest) {
            Arrived.Set();
            c.Stall();
            return;
          }
          if (!c.ReadRequest()) return;
          c.Send(prefix);
          Arrived.Set();
          c.Stall();
        }) {}
};

TEST(HandleClose, RootClosedDuringASendFailsItAsCancelled) {
  TStallingServer stalled("HTTP/1.1 200 OK\r\n");  // an unfinished header block
  Repeat([&](int) {
    THttpHandles h(stalled.Server.Port(), "/s");
    std::thread closer([&] {
      WaitForSingleObject(stalled.Arrived, INFINITE);
      h.Root.Close();
    });
    EXPECT_FALSE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    closer.join();
  });
}

TEST(HandleClose, RootClosedDuringAReadFailsItAsCancelled) {
  TStallingServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                          std::string(5000, 'x'));
  Repeat([&](int) {
    THttpHandles h(stalled.Server.Port(), "/r");
    ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    WaitForSingleObject(stalled.Arrived, INFINITE);
    std::atomic<bool> reading{false};
    std::thread closer([&] {
      while (!reading.load()) std::this_thread::yield();
      h.Root.Close();
    });
    std::string buffer(65536, '\0');
    DWORD got = 0;
    reading = true;
    // The first read may still return the 5000 bytes that came; the next one blocks.
    bool ok = InternetReadFile(h.Request, buffer.data(), 65536, &got);
    if (ok) ok = InternetReadFile(h.Request, buffer.data(), 65536, &got);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    closer.join();
  });
}

TEST(HandleClose, RootClosedDuringATlsHandshakeFailsItAsCancelled) {
  // The server accepts and never answers the handshake: the connect phase never ends.
  TStallingServer stalled("", true);
  Repeat([&](int) {
    THttpHandles h(stalled.Server.Port(), "/tls", "GET", INTERNET_FLAG_SECURE);
    std::thread closer([&] {
      WaitForSingleObject(stalled.Arrived, INFINITE);
      h.Root.Close();
    });
    EXPECT_FALSE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    closer.join();
  });
}

TEST(HandleClose, RootClosedDuringAnFtpLoginFailsItAsCancelled) {
  TStallingServer stalled("", true);  // no greeting ever comes
  Repeat([&](int) {
    THandle root(InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    std::thread closer([&] {
      WaitForSingleObject(stalled.Arrived, INFINITE);
      root.Close();
    });
    HINTERNET connect =
        InternetConnectA(root, "127.0.0.1", static_cast<INTERNET_PORT>(stalled.Server.Port()), "u",
                         "p", INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    EXPECT_EQ(connect, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    closer.join();
  });
}

TEST(HandleClose, ClosingAtAnyMomentNeverHangsOrCrashes) {
  // The close lands anywhere: before the connect, during it, while sending, while waiting.
  TStallingServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
  std::mt19937 random(12345);
  int runs = Repeat(
      [&](int) {
        THttpHandles h(stalled.Server.Port(), "/any");
        auto delay = std::chrono::microseconds(random() % 3000);
        std::thread closer([&] {
          std::this_thread::sleep_for(delay);
          h.Root.Close();
        });
        if (HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0)) {
          char buffer[64];
          DWORD got = 0;
          while (InternetReadFile(h.Request, buffer, sizeof(buffer), &got) && got) {
          }
        }
        closer.join();
        // Whatever happened, the tree is now unusable.
        DWORD got = 0;
        char c;
        EXPECT_FALSE(InternetReadFile(h.Request, &c, 1, &got));
      },
      50);
  EXPECT_GE(runs, 50);
}

TEST(HandleClose, RequestClosedFromAnotherThreadFailsItsRead) {
  TStallingServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
  THttpHandles h(stalled.Server.Port(), "/r");
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.Request.Close();
  });
  char buffer[100];
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(h.Request.get(), buffer, sizeof(buffer), &got));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  closer.join();
}

TEST(HandleClose, ClosedHandlesAreRefusedCleanly) {
  TLoopbackServer server([](TLoopbackConnection& c) {
    while (c.ReadRequest()) c.Send(HttpReply(200, "ok"));
  });
  HINTERNET root = InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connect = InternetConnectA(root, "127.0.0.1", static_cast<INTERNET_PORT>(server.Port()),
                                       nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connect, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(request);
  ASSERT_TRUE(InternetCloseHandle(root));
  EXPECT_FALSE(InternetCloseHandle(root));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The handles below stay open but unusable until their owner closes them.
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(HttpOpenRequestA(connect, "GET", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_TRUE(InternetCloseHandle(request));
  EXPECT_TRUE(InternetCloseHandle(connect));
  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A handle value that never existed, and the wrong kind of handle.
  EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(0x1234)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  THandle other(InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  EXPECT_FALSE(HttpSendRequestA(other, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
}

TEST(HandleClose, ManyThreadsWithTheirOwnRootsCloseIndependently) {
  // Each thread's root is closed under its blocked read; the others are not disturbed.
  TStallingServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
  TLoopbackServer healthy([](TLoopbackConnection& c) {
    while (c.ReadRequest()) c.Send(HttpReply(200, std::string(50000, 'h')));
  });
  std::vector<std::thread> threads;
  std::atomic<int> cancelled{0}, completed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (t % 2 == 0) {
          THttpHandles h(stalled.Server.Port(), "/s");
          if (!HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0)) continue;
          std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            h.Root.Close();
          });
          char buffer[100];
          DWORD got = 0;
          if (!InternetReadFile(h.Request, buffer, sizeof(buffer), &got) &&
              GetLastError() == ERROR_INTERNET_OPERATION_CANCELLED)
            ++cancelled;
          closer.join();
        } else {
          THttpHandles h(healthy.Port(), "/h");
          std::string body;
          if (HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0) && ReadAll(h.Request, &body) &&
              body.size() == 50000)
            ++completed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(cancelled.load(), 20);
  EXPECT_EQ(completed.load(), 20);
}

}  // namespace
