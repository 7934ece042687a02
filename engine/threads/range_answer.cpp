/*
 * Reads the values of response header lines: a header found by its name, the numbers of a
 * Content-Range, the W/ mark of an ETag, and a Retry-After wait. Name and word matching goes
 * through StartsWithNoCase, which lowers only the text, so every name or word it is given must be
 * lower case. Retry-After dates go through ParseHttpDate, which splits the text into words and
 * sorts each one by its shape (time, number, month, weekday or zone), so the three HTTP date forms
 * share one path.
 */
#include "engine/threads/range_answer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Only AText is lowered, so APrefix must already be lower case or it never matches an upper-case
// letter. A text shorter than the prefix never matches.
bool StartsWithNoCase(const std::string& AText, const char* APrefix) {
  for (std::size_t i = 0; APrefix[i]; ++i) {
    if (i >= AText.size() || std::tolower(static_cast<unsigned char>(AText[i])) !=
                                 static_cast<unsigned char>(APrefix[i])) {
      return false;
    }
  }
  return true;
}

bool AllDigits(const std::string& AText) {
  if (AText.empty()) return false;
  for (const char c : AText) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// 0..11 for an English month name or its three-letter form, else -1.
int MonthOf(const std::string& AWord) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only a three-letter word is taken as a month: "Nov" gives 10.
  if (AWord.size() != 3) return -1;
  for (int i = 0; i < 12; ++i) {
    if (StartsWithNoCase(AWord, kMonths[i])) return i;
  }
  return -1;
}

bool IsWeekdayOrZone(const std::string& AWord) {
  static const char* const kWords[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  if (AWord.size() == 3 && (StartsWithNoCase(AWord, "gmt") || StartsWithNoCase(AWord, "utc"))) {
    return true;
  }
  for (const char* day : kWords) {
    // A word of at most nine letters that starts with a weekday's three letters: "Sun", "Sunday"
    // and "Wednesday" all pass.
    if (StartsWithNoCase(AWord, day) && AWord.size() <= 9) return true;
  }
  return false;
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or
// "Sun Nov  6 08:49:37 1994") as seconds since the epoch; false when it is none of them.
bool ParseHttpDate(const std::string& AText, std::time_t& ATime) {
  std::vector<std::string> words;
  std::string word;
  // The appended blank ends the last word. Hyphens split words too, so "06-Nov-94" reads as "06",
  // "Nov" and "94".
  for (const char c : AText + " ") {
    if (c == ' ' || c == ',' || c == '-' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  int day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1;
  for (const std::string& w : words) {
    if (w.find(':') != std::string::npos) {
      int h, m, s, used = 0;
      // The time must be exactly hh:mm:ss, with all eight characters consumed (%n), and only one
      // time word is allowed.
      if (hour >= 0 || w.size() != 8 ||
          std::sscanf(w.c_str(), "%2d:%2d:%2d%n", &h, &m, &s, &used) != 3 || used != 8) {
        return false;
      }
      hour = h;
      minute = m;
      second = s;
    } else if (AllDigits(w)) {
      // The first number of one or two digits is the day, and the next of two or four digits is
      // the year: in "Sun Nov  6 08:49:37 1994", "6" is the day and "1994" is the year.
      if (day < 0 && w.size() <= 2) {
        day = std::atoi(w.c_str());
      } else if (year < 0 && (w.size() == 2 || w.size() == 4)) {
        year = std::atoi(w.c_str());
        // Two-digit years turn at 70: "94" gives 1994 and "05" gives 2005.
        if (w.size() == 2) year += year < 70 ? 2000 : 1900;
      } else {
        return false;
      }
    } else if (month < 0 && MonthOf(w) >= 0) {
      month = MonthOf(w);
    } else if (!IsWeekdayOrZone(w)) {
      return false;
    }
  }
  // A second of 60 allows for a leap second; the year must be 1970 or later.
  if (day < 1 || day > 31 || month < 0 || year < 1970 || hour < 0 || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, the zone all three forms are given in.
  ATime = timegm(&tm);
  return ATime != static_cast<std::time_t>(-1);
}

}  // namespace

std::string HeaderValue(const TStrings& AHeaders, const char* AName) {
  for (int i = 0; i < AHeaders.Count(); ++i) {
    const std::string& line = AHeaders.Strings(i);
    if (!StartsWithNoCase(line, AName)) continue;
    // Skips the name with its colon and any blanks after it, so a line with nothing more gives an
    // empty value.
    const std::size_t first = line.find_first_not_of(" \t\r\n", std::strlen(AName));
    if (first == std::string::npos) return {};
    const std::size_t last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
  }
  return {};
}

TContentRange ParseContentRange(const std::string& AValue) {
  TContentRange result;
  if (!StartsWithNoCase(AValue, "bytes")) return result;
  std::size_t at = AValue.find_first_not_of(' ', 5);
  if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(AValue[at]))) {
    return result;
  }
  char* after = nullptr;
  // For "bytes 0-99/1000", First is 0, Last is 99 and Size is 1000.
  result.First = std::strtoll(AValue.c_str() + at, &after, 10);
  if (*after == '-' && std::isdigit(static_cast<unsigned char>(after[1]))) {
    const std::int64_t last = std::strtoll(after + 1, nullptr, 10);
    if (last >= result.First) result.Last = last;
  }
  const std::size_t slash = AValue.find('/', at);
  if (slash != std::string::npos && slash + 1 < AValue.size() &&
      std::isdigit(static_cast<unsigned char>(AValue[slash + 1]))) {
    result.Size = std::strtoll(AValue.c_str() + slash + 1, nullptr, 10);
  }
  return result;
}

bool IsWeakETag(const std::string& AETag) {
  return AETag.size() >= 2 && (AETag[0] == 'W' || AETag[0] == 'w') && AETag[1] == '/';
}

std::int64_t RetryAfterMs(const std::string& AValue, std::time_t ANow) {
  const std::size_t first = AValue.find_first_not_of(" \t");
  if (first == std::string::npos) return -1;
  const std::string text = AValue.substr(first, AValue.find_last_not_of(" \t\r\n") - first + 1);
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  if (AllDigits(text)) {
    // More than 15 digits of seconds do not fit in milliseconds.
    const std::size_t digits = text.size() - std::min(text.find_first_not_of('0'), text.size());
    if (digits > 15) return kLargest;
    return std::strtoll(text.c_str(), nullptr, 10) * 1000;
  }
  std::time_t at = 0;
  if (!ParseHttpDate(text, at)) return -1;
  // A date that has already passed asks for no wait.
  if (at <= ANow) return 0;
  const std::int64_t seconds = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(ANow);
  // Seconds above the maximum divided by 1000 would overflow when multiplied, so they read as the
  // largest value.
  return seconds > kLargest / 1000 ? kLargest : seconds * 1000;
}

bool IsBusyServerStatus(int AStatus) {
  return AStatus == 503 || AStatus == 429;
}

bool IsMissingResourceStatus(int AStatus) {
  return AStatus == 404 || AStatus == 410;
}
