#include "engine/foundation/url_corrector.h"

#include <cstring>

#include "platform/kernel/system_errors.h"
#include "platform/rtl/percent_encoding.h"
#include "platform/rtl/text_encoding.h"

namespace {

// What follows the last separator, or all of the text when it has none.
std::string LastSegment(const std::string& text, char separator) {
  const size_t at = text.rfind(separator);
  return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

std::string UrlSegmentFileName(const std::string& ASegment) {
  const std::string decoded = *PercentDecode(ASegment);
  if (decoded == ASegment || decoded.empty() || decoded == "." || decoded == ".." ||
      !IsValidUtf8(decoded)) {
    return ASegment;
  }
  for (unsigned char c : decoded) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return ASegment;
  }
  return decoded;
}

std::string TclUrlCorrector::GetLocalFileByURL(const std::string& AFullUrl,
                                               const std::string& ALocalFolder) {
  if (Parse(AFullUrl).empty()) return ALocalFolder;
  std::string result = ALocalFolder;
  if (!result.empty() && result.back() != '/') result.push_back('/');
  return result + UrlSegmentFileName(LastSegment(Urlpath(), '/'));
}

std::string TclUrlCorrector::GetURLByLocalFile(const std::string& AFullUrl,
                                               const std::string& ALocalFile) {
  struct Flag {
    bool& value;
    explicit Flag(bool& v) : value(v) { value = true; }
    ~Flag() { value = false; }
  } byLocalFile(FIsByLocalFile);
  FLocalFile = ALocalFile;
  return Parse(AFullUrl);
}

void TclUrlCorrector::DoUrlParsing(URL_COMPONENTS& URLComponents) {
  if (FIsByLocalFile) {
    std::string path(URLComponents.lpszUrlPath, URLComponents.dwUrlPathLength);
    const size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    path += LastSegment(FLocalFile, '/');
    if (path.size() >= UrlPathBufferSize) {
      AbortParse(ERROR_INSUFFICIENT_BUFFER);
      return;
    }
    std::memset(URLComponents.lpszUrlPath, 0, UrlPathBufferSize);
    std::memcpy(URLComponents.lpszUrlPath, path.data(), path.size());
    URLComponents.dwUrlPathLength = static_cast<DWORD>(path.size());
  }
  TclUrlParser::DoUrlParsing(URLComponents);
}
