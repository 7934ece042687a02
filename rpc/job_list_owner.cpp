#include "rpc/job_list_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/manager/registry_persistence.h"
#include "platform/registry/key_store.h"
#include "platform/registry/registry.h"

namespace {

constexpr const char* LockName = "owner.lock";

const char* KindWord(TJobListOwnerKind AKind) {
  return AKind == TJobListOwnerKind::Window ? "window" : "headless";
}

// The holder as its lock file tells; Pid 0 when the file is empty (its holder has not written
// it yet) or unreadable.
TJobListHolder ReadHolder(const std::string& AFile) {
  TJobListHolder holder;
  const int fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return holder;
  char text[64] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return holder;
  char kind[16] = {};
  long pid = 0;
  int port = 0;
  if (std::sscanf(text, "%15s %ld %d", kind, &pid, &port) < 2 || pid <= 0) return holder;
  holder.Kind =
      std::strcmp(kind, "headless") == 0 ? TJobListOwnerKind::Headless : TJobListOwnerKind::Window;
  holder.Pid = pid;
  holder.Port = port > 0 && port < 65536 ? port : 0;
  return holder;
}

}  // namespace

std::string TJobListHolder::Describe() const {
  if (Pid <= 0) return "Another Quillet holds your job list";
  std::string who =
      Kind == TJobListOwnerKind::Window ? "the window" : "a headless quillet-cli --rpc";
  who += ", pid " + std::to_string(Pid);
  std::string line = "Another Quillet (" + who + ") holds your job list";
  if (Port > 0) line += " and serves it on port " + std::to_string(Port);
  return line;
}

TJobListOwner::~TJobListOwner() {
  if (FDescriptor < 0) return;
  // Emptied before the lock goes, so a stale description is never read as a live holder.
  if (::ftruncate(FDescriptor, 0) != 0) {
  }
  ::close(FDescriptor);
}

std::string TJobListOwner::LockFileName() {
  const std::string root = RegUserRootFolder();
  if (root.empty()) return {};
  std::string folder = root;
  for (const char c : std::string(QuilletRegistryPath)) folder += c == '\\' ? '/' : c;
  return folder + "/" + LockName;
}

bool TJobListOwner::Acquire(TJobListOwnerKind AKind, std::string& AWhy, TJobListHolder* AHolder) {
  if (FDescriptor >= 0) return true;
  const std::string file = LockFileName();
  if (file.empty()) return true;
  {
    // Creates the list's key folder (with the store's own rules) when it is missing.
    TRegistry registry;
    if (!registry.OpenKey(QuilletRegistryPath, true)) {
      AWhy = "cannot open the per-user store for the job list";
      return false;
    }
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    AWhy = "cannot open " + file + ": " + std::strerror(errno);
    return false;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
      AWhy = "cannot lock " + file + ": " + std::strerror(error);
      return false;
    }
    const TJobListHolder holder = ReadHolder(file);
    if (AHolder) *AHolder = holder;
    AWhy = holder.Describe();
    return false;
  }
  FDescriptor = fd;
  FKind = AKind;
  FPort = 0;
  WriteHolder();
  return true;
}

void TJobListOwner::SetPort(int APort) {
  FPort = APort;
  if (FDescriptor >= 0) WriteHolder();
}

void TJobListOwner::WriteHolder() {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%s %ld %d\n", KindWord(FKind),
                                   static_cast<long>(::getpid()), FPort);
  // Written over the old text and then cut to length, so a reader never finds the file empty
  // while it is held (sscanf stops at the line's end). A failed write leaves the holder
  // unnamed; the lock itself still holds.
  if (::pwrite(FDescriptor, text, length, 0) != length || ::ftruncate(FDescriptor, length) != 0) {
  }
}
