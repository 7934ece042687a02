#include "cli/link_file.h"

#include "engine/foundation/url_corrector.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/disposition_file_name.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text_trim.h"

bool ParseCliLink(const std::string& AText, const std::string& ASource, TCliLink& ALink) {
  std::string trimmed = TrimBlanks(AText);
  if (trimmed.empty()) return false;
  TclUrlParser parser;
  std::string url = parser.Parse(trimmed);
  if (url.empty()) return false;
  ALink.Url = url;
  ALink.UserName = parser.UserName();
  ALink.Password = parser.Password();
  ALink.Source = ASource;
  return true;
}

std::vector<TCliLink> ReadLinkFile(const std::string& AFileName, std::vector<std::string>& ANotes) {
  TStringList lines;
  lines.LoadFromFile(AFileName);
  std::vector<TCliLink> links;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = TrimBlanks(lines.Strings(i));
    if (line.empty()) continue;
    TCliLink link;
    const std::string source = AFileName + ":" + std::to_string(i + 1);
    if (ParseCliLink(line, source, link)) {
      links.push_back(std::move(link));
    } else {
      ANotes.push_back(source + ": not a link, skipped");
    }
  }
  return links;
}

std::string CliFallbackFileName(const std::string& AUrl) {
  return FileNameFromUrl(AUrl);
}
