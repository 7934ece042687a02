// Reading a text file of links for the batch add: one link per line, lines in file order.
// The file's encoding follows its byte-order mark (UTF-8 or UTF-16), else the system's code
// page; lines end at CR LF, LF or CR. Blank lines and lines that do not parse as a URL are
// skipped; a line without a scheme is read as an HTTP URL.
#pragma once

#include <string>
#include <vector>

struct TBatchLink {
  std::string URL;  // the canonical URL
  std::string UserName;
  std::string Password;
};

// The usable links of the file. Throws EFOpenError when the file cannot be read.
std::vector<TBatchLink> ReadBatchList(const std::string& AFileName);
