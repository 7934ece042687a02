#include "engine/foundation/header_line.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/rtl/text_trim.h"

bool ParseHeaderText(const std::string& AText, std::string& AHeader) {
  const auto colon = AText.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string name = AText.substr(0, colon);
  for (unsigned char c : name) {
    if (!std::isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  }
  const std::string value = TrimBlanks(std::string_view(AText).substr(colon + 1));
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if ((c < ' ' && c != '\t') || c == 0x7F) return false;
  }
  if (strcasecmp(name.c_str(), "Range") == 0 || strcasecmp(name.c_str(), "If-Range") == 0)
    return false;
  AHeader = name + ": " + value;
  return true;
}
