/*
 * Two indexes move inward past IsBlankOrControl bytes; empty or all-blank input gives an empty
 * string.
 */
#include "platform/rtl/text_trim.h"

std::string TrimBlanks(std::string_view AText) {
  std::size_t first = 0;
  std::size_t last = AText.size();
  while (first < last && IsBlankOrControl(AText[first])) ++first;
  while (last > first && IsBlankOrControl(AText[last - 1])) --last;
  return std::string(AText.substr(first, last - first));
}
