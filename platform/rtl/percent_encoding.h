// Hex digits and %XX escapes: the one place that reads and writes them for URLs, header
// values, file names taken from URLs and the store's value file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of a hex digit of either case, or -1 for any other character.
int HexDigitValue(char AChar);

// Appends "%XX" for AByte, with upper-case hex digits.
void AppendPercentEscape(std::string& AOut, unsigned char AByte);

// How PercentDecode treats the escapes it meets.
struct TPercentDecoding {
  // A '%' not followed by two hex digits fails the whole decoding; otherwise it stays as it is.
  bool RefuseMalformed = false;
  // "%00" stays as it is instead of becoming a NUL byte.
  bool KeepEncodedNul = false;
};

// AText with every %XX escape turned into its byte. Empty (nullopt) only when
// ARules.RefuseMalformed is set and an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view AText, TPercentDecoding ARules = {});
