// The header fields of one HTTP message, in order: the request's list as the caller edits it,
// and a response's as its lines arrive. Internal to platform/internet/.
//
// Names keep the case they were given and are compared without case; names and values are
// kept without surrounding blanks. A plain value type: one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/internet/wininet.h"

class THeaderList {
 public:
  using TField = std::pair<std::string, std::string>;

  // The values of the fields named AName (without case), in order.
  std::vector<std::string> Find(std::string_view AName) const;

  // Edits the list with the "Name: value" lines of AText (separated by LF or CR LF; blank
  // lines are skipped) under HTTP_ADDREQ_FLAG_* modifiers:
  //   ADD_IF_NEW       adds the field, or fails with ERROR_HTTP_HEADER_ALREADY_EXISTS;
  //   REPLACE          sets the first field of the name and drops its other fields (an
  //                    empty value drops them all); when there is none, adds the field if
  //                    ADD is given too, otherwise fails with ERROR_HTTP_HEADER_NOT_FOUND;
  //   COALESCE_WITH_*  appends the value to the existing field after ", " or "; ";
  //   otherwise        adds the field.
  // A line without a colon or a name fails with ERROR_HTTP_INVALID_HEADER. Every good line
  // is applied; the result is 0 or the error of the last line that failed.
  DWORD Edit(std::string_view AText, DWORD AModifiers);

  // Takes one field line of a received header block: "Name: value", or the continuation of
  // the previous field (a line starting with a blank), which is joined to its value with one
  // space. A line without a colon is skipped.
  void TakeReceivedLine(std::string_view ALine);

  // AFirstLine, then each field as "Name: value", each followed by ASeparator.
  std::string Lines(std::string_view AFirstLine, std::string_view ASeparator) const;

  bool empty() const { return FFields.empty(); }
  std::size_t size() const { return FFields.size(); }
  void clear() { FFields.clear(); }
  std::vector<TField>::const_iterator begin() const { return FFields.begin(); }
  std::vector<TField>::const_iterator end() const { return FFields.end(); }

 private:
  // Applies one line of Edit; 0 or its error.
  DWORD EditLine(std::string_view ALine, DWORD AModifiers);

  std::vector<TField> FFields;
};

// A status line ("HTTP/1.1 200 OK") starts each received header block; an empty line ends it.
bool IsStatusLine(std::string_view ALine);
// The status code of a status line; 0 when it has none.
int StatusCodeOf(const std::string& AStatusLine);
