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
    bool reused = true;
    auto stream = FFiles.Open(false, reused);
    EXPECT_FALSE(reused);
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
  bool reused = false;
  EXPECT_ANY_THROW(FFiles.Open(true, reused));
  // Another download of the same target does not take another name: it is refused.
  TclPartialFile second;
  second.SetTarget(FFiles.Target());
  EXPECT_ANY_THROW(second.Open(false, reused));
  stream.reset();
  EXPECT_NO_THROW(FFiles.CheckFree());
  auto reopened = FFiles.Open(true, reused);
  EXPECT_TRUE(reused);
  EXPECT_EQ(reopened->Size(), 4);  // the data stays
}

// Whatever holds the name NAME.part and is not this download's partial file is left as it
// is; the download takes the next free name, and a later run finds it by its record.
TEST_F(PartialFileTest, ANameHeldByAnythingElseIsLeftAloneAndTheNextOneTaken) {
  test_servers::TempFolder elsewhere;
  const std::string outsideFile = elsewhere.Sub("outside.txt");
  struct Case {
    const char* name;
    void (*make)(const std::string& part, const std::string& outside);
  };
  const Case cases[] = {
      {"a user's file", [](const std::string& p, const std::string&) { WriteAll(p, "mine"); }},
      {"a symbolic link",
       [](const std::string& p, const std::string& o) {
         ASSERT_EQ(::symlink(o.c_str(), p.c_str()), 0);
       }},
      {"a hard link", [](const std::string& p,
                         const std::string& o) { ASSERT_EQ(::link(o.c_str(), p.c_str()), 0); }},
      {"a pipe",
       [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(outsideFile, "keep me");
    TclPartialFile files;
    files.SetTarget(FFolder.Sub(std::string(c.name) + ".bin"));
    const std::string first = TclPartialFile::CandidateName(files.Target(), 0);
    c.make(first, outsideFile);
    struct stat before {};
    ASSERT_EQ(::lstat(first.c_str(), &before), 0);
    bool reused = true;
    auto stream = files.Open(false, reused);
    stream->WriteBuffer("data", 4);
    EXPECT_EQ(files.Name(), files.Target() + ".1.part");
    TclResumeRecord record = SomeRecord();
    files.WriteRecord(record);
    stream.reset();
    struct stat after {};
    ASSERT_EQ(::lstat(first.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadAll(outsideFile), "keep me");

    TclPartialFile later;
    later.SetTarget(files.Target());
    ASSERT_TRUE(later.FindRecord(record.URL).has_value());
    EXPECT_EQ(later.Name(), files.Name());
    EXPECT_EQ(later.UsableSize(), 4);
  }
}

TEST_F(PartialFileTest, AnOwnPartialFileReplacedByAHardLinkIsNotWrittenInto) {
  test_servers::TempFolder elsewhere;
  const std::string outside = elsewhere.Sub("outside.txt");
  WriteAll(outside, "keep");
  Written("data").reset();
  const std::string own = FFiles.Name();
  FFiles.WriteRecord(SomeRecord());
  ASSERT_EQ(::unlink(own.c_str()), 0);
  ASSERT_EQ(::link(outside.c_str(), own.c_str()), 0);
  EXPECT_EQ(FFiles.UsableSize(), -1);
  bool reused = true;
  auto stream = FFiles.Open(true, reused);
  EXPECT_FALSE(reused);
  EXPECT_NE(FFiles.Name(), own);
  stream->WriteBuffer("xxxx", 4);
  stream.reset();
  EXPECT_EQ(ReadAll(outside), "keep");
  // A record linked in from elsewhere is not read either.
  const std::string record = FFiles.RecordName();
  SomeRecord().Write(elsewhere.Sub("record"));
  ASSERT_EQ(::link(elsewhere.Sub("record").c_str(), record.c_str()), 0);
  EXPECT_FALSE(TclResumeRecord::Read(record).has_value());
}

TEST_F(PartialFileTest, AFreshPartialFileReplacesTheDownloadsOwnLeftover) {
  Written("old data").reset();
  const std::string own = FFiles.Name();
  FFiles.WriteRecord(SomeRecord());
  Written("new").reset();
  EXPECT_EQ(FFiles.Name(), own);
  EXPECT_EQ(ReadAll(own), "new");
  EXPECT_FALSE(FFiles.ReadRecord().has_value());
  // Only the download's own file goes with Remove; nothing of it, nothing is removed.
  FFiles.Remove();
  EXPECT_TRUE(Names(FFolder.Path()).empty());
  WriteAll(own, "a user's file");
  FFiles.Remove();
  FFiles.RemoveUnrecorded();
  EXPECT_EQ(ReadAll(own), "a user's file");
  // Beside a damaged record of ours, it is a leftover nothing can continue: the name is taken.
  const std::string text = SomeRecord().ToText();
  WriteAll(own + ".resume", text.substr(0, text.size() / 2));
  Written("new").reset();
  EXPECT_EQ(FFiles.Name(), own);
  EXPECT_EQ(ReadAll(own), "new");
}

TEST_F(PartialFileTest, TheCommitMovesTheFileToTheTargetAndDropsTheRecord) {
  const std::string outside = FFolder.Sub("outside.txt");
  WriteAll(outside, "keep me");
  ASSERT_EQ(::symlink(outside.c_str(), FFiles.Target().c_str()), 0);
  auto stream = Written("complete");
  FFiles.WriteRecord(SomeRecord());
  ASSERT_TRUE(FFiles.ReadRecord().has_value());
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

// A look for the record made on a worker (HasRecord) finds it under any candidate name; a
// look that found none spares the data phase a second one only for the same target and URL,
// once, and never after a record was written.
TEST_F(PartialFileTest, ARecordLookFindsEveryCandidateNameAndAMissIsRememberedOnce) {
  const std::string url = SomeRecord().URL;
  const std::string target = FFolder.Sub("a.bin");
  EXPECT_FALSE(TclPartialFile::HasRecord(target, url));
  SomeRecord().Write(TclPartialFile::CandidateName(target, 7) + ".resume");
  EXPECT_TRUE(TclPartialFile::HasRecord(target, url));
  EXPECT_FALSE(TclPartialFile::HasRecord(target, "http://127.0.0.1/other.bin"));
  EXPECT_FALSE(TclPartialFile::HasRecord("", url));

  FFiles.NoteNoRecord(FFolder.Sub("b.bin"), url);  // another target's look
  EXPECT_FALSE(FFiles.TakeNoRecord(url));
  FFiles.NoteNoRecord(target, url);
  EXPECT_FALSE(FFiles.TakeNoRecord("http://127.0.0.1/other.bin"));
  FFiles.NoteNoRecord(target, url);
  EXPECT_TRUE(FFiles.TakeNoRecord(url));
  EXPECT_FALSE(FFiles.TakeNoRecord(url)) << "a miss is remembered once";
  FFiles.NoteNoRecord(target, url);
  Written("abcd").reset();
  FFiles.WriteRecord(SomeRecord());
  EXPECT_FALSE(FFiles.TakeNoRecord(url)) << "a record was written since";
  // FindRecord remembers its own miss the same way.
  TclPartialFile other;
  other.SetTarget(FFolder.Sub("c.bin"));
  EXPECT_FALSE(other.FindRecord(url).has_value());
  EXPECT_TRUE(other.TakeNoRecord(url));
}

}  // namespace
