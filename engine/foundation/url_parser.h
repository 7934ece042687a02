// Splitting a URL into its parts and rebuilding it in canonical form. The internet layer's
// cracker and composer do the text work; the parser adds the engine's rules around them: a
// missing scheme means HTTP, blanks at the ends are dropped and inner spaces encoded, empty
// credentials are left out of the rebuilt URL, and a hook may rewrite the parts in between.
//
// Threads: a parser keeps the state of its last parse and is used by one thread at a time.
// Parse reads the calling thread's last error, so it must run on the thread that asks.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/internet/url_components.h"

// Ordinals equal the internet layer's scheme numbers 0..7; any other scheme is utUnknown.
enum TclUrlType { utUnknown, utFTP, utGOPHER, utHTTP, utHTTPS, utFILE, utNEWS, utMAILTO };

class TclUrlParser;

// Raised between cracking and rebuilding; the handler may change the record and the texts
// its pointers lead to (each buffer's size is given by TclUrlParser's buffer constants).
using TclOnUrlParsing = std::function<void(TclUrlParser* Sender, URL_COMPONENTS& URLComponents)>;

// Removes blanks and control characters at both ends, then writes every space as "%20".
std::string NormalizeUrlText(const std::string& Text);

class TclUrlParser {
 public:
  // Buffer sizes (terminating zero included) of the parts a parse cracks into.
  static constexpr DWORD SchemeBufferSize = 32;
  static constexpr DWORD HostBufferSize = 256;
  static constexpr DWORD UserNameBufferSize = 128;
  static constexpr DWORD PasswordBufferSize = 128;
  static constexpr DWORD UrlPathBufferSize = 2048;
  static constexpr DWORD ExtraInfoBufferSize = 4096;
  static constexpr DWORD UrlBufferSize = 2055;

  TclUrlParser() = default;
  TclUrlParser(const TclUrlParser&) = delete;
  TclUrlParser& operator=(const TclUrlParser&) = delete;
  virtual ~TclUrlParser() = default;

  // Returns the canonical URL and fills the parts. A text that does not begin with a scheme
  // is tried once more with "http://" in front. An empty result means failure; the thread's
  // last error tells why. When cracking fails every part is reset; when only the rebuild
  // fails the parts stay filled. The result is also kept as AbsoluteUri.
  std::string Parse(const std::string& AFullUrl);

  // Copies the parts and AbsoluteUri, not the handler. A null source changes nothing.
  virtual void Assign(const TclUrlParser* Source);

  const std::string& Urlpath() const { return FUrlpath; }  // as in the URL, escapes kept
  const std::string& UserName() const { return FUserName; }
  const std::string& Extra() const { return FExtra; }  // "?query" and/or "#fragment"
  const std::string& Host() const { return FHost; }
  const std::string& Password() const { return FPassword; }
  TclUrlType UrlType() const { return FUrlType; }
  int Port() const { return FPort; }  // the scheme's default port when the URL names none
  const std::string& AbsoluteUri() const { return FAbsoluteUri; }
  // The request target: "*" for the host "*", otherwise the path with the extra
  // information, "/" standing in for an empty path; normalised like the URL.
  std::string AbsolutePath() const;

  const TclOnUrlParsing& OnUrlParsing() const { return FOnUrlParsing; }
  void SetOnUrlParsing(TclOnUrlParsing Value) { FOnUrlParsing = std::move(Value); }

 protected:
  // Raises OnUrlParsing. Overrides may rewrite the record before or after calling it.
  virtual void DoUrlParsing(URL_COMPONENTS& URLComponents);
  // Makes the parse under way fail with the given last error once DoUrlParsing returns;
  // the parts are reset as for a URL that cannot be cracked.
  void AbortParse(DWORD ErrorCode) { FAbortError = ErrorCode; }

 private:
  std::string ParseUrl(const std::string& Url);
  void Reset();

  std::string FUrlpath;
  std::string FUserName;
  std::string FExtra;
  std::string FHost;
  std::string FPassword;
  TclUrlType FUrlType = utUnknown;
  TclOnUrlParsing FOnUrlParsing;
  int FPort = 0;
  std::string FAbsoluteUri;
  DWORD FAbortError = 0;
};

// Where the password of a URL's user information ("scheme://user:password@host...") lies in
// the text: its first byte and length, or {npos, 0} when the URL carries none. The text is
// looked at as written, without parsing or decoding.
std::pair<std::size_t, std::size_t> UrlPasswordSpan(const std::string& AUrl);
// The URL with its password (and the colon before it) left out; the user name stays.
std::string UrlWithoutPassword(const std::string& AUrl);
// The URL with its whole user information (user name, password and the '@') left out: the
// form shown to a person, written to a log or kept in a record beside the download.
std::string UrlWithoutCredentials(const std::string& AUrl);
// The server a URL names as one key (its scheme, host without case, port): URLs with the same
// key are fetched from the same server. Empty when the URL does not parse; AType, when given,
// receives the URL's scheme.
std::string ServerKeyOf(const std::string& AUrl, TclUrlType* AType = nullptr);
