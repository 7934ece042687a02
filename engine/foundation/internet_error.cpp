#include "engine/foundation/internet_error.h"

#include <cstring>
#include <vector>

#include "platform/internet/wininet.h"
#include "platform/kernel/last_error.h"
#include "platform/rtl/text_encoding.h"

namespace {

// The table text of a number, or empty when neither table knows it.
std::string LookUpMessage(int code) {
  const DWORD number = static_cast<DWORD>(code);
  if (const char* text = WinInetErrorMessage(number)) return text;
  std::string text = SysErrorMessage(number);
  // The system table answers unknown numbers with a generic text ("System error <n>", or the
  // C library's "Unknown error <n>" for numbers carrying a raw errno); that is no message.
  if (text == "System error " + std::to_string(number) || text.rfind("Unknown error", 0) == 0)
    text.clear();
  return text;
}

// The server's last reply on this thread, or empty. A reply that is not UTF-8 is read as
// Windows-1252 so the message stays valid text.
std::string LastResponseText() {
  DWORD error = 0, length = 0;
  InternetGetLastResponseInfoA(&error, nullptr, &length);
  if (length == 0) return {};
  // One byte more than asked for, whether or not the length counted the terminating zero.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!InternetGetLastResponseInfoA(&error, buffer.data(), &size)) return {};
  std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return IsValidUtf8(text) ? text : Windows1252ToUtf8(text);
}

}  // namespace

EclInternetError::EclInternetError(const std::string& AErrorText, int AErrorCode, bool)
    : Exception(AErrorText), FErrorCode(AErrorCode) {}

EclInternetError EclInternetError::CreateByLastError() {
  const int code = static_cast<int>(GetLastError());
  return EclInternetError(GetInternetErrorText(code), code);
}

EclTimeoutInternetError::EclTimeoutInternetError()
    : EclInternetError("Request timeout", static_cast<int>(WAIT_TIMEOUT)) {}

std::string ComposeInternetErrorText(int AErrorCode, std::string AMessage,
                                     const std::string& AResponse) {
  while (!AMessage.empty()) {
    const auto last = static_cast<unsigned char>(AMessage.back());
    if (last > ' ' && last != '.') break;
    AMessage.pop_back();
  }
  if (static_cast<DWORD>(AErrorCode) == ERROR_INTERNET_EXTENDED_ERROR && !AResponse.empty()) {
    if (!AMessage.empty()) AMessage += "; Additional info: ";
    AMessage += AResponse;
  }
  if (AMessage.empty()) AMessage = "Unknown error, code = " + std::to_string(AErrorCode);
  return AMessage;
}

std::string GetInternetErrorText(int AErrorCode) {
  // Asking for the reply sets the last error; the caller may still want the one it had.
  const DWORD lastError = GetLastError();
  std::string response;
  if (static_cast<DWORD>(AErrorCode) == ERROR_INTERNET_EXTENDED_ERROR)
    response = LastResponseText();
  SetLastError(lastError);
  return ComposeInternetErrorText(AErrorCode, LookUpMessage(AErrorCode), response);
}
