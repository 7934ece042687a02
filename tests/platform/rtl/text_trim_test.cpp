#include "platform/rtl/text_trim.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextTrim, BlanksAndControlsGoFromBothEndsOnly) {
  struct TCase {
    std::string Text;
    std::string Trimmed;
  };
  const TCase cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\x7f"
       "a\x01",
       "a"},
      {"a\tb", "a\tb"},                // blanks inside stay
      {"\xc3\xa9 ", "\xc3\xa9"},       // UTF-8 bytes are text
      {std::string("\0x\0", 3), "x"},  // NUL is a control character
  };
  for (const TCase& c : cases) EXPECT_EQ(TrimBlanks(c.Text), c.Trimmed) << c.Text;
}
