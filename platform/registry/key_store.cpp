/*
 * Maps keys and values onto the user's config folder: a key is a folder and a value is one file in
 * it. Handles point to TRegKey records that hold a folder path and an access mask. The root record
 * instead resolves its folder anew at each use. Key paths pass through SplitKeyPath and value
 * names through ValueFileName before any path is built. Value files carry an 8-byte header, are
 * read whole by ReadValueFile and are replaced through WriteFileAtomically. File system errors are
 * turned into store error numbers through ErrnoToLastError.
 */
#include "platform/registry/key_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/kernel/last_error.h"
#include "platform/kernel/user_folders.h"
#include "platform/rtl/atomic_file.h"
#include "platform/rtl/percent_encoding.h"

// The record an HKEY points to. RegOpenKeyExA and RegCreateKeyExA allocate opened keys with new,
// and RegCloseKey deletes them; the root record is static and is never deleted.
struct TRegKey {
  // The predefined root resolves its folder at every use; opened keys keep theirs.
  bool FIsRoot = false;
  // Absolute folder of an opened key, built by appending '/' and each component; left empty for
  // the root.
  std::string FFolder;
  // Rights tested by the value functions (query, set, delete) and by RegCreateKeyExA when it makes
  // sub-keys below this key.
  REGSAM FAccess = KEY_ALL_ACCESS;
};

namespace {

// FIsRoot is true, so KeyFolder reads the root folder at each use and RegCloseKey leaves this
// record alone.
TRegKey gCurrentUser{true, {}, KEY_ALL_ACCESS};

constexpr char kValueMagic[4] = {'Q', 'R', 'V', '1'};
// ReadValueFile and RegSetValueExA both use this layout; for example, REG_DWORD (4) is stored as
// the bytes 04 00 00 00 after the magic.
constexpr std::size_t kHeaderSize = 8;  // magic, then the type as 32-bit little-endian
constexpr std::string_view kValueSuffix = ".val";
// Per-component limit applied by SplitKeyPath.
constexpr std::size_t kMaxComponent = 255;
// An encoded value name with its suffix stays well within a file name's 255 bytes.
constexpr std::size_t kMaxEncodedValueName = 240;

// Turns an errno value into the store's error number.
LONG ErrnoResult(int err) {
  return static_cast<LONG>(ErrnoToLastError(err));
}

// For the root this can be "" when no config folder is known; callers that build paths test for
// that.
std::string KeyFolder(const TRegKey* key) {
  return key->FIsRoot ? RegUserRootFolder() : key->FFolder;
}

// Splits a key path into folder components, refusing any that could leave the root or that
// the file system cannot hold.
bool SplitKeyPath(std::string_view path, std::vector<std::string>& parts) {
  // Example: "\Software\Maker\" is trimmed to "Software\Maker" and gives {"Software", "Maker"}.
  // "a\\b" holds an empty component and is refused. An empty path gives no parts and true, meaning
  // the key itself.
  if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  parts.clear();
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxComponent ||
        part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos) {
      return false;
    }
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// The file name of a value: bytes other than letters, digits, '-', '_', ' ' and a '.' that
// is not the first become %XX; the empty name is "@". No name starts with '.', so temporary
// files (which do) never collide with values.
bool ValueFileName(std::string_view name, std::string& fileName) {
  // Examples: "a.b" becomes "a.b.val" and the empty name becomes "@.val". '@' is not a plain byte,
  // so a value actually named "@" is escaped and cannot collide with the empty name.
  fileName.clear();
  if (name.empty()) fileName = "@";
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == ' ' || (c == '.' && i > 0);
    if (plain) {
      fileName += static_cast<char>(c);
    } else {
      AppendPercentEscape(fileName, c);
    }
  }
  // Checked before the suffix is added. Each escaped byte takes three characters, so a name of 80
  // escaped bytes (240) passes and one of 81 (243) is refused.
  if (fileName.size() > kMaxEncodedValueName) return false;
  fileName += kValueSuffix;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates folder and its missing parents (mode 0700: the store is private to the user).
// created tells whether the last component was made here.
LONG MakeFolders(const std::string& base, const std::vector<std::string>& parts, bool& created) {
  created = false;
  std::string path = base;
  // When the base is missing, every prefix ending at a '/' is created in turn. For
  // "/home/u/.config" that is "/home", then "/home/u", then the whole path; existing prefixes are
  // skipped through EEXIST.
  if (!IsDirectory(path)) {
    // The root itself (e.g. ~/.config on a fresh account) may be missing.
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
      pos = path.find('/', pos + 1);
      partial = path.substr(0, pos);
      if (partial.empty()) continue;
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoResult(errno);
    }
  }
  for (const std::string& part : parts) {
    path += '/';
    path += part;
    // created follows only the last component: it is set on a new folder and reset when an
    // existing one is met, so the final value describes the key itself.
    if (mkdir(path.c_str(), 0700) == 0) {
      created = true;
    } else if (errno == EEXIST) {
      // A non-folder standing where a component should be cannot become a key.
      if (!IsDirectory(path)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
      created = false;
    } else {
      return ErrnoResult(errno);
    }
  }
  return ERROR_SUCCESS;
}

// Only a null handle is detected; any other pointer is taken as a live TRegKey.
LONG CheckHandle(HKEY key) {
  return key == nullptr ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}

// Reads a value file whole. ERROR_FILE_NOT_FOUND when it is missing or not a file.
LONG ReadValueFile(const std::string& path, DWORD& type, std::vector<BYTE>& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoResult(errno);
  struct stat st;
  // A folder or other non-file with a value's name reads as a missing value, not as an error.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  // The size is bounded before any allocation. A file shorter than the header, or larger than the
  // header plus kMaxRegistryValueSize, is damaged data.
  if (st.st_size < static_cast<off_t>(kHeaderSize) ||
      st.st_size > static_cast<off_t>(kHeaderSize + kMaxRegistryValueSize)) {
    close(fd);
    return ERROR_INVALID_DATA;
  }
  // The file is replaced by rename, never rewritten in place, so the size read here stays
  // the size of the file this descriptor refers to.
  std::vector<BYTE> all(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // EINTR is retried. End of file or an error stops the loop, and the resulting short count is
  // reported below as invalid data.
  while (got < all.size()) {
    ssize_t n = read(fd, all.data() + got, all.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got != all.size() || std::memcmp(all.data(), kValueMagic, 4) != 0) {
    return ERROR_INVALID_DATA;
  }
  // Decodes the type in the same little-endian order that RegSetValueExA writes.
  type = static_cast<DWORD>(all[4]) | static_cast<DWORD>(all[5]) << 8 |
         static_cast<DWORD>(all[6]) << 16 | static_cast<DWORD>(all[7]) << 24;
  bytes.assign(all.begin() + kHeaderSize, all.end());
  return ERROR_SUCCESS;
}

}  // namespace

// Every TRegistry starts from this handle unless SetRootKey changes it.
HKEY const HKEY_CURRENT_USER = &gCurrentUser;

int RegLockKey(HKEY key) {
  if (key == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  // The name starts with '.', which ValueFileName never produces, so the lock file is never taken
  // for a value; RegDeleteKeyA removes it along with the values.
  const std::string path = KeyFolder(key) + "/.lock";
  // O_NOFOLLOW refuses a symbolic link placed at the lock file's name.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(static_cast<DWORD>(ErrnoResult(errno)));
    return -1;
  }
  // A signal during the wait retries the lock. Any other failure closes the descriptor, so no
  // half-taken lock is returned.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    SetLastError(static_cast<DWORD>(ErrnoResult(errno)));
    close(fd);
    return -1;
  }
  return fd;
}

std::string RegUserRootFolder() {
  return UserConfigFolder();
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, HKEY* result) {
  // Cleared first, so a caller never holds a stale handle after a failure.
  if (result != nullptr) *result = nullptr;
  if (LONG rc = CheckHandle(key)) return rc;
  if (result == nullptr || options != 0) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> parts;
  // A null subKey is treated as "" and reopens key itself. The asked access is not compared with
  // the parent's rights.
  if (!SplitKeyPath(subKey != nullptr ? subKey : "", parts)) return ERROR_INVALID_PARAMETER;
  std::string folder = KeyFolder(key);
  // Only the root can have an empty folder: no config location is known.
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  for (const std::string& part : parts) folder += '/' + part;
  if (!IsDirectory(folder)) return ERROR_FILE_NOT_FOUND;
  *result = new TRegKey{false, folder, access};
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/, DWORD options,
                     REGSAM access, void* /*security*/, HKEY* result, LPDWORD disposition) {
  if (result != nullptr) *result = nullptr;
  if (LONG rc = CheckHandle(key)) return rc;
  if (result == nullptr || options != 0) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> parts;
  if (!SplitKeyPath(subKey != nullptr ? subKey : "", parts)) return ERROR_INVALID_PARAMETER;
  // Only making sub-keys needs KEY_CREATE_SUB_KEY; an empty subKey reopens the key without that
  // right.
  if (!parts.empty() && (key->FAccess & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  std::string folder = KeyFolder(key);
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  bool created = false;
  // Also creates the root folder when it is missing.
  if (LONG rc = MakeFolders(folder, parts, created)) return rc;
  for (const std::string& part : parts) folder += '/' + part;
  // The disposition reflects only whether the last component was made, even if parents were
  // created too.
  if (disposition != nullptr)
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new TRegKey{false, folder, access};
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (LONG rc = CheckHandle(key)) return rc;
  // The root record is static and survives; any other handle is freed and must not be used again.
  if (!key->FIsRoot) delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type, BYTE* data,
                      LPDWORD dataSize) {
  if (LONG rc = CheckHandle(key)) return rc;
  if ((key->FAccess & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  // A null data pointer alone is the size-only query; data without a size pointer is refused.
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  std::string fileName;
  // A name too long for a file can never have been written, so it reads as missing.
  if (!ValueFileName(valueName != nullptr ? valueName : "", fileName)) return ERROR_FILE_NOT_FOUND;
  DWORD valueType = REG_NONE;
  std::vector<BYTE> bytes;
  if (LONG rc = ReadValueFile(KeyFolder(key) + '/' + fileName, valueType, bytes)) return rc;
  if (type != nullptr) *type = valueType;
  const DWORD size = static_cast<DWORD>(bytes.size());
  // Example: a 10-byte value with *dataSize 8 returns ERROR_MORE_DATA, sets *dataSize to 10 and
  // copies nothing.
  if (data != nullptr && *dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && size > 0) std::memcpy(data, bytes.data(), size);
  if (dataSize != nullptr) *dataSize = size;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  if (LONG rc = CheckHandle(key)) return rc;
  if ((key->FAccess & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  // The size check keeps each written file within what ReadValueFile accepts.
  if ((data == nullptr && dataSize > 0) || dataSize > kMaxRegistryValueSize) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string fileName;
  if (!ValueFileName(valueName != nullptr ? valueName : "", fileName)) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::string folder = KeyFolder(key);
  const std::string target = folder + '/' + fileName;
  std::vector<BYTE> file(kHeaderSize + dataSize);
  std::memcpy(file.data(), kValueMagic, 4);
  // Type stored little-endian after the magic, byte by byte.
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<BYTE>(type >> (8 * i));
  if (dataSize > 0) std::memcpy(file.data() + kHeaderSize, data, dataSize);
  // WriteFileAtomically returns 0 on success; any other result is taken as an errno value.
  if (const int error = WriteFileAtomically(target, file.data(), file.size()); error != 0) {
    return ErrnoResult(error);
  }
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  if (LONG rc = CheckHandle(key)) return rc;
  if ((key->FAccess & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  std::string fileName;
  if (!ValueFileName(valueName != nullptr ? valueName : "", fileName)) return ERROR_FILE_NOT_FOUND;
  const std::string path = KeyFolder(key) + '/' + fileName;
  // A sub-key folder that happens to carry a value's file name is not removed as a value.
  if (IsDirectory(path)) return ERROR_FILE_NOT_FOUND;
  if (unlink(path.c_str()) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoResult(errno);
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (LONG rc = CheckHandle(key)) return rc;
  std::vector<std::string> parts;
  // An empty subKey is refused, so this call never removes the key it starts from or the root.
  if (!SplitKeyPath(subKey != nullptr ? subKey : "", parts) || parts.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string folder = KeyFolder(key);
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  for (const std::string& part : parts) folder += '/' + part;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ErrnoResult(errno);
  std::vector<std::string> files;
  bool hasSubKeys = false;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The scan stops at the first folder found; no file is deleted unless the key has no sub-keys.
    if (IsDirectory(folder + '/' + entry->d_name)) {
      hasSubKeys = true;
      break;
    }
    files.emplace_back(name);
  }
  closedir(dir);
  if (hasSubKeys) return ERROR_ACCESS_DENIED;
  // Values and temporary files left by an interrupted write go with the key.
  for (const std::string& file : files) {
    std::string path = folder;
    path += '/';
    path += file;
    // Results are not checked here; a file left behind makes rmdir fail, and its errno is
    // returned.
    unlink(path.c_str());
  }
  if (rmdir(folder.c_str()) != 0) return ErrnoResult(errno);
  return ERROR_SUCCESS;
}
