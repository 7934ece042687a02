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
      return 0x20000000u | static_cast<DWORD>(err);  // customer bit: raw errno
  }
}

DWORD SetLastErrorFromErrno(int err) {
  DWORD code = ErrnoToLastError(err);
  SetLastError(code);
  return code;
}

#include <cstring>
#include <string>

std::string SysErrorMessage(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return "The operation completed successfully";
    case ERROR_FILE_NOT_FOUND:
      return "The file was not found";
    case ERROR_PATH_NOT_FOUND:
      return "The path was not found";
    case ERROR_ACCESS_DENIED:
      return "Access is denied";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory";
    case ERROR_NO_MORE_FILES:
      return "There are no more files";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk";
    case ERROR_NOT_SUPPORTED:
      return "The request is not supported";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect";
    case ERROR_INSUFFICIENT_BUFFER:
      return "The data area passed is too small";
    case ERROR_ALREADY_EXISTS:
      return "The file already exists";
    case WAIT_TIMEOUT:
      return "The wait operation timed out";
    case ERROR_NO_MORE_ITEMS:
      return "No more data is available";
    case ERROR_CANCELLED:
      return "The operation was cancelled";
    default:
      break;
  }
  if ((code & 0x20000000u) != 0) {
    char buf[256];
    int err = static_cast<int>(code & ~0x20000000u);
    const char* text = strerror_r(err, buf, sizeof buf);  // GNU variant
    return text ? std::string(text) : "System error " + std::to_string(err);
  }
  return "System error " + std::to_string(code);
}
