/*
 * Turns link lists into TCliLink records. ReadLinkFile gets the bytes from a file or, for "-",
 * from standard input. ReadLinkText then splits them into lines with TStringList and reads each
 * non-blank line either as an option for the last link taken or as a new link through
 * ParseCliLink. SplitOptionLine and ApplyLinkOption report a rejected line by their result rather
 * than by throwing, so each bad line becomes a note in ANotes and reading goes on.
 */
#include "cli/link_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cli/cli_options.h"
#include "engine/foundation/url_corrector.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/verify/digest.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text_trim.h"

namespace {

// "  key=value": the key (a word) and the value, or false when the line is not of that form.
bool SplitOptionLine(const std::string& ALine, std::string& AKey, std::string& AValue) {
  const auto eq = ALine.find('=');
  // eq == 0 means an empty key, so "=x" is not an option line.
  if (eq == std::string::npos || eq == 0) return false;
  const std::string key = TrimBlanks(std::string_view(ALine).substr(0, eq));
  if (key.empty()) return false;
  for (unsigned char c : key) {
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  AKey = key;
  AValue = TrimBlanks(std::string_view(ALine).substr(eq + 1));
  return true;
}

// Applies one option line to ALink; an empty answer, or the reason it was not applied.
std::string ApplyLinkOption(const std::string& AKey, const std::string& AValue, TCliLink& ALink) {
  if (AKey == "out") {
    // A value ending in '/' names a folder, not a file.
    if (AValue.empty() || AValue.back() == '/') return "out= needs a file name";
    ALink.OutName = AValue;
  } else if (AKey == "dir") {
    if (AValue.empty()) return "dir= needs a folder";
    ALink.Folder = AValue;
  } else if (AKey == "header" || AKey == "referer") {
    std::string line;
    // referer= is turned into a full "Referer: " header line, so both keys go through the same
    // parser and are stored alike in Headers.
    if (!ParseHeaderText(AKey == "referer" ? "Referer: " + AValue : AValue, line))
      return AKey + "= needs " + (AKey == "referer" ? "a URL" : "a header line \"Name: value\"");
    ALink.Headers.push_back(line);
  } else if (AKey == "checksum") {
    std::string error;
    // The digest is checked now, but the text is stored as the user gave it.
    if (!ParseUserDigest(AValue, &error)) return "checksum= " + error;
    ALink.Checksum = AValue;
  } else {
    return "unknown option \"" + AKey + "\" (out, dir, header, referer and checksum are known)";
  }
  return {};
}

std::string ReadStandardInput() {
  std::string data;
  char buffer[65536];
  for (;;) {
    // Reads descriptor 0 until read returns 0. A call cut short by a signal (EINTR) is retried;
    // any other error throws with the strerror text.
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::strerror(errno));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool ParseCliLink(const std::string& AText, const std::string& ASource, TCliLink& ALink) {
  std::string trimmed = TrimBlanks(AText);
  if (trimmed.empty()) return false;
  TclUrlParser parser;
  std::string url = parser.Parse(trimmed);
  if (url.empty()) return false;
  ALink.Url = url;
  ALink.UserName = parser.UserName();
  ALink.Password = parser.Password();
  ALink.Source = ASource;
  return true;
}

std::vector<TCliLink> ReadLinkText(const std::string& AData, const std::string& ASourceName,
                                   std::vector<std::string>& ANotes) {
  TStringList lines;
  TStringStream stream(AData);
  lines.LoadFromStream(stream);
  std::vector<TCliLink> links;
  // Option lines belong to the link just above them; after a skipped link they belong to no
  // link and are skipped too.
  bool lastLinkTaken = false;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& raw = lines.Strings(i);
    const std::string line = TrimBlanks(raw);
    if (line.empty()) continue;
    // Line numbers are 1-based, giving "links.txt:3".
    const std::string source = ASourceName + ":" + std::to_string(i + 1);
    std::string key, value;
    // The indent test looks at raw because line is already trimmed; raw cannot be empty here since
    // line is not.
    if ((raw[0] == ' ' || raw[0] == '\t') && SplitOptionLine(line, key, value)) {
      if (!lastLinkTaken) {
        ANotes.push_back(source + ": option line without a link above it, skipped");
        continue;
      }
      // links.back() exists here, because lastLinkTaken is true only right after a push_back.
      const std::string problem = ApplyLinkOption(key, value, links.back());
      if (!problem.empty()) ANotes.push_back(source + ": " + problem + "; skipped");
      continue;
    }
    TCliLink link;
    // A rejected link sets lastLinkTaken to false, so its option lines are skipped rather than
    // given to the link before it.
    lastLinkTaken = ParseCliLink(line, source, link);
    if (lastLinkTaken) {
      links.push_back(std::move(link));
    } else {
      ANotes.push_back(source + ": not a link, skipped");
    }
  }
  return links;
}

std::vector<TCliLink> ReadLinkFile(const std::string& AFileName, std::vector<std::string>& ANotes) {
  if (AFileName == "-") return ReadLinkText(ReadStandardInput(), "standard input", ANotes);
  TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
  // The whole file is read into one buffer of its size; for an empty file ReadBuffer is skipped
  // and no links result.
  std::string data(static_cast<std::size_t>(file.Size()), '\0');
  if (!data.empty()) file.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  return ReadLinkText(data, AFileName, ANotes);
}

std::string CliFallbackFileName(const std::string& AUrl) {
  return FileNameFromUrl(AUrl);
}
