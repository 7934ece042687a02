#include "engine/manager/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "engine/foundation/utils.h"
#include "engine/manager/gzip_decoder.h"
#include "platform/rtl/exception.h"

namespace {

// Removes a file or link (never a folder) at the name; a missing one is fine.
void RemoveFile(const std::string& AFileName) {
  struct stat st {};
  if (::lstat(AFileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(AFileName.c_str());
}

Exception PartialFileInUse(const std::string& APart) {
  return Exception(
      FormatText("%s is being written by another download of the same file", APart.c_str()));
}

// A new, empty work file with a unique name in the folder of ATarget; its name is returned.
// Created exclusively (never an existing file or link) with the usual permissions.
std::string CreateWorkFile(const std::string& ATarget) {
  const std::size_t slash = ATarget.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : ATarget.substr(0, slash + 1);
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        folder + FormatText(".quillet-work.%d.%u.%08x", ::getpid(), counter.fetch_add(1), random());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST || attempt >= 100) {
      throw Exception(FormatText("%s: %s", name.c_str(), std::strerror(errno)));
    }
  }
}

}  // namespace

std::string TclPartialFile::Name() const {
  return FTarget.empty() ? std::string() : PartialFileName(FTarget);
}

std::string TclPartialFile::RecordName() const {
  return FTarget.empty() ? std::string() : ResumeRecordName(FTarget);
}

bool TclPartialFile::Exists() const {
  struct stat st {};
  return !FTarget.empty() && ::lstat(Name().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t TclPartialFile::UsableSize() const {
  if (FTarget.empty()) return -1;
  const std::string name = Name();
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (::access(name.c_str(), R_OK | W_OK) != 0) return -1;
  return st.st_size;
}

void TclPartialFile::CheckFree() const {
  if (FTarget.empty()) return;
  const std::string name = Name();
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (locked) throw PartialFileInUse(name);
}

std::unique_ptr<THandleStream> TclPartialFile::Open(bool AReuse) const {
  const std::string name = Name();
  CheckFree();
  if (!AReuse) {
    RemoveRecord();
    // A link or other leftover at the name is removed, never written through.
    RemoveFile(name);
  }
  ForceFileDirectories(name);
  auto file = std::make_unique<TFileStream>(
      name, (AReuse ? fmOpenReadWrite : fmCreate) | fmShareDenyWrite | fmNoFollow);
  // Held while the file is open: a second download of the same target, in this process or
  // another, is refused instead of writing into this one's data.
  if (::flock(file->Handle(), LOCK_EX | LOCK_NB) != 0) throw PartialFileInUse(name);
  return file;
}

std::optional<TclResumeRecord> TclPartialFile::ReadRecord() const {
  if (FTarget.empty()) return std::nullopt;
  return TclResumeRecord::Read(RecordName());
}

void TclPartialFile::WriteRecord(const TclResumeRecord& ARecord) const {
  if (!FTarget.empty()) ARecord.Write(RecordName());
}

void TclPartialFile::RemoveRecord() const {
  if (!FTarget.empty()) RemoveFile(RecordName());
}

void TclPartialFile::Remove() const {
  if (FTarget.empty()) return;
  RemoveRecord();
  RemoveFile(Name());
}

void TclPartialFile::Commit(bool ADecode, const std::optional<TDateTime>& ADate,
                            bool& ADataDropped) const {
  ADataDropped = false;
  const std::string name = Name();
  std::string work;
  try {
    std::string finished = name;
    if (ADecode) {
      // Decoded into a new file of its own: a user's file can never be met, and a failed
      // decode leaves the partial file as it was.
      work = CreateWorkFile(FTarget);
      DecodeGzipFile(name, work);
      finished = work;
    }
    if (ADate) SetLocalFileTime(finished, *ADate);
    // One step from "not there" (or the old file) to the complete new one; a link at the
    // name is replaced, not followed.
    if (::rename(finished.c_str(), FTarget.c_str()) != 0) {
      throw Exception(FormatText("%s: %s", FTarget.c_str(), std::strerror(errno)));
    }
    if (!work.empty()) ::unlink(name.c_str());
    RemoveRecord();
  } catch (...) {
    if (!work.empty()) {
      ::unlink(work.c_str());
      RemoveRecord();
      ADataDropped = true;
    }
    throw;
  }
}
