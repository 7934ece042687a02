// Reading links for quillet-cli: from the command line and from a text file of one link per
// line (byte-order mark for UTF-8 or UTF-16, else UTF-8 or Windows-1252; lines end at CR LF,
// LF or CR). Blank lines are skipped; a line the URL parser rejects is skipped with a note.
#pragma once

#include <string>
#include <vector>

struct TCliLink {
  std::string Url;       // canonical URL (a link without a scheme is taken as http://)
  std::string UserName;  // from the link, if it names one
  std::string Password;
  std::string Source;  // where it came from, for messages ("links.txt:3", "argument 2")
};

// Parses one link; false when the URL parser rejects it.
bool ParseCliLink(const std::string& AText, const std::string& ASource, TCliLink& ALink);

// Reads a link file. Throws the stream's error when the file cannot be read; lines that are
// not links are reported in ANotes and skipped.
std::vector<TCliLink> ReadLinkFile(const std::string& AFileName, std::vector<std::string>& ANotes);

// The file name quillet-cli saves under when neither the URL nor the server names one
// (FileNameFromUrl, the rule the window follows too).
std::string CliFallbackFileName(const std::string& AUrl);
