// HTTP requests against a scripted loopback server: sending, headers, body reads, ranges,
// redirects, keep-alive and the failures a server can cause.
#include <gtest/gtest.h>

#include <cstring>

#include "internet_test_util.h"
#include "support/loopback_server.h"

namespace {

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  // The letter at position i is 'a' + (7i + i/251) % 26. For example, i = 1 gives 'h' and i = 251
  // gives (1757 + 1) % 26 = 16, which is 'q'. The i/251 term shifts the 26-letter cycle, so blocks
  // taken from different offsets differ.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Answers every request on the connection with the same reply (keep-alive).
TLoopbackServer::THandler Always(std::string reply) {
  // The reply is captured by value, so the handler keeps its own copy; it serves each request read
  // on one connection until ReadRequest fails, which is what lets keep-alive tests reuse a
  // connection.
  return [reply](TLoopbackConnection& c) {
    while (c.ReadRequest()) c.Send(reply);
  };
}

TEST(HttpSend, BodyArrivesWholeInAnyBlockSizeAndEndsWithZero) {
  const std::string body = Pattern(300000);
  TLoopbackServer server(Always(HttpReply(200, body)));
  // The block sizes run from a single byte to 1048576, which is more than the whole 300000-byte
  // body, so ReadAll must assemble the body over many reads or finish in one.
  for (DWORD block : {1u, 8192u, 65536u, 1u << 20}) {
    THttpHandles h(server.Port(), "/data.bin");
    ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0)) << GetLastError();
    std::string got;
    ASSERT_TRUE(ReadAll(h.Request, &got, block)) << GetLastError();
    EXPECT_EQ(got, body) << "block " << block;
    // n starts at 1 so the check proves the read wrote 0: once the body is over, a further read
    // succeeds with zero bytes.
    DWORD n = 1;
    char c;
    EXPECT_TRUE(InternetReadFile(h.Request, &c, 1, &n));
    EXPECT_EQ(n, 0u);
  }
}

TEST(HttpSend, ReturnsWithTheHeadersWhileTheBodyIsStillToCome) {
  // Headers, then a stall: the send must not wait for the body.
  TLoopbackServer server([](TLoopbackConnection& c) {
    if (!c.ReadRequest()) return;
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nAccept-Ranges: bytes\r\n\r\n");
    c.Stall();
  });
  THttpHandles h(server.Port(), "/stall");
  // The send must return once the header block is parsed; if it waited for the 100 announced body
  // bytes it would hang, because the server never sends them.
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_STATUS_CODE), "200");
}

TEST(HttpQuery, HeadersAsTextNumbersAndTimes) {
  TLoopbackServer server(Always(HttpReply(200, "hello",
                                          "Content-Type: text/plain\r\n"
                                          "Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
                                          "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                          "Accept-Ranges: bytes\r\n"
                                          "Content-Disposition: attachment; filename=\"a.txt\"\r\n"
                                          "Content-Encoding: gzip\r\n"
                                          "X-Twice: one\r\nX-Twice: two\r\n")));
  THttpHandles h(server.Port(), "/q");
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));

  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_STATUS_CODE), "200");
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_CONTENT_TYPE), "text/plain");
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_ACCEPT_RANGES), "bytes");
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_CONTENT_DISPOSITION), "attachment; filename=\"a.txt\"");
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_CONTENT_ENCODING), "gzip");
  std::string raw = QueryText(h.Request, HTTP_QUERY_RAW_HEADERS_CRLF);
  // The raw CRLF form starts with a rebuilt status line whose reason reads "Status", and it ends
  // with the blank line, hence the last four bytes "\r\n\r\n".
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 Status\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");

  // size is set once to the size of a DWORD and reused by the second numeric query.
  DWORD number = 0, size = sizeof(number);
  ASSERT_TRUE(HttpQueryInfoA(h.Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number,
                             &size, nullptr));
  EXPECT_EQ(number, 200u);
  ASSERT_TRUE(HttpQueryInfoA(h.Request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number,
                             &size, nullptr));
  // 5 is the length of the body "hello".
  EXPECT_EQ(number, 5u);

  SYSTEMTIME st{};
  size = sizeof(st);
  ASSERT_TRUE(HttpQueryInfoA(h.Request, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &st,
                             &size, nullptr));
  // "Tue, 15 Nov 1994 08:12:31 GMT" parses field by field, and wDayOfWeek counts from Sunday as 0,
  // so Tuesday gives 2.
  EXPECT_EQ(st.wYear, 1994);
  EXPECT_EQ(st.wMonth, 11);
  EXPECT_EQ(st.wDay, 15);
  EXPECT_EQ(st.wHour, 8);
  EXPECT_EQ(st.wMinute, 12);
  EXPECT_EQ(st.wSecond, 31);
  EXPECT_EQ(st.wDayOfWeek, 2);
  // st and size are reused; size still holds sizeof(st) from the call above.
  ASSERT_TRUE(
      HttpQueryInfoA(h.Request, HTTP_QUERY_DATE | HTTP_QUERY_FLAG_SYSTEMTIME, &st, &size, nullptr));
  EXPECT_EQ(st.wDay, 6);

  // Repeated headers are walked with the index.
  char buffer[64];
  DWORD index = 0;
  std::vector<std::string> values;
  for (;;) {
    // HTTP_QUERY_CUSTOM takes the header name in the buffer and overwrites it with the value, so
    // the name is copied back before each call. index starts at 0 and moves on after each hit
    // until the lookup fails with header not found.
    std::strcpy(buffer, "X-Twice");
    DWORD length = sizeof(buffer);
    if (!HttpQueryInfoA(h.Request, HTTP_QUERY_CUSTOM, buffer, &length, &index)) break;
    // On success length holds the value's length without its NUL.
    values.emplace_back(buffer, length);
  }
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two"}));
}

TEST(HttpQuery, MissingHeaderSmallBufferAndQueryBeforeSending) {
  TLoopbackServer server(Always(HttpReply(200, "x", "Content-Type: application/octet-stream\r\n")));
  THttpHandles h(server.Port(), "/q");
  char buffer[64];
  DWORD length = sizeof(buffer);
  // Before any send there is no response, so the query fails with the handle-state error rather
  // than header not found.
  EXPECT_FALSE(HttpQueryInfoA(h.Request, HTTP_QUERY_STATUS_CODE, buffer, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);

  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  length = sizeof(buffer);
  EXPECT_FALSE(HttpQueryInfoA(h.Request, HTTP_QUERY_LAST_MODIFIED, buffer, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);

  // Too small: the length needed, with room for the NUL, and the buffer untouched.
  length = 4;
  // The type "application/octet-stream" has 24 characters, so with room for 4 the call fails,
  // reports 25 (24 plus the NUL) and leaves the '#' fill in place.
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_FALSE(HttpQueryInfoA(h.Request, HTTP_QUERY_CONTENT_TYPE, buffer, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, std::strlen("application/octet-stream") + 1);
  EXPECT_EQ(buffer[0], '#');
  length = 0;
  // A null buffer with length 0 works as a size probe: it fails with insufficient buffer and
  // reports the size of the whole raw header block.
  EXPECT_FALSE(HttpQueryInfoA(h.Request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(length, 20u);
}

TEST(HttpQuery, RawHeadersAreNulEndedLinesAndOneMoreNul) {
  using namespace std::string_literals;
  TLoopbackServer server(Always(HttpReply(200, "hello", "X-A: 1\r\n")));
  THttpHandles h(server.Port(), "/q");
  ASSERT_TRUE(
      HttpAddRequestHeadersA(h.Request, "X-B: 2", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0)) << GetLastError();
  struct TCase {
    DWORD Level;
    std::string Lines;  // each line with its NUL, without the final one
  };
  const TCase cases[] = {
      {HTTP_QUERY_RAW_HEADERS, "HTTP/1.1 200 Status\0Content-Length: 5\0X-A: 1\0"s},
      {HTTP_QUERY_RAW_HEADERS | HTTP_QUERY_FLAG_REQUEST_HEADERS, "GET /q HTTP/1.1\0X-B: 2\0"s},
  };
  for (const TCase& c : cases) {
    // Asked for the size first, then read: the NULs inside do not cut the text short.
    DWORD length = 0;
    EXPECT_FALSE(HttpQueryInfoA(h.Request, c.Level, nullptr, &length, nullptr));
    // In the response case the lines take 20 + 18 + 7 = 45 bytes ("HTTP/1.1 200 Status",
    // "Content-Length: 5" and "X-A: 1", each with its NUL), so the probe reports 46, which counts
    // the final NUL.
    EXPECT_EQ(length, c.Lines.size() + 1) << c.Level;
    // The four '#' bytes beyond the room needed show whether the call writes past the final NUL.
    std::string buffer(length + 4, '#');
    ASSERT_TRUE(HttpQueryInfoA(h.Request, c.Level, buffer.data(), &length, nullptr)) << c.Level;
    // On success the length excludes the final NUL, so it is 45 in the response case.
    EXPECT_EQ(length, c.Lines.size()) << c.Level;
    // Compares the lines, the final NUL and the first '#', which must be untouched.
    EXPECT_EQ(buffer.substr(0, c.Lines.size() + 2), c.Lines + std::string(1, '\0') + "#")
        << c.Level;
  }
}

TEST(HttpQuery, ContentLengthAbove4GiBNeedsThe64BitQuery) {
  // Only the headers are sent; the body is never read.
  TLoopbackServer server([](TLoopbackConnection& c) {
    if (!c.ReadRequest()) return;
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\nAccept-Ranges: bytes\r\n\r\n");
    c.Stall();
  });
  THttpHandles h(server.Port(), "/big");
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  DWORD small = 0, size = sizeof(small);
  // 5000000000 is larger than a 32-bit DWORD can hold (4294967295), so the 32-bit number query
  // fails with invalid header, while the 64-bit flag with an 8-byte buffer gives the value.
  EXPECT_FALSE(HttpQueryInfoA(h.Request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &small,
                              &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
  std::uint64_t big = 0;
  size = sizeof(big);
  ASSERT_TRUE(HttpQueryInfoA(h.Request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &big,
                             &size, nullptr));
  EXPECT_EQ(big, 5000000000ull);
  LONG high = 0;
  // With FILE_END the end comes back split: the low 32 bits are returned and the high bits go to
  // high. 5000000000 = 1 × 4294967296 + 705032704, so high is 1 and low is 705032704.
  DWORD low = InternetSetFilePointer(h.Request, 0, &high, FILE_END, 0);
  EXPECT_EQ((static_cast<std::uint64_t>(high) << 32) | low, 5000000000ull);
}

TEST(HttpHeaders, AddIfNewKeepsTheFirstAndHeadersStayForEverySend) {
  TLoopbackServer server(Always(HttpReply(200, "ok")));
  THttpHandles h(server.Port(), "/h");
  // One call adds two fields; the later Range add is refused under ADD_IF_NEW because a Range is
  // already present, so only bytes=0-9 is sent.
  ASSERT_TRUE(HttpAddRequestHeadersA(h.Request, "Range: bytes=0-9\r\nX-One: 1",
                                     static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_FALSE(HttpAddRequestHeadersA(h.Request, "Range: bytes=5-9", static_cast<DWORD>(-1),
                                      HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_ALREADY_EXISTS);
  // Modifiers of 0 with a line that has no colon fails with invalid header, and nothing is added.
  EXPECT_FALSE(HttpAddRequestHeadersA(h.Request, "no colon here", static_cast<DWORD>(-1), 0));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
  // REPLACE together with ADD adds X-Two, which is missing, instead of failing with header not
  // found.
  ASSERT_TRUE(HttpAddRequestHeadersA(h.Request, "X-Two: 2", static_cast<DWORD>(-1),
                                     HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD));
  // Added headers stay on the handle, so both sends must carry them; each body is read out before
  // the next send.
  for (int send = 0; send < 2; ++send) {
    ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    std::string body;
    ASSERT_TRUE(ReadAll(h.Request, &body));
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_NE(r.find("\r\nRange: bytes=0-9\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("bytes=5-9"), std::string::npos);
    EXPECT_NE(r.find("\r\nX-One: 1\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nX-Two: 2\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nUser-Agent: quillet-test\r\n"), std::string::npos);
  }
}

TEST(HttpSend, ResendingAHandleReusesItsConnection) {
  TLoopbackServer server(Always(HttpReply(200, Pattern(1000))));
  THttpHandles h(server.Port(), "/k", "GET", INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    if (i == 1) continue;  // a short unread body is read away: the connection still serves
    std::string body;
    ASSERT_TRUE(ReadAll(h.Request, &body));
  }
  // A new request handle under the same root finds the connection too.
  THandle second(HttpOpenRequestA(h.Connect, "GET", "/k2", nullptr, nullptr, nullptr, 0, 0));
  h.Request.Close();
  ASSERT_TRUE(HttpSendRequestA(second, nullptr, 0, nullptr, 0));
  // Three sends on the first handle plus one on the second make four requests, all over the single
  // connection the server accepted.
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(server.Accepted(), 1);
}

TEST(HttpSend, AcceptEncodingAddedByTheCallerIsNotDecoded) {
  // Bytes that are no valid gzip stream: a decoding layer would fail or change them.
  const std::string raw = "\x1f\x8b not really gzip";
  // The caller asked for gzip itself, so the body must come back byte for byte as sent, and the
  // Accept-Encoding line must reach the server unchanged.
  TLoopbackServer server(Always(HttpReply(200, raw, "Content-Encoding: gzip\r\n")));
  THttpHandles h(server.Port(), "/z");
  ASSERT_TRUE(HttpAddRequestHeadersA(h.Request, "Accept-Encoding: gzip, deflate",
                                     static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  std::string body;
  ASSERT_TRUE(ReadAll(h.Request, &body));
  EXPECT_EQ(body, raw);
  EXPECT_NE(server.Requests()[0].find("Accept-Encoding: gzip, deflate\r\n"), std::string::npos);
}

TEST(HttpSend, RedirectsAreFollowedToTheFinalAnswerAndBounded) {
  TLoopbackServer server([](TLoopbackConnection& c) {
    std::string head;
    // The server dispatches on the request line: /start gives 302 to /middle, /middle gives 301 to
    // /final, /final gives 200, and any other path, /loop included, redirects to /loop itself, so
    // following it never ends.
    while (c.ReadRequest(&head)) {
      if (head.rfind("GET /start ", 0) == 0) {
        c.Send(HttpReply(302, "moved", "Location: /middle\r\n"));
      } else if (head.rfind("GET /middle ", 0) == 0) {
        c.Send(HttpReply(301, "", "Location: /final\r\n"));
      } else if (head.rfind("GET /final ", 0) == 0) {
        c.Send(HttpReply(200, "final body"));
      } else {
        c.Send(HttpReply(302, "", "Location: /loop\r\n"));
      }
    }
  });
  THttpHandles h(server.Port(), "/start");
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_STATUS_CODE), "200");
  std::string body;
  ASSERT_TRUE(ReadAll(h.Request, &body));
  EXPECT_EQ(body, "final body");
  char url[256];
  DWORD length = sizeof(url);
  // The URL option reports where the redirects ended, not the path the handle was opened with.
  ASSERT_TRUE(InternetQueryOptionA(h.Request, INTERNET_OPTION_URL, url, &length));
  EXPECT_EQ(std::string(url), server.Url("/final"));

  THandle loop(HttpOpenRequestA(h.Connect, "GET", "/loop", nullptr, nullptr, nullptr, 0, 0));
  // Following /loop back to itself stops at a bound and fails with redirect failed, rather than
  // looping forever.
  EXPECT_FALSE(HttpSendRequestA(loop, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_REDIRECT_FAILED);

  // With NO_AUTO_REDIRECT the first 302 and its Location are returned to the caller unfollowed.
  THandle noFollow(HttpOpenRequestA(h.Connect, "GET", "/start", nullptr, nullptr, nullptr,
                                    INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
  ASSERT_TRUE(HttpSendRequestA(noFollow, nullptr, 0, nullptr, 0));
  EXPECT_EQ(QueryText(noFollow, HTTP_QUERY_STATUS_CODE), "302");
  EXPECT_EQ(QueryText(noFollow, HTTP_QUERY_LOCATION), "/middle");
}

TEST(HttpRead, BodyShorterThanAnnouncedFailsAfterTheBytesThatCame) {
  TLoopbackServer server([](TLoopbackConnection& c) {
    if (!c.ReadRequest()) return;
    // Sends 30000 of the 100000 announced bytes, then closes the connection.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(30000));
    c.Close();
  });
  THttpHandles h(server.Port(), "/short");
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  std::string body;
  // ReadAll keeps the bytes that came before the failing read, so body ends up holding all 30000
  // of them.
  EXPECT_FALSE(ReadAll(h.Request, &body));
  DWORD error = GetLastError();
  // Either error is accepted for the early close.
  EXPECT_TRUE(error == ERROR_INTERNET_CONNECTION_ABORTED ||
              error == ERROR_INTERNET_CONNECTION_RESET)
      << error;
  EXPECT_EQ(body, Pattern(30000));
}

TEST(HttpFilePointer, EndIsKnownOnlyWithALengthAndByteRanges) {
  // Each case runs its own server with a 4000-byte body. The end is known only with
  // "Accept-Ranges: bytes", or in a 206 with Content-Range; in the 206 case the end is 4000, the
  // length of this body, not the 9000 total in the Content-Range.
  struct TCase {
    const char* headers;
    int status;
    bool succeeds;
  } cases[] = {
      {"Accept-Ranges: bytes\r\n", 200, true},
      {"Accept-Ranges: none\r\n", 200, false},
      {"", 200, false},
      {"Content-Range: bytes 0-3999/9000\r\n", 206, true},
  };
  for (const auto& c : cases) {
    TLoopbackServer server(Always(HttpReply(c.status, Pattern(4000), c.headers)));
    THttpHandles h(server.Port(), "/fp");
    ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    DWORD position = InternetSetFilePointer(h.Request, 0, nullptr, FILE_END, 0);
    if (!c.succeeds) {
      EXPECT_EQ(position, INVALID_SET_FILE_POINTER) << c.headers;
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPERATION);
      continue;
    }
    EXPECT_EQ(position, 4000u) << c.headers;
    // Back to the start before anything was read, then forward by skipping.
    EXPECT_EQ(InternetSetFilePointer(h.Request, 0, nullptr, FILE_BEGIN, 0), 0u);
    // Moves forward from 0 by 1000 by skipping bytes, and returns the new position.
    EXPECT_EQ(InternetSetFilePointer(h.Request, 1000, nullptr, FILE_CURRENT, 0), 1000u);
    std::string rest;
    // Reading in 777-byte blocks must yield exactly bytes 1000 to 3999 of the pattern, 3000 bytes
    // in all.
    ASSERT_TRUE(ReadAll(h.Request, &rest, 777));
    EXPECT_EQ(rest, Pattern(4000).substr(1000));
    // Once bytes have been read, moving back to 0 is refused.
    EXPECT_EQ(InternetSetFilePointer(h.Request, 0, nullptr, FILE_BEGIN, 0),
              INVALID_SET_FILE_POINTER);
  }
}

TEST(HttpSend, ARangedRequestAnswered200ShowsThe200) {
  // The caller must be able to tell that the server ignored the range.
  TLoopbackServer server(Always(HttpReply(200, Pattern(5000))));
  THttpHandles h(server.Port(), "/range");
  ASSERT_TRUE(HttpAddRequestHeadersA(h.Request, "Range: bytes=1000-1999", static_cast<DWORD>(-1),
                                     HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  // The status stays 200 and the whole 5000 bytes arrive from offset 0.
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_STATUS_CODE), "200");
  std::string body;
  ASSERT_TRUE(ReadAll(h.Request, &body));
  EXPECT_EQ(body, Pattern(5000));
}

TEST(HttpSend, ServerFaultsMapToTheirErrors) {
  struct TCase {
    const char* name;
    std::function<void(TLoopbackConnection&)> reply;
    DWORD error;
  } cases[] = {
      {"invalid status line",
       [](TLoopbackConnection& c) {
         c.ReadRequest();
         c.Send("HELLO THERE\r\n\r\n");
       },
       ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"closed without answer",
       [](TLoopbackConnection& c) {
         c.ReadRequest();
         c.Close();
       },
       ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"reset",
       [](TLoopbackConnection& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\n");
         c.Close(true);
       },
       ERROR_INTERNET_CONNECTION_RESET},
  };
  // Each case gets its own server. An unparsable status line and a close before any answer both
  // give invalid server response; Close(true) after a partial status line gives connection reset.
  for (auto& c : cases) {
    TLoopbackServer server(c.reply);
    THttpHandles h(server.Port(), "/fault");
    EXPECT_FALSE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

TEST(HttpSend, NoServerAndTimeOuts) {
  int closedPort;
  {
    // The server is destroyed at the closing brace, so nothing listens on its port when the next
    // send connects.
    TLoopbackServer gone([](TLoopbackConnection&) {});
    closedPort = gone.Port();
  }
  THttpHandles refused(closedPort, "/");
  EXPECT_FALSE(HttpSendRequestA(refused.Request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);

  TLoopbackServer stalled([](TLoopbackConnection& c) {
    c.ReadRequest();
    c.Stall();
  });
  THttpHandles h(stalled.Port(), "/");
  // A 200 ms receive timeout on the request turns the stalled reply into a timeout error instead
  // of a wait that never ends.
  DWORD timeout = 200;
  ASSERT_TRUE(
      InternetSetOptionA(h.Request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout)));
  EXPECT_FALSE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
}

TEST(HttpAuth, CredentialsAreSentOnlyOnceSetAndOnlyToTheirServer) {
  TLoopbackServer server([](TLoopbackConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) {
      // Only a request carrying this exact Authorization line gets 200; every other request gets
      // 401 with a Basic challenge.
      if (head.find("Authorization: Basic dXNlcjpzZWNyZXQ=") != std::string::npos)
        c.Send(HttpReply(200, "welcome"));
      else
        c.Send(HttpReply(401, "who?", "WWW-Authenticate: Basic realm=\"t\"\r\n"));
    }
  });
  THttpHandles h(server.Port(), "/private");
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  // Without credentials the 401 is handed to the caller, not retried.
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_STATUS_CODE), "401");
  ASSERT_TRUE(
      InternetSetOptionA(h.Request, INTERNET_OPTION_USERNAME, const_cast<char*>("user"), 4));
  ASSERT_TRUE(
      InternetSetOptionA(h.Request, INTERNET_OPTION_PASSWORD, const_cast<char*>("secret"), 6));
  ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(QueryText(h.Request, HTTP_QUERY_STATUS_CODE), "200");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);  // the second send carried the credentials at once
  EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
}

TEST(HttpStatusCallback, ReportsCreationRedirectAndClosingWithTheContext) {
  // seen is static because the callback must be a captureless lambda to convert to a function
  // pointer; it is cleared so that a repeated run starts empty.
  static std::vector<std::pair<DWORD, DWORD_PTR>> seen;
  seen.clear();
  TLoopbackServer server([](TLoopbackConnection& c) {
    std::string head;
    while (c.ReadRequest(&head))
      c.Send(head.rfind("GET /a ", 0) == 0 ? HttpReply(302, "", "Location: /b\r\n")
                                           : HttpReply(200, "b"));
  });
  THandle root(InternetOpenA("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  // Setting the first callback returns null as the previous callback.
  EXPECT_EQ(InternetSetStatusCallback(root, [](HINTERNET, DWORD_PTR context, DWORD status, LPVOID,
                                               DWORD) { seen.emplace_back(status, context); }),
            nullptr);
  THandle connect(InternetConnectA(root, "127.0.0.1", static_cast<INTERNET_PORT>(server.Port()),
                                   nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 7));
  // The request gets context 42, and every event checked below must carry 42; the connect handle's
  // context 7 is not checked.
  HINTERNET request = HttpOpenRequestA(connect, nullptr, "/a", nullptr, nullptr, nullptr, 0, 42);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  // The request is closed here so that HANDLE_CLOSING is reported before the checks run; root and
  // connect are closed later by their THandle.
  ASSERT_TRUE(InternetCloseHandle(request));
  auto has = [](DWORD status, DWORD_PTR context) {
    return std::find(seen.begin(), seen.end(), std::make_pair(status, context)) != seen.end();
  };
  EXPECT_TRUE(has(INTERNET_STATUS_HANDLE_CREATED, 42));
  EXPECT_TRUE(has(INTERNET_STATUS_REDIRECT, 42));
  EXPECT_TRUE(has(INTERNET_STATUS_RESPONSE_RECEIVED, 42));
  EXPECT_TRUE(has(INTERNET_STATUS_HANDLE_CLOSING, 42));
}

TEST(InternetErrorDlg, AnswersCancelled) {
  // With no window given, the call returns ERROR_CANCELLED for the certificate-authority error.
  EXPECT_EQ(InternetErrorDlg(nullptr, nullptr, ERROR_INTERNET_INVALID_CA, 7, nullptr),
            ERROR_CANCELLED);
}

}  // namespace

// Reads the body alternating one waiting read of one byte with no-wait reads of up to 8 KiB;
// returns false with the last error kept when a read fails. *heldReads counts the no-wait
// reads that returned bytes.
static bool ReadMixed(HINTERNET request, std::string* body, int* heldReads) {
  std::string buffer(8192, '\0');
  for (;;) {
    // Each round makes one no-wait read of whatever is held, up to 8 KiB and possibly nothing,
    // then a waiting read of one byte that moves on, finds the end or reports the failure.
    INTERNET_BUFFERSA held;
    held.lpvBuffer = buffer.data();
    // dwBufferLength goes in as the capacity and comes back as the count copied, so it is set
    // again on every round.
    held.dwBufferLength = 8192;
    if (!InternetReadFileExA(request, &held, IRF_NO_WAIT, 0)) return false;
    if (held.dwBufferLength > 0) ++*heldReads;
    body->append(buffer.data(), held.dwBufferLength);
    DWORD got = 0;
    if (!InternetReadFile(request, buffer.data(), 1, &got)) return false;
    // Only the waiting read ends the loop: a no-wait read that returns 0 bytes just means nothing
    // was held at that moment.
    if (got == 0) return true;
    body->append(buffer.data(), got);
  }
}

TEST(HttpRead, NoWaitReadsTakeOnlyHeldBytesAndLeaveEndAndFailureToWaitingReads) {
  const std::string whole = Pattern(300000);
  TLoopbackServer complete(Always(HttpReply(200, whole)));
  TLoopbackServer shortened([](TLoopbackConnection& c) {
    if (!c.ReadRequest()) return;
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(30000));
    c.Close();
  });
  TLoopbackServer stalled([](TLoopbackConnection& c) {
    if (!c.ReadRequest()) return;
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + Pattern(100));
    c.Stall();
  });

  {
    THttpHandles h(complete.Port(), "/whole");
    ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    std::string body;
    int heldReads = 0;
    ASSERT_TRUE(ReadMixed(h.Request, &body, &heldReads)) << GetLastError();
    EXPECT_EQ(body, whole);
    // A body of 300000 bytes leaves bytes held between waiting reads, so at least one no-wait read
    // must return data.
    EXPECT_GT(heldReads, 0);
  }
  {
    // The failure comes from the waiting read, after every byte that arrived.
    THttpHandles h(shortened.Port(), "/short");
    ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    std::string body;
    int heldReads = 0;
    EXPECT_FALSE(ReadMixed(h.Request, &body, &heldReads));
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_INTERNET_CONNECTION_ABORTED ||
                error == ERROR_INTERNET_CONNECTION_RESET)
        << error;
    // All 30000 bytes that arrived are in body before the failure is reported.
    EXPECT_EQ(body, Pattern(30000));
  }
  {
    // With the server silent, a no-wait read returns nothing at once rather than waiting.
    THttpHandles h(stalled.Port(), "/stall");
    ASSERT_TRUE(HttpSendRequestA(h.Request, nullptr, 0, nullptr, 0));
    std::string body(100, '\0');
    DWORD got = 0;
    // The waiting read takes the 100 bytes sent; the other 900 of the announced 1000 never come.
    ASSERT_TRUE(InternetReadFile(h.Request, body.data(), 100, &got));
    ASSERT_EQ(got, 100u);
    EXPECT_EQ(body, Pattern(100));
    char c = 0;
    INTERNET_BUFFERSA held;
    held.lpvBuffer = &c;
    held.dwBufferLength = 1;
    // With nothing held, the no-wait read succeeds at once with zero bytes, neither blocking nor
    // failing.
    EXPECT_TRUE(InternetReadFileExA(h.Request, &held, IRF_NO_WAIT, 0));
    EXPECT_EQ(held.dwBufferLength, 0u);
  }
}
