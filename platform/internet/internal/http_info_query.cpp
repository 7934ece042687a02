/*
 * Answers HttpQueryInfoA for one request by first turning the query level into text and then
 * writing that text as asked. THttpInfoQuery splits the level word into its bare level and its
 * request-or-response flag when it is built. Answer calls LevelText, which handles the status
 * line, the raw header block and the method itself and passes every other level to FieldValue.
 * FieldValue looks the field's name up in HeaderNames, or takes it from the caller's buffer.
 * Answer then writes the text as is, or parses it as a number or as an HTTP date before writing.
 */
#include "platform/internet/internal/http_info_query.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/internet/internal/http_request_handle.h"
#include "platform/internet/internal/query_buffer.h"
#include "platform/rtl/text_trim.h"

namespace {

// Names of the header query levels; empty where a level is not a plain header.
const char* const HeaderNames[] = {"MIME-Version",
                                   "Content-Type",
                                   "Content-Transfer-Encoding",
                                   "Content-ID",
                                   "Content-Description",
                                   "Content-Length",
                                   "Content-Language",
                                   "Allow",
                                   "Public",
                                   "Date",
                                   "Expires",
                                   "Last-Modified",
                                   "Message-ID",
                                   "URI",
                                   "Derived-From",
                                   "Cost",
                                   "Link",
                                   "Pragma",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "Connection",
                                   "Accept",
                                   "Accept-Charset",
                                   "Accept-Encoding",
                                   "Accept-Language",
                                   "Authorization",
                                   "Content-Encoding",
                                   "Forwarded",
                                   "From",
                                   "If-Modified-Since",
                                   "Location",
                                   "Orig-URI",
                                   "Referer",
                                   "Retry-After",
                                   "Server",
                                   "Title",
                                   "User-Agent",
                                   "WWW-Authenticate",
                                   "Proxy-Authenticate",
                                   "Accept-Ranges",
                                   "Set-Cookie",
                                   "Cookie",
                                   "",
                                   "Refresh",
                                   "Content-Disposition",
                                   "Age",
                                   "Cache-Control",
                                   "Content-Base",
                                   "Content-Location",
                                   "Content-MD5",
                                   "Content-Range",
                                   "ETag",
                                   "Host",
                                   "If-Match",
                                   "If-None-Match",
                                   "If-Range",
                                   "If-Unmodified-Since",
                                   "Max-Forwards",
                                   "Proxy-Authorization",
                                   "Range",
                                   "Transfer-Encoding",
                                   "Upgrade",
                                   "Vary",
                                   "Via",
                                   "Warning"};

// A decimal number without sign or blanks inside; false when the text is not one.
bool ReadNumber(const std::string& text, unsigned long long& number) {
  // Blanks are trimmed first, so " 1234 " reads as 1234; "12a" fails because end stops at 'a'
  // rather than at the NUL.
  const std::string digits = TrimBlanks(text);
  char* end = nullptr;
  // Cleared so that an ERANGE left by an earlier call cannot fail this read; a value too big for
  // 64 bits sets ERANGE here and fails.
  errno = 0;
  number = std::strtoull(digits.c_str(), &end, 10);
  // The minus check is needed because strtoull accepts "-5" and wraps it to a huge value instead
  // of failing.
  return !digits.empty() && !*end && !errno && digits[0] != '-';
}

// An HTTP date as a SYSTEMTIME in UTC; false when the text is not a date.
bool ReadTime(const std::string& text, SYSTEMTIME& st) {
  // curl_getdate returns -1 for text it cannot read as a date.
  const std::time_t when = curl_getdate(text.c_str(), nullptr);
  std::tm tm{};
  if (when == -1 || !gmtime_r(&when, &tm)) return false;
  st = SYSTEMTIME{};
  // tm counts years from 1900 and months from 0, while SYSTEMTIME uses the full year and months
  // from 1, so tm_mon 0 becomes wMonth 1; wMilliseconds stays 0 from the zeroing above.
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  return true;
}

}  // namespace

// Masking with HTTP_QUERY_HEADER_MASK drops the modifier flags, so a level asked as a number and
// the same level asked as text select the same table entry.
THttpInfoQuery::THttpInfoQuery(const THttpRequest& ARequest, DWORD AInfoLevel)
    : FRequest(ARequest),
      FInfoLevel(AInfoLevel),
      FLevel(AInfoLevel & HTTP_QUERY_HEADER_MASK),
      FOfRequest((AInfoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS) != 0) {}

DWORD THttpInfoQuery::FieldValue(const void* ABuffer, LPDWORD AIndex, std::string& AValue) const {
  std::string name;
  // For HTTP_QUERY_CUSTOM the buffer is input before it is output: it holds the NUL-terminated
  // name of the field.
  if (FLevel == HTTP_QUERY_CUSTOM) {
    if (!ABuffer) return ERROR_INVALID_PARAMETER;
    name = static_cast<const char*>(ABuffer);
  } else if (FLevel < sizeof(HeaderNames) / sizeof(HeaderNames[0]) && *HeaderNames[FLevel]) {
    name = HeaderNames[FLevel];
  } else {
    return ERROR_HTTP_INVALID_QUERY_REQUEST;
  }
  const THeaderList& list = FOfRequest ? FRequest.RequestHeaders : FRequest.ResponseHeaders;
  const auto values = list.Find(name);
  // A null AIndex reads the first value; an index past the last repeated value gives
  // ERROR_HTTP_HEADER_NOT_FOUND, which ends a caller's walk through the values.
  const DWORD index = AIndex ? *AIndex : 0;
  if (index >= values.size()) return ERROR_HTTP_HEADER_NOT_FOUND;
  AValue = values[index];
  return 0;
}

DWORD THttpInfoQuery::LevelText(const void* ABuffer, LPDWORD AIndex, std::string& AText,
                                bool& AIsField) const {
  const THeaderList& list = FOfRequest ? FRequest.RequestHeaders : FRequest.ResponseHeaders;
  const std::string firstLine = FOfRequest ? FRequest.RequestLine() : FRequest.StatusLine;
  AIsField = false;
  switch (FLevel) {
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      // Each line already ends with CRLF, so the extra CRLF adds the blank line that closes an
      // HTTP header block.
      AText = list.Lines(firstLine, "\r\n") + "\r\n";
      return 0;
    case HTTP_QUERY_RAW_HEADERS:
      // Each line ended by a NUL; the NUL that ends every text is the list's second.
      AText = list.Lines(firstLine, std::string_view("\0", 1));
      return 0;
    case HTTP_QUERY_STATUS_CODE:
      // The status code, version and status text exist only for a response, so asking for them
      // from the request headers is refused.
      if (FOfRequest) return ERROR_HTTP_INVALID_QUERY_REQUEST;
      AText = std::to_string(FRequest.StatusCode);
      return 0;
    case HTTP_QUERY_VERSION:
    case HTTP_QUERY_STATUS_TEXT: {
      if (FOfRequest) return ERROR_HTTP_INVALID_QUERY_REQUEST;
      const std::string& line = FRequest.StatusLine;
      // Splits "HTTP/1.1 404 Not Found" at its first two blanks: the version is "HTTP/1.1" and the
      // text is "Not Found". With no blank the whole line is the version; with fewer than two
      // blanks the text stays empty.
      const auto first = line.find(' ');
      if (FLevel == HTTP_QUERY_VERSION) {
        AText = line.substr(0, first);
      } else if (first != std::string::npos) {
        const auto second = line.find(' ', first + 1);
        if (second != std::string::npos) AText = line.substr(second + 1);
      }
      return 0;
    }
    // The method comes from Verb whether or not the request flag is set.
    case HTTP_QUERY_REQUEST_METHOD:
      AText = FRequest.Verb;
      return 0;
    default:
      AIsField = true;
      return FieldValue(ABuffer, AIndex, AText);
  }
}

BOOL THttpInfoQuery::Answer(LPVOID ABuffer, LPDWORD ALength, LPDWORD AIndex) const {
  if (!ALength) return FailWith(ERROR_INVALID_PARAMETER);
  // Response levels need completed response headers, but request levels can be read before any
  // send.
  if (!FOfRequest && !FRequest.HaveResponse) return FailWith(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  std::string text;
  bool isField = false;
  if (DWORD error = LevelText(ABuffer, AIndex, text, isField)) return FailWith(error);

  BOOL ok;
  if (FInfoLevel & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64)) {
    unsigned long long number = 0;
    if (!ReadNumber(text, number)) return FailWith(ERROR_HTTP_INVALID_HEADER);
    // When both number flags are set, the 64-bit form is used.
    if (FInfoLevel & HTTP_QUERY_FLAG_NUMBER64) {
      ok = PutValue<std::uint64_t>(number, ABuffer, ALength);
    } else {
      // A value such as 4294967296 does not fit in a DWORD and fails instead of being truncated.
      if (number > 0xFFFFFFFFull) return FailWith(ERROR_HTTP_INVALID_HEADER);
      ok = PutValue<DWORD>(static_cast<DWORD>(number), ABuffer, ALength);
    }
  } else if (FInfoLevel & HTTP_QUERY_FLAG_SYSTEMTIME) {
    SYSTEMTIME st{};
    if (!ReadTime(text, st)) return FailWith(ERROR_HTTP_INVALID_HEADER);
    ok = PutValue<SYSTEMTIME>(st, ABuffer, ALength);
  } else {
    ok = PutText(text, ABuffer, ALength);
  }
  // Only field levels move the index, so calling again with the same index variable returns the
  // next repeated value, for example the next Set-Cookie.
  if (ok && isField && AIndex) ++*AIndex;
  if (ok) SetLastError(ERROR_SUCCESS);
  return ok;
}
