// JSON written as text: what the writer produces must parse back to the same values, whatever
// bytes a file name or an error text holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rpc/rpc_json_text.h"

namespace {

// Each input goes through AppendJsonString and back through nlohmann's parser, so a case holds
// only if the text is valid JSON and decodes to Out. Valid UTF-8 and control bytes, NUL included,
// come back unchanged. Every byte of an invalid sequence becomes a replacement character of its
// own, so the two-byte truncated tail gives two replacements and the three-byte surrogate gives
// three.
TEST(JsonText, StringsParseBackAndBytesThatAreNotUtf8BecomeReplacements) {
  struct TCase {
    const char* Name;
    std::string In;
    std::string Out;  // as parsed back
  };
  const TCase cases[] = {
      {"plain", "/home/u/file.bin", "/home/u/file.bin"},
      {"quote and backslash", "a\"b\\c", "a\"b\\c"},
      {"control bytes", std::string("a\nb\tc\x01\x1f", 8), std::string("a\nb\tc\x01\x1f", 8)},
      {"NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"Latin-1 byte", "caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
      {"truncated sequence at the end", "x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const TCase& c : cases) {
    std::string text;
    AppendJsonString(text, c.In);
    nlohmann::json parsed;
    // ASSERT ends the loop at the first text the parser rejects, printing the case name and the
    // raw text.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(text)) << c.Name << ": " << text;
    EXPECT_EQ(parsed.get<std::string>(), c.Out) << c.Name;
  }
}

// The writer places the commas itself between siblings at each nesting level: Raw text and an
// empty object each count as one array element.
TEST(JsonText, NestedObjectsAndArraysGetTheirCommas) {
  TJsonText out;
  out.BeginArray();
  for (int i = 0; i < 2; ++i) {
    out.BeginObject();
    out.Key("n");
    out.Decimal(i);
    out.Key("list");
    out.BeginArray();
    out.String("a");
    out.BeginObject();
    out.EndObject();
    out.Raw("[1,2]");
    out.EndArray();
    out.Key("neg");
    out.Decimal(-5);
    out.EndObject();
  }
  out.EndArray();
  // Decimal writes its number as a JSON string, which is why "n" is compared with "0" and "1" and
  // not with numbers.
  const auto parsed = nlohmann::json::parse(out.Text());
  const nlohmann::json one = {
      {"n", "0"}, {"list", {"a", nlohmann::json::object(), {1, 2}}}, {"neg", "0"}};
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0], one);
  EXPECT_EQ(parsed[1]["n"], "1");
}

}  // namespace
