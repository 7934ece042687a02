// Readers of the header lines a range request is answered with: the header value by name,
// the Content-Range of a 206, whether an ETag is weak, and how long a busy server asks to wait.
// They read outside input and never fail: an answer that is not of the expected form reads as "not
// given".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/rtl/string_list.h"

// The value of the first header line named AName (lower case, with the colon), without
// blanks, tabs or line ends around it; empty when there is none.
std::string HeaderValue(const TStrings& AHeaders, const char* AName);

// "bytes FIRST-LAST/SIZE": FIRST, LAST (-1 when missing or below FIRST), and SIZE (-1 for "*"
// or when missing). FIRST is -1 when the text is not of that form. Numbers too large for 64
// bits read as the largest one.
struct TContentRange {
  std::int64_t First = -1;
  std::int64_t Last = -1;
  std::int64_t Size = -1;
};
TContentRange ParseContentRange(const std::string& AValue);

// A weak ETag ("W/...") may not serve as a validator of a byte range.
bool IsWeakETag(const std::string& AETag);

// A status with which a busy server refuses a request for now (503 Service Unavailable, 429
// Too Many Requests): the request may succeed later, and Retry-After may say when.
bool IsBusyServerStatus(int AStatus);

// A status with which a server says the resource is not there (404 Not Found, 410 Gone): asking
// again a few seconds later is not expected to find it.
bool IsMissingResourceStatus(int AStatus);

// Retry-After, as seconds ("120") or as an HTTP date in any of its three forms, in
// milliseconds from ANow; a date that has passed reads as 0. -1 when the value is not of
// those forms. A wait too long to count reads as the largest int64 value.
std::int64_t RetryAfterMs(const std::string& AValue, std::time_t ANow);
