// Child processes and scratch folders for the test servers.
//
// A server runs as a child in its own process group. It is killed (the whole group, SIGKILL)
// by Stop() or the destructor, and by the kernel when the test program dies however it dies:
// every child is forked by one helper thread that lives as long as the program, and asks for
// SIGKILL when its parent goes (the signal follows the forking thread, not the process).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_servers {

// Throws std::runtime_error naming the Debian package if AProgram is not executable.
void RequireProgram(const std::string& AProgram, const std::string& APackage);

// A scratch folder <tmp>/quillet-servers-PID-XXXXXX, removed with its content by the
// destructor. Creating one also removes the folders of test programs that died at least ten
// minutes ago.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + "/" + relative, with the folder made if AMakeFolder.
  std::string Sub(const std::string& ARelative, bool AMakeFolder = false) const;

 private:
  std::string FPath;
  pid_t FOwner;
};

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0]: absolute path of the program
    std::string logFile;            // receives stdout and stderr
    bool readyPipe = false;         // give the child descriptor 3 to report its port on
  };

  // Starts the program with a fixed minimal environment, stdin from /dev/null and no other
  // descriptor of the test program. Throws std::runtime_error if it cannot be started.
  explicit ChildProcess(Options AOptions);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // The decimal port number the child writes as the first line on descriptor 3. Throws,
  // quoting the log, if the child exits or stays silent for ATimeout.
  int ReadReadyPort(std::chrono::milliseconds ATimeout);
  // Polls AReady (a few milliseconds apart at most) until it holds; returns false if the
  // child exits first. Throws, quoting the log, when ATimeout passes.
  bool WaitUntil(const std::function<bool()>& AReady, std::chrono::milliseconds ATimeout);
  // True once the child has ended (it is reaped here).
  bool Exited();
  // Waits for the child to end by itself; true if it exited with status 0.
  bool Succeeded();
  // Kills the child's process group and reaps the child; harmless when it has ended.
  void Stop();
  // The last part of the log, for error messages.
  std::string LogTail() const;

 private:
  Options FOptions;
  pid_t FPid = -1;
  pid_t FOwner;
  bool FReaped = false;
  int FStatus = 0;
  int FReadyFd = -1;
};

// ACount distinct ports that were free on 127.0.0.1 a moment ago (bound together with port 0,
// then released). A server given one may still lose it to another program: start-up retries.
std::vector<int> FreeLoopbackPorts(int ACount);
// True if 127.0.0.1:port accepts a connection now.
bool AcceptsConnections(int APort);

}  // namespace test_servers
