// Conversions between a URL and a local file: the file a URL names inside a folder, and the
// URL a local file's name gives when it replaces the last segment of a URL's path.
// Local paths use "/" as their separator.
#pragma once

#include <string>

#include "engine/foundation/url_parser.h"

// The file name a segment of a URL's path gives: its %XX escapes decoded, unless the decoded
// name would not be a plain UTF-8 file name (a separator, a control character, "." or "..");
// then the segment as it is.
std::string UrlSegmentFileName(const std::string& ASegment);

class TclUrlCorrector : public TclUrlParser {
 public:
  // The folder with a trailing "/" (unless empty) followed by the last segment of the URL's
  // path as UrlSegmentFileName gives it (the query plays no part). A path ending
  // in "/" gives the folder alone; a URL that cannot be parsed gives the folder unchanged.
  std::string GetLocalFileByURL(const std::string& AFullUrl, const std::string& ALocalFolder);

  // The canonical URL with the last segment of its path replaced by the name part of
  // ALocalFile. Empty when the URL cannot be parsed or the new path does not fit the path
  // buffer (the last error is then ERROR_INSUFFICIENT_BUFFER and every part is reset).
  std::string GetURLByLocalFile(const std::string& AFullUrl, const std::string& ALocalFile);

 protected:
  void DoUrlParsing(URL_COMPONENTS& URLComponents) override;

 private:
  bool FIsByLocalFile = false;  // set only while GetURLByLocalFile runs
  std::string FLocalFile;
};
