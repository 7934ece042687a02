/*
 * Tests conversions between SYSTEMTIME records and FILETIME ticks of 100 ns counted from 1601:
 * exact tick counts for known dates with a round trip back, rejection of impossible records, and
 * UTC-to-local conversion under a TZ that TzGuard sets for the test's duration.
 */
#include "platform/kernel/system_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct TzGuard {
  // setenv alone does not change the C library's zone; tzset rereads TZ, both here and after the
  // destructor unsets it.
  explicit TzGuard(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzGuard() {
    unsetenv("TZ");
    tzset();
  }
};

}  // namespace

TEST(SystemTime, RoundTripsThroughFileTime) {
  struct Case {
    SYSTEMTIME st;
    std::uint64_t ticks;
  };
  // Fields run year, month, day of week, day, hour, minute, second, milliseconds; 1601-01-01 is
  // tick 0, and the 2000 case is the leap day at 12:30:15.250.
  const Case cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
      {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ULL},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(FileTimeToUInt64(ft), c.ticks);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
  }
}

TEST(SystemTime, RejectsRecordsOutOfRange) {
  SYSTEMTIME bad[] = {
      {2001, 2, 0, 29, 0, 0, 0, 0}, {1600, 1, 0, 1, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0}};
  for (auto& st : bad) {
    FILETIME ft{};
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
  }
}

TEST(SystemTime, LocalConversionFollowsTheTimeZone) {
  // POSIX zone string: one hour ahead of UTC, and two hours in summer time from the last Sunday of
  // March to the last Sunday of October at 03:00.
  TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
  SYSTEMTIME winter{2024, 1, 0, 15, 12, 0, 0, 0}, summer{2024, 7, 0, 15, 12, 0, 0, 0};
  for (auto [st, hours] : {std::pair{winter, 1}, std::pair{summer, 2}}) {
    FILETIME utc{}, local{}, back{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // 36000000000 ticks of 100 ns make one hour, so January differs by one hour and July by two.
    EXPECT_EQ(FileTimeToUInt64(local) - FileTimeToUInt64(utc), hours * 36000000000ULL);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    // Converting back must give the exact UTC ticks.
    EXPECT_EQ(FileTimeToUInt64(back), FileTimeToUInt64(utc));
  }
}
