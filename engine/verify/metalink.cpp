/*
 * Reads a Metalink 4 document with expat in namespace mode and keeps, for each named file, its
 * size and its whole-file hashes. TMetalinkReader holds the parse state that expat's start, end
 * and text callbacks share. It counts element depth, decides from the root whether the document is
 * Metalink at all, and collects the text of a file's hash and size children. Each value is checked
 * before it is stored, and anything rejected becomes a warning. MetalinkDigests then selects the
 * stored hashes of file entries whose name matches a given file name.
 */
#include "engine/verify/metalink.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/rtl/ascii_case.h"
#include "platform/rtl/text_trim.h"

namespace {

// Names reach the handlers as "<namespace URI><separator><local name>".
constexpr char Separator = '\x01';
// Compared exactly and case-sensitively, so an element outside this namespace is never read.
constexpr std::string_view MetalinkNamespace = "urn:ietf:params:xml:ns:metalink";

// The type attribute is lowercased and looked up here. Any other type is warned about and skipped.
constexpr std::array<std::pair<const char*, TDigestAlgorithm>, 4> HashTypes{{
    {"sha-512", TDigestAlgorithm::Sha512},
    {"sha-256", TDigestAlgorithm::Sha256},
    {"sha-1", TDigestAlgorithm::Sha1},
    {"md5", TDigestAlgorithm::Md5},
}};

// A piece of the document for a warning: printable ASCII only, at most 60 characters.
std::string Shown(std::string_view AText) {
  std::string out;
  for (char c : AText.substr(0, 60)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  // "..." marks that the text was cut at 60 characters.
  if (AText.size() > 60) out += "...";
  return out;
}

// The reader's state while expat walks the document. Depth counts open elements; only
// <metalink> (depth 1), its <file> children (depth 2) and their <hash> and <size> children
// (depth 3) are read, so the hashes inside <pieces> (depth 4) are never taken for the file's.
class TMetalinkReader {
 public:
  explicit TMetalinkReader(TMetalink& AOut) : FOut(AOut) {}

  // expat takes plain function pointers, so these static functions send each call on to the reader
  // that ReadMetalink registered as user data.
  static void XMLCALL OnStart(void* AUser, const XML_Char* AName, const XML_Char** AAttributes) {
    static_cast<TMetalinkReader*>(AUser)->Start(AName, AAttributes);
  }
  static void XMLCALL OnEnd(void* AUser, const XML_Char* AName) {
    static_cast<TMetalinkReader*>(AUser)->End(AName);
  }
  static void XMLCALL OnText(void* AUser, const XML_Char* AText, int ALength) {
    auto* self = static_cast<TMetalinkReader*>(AUser);
    // expat may hand an element's text over in several pieces, so the text is appended, and only
    // while a hash or size is being read.
    if (self->FCollecting) self->FText.append(AText, static_cast<std::size_t>(ALength));
  }

  bool IsMetalink() const { return FIsMetalink; }

 private:
  static bool IsMetalinkElement(std::string_view AName, std::string_view ALocal) {
    return AName.size() == MetalinkNamespace.size() + 1 + ALocal.size() &&
           AName.starts_with(MetalinkNamespace) && AName[MetalinkNamespace.size()] == Separator &&
           AName.ends_with(ALocal);
  }

  // expat passes attributes as alternating name and value pointers, ended by a null name.
  // Attributes without a prefix have no namespace, so a plain name comparison finds them.
  static const char* Attribute(const XML_Char** AAttributes, const char* AName) {
    for (int i = 0; AAttributes[i]; i += 2)
      if (std::strcmp(AAttributes[i], AName) == 0) return AAttributes[i + 1];
    return nullptr;
  }

  void Start(std::string_view AName, const XML_Char** AAttributes) {
    // Every element counts, including unknown ones, so the children of an unknown element fall
    // below depth 3 and are not read.
    ++FDepth;
    if (FDepth == 1) {
      FIsMetalink = IsMetalinkElement(AName, "metalink");
    } else if (FDepth == 2 && FIsMetalink && IsMetalinkElement(AName, "file")) {
      const char* name = Attribute(AAttributes, "name");
      // For a file without a name, FInFile stays false, so its hash and size children are skipped
      // instead of being attached to the previous entry.
      FInFile = name && *name;
      if (FInFile)
        FOut.Files.push_back({name, std::nullopt, {}});
      else
        FOut.Warnings.push_back("Metalink: a file without a name, ignored");
    } else if (FDepth == 3 && FInFile && IsMetalinkElement(AName, "hash")) {
      const char* type = Attribute(AAttributes, "type");
      // A missing type becomes an empty string, which matches no known type and so gives a
      // warning.
      FHashType = type ? type : "";
      FCollecting = true;
      FText.clear();
    } else if (FDepth == 3 && FInFile && IsMetalinkElement(AName, "size")) {
      // An unset FHashType is what End uses to treat the collected text as a size.
      FHashType.reset();
      FCollecting = true;
      FText.clear();
    }
  }

  void End(std::string_view AName) {
    // Collection only starts at depth 3, so an end at depth 3 while collecting closes the hash or
    // size that started it.
    if (FDepth == 3 && FCollecting) {
      FCollecting = false;
      if (FHashType)
        AddHash(*FHashType, TrimBlanks(FText));
      else if (IsMetalinkElement(AName, "size"))
        SetSize(TrimBlanks(FText));
    }
    if (FDepth == 2) FInFile = false;
    --FDepth;
  }

  void AddHash(const std::string& AType, std::string_view AHex) {
    TMetalinkFile& file = FOut.Files.back();
    // The type is compared lowercased, but the warning shows it as the document wrote it.
    const std::string type = LowerAscii(AType);
    const auto* known = std::find_if(HashTypes.begin(), HashTypes.end(),
                                     [&](const auto& entry) { return type == entry.first; });
    if (known == HashTypes.end()) {
      FOut.Warnings.push_back("Metalink: hash type \"" + Shown(AType) + "\" of " +
                              Shown(file.Name) + " is not checked, ignored");
      return;
    }
    const TDigestAlgorithm algorithm = known->second;
    std::optional<std::vector<std::uint8_t>> bytes = DecodeHex(AHex);
    // The length must match the algorithm: sha-256 needs 32 bytes, that is 64 hex digits.
    if (!bytes || bytes->size() != DigestSize(algorithm)) {
      FOut.Warnings.push_back("Metalink: the " + std::string(DigestAlgorithmName(algorithm)) +
                              " hash of " + Shown(file.Name) + " is not " +
                              std::to_string(DigestSize(algorithm) * 2) + " hex digits, ignored");
      return;
    }
    TDigest digest{algorithm, std::move(*bytes)};
    // A repeated equal hash is dropped silently. A differing one removes the stored hash of that
    // algorithm, and the new one is not added.
    for (auto it = file.Hashes.begin(); it != file.Hashes.end(); ++it) {
      if (it->Algorithm != algorithm) continue;
      if (*it != digest) {
        file.Hashes.erase(it);
        FOut.Warnings.push_back("Metalink: " + Shown(file.Name) + " has different " +
                                DigestAlgorithmName(algorithm) + " hashes, ignored");
      }
      return;
    }
    file.Hashes.push_back(std::move(digest));
  }

  void SetSize(std::string_view AText) {
    std::int64_t size = 0;
    // At most 18 digits keeps the value below 10^18, which an int64 holds, so the loop cannot
    // overflow.
    bool ok = !AText.empty() && AText.size() <= 18;
    for (char c : AText) {
      ok = ok && c >= '0' && c <= '9';
      // After the first non-digit, nothing more is added to the total, and the size is rejected.
      if (ok) size = size * 10 + (c - '0');
    }
    if (ok)
      FOut.Files.back().Size = size;
    else
      FOut.Warnings.push_back("Metalink: the size of " + Shown(FOut.Files.back().Name) +
                              " is not a number, ignored");
  }

  TMetalink& FOut;
  int FDepth = 0;
  bool FIsMetalink = false;
  bool FInFile = false;
  bool FCollecting = false;
  std::optional<std::string> FHashType;  // set while a <hash> is read, unset for a <size>
  std::string FText;
};

}  // namespace

TMetalink ReadMetalink(std::string_view AText) {
  TMetalink out;
  // With a separator given, expat reports namespaced names as namespace, separator, then local
  // name.
  XML_Parser parser = XML_ParserCreateNS(nullptr, Separator);
  if (!parser) {
    out.Warnings.push_back("Metalink: out of memory");
    return out;
  }
  TMetalinkReader reader(out);
  XML_SetUserData(parser, &reader);
  XML_SetElementHandler(parser, TMetalinkReader::OnStart, TMetalinkReader::OnEnd);
  XML_SetCharacterDataHandler(parser, TMetalinkReader::OnText);
  bool ok = true;
  // expat takes int lengths: a larger document goes in pieces.
  constexpr std::size_t Piece = 1 << 30;
  // Each piece is at most 2^30 bytes, so its length fits expat's int.
  for (std::size_t at = 0; ok && at < AText.size(); at += Piece) {
    const std::size_t length = std::min(Piece, AText.size() - at);
    ok = XML_Parse(parser, AText.data() + at, static_cast<int>(length), XML_FALSE) == XML_STATUS_OK;
  }
  // The final call with no data makes expat report a document that is unfinished. An empty text
  // fails here.
  if (ok) ok = XML_Parse(parser, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
  if (!ok) {
    // Files found before the error are dropped, so a broken document gives no hashes.
    out.Files.clear();
    out.Warnings.push_back("Metalink: not well-formed XML (line " +
                           std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                           XML_ErrorString(XML_GetErrorCode(parser)) + "), ignored");
  } else if (!reader.IsMetalink()) {
    // Files is already empty in this case, since files are read only when the root is <metalink>.
    out.Warnings.push_back("Metalink: not a Metalink 4 document, ignored");
  }
  XML_ParserFree(parser);
  return out;
}

TDigestScan MetalinkDigests(const TMetalink& ADocument, std::string_view AFileName) {
  TDigestScan scan;
  // Without this check, an empty name would match every entry whose name ends in "/".
  if (AFileName.empty()) return scan;
  for (const TMetalinkFile& file : ADocument.Files) {
    const std::string_view name = file.Name;
    // "a.iso" matches "a.iso" and "dir/a.iso" but not "data.iso", because the character before the
    // suffix must be "/".
    const bool matches =
        name == AFileName || (name.size() > AFileName.size() && name.ends_with(AFileName) &&
                              name[name.size() - AFileName.size() - 1] == '/');
    if (!matches) continue;
    // Several matching entries each add their hashes, in document order.
    for (const TDigest& digest : file.Hashes) scan.Candidates.push_back({digest, "Metalink"});
  }
  return scan;
}
