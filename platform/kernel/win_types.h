// Fixed-width names the engine and the internet layer share with the interfaces they were
// written against. Only plain integer and pointer aliases live here.
#pragma once

#include <cstddef>
#include <cstdint>

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using INTERNET_PORT = std::uint16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using DWORD_PTR = std::uintptr_t;
using LONG = std::int32_t;
using PLONG = LONG*;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
// WAIT_TIMEOUT is a system error number (system_errors.h).
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
