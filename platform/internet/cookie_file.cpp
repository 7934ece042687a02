/*
 * Converts between the text of a cookies.txt file and lists of TCookieRecord, and passes such
 * lists to and from the process's cookie store. ParseCookieFile splits the text into lines,
 * removes the HttpOnly marker, skips comments and blank lines, and splits each line on tabs.
 * ReadFields then checks the seven fields using ParseFlag, ParseExpiry and HasControlOrSemicolon,
 * so each line becomes a cookie, a warning or one more expired count. FormatCookieFile writes the
 * same layout back, and its output parses to the same records. ImportInternetCookies and
 * InternetCookies only forward to CookieStore, which does its own locking.
 */
#include "platform/internet/cookie_file.h"

#include <charconv>
#include <limits>

#include "platform/internet/internal/cookie_store.h"
#include "platform/rtl/ascii_case.h"

namespace {

// Tested before the comment check in ParseCookieFile, because such a line also starts with "#".
constexpr std::string_view HttpOnlyPrefix = "#HttpOnly_";

bool ParseFlag(std::string_view AText, bool& AFlag) {
  // Case does not matter: "TRUE", "True" and "false" are accepted. Anything else, including
  // surrounding blanks, fails and leaves AFlag unchanged.
  const std::string folded = LowerAscii(AText);
  if (folded != "true" && folded != "false") return false;
  AFlag = folded == "true";
  return true;
}

// Seconds since 1970; a fraction (some exporters write one) is dropped, a value beyond the
// 64-bit range is held at its largest value.
bool ParseExpiry(std::string_view AText, std::int64_t& AExpires) {
  // Example: "1700000000.25" gives the whole part "1700000000" and the fraction "25". "12." has an
  // empty fraction and passes, while ".5" fails because its whole part is empty, and a sign or
  // blank anywhere fails.
  const std::size_t dot = AText.find('.');
  const std::string_view whole = AText.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : AText.substr(dot + 1);
  if (whole.empty() || whole.find_first_not_of("0123456789") != std::string_view::npos ||
      fraction.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  std::int64_t value = 0;
  if (std::from_chars(whole.data(), whole.data() + whole.size(), value).ec != std::errc())
    value = std::numeric_limits<std::int64_t>::max();  // only digits: out of range
  AExpires = value;
  return true;
}

bool HasControlOrSemicolon(std::string_view AText) {
  for (unsigned char c : AText) {
    // Bytes below a space (tab, CR, LF, NUL) and DEL count as control characters. Bytes of 0x80
    // and up pass, so UTF-8 text is allowed.
    if (c < ' ' || c == 0x7F || c == ';') return true;
  }
  return false;
}

// Why the fields do not make a cookie, or nullptr when they do.
const char* ReadFields(const std::vector<std::string_view>& AFields, TCookieRecord& ACookie) {
  // The count is exact: a trailing tab adds an empty eighth field and rejects the line.
  if (AFields.size() != 7) return "not seven tab-separated fields";
  std::string_view domain = AFields[0];
  // Only one leading dot is removed, so "..example.com" is still rejected below. The
  // include-subdomains flag comes from the second field, not from this dot.
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  if (domain.empty()) return "empty domain";
  if (domain.front() == '.') return "invalid domain";
  for (unsigned char c : domain) {
    // Host name characters, an address's, and UTF-8 of an international name.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') ||
                         std::string_view("-._:[]").find(c) != std::string_view::npos || c >= 0x80;
    if (!allowed) return "invalid domain";
  }
  // Stored in lower case because the store compares it with request hosts that it has lower-cased.
  ACookie.Domain = LowerAscii(domain);
  if (!ParseFlag(AFields[1], ACookie.IncludeSubdomains))
    return "include-subdomains flag is neither TRUE nor FALSE";
  if (AFields[2].empty() || AFields[2].front() != '/') return "path does not start with /";
  if (HasControlOrSemicolon(AFields[2])) return "invalid path";
  ACookie.Path = AFields[2];
  if (!ParseFlag(AFields[3], ACookie.Secure)) return "secure flag is neither TRUE nor FALSE";
  if (!ParseExpiry(AFields[4], ACookie.Expires)) return "expiry is not a number of seconds";
  const std::string_view name = AFields[5];
  if (name.empty()) return "empty name";
  // A name may hold neither a space nor "=", while the value may hold both and may also be empty.
  if (HasControlOrSemicolon(name) || name.find_first_of("= ") != std::string_view::npos)
    return "invalid name";
  if (HasControlOrSemicolon(AFields[6])) return "invalid value";
  ACookie.Name = name;
  ACookie.Value = AFields[6];
  return nullptr;
}

}  // namespace

TCookieFileParse ParseCookieFile(std::string_view AText, std::int64_t ANow) {
  TCookieFileParse result;
  int lineNumber = 0;
  while (!AText.empty()) {
    std::size_t end = AText.find('\n');
    std::string_view line = AText.substr(0, end);
    // With no newline left, the rest of the text is the last line, so a final newline does not
    // produce an extra empty line.
    AText.remove_prefix(end == std::string_view::npos ? AText.size() : end + 1);
    // Counted before any skip, so warnings give the line's position in the file, with comment and
    // blank lines included.
    ++lineNumber;
    // Only one CR before the LF is removed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    TCookieRecord cookie;
    if (line.substr(0, HttpOnlyPrefix.size()) == HttpOnlyPrefix) {
      cookie.HttpOnly = true;
      line.remove_prefix(HttpOnlyPrefix.size());
    } else if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') {
      continue;
    }
    std::vector<std::string_view> fields;
    // Splits on every tab, so "a\t\tb" yields three fields with an empty one in the middle.
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (const char* reason = ReadFields(fields, cookie)) {
      result.Warnings.push_back({lineNumber, reason});
    } else if (cookie.Expires != 0 && cookie.Expires <= ANow) {
      ++result.Expired;
    } else {
      result.Cookies.push_back(std::move(cookie));
    }
  }
  return result;
}

std::string FormatCookieFile(const std::vector<TCookieRecord>& ACookies) {
  std::string text =
      "# Netscape HTTP Cookie File\n"
      "# Written by Quillet. Fields: domain, include subdomains, path, secure, expiry, name, "
      "value.\n\n";
  for (const TCookieRecord& c : ACookies) {
    // The prefix goes before the domain's dot, as in "#HttpOnly_.example.com", and the parser
    // removes them in the same order.
    if (c.HttpOnly) text += HttpOnlyPrefix;
    text += (c.IncludeSubdomains ? "." : "") + c.Domain + "\t";
    text += c.IncludeSubdomains ? "TRUE\t" : "FALSE\t";
    text += c.Path + "\t";
    text += c.Secure ? "TRUE\t" : "FALSE\t";
    text += std::to_string(c.Expires) + "\t" + c.Name + "\t" + c.Value + "\n";
  }
  return text;
}

void ImportInternetCookies(const std::vector<TCookieRecord>& ACookies) {
  // Forwards to the process-wide store, which takes its own lock.
  CookieStore().Import(ACookies);
}

std::vector<TCookieRecord> InternetCookies() {
  return CookieStore().Export();
}
