/*
 * Keeps the ordered header-field list. Names match without case by comparing lengths first and
 * then strncasecmp over exactly that many bytes, so string_view arguments need no terminator. Edit
 * splits caller text on LF and passes each non-blank line to EditLine, which applies the
 * HTTP_ADDREQ modifiers in a fixed priority: ADD_IF_NEW, then REPLACE, then coalescing, else a
 * plain add. TakeReceivedLine builds a response's list one arriving line at a time. Lines turns
 * the list back into text.
 */
#include "platform/internet/internal/header_list.h"
#include "platform/rtl/text_trim.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The length check comes first, so strncasecmp never reads past b, and "Accept" does not match
// "Accept-Language".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<std::string> THeaderList::Find(std::string_view AName) const {
  std::vector<std::string> values;
  for (const auto& [name, value] : FFields)
    if (SameName(name, AName)) values.push_back(value);
  return values;
}

DWORD THeaderList::EditLine(std::string_view ALine, DWORD AModifiers) {
  auto colon = ALine.find(':');
  if (colon == std::string_view::npos) return ERROR_HTTP_INVALID_HEADER;
  std::string name = TrimBlanks(ALine.substr(0, colon));
  std::string value = TrimBlanks(ALine.substr(colon + 1));
  if (name.empty()) return ERROR_HTTP_INVALID_HEADER;
  auto sameName = [&](const TField& f) { return SameName(f.first, name); };
  // Only the first field of the name is found here; REPLACE removes any later ones.
  auto existing = std::find_if(FFields.begin(), FFields.end(), sameName);
  const bool exists = existing != FFields.end();
  if (AModifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
    if (exists) return ERROR_HTTP_HEADER_ALREADY_EXISTS;
    FFields.emplace_back(name, value);
  } else if (AModifiers & HTTP_ADDREQ_FLAG_REPLACE) {
    if (exists) {
      // Later duplicates are erased before existing is touched; they all lie after it, so existing
      // stays valid. For example, A:1, B:2, A:3 edited with "A: 9" under REPLACE becomes A:9, B:2.
      FFields.erase(std::remove_if(existing + 1, FFields.end(), sameName), FFields.end());
      if (value.empty())
        FFields.erase(existing);
      else
        existing->second = value;
    } else if (AModifiers & HTTP_ADDREQ_FLAG_ADD) {
      if (!value.empty()) FFields.emplace_back(name, value);
    } else {
      return ERROR_HTTP_HEADER_NOT_FOUND;
    }
  } else if (exists && (AModifiers & (HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA |
                                      HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON))) {
    // Comma wins when both coalesce flags are set; with no existing field the line falls through
    // to a plain add.
    existing->second += (AModifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) ? ", " : "; ";
    existing->second += value;
  } else {
    FFields.emplace_back(name, value);
  }
  return 0;
}

DWORD THeaderList::Edit(std::string_view AText, DWORD AModifiers) {
  DWORD error = 0;
  std::size_t start = 0;
  while (start < AText.size()) {
    std::size_t end = AText.find('\n', start);
    // The last line may have no trailing LF.
    if (end == std::string_view::npos) end = AText.size();
    std::string_view line = AText.substr(start, end - start);
    start = end + 1;
    if (TrimBlanks(line).empty()) continue;
    // A failing line does not stop the rest, and a later error overwrites an earlier one.
    if (DWORD e = EditLine(line, AModifiers)) error = e;
  }
  return error;
}

void THeaderList::TakeReceivedLine(std::string_view ALine) {
  std::string text = TrimBlanks(ALine);
  if (text.empty()) return;
  // A continuation is judged on the raw line's first character, before trimming: "X: a" then "\tb"
  // gives X = "a b". With no previous field, the line is parsed as a field of its own.
  if ((ALine[0] == ' ' || ALine[0] == '\t') && !FFields.empty()) {
    FFields.back().second += " " + text;
    return;
  }
  auto colon = text.find(':');
  if (colon == std::string::npos) return;
  FFields.emplace_back(TrimBlanks(std::string_view(text).substr(0, colon)),
                       TrimBlanks(std::string_view(text).substr(colon + 1)));
}

// The separator follows the first line and every field, so the text ends with one separator, not
// with an empty line.
std::string THeaderList::Lines(std::string_view AFirstLine, std::string_view ASeparator) const {
  std::string text(AFirstLine);
  text += ASeparator;
  for (const auto& [name, value] : FFields) {
    text += name + ": " + value;
    text += ASeparator;
  }
  return text;
}

bool IsStatusLine(std::string_view ALine) {
  return ALine.size() >= 5 && ALine.substr(0, 5) == "HTTP/";
}

int StatusCodeOf(const std::string& AStatusLine) {
  const char* space = std::strchr(AStatusLine.c_str(), ' ');
  // atoi reads the number after the first space: "HTTP/1.1 404 Not Found" gives 404. No space, or
  // text that is not a number, gives 0.
  return space ? std::atoi(space + 1) : 0;
}
