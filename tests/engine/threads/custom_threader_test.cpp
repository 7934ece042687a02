// The request thread: settings and their defaults, the attempt loop with its pauses and Stop,
// the order and thread of its events, URL parsing and the end statuses.
#include "engine/threads/custom_threader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/foundation/internet_error.h"
#include "threader_test_util.h"

namespace {

using namespace test_servers;
using namespace threader_test;

class CustomThreader : public ::testing::Test {
 protected:
  void SetUp() override { PrepareEnvironment(); }
};

}  // namespace

// Checks what a new thread reports before any setter runs. It also checks that SetBatchSize(0) is
// not stored: the getter still reports the default of 8192.
TEST_F(CustomThreader, DefaultsAfterCreate) {
  TclCustomThreader thread("http://127.0.0.1/x", nullptr);
  EXPECT_EQ(thread.TryCount(), 5);
  EXPECT_EQ(thread.BatchSize(), 8192);
  EXPECT_EQ(thread.TimeOut(), 5000);
  EXPECT_EQ(thread.ReconnectAfter(), 5000);
  EXPECT_EQ(thread.ResourcePos(), 0);
  EXPECT_EQ(thread.BytesToProceed(), -1);
  EXPECT_EQ(thread.Status(), psUnknown);
  EXPECT_EQ(thread.InternetAgent(), "Mozilla/4.0 (compatible; Tamberly Internet Suite)");
  EXPECT_EQ(thread.ResourceInfo(), nullptr);
  // A new thread already owns a connection object; SetConnection below replaces it with the
  // caller's one.
  EXPECT_NE(thread.Connection(), nullptr);
  EXPECT_FALSE(thread.KeepConnection());
  EXPECT_FALSE(thread.DoNotGetResourceInfo());
  EXPECT_EQ(thread.CertificateFlags(), 0);
  thread.SetBatchSize(0);
  EXPECT_EQ(thread.BatchSize(), 8192);

  // The thread keeps the pointers it is given. Connection and ResourceInfo return the very objects
  // passed in, compared by address.
  TclInternetConnection given;
  thread.SetConnection(&given);
  EXPECT_EQ(thread.Connection(), &given);
  TclResourceInfo info;
  thread.SetResourceInfo(&info);
  EXPECT_EQ(thread.ResourceInfo(), &info);
}

// Runs a plain facts request against the nginx test file and records every event in order. All
// events must arrive on the thread that called RunToEnd.
TEST_F(CustomThreader, FactsRequestReportsEveryEventOnTheBaseThreadInOrder) {
  TclCustomThreader thread(Nginx().HttpUrl("/files/f20000"), nullptr);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess);
  // The closing "status 1" matches the psSuccess end checked above. The "info" event sits between
  // the two status changes.
  EXPECT_EQ(record.Events, (std::vector<std::string>{"status 4", "info", "status 1", "terminate"}));
  EXPECT_TRUE(record.AllOnBaseThread);
  EXPECT_EQ(thread.URL(), Nginx().HttpUrl("/files/f20000"));
  ASSERT_GT(thread.ResponseHeader().Count(), 0);
  // rfind from position 0 checks that the first header line starts with the status line, not
  // merely that it contains it.
  EXPECT_EQ(thread.ResponseHeader().Strings(0).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_TRUE(thread.LastError().empty());
}

// A 404 answer counts as a failed attempt. With TryCount 3 the server sees three requests, and the
// thread ends psFailed with the HTTP code as its error code.
TEST_F(CustomThreader, StatusErrorIsRetriedTryCountTimesThenFails) {
  TclCustomThreader thread(Scripted().Url("/missing", Reply().Status(404)), nullptr);
  QuickSettings(thread, 3);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psFailed);
  // The message text, spelling included, is matched exactly, so any change to its wording breaks
  // this check.
  EXPECT_EQ(thread.LastError(), "HTTP resource access error occured, code = 404");
  EXPECT_EQ(thread.LastErrorCode(), 404);
  EXPECT_EQ(Scripted().Requests().size(), 3u);
  // One error event, after the last attempt, then the end.
  EXPECT_EQ(record.Events,
            (std::vector<std::string>{"status 4", "error", "status 2", "terminate"}));
}

// Both 0 and 1 give a single attempt, so a TryCount below one never means no attempt at all. Reset
// clears the recorded requests, so each run is counted on its own.
TEST_F(CustomThreader, TryCountOfZeroOrOneMakesOneAttempt) {
  for (int tryCount : {0, 1}) {
    Scripted().Reset();
    TclCustomThreader thread(Scripted().Url("/missing", Reply().Status(500)), nullptr);
    QuickSettings(thread, tryCount);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psFailed);
    EXPECT_EQ(Scripted().Requests().size(), 1u) << "TryCount " << tryCount;
  }
}

// The reconnect pause is 600000 ms, so the 60-second bound can only hold if Stop cuts the pause
// short instead of letting it run out.
TEST_F(CustomThreader, StopDuringTheReconnectPauseEndsItAtOnce) {
  TclCustomThreader thread(Scripted().Url("/missing", Reply().Status(404)), nullptr);
  QuickSettings(thread, 5);
  thread.SetReconnectAfter(600000);
  TRecord record;
  Hook(thread, record);
  thread.Perform();
  // ServeUntil waits for the first request to arrive. The 50 ms sleep then lets the failed attempt
  // reach its pause before Stop is called.
  ServeUntil([] { return !Scripted().Requests().empty(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the pause
  const auto start = std::chrono::steady_clock::now();
  thread.Stop();
  thread.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(thread.Status(), psTerminated);
  // Stop ends the run as psTerminated without an error event for the failed attempt, and no second
  // request is sent.
  EXPECT_TRUE(record.Errors.empty()) << "no error event after Stop";
  EXPECT_EQ(Scripted().Requests().size(), 1u);
}

// TimeOut -1 leaves the request with no time-out. The server holds its answer for 60000 ms, so
// only Stop can end this run.
TEST_F(CustomThreader, StopDuringAStalledRequestEndsTerminated) {
  TclCustomThreader thread(Scripted().Url("/stall", Reply().Wait(60000)), nullptr);
  QuickSettings(thread, 5);
  thread.SetTimeOut(-1);
  thread.Perform();
  ServeUntil([] { return !Scripted().Requests().empty(); });
  thread.Stop();
  thread.Wait();
  EXPECT_EQ(thread.Status(), psTerminated);
}

// Stop is called before RunToEnd starts the thread and still takes effect. Only "status 5" and
// terminate are reported, and the server receives no request.
TEST_F(CustomThreader, StopBeforeTheThreadBeginsStillReportsTerminated) {
  TclCustomThreader thread(Scripted().Url("/never"), nullptr);
  TRecord record;
  Hook(thread, record);
  thread.Stop();
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psTerminated);
  EXPECT_EQ(record.Events, (std::vector<std::string>{"status 5", "terminate"}));
  EXPECT_TRUE(Scripted().Requests().empty());
}

// Each of the two attempts hits the 200 ms time-out against a 60000 ms stall. The last attempt's
// error remains, with WAIT_TIMEOUT as its code.
TEST_F(CustomThreader, TimeOutOfEveryAttemptEndsFailedWithTheTimeOutError) {
  TclCustomThreader thread(Scripted().Url("/stall", Reply().Wait(60000)), nullptr);
  QuickSettings(thread, 2);
  thread.SetTimeOut(200);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psFailed);
  EXPECT_EQ(thread.LastError(), "Request timeout");
  EXPECT_EQ(thread.LastErrorCode(), static_cast<int>(WAIT_TIMEOUT));
  EXPECT_EQ(Scripted().Requests().size(), 2u);
}

// The space and the \x01 make the URL unparsable. The stored message is the system text for the
// stored code, and exactly one error event is raised.
TEST_F(CustomThreader, UnparsableUrlFailsWithTheSystemText) {
  TclCustomThreader thread("http://bad host\x01/", nullptr);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psFailed);
  EXPECT_NE(thread.LastErrorCode(), 0);
  EXPECT_EQ(thread.LastError(), GetInternetErrorText(thread.LastErrorCode()));
  EXPECT_EQ(record.Errors.size(), 1u);
}

// A scheme the thread does not transfer still ends psSuccess. No facts event is raised, and the
// scripted server gets no request even though its port is named.
TEST_F(CustomThreader, OtherSchemeOpensAndConnectsButTransfersNothing) {
  TclCustomThreader thread("gopher://127.0.0.1:" + std::to_string(Scripted().Port()) + "/x",
                           nullptr);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess);
  EXPECT_EQ(record.ResourceInfoEvents, 0);
  EXPECT_TRUE(Scripted().Requests().empty());
}

TEST_F(CustomThreader, UrlParsingHandlerMayRewriteTheParts) {
  // The handler puts the port in: the URL names a port nobody listens on.
  TclCustomThreader thread("http://127.0.0.1:1/files/f1", nullptr);
  // The handler gets the parsed parts by reference before they are used. Success here proves that
  // the rewritten port, not port 1, was the one connected to.
  thread.SetOnUrlParsing([](TclCustomThreader*, URL_COMPONENTS& AParts) {
    AParts.nPort = static_cast<INTERNET_PORT>(Nginx().HttpPort());
  });
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess);
  EXPECT_EQ(thread.URLParser()->Port(), Nginx().HttpPort());
}

// The exception escapes the facts handler. Its message becomes LastError and the error code stays
// 0, even with TryCount set to 5.
TEST_F(CustomThreader, HandlerExceptionFailsTheThreadWithItsMessage) {
  TclCustomThreader thread(Nginx().HttpUrl("/files/f1"), nullptr);
  QuickSettings(thread, 5);
  thread.SetOnGetResourceInfo(
      [](TclCustomThreader*, TclResourceInfo*) { throw Exception("handler refused"); });
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psFailed);
  EXPECT_EQ(thread.LastError(), "handler refused");
  EXPECT_EQ(thread.LastErrorCode(), 0);
}

// The test never deletes this thread. The shared_ptr handle is taken before Perform so the event
// can still be waited on once the object has freed itself.
TEST_F(CustomThreader, SelfFreeingThreadEndsWithOnTerminateOnTheBaseThread) {
  auto* thread = new TclCustomThreader(Nginx().HttpUrl("/files/f1"), nullptr);
  TRecord record;
  Hook(*thread, record);
  thread->SetFreeOnTerminate(true);
  const std::shared_ptr<TEvent> handle = thread->Handle();
  thread->Perform();
  // WaitServingMessages is looped until the handle signals, so posted events are delivered here
  // meanwhile; the terminate event must arrive on this thread.
  while (WaitServingMessages({handle.get()}, INFINITE) != WAIT_OBJECT_0) {
  }
  ASSERT_FALSE(record.Events.empty());
  EXPECT_EQ(record.Events.back(), "terminate");
  EXPECT_TRUE(record.AllOnBaseThread);
}

// Two runs against nginx share one kept connection. After each run exactly two actions remain, so
// the second run reuses the kept handles instead of adding new ones.
TEST_F(CustomThreader, AttemptsReuseKeptHandlesOnASharedConnection) {
  TclInternetConnection shared;
  for (int run = 0; run < 2; ++run) {
    TclCustomThreader thread(Nginx().HttpUrl("/files/f20000"), nullptr);
    thread.SetConnection(&shared);
    thread.SetKeepConnection(true);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess);
    // The root and server connection stay; the facts request never does.
    EXPECT_EQ(shared.ActionCount(), 2) << "run " << run;
  }
  // The open action found here is compared by address below, to prove that a thread for another
  // server reuses the same root.
  const TclInternetOpenAction* open = shared.GetActionByClass<TclInternetOpenAction>();
  ASSERT_NE(open, nullptr);

  // A thread for another server gets a connection of its own beside the kept one.
  TclCustomThreader other(Scripted().Url("/other", Reply().Size(10)), nullptr);
  other.SetConnection(&shared);
  other.SetKeepConnection(true);
  RunToEnd(other);
  EXPECT_EQ(other.Status(), psSuccess);
  EXPECT_EQ(shared.GetActionByClass<TclInternetOpenAction>(), open);
  // Three actions now remain: the shared root, the nginx server connection and the new connection
  // to the scripted server.
  EXPECT_EQ(shared.ActionCount(), 3);
  EXPECT_EQ(Scripted().Requests().size(), 1u);
  shared.Close();
}

// The only attempt of a kept run times out, which leaves the shared connection in a state the next
// run must recover from.
TEST_F(CustomThreader, KeptHandlesKilledByATimeOutAreOpenedAnew) {
  TclInternetConnection shared;
  {
    TclCustomThreader stalled(Scripted().Url("/stall", Reply().Wait(60000)), nullptr);
    QuickSettings(stalled, 1);
    stalled.SetTimeOut(200);
    stalled.SetConnection(&shared);
    stalled.SetKeepConnection(true);
    RunToEnd(stalled);
    EXPECT_EQ(stalled.LastErrorCode(), static_cast<int>(WAIT_TIMEOUT));
  }
  // The kept root died with the time-out: the next run opens a new one.
  TclCustomThreader next(Scripted().Url("/fine", Reply().Size(10)), nullptr);
  QuickSettings(next, 1);
  next.SetConnection(&shared);
  next.SetKeepConnection(true);
  RunToEnd(next);
  EXPECT_EQ(next.Status(), psSuccess) << next.LastError();
  ASSERT_NE(shared.GetActionByClass<TclInternetOpenAction>(), nullptr);
  // A non-null resource handle on the open action shows that the root was opened again rather than
  // left dead.
  EXPECT_NE(shared.GetActionByClass<TclInternetOpenAction>()->hResource(), nullptr);
  shared.Close();
}
