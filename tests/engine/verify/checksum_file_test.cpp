/*
 * Tests the reader of checksum lists, which takes a list's text, the list's name and a local
 * file's name and returns the digests that list gives for that file plus warnings, and the builder
 * of sidecar URLs to probe beside a download. Find reduces each scan to "algorithm hex" strings
 * and a warning count, so every table row is checked with one equality. The rows cover GNU, BSD
 * and OpenSSL lines, per-file lists, clear-signed lists, content that is refused, and how a file's
 * URL maps to sidecar names.
 */
#include "engine/verify/checksum_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs of one repeated letter with the lengths of sha-256 (64), sha-512 (128), sha-1 (40) and md5
// (32) digests; the distinct letters show which line a found digest came from.
const std::string A64(64, 'a'), B64(64, 'b'), C128(128, 'c'), D40(40, 'd'), E32(32, 'e');

// The digests found, as "algorithm hex", and the number of warnings.
struct TFound {
  std::vector<std::string> Digests;
  std::size_t Warnings = 0;
  // The defaulted comparison lets EXPECT_EQ compare whole results, and operator<< below prints
  // both sides when a row fails.
  bool operator==(const TFound&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const TFound& AFound) {
  for (const std::string& d : AFound.Digests) AOut << "[" << d << "] ";
  return AOut << AFound.Warnings << " warning(s)";
}

// Each candidate must carry the list's name as its source; a mismatch fails at that point, but the
// digest is still recorded so the row's own comparison also runs.
TFound Find(const std::string& AText, const std::string& AList, const std::string& AFile) {
  const TDigestScan scan = ChecksumsForFile(AText, AList, AFile);
  TFound found{{}, scan.Warnings.size()};
  for (const TDigestCandidate& c : scan.Candidates) {
    EXPECT_EQ(c.Source, AList);
    found.Digests.push_back(std::string(DigestAlgorithmName(c.Digest.Algorithm)) + " " +
                            c.Digest.Hex());
  }
  return found;
}

TEST(ChecksumFileTest, FindsTheFilesLineInEachForm) {
  // file.iso is on the star (binary) line with B64 and other.iso on the two-blank line with A64;
  // the CRLF ending and the comment line must not disturb either match.
  const std::string gnu = A64 + "  other.iso\n" + B64 + " *file.iso\r\n# comment\n";
  // The signed part gives file.iso A64 and, behind a "- " escape, other.iso B64; the C128 line
  // after the signature begins must be ignored, so file.iso yields A64 alone.
  const std::string signedList =
      "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + A64 + "  file.iso\n- " + B64 +
      "  other.iso\n-----BEGIN PGP SIGNATURE-----\n\niQIzBAEBCAAdFiEE\n" + C128 +
      "  file.iso\n-----END PGP SIGNATURE-----\n";
  struct TCase {
    std::string List, Text, File;
    TFound Expected;
  };
  const TCase cases[] = {
      // GNU lines: two blanks or a star; the list's name gives the algorithm.
      {"SHA256SUMS", gnu, "file.iso", {{"sha-256 " + B64}}},
      {"SHA256SUMS", gnu, "other.iso", {{"sha-256 " + A64}}},
      {"SHA256SUMS", gnu, "missing.iso", {}},
      {"SHA256SUMS", A64 + "  ./file.iso\n", "file.iso", {{"sha-256 " + A64}}},
      {"SHA256SUMS", A64 + "  sub/file.iso\n", "file.iso", {}},  // another folder's file
      {"SHA256SUMS", A64 + "  file.iso.old\n" + B64 + "  File.iso\n", "file.iso", {}},
      {"SHA256SUMS",
       "\\" + A64 + "  new\\nline\\\\.iso\n",
       "new\nline\\.iso",
       {{"sha-256 " + A64}}},
      // BSD lines, their tag naming the algorithm, also in OpenSSL's spacing.
      {"CHECKSUMS",
       "SHA512 (file.iso) = " + C128 + "\nMD5 (file.iso) = " + E32 + "\n",
       "file.iso",
       {{"sha-512 " + C128, "md5 " + E32}}},
      {"CHECKSUMS", "SHA2-256(a (1).iso)= " + A64 + "\n", "a (1).iso", {{"sha-256 " + A64}}},
      {"CHECKSUMS", "SHA384 (file.iso) = " + std::string(96, 'f') + "\n", "file.iso", {}},
      // No name or tag for the algorithm: the digest's length.
      {"CHECKSUMS",
       D40 + "  file.iso\n" + C128 + "  file.iso\n",
       "file.iso",
       {{"sha-1 " + D40, "sha-512 " + C128}}},
      {"sha512sums.txt", C128 + "  file.iso\n", "file.iso", {{"sha-512 " + C128}}},
      // Per-file lists: a bare digest, a line naming the file with or without a path.
      {"file.iso.sha256", A64 + "\n", "file.iso", {{"sha-256 " + A64}}},
      {"file.iso.MD5", E32, "file.iso", {{"md5 " + E32}}},
      {"file.iso.sha512", C128 + "  /home/build/out/file.iso\n", "file.iso", {{"sha-512 " + C128}}},
      {"file.iso.sha256", A64 + "  file-1.2.iso\n", "file.iso", {}},
      {"SHA256SUMS", A64 + "\n", "file.iso", {}},  // a bare digest in a folder's list
      // Clear-signed: the signed lines, dash escapes undone; nothing after the signature.
      {"SHA256SUMS", signedList, "file.iso", {{"sha-256 " + A64}}},
      {"SHA256SUMS", signedList, "other.iso", {{"sha-256 " + B64}}},
  };
  // The list's name and text are printed with a failure so the failing row can be found.
  for (const TCase& c : cases)
    EXPECT_EQ(Find(c.Text, c.List, c.File), c.Expected) << c.List << ":\n" << c.Text;
}

TEST(ChecksumFileTest, WhatCannotBeTrustedIsAWarning) {
  struct TCase {
    std::string List, Text;
    TFound Expected;
  };
  // Each refused row adds one warning: HTML, an empty text, an md5-length digest in a sha-256
  // list, and a 56-digit digest that fits no algorithm. Two lines giving different sha-256 digests
  // for the file drop both and keep the md5, while two identical lines give one candidate and no
  // warning.
  const TCase cases[] = {
      {"SHA256SUMS", "<html><body>Not Found</body></html>\n", {{}, 1}},
      {"SHA256SUMS", "", {{}, 1}},
      {"SHA256SUMS", E32 + "  file.iso\n", {{}, 1}},  // an md5's length in a sha-256 list
      {"CHECKSUMS", std::string(56, 'a') + "  file.iso\n", {{}, 1}},
      {"CHECKSUMS",
       A64 + "  file.iso\n" + B64 + "  file.iso\n" + E32 + "  file.iso\n",
       {{"md5 " + E32}, 1}},
      {"CHECKSUMS", A64 + "  file.iso\n" + A64 + "  file.iso\n", {{"sha-256 " + A64}, 0}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Find(c.Text, c.List, "file.iso"), c.Expected) << c.List << ":\n" << c.Text;
  // The warning starts with the list's name and names the algorithm whose lines disagree.
  EXPECT_EQ(ChecksumsForFile(A64 + "  file.iso\n" + B64 + "  file.iso\n", "CHECKSUMS", "file.iso")
                .Warnings,
            std::vector<std::string>{"CHECKSUMS: lines for the file give different sha-256 "
                                     "digests, ignored"});
}

TEST(ChecksumFileTest, SidecarsAreProbedBesideTheFileAndInItsFolder) {
  // The URL has credentials, a port, a percent-encoded name, a query and a fragment.
  const std::vector<TChecksumSidecar> sidecars =
      ChecksumSidecars("https://user:pw@host:8443/pub/a%20b.iso?token=1#part");
  std::vector<std::string> shown;
  for (const TChecksumSidecar& s : sidecars)
    shown.push_back(s.URL + " " + s.Name + (s.FolderWide ? " folder" : ""));
  // Three per-file lists beside the file come first, then three folder-wide lists in the same
  // folder; URLs keep credentials and port, drop query and fragment, and keep the name encoded,
  // while Name holds it decoded.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "https://user:pw@host:8443/pub/a%20b.iso.sha256 a b.iso.sha256",
                       "https://user:pw@host:8443/pub/a%20b.iso.sha512 a b.iso.sha512",
                       "https://user:pw@host:8443/pub/a%20b.iso.md5 a b.iso.md5",
                       "https://user:pw@host:8443/pub/SHA256SUMS SHA256SUMS folder",
                       "https://user:pw@host:8443/pub/SHA512SUMS SHA512SUMS folder",
                       "https://user:pw@host:8443/pub/sha256sums.txt sha256sums.txt folder",
                   }));
  // The query is cut before the last path segment is taken, so the '/' inside it does not count.
  EXPECT_EQ(RemoteFileName("https://host/pub/a%20b.iso?x=/y"), "a b.iso");
  // The per-file list's name matches the remote name, so its bare digest counts.
  EXPECT_EQ(ChecksumsForFile(A64, sidecars[0].Name,
                             RemoteFileName("https://user:pw@host:8443/pub/a%20b.iso?token=1"))
                .Candidates.size(),
            1u);
  // A URL with no file name (host alone, or a path ending in '/') gives no sidecars and an empty
  // remote name.
  for (const char* none : {"https://host", "https://host/", "https://host/pub/", "ftp://h/d/?x"}) {
    EXPECT_TRUE(ChecksumSidecars(none).empty()) << none;
    EXPECT_EQ(RemoteFileName(none), "") << none;
  }
  // A file at the root puts the folder lists at the root; index 3 is the first folder-wide entry,
  // SHA256SUMS.
  EXPECT_EQ(ChecksumSidecars("ftp://host/f.tar")[3].URL, "ftp://host/SHA256SUMS");
}

}  // namespace
