// Proves that each test server behaves as the fixtures promise, talking to it with libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/test_servers.h"

namespace {
using namespace test_servers;
namespace fs = std::filesystem;

// What one Fetch saw: libcurl's result code, the HTTP status (0 when no response came), the TLS
// verification result, and the final response's headers and body.
struct Result {
  CURLcode code = CURLE_OK;
  long status = 0;
  long verifyResult = 0;
  std::string headers;  // of the last response
  std::string body;
  std::string error;
};

// One transfer with libcurl; `setup` adds options to the handle before it runs.
Result Fetch(const std::string& url, const std::function<void(CURL*)>& setup = {}) {
  Result result;
  CURL* curl = curl_easy_init();
  char error[CURL_ERROR_SIZE] = "";
  // The unary plus turns each captureless lambda into a plain function pointer, the type
  // curl_easy_setopt's variadic arguments need for a callback.
  auto append = +[](char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // Returning the whole size tells libcurl every byte was taken; anything less aborts the
    // transfer.
    return size * count;
  };
  auto header = +[](char* data, size_t size, size_t count, void* target) {
    auto headers = static_cast<std::string*>(target);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // keep the final response only
    headers->append(line);
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals, as it must when transfers may run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  // A server that stalls fails the test after 60 seconds instead of hanging it.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // setup runs after the defaults, so it can add options or replace any of them.
  if (setup) setup(curl);
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result.verifyResult);
  result.error = error;
  curl_easy_cleanup(curl);
  return result;
}

// The value of the first header `name` in raw response headers, or "(none)".
std::string HeaderOf(const std::string& headers, const std::string& name) {
  // Matching runs on a lowercased copy, and since lowercasing keeps every offset, the value is cut
  // from the original with its case intact. The leading "\n" in the key ties it to a line start,
  // so "Type:" never matches inside "Content-Type:". For example "HTTP/1.1 200
  // OK\r\nAccept-Ranges: bytes\r\n" with name "Accept-Ranges" gives "bytes".
  std::string lower = headers;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\n" + name + ":";
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lower.find(key);
  if (at == std::string::npos) return "(none)";
  // Skips spaces after the colon; the value runs up to the '\r' of the CRLF line end.
  std::size_t begin = headers.find_first_not_of(' ', at + key.size());
  return headers.substr(begin, headers.find('\r', begin) - begin);
}

std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // Window bits 15 plus 16 make zlib expect a gzip header and trailer rather than a raw zlib
  // stream.
  inflateInit2(&stream, 15 + 16);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = uInt(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  // One Z_FINISH call into a 1 MiB buffer; input that isn't gzip, is cut short or inflates beyond
  // 1 MiB doesn't reach Z_STREAM_END and yields "(not gzip)".
  int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "(not gzip)";
}

// ---------------------------------------------------------------------------------------------
// nginx

TEST(NginxServer, ServesByteExactFilesWithTheUsualHeaders) {
  // Empty, one-byte, mid-sized and 3 MiB files; the bodies are compared by SHA-256 so a mismatch
  // prints two hashes, not megabytes.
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
  // 4 GiB plus 12345 bytes, so the size and the offsets no longer fit in 32 bits.
  constexpr std::uint64_t kSize = (4ull << 30) + 12345;
  const std::string path = Nginx().AddSparseFile("large", kSize);
  Result head =
      Fetch(Nginx().HttpUrl(path), [](CURL* c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); });
  EXPECT_EQ(HeaderOf(head.headers, "Content-Length"), std::to_string(kSize));

  Result got = Fetch(Nginx().HttpUrl(path),
                     [](CURL* c) { curl_easy_setopt(c, CURLOPT_RANGE, "4294967296-4294967305"); });
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.status, 206);
  EXPECT_EQ(HeaderOf(got.headers, "Content-Range"),
            "bytes 4294967296-4294967305/" + std::to_string(kSize));
  EXPECT_EQ(got.body, std::string(10, '\0'));
}

TEST(NginxServer, HttpsTrustsOnlyTheValidCertificate) {
  auto withCa = [](CURL* c) { curl_easy_setopt(c, CURLOPT_CAINFO, Nginx().CaFile().c_str()); };
  Result valid = Fetch(Nginx().HttpsUrl("/files/f20000"), withCa);
  ASSERT_EQ(valid.code, CURLE_OK) << valid.error;
  EXPECT_EQ(valid.body, FileContent(20000));
  Result localhost =
      Fetch("https://localhost:" + std::to_string(Nginx().HttpsPort()) + "/files/f1", withCa);
  EXPECT_EQ(localhost.code, CURLE_OK) << localhost.error;

  Result expired = Fetch(Nginx().ExpiredUrl("/files/f1"), withCa);
  EXPECT_EQ(expired.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(expired.verifyResult, 10) << "X509_V_ERR_CERT_HAS_EXPIRED; " << expired.error;

  Result wrongName = Fetch(Nginx().WrongNameUrl("/files/f1"), withCa);
  EXPECT_EQ(wrongName.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(wrongName.error.find("name"), std::string::npos) << wrongName.error;

  // Trusting only an unrelated certificate leaves the test CA unknown.
  const std::string unrelated = fs::path(Nginx().CaFile()).replace_filename("wrongname.pem");
  Result unknownIssuer = Fetch(Nginx().HttpsUrl("/files/f1"), [&](CURL* c) {
    curl_easy_setopt(c, CURLOPT_CAINFO, unrelated.c_str());
    // Clearing CAPATH drops the default certificate directory, so the unrelated file is the only
    // trust anchor.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  });
  EXPECT_EQ(unknownIssuer.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(unknownIssuer.verifyResult, 20)
      << "X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY; " << unknownIssuer.error;
}

TEST(NginxServer, SendsPrecompressedGzipOnlyToClientsThatAcceptIt) {
  Result gzipped = Fetch(Nginx().HttpUrl("/gzip/text.txt"), [](CURL* c) {
    // The slist must outlive the transfer; as a function-local static it is built on the first
    // call and kept.
    static curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  });
  EXPECT_EQ(HeaderOf(gzipped.headers, "Content-Encoding"), "gzip");
  // Setting the Accept-Encoding header by hand, unlike CURLOPT_ACCEPT_ENCODING, leaves libcurl's
  // decoding off, so the body arrives compressed.
  EXPECT_EQ(Gunzip(gzipped.body), NginxServer::GzipText());

  Result plain = Fetch(Nginx().HttpUrl("/gzip/text.txt"));
  EXPECT_EQ(HeaderOf(plain.headers, "Content-Encoding"), "(none)");
  EXPECT_EQ(plain.body, NginxServer::GzipText());
}

TEST(NginxServer, AuthLocationNeedsTheUsersPassword) {
  Result anonymous = Fetch(Nginx().HttpUrl("/auth/f20000"));
  EXPECT_EQ(anonymous.status, 401);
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
  const std::string path = Nginx().AddDavFile("sub/doomed.bin", 100);
  // The first DELETE removes the file (204), a second finds nothing (404), and the folder, now
  // empty, goes the same way.
  EXPECT_EQ(Fetch(Nginx().HttpUrl(path), del).status, 204);
  EXPECT_FALSE(fs::exists(Nginx().DavDir() + "/sub/doomed.bin"));
  EXPECT_EQ(Fetch(Nginx().HttpUrl(path), del).status, 404);
  EXPECT_EQ(Fetch(Nginx().HttpUrl("/dav/sub/"), del).status, 204);
  EXPECT_FALSE(fs::exists(Nginx().DavDir() + "/sub"));

  // Outside the DAV folder DELETE is not allowed (405) and the file stays.
  EXPECT_EQ(Fetch(Nginx().HttpUrl("/files/f1"), del).status, 405);
  EXPECT_TRUE(fs::exists(Nginx().FilesDir() + "/f1"));
}

TEST(NginxServer, SlowLocationServesTheSameBytesAndLogsEachRequest) {
  // The slow location gets a rate query; the access log line must carry the method, the path with
  // its query and the status.
  Result got = Fetch(Nginx().HttpUrl("/slow/f20000?rate=1000000"));
  EXPECT_EQ(got.body, FileContent(20000));
  EXPECT_TRUE(Nginx().WaitForAccessLog("GET /slow/f20000?rate=1000000 200"));
}

}  // namespace
