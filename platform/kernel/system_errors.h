// System error numbers, made from the one list in system_error_list.h (their texts come from
// the same list: SysErrorMessage in last_error.h).
#pragma once

#include "platform/kernel/win_types.h"

#define SYSTEM_ERROR(name, number, text) constexpr DWORD name = number;
#include "platform/kernel/system_error_list.h"
#undef SYSTEM_ERROR

// The bit that marks a number carrying a raw errno value (ErrnoToLastError).
constexpr DWORD RawErrnoBit = 0x20000000u;
