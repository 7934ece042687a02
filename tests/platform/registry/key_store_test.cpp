/*
 * Tests the registry-style key store, which maps keys under HKEY_CURRENT_USER onto folders below
 * the sandbox's config folder and stores each value as a file in its key's folder. The fixture
 * wraps the Reg*A calls. Create opens or makes a key, Set writes bytes with a type, and Get asks
 * for the size first and then reads into a buffer of exactly that size, turning any error code
 * into text. The tests cover path forms and the refusal of paths that could leave the root, type
 * and byte preservation for any value name, and the handle's access rights. They also cover writes
 * that fail part way, leftover and damaged files, key deletion and how the root folder is chosen
 * from the environment.
 */
#include "platform/registry/key_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/user_store_sandbox.h"

namespace fs = std::filesystem;

namespace {

class KeyStore : public ::testing::Test {
 protected:
  // Returns the new or opened handle with the requested rights; if the call fails the expectation
  // fails and nullptr is returned.
  HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    return key;
  }
  // Returns the store's result code so tests can check refusals as well as successes; the type
  // defaults to REG_BINARY.
  LONG Set(HKEY key, const char* name, const std::string& bytes, DWORD type = REG_BINARY) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
  }
  // The value's bytes, or the error number as text.
  std::string Get(HKEY key, const char* name, DWORD* type = nullptr) {
    // The first query passes no buffer, only to learn the size; for example, a value that was
    // deleted yields "error 2", the not-found code.
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return "error " + std::to_string(rc);
    std::string bytes(size, '\0');
    rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    if (rc != ERROR_SUCCESS) return "error " + std::to_string(rc);
    return bytes;
  }
  // Lists only the entries directly in the folder, dot-names included, in whatever order the
  // directory yields them.
  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TUserStoreSandbox FSandbox;
};

TEST_F(KeyStore, KeyPathComponentsAreFoldersUnderTheConfigRoot) {
  // Opening a key that does not exist must report not found and leave the output handle null.
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\\Software\\Maker\\App", 0, KEY_READ, &missing),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing, nullptr);

  DWORD disposition = 0;
  HKEY key = nullptr;
  // A leading backslash is accepted, and each path component becomes one nested folder.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\Software\\Maker\\App", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_TRUE(fs::is_directory(FSandbox.ConfigFolder() + "/Software/Maker/App"));
  RegCloseKey(key);

  // Without the leading backslash and with a trailing one, the path names the same key, so this
  // call opens the existing one.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Maker\\App\\", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Maker\\App", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(KeyStore, PathsThatCouldLeaveTheRootAreRefused) {
  // A 256-character component is among the refused paths.
  static const std::string tooLong(256, 'k');
  // Parent and current-directory components, empty components from doubled or repeated separators,
  // forward slashes and the over-long name must each be refused by create, open and delete alike.
  const char* bad[] = {"..",      "Software\\..\\..\\x", ".",       "a\\\\b",
                       "a/b",     "..\\escape",          "a\\.\\b", "\\\\\\",
                       "x\\../y", tooLong.c_str()};
  for (const char* path : bad) {
    SCOPED_TRACE(path);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, path), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  }
  // None of the refused calls may have created anything in the sandbox root.
  EXPECT_EQ(FilesIn(FSandbox.Root()), std::vector<std::string>{});
}

TEST_F(KeyStore, ValuesKeepTheirTypeAndBytesWhateverTheirName) {
  HKEY key = Create("Software\\Test");
  // The cases mix embedded zero bytes, empty data, a DWORD, and names with slashes, a percent
  // sign, a leading dot, a lone @ or non-ASCII letters.
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"Data", REG_BINARY, std::string("TPF0\0\x01\xff", 7)},
      {"", REG_SZ, std::string("default value\0", 14)},
      {"Empty", REG_BINARY, ""},
      {"Count", REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {"a/b\\..%2F", REG_SZ, "slashes and percent"},
      {".hidden", REG_SZ, "leading dot"},
      {"@", REG_SZ, "at sign"},
      {"Grüße", REG_SZ, "utf-8 name"},
  };
  for (const Case& c : cases) ASSERT_EQ(Set(key, c.name, c.bytes, c.type), ERROR_SUCCESS) << c.name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the type at a value no case uses, so the check proves the query wrote it.
    DWORD type = 99;
    EXPECT_EQ(Get(key, c.name, &type), c.bytes);
    EXPECT_EQ(type, c.type);
  }
  // Every value is one file in the key's folder, none outside it.
  EXPECT_EQ(FilesIn(FSandbox.ConfigFolder() + "/Software/Test").size(), std::size(cases));
  // The parent holds only the key's folder, so the name with slashes did not create folders of its
  // own.
  EXPECT_EQ(FilesIn(FSandbox.ConfigFolder() + "/Software"), std::vector<std::string>{"Test"});

  // Overwriting takes the default REG_BINARY type, and a second delete of the same value reports
  // not found.
  ASSERT_EQ(Set(key, "Data", "replaced"), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "Data"), "replaced");
  EXPECT_EQ(RegDeleteValueA(key, "Data"), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "Data"), "error 2");
  EXPECT_EQ(RegDeleteValueA(key, "Data"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
}

TEST_F(KeyStore, QueryReportsSizeAndRefusesASmallBuffer) {
  HKEY key = Create("K");
  // Stores ten bytes and then queries them with a four-byte buffer.
  ASSERT_EQ(Set(key, "V", "0123456789"), ERROR_SUCCESS);
  BYTE buffer[4] = {'x', 'x', 'x', 'x'};
  DWORD size = sizeof buffer;
  // The call must give back the needed size of 10 and leave the buffer unwritten.
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, buffer, &size),
            static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buffer[0], 'x');
  RegCloseKey(key);
}

TEST_F(KeyStore, AccessRightsOfTheHandleAreEnforced) {
  RegCloseKey(Create("K"));
  HKEY readOnly = nullptr;
  // A KEY_READ handle can neither set nor delete values, even though the key exists.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  EXPECT_EQ(Set(readOnly, "V", "x"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteValueA(readOnly, "V"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  RegCloseKey(readOnly);
  // A KEY_WRITE handle can set values but not query them, not even their size.
  HKEY writeOnly = Create("K", KEY_WRITE);
  ASSERT_EQ(Set(writeOnly, "V", "x"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(writeOnly, "V", nullptr, nullptr, nullptr, &size),
            static_cast<LONG>(ERROR_ACCESS_DENIED));
  RegCloseKey(writeOnly);
  // A null handle is refused as invalid rather than taken to mean the root.
  EXPECT_EQ(RegQueryValueExA(nullptr, "V", nullptr, nullptr, nullptr, &size),
            static_cast<LONG>(ERROR_INVALID_HANDLE));
}

// A write that runs out of room half-way (the file-size limit stands in for a full disk)
// fails with the disk-full error and leaves the previous value whole, with no temporary file.
TEST_F(KeyStore, FailedWriteLeavesThePreviousValue) {
  HKEY key = Create("Software\\Test");
  const std::string previous(3000, 'p');
  ASSERT_EQ(Set(key, "Data", previous), ERROR_SUCCESS);

  // Ignoring SIGXFSZ makes a write past the file-size limit fail with an error instead of ending
  // the process; the old handler and limit are restored right after the write.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // A 4096-byte limit lets the existing 3000-byte value stand but stops the 100000-byte write part
  // way.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  LONG rc = Set(key, "Data", std::string(100000, 'n'));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(rc, static_cast<LONG>(ERROR_DISK_FULL));
  EXPECT_EQ(Get(key, "Data"), previous);
  // Only the value's own file remains, named after the value with a .val suffix.
  EXPECT_EQ(FilesIn(FSandbox.ConfigFolder() + "/Software/Test"),
            std::vector<std::string>{"Data.val"});
  RegCloseKey(key);
}

// What a crash can leave behind: a temporary file beside the value. It neither hides nor
// changes the value, and goes away with the key.
TEST_F(KeyStore, LeftoverTemporaryFileIsIgnoredAndDeletedWithTheKey) {
  HKEY key = Create("Software\\Test");
  ASSERT_EQ(Set(key, "Data", "whole"), ERROR_SUCCESS);
  const std::string folder = FSandbox.ConfigFolder() + "/Software/Test";
  // Writes a file named with a leading dot, the value's file name and a random-looking suffix,
  // holding a partial record.
  std::ofstream(folder + "/.Data.val.Ab12Cd") << "QRV1\3\0\0\0half";
  EXPECT_EQ(Get(key, "Data"), "whole");
  RegCloseKey(key);
  // Deleting the key removes its folder even with the extra file inside it.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Test"), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(KeyStore, DamagedValueFileIsReportedNotRead) {
  HKEY key = Create("K");
  const std::string folder = FSandbox.ConfigFolder() + "/K";
  // A file too short for a header and one with a different leading tag are both reported as error
  // 13 rather than read.
  std::ofstream(folder + "/Short.val") << "QRV";
  std::ofstream(folder + "/Foreign.val") << "XXXX\3\0\0\0data";
  EXPECT_EQ(Get(key, "Short"), "error 13");
  EXPECT_EQ(Get(key, "Foreign"), "error 13");
  // A folder standing where the value's file would be reads as not found.
  fs::create_directory(folder + "/Folder.val");
  EXPECT_EQ(Get(key, "Folder"), "error 2");
  RegCloseKey(key);
}

TEST_F(KeyStore, KeyWithSubKeysIsNotDeleted) {
  RegCloseKey(Create("A\\B"));
  // A key with a sub-key cannot be deleted; once the sub-key is gone it can be, and deleting it
  // again reports not found.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(KeyStore, RootFallsBackToHomeConfigWithoutAnAbsoluteXdgPath) {
  // Saves HOME so it can be put back at the end, because the environment is shared by the whole
  // process.
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  // A relative XDG_CONFIG_HOME is ignored just as an unset one is: both fall back to HOME plus
  // /.config.
  setenv("XDG_CONFIG_HOME", "relative/path", 1);
  EXPECT_EQ(RegUserRootFolder(), "/home/someone/.config");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RegUserRootFolder(), "/home/someone/.config");
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
