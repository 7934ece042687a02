#include "cli/link_file.h"

#include "engine/foundation/url_corrector.h"
#include "engine/foundation/url_parser.h"
#include "platform/rtl/string_list.h"

std::string CliTrim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

bool ParseCliLink(const std::string& text, const std::string& source, TCliLink& link) {
  std::string trimmed = CliTrim(text);
  if (trimmed.empty()) return false;
  TclUrlParser parser;
  std::string url = parser.Parse(trimmed);
  if (url.empty()) return false;
  link.Url = url;
  link.UserName = parser.UserName();
  link.Password = parser.Password();
  link.Source = source;
  return true;
}

std::vector<TCliLink> ReadLinkFile(const std::string& fileName, std::vector<std::string>& notes) {
  TStringList lines;
  lines.LoadFromFile(fileName);
  std::vector<TCliLink> links;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = CliTrim(lines.Strings(i));
    if (line.empty()) continue;
    TCliLink link;
    const std::string source = fileName + ":" + std::to_string(i + 1);
    if (ParseCliLink(line, source, link)) {
      links.push_back(std::move(link));
    } else {
      notes.push_back(source + ": not a link, skipped");
    }
  }
  return links;
}

namespace {

bool IsSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string CliFallbackFileName(const std::string& url) {
  TclUrlParser parser;
  std::string path = parser.Parse(url).empty() ? std::string() : parser.Urlpath();
  auto cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.resize(cut);
  auto slash = path.rfind('/');
  std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string decoded = UrlSegmentFileName(segment);
  if (IsSafeName(decoded)) return decoded;
  if (IsSafeName(segment)) return segment;
  return "index.html";
}
