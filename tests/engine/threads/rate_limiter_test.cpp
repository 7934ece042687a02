#include "engine/threads/rate_limiter.h"

#include <gtest/gtest.h>

TEST(RateLimiter, WithoutARateNothingWaits) {
  TclRateLimiter limiter;
  EXPECT_EQ(limiter.Consume(1 << 30), 0);
  EXPECT_EQ(limiter.ReadCap(), 0);
  limiter.SetRate(-5);
  EXPECT_EQ(limiter.Rate(), 0);
}

TEST(RateLimiter, BytesBookedOneAfterAnotherAddUpTheirPauses) {
  TclRateLimiter limiter;
  limiter.SetRate(10000);  // 10 000 bytes per second: 1000 bytes are 100 ms
  EXPECT_EQ(limiter.ReadCap(), 1024);
  // The first tenth of a second may be spent at once; what follows waits its turn, whichever
  // thread books it.
  EXPECT_EQ(limiter.Consume(1000), 0);
  const int second = limiter.Consume(1000);
  const int third = limiter.Consume(1000);
  EXPECT_GT(second, 50);
  EXPECT_LE(second, 100);
  EXPECT_GT(third, second + 50);
  EXPECT_LE(third, 200);
  // Lifting the limit ends every pause at once.
  limiter.SetRate(0);
  EXPECT_EQ(limiter.Consume(1000), 0);
}

// A job sets its limit again when its data phase starts: what the facts request booked before
// still counts, while a new rate starts a new account.
TEST(RateLimiter, SettingTheSameRateAgainKeepsWhatIsBooked) {
  TclRateLimiter limiter;
  limiter.SetRate(10000);
  EXPECT_EQ(limiter.Consume(1000), 0);
  EXPECT_GT(limiter.Consume(1000), 50);
  limiter.SetRate(10000);
  EXPECT_GT(limiter.Consume(1000), 0);
  limiter.SetRate(20000);
  EXPECT_EQ(limiter.Consume(1000), 0);
}
