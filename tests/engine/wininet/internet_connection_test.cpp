// The connection runner against real servers: actions chained from root to read, failures
// turned into engine errors, time-outs and terminate signals that abort the running call and
// report only once the connection thread is free, Close, handle bookkeeping and the status
// callback, and work the calling thread does while a call runs.
#include "engine/wininet/internet_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/internet_error.h"
#include "engine/wininet/internet_actions.h"
#include "platform/messages/message_queue.h"
#include "support/test_servers.h"

namespace {

using namespace test_servers;

constexpr int kLong = 30000;  // a time-out no healthy action reaches

// Proxies from the environment would take loopback traffic elsewhere.
const bool kNoEnvironmentProxies = [] {
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

// Open, connect and open-request actions for one HTTP path on 127.0.0.1.
struct THttpChain {
  TclInternetOpenAction* Open;
  TclConnectAction* Connect;
  TclHttpOpenRequestAction* Request;

  THttpChain(TclInternetConnection& AConnection, int APort, const std::string& APath) {
    Open = new TclInternetOpenAction(&AConnection, "quillet-test", INTERNET_OPEN_TYPE_DIRECT, "",
                                     "", 0);
    Open->FireAction(clNoTimeOut);
    Connect =
        new TclConnectAction(&AConnection, Open->hResource(), "127.0.0.1",
                             static_cast<INTERNET_PORT>(APort), "", "", INTERNET_SERVICE_HTTP, 0);
    Connect->FireAction(kLong);
    Request = new TclHttpOpenRequestAction(&AConnection, Open->hResource(), Connect->hResource(),
                                           "GET", APath, "", "", nullptr, INTERNET_FLAG_RELOAD);
    Request->FireAction(kLong);
  }
  TclHttpSendRequestAction* NewSend(TclInternetConnection& AConnection) {
    return new TclHttpSendRequestAction(&AConnection, Open->hResource(), Request->hResource(), "",
                                        nullptr, 0);
  }
};

// An action whose call blocks until its root handle is closed, and which notes when its call
// has come back.
class TBlockedSend : public TclHttpSendRequestAction {
 public:
  using TclHttpSendRequestAction::TclHttpSendRequestAction;
  std::atomic<bool> Returned{false};

 protected:
  void Execute() override {
    TclHttpSendRequestAction::Execute();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Returned = true;
  }
};

class TThrowingAction : public TclInternetAction {
 public:
  using TclInternetAction::TclInternetAction;

 protected:
  void Execute() override { throw std::runtime_error("inside Execute"); }
};

// An action whose call waits (up to a time-out no healthy test reaches) for Go, and notes
// whether Go came while it waited.
class TWaitingAction : public TclInternetAction {
 public:
  using TclInternetAction::TclInternetAction;
  TEvent Go{true, false};
  std::atomic<bool> SawGo{false};

 protected:
  void Execute() override { SawGo = WaitForSingleObject(Go, kLong) == WAIT_OBJECT_0; }
};

// A scripted path whose reply does not come within any time-out of these tests.
std::string StallingPath() {
  return "/stall" + Reply().Wait(kLong).Query();
}

}  // namespace

TEST(InternetConnection, ActionsChainFromRootToReadAndReportOnTheCreatingThread) {
  TclInternetConnection connection;
  std::vector<std::string> events;
  const TThreadId creator = GetCurrentThreadId();
  bool allOnCreator = true;
  auto note = [&](const char* what) {
    return [&, what](TclInternetConnection* Sender, TclInternetAction*) {
      EXPECT_EQ(Sender, &connection);
      allOnCreator = allOnCreator && GetCurrentThreadId() == creator;
      events.push_back(what);
    };
  };
  connection.SetOnActionAdded(note("added"));
  connection.SetOnBeforeFireAction(note("before"));
  connection.SetOnAfterFireAction(note("after"));
  connection.SetOnActionRemoved(note("removed"));

  THttpChain chain(connection, Nginx().HttpPort(), "/files/f20000");
  EXPECT_EQ(events, (std::vector<std::string>{"added", "before", "after", "added", "before",
                                              "after", "added", "before", "after"}));
  EXPECT_EQ(connection.ActionCount(), 3);
  EXPECT_EQ(connection.GetActionByClass<TclInternetOpenAction>(), chain.Open);
  EXPECT_EQ(connection.GetActionByClass<TclInternetResourceAction>(), chain.Open);
  EXPECT_EQ(connection.GetActionByHandle(chain.Request->hResource()), chain.Request);
  EXPECT_EQ(connection.GetActionByHandle(nullptr), nullptr);

  std::unique_ptr<TclHttpSendRequestAction> send(chain.NewSend(connection));
  EXPECT_TRUE(send->FireAction(kLong));
  EXPECT_EQ(connection.GetActionByClass<TclHttpSendRequestAction>(), send.get());

  std::string buffer(8192, '\0'), body;
  {
    TclInternetReadFileAction read(&connection, chain.Open->hResource(), chain.Request->hResource(),
                                   buffer.data());
    for (;;) {
      read.SetdwNumberOfBytesToRead(static_cast<DWORD>(buffer.size()));
      ASSERT_TRUE(read.FireAction(kLong));
      if (read.lpdwNumberOfBytesRead() == 0) break;  // a successful read of 0 bytes is the end
      body.append(buffer.data(), read.lpdwNumberOfBytesRead());
    }
  }
  EXPECT_EQ(body, FileContent(20000));
  EXPECT_TRUE(allOnCreator);

  events.clear();
  send.reset();
  connection.Close();  // frees the chain's three actions, which are still listed
  EXPECT_EQ(connection.ActionCount(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"removed", "removed", "removed", "removed"}));
}

TEST(InternetConnection, FailedCallRaisesItsErrorOrReturnsFalseWhenSilent) {
  TclInternetConnection connection;
  // A port nobody listens on: the connect handle is made, the send cannot connect.
  THttpChain chain(connection, 1, "/x");
  std::unique_ptr<TclHttpSendRequestAction> send(chain.NewSend(connection));
  try {
    send->FireAction(kLong);
    FAIL() << "the send succeeded";
  } catch (const EclInternetError& E) {
    EXPECT_EQ(E.ErrorCode(), static_cast<int>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_EQ(E.Message(), GetInternetErrorText(E.ErrorCode()));
    EXPECT_EQ(dynamic_cast<const EclTimeoutInternetError*>(&E), nullptr);
  }
  EXPECT_FALSE(send->FireAction(kLong, true));
  EXPECT_EQ(send->ErrorCode(), static_cast<int>(ERROR_INTERNET_CANNOT_CONNECT));

  // A resource action that failed holds no handle.
  TclConnectAction bad(&connection, chain.Open->hResource(), "127.0.0.1", 21, "", "", 99, 0);
  EXPECT_FALSE(bad.FireAction(kLong, true));
  EXPECT_EQ(bad.hResource(), nullptr);
  EXPECT_NE(bad.ErrorCode(), 0);
}

TEST(InternetConnection, TimeOutZeroAbortsTheCallAndRaisesOnlyOnceTheThreadIsFree) {
  TclInternetConnection connection;
  THttpChain chain(connection, Scripted().Port(), StallingPath());
  TBlockedSend send(&connection, chain.Open->hResource(), chain.Request->hResource(), "", nullptr,
                    0);
  try {
    send.FireAction(0);
    FAIL() << "no time-out";
  } catch (const EclTimeoutInternetError& E) {
    EXPECT_EQ(E.ErrorCode(), static_cast<int>(WAIT_TIMEOUT));
    EXPECT_EQ(E.Message(), "Request timeout");
    EXPECT_TRUE(send.Returned) << "raised while the connection thread was still in the call";
  }
  EXPECT_EQ(send.ErrorCode(), static_cast<int>(ERROR_INTERNET_OPERATION_CANCELLED));
  // The root handle is gone: its opener forgot it, the others forgot their root, and the
  // opener is still listed.
  EXPECT_EQ(send.Internet(), nullptr);
  EXPECT_EQ(chain.Open->hResource(), nullptr);
  EXPECT_EQ(chain.Connect->Internet(), nullptr);
  EXPECT_EQ(chain.Request->Internet(), nullptr);
  EXPECT_EQ(connection.GetActionByClass<TclInternetOpenAction>(), chain.Open);

  // The connection thread is free for the next action, and no signal was left behind.
  TclInternetOpenAction again(&connection, "quillet-test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  EXPECT_TRUE(again.FireAction(kLong));
  EXPECT_NE(again.hResource(), nullptr);
}

TEST(InternetConnection, PendingTerminateIsTakenByTheNextActionAndDiscardedByClose) {
  TclInternetConnection connection;
  int after = 0;
  connection.SetOnAfterFireAction([&](TclInternetConnection*, TclInternetAction*) { ++after; });
  THttpChain chain(connection, Scripted().Port(), StallingPath());
  after = 0;

  connection.Terminate();  // no action runs: the signal waits for the next one
  std::unique_ptr<TclHttpSendRequestAction> send(chain.NewSend(connection));
  try {
    send->FireAction(clNoTimeOut);  // would stall for good without the pending signal
    FAIL() << "the send succeeded";
  } catch (const EclTimeoutInternetError&) {
    FAIL() << "a terminate is no time-out";
  } catch (const EclInternetError& E) {
    EXPECT_EQ(E.ErrorCode(), static_cast<int>(ERROR_INTERNET_OPERATION_CANCELLED));
  }
  EXPECT_EQ(after, 0);
  EXPECT_EQ(chain.Open->hResource(), nullptr);

  send.reset();
  connection.Terminate();
  connection.Close();
  EXPECT_EQ(connection.ActionCount(), 0);
  THttpChain fresh(connection, Nginx().HttpPort(), "/files/f1");
  EXPECT_EQ(after, 3);
  std::unique_ptr<TclHttpSendRequestAction> ok(fresh.NewSend(connection));
  EXPECT_TRUE(ok->FireAction(kLong));
}

TEST(InternetConnection, TerminateFromAnotherThreadEndsABlockedReadAtOnce) {
  // Repeated so that the signal lands in every phase of the call.
  for (int i = 0; i < 20; ++i) {
    TclInternetConnection connection;
    THttpChain chain(connection, Scripted().Port(),
                     "/stall" + Reply().Size(100000).Stall(kLong, 1000).Query());
    std::unique_ptr<TclHttpSendRequestAction> send(chain.NewSend(connection));
    ASSERT_TRUE(send->FireAction(kLong));
    char buffer[4096];
    TclInternetReadFileAction read(&connection, chain.Open->hResource(), chain.Request->hResource(),
                                   buffer);
    read.SetdwNumberOfBytesToRead(sizeof(buffer));
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
      connection.Terminate();
    });
    bool failed = false;
    try {
      while (read.FireAction(clNoTimeOut)) ASSERT_NE(read.lpdwNumberOfBytesRead(), 0u);
    } catch (const EclInternetError& E) {
      failed = true;
      EXPECT_EQ(E.ErrorCode(), static_cast<int>(ERROR_INTERNET_OPERATION_CANCELLED));
    }
    stopper.join();
    EXPECT_TRUE(failed);
  }
}

TEST(InternetConnection, CloseOnAConnectionThatNeverRanFreesItsActionsAtOnce) {
  TclInternetConnection connection;
  int removed = 0;
  connection.SetOnActionRemoved([&](TclInternetConnection*, TclInternetAction*) { ++removed; });
  new TclInternetOpenAction(&connection, "a", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  new TclConnectAction(&connection, nullptr, "127.0.0.1", 80, "", "", INTERNET_SERVICE_HTTP, 0);
  const auto start = std::chrono::steady_clock::now();
  connection.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(connection.ActionCount(), 0);
}

TEST(InternetConnection, AHandleReportedClosedIsForgottenAndNotClosedAgain) {
  TclInternetConnection connection;
  auto* open = new TclInternetOpenAction(&connection, "a", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  ASSERT_TRUE(open->FireAction(clNoTimeOut));
  const HINTERNET root = open->hResource();
  connection.NotifyHandleClosed(root);
  EXPECT_EQ(open->hResource(), nullptr);
  EXPECT_EQ(connection.GetActionByHandle(root), nullptr);
  delete open;
  // Still open: the action did not close it on its way out.
  EXPECT_TRUE(InternetCloseHandle(root));
}

TEST(InternetConnection, OpenActionTrimsProxyTextsAndAnExceptionInExecuteStaysOnTheThread) {
  TclInternetConnection connection;
  TclInternetOpenAction open(&connection, "a", INTERNET_OPEN_TYPE_PROXY, " \t\r\n", "\x01 <local> ",
                             0);
  EXPECT_EQ(open.lpszProxy(), "");
  EXPECT_EQ(open.lpszProxyBypass(), "<local>");

  TThrowingAction throwing(&connection, nullptr);
  EXPECT_TRUE(throwing.FireAction(kLong));
}

TEST(InternetConnection, FtpActionsOpenSizeAndFindAFile) {
  Ftp().AddFile("conn/size.bin", 70000);
  TclInternetConnection connection;
  auto* open = new TclInternetOpenAction(&connection, "a", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  open->FireAction(clNoTimeOut);
  auto* connect = new TclConnectAction(
      &connection, open->hResource(), "127.0.0.1", static_cast<INTERNET_PORT>(Ftp().Port()),
      FtpServer::kUser, FtpServer::kPassword, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE);
  connect->FireAction(kLong);

  TclFtpOpenFileAction file(&connection, open->hResource(), connect->hResource(), "/conn/size.bin",
                            GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
  ASSERT_TRUE(file.FireAction(kLong));
  TclFtpGetFileSizeAction size(&connection, open->hResource(), file.hResource());
  ASSERT_TRUE(size.FireAction(kLong));
  EXPECT_EQ(size.FileSize(), 70000);
  std::string body(70000, '\0');
  TclInternetReadFileAction read(&connection, open->hResource(), file.hResource(), body.data());
  read.SetdwNumberOfBytesToRead(70000);
  ASSERT_TRUE(read.FireAction(kLong));
  EXPECT_EQ(body.substr(0, read.lpdwNumberOfBytesRead()),
            FileContent(70000).substr(0, read.lpdwNumberOfBytesRead()));
  file.CloseResource();

  TclFtpFindFirstFileAction find(&connection, open->hResource(), connect->hResource(),
                                 "/conn/size.bin", INTERNET_FLAG_RELOAD);
  ASSERT_TRUE(find.FireAction(kLong));
  EXPECT_EQ(find.lpFindFileData().nFileSizeLow, 70000u);
  EXPECT_NE(FileTimeToUInt64(find.lpFindFileData().ftLastWriteTime), 0u);

  TclFtpFindFirstFileAction missing(&connection, open->hResource(), connect->hResource(),
                                    "/conn/none.bin", INTERNET_FLAG_RELOAD);
  EXPECT_FALSE(missing.FireAction(kLong, true));
  EXPECT_EQ(missing.hResource(), nullptr);
}

// The status handler runs while the creating thread is parked in ExecuteAction: it cannot wait
// for that thread to serve it.
TEST(InternetConnection, StatusCallbackReachesItsHandlerWhileTheCreatorWaits) {
  TclInternetConnection connection;
  std::atomic<int> calls{0};
  std::atomic<bool> requestSeen{false};
  TclHttpOpenRequestAction* request = nullptr;
  connection.SetOnStatusCallback(
      [&](TclInternetConnection* Sender, TclInternetAction* Action, int, LPVOID, int) {
        EXPECT_EQ(Sender, &connection);
        ++calls;
        if (Action && Action == request) requestSeen = true;
      });
  THttpChain chain(connection, Nginx().HttpPort(), "/files/f20000");
  request = chain.Request;
  std::unique_ptr<TclHttpSendRequestAction> send(chain.NewSend(connection));
  ASSERT_TRUE(send->FireAction(kLong));
  EXPECT_GT(calls.load(), 0);
  EXPECT_TRUE(requestSeen.load());
}

// A connection made on one thread and used from another delivers the status event to its
// creator, which keeps serving messages.
TEST(InternetConnection, StatusCallbackOfAConnectionUsedByAWorkerRunsOnItsCreator) {
  TclInternetConnection connection;
  const TThreadId creator = GetCurrentThreadId();
  std::atomic<int> onCreator{0}, elsewhere{0};
  connection.SetOnStatusCallback([&](TclInternetConnection*, TclInternetAction*, int, LPVOID, int) {
    (GetCurrentThreadId() == creator ? onCreator : elsewhere)++;
  });
  TEvent done(true, false);
  std::thread worker([&] {
    THttpChain chain(connection, Nginx().HttpPort(), "/files/f1");
    std::unique_ptr<TclHttpSendRequestAction> send(chain.NewSend(connection));
    EXPECT_TRUE(send->FireAction(kLong));
    done.Set();
  });
  while (WaitServingMessages({&done}, INFINITE) != WAIT_OBJECT_0) {
  }
  worker.join();
  EXPECT_GT(onCreator.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
  connection.Close();
}

TEST(InternetConnection, MeanwhileWorkRunsOnTheCallingThreadWhileTheCallRunsAndOnlyOnce) {
  TclInternetConnection connection;
  TWaitingAction action(&connection, nullptr);
  int runs = 0;
  TThreadId ranOn = 0;
  action.SetMeanwhile([&] {
    ++runs;
    ranOn = GetCurrentThreadId();
    action.Go.Set();  // the call on the connection thread is waiting for this
  });
  EXPECT_TRUE(action.FireAction(kLong));
  EXPECT_TRUE(action.SawGo) << "the call ended before the meanwhile work ran";
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  // The next call of the same action has no meanwhile work left.
  EXPECT_TRUE(action.FireAction(kLong));
  EXPECT_EQ(runs, 1);
}
