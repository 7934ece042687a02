/*
 * Tests the string-sealing functions against a sandboxed user store that each test gets fresh.
 * Sealing a secret gives a marked value that hides the clear text and opens back to it, and
 * unmarked text passes through unchanged. ProtectString creates the key file the first time it
 * needs one, and UnprotectString never creates it. The tests also check the key file's permissions
 * and size. Damaged values and wrong or missing keys all open to an empty string, and an unusable
 * key file makes sealing fail without the file being overwritten.
 */
#include "platform/registry/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/user_store_sandbox.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields no characters and so an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataProtection : public ::testing::Test {
 protected:
  // Records a failed expectation if ProtectString reports failure, but still returns whatever it
  // left in the output.
  std::string Protect(const std::string& clear) {
    std::string sealed;
    EXPECT_TRUE(ProtectString(clear, sealed));
    return sealed;
  }
  TUserStoreSandbox FSandbox;
};

TEST_F(DataProtection, SealedValueHidesTheSecretAndOpensAgain) {
  EXPECT_EQ(ProtectionKeyFileName(), FSandbox.KeyFile());
  // The trailing bytes are a UTF-8 multibyte character, so the round trip covers non-ASCII text.
  const std::string secret = "s3cret pass\xC3\xA4";
  const std::string a = Protect(secret);
  const std::string b = Protect(secret);
  EXPECT_TRUE(IsProtectedString(a));
  // Checks both the whole secret and a prefix of it, so a sealed value that left part of the text
  // readable would fail.
  EXPECT_EQ(a.find(secret), std::string::npos);
  EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_NE(a, b) << "each sealing uses a fresh nonce";
  EXPECT_EQ(UnprotectString(a), secret);
  EXPECT_EQ(UnprotectString(b), secret);
  // Empty clear text seals to an empty string rather than to a marked value.
  EXPECT_EQ(Protect(""), "");
}

TEST_F(DataProtection, KeyFileIsCreatedOnFirstNeedWithOwnerOnlyAccess) {
  // Unprotecting unmarked text before any key exists returns it as is, and the next check requires
  // that this did not create the key.
  EXPECT_EQ(UnprotectString("clear text"), "clear text");
  EXPECT_FALSE(fs::exists(FSandbox.KeyFile())) << "reading never creates a key";
  Protect("x");
  struct stat st {};
  ASSERT_EQ(stat(FSandbox.KeyFile().c_str(), &st), 0);
  // Masks to the permission bits: the key must be owner read/write only and exactly 32 bytes long.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // The folder holding the key under the data folder must be owner-only as well.
  ASSERT_EQ(stat((FSandbox.DataFolder() + "/quillet").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Later sealings use the same key.
  const std::string before = ReadFile(FSandbox.KeyFile());
  Protect("y");
  EXPECT_EQ(ReadFile(FSandbox.KeyFile()), before);
}

TEST_F(DataProtection, ClearTextValuesReadUnchanged) {
  // Empty text, text that resembles a marker, and a control byte followed by letters must none of
  // them count as sealed.
  for (const char* clear : {"", "password", "qpw1:lookalike", "\x01qpw"}) {
    EXPECT_FALSE(IsProtectedString(clear)) << clear;
    EXPECT_EQ(UnprotectString(clear), clear);
  }
}

TEST_F(DataProtection, SecretIsLostWhenTheKeyIsMissingWrongOrDamaged) {
  const std::string sealed = Protect("secret");
  const std::string key = FSandbox.KeyFile();
  std::string damaged = sealed;
  // Flips one bit near the end so the value keeps its marker but no longer opens.
  damaged[damaged.size() - 3] ^= 1;
  EXPECT_EQ(UnprotectString(damaged), "");
  // A marker followed by text that is not valid base64, or by a very short payload, also opens to
  // empty.
  EXPECT_EQ(UnprotectString(std::string(kProtectedMarker) + "not base64 !"), "");
  EXPECT_EQ(UnprotectString(std::string(kProtectedMarker) + "AAAA"), "");

  // A key of the right length but different content makes the earlier sealed value unreadable.
  std::ofstream(key, std::ios::trunc) << std::string(32, 'k');  // another user's key
  EXPECT_EQ(UnprotectString(sealed), "");
  // A key of the wrong length, and then no key at all, give empty results too.
  std::ofstream(key, std::ios::trunc) << "short";
  EXPECT_EQ(UnprotectString(sealed), "");
  fs::remove(key);
  EXPECT_EQ(UnprotectString(sealed), "");
}

TEST_F(DataProtection, UnusableKeyFileIsNotReplacedAndNothingIsSealed) {
  // Puts an unusable key file in place before any sealing has run.
  fs::create_directories(FSandbox.DataFolder() + "/quillet");
  std::ofstream(FSandbox.KeyFile()) << "damaged";
  std::string sealed = "left over";
  // Sealing must fail, clear the previous output and leave the existing file's bytes as they were.
  EXPECT_FALSE(ProtectString("secret", sealed));
  EXPECT_EQ(sealed, "");
  EXPECT_EQ(ReadFile(FSandbox.KeyFile()), "damaged");
}

}  // namespace
