// The HTTP and FTP request steps: resource facts as the responses give them, the send rule,
// authentication passes against servers and proxies, certificate errors and their flags.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/internet_error.h"
#include "engine/threads/custom_threader.h"
#include "threader_test_util.h"

namespace {

using namespace test_servers;
using namespace threader_test;

class RequestSteps : public ::testing::Test {
 protected:
  void SetUp() override { PrepareEnvironment(); }
};

// "http://user:password@127.0.0.1:PORT/path?query" for the scripted server.
std::string ScriptedUrlWithLogin(const std::string& APath, const Reply& AReply,
                                 const std::string& AUser, const std::string& APassword) {
  return "http://" + AUser + ":" + APassword + "@127.0.0.1:" + std::to_string(Scripted().Port()) +
         APath + AReply.Query();
}

struct TFactsCase {
  const char* Name;
  Reply Answer;
  std::int64_t Size;
  bool RandomAccess;
  const char* ContentType;
};

}  // namespace

TEST_F(RequestSteps, HttpFactsFollowTheResponseHeaders) {
  const std::vector<TFactsCase> cases = {
      {"full", Reply().Size(5000), 5000, true, "application/octet-stream"},
      {"no ranges", Reply().Size(5000).IgnoreRange(), 5000, false, "application/octet-stream"},
      // Neither date header and no "bytes" ranges: the size is not trusted.
      {"no dates, no ranges",
       Reply().Size(5000).Omit("Last-Modified").Omit("Date").Omit("Accept-Ranges"), 0, false,
       "application/octet-stream"},
      {"no dates", Reply().Size(5000).Omit("Last-Modified").Omit("Date"), 5000, true,
       "application/octet-stream"},
      // Without a type the size is dropped, and taken again from the end of the body, which the
      // layer finds because the server accepts ranges; random access stays off.
      {"no type", Reply().Size(5000).Omit("Content-Type"), 5000, false, ""},
      {"no type, no ranges", Reply().Size(5000).Omit("Content-Type").IgnoreRange(), 0, false, ""},
      {"no length", Reply().Size(5000).Omit("Content-Length"), 0, false,
       "application/octet-stream"},
      {"text", Reply().Size(10).Header("Content-Type", "text/plain; charset=utf-8"), 10, true,
       "text/plain; charset=utf-8"},
  };
  for (const TFactsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TclCustomThreader thread(Scripted().Url("/facts", c.Answer), nullptr);
    TRecord record;
    Hook(thread, record);
    RunToEnd(thread);
    ASSERT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_EQ(record.ResourceInfoEvents, 1);
    EXPECT_EQ(record.InfoSize, c.Size);
    EXPECT_EQ(record.InfoRandomAccess, c.RandomAccess);
    EXPECT_EQ(record.InfoContentType, c.ContentType);
    EXPECT_EQ(record.InfoStatusCode, 200);
    EXPECT_EQ(record.InfoName, "/facts");
  }
}

TEST_F(RequestSteps, HttpFactsCarryDateDispositionAndCompression) {
  TclCustomThreader thread(
      Scripted().Url("/facts", Reply().Size(100).Gzip().Header("Content-Disposition",
                                                               "attachment; filename=\"x.bin\"")),
      nullptr);
  thread.SetAllowCompression(true);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  ASSERT_EQ(thread.Status(), psSuccess) << thread.LastError();
  EXPECT_TRUE(record.InfoCompressed);
  EXPECT_EQ(record.InfoDisposition, "attachment; filename=\"x.bin\"");
  // Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT, in local time.
  EXPECT_NEAR(record.InfoDate, EncodeDateTime(2015, 10, 21, 7, 28, 0, 0), 1.0);
  ASSERT_EQ(Scripted().Requests().size(), 1u);
  EXPECT_EQ(Scripted().Requests()[0].Header("Accept-Encoding").value_or(""), "gzip, deflate");
}

TEST_F(RequestSteps, FactsOverHttpsAndFtpAndSizesBeyond32Bits) {
  {
    TclCustomThreader thread(Nginx().HttpsUrl("/files/f20000"), nullptr);
    TRecord record;
    Hook(thread, record);
    RunToEnd(thread);
    ASSERT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_EQ(record.InfoSize, 20000);
    EXPECT_TRUE(record.InfoRandomAccess);
    EXPECT_GT(record.InfoDate, 0);
  }
  {
    const std::uint64_t big = (5ull << 30) + 7;
    const std::string path = Nginx().AddSparseFile("big5g", big);
    TclCustomThreader thread(Nginx().HttpUrl(path), nullptr);
    TRecord record;
    Hook(thread, record);
    RunToEnd(thread);
    ASSERT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_EQ(record.InfoSize, static_cast<std::int64_t>(big));
    EXPECT_TRUE(record.InfoRandomAccess);
  }
  {
    Ftp().AddFile("facts/f.bin", 12345);
    TclCustomThreader thread(Ftp().UrlWithLogin("/facts/f.bin"), nullptr);
    thread.SetPassiveFTPMode(true);
    TRecord record;
    Hook(thread, record);
    RunToEnd(thread);
    ASSERT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_EQ(record.InfoSize, 12345);
    EXPECT_FALSE(record.InfoRandomAccess);
    EXPECT_GT(record.InfoDate, 0);
    EXPECT_EQ(record.InfoName, "/facts/f.bin");
  }
}

TEST_F(RequestSteps, DoNotGetResourceInfoSendsNothingAndNamesTheFacts) {
  TclCustomThreader thread(Scripted().Url("/quiet", Reply().Size(10)), nullptr);
  thread.SetDoNotGetResourceInfo(true);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess);
  EXPECT_EQ(record.ResourceInfoEvents, 0);
  EXPECT_TRUE(Scripted().Requests().empty());
  ASSERT_NE(thread.ResourceInfo(), nullptr);
  EXPECT_EQ(thread.ResourceInfo()->Name(), "/quiet");
  EXPECT_EQ(thread.ResourceInfo()->Size(), 0);
  EXPECT_EQ(thread.ResourceInfo()->StatusCode(), 0);
}

TEST_F(RequestSteps, CredentialsAnswerUpToThreeRefusals) {
  const std::string password = "s3cret-pass";
  {
    TclCustomThreader thread(
        ScriptedUrlWithLogin("/auth", Reply().Unauthorized(3), "user", password), nullptr);
    QuickSettings(thread, 1);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    const auto requests = Scripted().Requests();
    ASSERT_EQ(requests.size(), 4u);
    // Offered only after the server asked for them.
    EXPECT_FALSE(requests[0].Header("Authorization").has_value());
    EXPECT_TRUE(requests[3].Header("Authorization").has_value());
  }
  Scripted().Reset();
  {
    TclCustomThreader thread(
        ScriptedUrlWithLogin("/auth", Reply().Unauthorized(100), "user", password), nullptr);
    QuickSettings(thread, 2);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psFailed);
    EXPECT_EQ(thread.LastError(), "HTTP resource access error occured, code = 401");
    EXPECT_EQ(thread.LastErrorCode(), 401);
    EXPECT_EQ(Scripted().Requests().size(), 8u);  // two attempts of four sends
  }
}

TEST_F(RequestSteps, BasicAuthenticationAgainstNginx) {
  const std::string url = "http://" + std::string(NginxServer::kUser) + ":" +
                          NginxServer::kPassword +
                          "@127.0.0.1:" + std::to_string(Nginx().HttpPort()) + "/auth/f20000";
  TclCustomThreader thread(url, nullptr);
  TRecord record;
  Hook(thread, record);
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
  EXPECT_EQ(record.InfoSize, 20000);

  TclCustomThreader wrong(
      "http://quillet:nope-nope@127.0.0.1:" + std::to_string(Nginx().HttpPort()) + "/auth/f20000",
      nullptr);
  QuickSettings(wrong, 1);
  RunToEnd(wrong);
  EXPECT_EQ(wrong.Status(), psFailed);
  EXPECT_EQ(wrong.LastErrorCode(), 401);
  EXPECT_EQ(wrong.LastError().find("nope-nope"), std::string::npos);
}

void UseProxy(TclCustomThreader& AThread, int APort, TclAuthenticationType AType,
              const std::string& AUser, const std::string& APassword);

// Response headers beyond what the client accepts are named for what they are, whether one
// line or all of them together are too large.
TEST_F(RequestSteps, OversizedResponseHeadersAreNamed) {
  for (const Reply& reply : {Reply().Filler(1, 300 * 1024), Reply().Filler(6, 60 * 1024)}) {
    SCOPED_TRACE(reply.Query().substr(reply.Query().find("filler")));
    TclCustomThreader thread(Scripted().Url("/big-headers", reply), nullptr);
    QuickSettings(thread, 1);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psFailed);
    EXPECT_EQ(thread.LastErrorCode(), static_cast<int>(ERROR_HTTP_HEADER_SIZE_OVERFLOW));
    EXPECT_EQ(thread.LastError(),
              "The server's response headers are larger than the client accepts");
  }
}

// A credential belongs to its origin (scheme, host, port): a redirect to another port or from
// HTTPS to plain HTTP gets none, while a redirect within the origin keeps them.
TEST_F(RequestSteps, CredentialsStayWithTheirOrigin) {
  ScriptedServer otherPort;
  const std::string login = "user:s3cret";
  const std::string target = "/target" + Reply().RequireLogin("user", "s3cret").Query();
  const std::string origin = "http://" + login + "@127.0.0.1:" + std::to_string(Scripted().Port());
  struct TCase {
    const char* Name;
    std::string Url;
    TclProcessStatus Status;
  };
  const TCase cases[] = {
      {"same origin", origin + "/start" + Reply().Status(302).Header("Location", target).Query(),
       psSuccess},
      {"other port",
       origin + "/start" +
           Reply()
               .Status(302)
               .Header("Location", "http://127.0.0.1:" + std::to_string(otherPort.Port()) + target)
               .Query(),
       psFailed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Scripted().Reset();
    TclCustomThreader thread(c.Url, nullptr);
    QuickSettings(thread, 1);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), c.Status) << thread.LastError();
  }
  ASSERT_FALSE(otherPort.Requests().empty());
  for (const RecordedRequest& r : otherPort.Requests())
    EXPECT_FALSE(r.Header("Authorization").has_value()) << r.target;

  // HTTPS to plain HTTP on the same host: nginx logs the user of any Authorization it got.
  const std::string name = Nginx().AddFile("origin-check", 10).substr(7);
  TclCustomThreader secure(
      "https://" + std::string(NginxServer::kUser) + ":" + NginxServer::kPassword +
          "@127.0.0.1:" + std::to_string(Nginx().HttpsPort()) + "/to-http/" + name,
      nullptr);
  QuickSettings(secure, 1);
  RunToEnd(secure);
  EXPECT_EQ(secure.Status(), psFailed);
  EXPECT_EQ(secure.LastErrorCode(), 401);
  ASSERT_TRUE(Nginx().WaitForAccessLog("GET /auth/" + name));
  std::istringstream log(Nginx().AccessLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("/auth/" + name) != std::string::npos) {
      EXPECT_NE(line.find("user=\"-\""), std::string::npos) << line;
    }
  }
}

// Proxy credentials go to a proxy only: not to a host on the bypass list, and not to a server
// reached directly because no proxy is set.
TEST_F(RequestSteps, ProxyCredentialsReachOnlyTheProxy) {
  struct TCase {
    const char* Name;
    std::string Server, Bypass;
  };
  const TCase cases[] = {
      {"bypassed", "127.0.0.1", "127.0.0.1"},
      {"no proxy server", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Scripted().Reset();
    TclCustomThreader thread(Scripted().Url("/direct", Reply().Size(10)), nullptr);
    QuickSettings(thread, 1);
    UseProxy(thread, 1, atBasic, "proxyuser", "proxy-pass");
    thread.HttpProxySettings().SetServer(c.Server);
    thread.SetProxyBypass(c.Bypass);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    const auto requests = Scripted().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].Header("Proxy-Authorization").has_value());
  }
}

void UseProxy(TclCustomThreader& AThread, int APort, TclAuthenticationType AType,
              const std::string& AUser, const std::string& APassword) {
  AThread.HttpProxySettings().SetServer("127.0.0.1");
  AThread.HttpProxySettings().SetPort(APort);
  AThread.HttpProxySettings().SetAuthenticationType(AType);
  AThread.HttpProxySettings().SetUserName(AUser);
  AThread.HttpProxySettings().SetPassword(APassword);
}

TEST_F(RequestSteps, ProxyCredentialsGoOutByAuthenticationType) {
  // A real proxy: auto-detect answers its 407 with a second pass, basic sends them at once.
  for (TclAuthenticationType type : {atAutoDetect, atBasic}) {
    SCOPED_TRACE(type == atBasic ? "basic" : "auto-detect");
    const std::size_t before = Proxy().RequestLines().size();
    TclCustomThreader thread(Nginx().HttpUrl("/files/f20000"), nullptr);
    QuickSettings(thread, 1);
    UseProxy(thread, Proxy().Port(), type, ProxyServer::kUser, ProxyServer::kPassword);
    TRecord record;
    Hook(thread, record);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_EQ(record.InfoSize, 20000);
    EXPECT_EQ(Proxy().RequestLines().size() - before, type == atBasic ? 1u : 2u);
  }
}

TEST_F(RequestSteps, ProxyRefusalWithBasicCredentialsIsFinal) {
  // The scripted server stands in for the proxy and keeps answering 407.
  TclCustomThreader thread(Scripted().Url("/p", Reply().ProxyUnauthorized(100)), nullptr);
  QuickSettings(thread, 1);
  UseProxy(thread, Scripted().Port(), atBasic, "proxyuser", "proxy-pass");
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psFailed);
  EXPECT_EQ(thread.LastErrorCode(), 407);
  EXPECT_EQ(thread.LastError().find("proxy-pass"), std::string::npos);
  const auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Proxy-Authorization").value_or(""),
            "Basic cHJveHl1c2VyOnByb3h5LXBhc3M=");  // proxyuser:proxy-pass
}

TEST_F(RequestSteps, CertificateErrorsFailUnlessTheirFlagIsSet) {
  struct TCase {
    const char* Name;
    std::string Url;
    TclCertificateVerifyFlags Flags;
    int ErrorCode;  // 0: succeeds
  };
  const TCase cases[] = {
      {"expired", Nginx().ExpiredUrl("/files/f1"), 0,
       static_cast<int>(ERROR_INTERNET_SEC_CERT_DATE_INVALID)},
      {"expired, ignored", Nginx().ExpiredUrl("/files/f1"), CertificateFlag(cfIgnoreDateInvalid),
       0},
      {"expired, other flag", Nginx().ExpiredUrl("/files/f1"),
       CertificateFlag(cfIgnoreCommonNameInvalid),
       static_cast<int>(ERROR_INTERNET_SEC_CERT_DATE_INVALID)},
      {"wrong name", Nginx().WrongNameUrl("/files/f1"), 0,
       static_cast<int>(ERROR_INTERNET_SEC_CERT_CN_INVALID)},
      {"wrong name, ignored", Nginx().WrongNameUrl("/files/f1"),
       CertificateFlag(cfIgnoreCommonNameInvalid), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TclCustomThreader thread(c.Url, nullptr);
    QuickSettings(thread, 1);
    thread.SetCertificateFlags(c.Flags);
    RunToEnd(thread);
    if (c.ErrorCode == 0) {
      EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    } else {
      EXPECT_EQ(thread.Status(), psFailed);
      EXPECT_EQ(thread.LastErrorCode(), c.ErrorCode) << thread.LastError();
    }
  }
}

TEST(SendRule, ResendsWhatCanBeDealtWithAndRaisesTheRest) {
  struct TCase {
    const char* Name;
    std::vector<int> Failures;  // error of each firing before the first success
    bool Handled;               // the answer of the error handler
    int Fires;                  // firings expected
    int Raised;                 // error code raised, 0 for none
  };
  const int forceRetry = static_cast<int>(ERROR_INTERNET_FORCE_RETRY);
  const int badCa = static_cast<int>(ERROR_INTERNET_INVALID_CA);
  const TCase cases[] = {
      {"nine force-retries are resent", std::vector<int>(9, forceRetry), false, 10, 0},
      {"the tenth in a row is raised", std::vector<int>(10, forceRetry), false, 10, forceRetry},
      {"a handled error is resent", {badCa}, true, 2, 0},
      {"the same error twice is raised", {badCa, badCa}, true, 2, badCa},
      {"an unhandled error is raised", {badCa}, false, 1, badCa},
      {"another error breaks the run of force-retries",
       {forceRetry, forceRetry, badCa, forceRetry},
       true,
       5,
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int fires = 0, raised = 0;
    try {
      RunSendRule(
          [&] {
            const int index = fires++;
            if (index < static_cast<int>(c.Failures.size())) {
              throw EclInternetError("failed", c.Failures[index]);
            }
          },
          [&](int) { return c.Handled; });
    } catch (const EclInternetError& E) {
      raised = E.ErrorCode();
    }
    EXPECT_EQ(fires, c.Fires);
    EXPECT_EQ(raised, c.Raised);
  }
  int fires = 0;
  EXPECT_THROW(RunSendRule(
                   [&] {
                     ++fires;
                     throw EclTimeoutInternetError();
                   },
                   [](int) { return true; }),
               EclTimeoutInternetError);
  EXPECT_EQ(fires, 1);
}
