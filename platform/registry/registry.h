// TRegistry: an object over one open key of the per-user store (key_store.h), with typed
// reads and writes that raise ERegistryException on failure.
//
// Key paths: one starting with a backslash is taken from the root key; any other from the
// key that is open now (or the root when none is). Opening a key closes the previous one.
//
// Threads: one object belongs to one thread; several objects may work on the same keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/key_store.h"
#include "platform/rtl/exception.h"

// A failed typed read or write: "Failed to set data for 'Name'", "Invalid data type for
// 'Name'" and the like.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry {
 public:
  // access: the rights OpenKey asks for.
  explicit TRegistry(REGSAM access = KEY_ALL_ACCESS);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Closes the open key and changes the root.
  void SetRootKey(HKEY rootKey);
  HKEY CurrentKey() const { return FCurrentKey; }
  // The open key's path below the root, without a leading backslash.
  const std::string& CurrentPath() const { return FCurrentPath; }
  REGSAM Access() const { return FAccess; }
  void SetAccess(REGSAM access) { FAccess = access; }
  // The store's error number of the last failed call (ERROR_SUCCESS after a success).
  LONG LastError() const { return FLastError; }

  // Opens key with Access(), creating it when canCreate; false when it cannot be opened.
  bool OpenKey(const std::string& key, bool canCreate);
  // Opens key for reading only; false when it does not exist.
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  bool KeyExists(const std::string& key);
  bool DeleteKey(const std::string& key);

  bool ValueExists(const std::string& name);
  // The value's size in bytes, -1 when it does not exist.
  int GetDataSize(const std::string& name);
  TRegDataType GetDataType(const std::string& name);
  bool DeleteValue(const std::string& name);

  // Copies up to bufSize bytes of a binary (or untyped) value into buffer; returns the count.
  // Raises for another type, a missing value or a buffer smaller than the value.
  int ReadBinaryData(const std::string& name, void* buffer, int bufSize);
  void WriteBinaryData(const std::string& name, const void* buffer, int bufSize);
  // Text values are stored with a terminating zero byte, as REG_SZ. ReadString gives "" for
  // a missing value and raises for a value that is not text.
  std::string ReadString(const std::string& name);
  void WriteString(const std::string& name, const std::string& value);
  // 32-bit values (REG_DWORD). ReadInteger raises for a missing value or another type.
  int ReadInteger(const std::string& name);
  void WriteInteger(const std::string& name, int value);

 private:
  bool Open(const std::string& key, REGSAM access, bool canCreate);
  // Resolves key against the root or the open key: the handle to open it from, the path below
  // that handle and the resulting CurrentPath. False for a key that cannot be named.
  bool Resolve(const std::string& key, HKEY& base, std::string& relative,
               std::string& newPath) const;
  bool Query(const std::string& name, DWORD& type, std::vector<BYTE>& data);
  void Put(const std::string& name, DWORD type, const void* data, std::size_t size);
  [[noreturn]] void ReadError(const std::string& name) const;

  HKEY FRootKey = HKEY_CURRENT_USER;
  HKEY FCurrentKey = nullptr;
  std::string FCurrentPath;
  REGSAM FAccess;
  LONG FLastError = ERROR_SUCCESS;
};
