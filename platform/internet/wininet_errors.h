// Error numbers of the internet layer and their message texts, both made from the one list in
// wininet_error_list.h.
#pragma once

#include "platform/kernel/system_errors.h"

constexpr DWORD INTERNET_ERROR_BASE = 12000;

#define WININET_ERROR(name, number, text) constexpr DWORD name = number;
#include "platform/internet/wininet_error_list.h"
#undef WININET_ERROR

// The text of an internet-layer error number, or nullptr for a number outside the list.
inline const char* WinInetErrorMessage(DWORD code) {
  switch (code) {
#define WININET_ERROR(name, number, text) \
  case name:                              \
    return text;
#include "platform/internet/wininet_error_list.h"
#undef WININET_ERROR
    default:
      return nullptr;
  }
}
