// Fuzz target for cookie files (--load-cookies, the window's cookies file). The input is the
// file's bytes. Checked beyond memory safety: every warning names a line of the input, and
// the cookies read, written out again, read back as the same records without a warning.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/internet/cookie_file.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TCookieFileParse parse = ParseCookieFile(text, 1700000000);
  int lines = 1;
  for (char c : text) lines += c == '\n';
  for (const TCookieFileWarning& warning : parse.Warnings)
    Check(warning.Line >= 1 && warning.Line <= lines, "a warning names a line of the input");
  const TCookieFileParse again = ParseCookieFile(FormatCookieFile(parse.Cookies), 1700000000);
  Check(again.Warnings.empty() && again.Expired == 0, "written cookies read back cleanly");
  Check(again.Cookies == parse.Cookies, "written cookies read back the same");
  return 0;
}
