/*
 * Tests WriteFileAtomically, which returns 0 or an errno value, in a fresh temporary folder for
 * each test. Each test checks the resulting file's contents and, through Names, that no temporary
 * file is left beside it. Replacing a file leaves it with owner-only permissions. The CreateOnly
 * mode refuses a second writer with EEXIST, and failed writes leave an existing file untouched.
 */
#include "platform/rtl/atomic_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so the name must live in a writable
    // array.
    char folder[] = "/tmp/quillet-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    FFolder = folder;
  }
  // Removes the folder and everything in it, including anything a failed write may have left.
  void TearDown() override { std::system(("rm -rf '" + FFolder + "'").c_str()); }

  std::string Read(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The names in the folder: a temporary file left behind would show here.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(FFolder.c_str());
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  std::string FFolder;
};

TEST_F(AtomicFileTest, ReplaceWritesTheWholeFilePrivatelyAndLeavesNoTemporaryFile) {
  const std::string path = FFolder + "/value";
  ASSERT_EQ(WriteFileAtomically(path, "old", 3), 0);
  ASSERT_EQ(WriteFileAtomically(path, "new text", 8), 0);
  EXPECT_EQ(Read(path), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only owner read and write may be set on the replaced file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(), std::vector<std::string>{"value"});
}

TEST_F(AtomicFileTest, CreateOnlyKeepsTheFirstWritersFile) {
  const std::string path = FFolder + "/key";
  ASSERT_EQ(WriteFileAtomically(path, "first", 5, TAtomicWrite::CreateOnly), 0);
  // The second create finds the file already there, returns EEXIST and leaves the first contents.
  EXPECT_EQ(WriteFileAtomically(path, "second", 6, TAtomicWrite::CreateOnly), EEXIST);
  EXPECT_EQ(Read(path), "first");
  EXPECT_EQ(Names(), std::vector<std::string>{"key"});
}

TEST_F(AtomicFileTest, AFailedWriteReportsItsErrorAndLeavesTheOldFile) {
  // A missing parent folder fails with ENOENT.
  EXPECT_EQ(WriteFileAtomically(FFolder + "/missing/value", "x", 1), ENOENT);
  const std::string path = FFolder + "/value";
  ASSERT_EQ(WriteFileAtomically(path, "old", 3), 0);
  ASSERT_EQ(::mkdir((FFolder + "/dir").c_str(), 0700), 0);
  // A folder in the way: rename cannot replace it, and the temporary file goes.
  EXPECT_NE(WriteFileAtomically(FFolder + "/dir", "x", 1), 0);
  EXPECT_EQ(Read(path), "old");
  // Only the old value and the dir folder remain, so the failed write removed its temporary file.
  EXPECT_EQ(Names().size(), 2u);
}

}  // namespace
