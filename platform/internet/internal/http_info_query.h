// The answer to HttpQueryInfoA for one request. Internal to platform/internet/.
//
// A query names a level (a header field, a part of the status line, the raw header block, the
// method) of the response, or with HTTP_QUERY_FLAG_REQUEST_HEADERS of the request, and how
// to write it: as text (the default), HTTP_QUERY_FLAG_NUMBER (DWORD),
// HTTP_QUERY_FLAG_NUMBER64 (64 bits) or HTTP_QUERY_FLAG_SYSTEMTIME (a SYSTEMTIME in UTC).
#pragma once

#include <string>

#include "platform/internet/wininet.h"

class THttpRequest;

class THttpInfoQuery {
 public:
  THttpInfoQuery(const THttpRequest& ARequest, DWORD AInfoLevel);

  // Writes the answer into ABuffer, whose size *ALength gives. On success *ALength is the
  // number of bytes written, without the NUL that ends a text (HTTP_QUERY_RAW_HEADERS: each
  // line ended by a NUL, which with the ending NUL closes the text with two). A buffer too small
  // (or none) fails with ERROR_INSUFFICIENT_BUFFER and *ALength set to the size needed, with its
  // NUL. AIndex (optional) picks one of repeated header fields and moves to the next on success;
  // HTTP_QUERY_CUSTOM reads the field's name from ABuffer. FALSE with the last error set on
  // failure.
  BOOL Answer(LPVOID ABuffer, LPDWORD ALength, LPDWORD AIndex) const;

 private:
  // The text the level names; 0 or the error. AIsField: it is a header field's value.
  DWORD LevelText(const void* ABuffer, LPDWORD AIndex, std::string& AText, bool& AIsField) const;
  // The value of a header field (the level's, or the one ABuffer names for
  // HTTP_QUERY_CUSTOM); 0 or the error.
  DWORD FieldValue(const void* ABuffer, LPDWORD AIndex, std::string& AValue) const;

  const THttpRequest& FRequest;
  const DWORD FInfoLevel;
  const DWORD FLevel;     // the level without its modifiers
  const bool FOfRequest;  // the request's headers rather than the response's
};
