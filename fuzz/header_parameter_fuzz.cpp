// Fuzz target for the header-parameter parser and the preview text. The input is split at
// its first zero byte into a parameter name and a header value (no zero byte: the whole
// input is the value and the name is "filename=").
// Checked beyond memory safety: the raw value is a piece of the source of at most 1000
// characters that begins right after the name, the cleaned value is a piece of the raw one,
// and the preview has one character per byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/foundation/utils.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

size_t CharCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string name = zero == std::string::npos ? "filename=" : input.substr(0, zero);
  const std::string source = zero == std::string::npos ? input : input.substr(zero + 1);

  const std::string raw = ExtractHeaderParameter(source, name);
  const std::string value = GetHeaderParameter(source, name);
  Check(raw.size() <= source.size(), "raw value within the source");
  Check(CharCount(raw) <= 1000, "raw value cut at 1000 characters");
  if (!raw.empty()) {
    std::string lower = source;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const size_t at = name.empty() ? 0 : lower.find(name) + name.size();
    Check(source.compare(at, raw.size(), raw) == 0, "raw value follows the name");
  }
  Check(raw.find(value) != std::string::npos, "value within the raw value");

  const std::string preview = BytesToPreviewText(data, static_cast<std::int64_t>(size), u'.');
  Check(CharCount(preview) == size, "one character per byte");
  TStringStream stream(input);
  stream.SetPosition(static_cast<std::int64_t>(size / 3));
  const std::string head = GetStreamPreviewText(stream, static_cast<std::int64_t>(size / 2), u'.');
  Check(CharCount(head) == size / 2 || (size / 2 == 0 && CharCount(head) == size), "preview count");
  Check(stream.Position() == static_cast<std::int64_t>(size / 3), "position restored");
  return 0;
}
