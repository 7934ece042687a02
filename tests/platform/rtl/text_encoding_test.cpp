/*
 * Checks the UTF-8 validator and the converters between UTF-8, UTF-16 and Windows-1252, which
 * replace broken input with U+FFFD instead of failing.
 */
#include "platform/rtl/text_encoding.h"

#include <gtest/gtest.h>

TEST(TextEncoding, Utf8ValidityRejectsMalformedSequences) {
  struct {
    std::string bytes;
    bool valid;
  } const cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
      {"\xC3", false},                                 // cut short
      {"\xC0\xAF", false},                             // overlong '/'
      {"\xED\xA0\x80", false},                         // a surrogate
      {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
      {"\x80", false},                                 // stray continuation
      {"\xE9", false},                                 // Windows-1252 'é'
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE prints the case's bytes with any failure, so the failing row can be told apart.
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
  }
}

TEST(TextEncoding, ConversionsNeverFailAndReplaceWhatIsBroken) {
  EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");  // lone surrogate
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80\xFF"), (std::u16string{0xD83D, 0xDE00, 0xFFFD}));
  // 0x81 has no Windows-1252 character and passes through as U+0081, while 0x80, 0x9F and 0xFF map
  // to their Windows-1252 characters.
  EXPECT_EQ(Windows1252ToUtf8("\x80\x81\x9F\xFF"), "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xBF");
  EXPECT_EQ(Windows1252ToChar16(0x93), u'\u201C');
  EXPECT_EQ(Windows1252ToChar16('\t'), u'\t');
  // A leading UTF-8 byte order mark is dropped and the invalid 0xFF byte becomes U+FFFD.
  EXPECT_EQ(DecodeTextBytes("\xEF\xBB\xBF"
                            "a\xFF"),
            "a\xEF\xBF\xBD");
}
