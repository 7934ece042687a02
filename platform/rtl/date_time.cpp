/*
 * Converts between the double date-time scale and calendar fields, the system's UTC clocks and
 * fixed text forms. Every decode goes through Split, which range-checks a value and rounds its
 * time of day, and every value built from a day and a time goes through Compose, which applies the
 * sign rule for days before the epoch. Clock conversions shift by the process's UTC offset read
 * with localtime_r: UTC to local adds the offset at the UTC instant, and local to UTC finds the
 * offset in two rounds in LocalToUtc.
 */
#include "platform/rtl/date_time.h"

#include <cmath>
#include <cstdio>

#include "platform/kernel/system_time.h"
#include "platform/rtl/exception.h"

namespace {

constexpr std::int64_t kSecsPerDay = 86400;
constexpr std::int64_t kMSecsPerDay = 86400000;
// FILETIME ticks are 100 ns each.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kFileTimeEpochDelta = 11644473600LL;  // seconds 1601-01-01 .. 1970-01-01

// Day numbers of the date-time scale (0 = 1899-12-30) that decode to years 1..9999.
const std::int64_t kEpochDays = DaysFromCivil(1899, 12, 30);
const std::int64_t kMinDay = DaysFromCivil(1, 1, 1) - kEpochDays;
const std::int64_t kMaxDay = DaysFromCivil(9999, 12, 31) - kEpochDays;

// Division rounded toward negative infinity rather than toward zero: FloorDiv(-1, 86400) has q = 0
// and a nonzero remainder whose sign differs from the divisor's, so it gives -1, and a second
// before midnight belongs to the previous day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A day number and a fraction of the day as one value, with the sign rule for days before
// the epoch (the fraction is subtracted, so its magnitude stays the time of day).
TDateTime Compose(std::int64_t day, double fraction) {
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// Splits a value into its day number and the time of day in units of 1/unitsPerDay,
// rounded; a time that rounds up to a whole day carries into the next day. False for values
// outside years 1..9999 (and for NaN).
bool Split(TDateTime value, std::int64_t unitsPerDay, std::int64_t& day, std::int64_t& units) {
  // Written as a negated conjunction so that NaN, for which both comparisons are false, is
  // rejected; the bounds are open, so any value whose truncated day lies in kMinDay..kMaxDay
  // passes.
  if (!(value > static_cast<double>(kMinDay - 1) && value < static_cast<double>(kMaxDay + 1)))
    return false;
  // trunc rounds toward zero, so -1.25 gives day -1 and a magnitude of 0.25 as the time of day,
  // matching Compose's sign rule.
  const double whole = std::trunc(value);
  day = static_cast<std::int64_t>(whole);
  units = std::llround(std::fabs(value - whole) * static_cast<double>(unitsPerDay));
  // With milliseconds, a fraction of 0.99999999 rounds to 86400000 units, so the time becomes 0 of
  // the next day. The range is checked again afterwards because this carry can step past kMaxDay.
  if (units >= unitsPerDay) {
    units -= unitsPerDay;
    ++day;
  }
  return day >= kMinDay && day <= kMaxDay;
}

long LocalOffsetAt(time_t utc) {
  tm local{};
  localtime_r(&utc, &local);
  return local.tm_gmtoff;
}

// Local seconds since 1970-01-01 (plus nanoseconds) as a date-time.
TDateTime FromLocalSeconds(std::int64_t seconds, long nanoseconds) {
  // Example: seconds = -1 gives days = -1 and rest = 86399, so the result is day 25568 with a
  // fraction just under 1, the last second of 1969-12-31.
  const std::int64_t days = FloorDiv(seconds, kSecsPerDay);
  const std::int64_t rest = seconds - days * kSecsPerDay;
  const double fraction =
      (static_cast<double>(rest) + static_cast<double>(nanoseconds) / 1e9) / kSecsPerDay;
  return Compose(days + UnixDateDelta, fraction);
}

// A date-time as local seconds since 1970-01-01 and microseconds.
void ToLocalSeconds(TDateTime value, std::int64_t& seconds, long& microseconds) {
  constexpr std::int64_t kUSecsPerDay = kSecsPerDay * 1000000;
  std::int64_t day = 0, units = 0;
  if (!Split(value, kUSecsPerDay, day, units)) {
    // Out-of-range values clamp to midnight of the first or last representable day instead of
    // failing.
    day = value < 0 ? kMinDay : kMaxDay;
    units = 0;
  }
  // The units already hold the time of day: for -1.25, day -1 and 6 hours of units give (-1 -
  // 25569) * 86400 + 21600 seconds, which is 1899-12-29 06:00.
  seconds = (day - UnixDateDelta) * kSecsPerDay + units / 1000000;
  microseconds = static_cast<long>(units % 1000000);
}

std::int64_t LocalToUtc(std::int64_t local) {
  // The first guess is the offset at the local seconds read as if they were UTC.
  long offset = LocalOffsetAt(static_cast<time_t>(local));
  // The offset that applies is the one at the UTC instant; a second round settles it near a
  // daylight-saving change.
  offset = LocalOffsetAt(static_cast<time_t>(local - offset));
  return local - offset;
}

}  // namespace

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimeSpecToDateTime(ts);
}

// For any value from 1899-12-30 on, which is non-negative, trunc keeps the day and drops the time.
TDateTime Date() {
  return std::trunc(Now());
}

TDateTime Time() {
  const TDateTime now = Now();
  // Now is read once, so that the subtracted whole days and the remaining fraction come from the
  // same instant.
  return now - std::trunc(now);
}

// The result is written only after every check passes.
bool TryEncodeDate(WORD year, WORD month, WORD day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  result = static_cast<double>(DaysFromCivil(year, month, day) - kEpochDays);
  return true;
}

bool TryEncodeTime(WORD hour, WORD min, WORD sec, WORD msec, TDateTime& result) {
  if (hour > 23 || min > 59 || sec > 59 || msec > 999) return false;
  // Example: 12:00:00.000 gives 43200000 ms, which is 0.5 of a day; the 1000LL makes the
  // multiplication 64-bit.
  const std::int64_t ms = ((hour * 60 + min) * 60 + sec) * 1000LL + msec;
  result = static_cast<double>(ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(WORD year, WORD month, WORD day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError(FormatText("Invalid argument to date encode: %u-%u-%u", year, month, day));
  return result;
}

TDateTime EncodeTime(WORD hour, WORD min, WORD sec, WORD msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, min, sec, msec, result))
    throw EConvertError(
        FormatText("Invalid argument to time encode: %u:%u:%u.%u", hour, min, sec, msec));
  return result;
}

TDateTime EncodeDateTime(WORD year, WORD month, WORD day, WORD hour, WORD min, WORD sec,
                         WORD msec) {
  const TDateTime date = EncodeDate(year, month, day);
  // The date is a whole number, so the cast is exact. Either Encode call can throw EConvertError,
  // and the date is checked first.
  return Compose(static_cast<std::int64_t>(date), EncodeTime(hour, min, sec, msec));
}

void DecodeDateTime(TDateTime value, WORD& year, WORD& month, WORD& day, WORD& hour, WORD& min,
                    WORD& sec, WORD& msec) {
  std::int64_t dayNumber = 0, ms = 0;
  // The time is rounded to milliseconds; out-of-range values and NaN zero every field.
  if (!Split(value, kMSecsPerDay, dayNumber, ms)) {
    year = month = day = hour = min = sec = msec = 0;
    return;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(dayNumber + kEpochDays, y, m, d);
  year = static_cast<WORD>(y);
  month = static_cast<WORD>(m);
  day = static_cast<WORD>(d);
  // Example: 45296789 ms gives hour 12, 754 % 60 = 34 minutes, 45296 % 60 = 56 seconds and 789 ms.
  hour = static_cast<WORD>(ms / 3600000);
  min = static_cast<WORD>(ms / 60000 % 60);
  sec = static_cast<WORD>(ms / 1000 % 60);
  msec = static_cast<WORD>(ms % 1000);
}

void DecodeDate(TDateTime value, WORD& year, WORD& month, WORD& day) {
  WORD h, n, s, ms;
  DecodeDateTime(value, year, month, day, h, n, s, ms);
}

void DecodeTime(TDateTime value, WORD& hour, WORD& min, WORD& sec, WORD& msec) {
  WORD y, m, d;
  DecodeDateTime(value, y, m, d, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
  std::int64_t day = 0, ms = 0;
  // Out-of-range values give 0. The added 7 and the second modulo turn C++'s negative remainder
  // positive: day -7 gives -1, then 6, so 7 = Saturday, the same as day 0.
  if (!Split(value, kMSecsPerDay, day, ms)) return 0;
  // 1899-12-30 was a Saturday.
  return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

void DateTimeToSystemTime(TDateTime value, SYSTEMTIME& st) {
  DecodeDateTime(value, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                 st.wMilliseconds);
  const int dow = DayOfWeek(value);
  // Maps DayOfWeek's 1 = Sunday to 0; the 0 that DayOfWeek returns for an out-of-range value also
  // maps to 0.
  st.wDayOfWeek = static_cast<WORD>(dow > 0 ? dow - 1 : 0);
}

TDateTime SystemTimeToDateTime(const SYSTEMTIME& st) {
  // wDayOfWeek is ignored; invalid fields throw EConvertError from the Encode functions.
  return EncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                        st.wMilliseconds);
}

TDateTime TimeTToDateTime(time_t utc) {
  // The offset is the one in force at the UTC instant itself, so this direction needs no second
  // round.
  return FromLocalSeconds(static_cast<std::int64_t>(utc) + LocalOffsetAt(utc), 0);
}

time_t DateTimeToTimeT(TDateTime local) {
  std::int64_t seconds = 0;
  long microseconds = 0;
  ToLocalSeconds(local, seconds, microseconds);
  // The microseconds are dropped, so the result is truncated to whole seconds.
  return static_cast<time_t>(LocalToUtc(seconds));
}

TDateTime TimeSpecToDateTime(const timespec& utc) {
  return FromLocalSeconds(static_cast<std::int64_t>(utc.tv_sec) + LocalOffsetAt(utc.tv_sec),
                          utc.tv_nsec);
}

timespec DateTimeToTimeSpec(TDateTime local) {
  std::int64_t seconds = 0;
  long microseconds = 0;
  ToLocalSeconds(local, seconds, microseconds);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(LocalToUtc(seconds));
  // Precision below a microsecond is lost because ToLocalSeconds rounds to microseconds.
  ts.tv_nsec = microseconds * 1000;
  return ts;
}

TDateTime FileTimeToDateTime(const FILETIME& utc) {
  // Masking the top bit keeps ticks non-negative after the cast. Example: 116444736000000000 ticks
  // give tv_sec 0, the Unix epoch.
  const auto ticks = static_cast<std::int64_t>(FileTimeToUInt64(utc) & 0x7FFFFFFFFFFFFFFFULL);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond - kFileTimeEpochDelta);
  ts.tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100);
  return TimeSpecToDateTime(ts);
}

FILETIME DateTimeToFileTime(TDateTime local) {
  // Goes through the UTC timespec, so it shares that conversion's clamping and microsecond
  // rounding.
  return TimeSpecToFileTime(DateTimeToTimeSpec(local));
}

std::string DateToStr(TDateTime value) {
  WORD y, m, d;
  DecodeDate(value, y, m, d);
  // Out-of-range values print as 0000-00-00.
  return FormatText("%04u-%02u-%02u", y, m, d);
}

std::string TimeToStr(TDateTime value) {
  WORD h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  // Milliseconds are dropped after the rounding to the nearest millisecond: 09:04:59.999 shows as
  // 09:04:59.
  return FormatText("%02u:%02u:%02u", h, n, s);
}

std::string DateTimeToStr(TDateTime value) {
  // Each half decodes the value separately; both round in the same way, so the day and the time
  // agree.
  return DateToStr(value) + " " + TimeToStr(value);
}
