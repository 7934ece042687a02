#include "app/batch_list.h"

#include "engine/foundation/url_corrector.h"
#include "platform/rtl/string_list.h"

namespace {

// The line without the blanks and control characters at its ends.
std::string TrimLine(const std::string& ALine) {
  std::size_t first = 0;
  std::size_t last = ALine.size();
  while (first < last && static_cast<unsigned char>(ALine[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(ALine[last - 1]) <= ' ') --last;
  return ALine.substr(first, last - first);
}

}  // namespace

std::vector<TBatchLink> ReadBatchList(const std::string& AFileName) {
  TStringList lines;
  lines.LoadFromFile(AFileName);
  TclUrlCorrector corrector;
  std::vector<TBatchLink> links;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = TrimLine(lines.Strings(i));
    if (line.empty()) continue;
    std::string url = corrector.Parse(line);
    if (url.empty()) continue;
    links.push_back({std::move(url), corrector.UserName(), corrector.Password()});
  }
  return links;
}
