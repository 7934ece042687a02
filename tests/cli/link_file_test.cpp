#include "cli/link_file.h"

#include <gtest/gtest.h>

TEST(CliLinkFile, IndentedOptionLinesBelongToTheLinkAboveOnly) {
  const std::string text =
      "  out=orphan.bin\n"  // no link above: skipped
      "http://h/a.bin\n"
      "  out=first.bin\n"
      "\tdir=sub\n"
      "  header=X-Token: abc\n"
      "  referer=http://h/page\n"
      "  colour=blue\n"      // unknown: skipped, never applied
      "  header=no colon\n"  // bad value: skipped
      "not a link at all\n"
      "  out=wrong.bin\n"         // belongs to the skipped line: skipped
      "  http://h/b.bin?x=1  \n"  // indented, but a link: as before
      "ftp://h/c.bin\r\n"
      "  out = spaced.bin \r\n"
      "  checksum=MD5=0123456789abcdef0123456789ABCDEF\n"
      "  checksum=md5=0123\n";
  std::vector<std::string> notes;
  const auto links = ReadLinkText(text, "list", notes);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].Url, "http://h/a.bin");
  EXPECT_EQ(links[0].OutName, "first.bin");
  EXPECT_EQ(links[0].Folder, "sub");
  EXPECT_EQ(links[0].Headers, (std::vector<std::string>{"X-Token: abc", "Referer: http://h/page"}));
  EXPECT_EQ(links[1].Url, "http://h/b.bin?x=1");
  EXPECT_EQ(links[1].OutName, "");
  EXPECT_TRUE(links[1].Headers.empty());
  EXPECT_EQ(links[2].OutName, "spaced.bin");
  EXPECT_EQ(links[2].Source, "list:12");
  EXPECT_EQ(links[2].Checksum, "MD5=0123456789abcdef0123456789ABCDEF");

  const std::vector<std::string> expected = {
      "list:1: option line without a link above it, skipped",
      "list:7: unknown option \"colour\" (out, dir, header, referer and checksum are known); "
      "skipped",
      "list:8: header= needs a header line \"Name: value\"; skipped",
      "list:9: not a link, skipped",
      "list:10: option line without a link above it, skipped",
      "list:15: checksum= md5 checksums have 32 hex digits, not 4; skipped",
  };
  EXPECT_EQ(notes, expected);
}
