// Fuzz target for checksum lists and the list URLs of a file. The input is split at its zero
// bytes into a list name, a file name and the list's text (missing parts are "SHA256SUMS" and
// "file.iso"); the text is also read as a URL.
// Checked beyond memory safety: every digest has its algorithm's size, at most one per
// algorithm, with the list's name as its source; a URL's lists are six or none, each starting
// with the URL's part before its file name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "engine/verify/checksum_file.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string listName = "SHA256SUMS", fileName = "file.iso";
  if (const std::size_t first = input.find('\0'); first != std::string::npos) {
    const std::size_t second = input.find('\0', first + 1);
    if (second != std::string::npos) {
      listName = input.substr(0, first);
      fileName = input.substr(first + 1, second - first - 1);
      input = input.substr(second + 1);
    }
  }

  const TDigestScan scan = ChecksumsForFile(input, listName, fileName);
  std::set<TDigestAlgorithm> seen;
  for (const TDigestCandidate& c : scan.Candidates) {
    Check(c.Digest.Bytes.size() == DigestSize(c.Digest.Algorithm), "digest of its size");
    Check(seen.insert(c.Digest.Algorithm).second, "one digest per algorithm");
    Check(c.Source == listName, "source is the list");
  }

  const std::vector<TChecksumSidecar> sidecars = ChecksumSidecars(input);
  Check(sidecars.empty() || sidecars.size() == 6, "six lists or none");
  for (const TChecksumSidecar& s : sidecars) {
    const std::string folder = sidecars[3].URL.substr(0, sidecars[3].URL.size() - 10);
    Check(s.URL.compare(0, folder.size(), folder) == 0, "lists beside the file");
    Check(!RemoteFileName(input).empty(), "a file name when there are lists");
  }
  return 0;
}
