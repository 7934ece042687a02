// Speed limits on the range thread: every read of body data is booked on the limits it is
// given - a range's blocks, the bytes an FTP transfer skips to reach its range, and the body
// the facts request reads of a small resource. Each case checks a lower bound on the time the
// bytes took that the rate implies (never an upper bound on speed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/threads/download_threader.h"
#include "engine/threads/rate_limiter.h"
#include "threader_test_util.h"

namespace {

using namespace test_servers;
using namespace threader_test;

// A limit grants a tenth of a second's budget at once, and one read of at most ReadCap bytes
// may be booked before the pause it costs.
void ExpectKeptToTheRate(std::int64_t ABytes, std::int64_t ARate,
                         std::chrono::steady_clock::duration AElapsed) {
  const double seconds = std::chrono::duration<double>(AElapsed).count();
  const double allowed = static_cast<double>(ARate) * (seconds + 0.1) + 1024;
  EXPECT_LE(static_cast<double>(ABytes), allowed)
      << ABytes << " bytes in " << seconds << " s at " << ARate << " bytes per second";
}

struct TLimits {
  TclRateLimiter Job, Overall;
  // Sets ARate on the job's limit or on the overall one.
  TLimits(std::int64_t ARate, bool AOverall) { (AOverall ? Overall : Job).SetRate(ARate); }
};

}  // namespace

// The facts request reads the body of a small resource; under a limit it reads only what the
// limit lets through in its moment, and the data phase fetches the rest.
TEST(DownloadSpeedLimit, TheBodyTheFactsRequestReadsIsBookedOnTheLimits) {
  PrepareEnvironment();
  const std::int64_t size = 60000, rate = 10000;
  for (const bool overall : {false, true}) {
    SCOPED_TRACE(overall ? "overall limit" : "job limit");
    TLimits limits(rate, overall);
    TclDownLoadThreader thread(Scripted().Url("/prefetch.bin", Reply().Size(size)), nullptr, true);
    QuickSettings(thread);
    thread.SetPrefetchLimit(size);
    thread.SetRateLimiters(&limits.Job, &limits.Overall);
    const auto started = std::chrono::steady_clock::now();
    RunToEnd(thread);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    const std::string& data = thread.PrefetchedData();
    ASSERT_FALSE(data.empty());
    EXPECT_LT(static_cast<std::int64_t>(data.size()), size);
    EXPECT_TRUE(data == ContentBytes(size, 0, data.size()));
    ExpectKeptToTheRate(static_cast<std::int64_t>(data.size()), rate, elapsed);
  }
}

// An FTP transfer starts at the file's first byte: the bytes before the range cross the link
// too and count against the limit.
TEST(DownloadSpeedLimit, TheBytesAnFtpRangeSkipsAreBookedOnTheLimits) {
  PrepareEnvironment();
  const std::int64_t size = 12000, pos = 8000, length = 2000, rate = 20000;
  Ftp().AddFile("limit/skip.bin", size);
  for (const bool overall : {false, true}) {
    SCOPED_TRACE(overall ? "overall limit" : "job limit");
    TLimits limits(rate, overall);
    TMemoryStream stream;
    stream.SetSize(size);
    TclResourceInfo info;
    info.SetSize(size);
    TclDownLoadThreader thread(Ftp().UrlWithLogin("/limit/skip.bin"), &stream, false);
    QuickSettings(thread);
    thread.SetPassiveFTPMode(true);
    thread.SetResourceInfo(&info);
    thread.SetResourcePos(pos);
    thread.SetBytesToProceed(length);
    thread.SetRateLimiters(&limits.Job, &limits.Overall);
    const auto started = std::chrono::steady_clock::now();
    RunToEnd(thread);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stream.Memory()) + pos, length) ==
                ContentBytes(size, pos, length));
    ExpectKeptToTheRate(pos + length, rate, elapsed);
  }
}
