/*
 * Gives each digest algorithm its shown name, byte size and strength order, turns digest bytes
 * into hex and base64 and back, and reads the digest a user types. ParseUserDigest combines the
 * name table, DigestSize and DecodeHex, and checks the length before the characters so each error
 * message says one thing. Decoding is strict: hex must have an even length, and base64 must not
 * hide non-zero bits, so each accepted text stands for one byte string.
 */
#include "engine/verify/digest.h"

#include <array>

#include "platform/rtl/ascii_case.h"
#include "platform/rtl/percent_encoding.h"
#include "platform/rtl/text_trim.h"

namespace {

constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The standard base64 alphabet only; "-" and "_" of the URL-safe variant give -1 and fail
// decoding.
int Base64Value(char AChar) {
  if (AChar >= 'A' && AChar <= 'Z') return AChar - 'A';
  if (AChar >= 'a' && AChar <= 'z') return AChar - 'a' + 26;
  if (AChar >= '0' && AChar <= '9') return AChar - '0' + 52;
  if (AChar == '+') return 62;
  if (AChar == '/') return 63;
  return -1;
}

// The algorithms a user may name, in the spellings accepted for each.
struct TUserAlgorithmName {
  const char* Name;
  TDigestAlgorithm Algorithm;
};
constexpr std::array<TUserAlgorithmName, 8> UserAlgorithmNames{{
    {"sha-256", TDigestAlgorithm::Sha256},
    {"sha256", TDigestAlgorithm::Sha256},
    {"sha-512", TDigestAlgorithm::Sha512},
    {"sha512", TDigestAlgorithm::Sha512},
    {"sha-1", TDigestAlgorithm::Sha1},
    {"sha1", TDigestAlgorithm::Sha1},
    {"md5", TDigestAlgorithm::Md5},
    {"md-5", TDigestAlgorithm::Md5},
}};

// Returns false so that a caller may write "return Fail(...)"; AError may be null, and then the
// text is dropped.
bool Fail(std::string* AError, std::string AText) {
  if (AError) *AError = std::move(AText);
  return false;
}

}  // namespace

// "?" is reached only for a value outside the enumerators.
const char* DigestAlgorithmName(TDigestAlgorithm AAlgorithm) {
  switch (AAlgorithm) {
    case TDigestAlgorithm::Crc32:
      return "crc32";
    case TDigestAlgorithm::Crc32c:
      return "crc32c";
    case TDigestAlgorithm::Md5:
      return "md5";
    case TDigestAlgorithm::Sha1:
      return "sha-1";
    case TDigestAlgorithm::Sha256:
      return "sha-256";
    case TDigestAlgorithm::Sha512:
      return "sha-512";
  }
  return "?";
}

std::size_t DigestSize(TDigestAlgorithm AAlgorithm) {
  switch (AAlgorithm) {
    case TDigestAlgorithm::Crc32:
    case TDigestAlgorithm::Crc32c:
      return 4;
    case TDigestAlgorithm::Md5:
      return 16;
    case TDigestAlgorithm::Sha1:
      return 20;
    case TDigestAlgorithm::Sha256:
      return 32;
    case TDigestAlgorithm::Sha512:
      return 64;
  }
  return 0;
}

// The CRC lengths (8 hex digits) are left out, so a list can never yield a CRC by length alone.
std::optional<TDigestAlgorithm> DigestAlgorithmOfHexLength(std::size_t ALength) {
  switch (ALength) {
    case 32:
      return TDigestAlgorithm::Md5;
    case 40:
      return TDigestAlgorithm::Sha1;
    case 64:
      return TDigestAlgorithm::Sha256;
    case 128:
      return TDigestAlgorithm::Sha512;
  }
  return std::nullopt;
}

// High nibble first: byte 0x3c gives "3c".
std::string TDigest::Hex() const {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(Bytes.size() * 2);
  for (std::uint8_t b : Bytes) {
    out += Digits[b >> 4];
    out += Digits[b & 15];
  }
  return out;
}

std::string TDigest::Base64() const {
  return EncodeBase64(Bytes);
}

// Relies on the enum's order; the strict ">" keeps the earlier candidate on a tie.
std::optional<TDigestCandidate> StrongestDigest(const std::vector<TDigestCandidate>& ACandidates) {
  const TDigestCandidate* best = nullptr;
  for (const TDigestCandidate& c : ACandidates)
    if (!best || c.Digest.Algorithm > best->Digest.Algorithm) best = &c;
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view AText) {
  // An odd length fails before any digit is read, so the pair loop never reads past the end.
  if (AText.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(AText.size() / 2);
  for (std::size_t i = 0; i < AText.size(); i += 2) {
    const int high = HexDigitValue(AText[i]);
    const int low = HexDigitValue(AText[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view AText) {
  std::size_t padding = 0;
  // At most two "=" are stripped; a third stays in the text and fails as a bad character.
  while (!AText.empty() && AText.back() == '=' && padding < 2) {
    AText.remove_suffix(1);
    ++padding;
  }
  // One character past a group of four carries only 6 bits: not a whole byte.
  if (AText.size() % 4 == 1) return std::nullopt;
  // Padding must fill the last group of four: "QQ=" leaves 2 + 1 = 3, not a multiple of 4, and is
  // refused, while "QQ" without padding is accepted.
  if (padding > 0 && (AText.size() + padding) % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(AText.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : AText) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    // Bits pile up 6 at a time and a byte leaves once 8 are there. Example "QQ": 16, then 16 << 6
    // | 16 = 1040 with 12 bits; 1040 >> 4 = 65 is pushed, and 1040 & 15 = 0 stays.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  // The bits left over must be zero, so that one text stands for one byte string.
  if (bits != 0) return std::nullopt;
  return out;
}

std::string EncodeBase64(const std::vector<std::uint8_t>& ABytes) {
  std::string out;
  // Rounded up to whole groups of four, since the tail is always padded.
  out.reserve((ABytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= ABytes.size(); i += 3) {
    const std::uint32_t group = ABytes[i] << 16 | ABytes[i + 1] << 8 | ABytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += Base64Alphabet[(group >> shift) & 63];
  }
  const std::size_t rest = ABytes.size() - i;
  if (rest > 0) {
    // A tail of one byte gives two characters and "=="; two bytes give three characters and "=".
    // Example: the byte 65 gives group 0x410000, characters 16 and 16, so "QQ==".
    std::uint32_t group = ABytes[i] << 16;
    if (rest == 2) group |= ABytes[i + 1] << 8;
    out += Base64Alphabet[(group >> 18) & 63];
    out += Base64Alphabet[(group >> 12) & 63];
    out += rest == 2 ? Base64Alphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<TDigest> ParseUserDigest(std::string_view AText, std::string* AError) {
  // Split at the first "=".
  const std::size_t equals = AText.find('=');
  if (equals == std::string_view::npos) {
    Fail(AError, "a checksum reads ALGORITHM=HEX, for example sha-256=<64 hex digits>");
    return std::nullopt;
  }
  const std::string name = LowerAscii(TrimBlanks(AText.substr(0, equals)));
  const std::string hex = TrimBlanks(AText.substr(equals + 1));
  const TUserAlgorithmName* known = nullptr;
  for (const TUserAlgorithmName& entry : UserAlgorithmNames)
    if (name == entry.Name) known = &entry;
  if (!known) {
    Fail(AError,
         "unknown checksum algorithm \"" + name + "\" (use sha-256, sha-512, sha-1 or md5)");
    return std::nullopt;
  }
  const char* shown = DigestAlgorithmName(known->Algorithm);
  const std::size_t want = DigestSize(known->Algorithm) * 2;
  // Length is checked before the digits, so a wrong-length value gets the length message even when
  // it also holds non-hex characters.
  if (hex.size() != want) {
    Fail(AError, std::string(shown) + " checksums have " + std::to_string(want) +
                     " hex digits, not " + std::to_string(hex.size()));
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes = DecodeHex(hex);
  if (!bytes) {
    Fail(AError,
         std::string("the ") + shown + " checksum holds a character that is not a hex digit");
    return std::nullopt;
  }
  return TDigest{known->Algorithm, std::move(*bytes)};
}
