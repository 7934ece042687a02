// Fuzz target for the digest response headers and the user's ALGO=HEX. The first byte picks
// a field and a status code; the rest is that field's value, then the same bytes as a whole
// header text, then as the user's digest.
// Checked beyond memory safety: every candidate has its algorithm's size and its field's name
// as its source; nothing is found on a status that allows none; a user digest that reads
// gives itself back when written out again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/verify/digest_headers.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

void CheckSizes(const TDigestScan& AScan) {
  for (const TDigestCandidate& c : AScan.Candidates)
    Check(c.Digest.Bytes.size() == DigestSize(c.Digest.Algorithm), "digest of its size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto field = static_cast<TDigestField>(data[0] % 8);
  const int statuses[] = {200, 206, 304, 404};
  const int status = statuses[(data[0] >> 3) % 4];
  const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);

  TDigestScan scan;
  ParseDigestField(field, value, scan);
  CheckSizes(scan);
  for (const TDigestCandidate& c : scan.Candidates)
    Check(c.Source == DigestFieldName(field), "source is the field");

  const TDigestScan headers = DigestsFromHeaders(value, status);
  CheckSizes(headers);
  Check(status == 200 || status == 206 || headers.Candidates.empty(), "nothing on other statuses");
  for (const TDigestCandidate& c : headers.Candidates)
    Check(status == 200 || c.Source != std::string("Content-Digest"), "Content-Digest on 200");

  if (const std::optional<TDigest> user = ParseUserDigest(value)) {
    Check(user->Bytes.size() == DigestSize(user->Algorithm), "user digest of its size");
    const std::string again = std::string(DigestAlgorithmName(user->Algorithm)) + "=" + user->Hex();
    Check(ParseUserDigest(again) == user, "user digest round trip");
  }
  return 0;
}
