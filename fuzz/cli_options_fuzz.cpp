// Fuzz target for the command line's option parser. The input is split at zero bytes into
// arguments, as the kernel hands them to main.
// Checked beyond memory safety: parsing never throws, and every accepted number lies in the
// range the option's help promises (rates with their k/M/G suffixes included).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

template <typename T>
void CheckRange(const std::optional<T>& value, T low, T high, const char* what) {
  if (value) Check(*value >= low && *value <= high, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  TCliParseResult result;
  try {
    result = ParseCliOptions(args);
  } catch (...) {
    Check(false, "the parser does not throw");
  }
  if (!result.Error.empty()) return 0;
  const TCliOptions& o = result.Options;
  CheckRange(o.Threads, 1, 10, "threads 1..10");
  CheckRange(o.MaxJobs, 0, 1 << 30, "jobs not negative");
  CheckRange(o.TimeOutSec, 1, 1 << 30, "time-out positive");
  CheckRange(o.Tries, 1, 1 << 30, "tries positive");
  CheckRange(o.RetryWaitSec, 1, 1 << 30, "retry wait positive");
  CheckRange(o.BufferSize, 1, 1 << 30, "buffer size positive");
  CheckRange<std::int64_t>(o.LimitRate, 0, std::int64_t{1} << 50, "rate 0..2^50");
  CheckRange<std::int64_t>(o.MaxOverallRate, 0, std::int64_t{1} << 50, "overall rate 0..2^50");
  std::int64_t rate = -1;
  if (args.size() > 1 && ParseRateText(args[1], rate))
    Check(rate >= 0 && rate <= std::int64_t{1} << 50, "a parsed rate is 0..2^50");
  return 0;
}
