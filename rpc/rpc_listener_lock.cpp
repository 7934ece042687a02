/*
 * Holds an exclusive flock on a per-user lock file for as long as the object lives. Acquire makes
 * the folder, checks that this user owns it, opens the file and tries the lock without waiting;
 * the destructor's close releases it.
 */
#include "rpc/rpc_listener_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

TRpcListenerLock::~TRpcListenerLock() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

std::string TRpcListenerLock::LockFileName() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR counts only when it is an absolute path; otherwise user id 1000 gets
  // /tmp/quillet-1000/rpc.lock.
  const std::string folder = runtime && runtime[0] == '/'
                                 ? std::string(runtime) + "/quillet"
                                 : "/tmp/quillet-" + std::to_string(::getuid());
  return folder + "/rpc.lock";
}

bool TRpcListenerLock::Acquire(std::string& AWhy) {
  if (FDescriptor >= 0) return true;
  const std::string file = LockFileName();
  const std::string folder = file.substr(0, file.rfind('/'));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    AWhy = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  // A folder another user made (in /tmp) is not trusted.
  struct stat st {};
  // lstat rather than stat, so a symbolic link in place of the folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    AWhy = folder + " is not a folder of this user";
    return false;
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    AWhy = "cannot open " + file + ": " + std::strerror(errno);
    return false;
  }
  // LOCK_NB makes a held lock fail at once instead of blocking.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    AWhy = "another Quillet already serves remote control for this user";
    return false;
  }
  FDescriptor = fd;
  return true;
}
