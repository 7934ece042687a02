// The engine's error class and the rule that turns an internet-layer or system error number
// into a message.
#pragma once

#include <string>

#include "platform/rtl/exception.h"

// A failed internet call. ErrorCode is an internet-layer or system error number, an HTTP
// status code, 258 for a time-out, or 0 when none applies.
class EclInternetError : public Exception {
 public:
  // ADummy is ignored.
  EclInternetError(const std::string& AErrorText, int AErrorCode, bool ADummy = false);

  // The calling thread's last error with its text; to be built right after the failed call,
  // on the thread that made it (the text of 12003 reads that thread's last server reply).
  static EclInternetError CreateByLastError();

  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// A call that did not finish within its time-out. Callers tell a time-out from other
// failures by this class.
class EclTimeoutInternetError : public EclInternetError {
 public:
  using EclInternetError::EclInternetError;
  // "Request timeout", code 258.
  EclTimeoutInternetError();
};

// The message for an internet-layer or system error number, never empty: the number's text
// from our message tables without trailing blanks, controls and full stops; for 12003 (the
// server sent an extended error) followed by "; Additional info: " and the server's last
// reply on this thread; "Unknown error, code = <n>" when there is no text at all. The
// thread's last error is left as it was.
std::string GetInternetErrorText(int AErrorCode);

// The last two steps of that rule with the texts given: AMessage is the table's text (empty
// when the number has none), AResponse the server's last reply (used for 12003 only).
std::string ComposeInternetErrorText(int AErrorCode, std::string AMessage,
                                     const std::string& AResponse);
