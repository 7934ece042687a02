/*
 * Checks the date-time helpers, where a TDateTime is a double counting days from 0.0 with the
 * fraction of a day as the time of day. Every test runs through the DateTimeTest fixture, which
 * pins TZ to UTC and restores the previous zone afterwards, so conversions through the local clock
 * give fixed results.
 */
#include "platform/rtl/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/rtl/exception.h"

namespace {

// Runs a test body under a fixed time zone and restores the previous one.
class DateTimeTest : public ::testing::Test {
 protected:
  // Changing TZ has no effect on localtime and mktime until tzset rereads it, so both steps always
  // go together.
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    // An unset TZ and a set one differ, so whether it existed is saved separately from its text
    // for TearDown to restore.
    const char* old = getenv("TZ");
    FHadZone = old != nullptr;
    if (old) FOldZone = old;
    SetZone("UTC");
  }
  void TearDown() override {
    if (FHadZone)
      setenv("TZ", FOldZone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool FHadZone = false;
  std::string FOldZone;
};

}  // namespace

TEST_F(DateTimeTest, EncodeAndDecodeKnownDates) {
  struct {
    WORD y, m, d, h, n, s, ms;
    double value;
  } const cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},       {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {1970, 1, 1, 0, 0, 0, 0, 25569.0},     {2000, 2, 29, 18, 0, 0, 0, 36585.75},
      {1899, 12, 29, 6, 0, 0, 0, -1.25},  // before the epoch the time still counts forward
      {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  // Each case is checked both ways: the fields must encode to the value exactly, and decoding must
  // return every field. For example, 36585.75 is day 36585 plus three quarters of a day, which
  // decodes to 18:00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms), c.value);
    WORD y, m, d, h, n, s, ms;
    DecodeDateTime(c.value, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array<WORD, 7>{y, m, d, h, n, s, ms}),
              (std::array<WORD, 7>{c.y, c.m, c.d, c.h, c.n, c.s, c.ms}));
  }
}

TEST_F(DateTimeTest, InvalidFieldsAreRefused) {
  // The Try forms must leave out untouched on failure, which is why it starts at 42 and is checked
  // after all five refusals.
  TDateTime out = 42;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, out));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, out));
  EXPECT_EQ(out, 42);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(SystemTimeToDateTime(SYSTEMTIME{2024, 1, 0, 1, 25, 0, 0, 0}), EConvertError);
  WORD y = 1, m = 1, d = 1;
  // NaN, or a day count far past the largest supported one, decodes to year 0 instead of throwing.
  DecodeDate(NAN, y, m, d);
  EXPECT_EQ(y, 0);
  DecodeDate(1e9, y, m, d);
  EXPECT_EQ(y, 0);
}

TEST_F(DateTimeTest, TimeJustBeforeMidnightRoundsIntoTheNextDay) {
  // 0.9999999999 of a day is under a millisecond short of midnight, so rounding to milliseconds
  // gives the next day. DayOfWeek counts Sunday as 1, while SYSTEMTIME counts Sunday as 0.
  const TDateTime almost = EncodeDate(2024, 3, 7) + 0.9999999999;
  EXPECT_EQ(DateTimeToStr(almost), "2024-03-08 00:00:00");
  EXPECT_EQ(DayOfWeek(almost), 6);  // Friday
  SYSTEMTIME st{};
  DateTimeToSystemTime(EncodeDate(2024, 3, 7), st);
  EXPECT_EQ(st.wDayOfWeek, 4);  // Thursday
}

TEST_F(DateTimeTest, FormatsAreFixed) {
  // The 600 ms do not carry into the seconds, because the text formats drop milliseconds.
  const TDateTime v = EncodeDateTime(2024, 3, 7, 9, 5, 0, 600);
  EXPECT_EQ(DateToStr(v), "2024-03-07");
  EXPECT_EQ(TimeToStr(v), "09:05:00");
  EXPECT_EQ(DateTimeToStr(v), "2024-03-07 09:05:00");
}

TEST_F(DateTimeTest, ClockConversionsFollowTheLocalZone) {
  // The POSIX rule is one hour ahead of UTC, with summer time from the last Sunday of March to the
  // last Sunday of October. The July instant therefore reads two hours later than UTC and the
  // January one reads one hour later.
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");  // Central Europe, no zone database needed
  // 2024-07-01 12:00:00 UTC is 14:00 summer time in Berlin; 2024-01-01 00:00 UTC is 01:00.
  EXPECT_EQ(DateTimeToStr(TimeTToDateTime(1719835200)), "2024-07-01 14:00:00");
  EXPECT_EQ(DateTimeToStr(TimeTToDateTime(1704067200)), "2024-01-01 01:00:00");
  EXPECT_EQ(DateTimeToTimeT(EncodeDateTime(2024, 7, 1, 14, 0, 0, 0)), 1719835200);

  const timespec ts{1719835200, 250000000};
  const timespec back = DateTimeToTimeSpec(TimeSpecToDateTime(ts));
  EXPECT_EQ(back.tv_sec, ts.tv_sec);
  EXPECT_EQ(back.tv_nsec, ts.tv_nsec);

  const FILETIME ft = DateTimeToFileTime(EncodeDateTime(2024, 1, 1, 1, 0, 0, 0));
  // A FILETIME counts 100-nanosecond ticks from an epoch 11644473600 seconds before the Unix
  // epoch. The local 01:00 here is the UTC midnight time_t, plus that offset, times 10^7.
  EXPECT_EQ(FileTimeToUInt64(ft), (1704067200ULL + 11644473600ULL) * 10000000ULL);
  EXPECT_EQ(DateTimeToStr(FileTimeToDateTime(ft)), "2024-01-01 01:00:00");
}

TEST_F(DateTimeTest, NowAgreesWithTheSystemClock) {
  const TDateTime now = Now();
  // Now and time may straddle a second boundary, so two seconds' worth of day fraction is allowed
  // between them.
  const time_t t = time(nullptr);
  EXPECT_NEAR(now, TimeTToDateTime(t), 2.0 / SecsPerDay);
  EXPECT_EQ(Date(), std::trunc(now));
}
