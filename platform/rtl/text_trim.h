// The one rule for trimming text that came from outside (a typed link, a line of a list file,
// a header value, a stored setting): blanks and control characters at either end are not
// part of it. Bytes 128..255 are text (UTF-8), never trimmed.
#pragma once

#include <string>
#include <string_view>

// A space, a C0 control character (tab, CR, LF, ...) or DEL.
inline bool IsBlankOrControl(char AChar) {
  const auto byte = static_cast<unsigned char>(AChar);
  return byte <= ' ' || byte == 0x7F;
}

// AText without the blanks and control characters at its start and end.
std::string TrimBlanks(std::string_view AText);
