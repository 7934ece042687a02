// Fuzz target for the batch file of links (-i) and the fallback file name taken from a link.
// The input is the file's bytes: encoding by byte-order mark, lines, one link per line.
// Checked beyond memory safety: a parsed link is canonical (parsing it again gives it back),
// and the fallback file name is always one safe name: not empty, not "." or "..", without a
// path separator or a control character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/link_file.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/string_list.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

void CheckSafeName(const std::string& name) {
  Check(!name.empty() && name != "." && name != "..", "fallback name is a name");
  for (unsigned char c : name)
    Check(c >= 0x20 && c != 0x7f && c != '/' && c != '\\', "fallback name has no separator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TStringStream stream(std::string(reinterpret_cast<const char*>(data), size));
  TStringList lines;
  lines.LoadFromStream(stream);
  for (int i = 0; i < lines.Count(); ++i) {
    TCliLink link;
    if (!ParseCliLink(lines.Strings(i), "fuzz", link)) continue;
    Check(!link.Url.empty(), "a parsed link has a URL");
    TCliLink again;
    Check(ParseCliLink(link.Url, "fuzz", again), "a canonical link parses");
    Check(again.Url == link.Url, "a canonical link is its own canonical form");
    CheckSafeName(CliFallbackFileName(link.Url));
  }
  return 0;
}
