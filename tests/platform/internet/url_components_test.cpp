/*
 * Tests the ANSI URL cracker and composer against tables of inputs and their expected parts or
 * texts. Buffers wires a URL_COMPONENTS record to fixed character arrays so that parts are copied
 * out, while PointerRecord asks for pointers into the cracked text instead. Create wraps the
 * composer and turns a failure into "<error N>" text, so error cases compare as plain strings.
 * Cracking is checked for splitting, default ports, error codes, buffer-size reporting, pointer
 * mode, unwanted parts and decoding; composing is checked for layout, rejection, short buffers and
 * escaping. The last test feeds each cracked record back to the composer and expects the same
 * text.
 */
#include "platform/internet/url_components.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/internet/wininet_errors.h"
#include "platform/kernel/last_error.h"

namespace {

// A record wired to buffers of the customary sizes, as the engine's parser uses it.
struct Buffers {
  // Reset pairs each array with its full size in bytes, and the cracker counts the terminating
  // zero within that room, so a 255-character host exactly fills the host array, as the
  // buffer-size test shows.
  char scheme[INTERNET_MAX_SCHEME_LENGTH];
  char host[INTERNET_MAX_HOST_NAME_LENGTH];
  char user[INTERNET_MAX_USER_NAME_LENGTH];
  char password[INTERNET_MAX_PASSWORD_LENGTH];
  char path[INTERNET_MAX_PATH_LENGTH];
  char extra[4096];
  // The record whose pointers target the arrays above; after any zeroing, Reset must run again to
  // restore those pointers and sizes.
  URL_COMPONENTS uc;

  Buffers() { Reset(); }
  void Reset() {
    // Zeroes the arrays and the record in one step, so a part the cracker leaves alone reads as
    // empty text and every field that is not a buffer starts at zero.
    std::memset(this, 0, sizeof *this);
    // A wrong size is rejected, as RejectsMissingArguments shows with 60.
    uc.dwStructSize = sizeof uc;
    uc.lpszScheme = scheme;
    uc.dwSchemeLength = sizeof scheme;
    uc.lpszHostName = host;
    uc.dwHostNameLength = sizeof host;
    uc.lpszUserName = user;
    uc.dwUserNameLength = sizeof user;
    uc.lpszPassword = password;
    uc.dwPasswordLength = sizeof password;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = sizeof path;
    uc.lpszExtraInfo = extra;
    uc.dwExtraInfoLength = sizeof extra;
  }
};

// A record asking for every part as a pointer into the cracked text.
URL_COMPONENTS PointerRecord() {
  // Null pointers with non-zero lengths ask the cracker to point each part into the URL text and
  // set each length to the part's character count; a zero length would instead mark the part as
  // unwanted.
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUserNameLength = uc.dwPasswordLength =
      uc.dwUrlPathLength = uc.dwExtraInfoLength = 1;
  return uc;
}

// Composes into a 512-byte buffer and returns the text, or "<error N>" holding the last error on
// failure.
std::string Create(URL_COMPONENTS& uc, DWORD flags = 0) {
  char out[512];
  // len goes in as the capacity and comes back as the written length without the terminator, which
  // the check below compares with strlen.
  DWORD len = sizeof out;
  if (!InternetCreateUrlA(&uc, flags, out, &len))
    return "<error " + std::to_string(GetLastError()) + ">";
  EXPECT_EQ(len, std::strlen(out));
  return out;
}

}  // namespace

TEST(InternetCrackUrl, SplitsUrlsIntoTheirParts) {
  struct Case {
    const char* url;
    INTERNET_SCHEME nScheme;
    const char *scheme, *host;
    INTERNET_PORT port;
    const char *user, *password, *path, *extra;
  };
  // Ports not written in the URL come from the scheme: 80 for http, 21 for ftp, 70 for gopher,
  // 1080 for socks, and 0 where there is no default, and an empty port after the colon also gives
  // the default. Scheme text keeps its case while nScheme matches it ignoring case. User info
  // splits at its first colon and at the last '@' before the host, so "u:p@ss:w@host" gives the
  // password "p@ss:w". Surrounding whitespace is trimmed. javascript keeps '?' and '#' in its
  // path, while mailto splits its query off.
  const Case cases[] = {
      {"http://example.com/a/b.zip", INTERNET_SCHEME_HTTP, "http", "example.com", 80, "", "",
       "/a/b.zip", ""},
      {"HTTPS://Example.com:8443/x?y=1#top", INTERNET_SCHEME_HTTPS, "HTTPS", "Example.com", 8443,
       "", "", "/x", "?y=1#top"},
      {"ftp://u:p@ftp.example.org/pub/f.txt", INTERNET_SCHEME_FTP, "ftp", "ftp.example.org", 21,
       "u", "p", "/pub/f.txt", ""},
      {"ftp://anonymous@host", INTERNET_SCHEME_FTP, "ftp", "host", 21, "anonymous", "", "", ""},
      {"http://u:p@ss:w@host/", INTERNET_SCHEME_HTTP, "http", "host", 80, "u", "p@ss:w", "/", ""},
      {"http://:secret@host/", INTERNET_SCHEME_HTTP, "http", "host", 80, "", "secret", "/", ""},
      {"http://host:/p", INTERNET_SCHEME_HTTP, "http", "host", 80, "", "", "/p", ""},
      {"http://host:65535", INTERNET_SCHEME_HTTP, "http", "host", 65535, "", "", "", ""},
      {"http://host?only=query", INTERNET_SCHEME_HTTP, "http", "host", 80, "", "", "",
       "?only=query"},
      {"http://host#frag", INTERNET_SCHEME_HTTP, "http", "host", 80, "", "", "", "#frag"},
      {"http://[::1]:8080/v6", INTERNET_SCHEME_HTTP, "http", "[::1]", 8080, "", "", "/v6", ""},
      {"http://host/my file.txt", INTERNET_SCHEME_HTTP, "http", "host", 80, "", "", "/my file.txt",
       ""},
      {"http://h\xc3\xa9/\xc3\xa9t\xc3\xa9", INTERNET_SCHEME_HTTP, "http", "h\xc3\xa9", 80, "", "",
       "/\xc3\xa9t\xc3\xa9", ""},
      {"  \t http://host/p \r\n", INTERNET_SCHEME_HTTP, "http", "host", 80, "", "", "/p", ""},
      {"gopher://g.org/1", INTERNET_SCHEME_GOPHER, "gopher", "g.org", 70, "", "", "/1", ""},
      {"socks://proxy", INTERNET_SCHEME_SOCKS, "socks", "proxy", 1080, "", "", "", ""},
      {"file:///home/u/f.txt", INTERNET_SCHEME_FILE, "file", "", 0, "", "", "/home/u/f.txt", ""},
      {"mailto:someone@example.com?subject=x", INTERNET_SCHEME_MAILTO, "mailto", "", 0, "", "",
       "someone@example.com", "?subject=x"},
      {"news:comp.lang", INTERNET_SCHEME_NEWS, "news", "", 0, "", "", "comp.lang", ""},
      {"javascript:go('a?b#c')", INTERNET_SCHEME_JAVASCRIPT, "javascript", "", 0, "", "",
       "go('a?b#c')", ""},
      {"res://lib/page", INTERNET_SCHEME_RES, "res", "lib", 0, "", "", "/page", ""},
      {"svn+ssh://repo.org/trunk", INTERNET_SCHEME_UNKNOWN, "svn+ssh", "repo.org", 0, "", "",
       "/trunk", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Buffers b;
    // A URL length of 0 makes the cracker read up to the terminating zero; on failure the last
    // error is printed.
    ASSERT_TRUE(InternetCrackUrlA(c.url, 0, 0, &b.uc)) << GetLastError();
    EXPECT_EQ(b.uc.nScheme, c.nScheme);
    EXPECT_STREQ(b.scheme, c.scheme);
    EXPECT_STREQ(b.host, c.host);
    EXPECT_EQ(b.uc.nPort, c.port);
    EXPECT_STREQ(b.user, c.user);
    EXPECT_STREQ(b.password, c.password);
    EXPECT_STREQ(b.path, c.path);
    EXPECT_STREQ(b.extra, c.extra);
    // Returned lengths exclude the terminator, e.g. 11 for "example.com".
    EXPECT_EQ(b.uc.dwHostNameLength, std::strlen(c.host));
    EXPECT_EQ(b.uc.dwUrlPathLength, std::strlen(c.path));
    EXPECT_EQ(b.uc.dwExtraInfoLength, std::strlen(c.extra));
  }
}

TEST(InternetCrackUrl, RejectsBadTextWithTheMatchingError) {
  struct Case {
    std::string url;
    DWORD error;
  };
  // UNRECOGNIZED_SCHEME covers text with no valid scheme: empty or blank text, a bare host such as
  // "localhost:8080/file", and a scheme that starts with a digit or holds a space. With http
  // recognised, INVALID_URL covers a missing "//", an empty host, a port outside 1 to 65535 or not
  // all digits, a space in the host, unbalanced brackets, and CR, LF, NUL or DEL bytes.
  const Case cases[] = {
      {"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"   ", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"www.example.com/file.zip", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"localhost:8080/file", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"://host/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"1http://host/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"ht tp://host/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"http:host/p", ERROR_INTERNET_INVALID_URL},
      {"http://", ERROR_INTERNET_INVALID_URL},
      {"http:///path", ERROR_INTERNET_INVALID_URL},
      {"http://user@/path", ERROR_INTERNET_INVALID_URL},
      {"http://host:65536/", ERROR_INTERNET_INVALID_URL},
      {"http://host:99999999999999999999/", ERROR_INTERNET_INVALID_URL},
      {"http://host:8o/", ERROR_INTERNET_INVALID_URL},
      {"http://host:0/", ERROR_INTERNET_INVALID_URL},
      {"http://host:0/", ERROR_INTERNET_INVALID_URL},
      {"http://host:-1/", ERROR_INTERNET_INVALID_URL},
      {"http://ho st/", ERROR_INTERNET_INVALID_URL},
      {"http://[::1/", ERROR_INTERNET_INVALID_URL},
      {"http://[::1]x/", ERROR_INTERNET_INVALID_URL},
      {"http://host/a\r\nX-Injected: 1", ERROR_INTERNET_INVALID_URL},
      {std::string("http://host/a\0b", 15), ERROR_INTERNET_INVALID_URL},
      {"http://host/\x7f/x", ERROR_INTERNET_INVALID_URL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Buffers b;
    // Clearing the error keeps a code left behind by an earlier case from satisfying the check.
    SetLastError(0);
    EXPECT_FALSE(InternetCrackUrlA(c.url.c_str(), static_cast<DWORD>(c.url.size()), 0, &b.uc));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(InternetCrackUrl, RejectsMissingArguments) {
  Buffers b;
  // A null URL, a null record and a struct size of 60 each fail with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(InternetCrackUrlA(nullptr, 0, 0, &b.uc));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InternetCrackUrlA("http://h/", 0, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  b.uc.dwStructSize = 60;
  EXPECT_FALSE(InternetCrackUrlA("http://h/", 0, 0, &b.uc));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InternetCrackUrl, ReportsThePartThatDoesNotFitItsBuffer) {
  struct Case {
    std::string url;
    // A pointer to member picks which length field of the record the case inspects.
    DWORD URL_COMPONENTS::*length;
    // The needed size is the part's length plus one for the terminator: 256 host characters report
    // 257, and a path of "/" plus 2047 characters reports 2049.
    DWORD needed;
  };
  const std::string host255(255, 'h'), host256(256, 'h'), path2047(2047, 'p');
  const Case cases[] = {
      {"http://" + host256 + "/", &URL_COMPONENTS::dwHostNameLength, 257},
      {"http://" + std::string(128, 'u') + "@h/", &URL_COMPONENTS::dwUserNameLength, 129},
      {"http://u:" + std::string(200, 'p') + "@h/", &URL_COMPONENTS::dwPasswordLength, 201},
      {"http://h/" + path2047, &URL_COMPONENTS::dwUrlPathLength, 2049},
      {"http://h/?" + std::string(4095, 'q'), &URL_COMPONENTS::dwExtraInfoLength, 4097},
      {std::string(40, 'a') + "://h/", &URL_COMPONENTS::dwSchemeLength, 41},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 characters so that long URLs do not flood failure output.
    SCOPED_TRACE(c.url.substr(0, 40));
    Buffers b;
    EXPECT_FALSE(InternetCrackUrlA(c.url.c_str(), 0, 0, &b.uc));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // On ERROR_INSUFFICIENT_BUFFER, the failing part's length field is overwritten with the size
    // it needs.
    EXPECT_EQ(b.uc.*c.length, c.needed);
  }
  // Exactly filling a buffer, terminating zero included, succeeds.
  Buffers b;
  // 255 characters plus the terminator exactly fill the host array, and the returned length again
  // excludes the terminator.
  ASSERT_TRUE(InternetCrackUrlA(("http://" + host255 + "/").c_str(), 0, 0, &b.uc));
  EXPECT_EQ(b.uc.dwHostNameLength, 255u);
  EXPECT_EQ(b.host[255], '\0');
}

TEST(InternetCrackUrl, PointerModePointsIntoTheText) {
  const std::string url = "http://me:pw@host:81/dir/f?q#h";
  URL_COMPONENTS uc = PointerRecord();
  ASSERT_TRUE(InternetCrackUrlA(url.c_str(), 0, 0, &uc));
  // Parts inside the text are not zero-terminated, so each one is read by pointer and length.
  auto part = [](LPSTR p, DWORD n) { return std::string(p, n); };
  // The scheme pointer is the very start of the input, which shows that parts point into the text
  // and not into copies.
  EXPECT_EQ(uc.lpszScheme, url.c_str());
  EXPECT_EQ(part(uc.lpszScheme, uc.dwSchemeLength), "http");
  EXPECT_EQ(part(uc.lpszUserName, uc.dwUserNameLength), "me");
  EXPECT_EQ(part(uc.lpszPassword, uc.dwPasswordLength), "pw");
  EXPECT_EQ(part(uc.lpszHostName, uc.dwHostNameLength), "host");
  EXPECT_EQ(part(uc.lpszUrlPath, uc.dwUrlPathLength), "/dir/f");
  EXPECT_EQ(part(uc.lpszExtraInfo, uc.dwExtraInfoLength), "?q#h");
  // 81 is not http's default, so it is both parsed here and written back by the composer.
  EXPECT_EQ(uc.nPort, 81);
  // The record goes straight back into the composer.
  EXPECT_EQ(Create(uc), url);

  // Missing parts come back as empty zero-terminated text, so a round trip cannot pick up
  // the rest of the URL as a user name.
  uc = PointerRecord();
  ASSERT_TRUE(InternetCrackUrlA("http://host", 0, 0, &uc));
  EXPECT_EQ(uc.dwUserNameLength, 0u);
  ASSERT_NE(uc.lpszUserName, nullptr);
  EXPECT_STREQ(uc.lpszUserName, "");
  // Composing from the empty parts gives the bare URL back, with no '@' and no port.
  EXPECT_EQ(Create(uc), "http://host");
}

TEST(InternetCrackUrl, LeavesUnwantedPartsAndHonoursTheGivenLength) {
  Buffers b;
  // Zero lengths mark user and password as unwanted: their buffers are not written and their
  // lengths stay 0.
  b.uc.dwUserNameLength = 0;
  b.uc.dwPasswordLength = 0;
  // This sentinel survives only if the cracker never writes the user buffer.
  std::strcpy(b.user, "untouched");
  // Only the first 15 chars are the URL: the rest of the buffer must not be read.
  const char text[] = "http://host/abcXYZ-not-part";
  ASSERT_TRUE(InternetCrackUrlA(text, 15, 0, &b.uc));
  EXPECT_STREQ(b.path, "/abc");
  EXPECT_STREQ(b.user, "untouched");
  EXPECT_EQ(b.uc.dwUserNameLength, 0u);
}

TEST(InternetCrackUrl, DecodesEscapesOnlyIntoBuffers) {
  Buffers b;
  // With ICU_DECODE, well-formed escapes become bytes: %40 gives '@', %3a gives ':', %3D gives
  // '='. %00 stays as text and does not become a terminator, and malformed escapes such as %zz or
  // a trailing %4 are copied unchanged.
  ASSERT_TRUE(InternetCrackUrlA("http://a%40b:p%3a@h/x%20y%00%zz%4?q%3D1", 0, ICU_DECODE, &b.uc));
  EXPECT_STREQ(b.user, "a@b");
  EXPECT_STREQ(b.password, "p:");
  EXPECT_STREQ(b.path, "/x y%00%zz%4");
  EXPECT_STREQ(b.extra, "?q=1");

  URL_COMPONENTS uc = PointerRecord();
  // Decoding needs a buffer to write into, and pointer mode only points at the original text, so
  // the flag with a pointer record fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(InternetCrackUrlA("http://h/x", 0, ICU_DECODE, &uc));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InternetCreateUrl, ComposesFromParts) {
  struct Case {
    INTERNET_SCHEME nScheme;
    LPCSTR scheme, host;
    INTERNET_PORT port;
    LPCSTR user, password, path, extra;
    const char* expected;
  };
  // A null scheme name takes the name of nScheme, and a given name is used as written ("HTTP").
  // The port is left out when it is 0 or the scheme's default, so https shows 80 but not 443.
  // Credentials need a user: an empty user drops the password too, and an empty password drops its
  // colon. mailto gets no "//", file gets "//" only before a path starting with '/', and a news
  // path starting with "//" gets "//" added in front. Without ICU_ESCAPE, spaces stay as they are.
  const Case cases[] = {
      {INTERNET_SCHEME_HTTP, nullptr, "h", 80, nullptr, nullptr, "/a", nullptr, "http://h/a"},
      {INTERNET_SCHEME_HTTP, nullptr, "h", 8080, nullptr, nullptr, "/a", "?x=1",
       "http://h:8080/a?x=1"},
      {INTERNET_SCHEME_HTTPS, nullptr, "h", 443, "u", "p", "/", nullptr, "https://u:p@h/"},
      {INTERNET_SCHEME_HTTPS, nullptr, "h", 80, "u", "", "/", nullptr, "https://u@h:80/"},
      {INTERNET_SCHEME_FTP, nullptr, "h", 0, "", "secret", "f", nullptr, "ftp://h/f"},
      {INTERNET_SCHEME_HTTP, "HTTP", "h", 80, nullptr, nullptr, "", "#top", "HTTP://h#top"},
      {INTERNET_SCHEME_UNKNOWN, "svn", "h", 3690, nullptr, nullptr, "/r", nullptr,
       "svn://h:3690/r"},
      {INTERNET_SCHEME_MAILTO, nullptr, "", 0, nullptr, nullptr, "a@b.c", nullptr, "mailto:a@b.c"},
      {INTERNET_SCHEME_FILE, nullptr, "", 0, nullptr, nullptr, "/tmp/x", nullptr, "file:///tmp/x"},
      {INTERNET_SCHEME_FILE, nullptr, "", 0, nullptr, nullptr, "name", nullptr, "file:name"},
      {INTERNET_SCHEME_NEWS, nullptr, "", 0, nullptr, nullptr, "//x", nullptr, "news:////x"},
      {INTERNET_SCHEME_HTTP, nullptr, "[::1]", 81, nullptr, nullptr, "/", nullptr,
       "http://[::1]:81/"},
      {INTERNET_SCHEME_HTTP, nullptr, "h", 80, nullptr, nullptr, "/a b", nullptr, "http://h/a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.nScheme = c.nScheme;
    uc.lpszScheme = const_cast<LPSTR>(c.scheme);
    uc.lpszHostName = const_cast<LPSTR>(c.host);
    uc.nPort = c.port;
    uc.lpszUserName = const_cast<LPSTR>(c.user);
    uc.lpszPassword = const_cast<LPSTR>(c.password);
    uc.lpszUrlPath = const_cast<LPSTR>(c.path);
    uc.lpszExtraInfo = const_cast<LPSTR>(c.extra);
    EXPECT_EQ(Create(uc), c.expected);
  }
}

TEST(InternetCreateUrl, RejectsBadPartsAndShortBuffers) {
  struct Case {
    INTERNET_SCHEME nScheme;
    LPCSTR scheme, host, path;
    DWORD error;
  };
  // No usable scheme name (UNKNOWN without a name, DEFAULT with an empty one) or a name holding a
  // space gives UNRECOGNIZED_SCHEME; a host holding '/', '#', '@' or ':', or a path holding a
  // newline, gives INVALID_URL.
  const Case cases[] = {
      {INTERNET_SCHEME_UNKNOWN, nullptr, "h", "/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {INTERNET_SCHEME_DEFAULT, "", "h", "/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {INTERNET_SCHEME_HTTP, "ht tp", "h", "/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {INTERNET_SCHEME_HTTP, nullptr, "h/x", "/", ERROR_INTERNET_INVALID_URL},
      {INTERNET_SCHEME_HTTP, nullptr, "evil.com#", "/", ERROR_INTERNET_INVALID_URL},
      {INTERNET_SCHEME_HTTP, nullptr, "u@h", "/", ERROR_INTERNET_INVALID_URL},
      {INTERNET_SCHEME_HTTP, nullptr, "h:81", "/", ERROR_INTERNET_INVALID_URL},
      {INTERNET_SCHEME_HTTP, nullptr, "h", "/a\nb", ERROR_INTERNET_INVALID_URL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.nScheme = c.nScheme;
    uc.lpszScheme = const_cast<LPSTR>(c.scheme);
    uc.lpszHostName = const_cast<LPSTR>(c.host);
    uc.lpszUrlPath = const_cast<LPSTR>(c.path);
    // Create's "<error N>" form lets the expected code be compared as text.
    EXPECT_EQ(Create(uc), "<error " + std::to_string(c.error) + ">");
  }

  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.nScheme = INTERNET_SCHEME_HTTP;
  uc.lpszHostName = const_cast<LPSTR>("host");
  uc.lpszUrlPath = const_cast<LPSTR>("/p");  // "http://host/p": 13 chars
  char out[16];
  std::memset(out, 'x', sizeof out);
  // 13 leaves no room for the terminator, so the call fails, reports 14 and writes nothing, which
  // the untouched 'x' at out[0] shows.
  DWORD len = 13;
  EXPECT_FALSE(InternetCreateUrlA(&uc, 0, out, &len));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(len, 14u);
  EXPECT_EQ(out[0], 'x');
  len = 0;
  // A null buffer with length 0 acts as a size query and also reports 14.
  EXPECT_FALSE(InternetCreateUrlA(&uc, 0, nullptr, &len));
  EXPECT_EQ(len, 14u);
  // len is now 14, which is enough; on success it becomes 13, the length without the terminator.
  ASSERT_TRUE(InternetCreateUrlA(&uc, 0, out, &len));
  EXPECT_EQ(len, 13u);
  EXPECT_STREQ(out, "http://host/p");

  // The length pointer is required even when a buffer is given.
  EXPECT_FALSE(InternetCreateUrlA(&uc, 0, out, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InternetCreateUrl, EscapesUnsafeBytesOnRequest) {
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.nScheme = INTERNET_SCHEME_HTTP;
  uc.lpszHostName = const_cast<LPSTR>("h");
  uc.lpszUrlPath = const_cast<LPSTR>("/a b\xc3\xa9%41");
  uc.lpszExtraInfo = const_cast<LPSTR>("?q=<x>");
  // ICU_ESCAPE turns the space into %20, each byte of 0x80 or above into %XX with upper-case hex,
  // and '<' and '>' into %3C and %3E, while the existing %41 is kept as it is rather than having
  // its '%' escaped.
  EXPECT_EQ(Create(uc, ICU_ESCAPE), "http://h/a%20b%C3%A9%41?q=%3Cx%3E");
}

TEST(InternetCrackAndCreate, RoundTripThroughBuffers) {
  const char* urls[] = {
      "http://h/a",
      "https://u:p@h:8443/x/y?z#w",
      "ftp://u@h/pub/",
      "file:///tmp/x",
      "mailto:a@b.c",
      "http://[::1]/",
      "svn://h/trunk?r=1",
      "file:name",
      "news:////x",
      "mailto://u@/x",
      // A script scheme with an empty host keeps its fragment or query apart from the path.
      "javascript://#(1)",
      "vbscript:///a?b",
      "javascript:go(1)?x#y",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    Buffers b;
    ASSERT_TRUE(InternetCrackUrlA(url, 0, 0, &b.uc));
    // Each URL must come back byte for byte after being cracked into buffers and composed again,
    // including credentials, ports, fragments, IPv6 hosts, unknown schemes and hostless forms
    // whose slashes must survive.
    EXPECT_EQ(Create(b.uc), url);
  }
}
