/*
 * Exercises the stream classes: TFileStream open modes, open failures and sizes past 32 bits,
 * write errors on a full device, TMemoryStream growth and truncation, and CopyFrom with file
 * saving and loading. File tests use FileStreamTest, which gives each test a fresh temporary
 * directory and deletes it afterwards. Contents reads a whole file back through a read-only
 * TFileStream, so each check sees what reached the disk.
 */
#include "platform/rtl/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/kernel/last_error.h"
#include "platform/rtl/exception.h"

namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so the buffer must
    // be writable, and its edited text is the path kept.
    char pattern[] = "/tmp/quillet_stream_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + FDir + "'").c_str()); }
  std::string PathOf(const std::string& name) const { return FDir + "/" + name; }
  std::string Contents(const std::string& name) const {
    TFileStream file(PathOf(name), fmOpenRead);
    // The buffer is sized from Size, and ReadBuffer throws on a short read, so a size mismatch
    // fails the test instead of returning padding.
    std::string data(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(data.data(), file.Size());
    return data;
  }

  std::string FDir;
};

}  // namespace

TEST_F(FileStreamTest, CreateTruncatesAndOpenModesGrantTheirAccess) {
  {
    TFileStream file(PathOf("a"), fmCreate);
    file.WriteBuffer("hello world", 11);
    EXPECT_EQ(file.FileName(), PathOf("a"));
  }
  {
    // Seeking -5 from the end of 11 bytes lands at offset 6, so WORLD overwrites world and the
    // size stays 11.
    TFileStream file(PathOf("a"), fmOpenReadWrite | fmShareDenyWrite);
    EXPECT_EQ(file.Size(), 11);
    file.Seek(-5, TSeekOrigin::soEnd);
    file.WriteBuffer("WORLD", 5);
  }
  EXPECT_EQ(Contents("a"), "hello WORLD");
  {
    TFileStream file(PathOf("a"), fmOpenRead | fmShareDenyNone);
    char c;
    // On a read-only handle, Write reports failure by returning 0, while WriteBuffer throws.
    // ReadBuffer likewise throws when fewer than the 20 requested bytes remain.
    EXPECT_EQ(file.Write("x", 1), 0);  // read-only: nothing written
    EXPECT_THROW(file.WriteBuffer("x", 1), EWriteError);
    file.ReadBuffer(&c, 1);
    EXPECT_EQ(c, 'h');
    EXPECT_THROW(file.ReadBuffer(&c, 20), EReadError);
  }
  { TFileStream file(PathOf("a"), fmOpenWrite); }  // opening to write keeps the data
  EXPECT_EQ(Contents("a"), "hello WORLD");
  { TFileStream file(PathOf("a"), fmCreate | fmShareExclusive); }
  // fmCreate truncates an existing file, even when the file is only opened and closed.
  EXPECT_EQ(Contents("a"), "");
}

TEST_F(FileStreamTest, ConstructionFailuresNameTheFileAndTheReason) {
  mkdir(PathOf("folder").c_str(), 0755);
  struct {
    std::string path;
    unsigned mode;
    bool create;
    const char* reason;
  } const cases[] = {
      {PathOf("missing"), fmOpenRead, false, "The file was not found"},
      {PathOf("no/such/dir/f"), fmCreate, true, "The file was not found"},
      {PathOf("folder"), fmOpenRead, false, "Is a directory"},
      {PathOf("folder"), fmCreate, true, "Is a directory"},
      {PathOf("folder") + "/", fmCreate, true, "Is a directory"},
  };
  // A failure under fmCreate must raise EFCreateError and any other mode EFOpenError, each naming
  // the quoted path and the system's reason. A missing parent directory reports file not found
  // even when creating.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      TFileStream file(c.path, c.mode);
      ADD_FAILURE() << "opened";
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create);
      EXPECT_NE(e.Message().find("Cannot create file \"" + c.path + "\""), std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create);
      EXPECT_NE(e.Message().find("Cannot open file \"" + c.path + "\""), std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    }
  }
}

TEST_F(FileStreamTest, SizesBeyondFourGigabytesAndSetSizeBothWays) {
  TFileStream file(PathOf("big"), fmCreate);
  // 5 << 30 bytes is 5 GiB, beyond what a 32-bit size or offset can hold.
  const std::int64_t big = 5LL << 30;
  file.SetSize(big);
  EXPECT_EQ(file.Size(), big);
  file.WriteAt(big - 3, "end", 3);
  char tail[3];
  // With 3 bytes left before the end, ReadAt asked for 10 returns a short count of 3 instead of
  // failing.
  EXPECT_EQ(file.ReadAt(big - 3, tail, 10), 3);  // short only at the end of the file
  EXPECT_EQ(std::string(tail, 3), "end");
  EXPECT_EQ(file.Position(), 0);  // positioned access leaves the position alone

  EXPECT_EQ(file.Seek(big - 1, TSeekOrigin::soBeginning), big - 1);
  file.SetSize(10);  // the position past the new end moves to the end
  EXPECT_EQ(file.Size(), 10);
  EXPECT_EQ(file.Position(), 10);
  file.Preallocate(4096);
  EXPECT_EQ(file.Size(), 4096);
  file.Preallocate(100);  // never shrinks
  EXPECT_EQ(file.Size(), 4096);
  EXPECT_THROW(file.SetSize(-1), EStreamError);
}

TEST(HandleStream, AFullDiskIsAWriteErrorWithTheSystemsText) {
  // Every write to /dev/full fails with ENOSPC. Write turns that into a 0 return with
  // ERROR_DISK_FULL as the last error, while WriteBuffer and WriteAt raise EWriteError carrying
  // that error's text.
  TFileStream full("/dev/full", fmOpenWrite);
  const char block[512] = {};
  EXPECT_EQ(full.Write(block, sizeof block), 0);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  try {
    full.WriteBuffer(block, sizeof block);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error: There is not enough space on the disk");
  }
  try {
    full.WriteAt(0, block, sizeof block);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error: There is not enough space on the disk");
  }
}

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  EXPECT_EQ(stream.Size(), 6);
  // After writing 6 bytes the position is 6, so seeking -2 from the current position gives 4,
  // leaving two of the eight requested bytes to read.
  EXPECT_EQ(stream.Seek(-2, TSeekOrigin::soCurrent), 4);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 8), 2);
  EXPECT_STREQ(buffer, "ef");
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);

  stream.Seek(8, TSeekOrigin::soBeginning);  // past the end: a write fills the gap with zeros
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(stream.Size(), 9);
  EXPECT_EQ(std::memcmp(stream.Memory() + 5, "f\0\0z", 4), 0);

  // Shrinking to 3 pulls the position from 9 back to the end, so the next read returns 0. Growing
  // to 5 then zero-fills the new bytes.
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(stream.Read(buffer, 1), 0);
  stream.SetSize(5);
  EXPECT_EQ(stream.Memory()[4], 0);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
}

TEST_F(FileStreamTest, CopyFromAndMemoryStreamFiles) {
  TStringStream source("0123456789");
  TMemoryStream copy;
  source.SetPosition(7);
  EXPECT_EQ(copy.CopyFrom(source, 0), 10);  // 0 = the whole source from its start
  source.SetPosition(2);
  // With a nonzero count, CopyFrom reads from the source's current position, 2, and appends 234.
  // Asking for 100 bytes when fewer remain throws EReadError.
  EXPECT_EQ(copy.CopyFrom(source, 3), 3);
  EXPECT_THROW(copy.CopyFrom(source, 100), EReadError);

  copy.SaveToFile(PathOf("copy"));
  // Only the first 13 bytes are compared: the ten whole-source bytes, then the three from position
  // 2.
  EXPECT_EQ(Contents("copy").substr(0, 13), "0123456789234");
  TMemoryStream loaded;
  loaded.LoadFromFile(PathOf("copy"));
  // LoadFromFile leaves the position at 0, ready for reading.
  EXPECT_EQ(loaded.Position(), 0);
  EXPECT_EQ(TStringStream(Contents("copy")).DataString(),
            std::string(reinterpret_cast<const char*>(loaded.Memory()), loaded.Size()));
}
