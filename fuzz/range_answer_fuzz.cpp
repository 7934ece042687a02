// Fuzz target for the answer to a range request: the input is the response's header lines
// (one per input line). Content-Range and ETag are read as the range thread reads them.
// Checked beyond memory safety: a header value never keeps blanks or line ends around it, a
// Content-Range reads as "not given" or as positions that are not negative, a well-formed
// "bytes FIRST-LAST/SIZE" made from numbers taken from the input reads back those numbers,
// a Retry-After never reads as a negative wait, and a number of seconds reads back.
#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/threads/range_answer.h"
#include "platform/rtl/string_list.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool IsTrimmed(const std::string& AValue) {
  if (AValue.empty()) return true;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return !blank(AValue.front()) && !blank(AValue.back());
}

std::uint64_t TakeNumber(const std::uint8_t*& AData, std::size_t& ASize) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8 && ASize > 0; ++i, ++AData, --ASize) value = value << 8 | *AData;
  return value >> 1;  // 63 bits: every value fits a signed 64-bit position
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TStringList headers;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      headers.Add(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  headers.Add(line);

  const std::string range = HeaderValue(headers, "content-range:");
  const std::string etag = HeaderValue(headers, "etag:");
  Check(IsTrimmed(range) && IsTrimmed(etag), "header values are trimmed");
  const TContentRange parsed = ParseContentRange(range);
  Check(parsed.First >= -1 && parsed.Size >= -1, "positions not negative");
  if (parsed.First >= 0)
    Check(range.size() >= 5 && strncasecmp(range.c_str(), "bytes", 5) == 0, "a bytes range");
  IsWeakETag(etag);
  const std::int64_t after = RetryAfterMs(HeaderValue(headers, "retry-after:"), 1700000000);
  Check(after >= -1, "a wait is not negative");

  const std::uint64_t first = TakeNumber(data, size), total = TakeNumber(data, size);
  char text[96];
  std::snprintf(text, sizeof text, "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, first, total, total);
  const TContentRange made = ParseContentRange(text);
  Check(made.First == static_cast<std::int64_t>(first), "first position reads back");
  Check(made.Size == static_cast<std::int64_t>(total), "size reads back");
  Check(made.Last == (total >= first ? static_cast<std::int64_t>(total) : -1), "last reads back");
  Check(parsed.Last == -1 || parsed.Last >= parsed.First, "last not below first");
  const std::uint64_t seconds = first % 1000000000000ULL;
  std::snprintf(text, sizeof text, "%" PRIu64, seconds);
  Check(RetryAfterMs(text, 0) == static_cast<std::int64_t>(seconds) * 1000, "seconds read back");
  return 0;
}
