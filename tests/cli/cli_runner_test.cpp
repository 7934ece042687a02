#include "cli/cli_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/link_file.h"
#include "support/test_servers.h"
#include "support/user_store_sandbox.h"

using namespace test_servers;
namespace fs = std::filesystem;

namespace {

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder = fs::temp_directory_path() /
              ("quillet-cli-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
    FLog = std::tmpfile();
    FEnv.Out = FLog;
    FEnv.Err = FLog;
    FEnv.GetEnv = [this](const char* name) {
      auto it = FVars.find(name);
      return it == FVars.end() ? std::string() : it->second;
    };
    FEnv.DefaultOutputFolder = (FFolder / "default").string();
  }
  void TearDown() override {
    std::fclose(FLog);
    fs::remove_all(FFolder);
  }

  int Run(std::vector<std::string> args) {
    TCliParseResult parsed = ParseCliOptions(args);
    EXPECT_EQ(parsed.Error, "");
    return RunCli(parsed.Options, FEnv);
  }

  std::string Log() {
    std::fflush(FLog);
    std::rewind(FLog);
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, FLog)) text.append(buf, n);
    return text;
  }

  std::string Out() const { return (FFolder / "out").string(); }
  std::string OutFile(const std::string& name) const { return (FFolder / "out" / name).string(); }

  fs::path FFolder;
  std::FILE* FLog = nullptr;
  TCliEnvironment FEnv;
  std::map<std::string, std::string> FVars;
};

}  // namespace

TEST_F(CliRun, DownloadsEachLinkByteExactInRanges) {
  const std::string big = std::to_string(NginxServer::kBigFileSize);
  EXPECT_EQ(Run({"-o", Out(), "-t", "5", Nginx().HttpUrl("/files/f" + big),
                 Nginx().HttpUrl("/files/f20000")}),
            kCliExitOk)
      << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f" + big)), Sha256Hex(FileContent(NginxServer::kBigFileSize)));
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
}

TEST_F(CliRun, BatchFileWithGoodBlankAndBadLines) {
  const std::string list = (FFolder / "links.txt").string();
  std::ofstream(list) << Nginx().HttpUrl("/files/f20000") << "\r\n\r\n   \n"
                      << "this is not a link\n"
                      << "  " << Nginx().HttpUrl("/files/f1") << "  \n";
  EXPECT_EQ(Run({"-o", Out(), "-i", list}), kCliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
  EXPECT_EQ(FileSha256Hex(OutFile("f1")), Sha256Hex(FileContent(1)));
  EXPECT_NE(Log().find("not a link"), std::string::npos) << Log();
}

TEST_F(CliRun, ExitStatusTellsFailureAndUsage) {
  EXPECT_EQ(Run({"-o", Out(), "--tries", "1", "--retry-wait", "1",
                 Nginx().HttpUrl("/files/missing"), Nginx().HttpUrl("/files/f1")}),
            kCliExitFailed);
  EXPECT_EQ(FileSha256Hex(OutFile("f1")), Sha256Hex(FileContent(1)));
  // An unreadable link file is an input error.
  EXPECT_EQ(Run({"-o", Out(), "-i", (FFolder / "nothing.txt").string()}), kCliExitUsage);
}

TEST_F(CliRun, ExistingFileAnswers) {
  fs::create_directories(Out());
  std::ofstream(OutFile("f20000")) << "old";
  const std::string url = Nginx().HttpUrl("/files/f20000");

  EXPECT_EQ(Run({"-o", Out(), "--if-exists", "skip", url}), kCliExitFailed);
  EXPECT_EQ(fs::file_size(OutFile("f20000")), 3u);

  EXPECT_EQ(Run({"-o", Out(), "--if-exists", "rename", url}), kCliExitOk) << Log();
  EXPECT_EQ(fs::file_size(OutFile("f20000")), 3u);
  EXPECT_EQ(FileSha256Hex(OutFile("f20000 (1)")), Sha256Hex(FileContent(20000)));

  EXPECT_EQ(Run({"-o", Out(), "--if-exists", "replace", url}), kCliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
}

TEST_F(CliRun, UnnamedResourceIsSavedUnderTheUrlPathNotKeptInMemory) {
  EXPECT_EQ(Run({"-o", Out(), Nginx().HttpUrl("/files/f20000?version=2")}), kCliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
  EXPECT_EQ(CliFallbackFileName("http://h/"), "index.html");
  EXPECT_EQ(CliFallbackFileName("http://h/a%20b.txt?x#y"), "a b.txt");
  // An escape that would decode to a path step is kept as the literal (harmless) name.
  EXPECT_EQ(CliFallbackFileName("http://h/%2e%2e"), "%2e%2e");
  EXPECT_EQ(CliFallbackFileName("http://h/a/%2F"), "%2F");
}

TEST_F(CliRun, EveryDownloadIsSavedUnderTheOfferedOrAFallbackName) {
  // The scripted URLs carry a query, so the URL alone names no file.
  struct TCase {
    const char* Path;
    const char* Disposition;
    const char* Name;
  };
  const TCase cases[] = {
      {"/get/file.bin", "attachment; filename=\"offered.bin\"", "offered.bin"},
      {"/get/dots.bin", "attachment; filename=\"..\"", "dots.bin"},
      {"/get/dot.bin", "attachment; filename=\".\"", "dot.bin"},
      {"/get/blank.bin", "attachment; filename=\"   \"", "blank.bin"},
      {"/get/control.bin", "attachment; filename=\"a\x01b.bin\"", "control.bin"},
      {"/get/undecodable.bin", "attachment; filename*=UTF-8''%FF%FE.bin", "undecodable.bin"},
      {"/folder/", "attachment; filename=\"..\"", "index.html"},
      {"/folder2/", "attachment; filename=\"in-folder.bin\"", "in-folder.bin"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    fs::remove_all(Out());
    const std::string url =
        Scripted().Url(c.Path, Reply().Size(3000).Header("Content-Disposition", c.Disposition));
    EXPECT_EQ(Run({"-o", Out(), url}), kCliExitOk) << Log();
    EXPECT_EQ(FileSha256Hex(OutFile(c.Name)), Sha256Hex(FileContent(3000)));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Out())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{c.Name});
  }
}

// Speed limits hold from a job's first byte: the body the facts request reads counts too. The
// bound allows a tenth of a second's credit for each time a limit was idle (a few per job) and
// is far below the time the bytes take at the rate.
TEST_F(CliRun, SpeedLimitsHoldFromTheFirstByte) {
  struct TCase {
    const char* Option;
    const char* Rate;
    std::int64_t BytesPerSecond;
    std::vector<std::string> Names;
    std::uint64_t Size;  // of each file
  };
  const TCase cases[] = {
      {"--limit-rate", "10k", 10240, {"limit-one"}, 20000},
      {"--max-overall-rate", "16k", 16384, {"limit-a", "limit-b", "limit-c", "limit-d"}, 8000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Option);
    std::vector<std::string> args = {"-o", Out(), c.Option, c.Rate};
    for (const std::string& name : c.Names)
      args.push_back(Nginx().HttpUrl(Nginx().AddFile(name, c.Size)));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(args), kCliExitOk) << Log();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double atTheRate = static_cast<double>(c.Size * c.Names.size()) / c.BytesPerSecond;
    EXPECT_GE(seconds, atTheRate * 0.6);
    for (const std::string& name : c.Names) {
      EXPECT_EQ(FileSha256Hex(OutFile(name)), Sha256Hex(FileContent(c.Size)));
    }
  }
}

// Without a request size each range is one request for exactly its bytes: every request ends
// where another one starts, or at the resource's last byte.
TEST_F(CliRun, EachRangeAsksForExactlyItsBytes) {
  const std::int64_t size = 100000;
  const std::string url = Scripted().Url("/exact.bin", Reply().Size(size).Key("cli-exact"));
  EXPECT_EQ(Run({"-o", Out(), "-t", "3", "--buffer-size", "16384", "--request-size", "0", url}),
            kCliExitOk)
      << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("exact.bin")), Sha256Hex(FileContent(size)));
  std::vector<std::pair<long long, long long>> ranges;
  for (const RecordedRequest& request : Scripted().Requests("cli-exact")) {
    const std::optional<std::string> range = request.Header("Range");
    if (!range) continue;
    long long first = -1, last = -1;
    ASSERT_EQ(std::sscanf(range->c_str(), "bytes=%lld-%lld", &first, &last), 2) << *range;
    ranges.emplace_back(first, last);
  }
  EXPECT_GE(ranges.size(), 3u);
  for (const auto& [first, last] : ranges) {
    const bool endsAtANeighbour = std::any_of(ranges.begin(), ranges.end(),
                                              [&](const auto& r) { return r.first == last + 1; });
    EXPECT_TRUE(last + 1 == size || endsAtANeighbour) << "bytes=" << first << "-" << last;
  }
}

TEST_F(CliRun, UnsupportedSchemeFailsAndSavesNothing) {
  for (const char* url : {"gopher://127.0.0.1:1/x.bin", "ftps://127.0.0.1:1/x.bin"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Run({"-o", Out(), "--tries", "1", url}), kCliExitFailed);
    EXPECT_FALSE(fs::exists(Out()) && !fs::is_empty(Out()));
  }
}

TEST_F(CliRun, InterruptStopsEveryJobAndExits130) {
  std::atomic<bool> stop{false};
  FEnv.StopRequested = &stop;
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop = true;
  });
  int code = Run({"-o", Out(), "-t", "2", Nginx().HttpUrl("/slow/f20000?rate=2000")});
  interrupter.join();
  EXPECT_EQ(code, kCliExitInterrupted) << Log();
}

TEST_F(CliRun, InfoPrintsFactsAndPreviewWithoutSavingAFile) {
  EXPECT_EQ(Run({"-o", Out(), "--info", Nginx().HttpUrl("/gzip/text.txt")}), kCliExitOk) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("Size: "), std::string::npos) << log;
  EXPECT_NE(log.find("Preview:"), std::string::npos) << log;
  EXPECT_NE(log.find(NginxServer::GzipText().substr(0, 20)), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(OutFile("text.txt")));
}

TEST_F(CliRun, PasswordsComeFromTheEnvironmentNeverFromOptions) {
  FVars["QUILLET_PASSWORD"] = NginxServer::kPassword;
  EXPECT_EQ(Run({"-o", Out(), "-u", NginxServer::kUser, Nginx().HttpUrl("/auth/f20000")}),
            kCliExitOk)
      << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
  EXPECT_EQ(Log().find(NginxServer::kPassword), std::string::npos);
}

TEST_F(CliRun, StoredJobListIsSharedWithTheWindow) {
  TUserStoreSandbox store;
  EXPECT_EQ(Run({"--list"}), kCliExitOk);
  EXPECT_NE(Log().find("No stored jobs"), std::string::npos);

  EXPECT_EQ(
      Run({"--add", "-o", Out(), Nginx().HttpUrl("/files/f20000"), Nginx().HttpUrl("/files/f1")}),
      kCliExitOk);
  EXPECT_FALSE(fs::exists(OutFile("f20000")));  // added, not downloaded
  EXPECT_EQ(Run({"--list"}), kCliExitOk);
  EXPECT_NE(Log().find("/files/f20000"), std::string::npos) << Log();

  // A plain run does not touch the store, and its settings are not kept without --save-settings.
  EXPECT_EQ(Run({"-o", (FFolder / "elsewhere").string(), Nginx().HttpUrl("/files/f1")}),
            kCliExitOk);
  EXPECT_EQ(Run({"--run-saved"}), kCliExitOk) << Log();
  EXPECT_EQ(FileSha256Hex(OutFile("f20000")), Sha256Hex(FileContent(20000)));
  EXPECT_EQ(FileSha256Hex(OutFile("f1")), Sha256Hex(FileContent(1)));
}
