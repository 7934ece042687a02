// quillet-cli: downloads links with the Quillet engine, without a window.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_runner.h"
#include "engine/foundation/url_parser.h"
#include "platform/internet/network_libraries.h"
#include "platform/kernel/user_folders.h"
#include "platform/rtl/thread.h"

namespace {

std::atomic<bool> gStopRequested{false};

void OnInterrupt(int) {
  gStopRequested.store(true);
}

// Reads a line from the terminal with echo off; false when there is no terminal.
bool AskPassword(const std::string& APrompt, std::string& AAnswer) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return false;
  int fd = fileno(tty);
  termios old{};
  bool restore = tcgetattr(fd, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs(APrompt.c_str(), tty);
  std::fflush(tty);
  char buf[512];
  bool ok = std::fgets(buf, sizeof buf, tty) != nullptr;
  if (restore) tcsetattr(fd, TCSAFLUSH, &old);
  std::fputs("\n", tty);
  std::fclose(tty);
  if (!ok) return false;
  AAnswer = buf;
  while (!AAnswer.empty() && (AAnswer.back() == '\n' || AAnswer.back() == '\r')) AAnswer.pop_back();
  return true;
}

// Overwrites the password of every URL among the arguments in place, so that the process
// list shows "user:*****@host" once the arguments have been copied.
void BlankUrlPasswords(int AArgc, char** AArgv) {
  for (int i = 1; i < AArgc; ++i) {
    const std::string arg = AArgv[i];
    const auto [first, length] = UrlPasswordSpan(arg);
    if (first != std::string::npos) std::memset(AArgv[i] + first, '*', length);
  }
}

}  // namespace

int main(int argc, char** argv) {
  LoadNetworkLibrariesAhead();
  std::vector<std::string> args(argv + 1, argv + argc);
  BlankUrlPasswords(argc, argv);
  TCliParseResult parsed = ParseCliOptions(args);
  if (parsed.Options.Help) {
    std::fputs(CliHelpText().c_str(), stdout);
    return CliExitOk;
  }
  if (!parsed.Options.Completion.empty() && parsed.Error.empty()) {
    std::fputs(CliCompletionScript(parsed.Options.Completion).c_str(), stdout);
    return CliExitOk;
  }
  if (parsed.Options.Version) {
    std::fputs(CliVersionText().c_str(), stdout);
    return CliExitOk;
  }
  if (!parsed.Error.empty()) {
    std::fprintf(stderr, "quillet-cli: %s\nTry 'quillet-cli --help'.\n", parsed.Error.c_str());
    return CliExitUsage;
  }
  for (const std::string& notice : parsed.Notices) std::fprintf(stderr, "%s\n", notice.c_str());

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TCliEnvironment env;
  env.Out = stdout;
  env.Err = stderr;
  env.Terminal = isatty(fileno(stdout)) != 0;
  env.GetEnv = [](const char* AName) {
    const char* value = std::getenv(AName);
    return value ? std::string(value) : std::string();
  };
  env.AskPassword = AskPassword;
  env.StopRequested = &gStopRequested;
  env.DefaultOutputFolder = UserDownloadFolder();
  if (char* cwd = ::getcwd(nullptr, 0)) {
    env.CurrentFolder = cwd;
    std::free(cwd);
  }
  const int status = RunCli(parsed.Options, env);
  // Worker threads free themselves after their last event; the exit's library cleanup must
  // not run under one still closing its connection.
  TThread::WaitForAllThreads(10000);
  return status;
}
