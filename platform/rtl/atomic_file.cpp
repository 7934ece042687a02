/*
 * Writes a file through a temporary sibling in the same folder. WriteAll copes with partial
 * writes, and WriteFileAtomically fsyncs the data, renames or links it into place and removes the
 * temporary on failure. SyncFolder then fsyncs the folder so the new name itself is on disk.
 */
#include "platform/rtl/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Returns 0 or an errno value. A write that makes no progress counts as ENOSPC, so the loop cannot
// spin forever.
int WriteAll(int AFd, const char* AData, std::size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = ::write(AFd, AData, ASize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    AData += n;
    ASize -= static_cast<std::size_t>(n);
  }
  return 0;
}

void SyncFolder(const std::string& AFolder) {
  const int fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int WriteFileAtomically(const std::string& APath, const void* AData, std::size_t ASize,
                        TAtomicWrite AHow) {
  // Example: "a" gives ".", "/a" gives "/", and "d/a" gives "d".
  const std::size_t slash = APath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : APath.substr(0, slash);
  // A short fixed name: APath's own name may already use the 255 bytes a name can have.
  std::string temp = folder + "/.quillet.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600, a new file
  if (fd < 0) return errno;
  int error = WriteAll(fd, static_cast<const char*>(AData), ASize);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (AHow == TAtomicWrite::Replace) {
      if (::rename(temp.c_str(), APath.c_str()) != 0) error = errno;
    } else {
      // link fails with EEXIST when APath exists, so an existing file is never replaced. The
      // temporary name is dropped either way.
      if (::link(temp.c_str(), APath.c_str()) != 0) error = errno;
      ::unlink(temp.c_str());
    }
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  SyncFolder(folder);
  return 0;
}
