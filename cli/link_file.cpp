#include "cli/link_file.h"

#include "engine/foundation/url_corrector.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/disposition_file_name.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text_trim.h"

bool ParseCliLink(const std::string& text, const std::string& source, TCliLink& link) {
  std::string trimmed = TrimBlanks(text);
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
    const std::string line = TrimBlanks(lines.Strings(i));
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

std::string CliFallbackFileName(const std::string& url) {
  return FileNameFromUrl(url);
}
