#include "engine/verify/metalink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string A64(64, 'a'), C128(128, 'c'), D40(40, 'd'), E32(32, 'e');

std::string Document(const std::string& AFiles) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
         "  <published>2025-01-01T00:00:00Z</published>\n" +
         AFiles + "</metalink>\n";
}

// "algorithm hex" for each hash of the file, then the number of warnings of the document.
std::vector<std::string> Hashes(const std::string& AText, const std::string& AFile) {
  const TMetalink document = ReadMetalink(AText);
  std::vector<std::string> out;
  for (const TDigestCandidate& c : MetalinkDigests(document, AFile).Candidates) {
    EXPECT_EQ(c.Source, "Metalink");
    out.push_back(std::string(DigestAlgorithmName(c.Digest.Algorithm)) + " " + c.Digest.Hex());
  }
  out.push_back(std::to_string(document.Warnings.size()) + " warning(s)");
  return out;
}

TEST(MetalinkTest, ReadsEachFilesWholeFileHashes) {
  const std::string twoFiles = Document(
      "  <file name=\"example.iso\">\n"
      "    <size>14471447</size>\n"
      "    <hash type=\"sha-256\">" +
      A64 +
      "</hash>\n"
      "    <hash type=\"MD5\">\n      " +
      E32 +
      "\n    </hash>\n"
      "    <pieces length=\"262144\" type=\"sha-1\"><hash>" +
      D40 +
      "</hash></pieces>\n"
      "    <url priority=\"1\">http://127.0.0.1/example.iso</url>\n"
      "  </file>\n"
      "  <file name=\"docs/a &amp; b.txt\"><hash type=\"sha-512\"><![CDATA[" +
      C128 + "]]></hash></file>\n");
  struct TCase {
    std::string Text, File;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {twoFiles, "example.iso", {"sha-256 " + A64, "md5 " + E32, "0 warning(s)"}},
      {twoFiles, "a & b.txt", {"sha-512 " + C128, "0 warning(s)"}},
      {twoFiles, "docs/a & b.txt", {"sha-512 " + C128, "0 warning(s)"}},
      {twoFiles, "b.txt", {"0 warning(s)"}},
      {twoFiles, "other.iso", {"0 warning(s)"}},
      // Hashes that cannot be read or checked are left out, each with a warning.
      {Document("<file name=\"f\"><hash type=\"sha-384\">" + std::string(96, 'f') +
                "</hash><hash type=\"sha-1\">xyz</hash><hash type=\"sha-256\">" + E32 +
                "</hash><hash>" + A64 + "</hash><hash type=\"md5\">" + E32 + "</hash></file>"),
       "f",
       {"md5 " + E32, "4 warning(s)"}},
      {Document("<file name=\"f\"><hash type=\"sha-256\">" + A64 +
                "</hash><hash type=\"sha-256\">" + std::string(64, 'b') +
                "</hash><hash type=\"md5\">" + E32 + "</hash></file>"),
       "f",
       {"md5 " + E32, "1 warning(s)"}},
      {Document("<file><hash type=\"md5\">" + E32 + "</hash></file>"), "", {"1 warning(s)"}},
      // Not Metalink 4, or not XML at all: nothing, and one warning.
      {"<metalink><file name=\"f\"><hash type=\"md5\">" + E32 + "</hash></file></metalink>",
       "f",
       {"1 warning(s)"}},
      {"<metalink xmlns=\"http://www.metalinker.org/\"><files><file name=\"f\">"
       "<verification><hash type=\"md5\">" +
           E32 + "</hash></verification></file></files></metalink>",
       "f",
       {"1 warning(s)"}},
      {Document("<file name=\"f\"><hash type=\"md5\">" + E32 + "</hash></file>").substr(0, 150),
       "f",
       {"1 warning(s)"}},
      {"", "f", {"1 warning(s)"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Hashes(c.Text, c.File), c.Expected) << c.Text;

  const TMetalink document = ReadMetalink(twoFiles);
  ASSERT_EQ(document.Files.size(), 2u);
  EXPECT_EQ(document.Files[0].Size, 14471447);
  EXPECT_EQ(document.Files[1].Name, "docs/a & b.txt");
  EXPECT_EQ(document.Files[1].Size, std::nullopt);
}

TEST(MetalinkTest, EntityExpansionAndExternalEntitiesAreRefused) {
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE m [\n<!ENTITY a \"aaaaaaaaaa\">\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    bomb += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) bomb += std::string("&") + char(c - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"&k;\"/></metalink>";
  const TMetalink expanded = ReadMetalink(bomb);
  EXPECT_TRUE(expanded.Files.empty());
  EXPECT_EQ(expanded.Warnings.size(), 1u);

  const TMetalink external = ReadMetalink(
      "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"f&x;\"><hash "
      "type=\"md5\">" +
      E32 + "</hash></file></metalink>");
  for (const TMetalinkFile& file : external.Files)
    EXPECT_EQ(file.Name.find("root"), std::string::npos);
}

}  // namespace
