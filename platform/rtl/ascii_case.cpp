/*
 * Lowers only A-Z by arithmetic, so the locale never matters.
 */
#include "platform/rtl/ascii_case.h"

std::string LowerAscii(std::string_view AText) {
  std::string lower(AText);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}
