/*
 * Starts test server programs as child processes and cleans up after them, and also provides
 * scratch folders and loopback port helpers. Start prepares every argument, environment entry and
 * descriptor before fork, then hands the fork to the single Spawner thread, which runs ForkExec
 * and returns the pid through a future. ChildProcess owns that pid, reaps it through Exited or
 * Succeeded, and Stop kills its whole group. ChildProcess and TempFolder both remember the
 * creating pid, so a forked copy of the test program neither kills nor deletes what its parent
 * owns. TempFolder puts that pid in its folder name, which is how RemoveAbandonedFolders later
 * tells whether the owner is still alive.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_servers {
namespace fs = std::filesystem;
namespace {

// The owner's pid follows this prefix directly, and RemoveAbandonedFolders parses it from there,
// so the name built in TempFolder and that parser must stay in step.
constexpr char FolderPrefix[] = "quillet-servers-";

// Appends strerror(errno), so callers must leave errno as the failing call set it; Start restores
// it from the negative pid for this reason.
[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error(message + ": " + std::strerror(errno));
}

// Moves AFd to a number of 10 or more, close-on-exec, so that the child's dup2 onto 0-3 never
// meets a descriptor that already sits there.
int HighDescriptor(int AFd) {
  // A failed open or pipe result passes through unchanged, so the caller's own check reports it.
  if (AFd < 0) return AFd;
  // Takes the lowest free number at or above 10. If this fails, high is -1 and the original is
  // still closed, so the caller sees the same failure as a failed open.
  int high = ::fcntl(AFd, F_DUPFD_CLOEXEC, 10);
  ::close(AFd);
  return high;
}

// What the forked child needs, prepared before fork: after fork only async-signal-safe calls.
struct Launch {
  // Owns the strings that argvPointers points into; once the pointers are taken, argv must not
  // grow, or they would dangle.
  std::vector<std::string> argv;
  // Null-terminated, as execve requires.
  std::vector<char*> argvPointers;
  std::vector<char*> envPointers;
  // Becomes stdout and stderr in the child; the parent closes its own copy as soon as Spawn
  // returns.
  int logFd = -1;
  // Stays -1 when no ready pipe was asked for; otherwise it is duplicated onto descriptor 3 in the
  // child.
  int readyWriteFd = -1;
};

// The environment of every server: fixed, so nothing the test program sets (proxies, Python
// paths, certificate files) changes how a server behaves.
char* ChildEnvironment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                            const_cast<char*>("LANG=C.UTF-8"), nullptr};

// Returns the child's pid, or minus errno if fork failed.
pid_t ForkExec(Launch& ALaunch) {
  // Read before fork so the child can tell whether its parent died between fork and prctl.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  // In the parent, a positive pid is the child; -1 becomes minus errno, because errno belongs to
  // the spawner thread and the caller must restore it on its own thread.
  if (pid != 0) return pid > 0 ? pid : -errno;

  // The child, up to exec.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that ended before prctl took effect would never send the death signal, so the child
  // leaves at once with status 126.
  if (::getppid() != parent) ::_exit(126);
  // The signal mask and ignored signals survive exec; resetting both gives the server default
  // signal handling whatever the test program had blocked or ignored.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  int devnull = ::open("/dev/null", O_RDONLY);
  ::dup2(devnull, 0);
  ::dup2(ALaunch.logFd, 1);
  ::dup2(ALaunch.logFd, 2);
  // Every descriptor from this number up is closed, so the server keeps only 0-2 and, when there
  // is a ready pipe, 3.
  int firstToClose = 3;
  if (ALaunch.readyWriteFd >= 0) {
    ::dup2(ALaunch.readyWriteFd, 3);
    // The original ready descriptor sits at 10 or above because of HighDescriptor, so close_range
    // removes that copy and leaves only descriptor 3.
    firstToClose = 4;
  }
  ::close_range(unsigned(firstToClose), ~0U, 0);
  ::execve(ALaunch.argvPointers[0], ALaunch.argvPointers.data(), ALaunch.envPointers.data());
  // After a failed exec only write and _exit are used. The message reaches the log through
  // descriptor 2, and status 127 makes Succeeded return false.
  static const char ExecFailedMessage[] = "test server: exec failed\n";
  [[maybe_unused]] auto written = ::write(2, ExecFailedMessage, sizeof ExecFailedMessage - 1);
  ::_exit(127);
}

// The one thread that forks the servers. It never ends, so a child's parent-death signal
// fires only when the whole test program goes.
class Spawner {
 public:
  // Created on first use and shared by every ChildProcess in the program.
  static Spawner& Instance() {
    static Spawner* spawner = new Spawner;  // never destroyed: its thread runs until exit
    return *spawner;
  }

  // Runs ForkExec on the spawner thread and blocks until it returns. Capturing ALaunch by
  // reference works because the caller waits on the future while its Launch is still alive.
  pid_t Spawn(Launch& ALaunch) {
    std::packaged_task<pid_t()> task([&ALaunch] { return ForkExec(ALaunch); });
    std::future<pid_t> result = task.get_future();
    {
      std::lock_guard<std::mutex> guard(FLock);
      // packaged_task can only be moved, hence the move into the queue.
      FTasks.push_back(std::move(task));
    }
    FWake.notify_one();
    // get() blocks until the task has run, so Spawn never returns while the task still uses
    // ALaunch.
    return result.get();
  }

 private:
  Spawner() {
    // Detached and never joined; Run has no way out of its loop.
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> guard(FLock);
      // The predicate covers spurious wake-ups and a notify_one that arrived before this wait
      // began.
      FWake.wait(guard, [this] { return !FTasks.empty(); });
      std::packaged_task<pid_t()> task = std::move(FTasks.front());
      FTasks.pop_front();
      // Unlocking before the fork lets other callers queue work meanwhile, while the forks
      // themselves still happen one at a time on this thread.
      guard.unlock();
      task();
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::packaged_task<pid_t()>> FTasks;
};

pid_t Start(const std::vector<std::string>& AArgv, const std::string& ALogFile, int AReadyWriteFd) {
  Launch launch;
  launch.argv = AArgv;
  // The pointers are taken after argv has been copied in full, so no later reallocation moves the
  // strings.
  for (auto& arg : launch.argv) launch.argvPointers.push_back(arg.data());
  launch.argvPointers.push_back(nullptr);
  for (char* var : ChildEnvironment) launch.envPointers.push_back(var);
  // O_APPEND means a server restarted on new ports adds to the same log instead of overwriting it;
  // O_CLOEXEC keeps this descriptor out of every other child.
  launch.logFd =
      HighDescriptor(::open(ALogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (launch.logFd < 0) Fail("cannot create " + ALogFile);
  launch.readyWriteFd = AReadyWriteFd;
  pid_t pid = Spawner::Instance().Spawn(launch);
  ::close(launch.logFd);
  if (pid < 0) {
    // Puts the fork error back into errno so that Fail reports it.
    errno = -pid;
    Fail("cannot start " + AArgv[0]);
  }
  return pid;
}

std::string Tail(const std::string& APath) {
  // A missing or unreadable file simply yields an empty string.
  std::ifstream in(APath, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t KeptChars = 3000;
  // Example: a 5000-character log becomes "..." followed by its last 3000 characters, which start
  // at offset 2000.
  if (text.size() > KeptChars) text = "..." + text.substr(text.size() - KeptChars);
  return text;
}

bool ProcessExists(pid_t APid) {
  // Signal 0 only checks the pid. EPERM means the process exists but belongs to another user, so
  // it still counts as alive.
  return ::kill(APid, 0) == 0 || errno == EPERM;
}

// Removes the scratch folders whose test program is gone (it crashed before cleaning up).
// Only folders untouched for a while are considered, so that a program this one cannot see
// (another process namespace sharing the folder) keeps its own.
void RemoveAbandonedFolders(const fs::path& ABase) {
  // A folder written after this moment is left alone even if its owner looks dead.
  const auto settled = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  std::error_code error;
  // If the base cannot be listed, the iterator starts at end and nothing is removed.
  for (const auto& entry : fs::directory_iterator(ABase, error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(FolderPrefix, 0) != 0) continue;
    // atol stops at the '-' after the pid, so "...-1234-Ab3xYz" gives 1234. A name with no digits
    // there gives 0, which the next check skips.
    pid_t owner = pid_t(std::atol(name.c_str() + sizeof FolderPrefix - 1));
    if (owner > 0 && !ProcessExists(owner) && fs::last_write_time(entry.path(), error) < settled) {
      fs::remove_all(entry.path(), error);
    }
  }
}

}  // namespace

void RequireProgram(const std::string& AProgram, const std::string& APackage) {
  if (::access(AProgram.c_str(), X_OK) != 0) {
    throw std::runtime_error(AProgram + " is missing: install the Debian package " + APackage +
                             " (scripts/setup.sh installs everything the tests need)");
  }
}

// FOwner is set first, because the destructor compares it with the current pid.
TempFolder::TempFolder() : FOwner(::getpid()) {
  fs::path base = fs::temp_directory_path();
  // Clearing dead folders every time one is created stops crashed runs from piling up in the temp
  // directory.
  RemoveAbandonedFolders(base);
  // mkdtemp replaces the six X's in place, which is why pattern must be a writable string and
  // becomes FPath afterwards.
  std::string pattern = (base / (FolderPrefix + std::to_string(FOwner) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create a folder in " + base.string());
  FPath = pattern;
}

TempFolder::~TempFolder() {
  // A forked copy of the test program that runs this destructor must not delete its parent's
  // folder.
  if (::getpid() != FOwner) return;
  std::error_code error;
  // The error_code overload makes a failed removal silent instead of throwing from a destructor.
  fs::remove_all(FPath, error);
}

std::string TempFolder::Sub(const std::string& ARelative, bool AMakeFolder) const {
  std::string path = FPath + "/" + ARelative;
  // create_directories does nothing for a folder that already exists and throws on a real failure.
  if (AMakeFolder) fs::create_directories(path);
  return path;
}

ChildProcess::ChildProcess(Options AOptions) : FOptions(std::move(AOptions)), FOwner(::getpid()) {
  // Stays -1 without readyPipe; Start passes it on, and the child then gets no descriptor 3.
  int readyWrite = -1;
  if (FOptions.readyPipe) {
    int fds[2];
    // O_CLOEXEC on both ends keeps the pipe out of every other server; only the child's dup2 onto
    // 3 survives exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) Fail("cannot make a pipe");
    FReadyFd = HighDescriptor(fds[0]);
    readyWrite = HighDescriptor(fds[1]);
  }
  // The destructor does not run for an object whose constructor throws, so the pipe ends are
  // closed here before rethrowing.
  try {
    FPid = Start(FOptions.argv, FOptions.logFile, readyWrite);
  } catch (...) {
    if (readyWrite >= 0) ::close(readyWrite);
    if (FReadyFd >= 0) ::close(FReadyFd);
    throw;
  }
  // Closing the parent's write end lets read return 0 once the child exits or closes 3;
  // ReadReadyPort relies on this to tell a child that ended from one that is still silent.
  if (readyWrite >= 0) ::close(readyWrite);
}

ChildProcess::~ChildProcess() {
  // Same rule as TempFolder: a forked copy of the test program neither kills nor closes its
  // parent's child.
  if (::getpid() != FOwner) return;
  Stop();
  if (FReadyFd >= 0) ::close(FReadyFd);
}

int ChildProcess::ReadReadyPort(std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  std::string line;
  // Anything that arrives after the first newline is ignored.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watch{FReadyFd, POLLIN, 0};
    // After the deadline, left is negative and is clamped to 0, so poll returns 0 at once and the
    // timeout error is thrown.
    int ready = ::poll(&watch, 1, int(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      throw std::runtime_error(FOptions.argv[0] + " did not report its port in time; log:\n" +
                               LogTail());
    }
    char buffer[64];
    // One read may deliver only part of the line; the loop continues until a newline arrives.
    ssize_t n = ::read(FReadyFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means every write end is closed, because the child exited or closed 3 without
    // writing a newline.
    if (n <= 0) {
      throw std::runtime_error(FOptions.argv[0] + " ended before it reported its port; log:\n" +
                               LogTail());
    }
    line.append(buffer, std::size_t(n));
  }
  // atoi reads the leading digits, so "43121\n" gives 43121.
  return std::atoi(line.c_str());
}

bool ChildProcess::WaitUntil(const std::function<bool()>& AReady,
                             std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // Exited is checked before AReady, so a child that has died is never reported ready just
    // because something else answers on its port.
    if (Exited()) return false;
    if (AReady()) return true;
    // The deadline is checked after the first probe, so even a zero timeout probes once.
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(FOptions.argv[0] + " was not ready in time; log:\n" + LogTail());
    }
    std::this_thread::sleep_for(pause);
    // Pauses of 1, 2, 4, 8 and 16 ms, then 20 ms from there on.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

bool ChildProcess::Exited() {
  // waitpid returns 0 while the child runs. FReaped ensures the pid is never waited on again after
  // reaping, since the number may then belong to another process.
  if (!FReaped && ::waitpid(FPid, &FStatus, WNOHANG) == FPid) FReaped = true;
  return FReaped;
}

bool ChildProcess::Succeeded() {
  while (!FReaped) {
    // Only EINTR repeats the wait; any other result ends the loop.
    if (::waitpid(FPid, &FStatus, 0) == FPid || errno != EINTR) FReaped = true;
  }
  return WIFEXITED(FStatus) && WEXITSTATUS(FStatus) == 0;
}

void ChildProcess::Stop() {
  // The group id stays reserved until the child is reaped, so it cannot name a stranger here.
  if (FPid <= 0 || FReaped) return;
  ::kill(-FPid, SIGKILL);
  // Used only to reap the killed child; its result is ignored.
  Succeeded();
}

std::string ChildProcess::LogTail() const {
  return Tail(FOptions.logFile);
}

std::vector<int> FreeLoopbackPorts(int ACount) {
  std::vector<int> sockets, ports;
  for (int i = 0; i < ACount; ++i) {
    // All sockets stay bound until the loop ends, so the kernel cannot give the same port twice;
    // the zeroed sin_port means port 0, and the kernel picks the port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On any failure, every socket opened so far is closed before the throw.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd >= 0) ::close(fd);
      for (int s : sockets) ::close(s);
      Fail("cannot find a free port on 127.0.0.1");
    }
    sockets.push_back(fd);
    ports.push_back(ntohs(address.sin_port));
  }
  // Released here, so the servers can bind the ports; nothing holds them after this point.
  for (int s : sockets) ::close(s);
  return ports;
}

bool AcceptsConnections(int APort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::uint16_t(APort));
  // A blocking connect; the socket is closed straight away because only the outcome matters.
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace test_servers
