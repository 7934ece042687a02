// Connections kept across root handles: a job (its own root, connect and request handles)
// that ends leaves its connection to the next job to the same server (HTTP, HTTPS, FTP), and
// only to a job that could have opened that connection itself.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <sstream>

#include "internet_test_util.h"
#include "support/loopback_server.h"
#include "support/test_servers.h"

namespace {

using test_servers::FileContent;
using test_servers::Nginx;
using test_servers::Proxy;

struct TJob {
  const char* Host;
  int Port;
  bool Secure;
  bool WithTestCa;
  DWORD SecurityFlags;
  const char* User;  // server credentials, or nullptr
  const char* Path;
  bool ViaProxy = false;  // through the test proxy, with its credentials when ProxyLogin
  bool ProxyLogin = false;
};

struct TOutcome {
  DWORD Error = 0;  // 0, or the last error of the call that failed
  DWORD Status = 0;
  std::string Body;
};

// Runs one job the way the engine's threads do: a root of its own, the body read to the end,
// and the root closed first (as when a connection's actions are freed in creation order).
TOutcome RunJob(const TJob& AJob) {
  TOutcome outcome;
  const std::string proxyText = "http=" + Proxy().Address() + " https=https://" + Proxy().Address();
  THandle root(
      OpenRootWithCa(AJob.WithTestCa ? Nginx().CaFile() : "/etc/ssl/certs/ca-certificates.crt",
                     AJob.ViaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                     AJob.ViaProxy ? proxyText.c_str() : nullptr));
  const char* password = AJob.User ? test_servers::NginxServer::kPassword : nullptr;
  THandle connect(InternetConnectA(root, AJob.Host, static_cast<INTERNET_PORT>(AJob.Port),
                                   AJob.User, password, INTERNET_SERVICE_HTTP, 0, 0));
  THandle request(HttpOpenRequestA(connect, "GET", AJob.Path, nullptr, nullptr, nullptr,
                                   INTERNET_FLAG_RELOAD | (AJob.Secure ? INTERNET_FLAG_SECURE : 0),
                                   0));
  if (AJob.SecurityFlags) {
    DWORD flags = AJob.SecurityFlags;
    InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
  }
  if (AJob.ProxyLogin) {
    InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME,
                       const_cast<char*>(test_servers::ProxyServer::kUser),
                       static_cast<DWORD>(std::strlen(test_servers::ProxyServer::kUser)));
    InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD,
                       const_cast<char*>(test_servers::ProxyServer::kPassword),
                       static_cast<DWORD>(std::strlen(test_servers::ProxyServer::kPassword)));
  }
  // As the engine does, a request with credentials is sent again after a 401 or 407.
  for (int send = 0; send < 2; ++send) {
    if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
      outcome.Error = GetLastError();
      return outcome;
    }
    DWORD length = sizeof(outcome.Status);
    HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &outcome.Status,
                   &length, nullptr);
    if (!(outcome.Status == 401 && AJob.User) && !(outcome.Status == 407 && AJob.ProxyLogin)) break;
  }
  // A refused tunnel has no body to read.
  if (outcome.Status != 407 && !ReadAll(request, &outcome.Body)) outcome.Error = GetLastError();
  root.Close();
  return outcome;
}

// The nginx connection numbers that served requests whose URI contains AMark.
std::set<std::string> ConnectionsOf(const std::string& AMark) {
  std::set<std::string> ids;
  if (!Nginx().WaitForAccessLog(AMark)) return ids;
  std::istringstream log(Nginx().AccessLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find(AMark) == std::string::npos) continue;
    auto at = line.find("connection=");
    if (at != std::string::npos) ids.insert(line.substr(at, line.find(' ', at) - at));
  }
  return ids;
}

TEST(ConnectionReuse, TheNextJobGetsTheConnectionOnlyWhereItCouldHaveMadeItItself) {
  const int http = Nginx().HttpPort(), https = Nginx().HttpsPort();
  const int expired = Nginx().ExpiredPort(), wrongName = Nginx().WrongNamePort();
  struct TCase {
    const char* Name;
    TJob First, Second;
    std::optional<bool> SameConnection;  // checked when both are served
    DWORD SecondError;
    DWORD SecondStatus;
  } cases[] = {
      {"http, same server",
       {"127.0.0.1", http, false, true, 0, nullptr, "/files/f20000"},
       {"127.0.0.1", http, false, true, 0, nullptr, "/files/f20000"},
       true,
       0,
       200},
      {"https, same server",
       {"127.0.0.1", https, true, true, 0, nullptr, "/files/f20000"},
       {"127.0.0.1", https, true, true, 0, nullptr, "/files/f20000"},
       true,
       0,
       200},
      {"https, same address under another host name",
       {"127.0.0.1", https, true, true, 0, nullptr, "/files/f20000"},
       {"localhost", https, true, true, 0, nullptr, "/files/f20000"},
       false,
       0,
       200},
      {"verified with another CA, then strict without it",
       {"127.0.0.1", https, true, true, 0, nullptr, "/files/f20000"},
       {"127.0.0.1", https, true, false, 0, nullptr, "/files/f20000"},
       std::nullopt,
       ERROR_INTERNET_INVALID_CA,
       0},
      {"unknown CA let through, then strict",
       {"127.0.0.1", https, true, false, SECURITY_FLAG_IGNORE_UNKNOWN_CA, nullptr, "/files/f1"},
       {"127.0.0.1", https, true, false, 0, nullptr, "/files/f1"},
       std::nullopt,
       ERROR_INTERNET_INVALID_CA,
       0},
      {"expired certificate let through, then strict",
       {"127.0.0.1", expired, true, true, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, nullptr,
        "/files/f1"},
       {"127.0.0.1", expired, true, true, 0, nullptr, "/files/f1"},
       std::nullopt,
       ERROR_INTERNET_SEC_CERT_DATE_INVALID,
       0},
      {"wrong name let through, then strict",
       {"127.0.0.1", wrongName, true, true, SECURITY_FLAG_IGNORE_CERT_CN_INVALID, nullptr,
        "/files/f1"},
       {"127.0.0.1", wrongName, true, true, 0, nullptr, "/files/f1"},
       std::nullopt,
       ERROR_INTERNET_SEC_CERT_CN_INVALID,
       0},
      {"server credentials stay with their job",
       {"127.0.0.1", http, false, true, 0, test_servers::NginxServer::kUser, "/auth/f20000"},
       {"127.0.0.1", http, false, true, 0, nullptr, "/auth/f20000"},
       std::nullopt,
       0,
       401},
      {"https through the proxy, same server",
       {"127.0.0.1", https, true, true, 0, nullptr, "/files/f20000", true, true},
       {"127.0.0.1", https, true, true, 0, nullptr, "/files/f20000", true, true},
       true,
       0,
       200},
      {"proxy credentials stay with their job's tunnel",
       {"127.0.0.1", https, true, true, 0, nullptr, "/files/f20000", true, true},
       {"127.0.0.1", https, true, true, 0, nullptr, "/files/f20000", true, false},
       std::nullopt,
       0,
       407},
  };
  int row = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++row;
    // A mark in the query tells each job's requests apart in nginx's log.
    const std::string mark[2] = {"?row" + std::to_string(row) + "=first",
                                 "?row" + std::to_string(row) + "=second"};
    TJob first = c.First, second = c.Second;
    const std::string firstPath = std::string(first.Path) + mark[0];
    const std::string secondPath = std::string(second.Path) + mark[1];
    first.Path = firstPath.c_str();
    second.Path = secondPath.c_str();

    const TOutcome one = RunJob(first);
    ASSERT_EQ(one.Error, 0u);
    ASSERT_EQ(one.Status, 200u);
    const TOutcome two = RunJob(second);
    EXPECT_EQ(two.Error, c.SecondError);
    EXPECT_EQ(two.Status, c.SecondStatus);
    if (c.SecondStatus == 200) {
      const std::size_t size = std::string(c.Second.Path) == "/files/f1" ? 1 : 20000;
      EXPECT_EQ(two.Body, FileContent(size));
    }
    if (c.SecondStatus == 401) {
      ASSERT_TRUE(Nginx().WaitForAccessLog(mark[1]));
      const std::string log = Nginx().AccessLog();
      const std::size_t at = log.find(mark[1]);
      const std::string line = log.substr(at, log.find('\n', at) - at);
      EXPECT_NE(line.find("user=\"-\""), std::string::npos) << line;
    }
    if (c.SameConnection) {
      const auto firstIds = ConnectionsOf(mark[0]), secondIds = ConnectionsOf(mark[1]);
      ASSERT_EQ(firstIds.size(), 1u);
      ASSERT_EQ(secondIds.size(), 1u);
      EXPECT_EQ(*firstIds.begin() == *secondIds.begin(), *c.SameConnection)
          << *firstIds.begin() << " / " << *secondIds.begin();
    }
  }
}

// A server may close a kept connection at any moment (its keep-alive time-out): while it is
// idle, or just as the next job's request arrives. The next job then still gets its answer,
// on a new connection, with nothing reported.
TEST(ConnectionReuse, AKeptConnectionTheServerClosedCostsTheNextJobNothing) {
  const std::string body = FileContent(5000);
  const std::string reply = HttpReply(200, body);
  struct TCase {
    const char* Name;
    bool AtNextRequest;
    bool Reset;
  } cases[] = {
      {"closed while idle", false, false},
      {"closed at the next request", true, false},
      {"reset at the next request", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoopbackServer server([&](TLoopbackConnection& conn) {
      if (!conn.ReadRequest() || !conn.Send(reply)) return;
      if (c.AtNextRequest && !conn.ReadRequest()) return;
      conn.Close(c.Reset);
    });
    for (int job = 0; job < 2; ++job) {
      const std::string path = "/kept?job=" + std::to_string(job);
      THandle root(InternetOpenA("quillet-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
      TRequestUnder r(root, server.Port(), path.c_str());
      ASSERT_TRUE(HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0)) << job << GetLastError();
      std::string got;
      ASSERT_TRUE(ReadAll(r.Request, &got)) << job << GetLastError();
      EXPECT_EQ(got, body) << job;
    }
    EXPECT_EQ(server.Accepted(), 2);
    // Closed at the next request: that request reached the kept connection first.
    EXPECT_EQ(server.Requests().size(), c.AtNextRequest ? 3u : 2u);
  }
}

// FTP keeps its logged-in control connection for the next job of the same user, and a job
// of another user logs in on a connection of its own.
TEST(ConnectionReuse, FtpJobsOfOneUserShareOneLogin) {
  test_servers::FtpServer server;
  const std::string path = server.AddFile("kept.bin", 20000);
  auto runJob = [&](const char* user, const char* password) {
    THandle root(InternetOpenA("quillet-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    THandle connect(InternetConnectA(root, "127.0.0.1", static_cast<INTERNET_PORT>(server.Port()),
                                     user, password, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE,
                                     0));
    ASSERT_TRUE(connect.get()) << GetLastError();
    THandle file(FtpOpenFileA(connect, path.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_TRUE(file) << GetLastError();
    std::string body;
    ASSERT_TRUE(ReadAll(file, &body));
    EXPECT_EQ(body, FileContent(20000));
    root.Close();
  };
  auto count = [&](const std::string& text) {
    const std::string log = server.Log();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  runJob(test_servers::FtpServer::kUser, test_servers::FtpServer::kPassword);
  runJob(test_servers::FtpServer::kUser, test_servers::FtpServer::kPassword);
  runJob(nullptr, nullptr);
  EXPECT_EQ(count(std::string("USER ") + test_servers::FtpServer::kUser), 1) << server.Log();
  EXPECT_EQ(count("USER anonymous"), 1) << server.Log();
  EXPECT_EQ(count("<- RETR"), 3) << server.Log();
}

}  // namespace
