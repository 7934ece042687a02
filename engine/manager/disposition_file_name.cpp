/*
 * Works out the local file name for a download, either from a Content-Disposition value or from a
 * URL, and the local path for a URL inside a folder. FileNameFromDisposition prefers the plain
 * filename parameter and falls back to the decoded extended one. Either name then goes through
 * SafeFileNameComponent, which keeps the last component, trims spaces, and refuses dot names and
 * control characters. FileNameFromUrl takes the path's last segment and tries its decoded form,
 * then the raw form, then "index.html".
 */
#include "engine/manager/disposition_file_name.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "engine/foundation/url_corrector.h"
#include "engine/foundation/url_parser.h"
#include "engine/foundation/utils.h"
#include "platform/rtl/percent_encoding.h"
#include "platform/rtl/text_encoding.h"

namespace {

// charset'language'value with %XX escapes (RFC 5987). Empty for a charset other than UTF-8
// and ISO-8859-1 or a malformed value.
std::string DecodeExtendedValue(const std::string& AValue) {
  // Both quotes must be present; the language text between them is ignored.
  const auto firstQuote = AValue.find('\'');
  if (firstQuote == std::string::npos) return {};
  const auto secondQuote = AValue.find('\'', firstQuote + 1);
  if (secondQuote == std::string::npos) return {};
  std::string charset = AValue.substr(0, firstQuote);
  // Lowercased so "UTF-8" and "utf-8" both match.
  for (char& c : charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool isUtf8 = charset == "utf-8";
  if (!isUtf8 && charset != "iso-8859-1") return {};

  const std::optional<std::string> decoded =
      PercentDecode(std::string_view(AValue).substr(secondQuote + 1), {.RefuseMalformed = true});
  if (!decoded) return {};
  const std::string& bytes = *decoded;
  if (isUtf8) return IsValidUtf8(bytes) ? bytes : std::string();
  std::string utf8;
  // Each ISO-8859-1 byte is passed to AppendUtf8 one at a time to build the UTF-8 text.
  for (unsigned char c : bytes) AppendUtf8(utf8, c);
  return utf8;
}

}  // namespace

std::string SafeFileNameComponent(const std::string& AName) {
  const auto separator = AName.find_last_of("/\\");
  std::string name = separator == std::string::npos ? AName : AName.substr(separator + 1);
  const auto first = name.find_first_not_of(' ');
  const auto last = name.find_last_not_of(' ');
  // Only spaces are trimmed; a leading tab stays and is then refused as a control character.
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  if (name.empty() || name == "." || name == "..") return {};
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return {};
  }
  return name;
}

std::string FileNameFromDisposition(const std::string& AContentDisposition) {
  std::string name = GetHeaderParameter(AContentDisposition, "filename=");
  // When both parameters are given, the plain one wins.
  if (name.empty()) {
    name = DecodeExtendedValue(GetHeaderParameter(AContentDisposition, "filename*="));
  }
  return SafeFileNameComponent(name);
}

namespace {

bool IsSafeName(const std::string& AName) {
  if (AName.empty() || AName == "." || AName == "..") return false;
  for (unsigned char c : AName) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string FileNameFromUrl(const std::string& AURL) {
  TclUrlParser parser;
  // An empty result from Parse leaves the path empty, so the name falls through to "index.html".
  std::string path = parser.Parse(AURL).empty() ? std::string() : parser.Urlpath();
  const auto cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.resize(cut);
  const auto slash = path.rfind('/');
  const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string decoded = UrlSegmentFileName(segment);
  // If decoding yields a slash, the decoded name is refused and the raw segment is tried instead.
  if (IsSafeName(decoded)) return decoded;
  if (IsSafeName(segment)) return segment;
  return "index.html";
}

std::string LocalFileForUrl(const std::string& AURL, const std::string& AFolder) {
  TclUrlCorrector corrector;
  std::string localFile = corrector.GetLocalFileByURL(AURL, AFolder);
  // Without an absolute URI, the corrector's file is returned unchanged.
  if (corrector.AbsoluteUri().empty()) return localFile;
  if (!corrector.Extra().empty()) return std::string();
  // A last segment of "." or ".." names no file; the folder alone is left.
  const auto slash = corrector.Urlpath().find_last_of('/');
  const std::string segment =
      slash == std::string::npos ? corrector.Urlpath() : corrector.Urlpath().substr(slash + 1);
  if (segment == "." || segment == "..") return AddTrailingBackSlash(AFolder);
  return localFile;
}
