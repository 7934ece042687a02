/*
 * Reads the digests HTTP response headers give for the whole file: the structured Repr-Digest and
 * Content-Digest dictionaries, the older Digest list, x-goog-hash and the x-amz-checksum-* fields.
 * DigestsFromHeaders gathers each known field's values from the last response in the text, joins
 * repeats, and hands each field to ParseDigestField, which dispatches to one reader per format.
 * Every reader appends to the same TDigestScan: a readable value of the right size becomes a
 * candidate named after its field, and anything else becomes a warning. Candidates come out in
 * FieldHeaders order, field by field.
 */
#include "engine/verify/digest_headers.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/ascii_case.h"
#include "platform/rtl/text_trim.h"

namespace {

// A name with no algorithm is recognised, so its warning says "not checked" instead of "unknown".
struct TAlgorithmName {
  const char* Name;                           // lower case; compared without regard to case
  std::optional<TDigestAlgorithm> Algorithm;  // nothing: named by the standards, not checked
};

// The structured fields' algorithm keys (the registry of Repr-Digest and Content-Digest).
constexpr std::array<TAlgorithmName, 8> StructuredNames{{
    {"sha-512", TDigestAlgorithm::Sha512},
    {"sha-256", TDigestAlgorithm::Sha256},
    {"sha", TDigestAlgorithm::Sha1},
    {"md5", TDigestAlgorithm::Md5},
    {"crc32c", TDigestAlgorithm::Crc32c},
    {"unixsum", std::nullopt},
    {"unixcksum", std::nullopt},
    {"adler", std::nullopt},
}};

// The older Digest field's names; "sha-1" is not registered but servers send it.
constexpr std::array<TAlgorithmName, 9> LegacyNames{{
    {"sha-512", TDigestAlgorithm::Sha512},
    {"sha-256", TDigestAlgorithm::Sha256},
    {"sha", TDigestAlgorithm::Sha1},
    {"sha-1", TDigestAlgorithm::Sha1},
    {"md5", TDigestAlgorithm::Md5},
    {"crc32c", TDigestAlgorithm::Crc32c},
    {"unixsum", std::nullopt},
    {"unixcksum", std::nullopt},
    {"adler32", std::nullopt},
}};

// The names read from x-goog-hash; any other name there gets the unknown-algorithm warning.
constexpr std::array<TAlgorithmName, 2> GoogNames{{
    {"crc32c", TDigestAlgorithm::Crc32c},
    {"md5", TDigestAlgorithm::Md5},
}};

bool IsBlank(char AChar) {
  return AChar == ' ' || AChar == '\t';
}

// A piece of outside text for a warning: printable ASCII only, at most 60 characters.
std::string Shown(std::string_view AText) {
  std::string out;
  // Each byte outside printable ASCII shows as "?", so header bytes cannot put control characters
  // into a log line.
  for (char c : AText.substr(0, 60)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (AText.size() > 60) out += "...";
  return out;
}

// Keys are lowered first, so "SHA-256" finds "sha-256".
template <std::size_t N>
const TAlgorithmName* FindName(const std::array<TAlgorithmName, N>& ANames, std::string_view AKey) {
  const std::string key = LowerAscii(AKey);
  for (const TAlgorithmName& entry : ANames)
    if (key == entry.Name) return &entry;
  return nullptr;
}

// Adds the digest of ABytes when it has the algorithm's size; warns otherwise.
void AddDigest(TDigestField AField, TDigestAlgorithm AAlgorithm, std::vector<std::uint8_t> ABytes,
               TDigestScan& AScan) {
  // A value of the wrong size is refused here, after decoding, so a base64 value too short for its
  // algorithm still reads but is never checked against the file.
  const char* source = DigestFieldName(AField);
  if (ABytes.size() != DigestSize(AAlgorithm)) {
    AScan.Warnings.push_back(std::string(source) + ": the " + DigestAlgorithmName(AAlgorithm) +
                             " value has " + std::to_string(ABytes.size()) + " bytes instead of " +
                             std::to_string(DigestSize(AAlgorithm)) + ", ignored");
    return;
  }
  AScan.Candidates.push_back({{AAlgorithm, std::move(ABytes)}, source});
}

void WarnAlgorithm(TDigestField AField, std::string_view AKey, const TAlgorithmName* AFound,
                   TDigestScan& AScan) {
  AScan.Warnings.push_back(std::string(DigestFieldName(AField)) + ": " +
                           (AFound ? "algorithm \"" : "unknown algorithm \"") + Shown(AKey) +
                           (AFound ? "\" is not checked, ignored" : "\", ignored"));
}

// A reader of one structured-field dictionary. A syntax error fails the whole field, as the
// structured-field rules require; a member whose value is not a byte sequence, or whose key
// names no algorithm the engine checks, is left out on its own.
class TDictionaryReader {
 public:
  explicit TDictionaryReader(std::string_view AText) : FText(AText) {}

  // Bytes stays empty when the member's value is anything but a byte sequence, including a bare
  // key without "=".
  struct TMember {
    std::string Key;
    std::optional<std::string_view> Bytes;  // the base64 text of a byte sequence
  };

  // The members in order, a later one of the same key replacing the earlier; nothing on a
  // syntax error.
  std::optional<std::vector<TMember>> Read() {
    // Only spaces are skipped at the start; between members tabs are skipped too. An empty or
    // all-space value reads as no members, without a warning.
    std::vector<TMember> members;
    SkipSpaces();
    if (AtEnd()) return members;
    for (;;) {
      TMember member;
      // A member must start with a key; a value such as "=abc" fails the whole dictionary.
      if (!ReadKey(member.Key)) return std::nullopt;
      // A key without "=" is a boolean true; it still takes parameters.
      if (Peek() == '=') {
        ++FAt;
        if (Peek() == ':') {
          if (!ReadByteSequence(member.Bytes)) return std::nullopt;
        } else if (Peek() == '(') {
          if (!SkipInnerList()) return std::nullopt;
        } else if (!SkipBareItem()) {
          return std::nullopt;
        }
      }
      if (!SkipParameters()) return std::nullopt;
      // The earlier member of the same key is removed and the new one appended, so the later value
      // wins and moves to the end of the order.
      std::erase_if(members, [&](const TMember& m) { return m.Key == member.Key; });
      members.push_back(std::move(member));
      SkipBlanks();
      if (AtEnd()) return members;
      if (Peek() != ',') return std::nullopt;
      ++FAt;
      SkipBlanks();
      // Only blanks after a comma is an error for the whole field, not an empty member.
      if (AtEnd()) return std::nullopt;  // a trailing comma
    }
  }

 private:
  bool AtEnd() const { return FAt >= FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FAt]; }
  void SkipSpaces() {
    while (Peek() == ' ') ++FAt;
  }
  void SkipBlanks() {
    while (IsBlank(Peek())) ++FAt;
  }
  static bool IsLowerAlpha(char c) { return c >= 'a' && c <= 'z'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsAlpha(char c) { return IsLowerAlpha(c) || (c >= 'A' && c <= 'Z'); }
  static bool IsTokenChar(char c) {
    return IsAlpha(c) || IsDigit(c) ||
           (c != '\0' && std::string_view("!#$%&'*+-.^_`|~:/").find(c) != std::string_view::npos);
  }

  bool ReadKey(std::string& AKey) {
    // Keys start with a lower-case letter or "*"; an upper-case key fails the whole field.
    if (!IsLowerAlpha(Peek()) && Peek() != '*') return false;
    const std::size_t start = FAt;
    while (IsLowerAlpha(Peek()) || IsDigit(Peek()) || Peek() == '_' || Peek() == '-' ||
           Peek() == '.' || Peek() == '*')
      ++FAt;
    AKey = std::string(FText.substr(start, FAt - start));
    return true;
  }

  // Returns the text between the colons without checking it is well-formed base64; DecodeBase64
  // does that later.
  bool ReadByteSequence(std::optional<std::string_view>& ABytes) {
    ++FAt;  // the opening ':'
    const std::size_t start = FAt;
    while (!AtEnd() && Peek() != ':') {
      const char c = Peek();
      // Any other character, including a blank, fails the field rather than ending the sequence.
      if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '/' && c != '=') return false;
      ++FAt;
    }
    // A missing closing colon is a syntax error.
    if (AtEnd()) return false;
    ABytes = FText.substr(start, FAt - start);
    ++FAt;  // the closing ':'
    return true;
  }

  bool SkipBareItem() {
    const char c = Peek();
    // Numbers are skipped loosely: digits and dots after an optional "-", with no limit on length
    // or dot count.
    if (c == '-' || IsDigit(c)) {
      if (c == '-') ++FAt;
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek()) || Peek() == '.') ++FAt;
      return true;
    }
    if (c == '"') {
      for (++FAt; !AtEnd(); ++FAt) {
        if (Peek() == '\\') {
          ++FAt;
          if (Peek() != '"' && Peek() != '\\') return false;
        } else if (Peek() == '"') {
          ++FAt;
          return true;
        } else if (Peek() < 0x20 || Peek() == 0x7f) {
          return false;
        }
      }
      return false;
    }
    if (c == ':') {
      std::optional<std::string_view> ignored;
      return ReadByteSequence(ignored);
    }
    if (c == '?') {
      ++FAt;
      if (Peek() != '0' && Peek() != '1') return false;
      ++FAt;
      return true;
    }
    // Tokens may hold ":" and "/", which the token character set includes.
    if (IsAlpha(c) || c == '*') {
      while (IsTokenChar(Peek())) ++FAt;
      return true;
    }
    return false;
  }

  // Parameter keys are read but dropped, and a parameter value must be a bare item, never an inner
  // list.
  bool SkipParameters() {
    while (Peek() == ';') {
      ++FAt;
      SkipSpaces();
      std::string key;
      if (!ReadKey(key)) return false;
      if (Peek() == '=') {
        ++FAt;
        if (!SkipBareItem()) return false;
      }
    }
    return true;
  }

  // Items in an inner list are separated by spaces; the list's own parameters after ")" are read
  // by Read's SkipParameters.
  bool SkipInnerList() {
    ++FAt;  // the opening '('
    for (;;) {
      SkipSpaces();
      if (Peek() == ')') {
        ++FAt;
        return true;
      }
      if (!SkipBareItem() || !SkipParameters()) return false;
      // Requiring a space or ")" after each item makes "(a b)" readable but "(a,b)" a syntax
      // error.
      if (Peek() != ' ' && Peek() != ')') return false;
    }
  }

  // FText is only a view; the text it points into must outlive the reader and every TMember it
  // returns.
  std::string_view FText;
  std::size_t FAt = 0;
};

void ParseStructured(TDigestField AField, std::string_view AValue, TDigestScan& AScan) {
  const char* source = DigestFieldName(AField);
  // Kept as a named string because the members' byte sequences point into it; a temporary would
  // leave them dangling.
  const std::string value = TrimBlanks(AValue);
  // The members' byte sequences point into value.
  std::optional<std::vector<TDictionaryReader::TMember>> members = TDictionaryReader(value).Read();
  if (!members) {
    AScan.Warnings.push_back(std::string(source) + ": cannot read \"" + Shown(AValue) +
                             "\", ignored");
    return;
  }
  for (const TDictionaryReader::TMember& member : *members) {
    const TAlgorithmName* name = FindName(StructuredNames, member.Key);
    // Both unknown keys and recognised but unchecked ones warn and skip only that member.
    if (!name || !name->Algorithm) {
      WarnAlgorithm(AField, member.Key, name, AScan);
      continue;
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    // A member whose value is not a byte sequence keeps bytes empty and gets the same warning as a
    // bad base64 text.
    if (member.Bytes) bytes = DecodeBase64(*member.Bytes);
    if (!bytes) {
      AScan.Warnings.push_back(std::string(source) + ": the " + member.Key +
                               " value is not a base64 byte sequence, ignored");
      continue;
    }
    AddDigest(AField, *name->Algorithm, std::move(*bytes), AScan);
  }
}

// The pieces of a comma list, blanks around each removed, empty pieces left out.
std::vector<std::string> CommaList(std::string_view AValue) {
  // Example: " a=1, ,b=2 " gives "a=1" and "b=2". An empty value gives nothing.
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = AValue.find(',');
    std::string piece = TrimBlanks(AValue.substr(0, comma));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) return out;
    AValue.remove_prefix(comma + 1);
  }
}

// `name=value` lists: the older Digest field and x-goog-hash. The value is base64; for the
// Digest field a hex value of exactly the algorithm's length is read too (mirror software
// sends that), which no base64 value of a digest can be mistaken for: their lengths differ.
template <std::size_t N>
void ParseNamedList(TDigestField AField, const std::array<TAlgorithmName, N>& ANames,
                    bool AAcceptHex, std::string_view AValue, TDigestScan& AScan) {
  const char* source = DigestFieldName(AField);
  for (const std::string& piece : CommaList(AValue)) {
    // The first "=" splits, so base64 padding stays in the value: "md5=AAA=" gives key "md5" and
    // value "AAA=".
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      AScan.Warnings.push_back(std::string(source) + ": cannot read \"" + Shown(piece) +
                               "\", ignored");
      continue;
    }
    const std::string key = TrimBlanks(std::string_view(piece).substr(0, equals));
    const std::string text = TrimBlanks(std::string_view(piece).substr(equals + 1));
    const TAlgorithmName* name = FindName(ANames, key);
    if (!name || !name->Algorithm) {
      WarnAlgorithm(AField, key, name, AScan);
      continue;
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    // Hex is tried only at exactly twice the digest size; if the digits turn out not to be hex,
    // the value is tried as base64 instead.
    if (AAcceptHex && text.size() == DigestSize(*name->Algorithm) * 2) bytes = DecodeHex(text);
    if (!bytes) bytes = DecodeBase64(text);
    if (!bytes) {
      AScan.Warnings.push_back(std::string(source) + ": the " +
                               DigestAlgorithmName(*name->Algorithm) + " value \"" + Shown(text) +
                               "\" is not base64, ignored");
      continue;
    }
    AddDigest(AField, *name->Algorithm, std::move(*bytes), AScan);
  }
}

void ParseAmz(TDigestField AField, TDigestAlgorithm AAlgorithm, std::string_view AValue,
              TDigestScan& AScan) {
  const char* source = DigestFieldName(AField);
  // A value of the form "text-N" with N all digits is a part checksum. Base64 never holds "-", so
  // a plain base64 value never matches; "abc=-3" does.
  const std::string text = TrimBlanks(AValue);
  // "BASE64-N": the checksum of the checksums of an upload's N parts, not of the file.
  if (const std::size_t dash = text.rfind('-');
      dash != std::string_view::npos && dash + 1 < text.size() &&
      text.find_first_not_of("0123456789", dash + 1) == std::string_view::npos) {
    AScan.Warnings.push_back(std::string(source) + ": \"" + Shown(text) +
                             "\" is a checksum of an upload's parts, not of the file, ignored");
    return;
  }
  // This value is a single base64 text, not a list, so a comma makes it fail to decode.
  std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(text);
  if (!bytes) {
    AScan.Warnings.push_back(std::string(source) + ": \"" + Shown(text) +
                             "\" is not base64, ignored");
    return;
  }
  AddDigest(AField, AAlgorithm, std::move(*bytes), AScan);
}

// LowerName is compared to the lowered header name.
struct TFieldHeader {
  TDigestField Field;
  const char* LowerName;
};
// In the order of preference DigestsFromHeaders promises.
constexpr std::array<TFieldHeader, 8> FieldHeaders{{
    {TDigestField::ReprDigest, "repr-digest"},
    {TDigestField::ContentDigest, "content-digest"},
    {TDigestField::Digest, "digest"},
    {TDigestField::GoogHash, "x-goog-hash"},
    {TDigestField::AmzChecksumSha256, "x-amz-checksum-sha256"},
    {TDigestField::AmzChecksumSha1, "x-amz-checksum-sha1"},
    {TDigestField::AmzChecksumCrc32c, "x-amz-checksum-crc32c"},
    {TDigestField::AmzChecksumCrc32, "x-amz-checksum-crc32"},
}};

// The x-amz-checksum-* fields, which the COMPOSITE checksum type affects.
bool IsObjectStoreField(TDigestField AField) {
  return AField == TDigestField::AmzChecksumSha256 || AField == TDigestField::AmzChecksumSha1 ||
         AField == TDigestField::AmzChecksumCrc32c || AField == TDigestField::AmzChecksumCrc32;
}

}  // namespace

const char* DigestFieldName(TDigestField AField) {
  switch (AField) {
    case TDigestField::ReprDigest:
      return "Repr-Digest";
    case TDigestField::ContentDigest:
      return "Content-Digest";
    case TDigestField::Digest:
      return "Digest";
    case TDigestField::GoogHash:
      return "x-goog-hash";
    case TDigestField::AmzChecksumSha256:
      return "x-amz-checksum-sha256";
    case TDigestField::AmzChecksumSha1:
      return "x-amz-checksum-sha1";
    case TDigestField::AmzChecksumCrc32c:
      return "x-amz-checksum-crc32c";
    case TDigestField::AmzChecksumCrc32:
      return "x-amz-checksum-crc32";
  }
  return "?";
}

// A value is parsed only in its field's own format; an enumerator with no case here adds nothing.
void ParseDigestField(TDigestField AField, std::string_view AValue, TDigestScan& AScan) {
  switch (AField) {
    case TDigestField::ReprDigest:
    case TDigestField::ContentDigest:
      ParseStructured(AField, AValue, AScan);
      return;
    case TDigestField::Digest:
      ParseNamedList(AField, LegacyNames, true, AValue, AScan);
      return;
    case TDigestField::GoogHash:
      ParseNamedList(AField, GoogNames, false, AValue, AScan);
      return;
    case TDigestField::AmzChecksumSha256:
      ParseAmz(AField, TDigestAlgorithm::Sha256, AValue, AScan);
      return;
    case TDigestField::AmzChecksumSha1:
      ParseAmz(AField, TDigestAlgorithm::Sha1, AValue, AScan);
      return;
    case TDigestField::AmzChecksumCrc32c:
      ParseAmz(AField, TDigestAlgorithm::Crc32c, AValue, AScan);
      return;
    case TDigestField::AmzChecksumCrc32:
      ParseAmz(AField, TDigestAlgorithm::Crc32, AValue, AScan);
      return;
  }
}

TDigestScan DigestsFromHeaders(std::string_view AHeaderText, int AStatusCode) {
  // One slot per FieldHeaders entry; empty means the field never appeared in the current response.
  std::array<std::optional<std::string>, FieldHeaders.size()> values;
  bool composite = false;
  while (!AHeaderText.empty()) {
    const std::size_t end = AHeaderText.find('\n');
    const std::string line = TrimBlanks(AHeaderText.substr(0, end));
    AHeaderText.remove_prefix(end == std::string_view::npos ? AHeaderText.size() : end + 1);
    // Each status line starts a new response, as after a redirect or an interim reply, so only the
    // last response's fields and checksum type count.
    if (line.starts_with("HTTP/")) {
      values = {};
      composite = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = LowerAscii(TrimBlanks(std::string_view(line).substr(0, colon)));
    const std::string value = TrimBlanks(std::string_view(line).substr(colon + 1));
    // Case-insensitive, and the last such header wins; it is applied after the loop, so it may
    // come before or after the checksum fields.
    if (name == "x-amz-checksum-type") composite = LowerAscii(value) == "composite";
    for (std::size_t i = 0; i < FieldHeaders.size(); ++i) {
      if (name != FieldHeaders[i].LowerName) continue;
      // A repeated field is joined with ", ", as a list field's lines combine, and is then parsed
      // once.
      if (values[i]) *values[i] += ", ";
      values[i] = values[i].value_or("") + std::string(value);
    }
  }

  TDigestScan scan;
  // Headers of any other status describe no body of this file, so they give neither candidates nor
  // warnings.
  if (AStatusCode != 200 && AStatusCode != 206) return scan;
  for (std::size_t i = 0; i < FieldHeaders.size(); ++i) {
    const TDigestField field = FieldHeaders[i].Field;
    if (!values[i]) continue;
    // Content-Digest covers the bytes of this response, which in a 206 are only a range, so it is
    // read only on 200; Repr-Digest still counts on 206.
    if (field == TDigestField::ContentDigest && AStatusCode != 200) continue;
    if (composite && IsObjectStoreField(field)) {
      scan.Warnings.push_back(std::string(DigestFieldName(field)) +
                              ": a checksum of an upload's parts (x-amz-checksum-type COMPOSITE), "
                              "not of the file, ignored");
      continue;
    }
    ParseDigestField(field, *values[i], scan);
  }
  return scan;
}
