// Fuzz target for Metalink documents. The input is the document; the hashes are then asked for
// each file it names.
// Checked beyond memory safety: a document that yields files has them named, each hash has
// its algorithm's size and at most one per algorithm, and asking by a file's own name finds
// at least that file's hashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "engine/verify/metalink.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const TMetalink document = ReadMetalink(input);
  for (const TMetalinkFile& file : document.Files) {
    Check(!file.Name.empty(), "files are named");
    Check(!file.Size || *file.Size >= 0, "sizes are not negative");
    std::set<TDigestAlgorithm> seen;
    for (const TDigest& hash : file.Hashes) {
      Check(hash.Bytes.size() == DigestSize(hash.Algorithm), "hash of its size");
      Check(seen.insert(hash.Algorithm).second, "one hash per algorithm");
    }
    Check(MetalinkDigests(document, file.Name).Candidates.size() >= file.Hashes.size(),
          "a file's own name finds its hashes");
  }
  return 0;
}
