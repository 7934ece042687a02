/*
 * Reads and writes %XX escapes; PercentDecode scans the text once, copying plain characters and
 * decoding each '%' through HexDigitValue.
 */
#include "platform/rtl/percent_encoding.h"

int HexDigitValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

void AppendPercentEscape(std::string& AOut, unsigned char AByte) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  AOut += '%';
  AOut += Digits[AByte >> 4];
  AOut += Digits[AByte & 15];
}

std::optional<std::string> PercentDecode(std::string_view AText, TPercentDecoding ARules) {
  std::string result;
  result.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      result += AText[i];
      continue;
    }
    const int high = i + 2 < AText.size() ? HexDigitValue(AText[i + 1]) : -1;
    const int low = i + 2 < AText.size() ? HexDigitValue(AText[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (ARules.RefuseMalformed) return std::nullopt;
      // Here and for a kept "%00" below, only the '%' is appended and i does not advance, so the
      // characters after it are scanned as ordinary text.
      result += '%';
    } else if (ARules.KeepEncodedNul && (high | low) == 0) {
      result += '%';
    } else {
      // "%2F" gives high 2 and low 15, so 2*16+15 = 47 ('/'); i += 2 plus the loop's ++i skips
      // both digits.
      result += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return result;
}
