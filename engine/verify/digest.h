// Digests of a whole file: the algorithms the engine can check, a digest value, the order of
// strength between algorithms, and the digest a user types (`sha-256=HEX`).
//
// How a job uses this room: it gathers TDigestCandidate values from the user, the response
// headers (digest_headers.h), published lists beside the file (checksum_file.h) and a
// Metalink document (metalink.h), checks the strongest one (StrongestDigest) with a
// TFileHasher (file_hasher.h) while the file downloads, and names the candidate's algorithm
// and source when it reports the outcome. Everything here is plain data and pure functions:
// safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// In order of strength, weakest first: a stronger algorithm compares greater.
enum class TDigestAlgorithm { Crc32, Crc32c, Md5, Sha1, Sha256, Sha512 };

// "crc32", "crc32c", "md5", "sha-1", "sha-256", "sha-512": the names the engine shows.
const char* DigestAlgorithmName(TDigestAlgorithm AAlgorithm);
// The number of bytes of a digest of the algorithm (4 for the CRCs, 16 ... 64).
std::size_t DigestSize(TDigestAlgorithm AAlgorithm);
// The algorithm a hex digest of ALength characters belongs to, for the lengths that name one
// without doubt (32 md5, 40 sha-1, 64 sha-256, 128 sha-512); nothing for any other length.
std::optional<TDigestAlgorithm> DigestAlgorithmOfHexLength(std::size_t ALength);

struct TDigest {
  TDigestAlgorithm Algorithm = TDigestAlgorithm::Sha256;
  std::vector<std::uint8_t> Bytes;  // DigestSize(Algorithm) bytes; a CRC is big-endian

  std::string Hex() const;  // lower case
  std::string Base64() const;
  bool operator==(const TDigest&) const = default;
};

// A digest and where it came from, as the user is told: "user", "Repr-Digest",
// "SHA256SUMS", "file.iso.sha256", "Metalink" ...
struct TDigestCandidate {
  TDigest Digest;
  std::string Source;
  bool operator==(const TDigestCandidate&) const = default;
};

// What a reader of outside text found: the digests it could read and one warning line for
// each piece it ignored. A warning never stops a download; the caller logs it.
struct TDigestScan {
  std::vector<TDigestCandidate> Candidates;
  std::vector<std::string> Warnings;
};

// The candidate with the strongest algorithm; on a tie the earlier one, so a caller that
// lists candidates in its order of preference gets the preferred one. Nothing when empty.
std::optional<TDigestCandidate> StrongestDigest(const std::vector<TDigestCandidate>& ACandidates);

// The bytes of a hex text (either case, even length), or nothing when it is not one.
std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view AText);
// The bytes of standard base64 (RFC 4648 section 4; "=" padding may be left out), or nothing
// when the text holds any other character, padding in the middle or a dangling character.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view AText);
std::string EncodeBase64(const std::vector<std::uint8_t>& ABytes);

// The digest a user gives as `ALGO=HEX`: ALGO is sha-256, sha-512, sha-1 or md5 (also
// written without the hyphen, in any case), HEX the digest's hex digits in either case,
// blanks around either part ignored. On bad input nothing, and AError (when given) holds a
// sentence saying what is wrong, fit to show the user as it is.
std::optional<TDigest> ParseUserDigest(std::string_view AText, std::string* AError = nullptr);
