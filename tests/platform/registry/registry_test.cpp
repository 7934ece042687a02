/*
 * Tests TRegistry, the object wrapper over the key store, which opens keys by absolute or relative
 * path, creates them only when asked, and reads and writes typed values. A relative path opens
 * beneath the current key, and a refused open leaves the current key and path as they were. Typed
 * reads raise ERegistryException when the stored type, the size or the access does not fit.
 * ReadString returns an empty string and GetDataSize returns -1 for a value that is missing.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "support/user_store_sandbox.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  TUserStoreSandbox FSandbox;
};

TEST_F(Registry, OpensAbsoluteAndRelativePathsAndCreatesOnlyWhenAsked) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("\\Software\\Maker\\App", false));
  // Without create, a missing key fails, and LastError holds the store's not-found code.
  EXPECT_EQ(reg.LastError(), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(reg.KeyExists("\\Software\\Maker\\App"));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Maker\\App", true));
  // CurrentPath is reported without the leading backslash.
  EXPECT_EQ(reg.CurrentPath(), "Software\\Maker\\App");
  // A relative name opens beneath the key that is currently open.
  ASSERT_TRUE(reg.OpenKey("Sub", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Maker\\App\\Sub");
  EXPECT_TRUE(reg.KeyExists("\\Software\\Maker\\App\\Sub"));
  EXPECT_FALSE(reg.OpenKey("\\Software\\..\\..", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Maker\\App\\Sub") << "a refused open keeps the key";
}

TEST_F(Registry, TypedValuesRoundTripAndMismatchedTypesRaise) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Maker\\App", true));
  const std::string blob("TPF0\0\xFF", 6);
  reg.WriteBinaryData("Data", blob.data(), static_cast<int>(blob.size()));
  reg.WriteString("Name", "text");
  // Binary, string and integer values go into the same key under different names.
  reg.WriteInteger("Count", -2);

  EXPECT_EQ(reg.GetDataSize("Data"), 6);
  EXPECT_EQ(reg.GetDataSize("Missing"), -1);
  EXPECT_EQ(reg.GetDataType("Data"), TRegDataType::rdBinary);
  EXPECT_EQ(reg.GetDataType("Name"), TRegDataType::rdString);
  std::string back(6, '\0');
  EXPECT_EQ(reg.ReadBinaryData("Data", back.data(), 6), 6);
  EXPECT_EQ(back, blob);
  EXPECT_EQ(reg.ReadString("Name"), "text");
  EXPECT_EQ(reg.ReadString("Missing"), "");
  EXPECT_EQ(reg.ReadInteger("Count"), -2);

  char small[2];
  // Raises for a buffer smaller than the data, for binary reads of string or integer values, and
  // for integer reads of a string or a missing value.
  EXPECT_THROW(reg.ReadBinaryData("Data", small, 2), ERegistryException);
  EXPECT_THROW(reg.ReadBinaryData("Name", back.data(), 6), ERegistryException);
  EXPECT_THROW(reg.ReadBinaryData("Count", back.data(), 6), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Name"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Missing"), ERegistryException);

  TRegistry readOnly;
  // A read-only open can read values, but any write raises.
  ASSERT_TRUE(readOnly.OpenKeyReadOnly("\\Software\\Maker\\App"));
  EXPECT_THROW(readOnly.WriteString("Name", "x"), ERegistryException);
  EXPECT_EQ(readOnly.ReadString("Name"), "text");
  EXPECT_TRUE(reg.DeleteValue("Name"));
  EXPECT_FALSE(reg.ValueExists("Name"));
}

}  // namespace
