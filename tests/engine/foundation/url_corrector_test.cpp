#include "engine/foundation/url_corrector.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/last_error.h"

TEST(UrlCorrector, LocalFileByUrl) {
  struct Case {
    const char *url, *folder, *expected;
  };
  const Case cases[] = {
      {"http://h/dir/f.zip", "/tmp/dl", "/tmp/dl/f.zip"},
      {"http://h/dir/f.zip", "/tmp/dl/", "/tmp/dl/f.zip"},
      {"http://h/dir/", "/tmp/dl", "/tmp/dl/"},
      {"http://h/f.zip", "", "f.zip"},
      {"http://h", "/d", "/d/"},
      // Escapes are decoded, with or without a query, unless the name would then leave the
      // folder, hold a control character or not be UTF-8.
      {"www.h.org/a%20b.zip?x=1#y", "/d", "/d/a b.zip"},
      {"http://h/a%20b.zip", "/d", "/d/a b.zip"},
      {"http://h/%C3%A9t%C3%A9.txt", "/d", "/d/\xC3\xA9t\xC3\xA9.txt"},
      {"http://h/a%2Fb", "/d", "/d/a%2Fb"},
      {"http://h/%2e%2e", "/d", "/d/%2e%2e"},
      {"http://h/a%0Ab", "/d", "/d/a%0Ab"},
      {"http://h/%FF.bin", "/d", "/d/%FF.bin"},
      {"ftp://h/a b.txt", "/d", "/d/a b.txt"},
      {"http://h:99999/f.zip", "/d", "/d"},  // cannot be parsed: the folder unchanged
      {"", "/d/", "/d/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TclUrlCorrector corrector;
    EXPECT_EQ(corrector.GetLocalFileByURL(c.url, c.folder), c.expected);
  }
}

TEST(UrlCorrector, UrlByLocalFileReplacesTheLastSegment) {
  struct Case {
    const char *url, *file, *expected, *path;
  };
  const Case cases[] = {
      {"http://h/dir/old.zip?x=1", "/home/u/new name.zip", "http://h/dir/new%20name.zip?x=1",
       "/dir/new name.zip"},
      {"http://h/dir/", "f.txt", "http://h/dir/f.txt", "/dir/f.txt"},
      {"ftp://u:p@h/a/b", "/x/", "ftp://u:p@h/a/", "/a/"},
      {"http://h", "f.txt", "http://h/f.txt", "f.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TclUrlCorrector corrector;
    EXPECT_EQ(corrector.GetURLByLocalFile(c.url, c.file), c.expected);
    EXPECT_EQ(corrector.Urlpath(), c.path);
  }
}

TEST(UrlCorrector, NewPathTooLongForItsBufferFailsCleanly) {
  TclUrlCorrector corrector;
  // "/" + 2000 + "/" + 46 chars: 2048, one more than the path buffer holds with its zero.
  const std::string url = "http://h/" + std::string(2000, 'd') + "/old.zip";
  EXPECT_EQ(corrector.GetURLByLocalFile(url, std::string(46, 'n')), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(corrector.Urlpath(), "");
  EXPECT_EQ(corrector.Host(), "");
  // 2047 chars fit the path buffer; only the rebuilt URL is then too long for its own.
  EXPECT_EQ(corrector.GetURLByLocalFile(url, std::string(45, 'n')), "");
  EXPECT_EQ(corrector.Urlpath().size(), 2047u);
  EXPECT_EQ(corrector.Host(), "h");
  // The replacement is over once the call returns.
  EXPECT_EQ(corrector.Parse("http://h/dir/keep.zip"), "http://h/dir/keep.zip");
}
