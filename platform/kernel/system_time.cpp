/*
 * Converts between broken-down calendar records (SYSTEMTIME), 100-nanosecond tick counts since
 * 1601-01-01 (FILETIME) and the C library's seconds and timespec. Every conversion goes through a
 * day count from 1970-01-01 from DaysFromCivil or CivilFromDays, shifted by kEpochDelta seconds
 * onto the 1601 origin. Local time is a whole-second offset from localtime_r's tm_gmtoff at a UTC
 * second. The BOOL functions check pointers and ranges and set the last error on failure, while
 * GetSystemTime and GetLocalTime read the realtime clock and chain these conversions.
 */
#include "platform/kernel/system_time.h"

#include <chrono>

#include "platform/kernel/last_error.h"

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDelta = 11644473600LL;
// One tick is 100 nanoseconds, so a second holds ten million ticks.
constexpr std::int64_t kTicksPerSecond = 10000000LL;

// Offset of local time from UTC, in seconds, at the given UTC second.
long LocalOffsetAt(time_t utc) {
  // tm_gmtoff is seconds east of UTC under the process's TZ, daylight saving included, for that
  // very instant.
  tm local{};
  localtime_r(&utc, &local);
  return local.tm_gmtoff;
}

}  // namespace

// Days from 1970-01-01 to a civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and the leap
  // day falls last.
  y -= m <= 2;
  // Floors the division so negative years land in the era below, keeping yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March 1 gives 0, and January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 146097 days (400*365 + 97 leap days). For 1970-01-01: y=1969, era=4, yoe=369,
  // doy=306, doe=135080, and 4*146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: z=0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1 of
// month 1 of 1969+1 = 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so that the last day of each 4-, 100- and 400-year cycle still divides
  // into the right year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp 0..9 are March..December and 10..11 are January..February of the next civil year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Expects m in 1..12, which SystemTimeToFileTime checks before calling.
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

std::uint64_t FileTimeToUInt64(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME UInt64ToFileTime(std::uint64_t value) {
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  // wDayOfWeek is neither read nor checked; the day is checked against the month's real length, so
  // February 29 passes only in leap years.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  // For 1601-01-01 00:00:00, days is -134774 and seconds is -11644473600, so ticks comes out 0.
  std::int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  std::int64_t ticks = (seconds + kEpochDelta) * kTicksPerSecond +
                       static_cast<std::int64_t>(st->wMilliseconds) * 10000;
  *ft = UInt64ToFileTime(static_cast<std::uint64_t>(ticks));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::uint64_t ticks = FileTimeToUInt64(*ft);
  // A value with the top bit set would go negative as int64, so it is refused.
  if (ticks >= 0x8000000000000000ULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t totalSeconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochDelta;
  // Floor division so earlier instants keep rest in 0..86399: totalSeconds -1 gives days -1 and
  // rest 86399, that is 23:59:59 on 1969-12-31.
  std::int64_t days = totalSeconds >= 0 ? totalSeconds / 86400 : (totalSeconds - 86399) / 86400;
  std::int64_t rest = totalSeconds - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // days % 7 is negative for negative days; adding 11 keeps the sum positive, so days -1 gives 10
  // % 7 = 3 (Wednesday).
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(rest / 3600);
  st->wMinute = static_cast<WORD>(rest / 60 % 60);
  st->wSecond = static_cast<WORD>(rest % 60);
  // Ticks below one second, truncated to milliseconds.
  st->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t ticks = static_cast<std::int64_t>(FileTimeToUInt64(*utc));
  // The offset is looked up at the UTC second being converted, so daylight saving follows that
  // date, not today.
  time_t unixSeconds = static_cast<time_t>(ticks / kTicksPerSecond - kEpochDelta);
  ticks += static_cast<std::int64_t>(LocalOffsetAt(unixSeconds)) * kTicksPerSecond;
  // A negative result lies before 1601 and cannot be stored.
  if (ticks < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = UInt64ToFileTime(static_cast<std::uint64_t>(ticks));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!local || !utc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t ticks = static_cast<std::int64_t>(FileTimeToUInt64(*local));
  time_t guess = static_cast<time_t>(ticks / kTicksPerSecond - kEpochDelta);
  // The offset that applies is the one at the UTC instant; two rounds settle it near a
  // daylight-saving change.
  long offset = LocalOffsetAt(guess);
  offset = LocalOffsetAt(guess - offset);
  // An offset of 3600 (one hour east) subtracts 36,000,000,000 ticks.
  ticks -= static_cast<std::int64_t>(offset) * kTicksPerSecond;
  if (ticks < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *utc = UInt64ToFileTime(static_cast<std::uint64_t>(ticks));
  return TRUE;
}

FILETIME TimeSpecToFileTime(const timespec& ts) {
  std::int64_t ticks =
      (static_cast<std::int64_t>(ts.tv_sec) + kEpochDelta) * kTicksPerSecond + ts.tv_nsec / 100;
  // Instants before 1601 are clamped to tick 0.
  return UInt64ToFileTime(static_cast<std::uint64_t>(ticks < 0 ? 0 : ticks));
}

timespec FileTimeToTimeSpec(const FILETIME& ft) {
  std::int64_t ticks = static_cast<std::int64_t>(FileTimeToUInt64(ft));
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond - kEpochDelta);
  // The remainder in ticks, times 100, gives nanoseconds 0..999999900.
  ts.tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100);
  return ts;
}

void GetSystemTime(SYSTEMTIME* st) {
  timespec ts{};
  // CLOCK_REALTIME is the wall clock, so setting the system time moves the results.
  clock_gettime(CLOCK_REALTIME, &ts);
  FILETIME ft = TimeSpecToFileTime(ts);
  FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  FILETIME utc = TimeSpecToFileTime(ts), local{};
  // Converts the UTC ticks to local ticks before breaking them down.
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, st);
}
