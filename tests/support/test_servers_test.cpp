// Proves that each test server behaves as the fixtures promise, talking to it with libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "support/server_process.h"
#include "support/test_servers.h"

namespace {
using namespace test_servers;
namespace fs = std::filesystem;

struct Result {
  CURLcode code = CURLE_OK;
  long status = 0;
  long verifyResult = 0;
  std::string headers;  // of the last response
  std::string body;
  std::string error;
};

// One transfer with libcurl; ASetup adds options to the handle before it runs.
Result Fetch(const std::string& AUrl, const std::function<void(CURL*)>& ASetup = {}) {
  Result result;
  CURL* curl = curl_easy_init();
  // The buffer starts empty, so result.error stays empty when libcurl writes no message. It must
  // outlive curl_easy_perform, which is why it lives for the whole function.
  char error[CURL_ERROR_SIZE] = "";
  // The unary plus turns each captureless lambda into a plain function pointer, which is what the
  // variadic curl_easy_setopt needs for a callback. Returning size * count tells libcurl that
  // every byte was taken; any other value would abort the transfer.
  auto append = +[](char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  };
  auto header = +[](char* data, size_t size, size_t count, void* target) {
    auto headers = static_cast<std::string*>(target);
    std::string line(data, size * count);
    // libcurl hands over one header line per call, including the header lines of earlier responses
    // on the same transfer, such as a 401 before an authenticated retry or a proxy's CONNECT
    // reply. Clearing on each status line leaves only the last block, and HeaderOf searches that
    // block.
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // keep the final response only
    headers->append(line);
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_URL, AUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  // A 60 second cap makes a hung server fail the test instead of stalling the run. Setups may
  // tighten it, as the fault cases do with 500 ms.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
  // The setup runs after every default above, so its options win. For example, ThroughProxy
  // replaces the empty proxy set just before.
  if (ASetup) ASetup(curl);
  result.code = curl_easy_perform(curl);
  // Both values are read even when the transfer failed. The response code stays 0 when no status
  // line arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result.verifyResult);
  // The message is copied out before cleanup, because the buffer is a local array that curl still
  // points at until then.
  result.error = error;
  curl_easy_cleanup(curl);
  return result;
}

// The value of the first header AName in raw response headers, or "(none)".
std::string HeaderOf(const std::string& AHeaders, const std::string& AName) {
  // Matching happens on a lowercased copy, but the value is cut from the original, so its case is
  // kept. tolower never changes the length, so positions in both strings agree.
  std::string lower = AHeaders;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The leading newline anchors the name to the start of a line. This stops "content-type:" from
  // matching inside "x-content-type:". The status line always comes first, so no header sits at
  // position 0. For example, in "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" the key is found
  // at 15, leading spaces are skipped, and the text up to '\r' gives "text/plain".
  std::string key = "\n" + AName + ":";
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lower.find(key);
  if (at == std::string::npos) return "(none)";
  std::size_t begin = AHeaders.find_first_not_of(' ', at + key.size());
  return AHeaders.substr(begin, AHeaders.find('\r', begin) - begin);
}

// Inflates a gzip body in one call into a 1 MiB buffer. A window of 15 plus 16 tells zlib to
// expect the gzip wrapper. Corrupt input, or output that does not fit, never reaches Z_STREAM_END
// and yields "(not gzip)".
std::string Gunzip(const std::string& AData) {
  z_stream stream{};
  inflateInit2(&stream, 15 + 16);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  stream.avail_in = uInt(AData.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  int result = inflate(&stream, Z_FINISH);
  // total_out is the number of bytes actually produced, so the buffer is trimmed to that length
  // before the stream is released.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "(not gzip)";
}

// ---------------------------------------------------------------------------------------------
// nginx

TEST(NginxServer, ServesByteExactFilesWithTheUsualHeaders) {
  // The sizes cover an empty file, a single byte, a mid-sized body and 3 MiB (3 << 20 = 3145728).
  // Each is served as /files/f<size>. Hashes are compared so that a mismatch prints short hex
  // rather than megabytes.
  for (std::uint64_t size : {0ull, 1ull, 20000ull, 3ull << 20}) {
    SCOPED_TRACE(size);
    Result got = Fetch(Nginx().HttpUrl("/files/f" + std::to_string(size)));
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(Sha256Hex(got.body), Sha256Hex(FileContent(size)));
    EXPECT_EQ(HeaderOf(got.headers, "Accept-Ranges"), "bytes");
    EXPECT_EQ(HeaderOf(got.headers, "Content-Type"), "application/octet-stream");
    EXPECT_NE(HeaderOf(got.headers, "Last-Modified"), "(none)");
  }
}

TEST(NginxServer, AnswersRangesOfASparseFileAbove4GiB) {
  // 4 << 30 is 4294967296, so the file holds 4294979641 bytes. The range asked for below starts
  // exactly at 2^32 and spans 10 inclusive bytes (…296 to …305). Those bytes must come back as
  // zeros, since the file is sparse.
  constexpr std::uint64_t LargeSize = (4ull << 30) + 12345;
  const std::string path = Nginx().AddSparseFile("large", LargeSize);
  // A HEAD request (NOBODY) checks that Content-Length is reported in full above 32 bits, without
  // downloading the file.
  Result head =
      Fetch(Nginx().HttpUrl(path), [](CURL* c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); });
  EXPECT_EQ(HeaderOf(head.headers, "Content-Length"), std::to_string(LargeSize));

  Result got = Fetch(Nginx().HttpUrl(path),
                     [](CURL* c) { curl_easy_setopt(c, CURLOPT_RANGE, "4294967296-4294967305"); });
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.status, 206);
  EXPECT_EQ(HeaderOf(got.headers, "Content-Range"),
            "bytes 4294967296-4294967305/" + std::to_string(LargeSize));
  EXPECT_EQ(got.body, std::string(10, '\0'));
}

TEST(NginxServer, HttpsTrustsOnlyTheValidCertificate) {
  auto withCa = [](CURL* c) { curl_easy_setopt(c, CURLOPT_CAINFO, Nginx().CaFile().c_str()); };
  Result valid = Fetch(Nginx().HttpsUrl("/files/f20000"), withCa);
  ASSERT_EQ(valid.code, CURLE_OK) << valid.error;
  EXPECT_EQ(valid.body, FileContent(20000));
  // Reaching the same port by the name localhost must also verify against the test CA, so the
  // certificate has to cover that name too.
  Result localhost =
      Fetch("https://localhost:" + std::to_string(Nginx().HttpsPort()) + "/files/f1", withCa);
  EXPECT_EQ(localhost.code, CURLE_OK) << localhost.error;

  Result expired = Fetch(Nginx().ExpiredUrl("/files/f1"), withCa);
  EXPECT_EQ(expired.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(expired.verifyResult, 10) << "X509_V_ERR_CERT_HAS_EXPIRED; " << expired.error;

  Result wrongName = Fetch(Nginx().WrongNameUrl("/files/f1"), withCa);
  EXPECT_EQ(wrongName.code, CURLE_PEER_FAILED_VERIFICATION);
  // For a name mismatch, the test checks the wording of curl's error text rather than
  // verifyResult.
  EXPECT_NE(wrongName.error.find("name"), std::string::npos) << wrongName.error;

  // Trusting only an unrelated certificate leaves the test CA unknown.
  const std::string unrelated = fs::path(Nginx().CaFile()).replace_filename("wrongname.pem");
  Result unknownIssuer = Fetch(Nginx().HttpsUrl("/files/f1"), [&](CURL* c) {
    curl_easy_setopt(c, CURLOPT_CAINFO, unrelated.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  });
  EXPECT_EQ(unknownIssuer.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(unknownIssuer.verifyResult, 20)
      << "X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY; " << unknownIssuer.error;
}

TEST(NginxServer, SendsPrecompressedGzipOnlyToClientsThatAcceptIt) {
  Result gzipped = Fetch(Nginx().HttpUrl("/gzip/text.txt"), [](CURL* c) {
    // The header list is static, so it is built once and stays alive past the transfer that uses
    // it.
    static curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  });
  EXPECT_EQ(HeaderOf(gzipped.headers, "Content-Encoding"), "gzip");
  // Fetch never sets CURLOPT_ACCEPT_ENCODING, so libcurl leaves the body compressed and it has to
  // be inflated here.
  EXPECT_EQ(Gunzip(gzipped.body), NginxServer::GzipText());

  Result plain = Fetch(Nginx().HttpUrl("/gzip/text.txt"));
  EXPECT_EQ(HeaderOf(plain.headers, "Content-Encoding"), "(none)");
  EXPECT_EQ(plain.body, NginxServer::GzipText());
}

TEST(NginxServer, AuthLocationNeedsTheUsersPassword) {
  Result anonymous = Fetch(Nginx().HttpUrl("/auth/f20000"));
  EXPECT_EQ(anonymous.status, 401);
  // rfind with position 0 acts as a starts-with test on the challenge value.
  EXPECT_EQ(HeaderOf(anonymous.headers, "WWW-Authenticate").rfind("Basic", 0), 0u);

  Result wrong = Fetch(Nginx().HttpUrl("/auth/f20000"),
                       [](CURL* c) { curl_easy_setopt(c, CURLOPT_USERPWD, "quillet:wrong"); });
  EXPECT_EQ(wrong.status, 401);

  Result right = Fetch(Nginx().HttpUrl("/auth/f20000"), [](CURL* c) {
    curl_easy_setopt(c, CURLOPT_USERNAME, NginxServer::kUser);
    curl_easy_setopt(c, CURLOPT_PASSWORD, NginxServer::kPassword);
  });
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.body, FileContent(20000));
}

TEST(NginxServer, DeletesInTheWritableFolderOnly) {
  auto del = [](CURL* c) { curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE"); };
  // The steps depend on their order. The first DELETE removes the file (204). A second DELETE of
  // the same path finds nothing (404). Only then is "sub/" empty and removable. A DELETE under
  // /files must be refused (405) and leave the file on disk.
  const std::string path = Nginx().AddDavFile("sub/doomed.bin", 100);
  EXPECT_EQ(Fetch(Nginx().HttpUrl(path), del).status, 204);
  EXPECT_FALSE(fs::exists(Nginx().DavDir() + "/sub/doomed.bin"));
  EXPECT_EQ(Fetch(Nginx().HttpUrl(path), del).status, 404);
  EXPECT_EQ(Fetch(Nginx().HttpUrl("/dav/sub/"), del).status, 204);
  EXPECT_FALSE(fs::exists(Nginx().DavDir() + "/sub"));

  EXPECT_EQ(Fetch(Nginx().HttpUrl("/files/f1"), del).status, 405);
  EXPECT_TRUE(fs::exists(Nginx().FilesDir() + "/f1"));
}

TEST(NginxServer, SlowLocationServesTheSameBytesAndLogsEachRequest) {
  // The rate query is part of the request target, so the expected access-log line includes it
  // along with the status.
  Result got = Fetch(Nginx().HttpUrl("/slow/f20000?rate=1000000"));
  EXPECT_EQ(got.body, FileContent(20000));
  EXPECT_TRUE(Nginx().WaitForAccessLog("GET /slow/f20000?rate=1000000 200"));
}

// ---------------------------------------------------------------------------------------------
// FTP

TEST(FtpServer, UserDownloadsInPassiveAndActiveMode) {
  const std::string path = Ftp().AddFile("in/f20000", 20000);
  // Passive mode runs first, then active mode. Setting CURLOPT_FTPPORT switches libcurl to active
  // mode, which it announces with EPRT, while passive mode uses EPSV. The log check after the loop
  // therefore covers both runs.
  for (bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "passive");
    Result got = Fetch(Ftp().UrlWithLogin(path), [&](CURL* c) {
      if (active) curl_easy_setopt(c, CURLOPT_FTPPORT, "127.0.0.1");
    });
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.body, FileContent(20000));
  }
  const std::string log = Ftp().Log();
  EXPECT_NE(log.find("EPSV"), std::string::npos) << log;
  EXPECT_NE(log.find("EPRT"), std::string::npos) << log;
}

TEST(FtpServer, UserMayDeleteWhatAnonymousMayOnlyRead) {
  Ftp().AddFile("trash/a.bin", 10);
  // Url carries no login, so this read is anonymous. The next check shows that an anonymous DELE
  // is refused.
  Result read = Fetch(Ftp().Url("/trash/a.bin"));
  ASSERT_EQ(read.code, CURLE_OK) << read.error;
  EXPECT_EQ(read.body, FileContent(10));

  // Builds a setup that sends FTP commands through CURLOPT_QUOTE with NOBODY set, so only the
  // commands run and no file is transferred. The thread_local list is freed and rebuilt on each
  // call, so the last list stays alive while its transfer runs.
  auto commands = [](std::initializer_list<const char*> list) {
    return [list](CURL* c) {
      static thread_local curl_slist* quote = nullptr;
      curl_slist_free_all(quote);
      quote = nullptr;
      for (const char* command : list) quote = curl_slist_append(quote, command);
      curl_easy_setopt(c, CURLOPT_QUOTE, quote);
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    };
  };
  // The server rejects the anonymous DELE, which libcurl reports as CURLE_QUOTE_ERROR, and the
  // file must remain.
  EXPECT_EQ(Fetch(Ftp().Url("/"), commands({"DELE trash/a.bin"})).code, CURLE_QUOTE_ERROR);
  EXPECT_TRUE(fs::exists(Ftp().RootDir() + "/trash/a.bin"));

  // The commands run in list order, so RMD only succeeds because DELE has already emptied the
  // folder.
  Result removed = Fetch(Ftp().UrlWithLogin("/"), commands({"DELE trash/a.bin", "RMD trash"}));
  EXPECT_EQ(removed.code, CURLE_OK) << removed.error;
  EXPECT_FALSE(fs::exists(Ftp().RootDir() + "/trash"));
}

// ---------------------------------------------------------------------------------------------
// Proxy

auto ThroughProxy(bool AWithCredentials) {
  // NOPROXY "" excludes no host, so even loopback targets go through the proxy. CAINFO lets HTTPS
  // verify the nginx certificate through the tunnel. Credentials are added only when asked for, so
  // a caller can provoke the 407.
  return [AWithCredentials](CURL* c) {
    curl_easy_setopt(c, CURLOPT_PROXY, ("http://" + Proxy().Address()).c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_CAINFO, Nginx().CaFile().c_str());
    if (AWithCredentials) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, ProxyServer::kUser);
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, ProxyServer::kPassword);
    }
  };
}

// The match is on the whole line, not a substring.
bool Contains(const std::vector<std::string>& ALines, const std::string& ALine) {
  return std::find(ALines.begin(), ALines.end(), ALine) != ALines.end();
}

TEST(ProxyServer, AsksForCredentialsThenForwardsHttp) {
  const std::string url = Nginx().HttpUrl("/files/f20000");
  Result refused = Fetch(url, ThroughProxy(false));
  EXPECT_EQ(refused.status, 407);
  EXPECT_EQ(HeaderOf(refused.headers, "Proxy-Authenticate").rfind("Basic", 0), 0u);

  Result passed = Fetch(url, ThroughProxy(true));
  ASSERT_EQ(passed.code, CURLE_OK) << passed.error;
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(passed.body, FileContent(20000));
  // When forwarding plain HTTP, the proxy sees the absolute URL in the request line. For HTTPS it
  // sees a CONNECT instead, as the next test checks.
  EXPECT_TRUE(Contains(Proxy().RequestLines(), "GET " + url + " HTTP/1.1"));
}

TEST(ProxyServer, TunnelsHttpsThroughConnect) {
  Result got = Fetch(Nginx().HttpsUrl("/files/f20000"), ThroughProxy(true));
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.body, FileContent(20000));
  EXPECT_TRUE(Contains(Proxy().RequestLines(),
                       "CONNECT 127.0.0.1:" + std::to_string(Nginx().HttpsPort()) + " HTTP/1.1"));
}

// ---------------------------------------------------------------------------------------------
// Scripted server

TEST(ScriptedServer, HonoursRangesUnlessToldToIgnoreThem) {
  const std::string url = Scripted().Url("/r.bin", Reply().Size(20000));
  Result part = Fetch(url, [](CURL* c) { curl_easy_setopt(c, CURLOPT_RANGE, "100-199"); });
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(HeaderOf(part.headers, "Content-Range"), "bytes 100-199/20000");
  // ContentBytes(20000, 100, 100) is bytes 100 to 199 of the same content that FileContent(20000)
  // yields in full.
  EXPECT_EQ(part.body, ContentBytes(20000, 100, 100));

  // A range starting at the size itself cannot be satisfied. The answer is 416, with "*" in place
  // of the range.
  Result beyond = Fetch(url, [](CURL* c) { curl_easy_setopt(c, CURLOPT_RANGE, "20000-"); });
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(HeaderOf(beyond.headers, "Content-Range"), "bytes */20000");

  Result whole = Fetch(Scripted().Url("/r.bin", Reply().Size(20000).IgnoreRange()),
                       [](CURL* c) { curl_easy_setopt(c, CURLOPT_RANGE, "100-199"); });
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, FileContent(20000));
  EXPECT_EQ(HeaderOf(whole.headers, "Accept-Ranges"), "(none)");
}

TEST(ScriptedServer, AnswersStatusesAsAsked) {
  // When status is empty the reply keeps its default, which the table fixes as 200 for GET and 204
  // for DELETE. HEAD is sent through NOBODY, because a custom "HEAD" method would leave libcurl
  // waiting for a body.
  struct Case {
    const char* method;
    std::optional<int> status;
    long expected;
  } cases[] = {{"GET", {}, 200},     {"DELETE", {}, 204}, {"DELETE", 405, 405},
               {"DELETE", 404, 404}, {"GET", 500, 500},   {"HEAD", 404, 404}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.expected));
    Reply reply;
    if (c.status) reply.Status(*c.status);
    Result got = Fetch(Scripted().Url("/s", reply), [&](CURL* h) {
      if (std::string(c.method) == "HEAD")
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      else
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, c.method);
    });
    EXPECT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.status, c.expected);
  }
}

TEST(ScriptedServer, AsksForLoginNTimesPerTestAndKey) {
  // Unauthorized(2) refuses the first two requests and answers the third. A reply with
  // Key("other") is counted apart, so its first request is refused again. Requests() without a key
  // sees only the three default-key requests.
  const std::string url = Scripted().Url("/a", Reply().Unauthorized(2).Size(10));
  EXPECT_EQ(Fetch(url).status, 401);
  Result again = Fetch(url);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(HeaderOf(again.headers, "WWW-Authenticate"), "Basic realm=\"scripted\"");
  EXPECT_EQ(Fetch(url).status, 200);
  EXPECT_EQ(Fetch(Scripted().Url("/a", Reply().Unauthorized(2).Key("other"))).status, 401);
  EXPECT_EQ(Scripted().Requests().size(), 3u);
  EXPECT_EQ(Scripted().Requests("other").size(), 1u);

  // RequireLogin answers only a request carrying the matching Basic credentials.
  const std::string login = Scripted().Url("/b", Reply().RequireLogin("me", "pw"));
  EXPECT_EQ(Fetch(login).status, 401);
  EXPECT_EQ(Fetch(login, [](CURL* c) { curl_easy_setopt(c, CURLOPT_USERPWD, "me:pw"); }).status,
            200);
}

TEST(ScriptedServer, FaultsReachTheClient) {
  // Each case pairs a scripted fault with the libcurl code it must cause and the number of body
  // bytes that arrived before it. The 500 ms limit set below is what turns the silent and stalled
  // replies into timeouts.
  struct Case {
    const char* name;
    Reply reply;
    CURLcode expected;
    std::size_t bodyBytes;
  } cases[] = {
      {"drop", Reply().Size(100000).DropAfter(1000), CURLE_PARTIAL_FILE, 1000},
      {"reset", Reply().Size(100000).DropAfter(1000, true), CURLE_RECV_ERROR, 1000},
      {"silent", Reply().Size(10).Wait(10000), CURLE_OPERATION_TIMEDOUT, 0},
      {"stall", Reply().Size(1000).Stall(10000, 100), CURLE_OPERATION_TIMEDOUT, 100},
      {"bad status", Reply().BadStatusLine(), CURLE_UNSUPPORTED_PROTOCOL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result got = Fetch(Scripted().Url("/f", c.reply),
                       [](CURL* h) { curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 500L); });
    EXPECT_EQ(got.code, c.expected) << got.error;
    EXPECT_EQ(got.body.size(), c.bodyBytes);
  }
}

// Header replaces the default Content-Type and Omit removes Date, while Last-Modified keeps the
// server's default value.
TEST(ScriptedServer, SendsReplacesAndOmitsHeaders) {
  Result got = Fetch(Scripted().Url(
      "/h", Reply()
                .Size(5)
                .Header("Content-Disposition", "attachment; filename*=UTF-8''n%C3%A4me.bin")
                .Header("Content-Type", "text/plain")
                .Omit("Date")));
  EXPECT_EQ(HeaderOf(got.headers, "Content-Disposition"),
            "attachment; filename*=UTF-8''n%C3%A4me.bin");
  EXPECT_EQ(HeaderOf(got.headers, "Content-Type"), "text/plain");
  EXPECT_EQ(HeaderOf(got.headers, "Date"), "(none)");
  EXPECT_EQ(HeaderOf(got.headers, "Last-Modified"), ScriptedServer::kLastModified);

  Result gzipped = Fetch(Scripted().Url("/g", Reply().Size(3000).Gzip()));
  EXPECT_EQ(HeaderOf(gzipped.headers, "Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(gzipped.body), FileContent(3000));

  // Chunked coding and a body without Content-Length, which ends when the connection closes, must
  // both deliver the same 70000 bytes.
  for (Reply reply : {Reply().Size(70000).Chunked(), Reply().Size(70000).Omit("Content-Length")}) {
    Result got = Fetch(Scripted().Url("/c", reply));
    EXPECT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.body, FileContent(70000));
  }
}

TEST(ScriptedServer, RecordsEveryRequestAndItsConnection) {
  // One handle is reused so that libcurl can keep the connection open between requests. Options
  // set on it stick for later transfers: the Range header and login apply to /two and /three, and
  // POSTFIELDS turns /three into a POST. The header list is freed only after cleanup, because the
  // handle refers to it until then.
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Range: bytes=5-");
  auto perform = [&](const std::string& url) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    return curl_easy_perform(curl);
  };
  EXPECT_EQ(perform(Scripted().Url("/one", Reply().Size(10))), CURLE_OK);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERPWD, "me:pw");
  EXPECT_EQ(perform(Scripted().Url("/two", Reply().Size(10).CloseConnection())), CURLE_OK);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "12345");
  EXPECT_EQ(perform(Scripted().Url("/three")), CURLE_OK);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  std::vector<RecordedRequest> requests = Scripted().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target.rfind("/one?", 0), 0u);
  EXPECT_FALSE(requests[0].Header("range"));
  EXPECT_FALSE(requests[0].Header("Authorization"));
  EXPECT_EQ(requests[1].Header("range"), "bytes=5-");
  EXPECT_TRUE(requests[1].Header("Authorization"));
  // /one and /two share a connection. /two closes it, so /three must arrive on a new one.
  EXPECT_EQ(requests[0].connection, requests[1].connection) << "kept alive";
  EXPECT_NE(requests[1].connection, requests[2].connection) << "closed after /two";
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].bodyLength, 5u);

  // Reset clears the recorded requests, so later tests start from an empty list.
  Scripted().Reset();
  EXPECT_TRUE(Scripted().Requests().empty());
}

TEST(ScriptedServer, AnswersAsAProxyAskingForCredentials) {
  // The target is a closed loopback port: whatever happens, nothing leaves the machine.
  const std::string target = "http://127.0.0.1:9/p" + Reply().ProxyUnauthorized(1).Size(10).Query();
  auto viaScripted = [](CURL* c) {
    curl_easy_setopt(c, CURLOPT_PROXY, ("http://" + Scripted().Address()).c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  };
  Result refused = Fetch(target, viaScripted);
  EXPECT_EQ(refused.status, 407);
  EXPECT_EQ(HeaderOf(refused.headers, "Proxy-Authenticate"), "Basic realm=\"scripted\"");
  // ProxyUnauthorized(1) refuses only once, so a repeat without credentials is answered with 200.
  EXPECT_EQ(Fetch(target, viaScripted).status, 200);
  ASSERT_EQ(Scripted().Requests().size(), 2u);
  EXPECT_EQ(Scripted().Requests()[0].target, target);
}

// ---------------------------------------------------------------------------------------------
// Fixture lifetime

TEST(ServerFixtures, PrivateServerStopsAndFreesItsPort) {
  // A private instance gets its own port. After Stop that port must refuse connections.
  ScriptedServer own;
  EXPECT_NE(own.Port(), Scripted().Port());
  EXPECT_TRUE(AcceptsConnections(own.Port()));
  own.Stop();
  EXPECT_FALSE(AcceptsConnections(own.Port()));
}

// True once APid has ended (a zombie waiting for its new parent counts as ended).
bool ProcessEnded(pid_t APid) {
  // The first three fields of /proc/<pid>/stat are the pid, the name in parentheses and the state
  // letter. If the file cannot be read, the process is gone. State "Z" marks a zombie.
  std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
  std::string pidField, name, state;
  return !(stat >> pidField >> name >> state) || state == "Z";
}

TEST(ServerFixtures, ChildrenDieWithAKilledTestProgram) {
  // The threadsafe style runs the death-test body in a child process started by this test process.
  // So in the child, getppid() equals the getpid() used below, and both sides agree on the pid
  // file's name.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto pidFile = [](pid_t parent) {
    return (fs::temp_directory_path() / ("quillet-orphan-" + std::to_string(parent))).string();
  };
  // The child starts a long sleep and records its pid. It then kills itself with SIGKILL, so no
  // destructor runs. The sleep must still end by some other means.
  EXPECT_EXIT(
      {
        ChildProcess child({{"/bin/sleep", "600"}, "/dev/null"});
        WriteTextFile(pidFile(::getppid()), std::to_string(child.Pid()));
        ::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const pid_t orphan = std::stoi(ReadWholeFile(pidFile(::getpid())));
  fs::remove(pidFile(::getpid()));
  // The orphan is polled every 5 ms for up to 10 seconds before the final check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ProcessEnded(orphan) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ProcessEnded(orphan)) << "pid " << orphan << " outlived the test program";
}

}  // namespace
