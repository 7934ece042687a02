// Proxies from the proxy text (with credentials after 407, and the bypass list), the cookie
// store, the 401 passes the engine makes against the scripted server, and sizes above 4 GiB
// from nginx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "internet_test_util.h"
#include "support/test_servers.h"

namespace {

using test_servers::FileContent;
using test_servers::Nginx;
using test_servers::Proxy;
using test_servers::ProxyServer;
using test_servers::Reply;
using test_servers::Scripted;

// Gives the status code as the text the server sent, such as "407"; if the query fails it gives
// QueryText's "<error N>" text instead, so a failed comparison shows the error code.
std::string Status(HINTERNET request) {
  return QueryText(request, HTTP_QUERY_STATUS_CODE);
}

// The length passed leaves out the terminator. ASSERT_TRUE in a void helper ends only this helper
// when it fails, so the calling test carries on.
void SetText(HINTERNET h, DWORD option, const char* value) {
  ASSERT_TRUE(InternetSetOptionA(h, option, const_cast<char*>(value),
                                 static_cast<DWORD>(std::strlen(value))));
}

// Each case opens a root of its own, so credentials set in one case never reach the next. The
// first send must come back 407 with a Basic challenge. The second send, on the same request
// handle after the proxy user name and password are set, must come back 200 with the whole
// 20000-byte file.
TEST(Proxy, CredentialsAfterA407ReachTheServerThroughTheProxy) {
  const std::string proxyText = "http=" + Proxy().Address() + " https=https://" + Proxy().Address();
  struct TCase {
    const char* name;
    int port;
    DWORD flags;
  } cases[] = {{"http", Nginx().HttpPort(), 0},
               {"https tunnel", Nginx().HttpsPort(), INTERNET_FLAG_SECURE}};
  for (const auto& c : cases) {
    // The CA file matters only to the https case; the root takes the proxy text as its fixed
    // proxy.
    THandle root(OpenRootWithCa(Nginx().CaFile(), INTERNET_OPEN_TYPE_PROXY, proxyText.c_str()));
    TRequestUnder r(root, c.port, "/files/f20000", INTERNET_FLAG_RELOAD | c.flags);
    // A 407 still counts as a sent request: the call returns true and the status is read
    // afterwards.
    ASSERT_TRUE(HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0))
        << c.name << " " << GetLastError();
    EXPECT_EQ(Status(r.Request), "407") << c.name;
    EXPECT_NE(QueryText(r.Request, HTTP_QUERY_PROXY_AUTHENTICATE).find("Basic"), std::string::npos)
        << c.name << QueryText(r.Request, HTTP_QUERY_RAW_HEADERS_CRLF);
    SetText(r.Request, INTERNET_OPTION_PROXY_USERNAME, ProxyServer::kUser);
    SetText(r.Request, INTERNET_OPTION_PROXY_PASSWORD, ProxyServer::kPassword);
    ASSERT_TRUE(HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0))
        << c.name << " " << GetLastError();
    EXPECT_EQ(Status(r.Request), "200") << c.name;
    std::string body;
    ASSERT_TRUE(ReadAll(r.Request, &body));
    EXPECT_EQ(body, FileContent(20000)) << c.name;
  }
  auto lines = Proxy().RequestLines();
  auto seen = [&](const std::string& start) {
    // rfind(start, 0) == 0 is a prefix test: it looks for start only at position 0.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(seen("GET http://127.0.0.1:" + std::to_string(Nginx().HttpPort()) + "/files/f20000"));
  EXPECT_TRUE(seen("CONNECT 127.0.0.1:" + std::to_string(Nginx().HttpsPort())));
}

TEST(Proxy, BypassedHostsAndOtherSchemesGoDirect) {
  const std::string proxyText = "http=" + Proxy().Address();
  // This count is taken before the loop; if any request in this test reached the proxy, the count
  // at the end would be larger.
  const std::size_t before = Proxy().RequestLines().size();
  for (const char* bypass : {"127.0.0.1", "localhost;127.0.0.*", "<local> 127.*"}) {
    THandle root(InternetOpenA("t", INTERNET_OPEN_TYPE_PROXY, proxyText.c_str(), bypass, 0));
    TRequestUnder r(root, Nginx().HttpPort(), "/files/f1");
    ASSERT_TRUE(HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0)) << bypass;
    EXPECT_EQ(Status(r.Request), "200") << bypass;
  }
  // Only an http= entry: HTTPS is not sent to the proxy.
  THandle root(OpenRootWithCa(Nginx().CaFile(), INTERNET_OPEN_TYPE_PROXY, proxyText.c_str()));
  TRequestUnder r(root, Nginx().HttpsPort(), "/files/f1", INTERNET_FLAG_SECURE);
  ASSERT_TRUE(HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(Status(r.Request), "200");
  EXPECT_EQ(Proxy().RequestLines().size(), before);
}

TEST(Proxy, PreconfiguredProxiesAreNeverUsedForThisMachine) {
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  THandle root(InternetOpenA("t", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  TRequestUnder r(root, Nginx().HttpPort(), "/files/f1");
  // The result is kept so the variable is unset before an assertion could end the test and leave
  // it set for later tests.
  bool sent = HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0);
  unsetenv("http_proxy");
  ASSERT_TRUE(sent) << GetLastError();
  EXPECT_EQ(Status(r.Request), "200");
}

// The scripted server refuses three times before it accepts. The loop breaks on the first status
// that is not 401, before the increment, so sends ends at 3 after four sends.
TEST(ServerAuth, ThreeRefusalsThenAcceptedMakeFourSends) {
  const std::string url = Scripted().Url("/auth.bin", Reply().Size(100).Unauthorized(3));
  // Searching for the first '/' from index 8 skips the scheme and "//", leaving the path and query
  // of the scripted URL.
  const std::string path = url.substr(url.find('/', 8));
  THandle root(InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  TRequestUnder r(root, Scripted().Port(), path.c_str());
  int sends = 0;
  for (; sends < 4; ++sends) {
    ASSERT_TRUE(HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0));
    if (Status(r.Request) != "401") break;
    SetText(r.Request, INTERNET_OPTION_USERNAME, "user");
    SetText(r.Request, INTERNET_OPTION_PASSWORD, "pw");
  }
  EXPECT_EQ(sends, 3);
  EXPECT_EQ(Status(r.Request), "200");
  auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 4u);
  // Only the first request goes out without Authorization; each later one carries the Basic header
  // built from "user" and "pw".
  EXPECT_FALSE(requests[0].Header("Authorization"));
  for (std::size_t i = 1; i < 4; ++i)
    EXPECT_EQ(requests[i].Header("Authorization").value_or(""), "Basic dXNlcjpwdw==");
}

TEST(Cookies, SetReadAndExchangedWithServers) {
  const std::string base = "http://127.0.0.1:" + std::to_string(Scripted().Port());
  // The name is passed on its own and the attribute rides in the data. The next call passes no
  // name, so its data is read as name=value.
  ASSERT_TRUE(InternetSetCookieA((base + "/shop/").c_str(), "cart", "3 items; path=/shop"));
  ASSERT_TRUE(InternetSetCookieA(base.c_str(), nullptr, "lang=en"));
  DWORD size = 0;
  // Two calls: the first, with no buffer, learns the size, and the size from the second is then
  // used to trim the string.
  ASSERT_TRUE(InternetGetCookieA((base + "/shop/list").c_str(), nullptr, nullptr, &size));
  std::string text(size, '\0');
  ASSERT_TRUE(InternetGetCookieA((base + "/shop/list").c_str(), nullptr, text.data(), &size));
  text.resize(size);
  // Both cookies apply to /shop/list: cart through its /shop path, lang through the site root.
  EXPECT_EQ(text, "cart=3 items; lang=en");
  // Four bytes cannot hold the cookies for /shop/, so the call fails with
  // ERROR_INSUFFICIENT_BUFFER.
  size = 4;
  char small[4];
  EXPECT_FALSE(InternetGetCookieA((base + "/shop/").c_str(), nullptr, small, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A host with no cookies makes the call fail with ERROR_NO_MORE_ITEMS, not return empty text.
  EXPECT_FALSE(InternetGetCookieA("http://127.0.0.2/", nullptr, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

  // A cookie set by the server is kept and sent back; an expired one is removed.
  const std::string url = Scripted().Url("/c", Reply().Header("Set-Cookie", "session=abc; Path=/"));
  // Both requests share one root, so the Set-Cookie in the first reply must come back in the
  // second request's Cookie header.
  THandle root(InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  TRequestUnder first(root, Scripted().Port(), url.substr(url.find('/', 8)).c_str());
  ASSERT_TRUE(HttpSendRequestA(first.Request, nullptr, 0, nullptr, 0));
  const std::string next = Scripted().Url("/d");
  TRequestUnder second(root, Scripted().Port(), next.substr(next.find('/', 8)).c_str());
  ASSERT_TRUE(HttpSendRequestA(second.Request, nullptr, 0, nullptr, 0));
  auto requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].Header("Cookie").value_or("").find("session=abc"), std::string::npos);
  // An expiry date in the past deletes session. At the site root only lang is left, since cart is
  // limited to /shop.
  ASSERT_TRUE(
      InternetSetCookieA(base.c_str(), "session", "gone; expires=Thu, 01 Jan 1970 00:00:00 GMT"));
  size = 0;
  ASSERT_TRUE(InternetGetCookieA(base.c_str(), nullptr, nullptr, &size));
  text.assign(size, '\0');
  ASSERT_TRUE(InternetGetCookieA(base.c_str(), nullptr, text.data(), &size));
  EXPECT_EQ(text.substr(0, size), "lang=en");
}

TEST(LargeFiles, LengthsAndRangesAbove4GiBStayWhole) {
  // (5 << 30) + 123 = 5368709243 bytes, a length that does not fit in 32 bits.
  const std::uint64_t size = (5ull << 30) + 123;
  const std::string path = Nginx().AddSparseFile("sparse5g.bin", size);
  THandle root(InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  TRequestUnder whole(root, Nginx().HttpPort(), path.c_str());
  ASSERT_TRUE(HttpSendRequestA(whole.Request, nullptr, 0, nullptr, 0));
  std::uint64_t length = 0;
  DWORD bytes = sizeof(length);
  // HTTP_QUERY_FLAG_NUMBER64 returns the length as a 64-bit number into length.
  ASSERT_TRUE(HttpQueryInfoA(whole.Request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64,
                             &length, &bytes, nullptr));
  EXPECT_EQ(length, size);
  LONG high = 0;
  // Seeking to the end returns the low 32 bits and writes the high 32 bits to high; together they
  // must rebuild the whole size.
  DWORD low = InternetSetFilePointer(whole.Request, 0, &high, FILE_END, 0);
  EXPECT_EQ((static_cast<std::uint64_t>(high) << 32) | low, size);

  // A range across the 4 GiB mark.
  TRequestUnder part(root, Nginx().HttpPort(), path.c_str());
  // The range is 16 bytes, from 6 below 4294967296 (2^32) to 9 above it. The length
  // static_cast<DWORD>(-1) makes the call measure the header up to its terminator.
  ASSERT_TRUE(HttpAddRequestHeadersA(part.Request, "Range: bytes=4294967290-4294967305",
                                     static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  ASSERT_TRUE(HttpSendRequestA(part.Request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(part.Request), "206");
  EXPECT_EQ(QueryText(part.Request, HTTP_QUERY_CONTENT_RANGE),
            "bytes 4294967290-4294967305/" + std::to_string(size));
  std::string body;
  ASSERT_TRUE(ReadAll(part.Request, &body));
  // The test expects only zero bytes at that offset.
  EXPECT_EQ(body, std::string(16, '\0'));
}

}  // namespace
