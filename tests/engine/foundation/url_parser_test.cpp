#include "engine/foundation/url_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/internet/wininet_errors.h"
#include "platform/kernel/last_error.h"

TEST(UrlParser, ParsesIntoCanonicalFormAndParts) {
  struct Case {
    const char* url;
    const char* canonical;
    TclUrlType type;
    const char *host, *user, *password, *path, *extra;
    int port;
  };
  const Case cases[] = {
      {"http://example.com/a/f.zip", "http://example.com/a/f.zip", utHTTP, "example.com", "", "",
       "/a/f.zip", "", 80},
      // No scheme: parsed as HTTP, the result carries the scheme.
      {"www.example.com/f.zip", "http://www.example.com/f.zip", utHTTP, "www.example.com", "", "",
       "/f.zip", "", 80},
      {"  localhost:8080/f  ", "http://localhost:8080/f", utHTTP, "localhost", "", "", "/f", "",
       8080},
      // Blanks at the ends go, inner spaces are encoded in the URL but kept in the path.
      {"  https://h/my file.txt?a b \t", "https://h/my%20file.txt?a%20b", utHTTPS, "h", "", "",
       "/my file.txt", "?a b", 443},
      {"ftp://u@h/pub/", "ftp://u@h/pub/", utFTP, "h", "u", "", "/pub/", "", 21},
      {"ftp://u:p@h:2121/x", "ftp://u:p@h:2121/x", utFTP, "h", "u", "p", "/x", "", 2121},
      // A password without a user name stays in the parts but not in the URL.
      {"http://:p@h/", "http://h/", utHTTP, "h", "", "p", "/", "", 80},
      {"HTTP://H:80/#f", "HTTP://H/#f", utHTTP, "H", "", "", "/", "#f", 80},
      {"mailto:a@b.c", "mailto:a@b.c", utMAILTO, "", "", "", "a@b.c", "", 0},
      // Schemes numbered 8 and up, and unknown ones, parse as utUnknown with the parts filled.
      {"socks://proxy:1081/", "socks://proxy:1081/", utUnknown, "proxy", "", "", "/", "", 1081},
      {"svn://repo/trunk", "svn://repo/trunk", utUnknown, "repo", "", "", "/trunk", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TclUrlParser parser;
    EXPECT_EQ(parser.Parse(c.url), c.canonical);
    EXPECT_EQ(parser.AbsoluteUri(), c.canonical);
    EXPECT_EQ(parser.UrlType(), c.type);
    EXPECT_EQ(parser.Host(), c.host);
    EXPECT_EQ(parser.UserName(), c.user);
    EXPECT_EQ(parser.Password(), c.password);
    EXPECT_EQ(parser.Urlpath(), c.path);
    EXPECT_EQ(parser.Extra(), c.extra);
    EXPECT_EQ(parser.Port(), c.port);
  }
}

TEST(UrlParser, FailuresResetThePartsAndLeaveTheReason) {
  struct Case {
    std::string url;
    DWORD error;
  };
  const Case cases[] = {
      {"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},  // no second attempt
      {"   ", ERROR_INTERNET_INVALID_URL},       // the "http://" retry has no host
      {"http://h:70000/", ERROR_INTERNET_INVALID_URL},
      {"http://h/a\nb", ERROR_INTERNET_INVALID_URL},
      {"http://" + std::string(300, 'h') + "/", ERROR_INSUFFICIENT_BUFFER},
      {"http://h/" + std::string(3000, 'p'), ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 30));
    TclUrlParser parser;
    ASSERT_FALSE(parser.Parse("https://u:p@old/x?y").empty());
    EXPECT_EQ(parser.Parse(c.url), "");
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(parser.AbsoluteUri(), "");
    EXPECT_EQ(parser.UrlType(), utUnknown);
    EXPECT_EQ(parser.Host(), "");
    EXPECT_EQ(parser.UserName(), "");
    EXPECT_EQ(parser.Password(), "");
    EXPECT_EQ(parser.Urlpath(), "");
    EXPECT_EQ(parser.Extra(), "");
    EXPECT_EQ(parser.Port(), 0);
  }
}

TEST(UrlParser, RebuildTooLongForItsBufferKeepsTheParts) {
  TclUrlParser parser;
  const std::string path = "/" + std::string(1500, 'p'), extra = "?" + std::string(1500, 'q');
  EXPECT_EQ(parser.Parse("http://h" + path + extra), "");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(parser.AbsoluteUri(), "");
  EXPECT_EQ(parser.Host(), "h");
  EXPECT_EQ(parser.Urlpath(), path);
  EXPECT_EQ(parser.Extra(), extra);

  // Blanks written as "%20" make this user name too long to crack again: the canonical form
  // would be refused by every later parse, so it is refused here.
  std::string user;
  for (int i = 0; i < 60; ++i) user += "u ";
  EXPECT_EQ(parser.Parse("http://" + user + "@h/x"), "");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(parser.Host(), "h");
}

TEST(UrlParser, AbsolutePathIsTheRequestTarget) {
  struct Case {
    const char *url, *path;
  };
  const Case cases[] = {
      {"http://h", "/"},
      {"http://h/", "/"},
      {"http://h?q=1", "/?q=1"},
      {"http://h/a b/c?x y", "/a%20b/c?x%20y"},
      {"http://h/p#frag", "/p?#frag"},
      {"http://*/", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TclUrlParser parser;
    ASSERT_NE(parser.Parse(c.url), "");
    EXPECT_EQ(parser.AbsolutePath(), c.path);
  }
}

TEST(UrlParser, HandlerMayRewriteThePartsBeforeTheRebuild) {
  TclUrlParser parser;
  TclUrlParser* sender = nullptr;
  parser.SetOnUrlParsing([&](TclUrlParser* s, URL_COMPONENTS& uc) {
    sender = s;
    std::strcpy(uc.lpszHostName, "other.org");
    uc.dwHostNameLength = 9;
    std::strcpy(uc.lpszUrlPath, "/p?");
    uc.dwUrlPathLength = 3;
    std::strcpy(uc.lpszExtraInfo, "x=1");
    uc.dwExtraInfoLength = 3;
  });
  EXPECT_EQ(parser.Parse("http://h/old"), "http://other.org/p?x=1");
  EXPECT_EQ(sender, &parser);
  EXPECT_EQ(parser.Host(), "other.org");
  // A path ending in "?" gets no second one before an extra without it.
  EXPECT_EQ(parser.AbsolutePath(), "/p?x=1");
}

TEST(UrlParser, AssignCopiesThePartsButNotTheHandler) {
  TclUrlParser source, copy;
  int calls = 0;
  source.SetOnUrlParsing([&](TclUrlParser*, URL_COMPONENTS&) { ++calls; });
  ASSERT_NE(source.Parse("https://u:p@h:8443/a?b"), "");
  copy.Assign(&source);
  copy.Assign(nullptr);
  EXPECT_EQ(copy.AbsoluteUri(), "https://u:p@h:8443/a?b");
  EXPECT_EQ(copy.UrlType(), utHTTPS);
  EXPECT_EQ(copy.Host(), "h");
  EXPECT_EQ(copy.UserName(), "u");
  EXPECT_EQ(copy.Password(), "p");
  EXPECT_EQ(copy.Urlpath(), "/a");
  EXPECT_EQ(copy.Extra(), "?b");
  EXPECT_EQ(copy.Port(), 8443);
  EXPECT_FALSE(copy.OnUrlParsing());
  EXPECT_EQ(calls, 1);
}

TEST(NormalizeUrlText, TrimsAndEncodesSpaces) {
  EXPECT_EQ(NormalizeUrlText(" \t\r\nhttp://h/a b  c\x01 \n"), "http://h/a%20b%20%20c");
  EXPECT_EQ(NormalizeUrlText(" \x1f "), "");
  EXPECT_EQ(NormalizeUrlText("/\xc3\xa9 x"), "/\xc3\xa9%20x");
}

TEST(UrlParser, PasswordIsLeftOutOfTheUrlTextAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://anna:secret@host/data.bin", "ftp://anna@host/data.bin"},
      {"http://u:p@ss@host:8080/a?b=c:d@e", "http://u@host:8080/a?b=c:d@e"},
      {"http://u:@host/", "http://u@host/"},
      {"http://user@host:21/x", "http://user@host:21/x"},
      {"http://host:8080/a@b", "http://host:8080/a@b"},
      {"host/x?y=a:b@c", "host/x?y=a:b@c"},
      {"u:pw@host/x", "u@host/x"},
  };
  for (const auto& [url, stored] : cases) EXPECT_EQ(UrlWithoutPassword(url), stored) << url;
}

TEST(UrlParser, CredentialsAreLeftOutOfTheUrlTextAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://anna:secret@host/data.bin", "ftp://host/data.bin"},
      {"http://u:p@ss@host:8080/a?b=c:d@e", "http://host:8080/a?b=c:d@e"},
      {"http://user@host:21/x", "http://host:21/x"},
      {"http://host:8080/a@b", "http://host:8080/a@b"},
      {"https://u:p@host", "https://host"},
      {"host/x?y=a:b@c", "host/x?y=a:b@c"},
      {"u:pw@host/x", "host/x"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(UrlWithoutCredentials(url), shown) << url;
}

// One key per server: the scheme's default port and the host's case or a user name do not
// make another server; another scheme or port does.
TEST(UrlParser, ServerKeyNamesTheServerAlone) {
  const std::string key = ServerKeyOf("http://Example.org/a");
  EXPECT_FALSE(key.empty());
  for (const char* same : {"http://example.org:80/b?c", "http://user:pw@EXAMPLE.org/"}) {
    EXPECT_EQ(ServerKeyOf(same), key) << same;
  }
  for (const char* other : {"https://example.org/a", "http://example.org:8080/a",
                            "ftp://example.org/a", "http://example.net/a"}) {
    EXPECT_NE(ServerKeyOf(other), key) << other;
  }
  TclUrlType type = utUnknown;
  EXPECT_FALSE(ServerKeyOf("https://example.org/a", &type).empty());
  EXPECT_EQ(type, utHTTPS);
  EXPECT_EQ(ServerKeyOf("", &type), "");
  EXPECT_EQ(type, utUnknown);
}
