#include "cli/json_events.h"

#include <gtest/gtest.h>

TEST(CliJson, StringsAreValidJsonWhateverTheBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnew\nline\r", "\"tab\\tnew\\nline\\u000d\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad\xFF", "\"bad\\ufffd\""},                        // not UTF-8 at all
      {"cut\xC3", "\"cut\\ufffd\""},                        // a sequence cut short
      {"long\xC0\xAF", "\"long\\ufffd\\ufffd\""},           // an overlong "/"
      {"sur\xED\xA0\x80", "\"sur\\ufffd\\ufffd\\ufffd\""},  // a surrogate
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(CliJsonString(text), json) << text;
}

TEST(CliJson, LineHoldsTheEventTheJobAndTheFields) {
  EXPECT_EQ(TCliJsonLine("done", 3)
                .Add("path", "/a b")
                .Add("size", std::int64_t{1} << 40)
                .Add("speed", 1.5)
                .Add("ranges", true)
                .Text(),
            "{\"event\":\"done\",\"job\":3,\"path\":\"/a b\",\"size\":1099511627776,"
            "\"speed\":1.5,\"ranges\":true}");
}
