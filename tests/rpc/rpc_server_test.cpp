// The listener against hostile requests, and the calls on real downloads from nginx.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <filesystem>

#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "rpc/job_list_owner.h"
#include "rpc_test_host.h"
#include "support/sha256.h"
#include "support/test_servers.h"
#include "support/user_store_sandbox.h"

using namespace rpc_test;
using namespace test_servers;
namespace fs = std::filesystem;

namespace {

// Fixture with a temporary root whose dl folder is the download folder; the host is built on first
// use by Host(), with one extension origin allowed for CORS.
class RpcServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillet-rpc-XXXXXX").string();
    FRoot = mkdtemp(pattern.data());
    fs::create_directories(FRoot + "/dl");
  }
  void TearDown() override {
    // The host is destroyed before the tree is removed, since its downloader works inside dl.
    FHost.reset();
    fs::remove_all(FRoot);
  }
  TTestHost& Host() {
    if (!FHost) {
      TRpcHostConfig config;
      config.Server.AllowedOrigins = {"moz-extension://1234-abcd"};
      FHost = std::make_unique<TTestHost>(FRoot + "/dl", config);
    }
    return *FHost;
  }
  std::string Token() const { return std::string("token:") + Secret; }
  std::string FRoot;
  std::unique_ptr<TTestHost> FHost;
};

// Builds a JSON-RPC 2.0 call with a fixed id; params are passed as given, so callers put the token
// in themselves.
json Request(const std::string& AMethod, json AParams) {
  return {{"jsonrpc", "2.0"}, {"id", 7}, {"method", AMethod}, {"params", AParams}};
}

// Each hostile request is sent alone and checked for its HTTP status and, when the answer is JSON,
// its error code: 1 for refused calls, -32700 for unparsable JSON and -32601 for unknown methods,
// as in JSON-RPC. A foreign Host, a Host naming another port or a foreign Origin gets 403 with no
// JSON body; a 10 MB body gets 413.
TEST_F(RpcServer, HostileRequestsAreRefusedAndNothingIsDownloaded) {
  const std::string token = Token();
  const std::string port = std::to_string(Host().Port());
  const std::string link = Nginx().HttpUrl("/files/f20000");
  // Each of the 1000 entries is valid on its own, yet the multicall is refused as a whole with
  // code 1.
  json multicall = json::array();
  for (int i = 0; i < 1000; ++i)
    multicall.push_back({{"methodName", "aria2.getVersion"}, {"params", {token}}});

  struct {
    const char* Name;
    std::string Body;
    std::vector<std::string> Headers;
    long Status;    // the HTTP status
    int ErrorCode;  // the JSON-RPC error code, 0 when the body is not JSON
  } cases[] = {
      {"no token", Request("aria2.getGlobalStat", json::array()).dump(), {}, 200, 1},
      {"wrong token", Request("aria2.getGlobalStat", {"token:guess"}).dump(), {}, 200, 1},
      {"foreign Host",
       Request("aria2.getVersion", {token}).dump(),
       {"Host: evil.example:" + port},
       403,
       0},
      {"Host of another port",
       Request("aria2.getVersion", {token}).dump(),
       {"Host: 127.0.0.1:1"},
       403,
       0},
      {"foreign Origin",
       Request("aria2.getVersion", {token}).dump(),
       {"Origin: https://evil.example"},
       403,
       0},
      {"dir=/etc", Request("aria2.addUri", {token, {link}, {{"dir", "/etc"}}}).dump(), {}, 200, 1},
      {"out=../../x",
       Request("aria2.addUri", {token, {link}, {{"out", "../../x"}}}).dump(),
       {},
       200,
       1},
      {"10 MB body", std::string(10 * 1024 * 1024, ' '), {}, 413, 0},
      {"truncated JSON",
       Request("aria2.getVersion", {token}).dump().substr(0, 30),
       {},
       200,
       -32700},
      {"1000 calls in a multicall", Request("system.multicall", {multicall}).dump(), {}, 200, 1},
      {"unknown method", Request("aria2.formatDisk", {token}).dump(), {}, 200, -32601},
      {"a torrent", Request("aria2.addTorrent", {token, "ZGF0YQ=="}).dump(), {}, 200, -32601},
      {"a link of another scheme",
       Request("aria2.addUri", {token, {"file:///etc/passwd"}}).dump(),
       {},
       200,
       1},
      {"a header with a line break",
       Request("aria2.addUri", {token, {link}, {{"header", "X: a\r\nHost: b"}}}).dump(),
       {},
       200,
       1},
      {"a Range header, which would cut the engine's ranges",
       Request("aria2.addUri", {token, {link}, {{"header", {"Range: bytes=0-10"}}}}).dump(),
       {},
       200,
       1},
      {"a checksum that is not one",
       Request("aria2.addUri", {token, {link}, {{"checksum", "sha-256=abc"}}}).dump(),
       {},
       200,
       1},
      {"gid of the wrong shape",
       Request("aria2.tellStatus", {token, "../../etc"}).dump(),
       {},
       200,
       1},
      {"params not an array",
       json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "aria2.getVersion"}, {"params", token}})
           .dump(),
       {},
       200,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const THttpAnswer answer = Host().Http(c.Body, c.Headers);
    EXPECT_EQ(answer.Status, c.Status) << answer.Body.substr(0, 200);
    if (c.ErrorCode != 0) {
      const json body = json::parse(answer.Body, nullptr, false);
      ASSERT_FALSE(body.is_discarded()) << answer.Body;
      EXPECT_EQ(body["error"]["code"], c.ErrorCode) << answer.Body.substr(0, 200);
    }
    // No answer carries CORS, not even the one refused for its foreign Origin.
    EXPECT_FALSE(answer.HasHeader("Access-Control-Allow-Origin"));
  }
  // After all cases no job was added and nothing was written into dl, so every refusal comes
  // before a download could start.
  EXPECT_EQ(Host().DownLoader().DownLoadList()->Count(), 0);
  EXPECT_TRUE(fs::is_empty(FRoot + "/dl"));
}

// The listed origin is echoed in Access-Control-Allow-Origin, and "localhost" with the listener's
// own port passes the Host check.
TEST_F(RpcServer, AListedOriginGetsCorsAndTheLocalhostNameIsAccepted) {
  const std::string port = std::to_string(Host().Port());
  const THttpAnswer answer =
      Host().Http(Request("aria2.getVersion", {Token()}),
                  {"Origin: moz-extension://1234-abcd", "Host: localhost:" + port});
  EXPECT_EQ(answer.Status, 200);
  EXPECT_TRUE(answer.HasHeader("Access-Control-Allow-Origin: moz-extension://1234-abcd"));
  EXPECT_TRUE(answer.Json()["result"].contains("version"));
  // An OPTIONS preflight with no body gets 204 and the allowed methods.
  const THttpAnswer preflight = Host().Http("", {"Origin: moz-extension://1234-abcd"}, "OPTIONS");
  EXPECT_EQ(preflight.Status, 204);
  EXPECT_TRUE(preflight.HasHeader("Access-Control-Allow-Methods"));
}

// Wrong tokens are answered later with each failure; only the fourth is timed, against a lower
// bound, so a slow machine cannot fail it.
TEST_F(RpcServer, RepeatedWrongTokensAreAnsweredLaterEachTime) {
  const json guess = Request("aria2.getVersion", {"token:guess"});
  // Each timed call includes the pumping inside Host().Http, so it measures the whole round trip
  // as the test thread serves it.
  const auto timed = [&] {
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Host().Http(guess).Json()["error"]["code"], 1);
    return std::chrono::steady_clock::now() - begin;
  };
  timed();
  timed();
  timed();
  // The fourth failure waits at least 800 ms, whatever the machine's speed.
  EXPECT_GE(timed(), std::chrono::milliseconds(800));
  // The right token is answered at once and resets the count.
  EXPECT_TRUE(Host().Http(Request("aria2.getVersion", {Token()})).Json().contains("result"));
}

// dir "sub" and out "named.bin" place the file at dl/sub/named.bin; the gid has 16 characters.
// Lengths in tellStatus come back as decimal strings, as the protocol sends them.
TEST_F(RpcServer, AddDownloadsIntoTheFolderAndReportsInTheProtocolsForm) {
  const std::string link = Nginx().HttpUrl("/files/f20000");
  const std::string gid = Host().Result(
      "aria2.addUri",
      {{link}, {{"dir", "sub"}, {"out", "named.bin"}, {"split", "2"}, {"user-agent", "rpc-test"}}});
  ASSERT_EQ(gid.size(), 16u);
  Host().WaitForStatus(gid, "complete");
  EXPECT_EQ(ReadWholeFile(FRoot + "/dl/sub/named.bin"), FileContent(20000));
  const json status = Host().Result("aria2.tellStatus", {gid});
  EXPECT_EQ(status["totalLength"], "20000");
  EXPECT_EQ(status["completedLength"], "20000");
  EXPECT_EQ(status["gid"], gid);
  EXPECT_EQ(status["files"][0]["uris"][0]["uri"], link);
  // The keys filter keeps only what was asked for.
  const json stopped = Host().Result("aria2.tellStopped", {0, 10, {"gid", "status"}});
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], json({{"gid", gid}, {"status", "complete"}}));
  EXPECT_EQ(Host().Result("aria2.getGlobalStat")["numStopped"], "1");
  EXPECT_EQ(Host().Result("aria2.removeDownloadResult", {gid}), "OK");
  // After removeDownloadResult the gid is unknown, so tellStatus fails with code 1.
  EXPECT_EQ(Host().Call("aria2.tellStatus", {gid})["error"]["code"], 1);
}

// The scripted server records every request under the key; split 3 makes the job fetch in several
// requests, and each one is checked.
TEST_F(RpcServer, HeaderRefererAndAgentReachEveryRequestAndStayWithTheJob) {
  Scripted().Reset("rpc-headers");
  const std::string link =
      Scripted().Url("/rpc-headers.bin", Reply().Size(300000).Key("rpc-headers"));
  const std::string gid =
      Host().Result("aria2.addUri", {{link},
                                     {{"split", "3"},
                                      {"header", {"X-Token: abc123", "Accept-Language: de"}},
                                      {"referer", "https://pages.example/list"},
                                      {"user-agent", "rpc-agent/1"}}});
  Host().WaitForStatus(gid, "complete");
  const std::vector<RecordedRequest> requests = Scripted().Requests("rpc-headers");
  ASSERT_GT(requests.size(), 1u);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.Header("X-Token").value_or(""), "abc123");
    EXPECT_EQ(request.Header("Accept-Language").value_or(""), "de");
    EXPECT_EQ(request.Header("Referer").value_or(""), "https://pages.example/list");
    // Counting the User-Agent lines catches a default agent sent next to the job's own: exactly
    // one must appear, with the given value.
    int agents = 0;
    for (const auto& [name, value] : request.headers) {
      if (strcasecmp(name.c_str(), "User-Agent") == 0) {
        ++agents;
        EXPECT_EQ(value, "rpc-agent/1");
      }
    }
    EXPECT_EQ(agents, 1);
  }
  // The lines are the job's own, stored with it, so a restarted host sends them again.
  const auto* item = Host().DownLoader().DownLoadList()->Items(0);
  EXPECT_NE(item->RequestHeaders().find("X-Token: abc123"), std::string::npos);
  EXPECT_NE(item->RequestHeaders().find("Referer: https://pages.example/list"), std::string::npos);
}

// The right digest lets the first job finish; the wrong one ends the second in error and leaves
// neither the file nor its .part file.
TEST_F(RpcServer, AChecksumDecidesDoneAndALimitIsTheJobsOwn) {
  const std::string link = Nginx().HttpUrl("/files/f20000");
  const std::string right = "sha-256=" + Sha256Hex(FileContent(20000));
  const std::string wrong = "sha-256=" + Sha256Hex("something else");
  const std::string good =
      Host().Result("aria2.addUri",
                    {{link}, {{"out", "good"}, {"checksum", right}, {"max-download-limit", "1M"}}});
  Host().WaitForStatus(good, "complete");
  EXPECT_EQ(ReadWholeFile(FRoot + "/dl/good"), FileContent(20000));
  const std::string bad =
      Host().Result("aria2.addUri", {{link}, {{"out", "bad"}, {"checksum", wrong}}});
  Host().WaitForStatus(bad, "error");
  EXPECT_FALSE(fs::exists(FRoot + "/dl/bad"));
  EXPECT_FALSE(fs::exists(FRoot + "/dl/bad.part"));
  auto* jobs = Host().DownLoader().DownLoadList();
  ASSERT_EQ(jobs->Count(), 2);
  // "1M" is stored on the job as 1024 × 1024 = 1048576, and the checksum text is kept as given.
  EXPECT_EQ(jobs->Items(0)->SpeedLimit(), 1024 * 1024);
  EXPECT_EQ(jobs->Items(0)->UserDigest(), right);
}

// tellWaiting lists paused jobs too, so both count; unpause answers with the gid and the first job
// then runs to completion.
TEST_F(RpcServer, APausedJobWaitsAndRunsOnUnpauseAndARemovedOneStaysUntilPurged) {
  Nginx().AddFile("rpc-pause", 300000);
  const std::string first =
      Host().Result("aria2.addUri", {{Nginx().HttpUrl("/files/rpc-pause")}, {{"pause", "true"}}});
  const std::string second = Host().Result(
      "aria2.addUri", {{Nginx().HttpUrl("/files/f20000")}, {{"pause", "true"}, {"out", "b"}}});
  EXPECT_EQ(Host().StatusOf(first), "paused");
  EXPECT_EQ(Host().Result("aria2.tellWaiting", {0, 10, {"gid"}}).size(), 2u);
  EXPECT_EQ(Host().Result("aria2.unpause", {first}), first);
  Host().WaitForStatus(first, "complete");
  EXPECT_EQ(ReadWholeFile(FRoot + "/dl/rpc-pause"), FileContent(300000));

  // remove leaves the job listed as removed; it cannot be unpaused (code 1), its file was never
  // made, and only purgeDownloadResult empties the list.
  EXPECT_EQ(Host().Result("aria2.remove", {second}), second);
  EXPECT_EQ(Host().StatusOf(second), "removed");
  EXPECT_EQ(Host().Call("aria2.unpause", {second})["error"]["code"], 1);
  EXPECT_FALSE(fs::exists(FRoot + "/dl/b"));
  EXPECT_EQ(Host().Result("aria2.purgeDownloadResult"), "OK");
  EXPECT_EQ(Host().DownLoader().DownLoadList()->Count(), 0);
}

// With one job allowed at once the second waits in the start queue: the listings read the
// queue once for the whole list and still tell the two apart.
TEST_F(RpcServer, AJobInTheStartQueueIsWaitingAndTheRunningOneActive) {
  Nginx().AddFile("rpc-queue", 2 * 1024 * 1024);
  // With one started job allowed, the second job stays in the start queue while the first runs.
  Host().DownLoader().SetMaxStartedItems(1);
  const std::string link = Nginx().HttpUrl("/slow/rpc-queue");
  const std::string first = Host().Result("aria2.addUri", {{link}, {{"out", "q1"}}});
  const std::string second = Host().Result("aria2.addUri", {{link}, {{"out", "q2"}}});
  Host().WaitForStatus(first, "active");
  // tellActive takes the key list as its only parameter, hence the array nested in an array.
  const json active =
      Host().Result("aria2.tellActive", json::array({json::array({"gid", "status"})}));
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0], json({{"gid", first}, {"status", "active"}}));
  const json waiting = Host().Result("aria2.tellWaiting", {0, 10, {"gid", "status"}});
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0], json({{"gid", second}, {"status", "waiting"}}));
  // The counts come back as strings.
  const json stat = Host().Result("aria2.getGlobalStat");
  EXPECT_EQ(stat["numActive"], "1");
  EXPECT_EQ(stat["numWaiting"], "1");
  // pauseAll pauses both the running job and the queued one.
  EXPECT_EQ(Host().Result("aria2.pauseAll"), "OK");
  Host().WaitForStatus(first, "paused");
  EXPECT_EQ(Host().StatusOf(second), "paused");
}

// A file name or an error text in another encoding (a job the window stored, a server's reason
// phrase) is answered with replacement characters instead of failing the whole answer.
TEST_F(RpcServer, TextThatIsNotUtf8IsAnsweredWithReplacements) {
  // Port 1 on loopback, paused so no transfer is attempted while the local file name is replaced
  // by one holding a byte that is not UTF-8.
  const std::string gid =
      Host().Result("aria2.addUri", {{"http://127.0.0.1:1/x.bin"}, {{"pause", "true"}}});
  Host().DownLoader().DownLoadList()->Items(0)->SetLocalFile(FRoot + "/dl/caf\xe9.bin");
  const json status = Host().Result("aria2.tellStatus", {gid, {"files"}});
  // Only that byte becomes a replacement and the rest of the path is kept; getFiles and
  // tellWaiting answer normally too.
  EXPECT_EQ(status["files"][0]["path"], FRoot + "/dl/caf\xef\xbf\xbd.bin");
  EXPECT_EQ(Host().Result("aria2.getFiles", {gid})[0]["path"], status["files"][0]["path"]);
  EXPECT_EQ(Host().Result("aria2.tellWaiting", {0, 10}).size(), 1u);
}

// Four calls in one multicall: each successful result comes wrapped in an array, while a failed
// call is answered with an error object, which is why results[2] is read by "code".
TEST_F(RpcServer, OptionsAndMulticallAnswerInOneRequest) {
  const std::string token = Token();
  const json calls = json::array(
      {{{"methodName", "aria2.changeGlobalOption"},
        {"params",
         {token, {{"max-concurrent-downloads", "3"}, {"max-overall-download-limit", "1M"}}}}},
       {{"methodName", "aria2.getGlobalOption"}, {"params", {token}}},
       {{"methodName", "aria2.changeGlobalOption"}, {"params", {token, {{"dir", "/etc"}}}}},
       {{"methodName", "system.listNotifications"}}});
  const json results = Host().Http(Request("system.multicall", {calls})).Json()["result"];
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0][0], "OK");
  EXPECT_EQ(results[1][0]["max-concurrent-downloads"], "3");
  // getGlobalOption reports the limit in bytes: "1M" comes back as "1048576".
  EXPECT_EQ(results[1][0]["max-overall-download-limit"], "1048576");
  EXPECT_EQ(results[2]["code"], 1);
  // The refused dir change left the download folder as it was.
  EXPECT_EQ(Host().DownLoader().LocalFolder(), FRoot + "/dl");
  // listNotifications is called with no params at all, and its result holds five names.
  EXPECT_EQ(results[3][0].size(), 5u);
}

// Closing the host while calls are on their way (held back for a wrong token, queued for the
// engine, half sent) leaves nothing behind: the clients see their connection close, and the
// sanitizers see no use after free or leak. Repeated within a time budget.
TEST_F(RpcServer, ClosingWhileCallsAreInFlightIsClean) {
  // Runs at least 3 rounds, and more, up to 20, while the 5 s budget lasts.
  const auto budget = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int rounds = 0;
  while (rounds < 3 || (std::chrono::steady_clock::now() < budget && rounds < 20)) {
    ++rounds;
    auto host = std::make_unique<TTestHost>(FRoot + "/dl");
    const int port = host->Port();
    std::vector<std::future<THttpAnswer>> calls;
    for (int i = 0; i < 6; ++i) {
      // Odd i sends a wrong token, so half the calls are held back by the delay for failures.
      const std::string token = i % 2 ? "token:guess" : Token();
      const std::string body = Request("aria2.getGlobalStat", {token}).dump();
      calls.push_back(std::async(std::launch::async, [=] { return HttpRequest(port, body, {}); }));
    }
    // Let some calls reach the engine's queue, then close without serving them all.
    host->PumpUntil([&, begin = std::chrono::steady_clock::now()] {
      return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(rounds * 3);
    });
    host.reset();
    for (auto& call : calls) {
      const THttpAnswer answer = call.get();
      // libcurl reports status 0 when no HTTP answer arrived, that is when the connection closed
      // first.
      EXPECT_TRUE(answer.Status == 0 || answer.Status == 200) << answer.Status;
    }
  }
}

// The lock is per open file, so two owners in one process contend as two processes do; the
// refused one reads who holds the list from the lock file.
TEST(JobListOwner, OneOwnerAtATimeAndTheRefusedOneIsToldWho) {
  TUserStoreSandbox sandbox;
  std::string why;
  {
    TJobListOwner first;
    ASSERT_TRUE(first.Acquire(TJobListOwnerKind::Headless, why)) << why;
    // The holder records its port, so the refusal message can name it.
    first.SetPort(6811);
    TJobListOwner second;
    TJobListHolder holder;
    // The refused owner gets the holder's kind and pid in holder, read from the lock file, and
    // does not hold the lock itself.
    EXPECT_FALSE(second.Acquire(TJobListOwnerKind::Window, why, &holder));
    EXPECT_EQ(holder.Kind, TJobListOwnerKind::Headless);
    EXPECT_EQ(holder.Pid, getpid());
    EXPECT_EQ(why, "Another Quillet (a headless quillet-cli --rpc, pid " +
                       std::to_string(getpid()) +
                       ") holds your job list and serves it on port 6811");
    EXPECT_FALSE(second.Held());
  }
  // The first owner has gone out of scope, so the lock is free again; the window takes it, and
  // with no port set the message has no port part.
  TJobListOwner again;
  EXPECT_TRUE(again.Acquire(TJobListOwnerKind::Window, why)) << why;
  TJobListOwner refused;
  EXPECT_FALSE(refused.Acquire(TJobListOwnerKind::Headless, why));
  EXPECT_EQ(why, "Another Quillet (the window, pid " + std::to_string(getpid()) +
                     ") holds your job list");
}

}  // namespace
