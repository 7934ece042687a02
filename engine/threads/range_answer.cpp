#include "engine/threads/range_answer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool StartsWithNoCase(const std::string& AText, const char* APrefix) {
  for (std::size_t i = 0; APrefix[i]; ++i) {
    if (i >= AText.size() || std::tolower(static_cast<unsigned char>(AText[i])) !=
                                 static_cast<unsigned char>(APrefix[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string HeaderValue(const TStrings& AHeaders, const char* AName) {
  for (int i = 0; i < AHeaders.Count(); ++i) {
    const std::string& line = AHeaders.Strings(i);
    if (!StartsWithNoCase(line, AName)) continue;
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
  result.First = std::strtoll(AValue.c_str() + at, nullptr, 10);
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
