// Per-thread last error: every failing platform call leaves its number here for the caller
// on the same thread to read.
#pragma once

#include "platform/kernel/system_errors.h"

void SetLastError(DWORD code);
DWORD GetLastError();

// The errno value of a failed system call as the nearest system error number.
DWORD ErrnoToLastError(int err);
// Sets the last error from errno (or the given errno value) and returns it.
DWORD SetLastErrorFromErrno(int err);

#include <string>

// The message text of a system error number (our own wording; errno-derived numbers use the
// C library's text). Never empty: unknown numbers read "System error <n>".
std::string SysErrorMessage(DWORD code);
