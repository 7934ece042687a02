/*
 * Builds the addresses where checksum lists may sit beside a download, and reads the digests such
 * a list gives for one file. ChecksumSidecars and RemoteFileName both cut the URL with
 * LastSegmentAt, so the list names they build and the file name they report split the URL at the
 * same point. ChecksumsForFile classifies the list by its own name (KindOfList), unwraps a
 * clear-signed message (SignedText), parses each line (ReadLine) and keeps the lines whose name
 * fits the file (NameMatches). A line's algorithm comes from its BSD tag, else from the list's
 * name, else from the digest's length. Per algorithm the first digest is kept, and a later one
 * that differs drops that algorithm altogether.
 */
#include "engine/verify/checksum_file.h"

#include <array>
#include <optional>

#include "platform/rtl/ascii_case.h"
#include "platform/rtl/percent_encoding.h"
#include "platform/rtl/text_trim.h"

namespace {

bool IsBlank(char AChar) {
  return AChar == ' ' || AChar == '\t';
}

// An empty text is not hex, so a line with nothing before its first blank is rejected rather than
// read as an empty digest.
bool IsHex(std::string_view AText) {
  if (AText.empty()) return false;
  for (char c : AText)
    if (HexDigitValue(c) < 0) return false;
  return true;
}

// One spelling and its algorithm; the three tables below are searched by exact, lower-case
// comparison.
struct TNamedAlgorithm {
  const char* Name;  // lower case
  TDigestAlgorithm Algorithm;
};

// Extensions of per-file lists, and the stems of folder-wide list names ("SHA256SUMS",
// "sha256sums.txt", "SHA256SUM").
constexpr std::array<TNamedAlgorithm, 8> ListExtensions{{
    {".sha256", TDigestAlgorithm::Sha256},
    {".sha256sum", TDigestAlgorithm::Sha256},
    {".sha512", TDigestAlgorithm::Sha512},
    {".sha512sum", TDigestAlgorithm::Sha512},
    {".sha1", TDigestAlgorithm::Sha1},
    {".sha1sum", TDigestAlgorithm::Sha1},
    {".md5", TDigestAlgorithm::Md5},
    {".md5sum", TDigestAlgorithm::Md5},
}};
constexpr std::array<TNamedAlgorithm, 4> ListStems{{
    {"sha256sum", TDigestAlgorithm::Sha256},
    {"sha512sum", TDigestAlgorithm::Sha512},
    {"sha1sum", TDigestAlgorithm::Sha1},
    {"md5sum", TDigestAlgorithm::Md5},
}};
// BSD tags, as the GNU tools and OpenSSL write them.
constexpr std::array<TNamedAlgorithm, 8> BsdTags{{
    {"sha256", TDigestAlgorithm::Sha256},
    {"sha2-256", TDigestAlgorithm::Sha256},
    {"sha512", TDigestAlgorithm::Sha512},
    {"sha2-512", TDigestAlgorithm::Sha512},
    {"sha1", TDigestAlgorithm::Sha1},
    {"md5", TDigestAlgorithm::Md5},
    {"sha-256", TDigestAlgorithm::Sha256},
    {"sha-512", TDigestAlgorithm::Sha512},
}};

// What a list's own name says: the algorithm when the name shows one, and whether the list belongs
// to this single file, which lets bare digests and path-prefixed names count.
struct TListKind {
  std::optional<TDigestAlgorithm> Algorithm;
  bool PerFile = false;
};

// Extensions are tried first. Example: list "a.iso.sha256" and file "a.iso" end in ".sha256", the
// stem is 12 - 7 = 5 characters, and "a.iso" equals the file, so the list is per-file with
// sha-256. The stem is compared in its given case, so "A.ISO.sha256" is not per-file for "a.iso".
TListKind KindOfList(std::string_view AListName, std::string_view AFileName) {
  TListKind kind;
  const std::string name = LowerAscii(AListName);
  for (const TNamedAlgorithm& ext : ListExtensions) {
    if (!name.ends_with(ext.Name)) continue;
    kind.Algorithm = ext.Algorithm;
    // The extension was matched on the lowered copy, but the cut is made on the original name;
    // lowering ASCII keeps the length, so both line up.
    const std::size_t stem = AListName.size() - std::string_view(ext.Name).size();
    kind.PerFile = !AFileName.empty() && AListName.substr(0, stem) == AFileName;
    return kind;
  }
  // No stem begins another stem, so at most one of them matches. A name matching no extension and
  // no stem leaves the algorithm empty, and the digest length decides it later.
  for (const TNamedAlgorithm& stem : ListStems)
    if (name.starts_with(stem.Name)) kind.Algorithm = stem.Algorithm;
  return kind;
}

// The signed text of a clear-signed message, dash escapes undone; the text itself when it
// is not one.
std::string SignedText(std::string_view AText) {
  constexpr std::string_view Begin = "-----BEGIN PGP SIGNED MESSAGE-----";
  constexpr std::string_view Signature = "-----BEGIN PGP SIGNATURE-----";
  // Text before the BEGIN line is dropped along with the armour headers.
  const std::size_t begin = AText.find(Begin);
  if (begin == std::string_view::npos) return std::string(AText);
  std::string_view rest = AText.substr(begin + Begin.size());
  // The armour headers ("Hash: SHA256") end at the first empty line.
  bool inHeaders = true;
  std::string out;
  // When the message never has an empty line, every line stays in the headers and the result is
  // empty; the caller then warns that no line was readable.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (inHeaders) {
      if (TrimBlanks(line).empty()) inHeaders = false;
      continue;
    }
    // The signature block and everything after it are dropped, so its base64 lines are never read
    // as digests.
    if (line.starts_with(Signature)) break;
    // Undoes the dash escape of clear-signed text: a signed line starting "-" is stored with "- "
    // in front.
    if (line.starts_with("- ")) line.remove_prefix(2);
    out.append(line);
    out += '\n';
  }
  return out;
}

// A GNU name after a leading backslash: "\\" is a backslash, "\n" a line feed; nothing when
// another escape appears.
std::optional<std::string> UnescapeGnuName(std::string_view AName) {
  std::string out;
  for (std::size_t i = 0; i < AName.size(); ++i) {
    if (AName[i] != '\\') {
      out += AName[i];
      continue;
    }
    // A backslash as the last character has nothing to escape and makes the whole name unreadable.
    if (++i == AName.size()) return std::nullopt;
    if (AName[i] == '\\')
      out += '\\';
    else if (AName[i] == 'n')
      out += '\n';
    else
      return std::nullopt;
  }
  return out;
}

// Hex is checked to hold only hex digits but not to have any length; ChecksumsForFile checks the
// length against the algorithm.
struct TListLine {
  std::string Hex;
  std::optional<std::string> Name;  // nothing for a bare digest
  std::optional<TDigestAlgorithm> Tagged;
  bool UnknownTag = false;  // a BSD line of an algorithm the engine does not check
};

// Returns nothing for blank lines, comments and anything neither form can read. The BSD form is
// tried first because a GNU line's name may itself hold "=", which then fails the BSD checks and
// falls through.
std::optional<TListLine> ReadLine(std::string_view ALine) {
  const std::string trimmed = TrimBlanks(ALine);
  std::string_view line = trimmed;
  if (line.empty() || line.front() == '#') return std::nullopt;
  TListLine out;
  // BSD: TAG (name) = HEX, or OpenSSL's TAG(name)= HEX.
  if (const std::size_t equals = line.rfind('='); equals != std::string_view::npos) {
    const std::string hex = TrimBlanks(line.substr(equals + 1));
    const std::string left = TrimBlanks(line.substr(0, equals));
    const std::size_t open = left.find('(');
    // Requires a "(" and a final ")" so a GNU line whose name merely contains "=" is not taken for
    // a BSD line.
    if (IsHex(hex) && open != std::string_view::npos && left.back() == ')') {
      const std::string tag = LowerAscii(TrimBlanks(std::string_view(left).substr(0, open)));
      for (const TNamedAlgorithm& known : BsdTags)
        if (tag == known.Name) out.Tagged = known.Algorithm;
      // An unknown tag still counts as a readable line, so the list is not reported as unreadable,
      // but the line yields no digest.
      out.UnknownTag = !out.Tagged;
      out.Hex = std::string(hex);
      // The name lies between the first "(" and the final ")"; for "SHA256 (a (1).iso)" that is "a
      // (1).iso".
      out.Name = std::string(left.substr(open + 1, left.size() - open - 2));
      return out;
    }
  }
  // GNU: HEX, blanks, an optional '*' (binary mode), the name; '\' first when escaped.
  const bool escaped = line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (!IsHex(line.substr(0, end))) return std::nullopt;
  out.Hex = std::string(line.substr(0, end));
  std::string_view name = line.substr(end);
  while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
  if (!name.empty() && name.front() == '*') name.remove_prefix(1);
  // A bare digest has no name; an escaped line without a name is malformed and dropped.
  if (name.empty()) return escaped ? std::nullopt : std::optional(out);
  if (escaped) {
    out.Name = UnescapeGnuName(name);
    if (!out.Name) return std::nullopt;
  } else {
    out.Name = std::string(name);
  }
  return out;
}

// A single leading "./" is removed. In a per-file list "dist/a.iso" also matches "a.iso", but
// "xa.iso" does not, because the character before the file name must be "/".
bool NameMatches(std::string_view AEntry, std::string_view AFileName, bool APerFile) {
  if (AEntry.starts_with("./")) AEntry.remove_prefix(2);
  if (AEntry == AFileName) return true;
  return APerFile && AEntry.size() > AFileName.size() && AEntry.ends_with(AFileName) &&
         AEntry[AEntry.size() - AFileName.size() - 1] == '/';
}

// The URL without query and fragment, split where its path's last segment begins; nothing
// when the URL has no path.
std::optional<std::size_t> LastSegmentAt(std::string_view& AURL) {
  // Cuts the view the caller passed in, so after the call the caller's URL has no query or
  // fragment. Example: ".../dir/a.iso?x=1" becomes ".../dir/a.iso" and the result is the index of
  // "a".
  AURL = AURL.substr(0, AURL.find_first_of("?#"));
  const std::size_t scheme = AURL.find("://");
  // The path's "/" is searched for after "://", so the slashes of the scheme separator are not
  // taken for the path; without a scheme the search starts at 0.
  const std::size_t pathAt = AURL.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (pathAt == std::string_view::npos) return std::nullopt;
  return AURL.rfind('/') + 1;
}

}  // namespace

std::vector<TChecksumSidecar> ChecksumSidecars(std::string_view AURL) {
  const std::optional<std::size_t> at = LastSegmentAt(AURL);
  // An index equal to the size means the path ends in "/", so there is no file name to hang lists
  // on.
  if (!at || *at >= AURL.size()) return {};
  const std::string file(AURL);
  const std::string folder(AURL.substr(0, *at));
  const std::string name = RemoteFileName(file);
  return {
      {file + ".sha256", name + ".sha256", false},
      {file + ".sha512", name + ".sha512", false},
      {file + ".md5", name + ".md5", false},
      {folder + "SHA256SUMS", "SHA256SUMS", true},
      {folder + "SHA512SUMS", "SHA512SUMS", true},
      {folder + "sha256sums.txt", "sha256sums.txt", true},
  };
}

std::string RemoteFileName(std::string_view AURL) {
  const std::optional<std::size_t> at = LastSegmentAt(AURL);
  if (!at) return {};
  const std::string_view segment = AURL.substr(*at);
  // When percent decoding fails, the raw segment is returned instead of nothing.
  return PercentDecode(segment).value_or(std::string(segment));
}

TDigestScan ChecksumsForFile(std::string_view AListText, std::string_view AListName,
                             std::string_view AFileName) {
  TDigestScan scan;
  const std::string source(AListName);
  const TListKind kind = KindOfList(AListName, AFileName);
  const std::string text = SignedText(AListText);
  std::string_view rest = text;
  // Set by any line ReadLine accepts, whether or not it names this file, so a list for other files
  // is not called unreadable.
  bool readable = false;
  std::vector<TDigestAlgorithm> disagreeing;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::optional<TListLine> line = ReadLine(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line) continue;
    readable = true;
    if (line->UnknownTag) continue;
    // A named line must match the file; a bare digest counts only in a per-file list.
    if (line->Name ? !NameMatches(*line->Name, AFileName, kind.PerFile) : !kind.PerFile) continue;

    const std::optional<TDigestAlgorithm> algorithm =
        line->Tagged
            ? line->Tagged
            : (kind.Algorithm ? kind.Algorithm : DigestAlgorithmOfHexLength(line->Hex.size()));
    // A 32-digit value in a list named for sha-256 is warned about and skipped, since the list
    // name outranks the length.
    if (!algorithm || line->Hex.size() != DigestSize(*algorithm) * 2) {
      scan.Warnings.push_back(source + ": a digest of " + std::to_string(line->Hex.size()) +
                              " hex digits does not fit " +
                              (algorithm ? DigestAlgorithmName(*algorithm) : "any algorithm") +
                              ", ignored");
      continue;
    }
    // The dereference holds because the length was checked to be even and ReadLine checked every
    // digit.
    TDigestCandidate candidate{{*algorithm, *DecodeHex(line->Hex)}, source};
    bool known = false;
    // Only the first digest per algorithm is kept. An equal later one is dropped silently; a
    // different one marks the algorithm for removal.
    for (const TDigestCandidate& other : scan.Candidates) {
      if (other.Digest.Algorithm != *algorithm) continue;
      known = true;
      if (other.Digest != candidate.Digest) disagreeing.push_back(*algorithm);
    }
    if (!known) scan.Candidates.push_back(std::move(candidate));
  }
  // An algorithm with several disagreements is listed several times; erase_if removes nothing
  // after the first pass, so it gives one warning.
  for (TDigestAlgorithm algorithm : disagreeing) {
    if (std::erase_if(scan.Candidates,
                      [&](const TDigestCandidate& c) { return c.Digest.Algorithm == algorithm; }))
      scan.Warnings.push_back(source + ": lines for the file give different " +
                              std::string(DigestAlgorithmName(algorithm)) + " digests, ignored");
  }
  if (!readable) scan.Warnings.push_back(source + ": not a checksum list, ignored");
  return scan;
}
