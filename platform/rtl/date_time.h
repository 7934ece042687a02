// Date and time as one double: whole days since 1899-12-30 plus the fraction of the day, in
// local time. Negative values count days before that date, and their fraction is still the
// time of day (-1.25 is 1899-12-29 06:00). Conversions to the system's clocks (time_t,
// timespec, FILETIME, all UTC) go through the process's time zone.
#pragma once

#include <ctime>
#include <string>

#include "platform/kernel/system_time.h"

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = SecsPerDay * 1000;
// Days between 0001-01-01 and 1899-12-30.
constexpr int DateDelta = 693594;
// Days between 1899-12-30 and 1970-01-01 (the Unix epoch).
constexpr int UnixDateDelta = 25569;

// The current local date and time, the date alone (midnight), the time alone (fraction).
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Builds a date (midnight) from year 1..9999, month 1..12 and a valid day of that month, or a
// time of day from hour 0..23, minute 0..59, second 0..59 and millisecond 0..999.
// The Encode forms throw EConvertError for values out of range; the Try forms return false
// and leave the result unchanged.
bool TryEncodeDate(WORD year, WORD month, WORD day, TDateTime& result);
bool TryEncodeTime(WORD hour, WORD min, WORD sec, WORD msec, TDateTime& result);
TDateTime EncodeDate(WORD year, WORD month, WORD day);
TDateTime EncodeTime(WORD hour, WORD min, WORD sec, WORD msec);
// Date plus time with the sign rule above (a date before 1899-12-30 subtracts the time).
TDateTime EncodeDateTime(WORD year, WORD month, WORD day, WORD hour, WORD min, WORD sec, WORD msec);

// Splits a value, rounded to the nearest millisecond (a time that rounds up to midnight moves
// to the next day). Values outside years 1..9999 decode to 0 fields.
void DecodeDate(TDateTime value, WORD& year, WORD& month, WORD& day);
void DecodeTime(TDateTime value, WORD& hour, WORD& min, WORD& sec, WORD& msec);
void DecodeDateTime(TDateTime value, WORD& year, WORD& month, WORD& day, WORD& hour, WORD& min,
                    WORD& sec, WORD& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// Field-wise conversion with a SYSTEMTIME (no time-zone shift: a local value gives a local
// record). SystemTimeToDateTime throws EConvertError for an invalid record.
void DateTimeToSystemTime(TDateTime value, SYSTEMTIME& st);
TDateTime SystemTimeToDateTime(const SYSTEMTIME& st);

// UTC clock values to and from local date-times.
TDateTime TimeTToDateTime(time_t utc);
time_t DateTimeToTimeT(TDateTime local);
TDateTime TimeSpecToDateTime(const timespec& utc);
timespec DateTimeToTimeSpec(TDateTime local);
TDateTime FileTimeToDateTime(const FILETIME& utc);
FILETIME DateTimeToFileTime(TDateTime local);

// Fixed formats, independent of the user's locale:
//   DateToStr      "yyyy-mm-dd"           e.g. 2024-03-07
//   TimeToStr      "hh:nn:ss"             24-hour clock, e.g. 09:05:00
//   DateTimeToStr  "yyyy-mm-dd hh:nn:ss"
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
