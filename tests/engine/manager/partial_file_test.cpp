// The files of a download on disk: how the partial file is opened and locked, and how the
// commit puts the complete file at the target without ever writing through a link.
#include "engine/manager/partial_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Gzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TclResumeRecord SomeRecord() {
  TclResumeRecord record;
  record.URL = "http://127.0.0.1/a.bin";
  record.Size = 4;
  record.Ranges = {{0, 4, 2}};
  return record;
}

class PartialFileTest : public ::testing::Test {
 protected:
  void SetUp() override { FFiles.SetTarget(FFolder.Sub("a.bin")); }

  // Opens the partial file anew and writes the data into it.
  std::unique_ptr<THandleStream> Written(const std::string& data) {
    auto stream = FFiles.Open(false);
    stream->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    return stream;
  }

  test_servers::TempFolder FFolder;
  TclPartialFile FFiles;
};

TEST_F(PartialFileTest, NamesSitBesideTheTarget) {
  EXPECT_EQ(FFiles.Name(), FFolder.Sub("a.bin.part"));
  EXPECT_EQ(FFiles.RecordName(), FFolder.Sub("a.bin.part.resume"));
  TclPartialFile memory;
  EXPECT_EQ(memory.Name(), "");
  EXPECT_FALSE(memory.Exists());
  EXPECT_EQ(memory.UsableSize(), -1);
}

TEST_F(PartialFileTest, AnOpenPartialFileIsLockedAgainstASecondDownload) {
  auto stream = Written("abcd");
  EXPECT_TRUE(FFiles.Exists());
  EXPECT_EQ(FFiles.UsableSize(), 4);
  EXPECT_ANY_THROW(FFiles.CheckFree());
  EXPECT_ANY_THROW(FFiles.Open(true));
  stream.reset();
  EXPECT_NO_THROW(FFiles.CheckFree());
  auto reopened = FFiles.Open(true);
  EXPECT_EQ(reopened->Size(), 4);  // reused: the data stays
}

TEST_F(PartialFileTest, AFreshPartialFileReplacesALinkInsteadOfWritingThroughIt) {
  const std::string outside = FFolder.Sub("outside.txt");
  WriteAll(outside, "keep me");
  ASSERT_EQ(::symlink(outside.c_str(), FFiles.Name().c_str()), 0);
  EXPECT_FALSE(FFiles.Exists());
  EXPECT_EQ(FFiles.UsableSize(), -1);
  EXPECT_ANY_THROW(FFiles.Open(true));  // a link is never reused
  Written("data").reset();
  EXPECT_FALSE(IsLink(FFiles.Name()));
  EXPECT_EQ(ReadAll(FFiles.Name()), "data");
  EXPECT_EQ(ReadAll(outside), "keep me");
}

TEST_F(PartialFileTest, TheCommitMovesTheFileToTheTargetAndDropsTheRecord) {
  const std::string outside = FFolder.Sub("outside.txt");
  WriteAll(outside, "keep me");
  ASSERT_EQ(::symlink(outside.c_str(), FFiles.Target().c_str()), 0);
  FFiles.WriteRecord(SomeRecord());
  ASSERT_TRUE(FFiles.ReadRecord().has_value());
  auto stream = Written("complete");
  bool dropped = true;
  FFiles.Commit(false, std::nullopt, dropped);
  EXPECT_FALSE(dropped);
  EXPECT_FALSE(IsLink(FFiles.Target()));
  EXPECT_EQ(ReadAll(FFiles.Target()), "complete");
  EXPECT_EQ(ReadAll(outside), "keep me");
  EXPECT_EQ(Names(FFolder.Path()), (std::vector<std::string>{"a.bin", "outside.txt"}));
}

TEST_F(PartialFileTest, ACompressedTransferIsDecodedOnItsWayToTheTarget) {
  auto stream = Written(Gzip("decoded text"));
  FFiles.WriteRecord(SomeRecord());
  bool dropped = true;
  FFiles.Commit(true, std::nullopt, dropped);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(ReadAll(FFiles.Target()), "decoded text");
  EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"a.bin"});
}

TEST_F(PartialFileTest, DataThatDoesNotDecodeLeavesNoWorkFileAndNoRecord) {
  WriteAll(FFiles.Target(), "the old file");
  auto stream = Written("this is not gzip data");
  FFiles.WriteRecord(SomeRecord());
  bool dropped = false;
  EXPECT_ANY_THROW(FFiles.Commit(true, std::nullopt, dropped));
  EXPECT_TRUE(dropped);
  EXPECT_EQ(ReadAll(FFiles.Target()), "the old file");
  EXPECT_EQ(Names(FFolder.Path()), (std::vector<std::string>{"a.bin", "a.bin.part"}));
}

TEST_F(PartialFileTest, RemoveTakesThePartialFileAndItsRecord) {
  Written("abcd").reset();
  FFiles.WriteRecord(SomeRecord());
  FFiles.Remove();
  EXPECT_TRUE(Names(FFolder.Path()).empty());
  EXPECT_FALSE(FFiles.ReadRecord().has_value());
}

}  // namespace
