// --metalink: the hashes a Metalink document gives for the links' files. The document's names
// are only compared with the file names of the links, never used as paths.
#include <fstream>
#include <sstream>

#include "cli/cli_run.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/download_item.h"
#include "engine/verify/checksum_file.h"

namespace {

// A Metalink document is a few kilobytes; a larger file is not one.
constexpr std::streamsize MaxMetalinkSize = 16 * 1024 * 1024;

std::string BaseName(const std::string& APath) {
  const std::size_t slash = APath.find_last_of('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

}  // namespace

bool TCliRun::ReadMetalinkFile() {
  std::ifstream file(FOptions.Metalink, std::ios::binary);
  std::ostringstream text;
  if (file) {
    char buffer[64 * 1024];
    std::streamsize total = 0;
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
      total += file.gcount();
      if (total > MaxMetalinkSize) {
        Error("quillet-cli: " + FOptions.Metalink + " is too large for a Metalink document");
        return false;
      }
      text.write(buffer, file.gcount());
    }
  }
  if (!file.eof()) {
    Error("quillet-cli: cannot read " + FOptions.Metalink);
    return false;
  }
  FMetalink = ReadMetalink(text.str());
  for (const std::string& warning : FMetalink.Warnings) {
    Note("quillet-cli: " + FOptions.Metalink + ": " + warning);
  }
  if (FMetalink.Files.empty()) {
    Error("quillet-cli: " + FOptions.Metalink + " names no file with hashes");
    return false;
  }
  return true;
}

void TCliRun::UseMetalinkHashes(TclDownLoadItem* AItem, const std::string& AURL,
                                const std::string& AOutName) {
  std::vector<std::string> names{RemoteFileName(AURL)};
  if (!AOutName.empty()) names.push_back(BaseName(AOutName));
  for (const std::string& name : names) {
    if (name.empty()) continue;
    TDigestScan scan = MetalinkDigests(FMetalink, name);
    if (!scan.Candidates.empty()) {
      AItem->SetListedDigests(std::move(scan.Candidates));
      return;
    }
  }
  Note("quillet-cli: " + FOptions.Metalink + " gives no hashes for " + UrlWithoutCredentials(AURL));
}
