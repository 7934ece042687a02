/*
 * Loads the file's lines and runs each non-blank one through a single URL corrector. A line that
 * yields no URL is dropped; otherwise the URL is kept with the user name and password from that
 * same parse.
 */
#include "app/batch_list.h"

#include "engine/foundation/url_corrector.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text_trim.h"

std::vector<TBatchLink> ReadBatchList(const std::string& AFileName) {
  TStringList lines;
  lines.LoadFromFile(AFileName);
  TclUrlCorrector corrector;
  std::vector<TBatchLink> links;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = TrimBlanks(lines.Strings(i));
    if (line.empty()) continue;
    std::string url = corrector.Parse(line);
    if (url.empty()) continue;
    links.push_back({std::move(url), corrector.UserName(), corrector.Password()});
  }
  return links;
}
