// The buffer protocol every query and option read of the internet layer answers by: a caller
// passes a buffer and its size; too small a buffer (or none) fails with
// ERROR_INSUFFICIENT_BUFFER and the size needed; a text's length leaves out its final NUL.
#pragma once

#include <cstring>
#include <string>

#include "platform/internet/wininet.h"
#include "platform/kernel/last_error.h"

// Sets the calling thread's last error and returns FALSE.
inline BOOL FailWith(DWORD AError) {
  SetLastError(AError);
  return FALSE;
}

// Copies AValue with a final NUL (it may hold NULs of its own).
inline BOOL PutText(const std::string& AValue, LPVOID ABuffer, LPDWORD ALength) {
  const DWORD needed = static_cast<DWORD>(AValue.size() + 1);
  if (!ABuffer || *ALength < needed) {
    *ALength = needed;
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(ABuffer, AValue.c_str(), needed);
  *ALength = needed - 1;
  return TRUE;
}

template <class T>
BOOL PutValue(T AValue, LPVOID ABuffer, LPDWORD ALength) {
  if (!ABuffer || *ALength < sizeof(T)) {
    *ALength = sizeof(T);
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(ABuffer, &AValue, sizeof(T));
  *ALength = sizeof(T);
  return TRUE;
}
