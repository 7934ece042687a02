// A job's own request header lines and referer, as a user types them: one "Name: value" line
// each (ParseHeaderText's rule), blank lines ignored. The job keeps them as text (stored with
// its other properties) and adds the valid lines to every request it makes; the credential
// rule of the internet layer (Authorization and Cookie only to the link's own origin) applies
// to them as to every caller's header.
#pragma once

#include <string>
#include <vector>

class TStrings;

struct TJobHeaderLines {
  std::vector<std::string> Lines;  // as sent ("Name: value")
  std::vector<std::string> Bad;    // the lines that are not a header, as typed
};

// The header lines of AText (lines ending in LF or CR LF), each checked by ParseHeaderText.
TJobHeaderLines ParseJobHeaders(const std::string& AText);

// The referer's header line ("Referer: URL") in AHeader; false when AReferer is not a valid
// header value (a line break, a control character). An empty AReferer gives true and "".
bool JobRefererLine(const std::string& AReferer, std::string& AHeader);

// Adds the valid lines of AHeaders and the referer's line to ARequestHeader.
void AddJobHeaders(const std::string& AHeaders, const std::string& AReferer,
                   TStrings& ARequestHeader);
