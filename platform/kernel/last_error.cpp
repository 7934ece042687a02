/*
 * Keeps a per-thread error number, maps errno values onto the system error numbers, and turns any
 * number into text. Errno values without a mapped number keep their raw value under RawErrnoBit,
 * so SysErrorMessage can still ask the C library for their text.
 */
#include "platform/kernel/last_error.h"

#include <cerrno>

namespace {
thread_local DWORD tLastError = 0;
}

void SetLastError(DWORD code) {
  tLastError = code;
}

DWORD GetLastError() {
  return tLastError;
}

// Several errno values share one number (EPERM and EROFS both read as access denied). Any other
// value becomes RawErrnoBit plus the errno, so errno 4 becomes 0x20000004.
DWORD ErrnoToLastError(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default:
      return RawErrnoBit | static_cast<DWORD>(err);
  }
}

DWORD SetLastErrorFromErrno(int err) {
  DWORD code = ErrnoToLastError(err);
  SetLastError(code);
  return code;
}

#include <cstring>
#include <string>

namespace {

// The list's text of a number, or nullptr when it has none.
const char* ListedMessage(DWORD code) {
  switch (code) {
#define SYSTEM_ERROR(name, number, text) \
  case name:                             \
    return text;
#include "platform/kernel/system_error_list.h"
#undef SYSTEM_ERROR
    default:
      return nullptr;
  }
}

}  // namespace

std::string SysErrorMessage(DWORD code) {
  // Entries listed with nullptr text, such as ERROR_INVALID_DATA, fall through and read "System
  // error 13".
  if (const char* text = ListedMessage(code)) return text;
  if ((code & RawErrnoBit) != 0) {
    char buf[256];
    int err = static_cast<int>(code & ~RawErrnoBit);
    const char* text = strerror_r(err, buf, sizeof buf);  // GNU variant
    return text ? std::string(text) : "System error " + std::to_string(err);
  }
  return "System error " + std::to_string(code);
}
