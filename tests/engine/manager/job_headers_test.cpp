#include "engine/manager/job_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/string_list.h"

namespace {

std::vector<std::string> Sent(const std::string& AHeaders, const std::string& AReferer) {
  TStringList lines;
  lines.Add("X-Prepared: 1");
  AddJobHeaders(AHeaders, AReferer, lines);
  std::vector<std::string> result;
  for (int i = 0; i < lines.Count(); ++i) result.push_back(lines.Strings(i));
  return result;
}

}  // namespace

// A job's stored text may come from an edited or damaged store: only what the header rule
// takes is sent, after the prepared request's lines, and nothing can cut the engine's ranges.
TEST(JobHeaders, OnlyValidLinesAreSentAfterThePreparedOnes) {
  EXPECT_EQ(Sent("X-A:  1 \r\n\r\nRange: bytes=0-\nIf-Range: x\nno colon\nX-B: 2", "https://r/"),
            (std::vector<std::string>{"X-Prepared: 1", "X-A: 1", "X-B: 2", "Referer: https://r/"}));
  EXPECT_EQ(Sent("", ""), (std::vector<std::string>{"X-Prepared: 1"}));
  EXPECT_EQ(Sent("", "https://r/\nX-Injected: 1"), (std::vector<std::string>{"X-Prepared: 1"}));
}

TEST(JobHeaders, BadLinesAreNamedAsTyped) {
  const TJobHeaderLines parsed = ParseJobHeaders("X-A: 1\nRange: bytes=0-\n  \nBad Name: v\r\n");
  EXPECT_EQ(parsed.Lines, (std::vector<std::string>{"X-A: 1"}));
  EXPECT_EQ(parsed.Bad, (std::vector<std::string>{"Range: bytes=0-", "Bad Name: v"}));
}
