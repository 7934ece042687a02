// The headless host (quillet-cli --rpc) driven by a JSON-RPC client library for the protocol
// from npm (tests/rpc/client, installed by scripts/setup.sh), against real files from nginx.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "rpc/job_list_owner.h"
#include "support/test_servers.h"
#include "support/user_store_sandbox.h"

// Declared so posix_spawnp can hand the child this process's environment, including
// XDG_RUNTIME_DIR as the tests set it.
extern char** environ;

using namespace test_servers;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that can't be opened reads as empty, which the polling
// loops treat as not ready yet.
std::string ReadText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with stdout and stderr going to AOutput.
class TProcess {
 public:
  TProcess(std::vector<std::string> AArgs, const std::string& AOutput) {
    std::vector<char*> argv;
    // argv points into AArgs, which lives until the constructor returns, after posix_spawnp has
    // used it.
    for (std::string& a : AArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on AOutput before being duplicated onto 2, so stdout and stderr share
    // one truncated file; stdin reads /dev/null so the child never waits for input.
    posix_spawn_file_actions_addopen(&actions, 1, AOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawnp searches PATH for argv[0], which the client test needs for node; on failure
    // FPid stays -1 and Started reports false.
    if (posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TProcess() {
    // A child still running when a test returns early is killed and reaped, so no process outlives
    // the test.
    if (FPid > 0 && !FDone) {
      kill(FPid, SIGKILL);
      Wait();
    }
  }
  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  void Interrupt() { kill(FPid, SIGINT); }
  int Wait() {
    int status = 0;
    // Retries when a signal interrupts waitpid; a child killed by a signal reports -1 rather than
    // an exit code.
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FDone = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t FPid = -1;
  bool FDone = false;
};

constexpr const char* ClientFolder = QUILLET_SOURCE_DIR "/tests/rpc/client";

TEST(RpcClient, ANodeClientDrivesTheHeadlessHost) {
  ASSERT_TRUE(fs::exists(std::string(ClientFolder) + "/node_modules/aria2/package.json"))
      << "the client library is missing: run scripts/setup.sh";
  TUserStoreSandbox sandbox;
  const std::string root = sandbox.Root();
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  fs::create_directories(root + "/run");
  fs::create_directories(root + "/dl");
  const std::string secretFile = root + "/secret";
  // The file holds the secret with a trailing newline and the client later sends it without one,
  // so the run passes only if the host drops the newline.
  std::ofstream(secretFile) << "a-secret-from-a-file\n";
  Nginx().AddFile("rpc-client-slow", 4 * 1024 * 1024);

  const std::string cli = QUILLET_BINARY_DIR "/bin/quillet-cli";
  // Port 0 leaves the choice to the system; the real port is read from the host's log below.
  TProcess host(
      {cli, "--rpc", "--rpc-port", "0", "--rpc-secret-file", secretFile, "-d", root + "/dl"},
      root + "/host.log");
  ASSERT_TRUE(host.Started());
  int port = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (port == 0 && std::chrono::steady_clock::now() < end) {
    const std::string log = ReadText(root + "/host.log");
    const auto at = log.find("http://127.0.0.1:");
    if (at != std::string::npos && log.find("/jsonrpc", at) != std::string::npos)
      port = std::stoi(log.substr(at + 17));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(port, 0) << ReadText(root + "/host.log");

  // The host owns the user's job list: a second host refuses to start, and so would the window.
  TProcess second({cli, "--rpc", "--rpc-port", "0", "--rpc-secret-file", secretFile},
                  root + "/second.log");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(ReadText(root + "/second.log"),
            "quillet-cli: Another Quillet (a headless quillet-cli --rpc, pid " +
                std::to_string(host.Pid()) + ") holds your job list and serves it on port " +
                std::to_string(port) + "\n");
  {
    TJobListOwner window;
    std::string why;
    TJobListHolder holder;
    // Acquiring as the window fails while the headless host holds the list, and holder tells who
    // holds it.
    EXPECT_FALSE(window.Acquire(TJobListOwnerKind::Window, why, &holder));
    EXPECT_EQ(holder.Kind, TJobListOwnerKind::Headless);
    EXPECT_EQ(holder.Port, port);
  }

  // The client gets the port, the secret, and the URLs of a small file and of the 4 MiB file
  // behind the slow location.
  TProcess client({"node", std::string(ClientFolder) + "/drive.js", std::to_string(port),
                   "a-secret-from-a-file", Nginx().HttpUrl("/files/f20000"),
                   Nginx().HttpUrl("/slow/rpc-client-slow")},
                  root + "/client.log");
  const int clientStatus = client.Wait();
  EXPECT_EQ(clientStatus, 0) << ReadText(root + "/client.log");
  // Without a successful client no shutdown call reached the host; returning lets TProcess's
  // destructor kill it instead of Wait blocking on it.
  if (clientStatus != 0) return;
  // The shutdown call ends the host, which stores its list on the way out.
  EXPECT_EQ(host.Wait(), 0) << ReadText(root + "/host.log");
  // The small file fetched through the host landed in the -d folder byte for byte.
  EXPECT_EQ(ReadText(root + "/dl/small.bin"), FileContent(20000));
  unsetenv("XDG_RUNTIME_DIR");
}

// While the window owns the job list (here the test process takes it as the window does), a
// headless host says who holds it and ends; a plain download, which leaves the list alone,
// still runs beside it.
TEST(RpcClient, TheHeadlessHostRefusesAListTheWindowHolds) {
  TUserStoreSandbox sandbox;
  const std::string root = sandbox.Root();
  TJobListOwner window;
  std::string why;
  // The test process holds the list as the window for the rest of the test.
  ASSERT_TRUE(window.Acquire(TJobListOwnerKind::Window, why)) << why;
  const std::string cli = QUILLET_BINARY_DIR "/bin/quillet-cli";
  TProcess host({cli, "--rpc", "--rpc-port", "0"}, root + "/host.log");
  EXPECT_EQ(host.Wait(), 1);
  // A window holder is reported by pid, without a port.
  EXPECT_EQ(ReadText(root + "/host.log"), "quillet-cli: Another Quillet (the window, pid " +
                                              std::to_string(getpid()) + ") holds your job list\n");

  TProcess plain({cli, "-q", "-d", root + "/dl", Nginx().HttpUrl("/files/f20000")},
                 root + "/plain.log");
  EXPECT_EQ(plain.Wait(), 0) << ReadText(root + "/plain.log");
  EXPECT_EQ(ReadText(root + "/dl/f20000"), FileContent(20000));
}

// Listening beyond loopback without TLS is allowed only with a loud warning: the secret and
// every call travel in the clear.
TEST(RpcClient, ListeningOnEveryAddressWarnsThatCallsTravelInTheClear) {
  TUserStoreSandbox sandbox;
  const std::string root = sandbox.Root();
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  fs::create_directories(root + "/run");
  const std::string secretFile = root + "/secret";
  std::ofstream(secretFile) << "a-secret-from-a-file\n";
  TProcess host({QUILLET_BINARY_DIR "/bin/quillet-cli", "--rpc", "--rpc-listen-all", "--rpc-port",
                 "0", "--rpc-secret-file", secretFile, "-d", root},
                root + "/host.log");
  ASSERT_TRUE(host.Started());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls the log for up to 60 seconds until the warning appears, then stops the host with SIGINT
  // whether or not it did.
  while (ReadText(root + "/host.log").find("in the clear") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  host.Interrupt();
  host.Wait();
  const std::string log = ReadText(root + "/host.log");
  EXPECT_NE(log.find("http://0.0.0.0:"), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
  EXPECT_NE(log.find("TLS-terminating"), std::string::npos) << log;
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
