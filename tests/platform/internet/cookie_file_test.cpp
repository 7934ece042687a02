// The cookies.txt reader and writer, and cookies taken into the store: which lines are
// cookies, which are skipped and why, and where the store sends what it imported.
#include "platform/internet/cookie_file.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/internet/wininet.h"

namespace {

// Seconds on the cookie clock: a cookie whose expiry is at or before this is expired, while an
// expiry of 0 is a session cookie and is kept.
constexpr std::int64_t Now = 1700000000;

struct TLineCase {
  const char* Line;
  const char* Reason;  // nullptr: the line is a cookie (or a comment when Cookie is empty)
  // Left empty when the line is a comment or blank, so that no record is expected.
  TCookieRecord Cookie;
};

TEST(CookieFile, EachLineIsACookieACommentOrSkippedWithItsReason) {
  const std::int64_t Max = std::numeric_limits<std::int64_t>::max();
  // The accepted rows show the normalising: the domain is lower-cased and its leading dot dropped,
  // "#HttpOnly_" sets HttpOnly, flags are read without regard to case, a fractional expiry is cut
  // to whole seconds, one too large for int64 is clamped to Max, and a trailing carriage return is
  // stripped.
  const TLineCase cases[] = {
      {".Example.ORG\tTRUE\t/\tFALSE\t0\tsid\tabc",
       nullptr,
       {"example.org", true, "/", false, false, 0, "sid", "abc"}},
      {"example.org\tfalse\t/shop\ttrue\t1800000000\tcart\t3 items",
       nullptr,
       {"example.org", false, "/shop", true, false, 1800000000, "cart", "3 items"}},
      {"#HttpOnly_.example.org\tTRUE\t/\tFALSE\t1800000000.5\tauth\t",
       nullptr,
       {"example.org", true, "/", false, true, 1800000000, "auth", ""}},
      {"host\tFALSE\t/\tFALSE\t99999999999999999999\tlong\tv\r",
       nullptr,
       {"host", false, "/", false, false, Max, "long", "v"}},
      {"# a comment\twith\ttabs", nullptr, {}},
      {"   ", nullptr, {}},
      {"example.org\tTRUE\t/\tFALSE\t0\tsid", "not seven tab-separated fields", {}},
      {"example.org\tTRUE\t/\tFALSE\t0\tsid\tv\textra", "not seven tab-separated fields", {}},
      {"example.org TRUE / FALSE 0 sid v", "not seven tab-separated fields", {}},
      {".\tTRUE\t/\tFALSE\t0\tsid\tv", "empty domain", {}},
      {"exa mple.org\tTRUE\t/\tFALSE\t0\tsid\tv", "invalid domain", {}},
      {"example.org\tyes\t/\tFALSE\t0\tsid\tv",
       "include-subdomains flag is neither TRUE nor FALSE",
       {}},
      {"example.org\tTRUE\tshop\tFALSE\t0\tsid\tv", "path does not start with /", {}},
      {"example.org\tTRUE\t/\t1\t0\tsid\tv", "secure flag is neither TRUE nor FALSE", {}},
      {"example.org\tTRUE\t/\tFALSE\t-1\tsid\tv", "expiry is not a number of seconds", {}},
      {"example.org\tTRUE\t/\tFALSE\tsoon\tsid\tv", "expiry is not a number of seconds", {}},
      {"example.org\tTRUE\t/\tFALSE\t0\t\tv", "empty name", {}},
      {"example.org\tTRUE\t/\tFALSE\t0\ta=b\tv", "invalid name", {}},
      {"example.org\tTRUE\t/\tFALSE\t0\tsid\tv;admin=1", "invalid value", {}},
  };
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const TCookieFileParse parse = ParseCookieFile(std::string("\n") + c.Line + "\n", Now);
    if (c.Reason) {
      ASSERT_EQ(parse.Warnings.size(), 1u);
      EXPECT_EQ(parse.Warnings[0].Line, 2);
      EXPECT_EQ(parse.Warnings[0].Reason, c.Reason);
      EXPECT_TRUE(parse.Cookies.empty());
    } else {
      EXPECT_TRUE(parse.Warnings.empty());
      // A cookie line gives exactly one record; a comment or blank line gives none.
      ASSERT_EQ(parse.Cookies.size(), c.Cookie.Name.empty() ? 0u : 1u);
      if (!parse.Cookies.empty()) EXPECT_EQ(parse.Cookies[0], c.Cookie);
    }
  }
}

TEST(CookieFile, ExpiredCookiesAreDroppedAndWrittenCookiesReadBackTheSame) {
  // Against Now the expiries 1600000000 and 1700000000 are both not later, so two are dropped and
  // counted in Expired, and only "next" at 1700000001 survives.
  const TCookieFileParse parse = ParseCookieFile(
      "a.org\tFALSE\t/\tFALSE\t1600000000\told\t1\n"
      "a.org\tFALSE\t/\tFALSE\t1700000000\tnow\t1\n"
      "a.org\tFALSE\t/\tFALSE\t1700000001\tnext\t1",
      Now);
  EXPECT_EQ(parse.Expired, 2);
  ASSERT_EQ(parse.Cookies.size(), 1u);
  EXPECT_EQ(parse.Cookies[0].Name, "next");

  const std::vector<TCookieRecord> cookies = {
      {"example.org", true, "/", false, true, 0, "sid", "a b"},
      {"shop.example.org", false, "/cart/", true, false, 1800000000, "c", ""},
  };
  const std::string text = FormatCookieFile(cookies);
  // IncludeSubdomains is written back as a leading dot and HttpOnly as the "#HttpOnly_" prefix,
  // and a value with a space is written unquoted.
  EXPECT_NE(text.find("#HttpOnly_.example.org\tTRUE\t/\tFALSE\t0\tsid\ta b\n"), std::string::npos);
  const TCookieFileParse again = ParseCookieFile(text, Now);
  EXPECT_TRUE(again.Warnings.empty());
  // Reading the formatted text must give the same records again, including the empty value of "c".
  EXPECT_EQ(again.Cookies, cookies);
}

// A first call with no buffer asks for the size, and a second fills the buffer; the string is then
// cut to the size the second call reports, and any failure reads as "".
std::string CookiesFor(const std::string& AUrl) {
  DWORD size = 0;
  if (!InternetGetCookieA(AUrl.c_str(), nullptr, nullptr, &size)) return "";
  std::string text(size, '\0');
  if (!InternetGetCookieA(AUrl.c_str(), nullptr, text.data(), &size)) return "";
  text.resize(size);
  return text;
}

TEST(CookieFile, ImportedCookiesGoOnlyWhereDomainPathAndSchemeMatch) {
  // "gone" expired long before now and so is never stored, and "ip" names an address with
  // IncludeSubdomains set.
  ImportInternetCookies({
      {"import.test", false, "/", false, false, 0, "host", "1"},
      {"import.test", true, "/", false, true, 0, "wide", "2"},
      {"import.test", false, "/docs", false, false, 0, "docs", "3"},
      {"import.test", false, "/", true, false, 0, "safe", "4"},
      {"import.test", false, "/", false, false, 1000, "gone", "5"},
      {"0.1", true, "/", false, false, 0, "ip", "6"},
  });
  EXPECT_EQ(CookiesFor("http://import.test/file"), "host=1; wide=2");
  // Cookies are joined with "; ", and the longer matching path comes first.
  EXPECT_EQ(CookiesFor("http://import.test/docs/a"), "docs=3; host=1; wide=2");
  // A path matches only at a "/" boundary, so "/docs" does not cover "/docsx".
  EXPECT_EQ(CookiesFor("http://import.test/docsx"), "host=1; wide=2");
  EXPECT_EQ(CookiesFor("https://import.test/"), "host=1; wide=2; safe=4");
  EXPECT_EQ(CookiesFor("http://sub.import.test/"), "wide=2");
  EXPECT_EQ(CookiesFor("http://notimport.test/"), "");
  // An address has no subdomains.
  EXPECT_EQ(CookiesFor("http://10.0.0.1/"), "");

  // Of the six imported, host, wide, docs and safe are stored under import.test, so four are
  // expected.
  int found = 0;
  for (const TCookieRecord& c : InternetCookies()) {
    if (c.Domain != "import.test") continue;
    ++found;
    EXPECT_NE(c.Name, "gone");
    if (c.Name == "wide") EXPECT_TRUE(c.HttpOnly && c.IncludeSubdomains);
  }
  EXPECT_EQ(found, 4);
}

}  // namespace
