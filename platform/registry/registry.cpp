/*
 * Wraps one open handle of the key store in an object with a current path and typed value access.
 * Resolve turns a path into a base handle, a path relative to it and the new CurrentPath; Open
 * swaps in the new handle only after it has opened. Value calls act on the open key, or on the
 * root when none is open. Query reads the size first, then the data, retrying when the value grew
 * between the two. Typed readers decode what Query returns, and all writers go through Put, which
 * raises on failure.
 */
#include "platform/registry/registry.h"

#include <cstring>

namespace {

// REG_NONE, REG_MULTI_SZ, REG_QWORD and any unlisted number all map to rdUnknown.
TRegDataType DataTypeOf(DWORD type) {
  switch (type) {
    case REG_SZ:
      return TRegDataType::rdString;
    case REG_EXPAND_SZ:
      return TRegDataType::rdExpandString;
    case REG_DWORD:
      return TRegDataType::rdInteger;
    case REG_BINARY:
      return TRegDataType::rdBinary;
    default:
      return TRegDataType::rdUnknown;
  }
}

}  // namespace

TRegistry::TRegistry(REGSAM access) : FAccess(access) {}

TRegistry::~TRegistry() {
  CloseKey();
}

void TRegistry::SetRootKey(HKEY rootKey) {
  // The open key belongs to the old root's tree, so it is closed before the root changes.
  CloseKey();
  FRootKey = rootKey;
}

// FCurrentKey always comes from RegOpenKeyExA or RegCreateKeyExA, never from the root itself, so
// closing it here never touches the root record.
void TRegistry::CloseKey() {
  if (FCurrentKey != nullptr) RegCloseKey(FCurrentKey);
  FCurrentKey = nullptr;
  FCurrentPath.clear();
}

// Example: with "Software\Maker" open, "Product" gives base = current key, relative "Product" and
// newPath "Software\Maker\Product". "\Other" gives base = root, relative "Other" and newPath
// "Other".
bool TRegistry::Resolve(const std::string& key, HKEY& base, std::string& relative,
                        std::string& newPath) const {
  const bool absolute = !key.empty() && key.front() == '\\';
  // An embedded NUL would silently cut the name at c_str(), so such a path is refused.
  if (key.find('\0') != std::string::npos) return false;
  relative = absolute ? key.substr(1) : key;
  base = absolute || FCurrentKey == nullptr ? FRootKey : FCurrentKey;
  // An open key with an empty path (the root reopened) adds no separator, so newPath never starts
  // with a backslash.
  const bool fromCurrent = base == FCurrentKey && !FCurrentPath.empty();
  newPath = fromCurrent ? FCurrentPath + '\\' + relative : relative;
  if (!newPath.empty() && newPath.back() == '\\') newPath.pop_back();
  return true;
}

bool TRegistry::Open(const std::string& key, REGSAM access, bool canCreate) {
  HKEY base = nullptr;
  std::string relative, newPath;
  if (!Resolve(key, base, relative, newPath)) {
    FLastError = ERROR_INVALID_PARAMETER;
    return false;
  }
  HKEY opened = nullptr;
  FLastError = canCreate ? RegCreateKeyExA(base, relative.c_str(), 0, nullptr, 0, access, nullptr,
                                           &opened, nullptr)
                         : RegOpenKeyExA(base, relative.c_str(), 0, access, &opened);
  if (FLastError != ERROR_SUCCESS) return false;
  // The old key is closed only after the new one opened, so a failure keeps the previous key and
  // path and leaves the error in FLastError.
  CloseKey();
  FCurrentKey = opened;
  FCurrentPath = newPath;
  return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  return Open(key, FAccess, canCreate);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  return Open(key, KEY_READ, false);
}

// Probes with KEY_READ and closes the probe at once; the open key and FLastError stay unchanged.
bool TRegistry::KeyExists(const std::string& key) {
  HKEY base = nullptr;
  std::string relative, newPath;
  if (!Resolve(key, base, relative, newPath)) return false;
  HKEY probe = nullptr;
  if (RegOpenKeyExA(base, relative.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS) return false;
  RegCloseKey(probe);
  return true;
}

bool TRegistry::DeleteKey(const std::string& key) {
  HKEY base = nullptr;
  std::string relative, newPath;
  // A path that Resolve refuses returns false without setting FLastError.
  if (!Resolve(key, base, relative, newPath)) return false;
  FLastError = RegDeleteKeyA(base, relative.c_str());
  return FLastError == ERROR_SUCCESS;
}

bool TRegistry::Query(const std::string& name, DWORD& type, std::vector<BYTE>& data) {
  HKEY key = FCurrentKey != nullptr ? FCurrentKey : FRootKey;
  if (name.find('\0') != std::string::npos) {
    FLastError = ERROR_INVALID_PARAMETER;
    return false;
  }
  // The value may change between the size query and the read; ask again when it grew.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    FLastError = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (FLastError != ERROR_SUCCESS) return false;
    // For a zero-size value the second call may receive a null pointer, which the store treats as
    // another size query.
    data.resize(size);
    FLastError = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
    if (FLastError == ERROR_SUCCESS) {
      // Trims to the size actually returned, in case the value shrank between the two calls.
      data.resize(size);
      return true;
    }
    if (FLastError != static_cast<LONG>(ERROR_MORE_DATA)) return false;
  }
  return false;
}

bool TRegistry::ValueExists(const std::string& name) {
  // Reads the whole value just to learn whether it exists.
  return GetDataSize(name) >= 0;
}

int TRegistry::GetDataSize(const std::string& name) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  return Query(name, type, data) ? static_cast<int>(data.size()) : -1;
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  return Query(name, type, data) ? DataTypeOf(type) : TRegDataType::rdUnknown;
}

bool TRegistry::DeleteValue(const std::string& name) {
  HKEY key = FCurrentKey != nullptr ? FCurrentKey : FRootKey;
  FLastError = RegDeleteValueA(key, name.c_str());
  return FLastError == ERROR_SUCCESS;
}

void TRegistry::ReadError(const std::string& name) const {
  throw ERegistryException("Invalid data type for '" + name + "'");
}

void TRegistry::Put(const std::string& name, DWORD type, const void* data, std::size_t size) {
  HKEY key = FCurrentKey != nullptr ? FCurrentKey : FRootKey;
  // An embedded NUL is refused before the store is touched, so a shortened name is never written.
  FLastError = name.find('\0') != std::string::npos
                   ? static_cast<LONG>(ERROR_INVALID_PARAMETER)
                   : RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                    static_cast<DWORD>(size));
  if (FLastError != ERROR_SUCCESS) {
    throw ERegistryException("Failed to set data for '" + name + "'");
  }
}

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int bufSize) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!Query(name, type, data)) {
    throw ERegistryException("Failed to get data for '" + name + "'");
  }
  // rdUnknown is accepted, so REG_NONE, REG_MULTI_SZ and REG_QWORD values can also be read as
  // bytes.
  if (DataTypeOf(type) != TRegDataType::rdBinary && DataTypeOf(type) != TRegDataType::rdUnknown) {
    ReadError(name);
  }
  // A negative bufSize is rejected here along with a buffer smaller than the value.
  if (bufSize < 0 || data.size() > static_cast<std::size_t>(bufSize)) {
    throw ERegistryException("Failed to get data for '" + name + "'");
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return static_cast<int>(data.size());
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int bufSize) {
  // A negative bufSize writes an empty binary value.
  Put(name, REG_BINARY, buffer, bufSize > 0 ? static_cast<std::size_t>(bufSize) : 0);
}

std::string TRegistry::ReadString(const std::string& name) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  // A missing or unreadable value gives "" instead of raising.
  if (!Query(name, type, data)) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) ReadError(name);
  std::string text(data.begin(), data.end());
  // The text is cut at the first zero byte, so "abc\0" gives "abc" and anything after a zero is
  // dropped.
  const std::size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  // The extra byte stores c_str()'s terminating zero, matching what ReadString strips.
  Put(name, REG_SZ, value.c_str(), value.size() + 1);
}

int TRegistry::ReadInteger(const std::string& name) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!Query(name, type, data)) {
    throw ERegistryException("Failed to get data for '" + name + "'");
  }
  // The value must be exactly four bytes; a REG_DWORD of another length raises too.
  if (type != REG_DWORD || data.size() != 4) ReadError(name);
  std::uint32_t v = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                    static_cast<std::uint32_t>(data[2]) << 16 |
                    static_cast<std::uint32_t>(data[3]) << 24;
  // Example: bytes FF FF FF FF give 0xFFFFFFFF, returned as -1.
  return static_cast<int>(v);
}

void TRegistry::WriteInteger(const std::string& name, int value) {
  // Encoded little-endian, the same order ReadInteger decodes; -1 is stored as FF FF FF FF.
  const auto v = static_cast<std::uint32_t>(value);
  const BYTE bytes[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8),
                         static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
  Put(name, REG_DWORD, bytes, 4);
}
