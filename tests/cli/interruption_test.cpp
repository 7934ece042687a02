// quillet-cli as a user runs it: a download is interrupted (kill -9, Ctrl-C, a failure, a
// changed resource), then the same command runs again. The file under the target name is
// always complete and of one version, and a resumed run fetches only what is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/manager/partial_file.h"
#include "engine/manager/resume_record.h"
#include "support/server_process.h"
#include "support/test_servers.h"

using namespace test_servers;
namespace fs = std::filesystem;

namespace {

enum class TInterrupt { Kill, CtrlC };
// What holds NAME.part before the first run: nothing, a file of the user's, or a hard link to
// a file outside the output folder. Neither is the download's, so it takes NAME.1.part.
enum class TBeforeRun { Nothing, UsersPart, LinkedPart };
// LinkPartial: the download's own partial file, its record beside it, becomes a hard link to
// a file elsewhere of the same size.
enum class TBetweenRuns { Nothing, ReplaceResource, DamageRecord, LinkPartial };

constexpr std::uint64_t SlowRate = 65536;  // /slow/ bytes per second and connection
constexpr int RangeCount = 5;

std::int64_t FileSizeOf(const std::string& APath) {
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The names in AFolder that start with APrefix, sorted.
std::vector<std::string> FolderNames(const std::string& AFolder, const std::string& APrefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(AFolder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(APrefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::int64_t BytesServed(const std::string& AUri) {
  return Nginx().BytesSent(AUri).Bytes;
}

// The bytes served for AUri once the server has logged every request of a run that ended:
// nginx logs a request of a killed client only when it next writes to its connection, which
// on a busy machine can come after the next run has begun.
std::int64_t SettledBytesServed(const std::string& AUri) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Nginx().WaitForAccessLog(AUri);
  std::int64_t served = BytesServed(AUri);
  auto lastChange = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - lastChange < 1500ms) {
    std::this_thread::sleep_for(100ms);
    const std::int64_t now = BytesServed(AUri);
    if (now != served) {
      served = now;
      lastChange = std::chrono::steady_clock::now();
    }
  }
  return served;
}

class CliInterruption : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder = fs::temp_directory_path() /
              ("quillet-int-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FFolder);
    fs::create_directories(FFolder / "out");
  }
  void TearDown() override { fs::remove_all(FFolder); }

  // AFileSizeLimit: the command runs under a file size limit of that many bytes, a stand-in for
  // a full disk (writes past it fail; the signal they raise is ignored).
  std::unique_ptr<ChildProcess> StartCli(const std::vector<std::string>& AArgs,
                                         std::uint64_t AFileSizeLimit = 0) {
    ChildProcess::Options options;
    if (AFileSizeLimit != 0) {
      options.argv = {"/bin/sh", "-c",
                      "trap '' XFSZ; ulimit -f " + std::to_string(AFileSizeLimit / 512) +
                          "; exec \"$0\" \"$@\""};
    }
    options.argv.insert(options.argv.end(),
                        {std::string(QUILLET_BINARY_DIR) + "/bin/quillet-cli", "-d", Out()});
    options.argv.insert(options.argv.end(), AArgs.begin(), AArgs.end());
    options.logFile = (FFolder / ("run" + std::to_string(++FRuns) + ".log")).string();
    return std::make_unique<ChildProcess>(options);
  }

  // Runs the command to its end; true when it exited 0.
  bool RunCli(const std::vector<std::string>& AArgs) {
    auto child = StartCli(AArgs);
    const bool ok = child->Succeeded();
    if (!ok) ADD_FAILURE() << child->LogTail();
    return ok;
  }

  // Starts the command and interrupts it once the resume record beside APartial holds ABytes
  // bytes; the partial file stays.
  void RunAndInterrupt(const std::vector<std::string>& AArgs, const std::string& ATarget,
                       std::int64_t ABytes, TInterrupt AHow) {
    RunAndInterrupt(AArgs, ATarget, PartialFileName(ATarget), ABytes, AHow);
  }
  void RunAndInterrupt(const std::vector<std::string>& AArgs, const std::string& ATarget,
                       const std::string& APartial, std::int64_t ABytes, TInterrupt AHow) {
    RunAndInterrupt(
        AArgs, ATarget,
        [&] {
          const auto record = TclResumeRecord::Read(APartial + ".resume");
          std::int64_t held = 0;
          if (record) {
            for (const auto& range : record->Ranges) held += range.BytesWritten;
          }
          return held >= ABytes;
        },
        AHow);
    EXPECT_GT(FileSizeOf(APartial), 0);
  }
  // Starts the command and interrupts it once AReached holds.
  void RunAndInterrupt(const std::vector<std::string>& AArgs, const std::string& ATarget,
                       const std::function<bool()>& AReached, TInterrupt AHow) {
    auto child = StartCli(AArgs);
    const bool running = child->WaitUntil(AReached, std::chrono::seconds(60));
    ASSERT_TRUE(running) << "the download ended before it could be interrupted\n"
                         << child->LogTail();
    if (AHow == TInterrupt::Kill) {
      child->Stop();
    } else {
      ::kill(child->Pid(), SIGINT);
      EXPECT_FALSE(child->WaitUntil([] { return false; }, std::chrono::seconds(30)));
    }
    EXPECT_EQ(FileSizeOf(ATarget), -1) << "an unfinished download is under the ATarget name";
  }

  std::string Out() const { return (FFolder / "out").string(); }
  std::string OutFile(const std::string& AName) const { return (FFolder / "out" / AName).string(); }

  fs::path FFolder;
  int FRuns = 0;
};

struct TInterruptionCase {
  const char* Name;
  TInterrupt How;
  TBetweenRuns Between;
  TBeforeRun Before = TBeforeRun::Nothing;
};

TEST_F(CliInterruption, RunningTheSameCommandAgainCompletesTheFileByteExact) {
  const TInterruptionCase cases[] = {
      {"kill", TInterrupt::Kill, TBetweenRuns::Nothing},
      {"ctrlc", TInterrupt::CtrlC, TBetweenRuns::Nothing},
      {"replaced", TInterrupt::Kill, TBetweenRuns::ReplaceResource},
      {"damaged", TInterrupt::Kill, TBetweenRuns::DamageRecord},
      {"users-part", TInterrupt::Kill, TBetweenRuns::Nothing, TBeforeRun::UsersPart},
      {"linked-part", TInterrupt::Kill, TBetweenRuns::Nothing, TBeforeRun::LinkedPart},
      {"linked-between", TInterrupt::Kill, TBetweenRuns::LinkPartial},
  };
  constexpr std::uint64_t size = 1 << 20;
  fs::create_directories(FFolder / "elsewhere");
  for (const TInterruptionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string AName = std::string("int-") + c.Name + ".bin";
    const std::string uri = Nginx().AddFile(AName, size).replace(0, 7, "/slow/");
    const std::string url = Nginx().HttpUrl(uri);
    const std::string ATarget = OutFile(AName);
    const std::int64_t servedBefore = BytesServed(uri);

    // Something that is not the download's at NAME.part; the outside file is what a hard link
    // there, made before or between the runs, leads to.
    const std::string outside = (FFolder / "elsewhere" / AName).string();
    const std::string usersData = "the user's own data, not a download's";
    if (c.Before == TBeforeRun::UsersPart) {
      WriteTextFile(PartialFileName(ATarget), usersData);
    } else if (c.Before == TBeforeRun::LinkedPart) {
      WriteTextFile(outside, usersData);
      ASSERT_EQ(::link(outside.c_str(), PartialFileName(ATarget).c_str()), 0);
    }
    const std::string partial = c.Before == TBeforeRun::Nothing
                                    ? PartialFileName(ATarget)
                                    : TclPartialFile::CandidateName(ATarget, 1);

    // One request per range: the server's pace (SlowRate per request) then bounds what a run
    // fetches in the second the record may lag behind the file.
    RunAndInterrupt(
        {"-t", std::to_string(RangeCount), "--buffer-size", "16384", "--request-size", "0", url},
        ATarget, partial, 200000, c.How);
    std::string expected = FileContent(size);
    if (c.Between == TBetweenRuns::ReplaceResource) {
      // The same size, other ABytes and another modification time: another ETag.
      expected = ContentBytes(7, 0, size);
      const std::string file = Nginx().FilesDir() + "/" + AName;
      WriteTextFile(file, expected);
      const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    } else if (c.Between == TBetweenRuns::DamageRecord) {
      const std::string record = ReadAll(ResumeRecordName(ATarget));
      WriteTextFile(ResumeRecordName(ATarget), record.substr(0, record.size() / 2));
    } else if (c.Between == TBetweenRuns::LinkPartial) {
      // Of the partial file's size, so that only its link count tells it from the download's.
      WriteTextFile(outside, ContentBytes(9, 0, FileSizeOf(partial)));
      ASSERT_EQ(::unlink(partial.c_str()), 0);
      ASSERT_EQ(::link(outside.c_str(), partial.c_str()), 0);
    }
    const std::string outsideHash = fs::exists(outside) ? FileSha256Hex(outside) : "";
    const std::int64_t servedFirst = SettledBytesServed(uri) - servedBefore;

    ASSERT_TRUE(RunCli(
        {"-t", std::to_string(RangeCount), "--buffer-size", "16384", "--request-size", "0", url}));
    EXPECT_EQ(FileSha256Hex(ATarget), Sha256Hex(expected));
    // Nothing of the download's is left beside the file; what was not its own is untouched.
    if (c.Before == TBeforeRun::Nothing) {
      EXPECT_EQ(FolderNames(Out(), AName), std::vector<std::string>{AName});
    } else {
      EXPECT_EQ(FolderNames(Out(), AName), (std::vector<std::string>{AName, AName + ".part"}));
      EXPECT_EQ(ReadAll(PartialFileName(ATarget)), usersData);
    }
    if (!outsideHash.empty()) {
      EXPECT_EQ(FileSha256Hex(outside), outsideHash);
    }

    ASSERT_TRUE(Nginx().WaitForAccessLog(uri));
    const std::int64_t servedAll = BytesServed(uri) - servedBefore;
    const std::int64_t servedSecond = servedAll - servedFirst;
    if (c.Between == TBetweenRuns::Nothing) {
      // At most about a second of data (the record lags the file by up to a second) and
      // the facts requests' first ABytes are fetched twice.
      EXPECT_LE(servedAll, static_cast<std::int64_t>(size + RangeCount * SlowRate + 4 * SlowRate))
          << "first run " << servedFirst << ", second run " << servedSecond;
      EXPECT_LT(servedSecond, static_cast<std::int64_t>(size) - 100000);
    } else {
      // Starting over fetches the whole resource again.
      EXPECT_GE(servedSecond, static_cast<std::int64_t>(size));
    }
  }
}

// A server without validators (no ETag, no Last-Modified) whose file changed between two runs,
// its size the same: nothing tells the versions apart, so the second run fetches the new one
// whole instead of appending it to the first one's bytes.
TEST_F(CliInterruption, AResourceWithoutValidatorsIsFetchedWholeAfterAnInterruption) {
  constexpr std::uint64_t size = 600000;
  constexpr std::size_t held = 200000;
  for (const TInterrupt how : {TInterrupt::CtrlC, TInterrupt::Kill}) {
    const std::string name = how == TInterrupt::Kill ? "plain-kill.bin" : "plain-ctrlc.bin";
    SCOPED_TRACE(name);
    // The first run's one request (the facts answer, read on as its only range) sees the
    // first version, later ones the second; about 160 KB/s.
    const Reply reply = Reply()
                            .Key(name)
                            .Size(size)
                            .ChangeAfter(1)
                            .Omit("ETag")
                            .Omit("Last-Modified")
                            .Trickle(8192, 50);
    const std::string url = Scripted().Url("/" + name, reply);
    const std::string target = OutFile(name);
    const std::vector<std::string> args = {"-t", "1", "--buffer-size", "16384", url};
    // Interrupted once the partial file holds the first version's first bytes: long enough
    // for a record to have been written if one were.
    const std::string first = ContentBytes(size, 0, held);
    RunAndInterrupt(
        args, target,
        [&] {
          std::ifstream in(PartialFileName(target), std::ios::binary);
          std::string data(held, '\0');
          return in.read(data.data(), held) && data == first;
        },
        how);
    ASSERT_EQ(Scripted().Requests(name).size(), 1u);
    // Ctrl-C lets the first run remove what nothing can continue from; after a kill the
    // partial file's record (of no use for resuming) marks it as this download's leftover.
    if (how == TInterrupt::CtrlC) EXPECT_EQ(FileSizeOf(ResumeRecordName(target)), -1);

    ASSERT_TRUE(RunCli(args));
    EXPECT_EQ(FileSha256Hex(target), Sha256Hex(ContentBytes(size + 1, 0, size)));
    // The second run replaced the leftover instead of leaving it as the user's file.
    EXPECT_EQ(FolderNames(Out(), name), std::vector<std::string>{name});
  }
}

TEST_F(CliInterruption, FtpAndCompressedTransfersResume) {
  constexpr std::uint64_t size = 600000;
  // FTP: a file the server sends slowly.
  const std::string ftpPath = Ftp().AddFile("slow-resume.bin", size);
  const std::string ftpTarget = OutFile("slow-resume.bin");
  RunAndInterrupt({"--buffer-size", "16384", Ftp().Url(ftpPath)}, ftpTarget, 150000,
                  TInterrupt::Kill);
  ASSERT_TRUE(RunCli({Ftp().Url(ftpPath)}));
  EXPECT_EQ(FileSha256Hex(ftpTarget), Sha256Hex(FileContent(size)));
  EXPECT_EQ(FileSizeOf(PartialFileName(ftpTarget)), -1);

  // gzip: the compressed bytes are resumed, the decoded file appears at the end.
  const std::string plain = Nginx().GzipDir() + "/resume.txt";
  WriteTextFile(plain, FileContent(size));
  ASSERT_EQ(std::system(("gzip -c -n '" + plain + "' > '" + plain + ".gz'").c_str()), 0);
  const std::string url = Nginx().HttpUrl("/gzip-slow/resume.txt");
  const std::string target = OutFile("resume.txt");
  RunAndInterrupt({"-t", "2", "--buffer-size", "16384", url}, target, 100000, TInterrupt::Kill);
  ASSERT_TRUE(RunCli({"-t", "2", url}));
  EXPECT_EQ(FileSha256Hex(target), Sha256Hex(FileContent(size)));
  for (const auto& entry : fs::directory_iterator(Out())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "resume.txt" || name == "slow-resume.bin") << "left behind: " << name;
  }
}

TEST_F(CliInterruption, AFailedOrChangedDownloadLeavesNothingUnderTheTargetName) {
  // Larger than what the command line fetches with the facts request in one go.
  constexpr std::uint64_t size = 3000000;
  struct TCase {
    const char* Name;
    test_servers::Reply Answer;
    bool SecondRunSucceeds;
    std::uint64_t FileSizeLimit = 0;
  };
  const TCase cases[] = {
      // The connection drops on every try.
      {"dropped", test_servers::Reply().Size(size).DropAfter(1000), false},
      // The resource changes between the facts and the ranges: If-Range gets the new version.
      {"changed", test_servers::Reply().Size(size).ChangeAfter(1), true},
      // The same without If-Range support, and a new size: Content-Range tells.
      {"grown", test_servers::Reply().Size(size).ChangeAfter(1, 5000, false), true},
      // The disk cannot take the file: the job fails as it reserves the space.
      {"full", test_servers::Reply().Size(size), false, 64 * 1024},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = std::string("fail-") + c.Name + ".bin";
    const std::string url = Scripted().Url("/" + name, c.Answer);
    const std::vector<std::string> args = {"-t", "3", "--tries", "2", "--retry-wait", "1", url};
    auto first = StartCli(args, c.FileSizeLimit);
    EXPECT_FALSE(first->Succeeded()) << first->LogTail();
    EXPECT_EQ(FileSizeOf(OutFile(name)), -1);
    // A partial file stays only with the record a later run continues it from, and never
    // empty: one that nothing can continue from would sit there for good.
    for (const std::string& left : FolderNames(Out(), name)) {
      if (left.size() < 5 || left.compare(left.size() - 5, 5, ".part") != 0) continue;
      EXPECT_TRUE(fs::exists(OutFile(left + ".resume"))) << left << " has no record";
      EXPECT_GT(FileSizeOf(OutFile(left)), 0) << left;
    }
    if (!c.SecondRunSucceeds) continue;
    // The next run fetches the new version whole.
    ASSERT_TRUE(RunCli(args));
    const std::uint64_t newSize = FileSizeOf(OutFile(name));
    EXPECT_EQ(FileSha256Hex(OutFile(name)), Sha256Hex(ContentBytes(size + 1, 0, newSize)));
    EXPECT_EQ(FolderNames(Out(), name), std::vector<std::string>{name});
  }
}

}  // namespace
