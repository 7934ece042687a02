// quillet-cli as a process: its exit after a failed job, what the process list shows of a
// password, two processes adding to the stored list at once, and links read from standard
// input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/registry_persistence.h"
#include "support/test_servers.h"
#include "support/user_store_sandbox.h"

extern char** environ;

using namespace test_servers;
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// A quillet-cli process with its output (stdout and stderr together) going to a file and its
// standard input read from AInput (nothing by default).
class TCliProcess {
 public:
  TCliProcess(const std::vector<std::string>& AArgs, const std::string& AOutput,
              const std::string& AInput = "/dev/null") {
    std::vector<std::string> args = {QUILLET_BINARY_DIR "/bin/quillet-cli"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, AOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, AInput.c_str(), O_RDONLY, 0);
    if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TCliProcess() {
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      Wait();
    }
  }
  pid_t Pid() const { return FPid; }
  // The exit status, or -1 when the process did not exit normally.
  int Wait() {
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FDone = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t FPid = -1;
  bool FDone = false;
};

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder = fs::temp_directory_path() / ("quillet-cli-process-" + std::to_string(getpid()));
    fs::create_directories(FFolder);
  }
  void TearDown() override { fs::remove_all(FFolder); }
  std::string Path(const std::string& AName) const { return (FFolder / AName).string(); }

  TUserStoreSandbox FSandbox;
  fs::path FFolder;
};

}  // namespace

// Every engine thread has ended before the program returns from main: no crash in the exit's
// library cleanup and no leak report, however the failing job's threads were timed.
TEST_F(CliProcess, FailedJobExitsCleanlyEveryTime) {
  const std::string url = Scripted().Url("/missing.bin", Reply().Status(404));
  const auto budget = std::chrono::seconds(40);
  const auto start = TClock::now();
  int runs = 0;
  do {
    const std::string output = Path("run.log");
    TCliProcess cli({"-q", "--tries", "1", "-d", Path("out"), url}, output);
    ASSERT_GT(cli.Pid(), 0);
    const int status = cli.Wait();
    const std::string log = ReadFile(output);
    ASSERT_EQ(status, 1) << "run " << runs << ":\n" << log;
    ASSERT_EQ(log.find("Sanitizer"), std::string::npos) << "run " << runs << ":\n" << log;
    ASSERT_EQ(log.find("double free"), std::string::npos) << "run " << runs << ":\n" << log;
    ++runs;
  } while (runs < 200 && TClock::now() - start < budget);
  RecordProperty("runs", runs);
}

// A password written in a URL is blanked in the process's arguments once they were read.
TEST_F(CliProcess, PasswordInAUrlIsBlankedInTheProcessList) {
  const std::string url = "http://anna:hidden-pw@127.0.0.1:" + std::to_string(Scripted().Port()) +
                          "/slow.bin" + Reply().Size(4000).Trickle(100, 100).Query();
  TCliProcess cli({"-q", "-d", Path("out"), url}, Path("run.log"));
  ASSERT_GT(cli.Pid(), 0);
  const std::string cmdline = "/proc/" + std::to_string(cli.Pid()) + "/cmdline";
  const auto start = TClock::now();
  std::string seen;
  while (TClock::now() - start < std::chrono::seconds(20)) {
    seen = ReadFile(cmdline);
    if (seen.find("anna:*********@") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(seen.find("anna:*********@127.0.0.1"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("hidden-pw"), std::string::npos);
  EXPECT_EQ(cli.Wait(), 0) << ReadFile(Path("run.log"));
}

// Two processes adding to the stored list at once both keep their jobs.
TEST_F(CliProcess, ConcurrentAddsKeepEveryJob) {
  constexpr int ProcessCount = 2;
  constexpr int LinksEach = 15;
  std::vector<std::unique_ptr<TCliProcess>> adders;
  // Each link is added by a process of its own, so that the read-modify-write cycles overlap.
  for (int i = 0; i < LinksEach; ++i) {
    for (int p = 0; p < ProcessCount; ++p) {
      adders.push_back(std::make_unique<TCliProcess>(
          std::vector<std::string>{
              "--add", "http://h/p" + std::to_string(p) + "/f" + std::to_string(i) + ".bin"},
          Path("add" + std::to_string(p) + "-" + std::to_string(i) + ".log")));
    }
  }
  for (auto& adder : adders) EXPECT_EQ(adder->Wait(), 0);

  TclMultiDownLoader* stored = new TclMultiDownLoader(nullptr);
  ReadRegistry(stored, QuilletRegistryPath);
  EXPECT_EQ(stored->DownLoadList()->Count(), ProcessCount * LinksEach);
  TComponent::Free(stored);
}

// "-i -" reads the list, with its option lines, from standard input.
TEST_F(CliProcess, LinkListFromStandardInput) {
  const std::string input = Path("links.txt");
  std::ofstream(input) << Nginx().HttpUrl("/files/f20000") << "\n  out=from-stdin.bin\n";
  TCliProcess cli({"-q", "-d", Path("out"), "-i", "-"}, Path("run.log"), input);
  ASSERT_GT(cli.Pid(), 0);
  EXPECT_EQ(cli.Wait(), 0) << ReadFile(Path("run.log"));
  EXPECT_EQ(ReadFile(Path("out/from-stdin.bin")), FileContent(20000));
}
