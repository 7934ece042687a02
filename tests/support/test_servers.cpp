/*
 * Starts and describes the four test servers: nginx for HTTP, HTTPS and WebDAV files, a Python FTP
 * server, tinyproxy, and a Python scripted HTTP server whose replies are shaped by the query
 * string that Reply builds. Each server gets its own TempFolder, runs as a ChildProcess, and is
 * shared by the whole program through Shared, which builds it on first use. nginx and tinyproxy
 * receive ports chosen in advance and are restarted on fresh ones when a port turns out to be
 * taken. The Python servers choose their own port and report it on descriptor 3. TestKey marks
 * each scripted request with the running test, so the single shared scripted server keeps separate
 * logs and state for each test.
 */
#include "support/test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/server_process.h"

namespace test_servers {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto StartTimeout = 15s;
constexpr int PortAttempts = 3;
constexpr const char* PythonProgram = "/usr/bin/python3";
// Each size becomes file "f<size>"; for example /files/f20000 holds 20000 bytes of stream 20000.
constexpr std::uint64_t InitialFileSizes[] = {0, 1, 20000, NginxServer::kBigFileSize};

std::string ServersDir() {
  // QUILLET_SOURCE_DIR is a string literal joined to the path at compile time.
  return QUILLET_SOURCE_DIR "/tests/servers";
}

std::string LoopbackUrl(std::string_view AScheme, int APort, std::string_view APath) {
  return std::string(AScheme) + "://127.0.0.1:" + std::to_string(APort) + std::string(APath);
}

// Reads tests/servers/AName and replaces each @KEY@ by its value.
void RenderTemplate(const std::string& AName, const std::string& ATarget,
                    const std::map<std::string, std::string>& AValues) {
  std::string text = ReadWholeFile(ServersDir() + "/" + AName);
  for (const auto& [key, value] : AValues) {
    const std::string marker = "@" + key + "@";
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  WriteTextFile(ATarget, text);
}

std::string GzipBytes(std::string_view AData) {
  z_stream stream{};
  // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of a zlib one.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("zlib cannot start compressing");
  }
  // The bound plus a margin is meant to hold all the output, so a single Z_FINISH call can finish;
  // the result is still checked below.
  std::string out(deflateBound(&stream, uLong(AData.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  stream.avail_in = uInt(AData.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  int result = deflate(&stream, Z_FINISH);
  // total_out is the compressed size; the unused tail of the buffer is cut off.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib cannot compress");
  return out;
}

// Makes the certificates and password file with make_secrets.sh into AFolder.
void MakeSecrets(const std::string& AFolder, const std::string& ALogFile) {
  // Succeeded blocks until the script has ended.
  ChildProcess script({{"/bin/sh", ServersDir() + "/make_secrets.sh", AFolder, NginxServer::kUser,
                        NginxServer::kPassword},
                       ALogFile});
  if (!script.Succeeded()) {
    throw std::runtime_error("making the test certificates failed:\n" + script.LogTail());
  }
}

// Puts the certificates and password file into AFolder. Making them takes several openssl
// runs, and every test case may run in a program of its own, so they are made once a week
// (they are valid for 30 days) per version of the script into a cache folder that the test
// programs share, and copied from there. The cache folder appears whole (renamed into place)
// and is never changed; caches of other weeks or versions are removed once a day old. If
// anything about the cache fails, the secrets are made privately instead.
void CopySecrets(const std::string& AFolder, const std::string& ALogFile) {
  // Any change to the script, the CA configuration or the credentials changes this hash and
  // therefore the cache folder's name.
  const std::string version = Sha256Hex(ReadWholeFile(ServersDir() + "/make_secrets.sh") +
                                        ReadWholeFile(ServersDir() + "/test_ca.cnf") +
                                        NginxServer::kUser + NginxServer::kPassword);
  // Whole weeks since the epoch; for example, hour 480000 falls in week 2857.
  const auto week = std::chrono::duration_cast<std::chrono::hours>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() /
                    (24 * 7);
  const std::string prefix = "quillet-test-secrets-";
  const fs::path base = fs::temp_directory_path();
  const fs::path cache = base / (prefix + version.substr(0, 16) + "-" + std::to_string(week));
  std::error_code error;
  // Removes caches that are a day old, leaving the current one in place.
  for (const auto& entry : fs::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.path() != cache &&
        fs::last_write_time(entry.path(), error) <
            fs::file_time_type::clock::now() - std::chrono::hours(24)) {
      fs::remove_all(entry.path(), error);
    }
  }
  try {
    if (!fs::exists(cache)) {
      TempFolder fresh;
      MakeSecrets(fresh.Path(), ALogFile);
      // When the rename succeeds, the TempFolder destructor finds nothing left at its path. When
      // another program renamed first, the error is ignored and the copy below uses that program's
      // cache.
      fs::rename(fresh.Path(), cache, error);  // another program may have been first: fine
    }
    // Throws filesystem_error on failure, which the catch below turns into a private build.
    fs::copy(cache, AFolder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  } catch (const std::exception&) {
    // This is outside the try, so a failure here reaches the caller.
    MakeSecrets(AFolder, ALogFile);
  }
}

// The path of AFolder/AName, with the folders on the way made.
std::string PrepareFile(const std::string& AFolder, std::string_view AName) {
  fs::path path = fs::path(AFolder) / std::string(AName);
  fs::create_directories(path.parent_path());
  return path.string();
}

// Starts a server that is given its ports up front: ALaunch starts it on APorts and returns
// its readiness check. A start that ends because a port was taken meanwhile is tried again on
// fresh ports.
template <class Launch>
void StartOnFreePorts(const char* AName, std::unique_ptr<ChildProcess>& AProcess,
                      std::vector<int>& APorts, int APortCount, Launch ALaunch) {
  for (int attempt = 1;; ++attempt) {
    // Each attempt uses fresh ports, which the lambda reads through APorts.
    APorts = FreeLoopbackPorts(APortCount);
    auto ready = ALaunch();
    if (AProcess->WaitUntil(ready, StartTimeout)) return;
    const std::string log = AProcess->LogTail();
    // Only these two log texts count as a port clash; any other early ending is thrown at once.
    const bool portTaken = log.find("in use") != std::string::npos ||
                           log.find("listening sockets") != std::string::npos;
    if (!portTaken || attempt == PortAttempts) {
      throw std::runtime_error(std::string(AName) + " ended at start-up; log:\n" + log);
    }
    // Kills and reaps the failed child before ALaunch makes the next one.
    AProcess.reset();
  }
}

std::string PercentEncode(std::string_view AText) {
  static const char HexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : AText) {
    // Reading bytes as unsigned char keeps isalnum defined for bytes above 127. Example: "a b/#"
    // becomes "a%20b%2F%23".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += HexDigits[c >> 4];
      out += HexDigits[c & 15];
    }
  }
  return out;
}

// Counts test starts. TestKey appends it, so two runs of the same test in one program get
// different keys.
std::atomic<int> gTestRun{0};

class TestRunCounter : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ++gTestRun; }
};

// One server of a kind for the whole program: started on first use, stopped at exit. A start
// that failed is not tried again; its reason is repeated to every later caller.
template <class Server>
Server& Shared() {
  // Each Server type gets its own set of these statics.
  static std::mutex lock;
  static std::unique_ptr<Server> server;
  static std::string failure;
  // The lock is held while the server is built, so concurrent first callers wait for that one
  // start.
  std::lock_guard<std::mutex> guard(lock);
  if (!server) {
    // The stored message is thrown again without another start.
    if (!failure.empty()) throw std::runtime_error(failure);
    try {
      server = std::make_unique<Server>();
    } catch (const std::exception& error) {
      failure = error.what();
      throw;
    }
  }
  return *server;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// nginx

NginxServer::NginxServer() {
  // Checks both programs up front, so a missing one fails with its package name instead of a
  // start-up error.
  RequireProgram("/usr/sbin/nginx", "nginx");
  RequireProgram("/usr/bin/openssl", "openssl");
  FFolder = std::make_unique<TempFolder>();
  const std::string prefix = FFolder->Path();
  for (const char* folder : {"logs", "temp", "secrets", "www/files", "www/gzip", "www/dav"}) {
    FFolder->Sub(folder, true);
  }
  CopySecrets(FFolder->Sub("secrets"), FFolder->Sub("logs/secrets.log"));
  // AddFile uses the size as the seed, so these files match FileContent(size).
  for (std::uint64_t size : InitialFileSizes) AddFile("f" + std::to_string(size), size);
  WriteTextFile(GzipDir() + "/text.txt", GzipText());
  // The plain text and its gzip form sit side by side under the same name.
  WriteTextFile(GzipDir() + "/text.txt.gz", GzipBytes(GzipText()));

  // Four ports are needed. The lambda renders the configuration again on every attempt because the
  // ports change each time.
  StartOnFreePorts("nginx", FProcess, FPorts, 4, [&] {
    std::map<std::string, std::string> values = {
        {"PREFIX", prefix},
        {"WWW", FFolder->Sub("www")},
        {"HTTP_PORT", std::to_string(HttpPort())},
        {"HTTPS_PORT", std::to_string(HttpsPort())},
        {"EXPIRED_PORT", std::to_string(ExpiredPort())},
        {"WRONG_NAME_PORT", std::to_string(WrongNamePort())}};
    RenderTemplate("nginx.conf.in", prefix + "/nginx.conf", values);
    RenderTemplate("nginx_locations.conf.in", prefix + "/locations.conf", values);
    const std::string pidFile = prefix + "/nginx.pid";
    // The pid file from a failed attempt is removed, so the readiness check only sees the one the
    // new process writes.
    fs::remove(pidFile);
    const std::string errorLog = prefix + "/logs/error.log";
    // The error log is both nginx's -e target and the ChildProcess log, so LogTail, and the
    // port-clash check, see nginx's own messages.
    FProcess = std::make_unique<ChildProcess>(ChildProcess::Options{
        {"/usr/sbin/nginx", "-p", prefix, "-c", prefix + "/nginx.conf", "-e", errorLog}, errorLog});
    // nginx writes its pid file once every port is listening.
    return [this, pidFile] { return fs::exists(pidFile) && AcceptsConnections(HttpPort()); };
  });
}

NginxServer::~NginxServer() = default;

std::string NginxServer::HttpUrl(std::string_view APath) const {
  return LoopbackUrl("http", HttpPort(), APath);
}
std::string NginxServer::HttpsUrl(std::string_view APath) const {
  return LoopbackUrl("https", HttpsPort(), APath);
}
std::string NginxServer::ExpiredUrl(std::string_view APath) const {
  return LoopbackUrl("https", ExpiredPort(), APath);
}
std::string NginxServer::WrongNameUrl(std::string_view APath) const {
  return LoopbackUrl("https", WrongNamePort(), APath);
}
std::string NginxServer::CaFile() const {
  return FFolder->Sub("secrets/ca.pem");
}
std::string NginxServer::FilesDir() const {
  return FFolder->Sub("www/files");
}
std::string NginxServer::GzipDir() const {
  return FFolder->Sub("www/gzip");
}
std::string NginxServer::DavDir() const {
  return FFolder->Sub("www/dav");
}

const std::string& NginxServer::GzipText() {
  static const std::string text = [] {
    std::string lines;
    // 600 numbered lines; the static is built once, even if several threads ask for it.
    for (int i = 1; i <= 600; ++i) {
      lines += "Line " + std::to_string(i) + " of the text that is sent gzip-compressed.\n";
    }
    return lines;
  }();
  return text;
}

std::string NginxServer::AddFile(std::string_view AName, std::uint64_t ASize) const {
  WriteContentFile(PrepareFile(FilesDir(), AName), ASize, ASize);
  return "/files/" + std::string(AName);
}

// The content is zeros, not the seeded stream, so ContentBytes cannot check it.
std::string NginxServer::AddSparseFile(std::string_view AName, std::uint64_t ASize) const {
  WriteSparseFile(PrepareFile(FilesDir(), AName), ASize);
  return "/files/" + std::string(AName);
}

std::string NginxServer::AddDavFile(std::string_view AName, std::uint64_t ASize) const {
  WriteContentFile(PrepareFile(DavDir(), AName), ASize, ASize);
  return "/dav/" + std::string(AName);
}

std::string NginxServer::AccessLog() const {
  return ReadWholeFile(FFolder->Sub("logs/access.log"));
}

// Polls every 2 ms for up to 10 s and returns false instead of throwing when time runs out.
bool NginxServer::WaitForAccessLog(std::string_view AText) const {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (AccessLog().find(AText) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

NginxServer::TSent NginxServer::BytesSent(std::string_view AUri, std::string_view AStatus) const {
  TSent sent;
  std::istringstream log(AccessLog());
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    std::string method, target, code, bytes;
    // Each line must start with method, target, status and a bytes=N field; any line of another
    // shape fails one of the checks below and is skipped.
    fields >> method >> target >> code >> bytes;
    // An empty AStatus matches any status.
    if (method != "GET" || target != AUri || (!AStatus.empty() && code != AStatus) ||
        bytes.rfind("bytes=", 0) != 0) {
      continue;
    }
    // stoll throws if the text after "bytes=" does not start with a number.
    sent.Bytes += std::stoll(bytes.substr(6));
    ++sent.Requests;
  }
  return sent;
}

void NginxServer::Stop() {
  FProcess->Stop();
}

// ---------------------------------------------------------------------------------------------
// FTP

FtpServer::FtpServer() {
  RequireProgram(PythonProgram, "python3");
  // The Debian install location of the module is checked directly, without asking the interpreter.
  if (!fs::exists("/usr/lib/python3/dist-packages/pyftpdlib")) {
    throw std::runtime_error(
        "pyftpdlib is missing: install the Debian package python3-pyftpdlib "
        "(scripts/setup.sh installs everything the tests need)");
  }
  FFolder = std::make_unique<TempFolder>();
  FFolder->Sub("root", true);
  // -E ignores PYTHON* environment variables and -s skips the user site folder, so only system
  // packages are used.
  FProcess = std::make_unique<ChildProcess>(ChildProcess::Options{
      {PythonProgram, "-E", "-s", ServersDir() + "/ftp_server.py", "--root", RootDir(), "--user",
       kUser, "--password", kPassword, "--ready-fd", "3"},
      FFolder->Sub("ftp.log"),
      true});
  // Blocks until the server reports its port, or throws after StartTimeout.
  FPort = FProcess->ReadReadyPort(StartTimeout);
}

FtpServer::~FtpServer() = default;

std::string FtpServer::Url(std::string_view APath) const {
  return LoopbackUrl("ftp", FPort, APath);
}

std::string FtpServer::UrlWithLogin(std::string_view APath) const {
  // The user name and password go into the URL unencoded.
  return std::string("ftp://") + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(FPort) +
         std::string(APath);
}

std::string FtpServer::RootDir() const {
  return FFolder->Sub("root");
}

std::string FtpServer::AddFile(std::string_view AName, std::uint64_t ASize) const {
  WriteContentFile(PrepareFile(RootDir(), AName), ASize, ASize);
  return "/" + std::string(AName);
}

std::string FtpServer::Log() const {
  return ReadWholeFile(FFolder->Sub("ftp.log"));
}

void FtpServer::Stop() {
  FProcess->Stop();
}

// ---------------------------------------------------------------------------------------------
// Proxy

ProxyServer::ProxyServer() {
  RequireProgram("/usr/bin/tinyproxy", "tinyproxy");
  FFolder = std::make_unique<TempFolder>();
  const std::string prefix = FFolder->Path();
  std::vector<int> ports;
  StartOnFreePorts("tinyproxy", FProcess, ports, 1, [&] {
    // StartOnFreePorts fills ports before each call, so FPort follows the current attempt.
    FPort = ports[0];
    RenderTemplate("tinyproxy.conf.in", prefix + "/tinyproxy.conf",
                   {{"PREFIX", prefix},
                    {"PORT", std::to_string(FPort)},
                    {"USER", kUser},
                    {"PASSWORD", kPassword}});
    const std::string pidFile = prefix + "/tinyproxy.pid";
    fs::remove(pidFile);
    FProcess = std::make_unique<ChildProcess>(ChildProcess::Options{
        {"/usr/bin/tinyproxy", "-d", "-c", prefix + "/tinyproxy.conf"}, prefix + "/tinyproxy.out"});
    return [this, pidFile] { return fs::exists(pidFile) && AcceptsConnections(FPort); };
  });
}

ProxyServer::~ProxyServer() = default;

std::string ProxyServer::Address() const {
  return "127.0.0.1:" + std::to_string(FPort);
}

std::vector<std::string> ProxyServer::RequestLines() const {
  // tinyproxy logs "... Request (file descriptor N): GET http://... HTTP/1.1".
  static const std::string RequestMarker = "Request (file descriptor ";
  std::vector<std::string> lines;
  std::istringstream log(Log());
  for (std::string line; std::getline(log, line);) {
    std::size_t at = line.find(RequestMarker);
    if (at == std::string::npos) continue;
    std::size_t colon = line.find("): ", at);
    if (colon != std::string::npos) lines.push_back(line.substr(colon + 3));
  }
  return lines;
}

std::string ProxyServer::Log() const {
  // The proxy creates its log with the first line it writes, which may come after a test's
  // first look: no log yet is an empty one.
  const std::string path = FFolder->Sub("proxy.log");
  // A log that does not exist yet reads as empty.
  if (::access(path.c_str(), F_OK) != 0) return {};
  return ReadWholeFile(path);
}

void ProxyServer::Stop() {
  FProcess->Stop();
}

// ---------------------------------------------------------------------------------------------
// Scripted server

Reply& Reply::Add(std::string_view AName, std::string_view AValue) {
  // Parameters keep the order in which they were added, and a repeated name is sent again, not
  // replaced.
  FParams.emplace_back(AName, AValue);
  return *this;
}

Reply& Reply::Size(std::uint64_t ASize) {
  return Add("size", std::to_string(ASize));
}
Reply& Reply::Seed(std::uint64_t ASeed) {
  return Add("seed", std::to_string(ASeed));
}
Reply& Reply::Status(int AStatus) {
  return Add("status", std::to_string(AStatus));
}
Reply& Reply::MaxPart(std::uint64_t ABytes) {
  return Add("maxpart", std::to_string(ABytes));
}

Reply& Reply::Busy(int ATimes) {
  return Add("busy", std::to_string(ATimes));
}

Reply& Reply::Unauthorized(int ATimes) {
  return Add("unauth", std::to_string(ATimes));
}
Reply& Reply::RequireLogin(std::string_view AUser, std::string_view APassword) {
  return Add("auth", std::string(AUser) + ":" + std::string(APassword));
}
Reply& Reply::ProxyUnauthorized(int ATimes) {
  return Add("proxyauth", std::to_string(ATimes));
}
Reply& Reply::IgnoreRange() {
  return Add("norange", "1");
}
Reply& Reply::Header(std::string_view AName, std::string_view AValue) {
  return Add("h", std::string(AName) + ":" + std::string(AValue));
}
Reply& Reply::Omit(std::string_view AName) {
  return Add("omit", AName);
}
Reply& Reply::Gzip() {
  return Add("gzip", "1");
}
Reply& Reply::Chunked() {
  return Add("chunked", "1");
}
Reply& Reply::CloseConnection() {
  return Add("close", "1");
}
Reply& Reply::Wait(int AMs) {
  return Add("wait", std::to_string(AMs));
}
Reply& Reply::Filler(int ALines, std::uint64_t ABytes) {
  return Add("filler", std::to_string(ALines) + ":" + std::to_string(ABytes));
}

Reply& Reply::Trickle(std::uint64_t ABytes, int AMs) {
  return Add("trickle", std::to_string(ABytes) + ":" + std::to_string(AMs));
}

Reply& Reply::Stall(int AMs, std::uint64_t AAfterBytes) {
  Add("stall", std::to_string(AMs));
  // A stall is sent as two parameters, its length and the byte count after which it starts.
  return Add("stallat", std::to_string(AAfterBytes));
}
Reply& Reply::DropAfter(std::uint64_t ABytes, bool AReset) {
  // When asked for, the reset flag is placed before the drop parameter.
  if (AReset) Add("reset", "1");
  return Add("drop", std::to_string(ABytes));
}
Reply& Reply::BadStatusLine() {
  return Add("badstatus", "1");
}
Reply& Reply::StatusLine(std::string_view ALine) {
  return Add("statusline", ALine);
}
Reply& Reply::Key(std::string_view ASuffix) {
  // Changes only the suffix used by TestKey in Query; no parameter is added.
  FKeySuffix = ASuffix;
  return *this;
}
Reply& Reply::ChangeAfter(int ARequests, std::uint64_t AGrowBy, bool AHonourIfRange) {
  Add("changeafter", std::to_string(ARequests));
  // A growth of zero adds no changesize parameter.
  if (AGrowBy > 0) Add("changesize", std::to_string(AGrowBy));
  if (!AHonourIfRange) Add("noifrange", "1");
  return *this;
}

std::string Reply::Query() const {
  // The key always comes first and values are percent-encoded, but names are not. For example,
  // Size(10).Status(206) gives "?key=...&size=10&status=206".
  std::string query = "?key=" + PercentEncode(TestKey(FKeySuffix));
  for (const auto& [name, value] : FParams) query += "&" + name + "=" + PercentEncode(value);
  return query;
}

std::optional<std::string> RecordedRequest::Header(std::string_view AName) const {
  auto same = [](std::string_view a, std::string_view b) {
    // Compares names without regard to case and returns the first header that matches.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(x) == std::tolower(y);
           });
  };
  for (const auto& [key, value] : headers) {
    if (same(key, AName)) return value;
  }
  return std::nullopt;
}

ScriptedServer::ScriptedServer() {
  RequireProgram(PythonProgram, "python3");
  FFolder = std::make_unique<TempFolder>();
  FProcess = std::make_unique<ChildProcess>(ChildProcess::Options{
      {PythonProgram, "-E", "-s", ServersDir() + "/scripted_server.py", "--ready-fd", "3"},
      FFolder->Sub("scripted.log"),
      true});
  FPort = FProcess->ReadReadyPort(StartTimeout);
}

ScriptedServer::~ScriptedServer() = default;

std::string ScriptedServer::Address() const {
  return "127.0.0.1:" + std::to_string(FPort);
}

std::string ScriptedServer::Url(std::string_view APath, const Reply& AReply) const {
  // The query is appended to APath as given, so APath should not already carry a query.
  return LoopbackUrl("http", FPort, APath) + AReply.Query();
}

std::string ScriptedServer::Control(std::string_view AWhat, std::string_view AKeySuffix) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::uint16_t(FPort));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("the scripted server does not answer on port " +
                             std::to_string(FPort));
  }
  // HTTP/1.0 makes the server close the connection after replying, so reading until recv returns 0
  // collects the whole response.
  std::string request = "GET /_control/" + std::string(AWhat) +
                        "?key=" + PercentEncode(TestKey(AKeySuffix)) + " HTTP/1.0\r\n\r\n";
  std::string response;
  // MSG_NOSIGNAL stops a closed connection from raising SIGPIPE in the test program.
  bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  char buffer[16384];
  for (ssize_t n; sent && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    response.append(buffer, std::size_t(n));
  }
  ::close(fd);
  std::size_t body = response.find("\r\n\r\n");
  // Only a 200 status with a complete head is accepted; the error message includes whatever did
  // arrive.
  if (response.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) {
    throw std::runtime_error("the scripted server's control request failed: " + response);
  }
  return response.substr(body + 4);
}

std::vector<RecordedRequest> ScriptedServer::Requests(std::string_view AKeySuffix) const {
  // Each request: "@ CONNECTION BODYLENGTH", the request line, header lines, an empty line.
  std::vector<RecordedRequest> requests;
  std::istringstream log(Control("log", AKeySuffix));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("@ ", 0) != 0) continue;
    RecordedRequest request;
    // Reads the connection number and body length from the "@" line.
    std::istringstream(line.substr(2)) >> request.connection >> request.bodyLength;
    std::getline(log, line);
    // The next line is the request line, split into method, target and version.
    std::istringstream(line) >> request.method >> request.target >> request.version;
    // Header lines continue up to the empty line that ends the entry.
    while (std::getline(log, line) && !line.empty()) {
      std::size_t colon = line.find(':');
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      request.headers.emplace_back(line.substr(0, colon),
                                   value == std::string::npos ? "" : line.substr(value));
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

void ScriptedServer::Reset(std::string_view AKeySuffix) const {
  // The control body is discarded; only the success check in Control matters.
  Control("reset", AKeySuffix);
}

void ScriptedServer::Stop() {
  FProcess->Stop();
}

// ---------------------------------------------------------------------------------------------

std::string TestKey(std::string_view ASuffix) {
  static std::once_flag counting;
  // Installs the listener on the first call; gtest then owns and deletes it. The current test has
  // already started by then, so the first test to ask gets "#0" and each later test start adds
  // one.
  std::call_once(
      counting, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new TestRunCounter); });
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test the key starts with "no-test".
  std::string key = test ? std::string(test->test_suite_name()) + "." + test->name() : "no-test";
  key += "#" + std::to_string(gTestRun.load());
  // A suffix gives one test several independent keys on the shared scripted server.
  if (!ASuffix.empty()) key += "/" + std::string(ASuffix);
  return key;
}

NginxServer& Nginx() {
  // Every caller in the program receives the same nginx instance, started on the first call.
  return Shared<NginxServer>();
}
FtpServer& Ftp() {
  return Shared<FtpServer>();
}
ProxyServer& Proxy() {
  return Shared<ProxyServer>();
}
ScriptedServer& Scripted() {
  return Shared<ScriptedServer>();
}

}  // namespace test_servers
