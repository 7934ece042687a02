// Real servers for tests, on free ports of 127.0.0.1, started by the test program itself.
//
//   #include "support/test_servers.h"
//   using namespace test_servers;
//
//   TEST(Download, WholeFile) {
//     std::string url = Nginx().HttpUrl("/files/f20000");        // 20000 bytes
//     ... fetch url ...
//     EXPECT_EQ(body, FileContent(20000));                       // or Sha256Hex(body)
//   }
//   TEST(Download, ServerClosesEarly) {
//     std::string url = Scripted().Url("/a.bin", Reply().Size(100000).DropAfter(5000));
//     ... fetch url, expect a connection error ...
//     EXPECT_EQ(Scripted().Requests().size(), 1u);                // what this test sent
//   }
//
// Nginx(), Ftp(), Proxy() and Scripted() start their server the first time a test program
// calls them and keep it running until the program ends, so the cases of a program share one
// of each. Constructing NginxServer, FtpServer, ProxyServer or ScriptedServer gives a private
// server, stopped by Stop() or its destructor (for tests that need a server to go away).
// Servers die with the test program even when it crashes.
//
// A server that cannot start (its program is not installed, it does not come up) throws
// std::runtime_error with the reason, naming the Debian package when one is missing; GoogleTest
// reports that as the failure of the test that asked for it, and every later test asking for
// the same server fails the same way without trying again.
//
// Content. A served file fN holds FileContent(N); any byte range of it is
// ContentBytes(N, offset, length). Sizes 0, 1, 20000 and 3 MiB exist from the start; AddFile
// makes more, AddSparseFile makes a zero-filled file of any size (above 4 GiB costs nothing).
//
// HTTPS. The certificates are made at start-up and signed by a test CA: point the client at
// Nginx().CaFile() (tests set SSL_CERT_FILE to it). HttpsUrl has a valid certificate for
// 127.0.0.1 and localhost; ExpiredUrl one that expired in 2020; WrongNameUrl one for
// wrong-name.invalid only. Without the CA the issuer is unknown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/sha256.h"
#include "support/test_content.h"

namespace test_servers {

class ChildProcess;
class TempFolder;

// nginx over HTTP and HTTPS. Locations, the same on every port:
//   /files/NAME   static files of FilesDir(); DELETE is refused with 405
//   /auth/NAME    the same files behind basic authentication (kUser / kPassword)
//   /slow/NAME    the same files sent at 64 KiB/s per connection, or ?rate=BYTES per second
//   /limited/NAME as /slow/, and a client address may hold two connections: more get 503
//   /gzip/NAME    GzipDir(): NAME.gz is sent (Content-Encoding: gzip) to requests that accept
//                 gzip, NAME otherwise; text.txt / text.txt.gz exist from the start
//   /gzip-slow/NAME  the same at /slow/'s rate
//   /dav/NAME     DavDir(), writable: DELETE answers 204 (a folder needs its trailing slash)
//                 or 404, PUT stores a file
//   /to-http/NAME redirects (302) to /auth/NAME on the plain HTTP port
// Replies carry Last-Modified (the file's time), Accept-Ranges: bytes, ETag and nginx's usual
// Content-Type by extension (application/octet-stream without one); ranges are honoured.
class NginxServer {
 public:
  static constexpr const char* kUser = "quillet";
  static constexpr const char* kPassword = "auth-secret";
  static constexpr std::uint64_t kBigFileSize = 3u << 20;

  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int HttpPort() const { return FPorts[0]; }
  int HttpsPort() const { return FPorts[1]; }
  int ExpiredPort() const { return FPorts[2]; }
  int WrongNamePort() const { return FPorts[3]; }
  // "http://127.0.0.1:PORT" + path, and the same for each HTTPS variant.
  std::string HttpUrl(std::string_view APath) const;
  std::string HttpsUrl(std::string_view APath) const;
  std::string ExpiredUrl(std::string_view APath) const;
  std::string WrongNameUrl(std::string_view APath) const;
  // PEM file of the test CA that signed every server certificate.
  std::string CaFile() const;

  std::string FilesDir() const;
  std::string GzipDir() const;
  std::string DavDir() const;
  // The uncompressed content of /gzip/text.txt.
  static const std::string& GzipText();

  // Writes FilesDir()/name with FileContent(size) and returns its path, "/files/" + name.
  std::string AddFile(std::string_view AName, std::uint64_t ASize) const;
  // Writes a file of ASize zero bytes as a hole and returns "/files/" + name.
  std::string AddSparseFile(std::string_view AName, std::uint64_t ASize) const;
  // Writes DavDir()/name (folders made as needed) with FileContent(size); returns "/dav/" + name.
  std::string AddDavFile(std::string_view AName, std::uint64_t ASize) const;

  // The access log so far, one line per finished request:
  //   METHOD URI STATUS bytes=N range="RANGE" user="USER" connection=ID requests=N
  // ("-" for an absent range or user). A line is written when nginx has finished sending, so
  // a test reading right after its last byte arrived should use WaitForAccessLog.
  std::string AccessLog() const;
  // Polls the access log until it contains AText, for up to 10 seconds; false if it never does.
  bool WaitForAccessLog(std::string_view AText) const;
  // What the logged GET requests of AUri (with its query) sent, counting only answers of
  // AStatus when one is given.
  struct TSent {
    std::int64_t Bytes = 0;
    int Requests = 0;
  };
  TSent BytesSent(std::string_view AUri, std::string_view AStatus = {}) const;

  void Stop();

 private:
  std::unique_ptr<TempFolder> FFolder;
  std::unique_ptr<ChildProcess> FProcess;
  std::vector<int> FPorts;
};

// pyftpdlib serving RootDir() to kUser / kPassword (read, write, delete, rename, make and
// remove folders) and to anonymous (read only), in passive and active mode. Files named
// "slow-..." are sent at 256 KiB/s.
class FtpServer {
 public:
  static constexpr const char* kUser = "quillet";
  static constexpr const char* kPassword = "ftp-secret";

  FtpServer();
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int Port() const { return FPort; }
  // "ftp://127.0.0.1:PORT" + path, without and with the user's credentials.
  std::string Url(std::string_view APath) const;
  std::string UrlWithLogin(std::string_view APath) const;
  std::string RootDir() const;
  // Writes RootDir()/name (folders made as needed) with FileContent(size); returns "/" + name.
  std::string AddFile(std::string_view AName, std::uint64_t ASize) const;
  // Every command and reply so far (PASV, PORT, RETR, DELE, ...), one per line.
  std::string Log() const;

  void Stop();

 private:
  std::unique_ptr<TempFolder> FFolder;
  std::unique_ptr<ChildProcess> FProcess;
  int FPort = 0;
};

// tinyproxy as a forward HTTP proxy: answers 407 with Proxy-Authenticate: Basic unless the
// request carries kUser / kPassword, forwards HTTP requests and tunnels CONNECT (HTTPS).
class ProxyServer {
 public:
  static constexpr const char* kUser = "proxyuser";
  static constexpr const char* kPassword = "proxy-secret";

  ProxyServer();
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  int Port() const { return FPort; }
  // "127.0.0.1:PORT", as a proxy setting names it.
  std::string Address() const;
  // The request lines the proxy received so far, oldest first, those refused with 407
  // included: "GET http://127.0.0.1:8080/files/f1 HTTP/1.1", "CONNECT 127.0.0.1:8443 HTTP/1.1".
  std::vector<std::string> RequestLines() const;
  std::string Log() const;

  void Stop();

 private:
  std::unique_ptr<TempFolder> FFolder;
  std::unique_ptr<ChildProcess> FProcess;
  int FPort = 0;
};

// What the scripted server is to do with one request, built into the URL's query.
// Unless Key() says otherwise, the key is the running test's own, so counters (Unauthorized,
// ProxyUnauthorized) and the request log belong to this test alone; counters also depend on
// the URL's path.
class Reply {
 public:
  // Body of ASize bytes of FileContent(size) (or of the stream of Seed()); default 0.
  Reply& Size(std::uint64_t ASize);
  Reply& Seed(std::uint64_t ASeed);
  // Status code; default 200, and 204 for DELETE. 204 and 304 carry no body.
  Reply& Status(int AStatus);
  // The first ATimes requests (of this key and path) get 401 with WWW-Authenticate: Basic.
  Reply& Unauthorized(int ATimes);
  // 401 unless the request carries these basic credentials.
  Reply& RequireLogin(std::string_view AUser, std::string_view APassword);
  // The first ATimes requests (of this key and path) get 407 with Proxy-Authenticate: Basic.
  Reply& ProxyUnauthorized(int ATimes);
  // The first ATimes requests (of this key and path) get 503, with the headers given.
  Reply& Busy(int ATimes);
  // Answers 200 with the whole body whatever Range says, and sends no Accept-Ranges.
  Reply& IgnoreRange();
  // A 206 carries at most ABytes bytes of what was asked (its Content-Range says which).
  Reply& MaxPart(std::uint64_t ABytes);
  // Sends this header, replacing a default header of the same name; may be repeated.
  Reply& Header(std::string_view AName, std::string_view AValue);
  // Leaves out a default header: Date, Content-Type, Content-Length (the body then ends when
  // the connection closes), Last-Modified, Accept-Ranges, Connection, or ChangeAfter's ETag.
  Reply& Omit(std::string_view AName);
  // Gzips the body and sends Content-Encoding: gzip (ranges apply to the gzip bytes).
  Reply& Gzip();
  Reply& Chunked();
  // Connection: close, and the connection is closed after the reply.
  Reply& CloseConnection();
  // Sends nothing at all for AMs milliseconds, then answers.
  Reply& Wait(int AMs);
  // Sends the headers and AAfterBytes of the body, then nothing for AMs, then the rest.
  Reply& Stall(int AMs, std::uint64_t AAfterBytes = 0);
  // Adds ALines header lines X-Filler-N of ABytes bytes each.
  Reply& Filler(int ALines, std::uint64_t ABytes);
  // Sends the body ABytes at a time, AMs milliseconds apart.
  Reply& Trickle(std::uint64_t ABytes, int AMs);
  // Sends the headers (announcing the whole length) and ABytes of the body, then closes the
  // connection: orderly, or with a TCP reset.
  Reply& DropAfter(std::uint64_t ABytes, bool AReset = false);
  // Sends a line that is not an HTTP status line, then closes.
  Reply& BadStatusLine();
  // Sends ALine as the status line.
  Reply& StatusLine(std::string_view ALine);
  // Keeps this reply's counters and log apart from the rest of the test: Scripted().Requests(s).
  Reply& Key(std::string_view ASuffix);
  // The resource becomes another version after ARequests requests of this key and path
  // (other content, AGrowBy more bytes, another ETag; If-Range honoured unless told not to).
  Reply& ChangeAfter(int ARequests, std::uint64_t AGrowBy = 0, bool AHonourIfRange = true);

  // The query, "?key=...&...", with every value percent-encoded.
  std::string Query() const;

 private:
  Reply& Add(std::string_view AName, std::string_view AValue);

  std::string FKeySuffix;
  std::vector<std::pair<std::string, std::string>> FParams;
};

// One request as the scripted server received it.
struct RecordedRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  int connection = 0;  // requests on the same connection share the number
  std::uint64_t bodyLength = 0;

  // The first header of that name (case does not matter), if present.
  std::optional<std::string> Header(std::string_view AName) const;
};

// Our scripted HTTP/1.1 server (tests/servers/scripted_server.py): keep-alive, threaded, with
// replies decided by Reply. By default a reply has Date, Content-Type: application/octet-stream,
// Last-Modified: kLastModified, Accept-Ranges: bytes, Content-Length and Connection; a single
// Range is honoured with 206 and Content-Range, a range past the end gets 416.
class ScriptedServer {
 public:
  static constexpr const char* kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";

  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return FPort; }
  // "127.0.0.1:PORT", to use the server as a proxy (it answers absolute-form requests itself).
  std::string Address() const;
  // "http://127.0.0.1:PORT" + path + reply.Query(). APath must not hold a query.
  std::string Url(std::string_view APath, const Reply& AReply = Reply()) const;
  // The requests of this test (and key suffix) so far, oldest first.
  std::vector<RecordedRequest> Requests(std::string_view AKeySuffix = {}) const;
  // Forgets the requests and counters of this test (and key suffix).
  void Reset(std::string_view AKeySuffix = {}) const;

  void Stop();

 private:
  std::string Control(std::string_view AWhat, std::string_view AKeySuffix) const;

  std::unique_ptr<TempFolder> FFolder;
  std::unique_ptr<ChildProcess> FProcess;
  int FPort = 0;
};

// The running test's key: its full name and run number (so --gtest_repeat starts afresh),
// plus "/suffix" if one is given.
std::string TestKey(std::string_view ASuffix = {});

// The servers shared by the whole test program, started on first use.
NginxServer& Nginx();
FtpServer& Ftp();
ProxyServer& Proxy();
ScriptedServer& Scripted();

}  // namespace test_servers
