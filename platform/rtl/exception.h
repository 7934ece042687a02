// The exception base class of the run-time library and the errors the library itself raises.
// Every exception carries a UTF-8 message; what() returns the same text.
#pragma once

#include <exception>
#include <string>

#include "platform/kernel/win_types.h"

class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}) : FMessage(std::move(message)) {}

  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// printf-style formatting into a std::string, for building exception messages.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Assignment between objects whose classes do not know each other:
// "Cannot assign a <source class> to a <target class>".
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Errors of streams. Construction failures of file streams name the file and the system's
// reason; short reads and writes are EReadError / EWriteError.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EFCreateError : public EStreamError {
 public:
  // "Cannot create file "<name>". <system reason>"
  EFCreateError(const std::string& fileName, DWORD errorCode);
  DWORD ErrorCode() const { return FErrorCode; }

 private:
  DWORD FErrorCode;
};

class EFOpenError : public EStreamError {
 public:
  // "Cannot open file "<name>". <system reason>"
  EFOpenError(const std::string& fileName, DWORD errorCode);
  DWORD ErrorCode() const { return FErrorCode; }

 private:
  DWORD FErrorCode;
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// An index outside a list: "List index out of bounds (<index>)".
class EListError : public Exception {
 public:
  using Exception::Exception;
  static EListError OutOfBounds(long long index);
};

// Component naming and ownership errors.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// Misuse of a thread object (starting it twice, waiting for itself ...).
class EThread : public Exception {
 public:
  using Exception::Exception;
};

// A failed system call, with its system error number.
class EOSError : public Exception {
 public:
  EOSError(std::string message, DWORD errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  DWORD ErrorCode() const { return FErrorCode; }

 private:
  DWORD FErrorCode;
};

// Throws EOSError for the calling thread's last error (or the given code), with the system's
// message text.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(DWORD errorCode);
