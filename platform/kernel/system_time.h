// Calendar records and conversions between them: SYSTEMTIME (broken-down, UTC or local),
// FILETIME (100-nanosecond intervals since 1601-01-01 UTC, or local when said so), time_t.
// Local time follows the process's time zone (TZ).
#pragma once

#include <ctime>

#include "platform/kernel/win_types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1..12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// FILETIME as one 64-bit number and back.
std::uint64_t FileTimeToUInt64(const FILETIME& ft);
FILETIME UInt64ToFileTime(std::uint64_t value);

// Each returns false (setting the last error) for a record out of range.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
void GetSystemTime(SYSTEMTIME* st);  // now, UTC
void GetLocalTime(SYSTEMTIME* st);   // now, local

// Proleptic Gregorian calendar arithmetic shared by the time conversions: days from
// 1970-01-01 to a civil date and back, leap years and month lengths (month 1..12).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Conversions with the C library's clock (UTC seconds, plus nanoseconds for timespec).
FILETIME TimeSpecToFileTime(const timespec& ts);
timespec FileTimeToTimeSpec(const FILETIME& ft);
