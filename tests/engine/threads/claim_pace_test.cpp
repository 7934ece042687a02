// A range thread's recent speed: read over the window that ends now, so a connection that
// stalls or slows down shows it at once, and a new one is measured only from its first block.
#include "engine/threads/claim_pace.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::milliseconds;
using TClock = TClaimPace::TClock;

TEST(ClaimPaceTest, TheSpeedIsReadOverTheWindowThatEndsNow) {
  const TClock::time_point t0{};
  const auto at = [&](int AMs) { return t0 + milliseconds(AMs); };
  TClaimPace pace;
  TClock::duration span{};
  // Nothing claimed yet: no speed, nothing measured.
  EXPECT_EQ(pace.Rate(at(0), 0, milliseconds(2000), span), 0);
  EXPECT_EQ(span, TClock::duration::zero());

  // 1 MB/s for 3 s, a block every 50 ms (samples are kept 100 ms apart); the first block's
  // 50 000 bytes came before the first sample and do not count.
  for (int ms = 0; ms <= 3000; ms += 50) pace.Note(at(ms), 50000 + ms * 1000);
  std::int64_t claimed = 50000 + 3000 * 1000;
  EXPECT_NEAR(pace.Rate(at(3000), claimed, milliseconds(2000), span), 1e6, 1e3);
  EXPECT_EQ(span, milliseconds(2000));
  // Shortly after the start the window is as long as the data came.
  EXPECT_NEAR(pace.Rate(at(500), 50000 + 500 * 1000, milliseconds(2000), span), 1e6, 1e3);
  EXPECT_EQ(span, milliseconds(500));

  // Then the connection slows to 50 kB/s: within one window the speed reads as that.
  for (int ms = 3100; ms <= 5100; ms += 100) {
    claimed += 5000;
    pace.Note(at(ms), claimed);
  }
  EXPECT_NEAR(pace.Rate(at(5100), claimed, milliseconds(2000), span), 50000, 1000);
  // And stalls: two seconds later nothing came in the window.
  EXPECT_EQ(pace.Rate(at(7200), claimed, milliseconds(2000), span), 0);
  EXPECT_GE(span, milliseconds(2000));

  // A new run starts its measure afresh.
  pace.Reset();
  EXPECT_EQ(pace.Rate(at(8000), 0, milliseconds(2000), span), 0);
  EXPECT_EQ(span, TClock::duration::zero());
}

}  // namespace
