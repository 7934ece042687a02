/*
 * Checks the percent-encoding helpers: hex digit values in either case and -1 for anything else,
 * escapes written as % plus two uppercase digits, and PercentDecode under each TPercentDecoding
 * rule.
 */
#include "platform/rtl/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(PercentEncoding, HexDigitsOfEitherCase) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(HexDigitValue(c), -1) << c;
  std::string out;
  for (unsigned char byte : {0x00, 0x2F, 0xAB, 0xFF}) AppendPercentEscape(out, byte);
  EXPECT_EQ(out, "%00%2F%AB%FF");
}

TEST(PercentEncoding, DecodesUnderEachRule) {
  struct Case {
    std::string text;
    TPercentDecoding rules;
    std::optional<std::string> expected;
  };
  const TPercentDecoding strict{.RefuseMalformed = true};
  const TPercentDecoding keepNul{.KeepEncodedNul = true};
  // By default, a % without two hex digits after it is copied as is. RefuseMalformed makes that
  // case return no result, and KeepEncodedNul leaves %00 encoded. A decoded NUL is still accepted
  // under the strict rule.
  const Case cases[] = {
      {"a%20b%2fc%C3%A9", {}, std::string("a b/c\xC3\xA9")},
      {"100%", {}, std::string("100%")},
      {"%4", {}, std::string("%4")},
      {"%%41%zz", {}, std::string("%A%zz")},
      {"%00", {}, std::string(1, '\0')},
      {"%00%41", keepNul, std::string("%00A")},
      {"%41%42", strict, std::string("AB")},
      {"%4", strict, std::nullopt},
      {"a%zz", strict, std::nullopt},
      {"%00", strict, std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PercentDecode(c.text, c.rules), c.expected);
  }
}
