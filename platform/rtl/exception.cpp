/*
 * Builds the messages of the library's exceptions with FormatText, a printf-style formatter that
 * measures its result in a first pass and fills it in a second. It also raises EOSError from a
 * system error code.
 */
#include "platform/rtl/exception.h"

#include <cstdarg>
#include <cstdio>

#include "platform/kernel/last_error.h"

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf consumes args, so a copy is kept for the second pass.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string result;
  // An empty result or a format error (negative length) gives an empty string. size() + 1 lets
  // vsnprintf put its terminator in the string's own terminating slot.
  if (length > 0) {
    result.resize(static_cast<std::size_t>(length));
    std::vsnprintf(result.data(), result.size() + 1, format, again);
  }
  va_end(again);
  return result;
}

EFCreateError::EFCreateError(const std::string& fileName, DWORD errorCode)
    : EStreamError(FormatText("Cannot create file \"%s\". %s", fileName.c_str(),
                              SysErrorMessage(errorCode).c_str())),
      FErrorCode(errorCode) {}

EFOpenError::EFOpenError(const std::string& fileName, DWORD errorCode)
    : EStreamError(FormatText("Cannot open file \"%s\". %s", fileName.c_str(),
                              SysErrorMessage(errorCode).c_str())),
      FErrorCode(errorCode) {}

// Returns the exception; the caller throws it.
EListError EListError::OutOfBounds(long long index) {
  return EListError(FormatText("List index out of bounds (%lld)", index));
}

void RaiseLastOSError() {
  RaiseLastOSError(GetLastError());
}

void RaiseLastOSError(DWORD errorCode) {
  // Code 0 means the failing call set no error, so a generic message is used.
  if (errorCode == ERROR_SUCCESS) throw EOSError("A call to an OS function failed", 0);
  throw EOSError(
      FormatText("System Error.  Code: %u.\n%s", errorCode, SysErrorMessage(errorCode).c_str()),
      errorCode);
}
