// Reading links for quillet-cli: from the command line and from a text file of one link per
// line, or standard input for "-" (byte-order mark for UTF-8 or UTF-16, else UTF-8 or
// Windows-1252; lines end at CR LF, LF or CR). Blank lines are skipped; a line the URL parser
// rejects is skipped with a note.
//
// Indented lines of the form KEY=VALUE after a link give that link's own options:
//   https://example.org/a.iso
//     out=debian.iso
//     dir=/srv/images
//     header=Authorization: Bearer abc
//     referer=https://example.org/
//     checksum=sha-256=HEX
// A key that is not one of these, a bad value, or an option line that follows no link (or a
// link that was skipped) is skipped with a note; it is never applied to another link. An
// indented line that is not KEY=VALUE is read as a link, as before.
#pragma once

#include <string>
#include <vector>

struct TCliLink {
  std::string Url;       // canonical URL (a link without a scheme is taken as http://)
  std::string UserName;  // from the link, if it names one
  std::string Password;
  std::string Source;  // where it came from, for messages ("links.txt:3", "argument 2")
  // The link's own options from its indented lines.
  std::string OutName;               // out=: the file name, relative to the folder
  std::string Folder;                // dir=: the folder (relative ones are in the output folder)
  std::vector<std::string> Headers;  // header= and referer=, as "Name: value"
  std::string Checksum;              // checksum=: the file's digest, "ALGO=HEX"
};

// Parses one link; false when the URL parser rejects it.
bool ParseCliLink(const std::string& AText, const std::string& ASource, TCliLink& ALink);

// Reads the links of a list held in AData (the bytes of a file); ASourceName names it in
// messages. Lines that are not links and option lines that are not applied are reported in
// ANotes.
std::vector<TCliLink> ReadLinkText(const std::string& AData, const std::string& ASourceName,
                                   std::vector<std::string>& ANotes);

// Reads a link file, or standard input for "-". Throws the stream's error when the file
// cannot be read.
std::vector<TCliLink> ReadLinkFile(const std::string& AFileName, std::vector<std::string>& ANotes);

// The file name quillet-cli saves under when neither the URL nor the server names one
// (FileNameFromUrl, the rule the window follows too).
std::string CliFallbackFileName(const std::string& AUrl);
