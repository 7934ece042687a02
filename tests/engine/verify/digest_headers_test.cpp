/*
 * Tests reading digests that HTTP answers carry: ParseDigestField reads one field's value into a
 * TDigestScan, adding candidates and warnings, and DigestsFromHeaders takes a raw header block,
 * keeps only its last answer, checks the status and gathers every digest field in order of
 * preference. Shown renders each candidate as algorithm, base64 and source field, so rows compare
 * whole lists including where each digest came from. The known digests of the empty file let rows
 * give valid values in base64 and hex and expect hex input back in base64.
 */
#include "engine/verify/digest_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using enum TDigestAlgorithm;
using enum TDigestField;

// The digests of the empty file, in base64 and hex.
const std::string Sha256B64 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
// The hex forms are used only where a field accepts hex; a hex value in the Digest list is
// expected to come back as the same bytes, shown in base64.
const std::string Sha256Hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string Sha512B64 =
    "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==";
const std::string Sha1B64 = "2jmj7l5rSw0yVb/vlWAYkK/YBwk=";
const std::string Md5B64 = "1B2M2Y8AsgTpgAmY7PhCfg==";
const std::string Md5Hex = "d41d8cd98f00b204e9800998ecf8427e";

// A candidate in a short form: "sha-256 47DEQ...=" (the algorithm's name and base64).
std::vector<std::string> Shown(const TDigestScan& AScan) {
  std::vector<std::string> out;
  // The source in parentheses makes each row also check which field gave the candidate.
  for (const TDigestCandidate& c : AScan.Candidates)
    out.push_back(std::string(DigestAlgorithmName(c.Digest.Algorithm)) + " " + c.Digest.Base64() +
                  " (" + c.Source + ")");
  return out;
}

TEST(DigestHeadersTest, EachFieldReadsItsForm) {
  // Warnings counts what one field added: a syntax error in a structured dictionary drops the
  // whole field with a single warning, while the older Digest list warns per bad member, so the
  // row with four bad members gives four.
  struct TCase {
    TDigestField Field;
    std::string Value;
    std::vector<std::string> Found;
    std::size_t Warnings;
  };
  // In Repr-Digest and Content-Digest only byte sequences between colons count; parameters such as
  // ;x=1 are skipped, and an unknown algorithm, a string, a boolean or an inner list each give one
  // warning. "sha" reads as sha-1. A repeated key keeps only its last value, so a valid sha-256
  // followed by a three-byte one yields nothing.
  const TCase cases[] = {
      // Structured dictionaries: byte sequences, parameters, other members and their types.
      {ReprDigest, "sha-256=:" + Sha256B64 + ":", {"sha-256 " + Sha256B64 + " (Repr-Digest)"}, 0},
      {ContentDigest,
       "sha-512=:" + Sha512B64 + ":;x=1,  md5=:" + Md5B64 + ":",
       {"sha-512 " + Sha512B64 + " (Content-Digest)", "md5 " + Md5B64 + " (Content-Digest)"},
       0},
      {ReprDigest,
       "unixsum=:AAA=:, sha-256=:" + Sha256B64 + ":, foo=?1",
       {"sha-256 " + Sha256B64 + " (Repr-Digest)"},
       2},
      {ReprDigest,
       "sha-256=\"" + Sha256B64 + "\", sha=:" + Sha1B64 + ":",
       {"sha-1 " + Sha1B64 + " (Repr-Digest)"},
       1},
      {ReprDigest, "sha-256=:AAAA:", {}, 1},                               // too short for sha-256
      {ReprDigest, "sha-256=:" + Sha256B64 + ":, sha-256=:AAAA:", {}, 1},  // the last one counts
      {ReprDigest,
       "sha-256=(1 2);a, md5=:" + Md5B64 + ":",
       {"md5 " + Md5B64 + " (Repr-Digest)"},
       1},
      {ReprDigest, "", {}, 0},
      // Syntax errors fail the whole field.
      {ReprDigest, "SHA-256=:" + Sha256B64 + ":", {}, 1},
      {ReprDigest, "sha-256=:" + Sha256B64, {}, 1},
      {ReprDigest, "md5=:" + Md5B64 + ":,", {}, 1},
      {ReprDigest, "md5=:" + Md5B64 + ": sha-256", {}, 1},
      {ReprDigest, "sha-256=:not base64!:", {}, 1},
      // The older list: names in any case, base64, or hex of the exact length.
      {Digest,
       "SHA-256=" + Sha256B64 + ",MD5=" + Md5B64,
       {"sha-256 " + Sha256B64 + " (Digest)", "md5 " + Md5B64 + " (Digest)"},
       0},
      {Digest,
       "sha=" + Sha1B64 + ", md5=" + Md5Hex + ", UNIXsum=30637",
       {"sha-1 " + Sha1B64 + " (Digest)", "md5 " + Md5B64 + " (Digest)"},
       1},
      {Digest, "SHA-256=" + Sha256Hex, {"sha-256 " + Sha256B64 + " (Digest)"}, 0},
      {Digest, "SHA-256, MD5=%%%, =abc, blake3=AAAA", {}, 4},
      // Object stores.
      {GoogHash,
       "crc32c=AAAAAA==, md5=" + Md5B64,
       {"crc32c AAAAAA== (x-goog-hash)", "md5 " + Md5B64 + " (x-goog-hash)"},
       0},
      {GoogHash, "sha-256=" + Sha256B64, {}, 1},
      {AmzChecksumSha256, Sha256B64, {"sha-256 " + Sha256B64 + " (x-amz-checksum-sha256)"}, 0},
      {AmzChecksumCrc32, " AAAAAA== ", {"crc32 AAAAAA== (x-amz-checksum-crc32)"}, 0},
      {AmzChecksumCrc32c, "AAAAAA==-3", {}, 1},  // a checksum of three parts
      {AmzChecksumSha1, Sha256B64, {}, 1},
  };
  // A fresh scan per row keeps rows apart. The object-store rows show x-goog-hash taking only
  // crc32c and md5, and x-amz-checksum values being trimmed, checked for their algorithm's length
  // and refused with a part-count suffix.
  for (const TCase& c : cases) {
    TDigestScan scan;
    ParseDigestField(c.Field, c.Value, scan);
    EXPECT_EQ(Shown(scan), c.Found) << DigestFieldName(c.Field) << ": " << c.Value;
    EXPECT_EQ(scan.Warnings.size(), c.Warnings) << DigestFieldName(c.Field) << ": " << c.Value;
  }
}

TEST(DigestHeadersTest, WarningsSayWhatWasIgnored) {
  TDigestScan scan;
  // One field can add several warnings, in member order: one for the three-byte sha-256 and one
  // for the unknown sha-384.
  ParseDigestField(ReprDigest, "sha-256=:AAAA:, sha-384=:AAAA:", scan);
  // The literal is split because "\x01bage" would read the 'b' as part of the hex escape; the
  // warning then shows the control byte as '?'.
  ParseDigestField(Digest,
                   "MD5=gar\x01"
                   "bage",
                   scan);
  // A '-' suffix marks a checksum of an upload's parts, refused with its own wording.
  ParseDigestField(AmzChecksumSha256, "AAAA-2", scan);
  // Warnings from several calls gather in the same scan, in call order.
  EXPECT_EQ(scan.Warnings,
            (std::vector<std::string>{
                "Repr-Digest: the sha-256 value has 3 bytes instead of 32, ignored",
                "Repr-Digest: unknown algorithm \"sha-384\", ignored",
                "Digest: the md5 value \"gar?bage\" is not base64, ignored",
                "x-amz-checksum-sha256: \"AAAA-2\" is a checksum of an upload's parts, not of the "
                "file, ignored",
            }));
}

TEST(DigestHeadersTest, AnswerHeadersGiveCandidatesByStatusInOrderOfPreference) {
  // The block holds two answers and only the last counts, so the redirect's md5 is absent; field
  // names match in any case, and both x-goog-hash lines contribute.
  const std::string headers = "HTTP/1.1 302 Found\r\nRepr-Digest: md5=:" + Md5B64 +
                              ":\r\n\r\n"  // an earlier answer of the same exchange does not count
                              "HTTP/1.1 200 OK\r\n"
                              "x-amz-checksum-crc32: AAAAAA==\r\n"
                              "digest: SHA=" +
                              Sha1B64 +
                              "\r\n"
                              "Content-Digest: sha-512=:" +
                              Sha512B64 +
                              ":\r\n"
                              "X-Goog-Hash: crc32c=AAAAAA==\r\n"
                              "x-goog-hash: md5=" +
                              Md5B64 +
                              "\r\n"
                              "REPR-DIGEST: sha-256=:" +
                              Sha256B64 + ":\r\n\r\n";

  // Candidates come in order of preference, not header order: Repr-Digest, Content-Digest, Digest,
  // x-goog-hash, then x-amz-checksum.
  EXPECT_EQ(Shown(DigestsFromHeaders(headers, 200)),
            (std::vector<std::string>{
                "sha-256 " + Sha256B64 + " (Repr-Digest)",
                "sha-512 " + Sha512B64 + " (Content-Digest)",
                "sha-1 " + Sha1B64 + " (Digest)",
                "crc32c AAAAAA== (x-goog-hash)",
                "md5 " + Md5B64 + " (x-goog-hash)",
                "crc32 AAAAAA== (x-amz-checksum-crc32)",
            }));
  // A range's answer describes the whole resource except in Content-Digest.
  const TDigestScan partial = DigestsFromHeaders(headers, 206);
  // For 206 the Content-Digest sha-512 is left out, leaving five of the six.
  EXPECT_EQ(partial.Candidates.size(), 5u);
  // Without the sha-512, the strongest is the Repr-Digest sha-256; with 200, Content-Digest's
  // sha-512 wins.
  EXPECT_EQ(StrongestDigest(partial.Candidates)->Source, "Repr-Digest");
  EXPECT_EQ(StrongestDigest(DigestsFromHeaders(headers, 200).Candidates)->Source, "Content-Digest");
  // Answers with no content or an error give no candidates from the same headers.
  for (int status : {204, 304, 404, 416, 500}) {
    EXPECT_TRUE(DigestsFromHeaders(headers, status).Candidates.empty()) << status;
  }
  // Lines joined by LF alone read the same.
  EXPECT_EQ(DigestsFromHeaders("HTTP/1.1 200 OK\nRepr-Digest: sha-256=:" + Sha256B64 + ":\n", 200)
                .Candidates.size(),
            1u);

  // With x-amz-checksum-type COMPOSITE the sha-256 checksum is dropped with one warning, and the
  // Digest md5 remains.
  const TDigestScan composite =
      DigestsFromHeaders("HTTP/1.1 200 OK\r\nx-amz-checksum-sha256: " + Sha256B64 +
                             "\r\nx-amz-checksum-type: COMPOSITE\r\nDigest: MD5=" + Md5B64 + "\r\n",
                         200);
  EXPECT_EQ(Shown(composite), std::vector<std::string>{"md5 " + Md5B64 + " (Digest)"});
  EXPECT_EQ(composite.Warnings.size(), 1u);
}

}  // namespace
