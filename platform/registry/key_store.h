// The per-user key store: keys holding named values, under the current user's root.
//
// Layout on disk: the root is $XDG_CONFIG_HOME (an absolute path), else ~/.config. A key path
// "Software\Maker\Product" is the folder <root>/Software/Maker/Product; each value of a key is
// one file in its folder, "<encoded name>.val", holding a small header with the value's type
// and then the value's bytes. Value names are percent-encoded so any name maps to one file.
//
// Key names: components are separated by backslashes; one leading and one trailing backslash
// are ignored. A component that is empty, ".", "..", longer than 255 bytes or contains '/' or
// a NUL byte is refused with ERROR_INVALID_PARAMETER, so no key path leaves the root.
//
// Writes are atomic: a value is written to a temporary file in the key's folder, synced and
// renamed over the old one, so a crash or a full disk leaves either the old or the new value,
// never a mixture. Readers read the whole file at once.
//
// Errors are system error numbers (system_errors.h); every function returns ERROR_SUCCESS or one
// of them. Handles may be used from any thread; the store itself holds no lock (the file
// system orders concurrent writers: the last rename wins).
#pragma once

#include <string>

#include "platform/kernel/system_errors.h"

struct TRegKey;
using HKEY = TRegKey*;
using REGSAM = DWORD;

// The current user's root key. Always open; RegCloseKey ignores it. Its folder is resolved
// from the environment at every use, so a test may point XDG_CONFIG_HOME elsewhere.
extern HKEY const HKEY_CURRENT_USER;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExA dispositions.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The largest value the store writes or reads (bytes). Larger files are refused rather than
// read into memory.
constexpr DWORD kMaxRegistryValueSize = 256u * 1024u * 1024u;

// Opens an existing key below key (subKey "" opens key itself again). ERROR_FILE_NOT_FOUND
// when it does not exist. options must be 0.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, HKEY* result);

// Opens the key, creating it and any missing parent keys first. keyClass and security are
// accepted for the familiar signature and ignored. disposition (optional) tells whether the
// key was created.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, void* security, HKEY* result, LPDWORD disposition);

LONG RegCloseKey(HKEY key);

// Reads a value. type (optional) receives its type. With data null, *dataSize receives the
// size. With data given, *dataSize is the buffer's size on entry and the value's size on
// return; a buffer too small gives ERROR_MORE_DATA and copies nothing. ERROR_FILE_NOT_FOUND
// when the value does not exist. Needs KEY_QUERY_VALUE.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data,
                      LPDWORD dataSize);

// Writes (creates or replaces) a value atomically. Needs KEY_SET_VALUE.
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);

// Deletes a value. ERROR_FILE_NOT_FOUND when it does not exist. Needs KEY_SET_VALUE.
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);

// Deletes the key subKey below key with its values. A key that still has sub-keys is not
// deleted: ERROR_ACCESS_DENIED.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);

// Takes the key's write lock: an exclusive flock on the file ".lock" in the key's folder
// (created when missing), waiting while another process or thread holds it. Writers that read
// a value, change it and write it back hold the lock across all three, so that two of them
// never lose each other's change. Returns the descriptor whose close releases the lock, or -1
// with the last error set.
int RegLockKey(HKEY key);

// The folder the current user's root key stands for ("" when neither XDG_CONFIG_HOME nor a
// home folder is known).
std::string RegUserRootFolder();
