// FTP on a connect handle: login, file retrieval, size, find, delete and folder removal.
// Every operation runs on the multi handles of the root, so the control connection opened by
// the login is reused by the operations that follow while it stays open.
#include <fnmatch.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/internet/internal/ftp_session.h"
#include "platform/kernel/system_thread.h"
#include "platform/rtl/percent_encoding.h"
#include "platform/rtl/text_encoding.h"

namespace {

// The text of the last complete server reply published on this thread, kept per thread so
// InternetGetLastResponseInfoA reports the reply of the caller's own last operation; multi-line
// replies are joined with CRLF.
thread_local std::string tLastReply;
thread_local DWORD tLastReplyCode = 0;

// Sets the thread's last error and returns FALSE, so a BOOL entry point can fail in one return
// statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Percent-escapes a path for an ftp:// URL; a leading "/" becomes "%2F" so that the path stays
// absolute on the server.
std::string EscapePath(const std::string& path) {
  // Slashes after the first character are copied as they are, so each one still separates path
  // parts in the URL; a path such as "pub/x" goes through unchanged.
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '/' && i > 0) {
      out += '/';
    } else if (std::isalnum(c) || std::strchr("-._~!$&'()*+,=:@", c)) {
      out += static_cast<char>(c);
    } else {
      AppendPercentEscape(out, c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  return text ? ::Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// UTF-8 into a NUL-terminated UTF-16 array of capacity units; malformed bytes become U+FFFD.
void Utf8ToUtf16(const std::string& text, char16_t* out, std::size_t capacity) {
  // put writes only while a unit is left over for the terminator, so the output is cut short
  // rather than overrun, and out[n] = 0 below always fits.
  std::size_t n = 0;
  auto put = [&](char16_t u) {
    if (n + 1 < capacity) out[n++] = u;
  };
  // Each lead byte gives its payload bits and the number of continuation bytes. For example, E2 82
  // AC yields 0x2, then 0x82, then 0x20AC.
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      // A byte that cannot start a sequence becomes one U+FFFD, and decoding goes on with the next
      // byte.
      put(0xFFFD);
      ++i;
      continue;
    }
    // A sequence whose continuation bytes run past the end of the text is replaced by one U+FFFD,
    // and decoding stops there.
    if (extra && i + extra >= text.size()) {
      put(0xFFFD);
      break;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (cb & 0x3F);
    }
    // Only the lead byte is skipped here, so a byte that broke the sequence is decoded again as
    // the start of the next one.
    if (!ok) {
      put(0xFFFD);
      ++i;
      continue;
    }
    i += extra + 1;
    // Code points above the BMP are split into a surrogate pair. For U+1F600, c becomes 0xF600,
    // which gives 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  out[n] = 0;
}

FILETIME UnixToFileTime(std::time_t t) {
  timespec ts{t, 0};
  return TimeSpecToFileTime(ts);
}

// "YYYYMMDDHHMMSS[.sss]" (UTC) of MLSD and MDTM.
bool ParseFactTime(const std::string& text, std::time_t& out) {
  // The fields are read as 4+2+2+2+2+2 digits. sscanf stops after the seconds, so a fractional
  // part is ignored, and timegm reads the fields as UTC.
  std::tm tm{};
  if (text.size() < 14 || std::sscanf(text.c_str(), "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon,
                                      &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  out = timegm(&tm);
  return out != -1;
}

bool ParseMlsdLine(const std::string& line, TFtpEntry& entry) {
  // Everything before the first space is facts and everything after it is the name, so a name may
  // itself contain spaces.
  auto space = line.find(' ');
  if (space == std::string::npos) return false;
  entry = TFtpEntry{};
  entry.Name = line.substr(space + 1);
  std::string facts = line.substr(0, space);
  std::size_t start = 0;
  while (start < facts.size()) {
    auto end = facts.find(';', start);
    if (end == std::string::npos) end = facts.size();
    std::string fact = facts.substr(start, end - start);
    start = end + 1;
    auto eq = fact.find('=');
    if (eq == std::string::npos) continue;
    std::string key = fact.substr(0, eq), value = fact.substr(eq + 1);
    if (strcasecmp(key.c_str(), "type") == 0) {
      // The listed folder itself and its parent are not entries.
      if (strcasecmp(value.c_str(), "cdir") == 0 || strcasecmp(value.c_str(), "pdir") == 0)
        return false;
      entry.Directory = strcasecmp(value.c_str(), "dir") == 0;
    } else if (strcasecmp(key.c_str(), "size") == 0) {
      // A size fact that is not a number gives 0.
      entry.Size = std::strtoull(value.c_str(), nullptr, 10);
    } else if (strcasecmp(key.c_str(), "modify") == 0) {
      entry.HasTime = ParseFactTime(value, entry.Modified);
    }
  }
  return !entry.Name.empty();
}

// "drwxr-xr-x 2 owner group 4096 Jan 02 10:00 name" (year instead of time for old entries)
// and "01-02-24  10:00AM  <DIR>  name" listings. Times are taken as UTC.
bool ParseListLine(const std::string& line, TFtpEntry& entry) {
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  entry = TFtpEntry{};
  char perms[16], owner[64], group[64], month[8], timeOrYear[8];
  unsigned long long size = 0;
  int links = 0, day = 0, consumed = 0;
  // The trailing " %n" skips the whitespace after the time field, so consumed points at the name
  // and the name keeps any spaces inside it. %n is not counted in the return value, so a full
  // match returns 8.
  if (std::sscanf(line.c_str(), "%15s %d %63s %63s %llu %7s %d %7s %n", perms, &links, owner, group,
                  &size, month, &day, timeOrYear, &consumed) == 8 &&
      consumed > 0) {
    entry.Name = line.substr(consumed);
    entry.Directory = perms[0] == 'd';
    entry.Size = size;
    std::tm tm{};
    tm.tm_mday = day;
    // An unknown month stays -1, so the entry gets no time.
    tm.tm_mon = -1;
    for (int m = 0; m < 12; ++m)
      if (strncasecmp(month, months[m], 3) == 0) tm.tm_mon = m;
    std::time_t now = std::time(nullptr);
    std::tm nowTm{};
    gmtime_r(&now, &nowTm);
    if (std::strchr(timeOrYear, ':')) {
      std::sscanf(timeOrYear, "%d:%d", &tm.tm_hour, &tm.tm_min);
      tm.tm_year = nowTm.tm_year;
      // A listing that shows a time gives no year, so the current UTC year is assumed first. If
      // that puts the date more than a day ahead, the year before is used; for example, "Dec 30
      // 10:00" read in early January falls in the previous year.
      if (tm.tm_mon >= 0 && timegm(&tm) > now + 86400) --tm.tm_year;
    } else {
      tm.tm_year = std::atoi(timeOrYear) - 1900;
    }
    if (tm.tm_mon >= 0) {
      entry.Modified = timegm(&tm);
      entry.HasTime = entry.Modified != -1;
    }
    return entry.Name != "." && entry.Name != ".." && !entry.Name.empty();
  }
  int mon = 0, year = 0, hour = 0, minute = 0;
  char ampm[3] = {0}, sizeOrDir[32];
  // The DOS form "01-02-24  10:00AM": %d:%d stops at the letters, and %2s takes "AM" or "PM".
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d%2s %31s %n", &mon, &day, &year, &hour, &minute,
                  ampm, sizeOrDir, &consumed) == 7 &&
      consumed > 0) {
    entry.Name = line.substr(consumed);
    entry.Directory = strcasecmp(sizeOrDir, "<DIR>") == 0;
    if (!entry.Directory) entry.Size = std::strtoull(sizeOrDir, nullptr, 10);
    // Two-digit years are taken as 1970–2069: 24 becomes 2024 and 95 becomes 1995.
    if (year < 70)
      year += 2000;
    else if (year < 100)
      year += 1900;
    // Converts the 12-hour clock to 24 hours: 1PM becomes 13 and 12AM becomes 0; 12PM stays 12.
    if (strcasecmp(ampm, "PM") == 0 && hour < 12) hour += 12;
    if (strcasecmp(ampm, "AM") == 0 && hour == 12) hour = 0;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    entry.Modified = timegm(&tm);
    entry.HasTime = entry.Modified != -1;
    return !entry.Name.empty();
  }
  return false;
}

void FillFindData(const TFtpEntry& entry, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof(*data));
  // A listing carries only one time, so creation, write and access times are all set to it.
  data->dwFileAttributes = entry.Directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (entry.HasTime) {
    data->ftLastWriteTime = UnixToFileTime(entry.Modified);
    data->ftCreationTime = data->ftLastWriteTime;
    data->ftLastAccessTime = data->ftLastWriteTime;
  }
  // The 64-bit size is split into its high and low 32 bits as WIN32_FIND_DATAW expects.
  data->nFileSizeHigh = static_cast<DWORD>(entry.Size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.Size & 0xFFFFFFFFu);
  // A name longer than MAX_PATH - 1 UTF-16 units is cut short.
  Utf8ToUtf16(entry.Name, data->cFileName, MAX_PATH);
}

std::string LastPart(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One FTP exchange on the connect handle's server, run to its end with the body collected.
class TFtpExchange {
 public:
  // The connect handle serves both as the transfer's owner and as the source of server, port and
  // settings.
  TFtpExchange(TInternetHandle& owner, TConnectHandle& connect, const std::string& path)
      : FTransfer(owner) {
    // FReplies is declared first, so the line handler may refer to it.
    PrepareFtpTransfer(FTransfer, connect, path, FReplies);
  }
  TTransfer& Transfer() { return FTransfer; }

  // Runs the exchange; the body, if any, lands in body. Returns 0 or the error.
  DWORD Run(std::string* body = nullptr) {
    // A new TTransfer borrows its multi from the pool here, so it picks up the control connection
    // that an earlier exchange on the same key left open.
    FTransfer.Start();
    DWORD error = 0;
    // With a body, Read both drives the exchange and reports its failure. Without one, Drive only
    // waits, so a failed result must be mapped here.
    if (body) {
      char buffer[16 * 1024];
      for (;;) {
        std::size_t got = 0;
        error = FTransfer.Read(buffer, sizeof(buffer), &got);
        if (error || got == 0) break;
        body->append(buffer, got);
      }
    } else {
      error = FTransfer.Drive([] { return false; });
      if (!error && FTransfer.Result() != CURLE_OK) error = FTransfer.MapResult(FTransfer.Result());
    }
    // Publishing happens before the error is returned, so a caller can read the server's refusal
    // through InternetGetLastResponseInfoA.
    FReplies.Publish();
    // Stop comes after the exchange has run to its end, so a finished exchange leaves its
    // connection cached for the next one.
    FTransfer.Stop();
    return error;
  }

 private:
  TFtpReplyLog FReplies;
  TTransfer FTransfer;
};

}  // namespace

void TFtpReplyLog::Line(std::string_view raw) {
  std::string line(raw);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (!FCurrent.empty()) FCurrent += "\r\n";
  FCurrent += line;
  // A reply is complete only at a line of three digits followed by a space or by nothing. A
  // continuation line such as "230-Welcome" keeps collecting, while "230 OK" completes the reply
  // with code 230.
  if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
      std::isdigit(static_cast<unsigned char>(line[1])) &&
      std::isdigit(static_cast<unsigned char>(line[2])) && (line.size() == 3 || line[3] == ' ')) {
    Last = std::move(FCurrent);
    LastCode = static_cast<DWORD>(std::atoi(line.c_str()));
    FCurrent.clear();
    // Code 150 or 125 means the server has begun sending data, which FtpOpenFileA waits for.
    if (LastCode == 150 || LastCode == 125) TransferStarted = true;
  }
}

void TFtpReplyLog::Publish() const {
  // An exchange that received no complete reply leaves the thread's earlier reply in place.
  if (Last.empty()) return;
  tLastReply = Last;
  tLastReplyCode = LastCode;
  // The reply belongs to this thread's current work, not to the next work of a pooled thread.
  AtThreadWorkEnd([] {
    tLastReply.clear();
    tLastReplyCode = 0;
  });
}

void TFtpFile::AfterCall() {
  Replies.Publish();
}

void PrepareFtpTransfer(TTransfer& t, TConnectHandle& connect, const std::string& path,
                        TFtpReplyLog& replies) {
  // The settings are copied, so a later change to the connect handle does not affect this
  // transfer.
  const THandleSettings settings = connect.Settings();
  TRootHandle& root = connect.Root();
  CURL* easy = t.Easy();
  t.ApplyCommonOptions(settings);
  t.SetFtp(true);
  t.OnHeaderLine = [&replies](std::string_view line) { replies.Line(line); };
  INTERNET_PORT port = connect.Port ? connect.Port : INTERNET_DEFAULT_FTP_PORT;
  // A server name containing ':' is an IPv6 literal and must be bracketed in a URL.
  std::string host =
      connect.Server.find(':') != std::string::npos ? "[" + connect.Server + "]" : connect.Server;
  std::string url = "ftp://" + host + ":" + std::to_string(port) + "/" + EscapePath(path);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The "anonymous" fallback is repeated in the key below, so the key matches the login actually
  // used.
  curl_easy_setopt(easy, CURLOPT_USERNAME,
                   settings.UserName.empty() ? "anonymous" : settings.UserName.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.Password.c_str());
  // Whole paths in every command: no folder state on the control connection to go stale.
  curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 1L);
  // A NULL port keeps curl in passive mode. "-" asks for active mode on curl's default address.
  curl_easy_setopt(easy, CURLOPT_FTPPORT, (connect.Flags & INTERNET_FLAG_PASSIVE) ? nullptr : "-");
  // These reset the operation options to a plain retrieval; the callers then set only the options
  // their operation differs in.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_FILETIME, 0L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_QUOTE, nullptr);
  curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
  // The key carries the credentials and proxy, so a pooled connection logged in one way never
  // serves an exchange that asks for another.
  TConnectionKey key;
  key.Scheme = "ftp";
  key.Host = connect.Server;
  key.Port = port;
  key.CaFile = root.CaFile();
  key.UserName = settings.UserName.empty() ? "anonymous" : settings.UserName;
  key.Password = settings.Password;
  key.ProxyUserName = settings.ProxyUserName;
  key.ProxyPassword = settings.ProxyPassword;
  // A NULL proxy lets curl take the proxy from the environment; "*env" keeps such connections
  // apart from ones made with a named proxy. A loopback server falls through to the empty string,
  // which turns any proxy off.
  if (root.AccessType() == INTERNET_OPEN_TYPE_PRECONFIG && !IsLoopbackHost(connect.Server)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, nullptr);
    key.Proxy = "*env";
  } else {
    std::string proxy;
    if (root.AccessType() == INTERNET_OPEN_TYPE_PROXY)
      proxy = root.Proxies().ProxyFor("ftp", connect.Server);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    key.Proxy = proxy;
  }
  t.SetConnectionKey(key);
  // FTP through an HTTP proxy needs a tunnel to keep every FTP command available.
  curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (!settings.ProxyUserName.empty() || !settings.ProxyPassword.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, settings.ProxyUserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, settings.ProxyPassword.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
}

DWORD FtpLogin(TConnectHandle& connect) {
  // NOBODY with an empty path connects and logs in without retrieving anything. This leaves the
  // control connection open for the operations that follow.
  TFtpExchange exchange(connect, connect, "");
  curl_easy_setopt(exchange.Transfer().Easy(), CURLOPT_NOBODY, 1L);
  return exchange.Run();
}

HINTERNET FtpOpenFileA(HINTERNET hConnect, LPCSTR lpszFileName, DWORD dwAccess, DWORD dwFlags,
                       DWORD_PTR dwContext) {
  auto connect = LookupHandleAs<TConnectHandle>(hConnect, THandleKind::Connect);
  if (!connect) return nullptr;
  if (connect->Service != INTERNET_SERVICE_FTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  if (!lpszFileName || !*lpszFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwAccess != GENERIC_READ) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto file = std::make_shared<TFtpFile>(connect, dwContext);
  file->Transfer = std::make_unique<TTransfer>(*file);
  TTransfer& t = *file->Transfer;
  PrepareFtpTransfer(t, *connect, lpszFileName, file->Replies);
  // The low two bits of the flags hold the transfer type; only ASCII turns on curl's text mode.
  if ((dwFlags & 3) == FTP_TRANSFER_TYPE_ASCII)
    curl_easy_setopt(t.Easy(), CURLOPT_TRANSFERTEXT, 1L);
  t.Start();
  // The wait ends once the server announces the data or the first body byte arrives. The transfer
  // stays started, and the body is read later through the file handle.
  DWORD error = t.Drive([&] { return file->Replies.TransferStarted || t.BodyStarted(); });
  file->Replies.Publish();
  // A retrieval that already finished with a failure while opening, such as a missing file, fails
  // the open.
  if (!error && t.Done() && t.Result() != CURLE_OK) error = t.MapResult(t.Result());
  if (error) {
    SetLastError(error);
    return nullptr;
  }
  file->Open = true;
  HINTERNET handle = RegisterHandle(file);
  file->Notify(INTERNET_STATUS_HANDLE_CREATED, &handle, sizeof(handle));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

DWORD FtpGetFileSize(HINTERNET hFile, LPDWORD lpdwFileSizeHigh) {
  auto file = LookupHandleAs<TFtpFile>(hFile, THandleKind::FtpFile);
  if (!file) return INVALID_FILE_SIZE;
  curl_off_t size = -1;
  // The size is whatever curl learned for this download; -1 means the server never told it, which
  // is reported as an extended error.
  curl_easy_getinfo(file->Transfer->Easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (size < 0) {
    SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
    return INVALID_FILE_SIZE;
  }
  if (lpdwFileSizeHigh)
    *lpdwFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<std::uint64_t>(size) & 0xFFFFFFFFu);
}

bool TFtpFile::BodyLength(std::uint64_t& length) const {
  curl_off_t size = -1;
  curl_easy_getinfo(Transfer->Easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (size < 0) return false;
  length = static_cast<std::uint64_t>(size);
  return true;
}

namespace {

// The entries of a folder: MLSD where the server has it, else a parsed LIST.
DWORD ListFolder(TConnectHandle& connect, const std::string& folder,
                 std::vector<TFtpEntry>& entries) {
  // A trailing slash makes curl treat the path as a folder and list it rather than retrieve it.
  std::string path = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::string body;
  DWORD error;
  {
    // The braces destroy the MLSD exchange first, returning its multi and control connection to
    // the pool, so the LIST exchange can borrow them.
    TFtpExchange mlsd(connect, connect, path);
    curl_easy_setopt(mlsd.Transfer().Easy(), CURLOPT_CUSTOMREQUEST, "MLSD");
    error = mlsd.Run(&body);
  }
  bool machineReadable = error == 0;
  // Only a refusal by the server, which MapResult turns into ERROR_INTERNET_EXTENDED_ERROR for
  // FTP, falls back to LIST. Any other failure is returned.
  if (error == ERROR_INTERNET_EXTENDED_ERROR) {
    body.clear();
    TFtpExchange list(connect, connect, path);
    error = list.Run(&body);
  }
  if (error) return error;
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TFtpEntry entry;
    if (machineReadable ? ParseMlsdLine(line, entry) : ParseListLine(line, entry))
      entries.push_back(std::move(entry));
  }
  return 0;
}

// The facts of one file (size and modification time); false when the path is no file.
DWORD FileFacts(TConnectHandle& connect, const std::string& path, TFtpEntry& entry, bool& isFile) {
  TFtpExchange facts(connect, connect, path);
  CURL* easy = facts.Transfer().Easy();
  // NOBODY with FILETIME makes curl ask for size and time without transferring the file.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
  DWORD error = facts.Run();
  isFile = false;
  if (error) return error;
  curl_off_t size = -1, when = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &when);
  // Neither a size nor a time known means the path is no file, which is no error.
  if (size < 0 && when < 0) return 0;
  isFile = true;
  entry = TFtpEntry{};
  entry.Name = LastPart(path);
  entry.Size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  entry.HasTime = when >= 0;
  entry.Modified = static_cast<std::time_t>(when);
  return 0;
}

}  // namespace

HINTERNET FtpFindFirstFileW(HINTERNET hConnect, LPCWSTR lpszSearchFile,
                            LPWIN32_FIND_DATAW lpFindFileData, DWORD /*dwFlags*/,
                            DWORD_PTR dwContext) {
  auto connect = LookupHandleAs<TConnectHandle>(hConnect, THandleKind::Connect);
  if (!connect) return nullptr;
  if (connect->Service != INTERNET_SERVICE_FTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  const std::string search = Utf16ToUtf8(lpszSearchFile);
  const std::string last = LastPart(search);
  const bool pattern = last.find_first_of("*?") != std::string::npos;
  std::vector<TFtpEntry> entries;
  DWORD error = 0;
  // A plain name is first asked for as a file. A pattern or a trailing slash goes straight to a
  // listing.
  if (!search.empty() && search.back() != '/' && !pattern) {
    TFtpEntry entry;
    bool isFile = false;
    error = FileFacts(*connect, search, entry, isFile);
    if (isFile) {
      entries.push_back(std::move(entry));
    } else {
      // Not a file: a folder name lists the folder.
      DWORD listError = ListFolder(*connect, search, entries);
      // A successful folder listing outweighs the failed file query. Otherwise the file query's
      // error comes first.
      if (!listError)
        error = 0;
      else if (!error)
        error = listError;
    }
  } else {
    std::string folder = pattern ? search.substr(0, search.size() - last.size()) : search;
    error = ListFolder(*connect, folder, entries);
    if (pattern) {
      std::erase_if(entries, [&](const TFtpEntry& e) {
        return fnmatch(last.c_str(), e.Name.c_str(), 0) != 0;
      });
    }
  }
  if (error) {
    SetLastError(error);
    return nullptr;
  }
  if (entries.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return nullptr;
  }
  if (lpFindFileData) FillFindData(entries.front(), lpFindFileData);
  auto find = std::make_shared<TFtpFind>(connect, dwContext);
  find->Entries = std::move(entries);
  // The first entry has already been returned here, so the next call starts at the second one.
  find->Next = 1;
  HINTERNET handle = RegisterHandle(find);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL InternetFindNextFileW(HINTERNET hFind, LPVOID lpvFindData) {
  auto find = LookupHandleAs<TFtpFind>(hFind, THandleKind::FtpFind);
  if (!find) return FALSE;
  if (!lpvFindData) return Fail(ERROR_INVALID_PARAMETER);
  if (find->Next >= find->Entries.size()) return Fail(ERROR_NO_MORE_FILES);
  FillFindData(find->Entries[find->Next++], static_cast<WIN32_FIND_DATAW*>(lpvFindData));
  return TRUE;
}

namespace {

BOOL RunCommand(HINTERNET hConnect, const char* command, LPCSTR path) {
  auto connect = LookupHandleAs<TConnectHandle>(hConnect, THandleKind::Connect);
  if (!connect) return FALSE;
  if (connect->Service != INTERNET_SERVICE_FTP) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (!path || !*path) return Fail(ERROR_INVALID_PARAMETER);
  // An empty path with NOBODY means the only work after login is the quoted command.
  TFtpExchange exchange(*connect, *connect, "");
  curl_slist* quote = curl_slist_append(nullptr, (std::string(command) + " " + path).c_str());
  curl_easy_setopt(exchange.Transfer().Easy(), CURLOPT_QUOTE, quote);
  curl_easy_setopt(exchange.Transfer().Easy(), CURLOPT_NOBODY, 1L);
  DWORD error = exchange.Run();
  // The option is cleared before the list is freed, because the easy handle keeps pointing at it
  // until the exchange is destroyed.
  curl_easy_setopt(exchange.Transfer().Easy(), CURLOPT_QUOTE, nullptr);
  curl_slist_free_all(quote);
  if (error) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL FtpDeleteFileA(HINTERNET hConnect, LPCSTR lpszFileName) {
  return RunCommand(hConnect, "DELE", lpszFileName);
}

BOOL FtpRemoveDirectoryA(HINTERNET hConnect, LPCSTR lpszDirectory) {
  return RunCommand(hConnect, "RMD", lpszDirectory);
}

BOOL InternetGetLastResponseInfoA(LPDWORD lpdwError, LPSTR lpszBuffer, LPDWORD lpdwBufferLength) {
  if (!lpdwBufferLength) return Fail(ERROR_INVALID_PARAMETER);
  if (lpdwError) *lpdwError = tLastReplyCode;
  // With no reply on this thread, an empty text is returned, and that counts as success.
  if (tLastReply.empty()) {
    *lpdwBufferLength = 0;
    if (lpszBuffer) *lpszBuffer = '\0';
    return TRUE;
  }
  // needed includes the terminating NUL. A short buffer gets this count back, while a successful
  // copy reports the length without it.
  DWORD needed = static_cast<DWORD>(tLastReply.size() + 1);
  if (!lpszBuffer || *lpdwBufferLength < needed) {
    *lpdwBufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(lpszBuffer, tLastReply.c_str(), needed);
  *lpdwBufferLength = needed - 1;
  return TRUE;
}
