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

// Conversions with the C library's clock (UTC seconds, plus nanoseconds for timespec).
FILETIME TimeSpecToFileTime(const timespec& ts);
timespec FileTimeToTimeSpec(const FILETIME& ft);
