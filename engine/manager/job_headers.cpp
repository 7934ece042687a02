/*
 * Turns a job's typed header text into checked request header lines. ParseJobHeaders splits the
 * text on line feeds, drops blank lines, and sorts each line by ParseHeaderText into Lines (as
 * sent) or Bad (as typed). AddJobHeaders adds only the good lines, then the referer's line when it
 * is valid and not empty.
 */
#include "engine/manager/job_headers.h"

#include <sstream>

#include "engine/foundation/header_line.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text_trim.h"

TJobHeaderLines ParseJobHeaders(const std::string& AText) {
  TJobHeaderLines result;
  std::istringstream text(AText);
  for (std::string line; std::getline(text, line);) {
    // getline splits on LF only, so a CR LF ending leaves the CR, which is removed here before the
    // check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (TrimBlanks(line).empty()) continue;
    std::string checked;
    if (ParseHeaderText(line, checked)) {
      result.Lines.push_back(checked);
    } else {
      result.Bad.push_back(line);
    }
  }
  return result;
}

bool JobRefererLine(const std::string& AReferer, std::string& AHeader) {
  AHeader.clear();
  if (TrimBlanks(AReferer).empty()) return true;
  return ParseHeaderText("Referer: " + AReferer, AHeader);
}

void AddJobHeaders(const std::string& AHeaders, const std::string& AReferer,
                   TStrings& ARequestHeader) {
  for (const std::string& line : ParseJobHeaders(AHeaders).Lines) ARequestHeader.Add(line);
  std::string referer;
  if (JobRefererLine(AReferer, referer) && !referer.empty()) ARequestHeader.Add(referer);
}
