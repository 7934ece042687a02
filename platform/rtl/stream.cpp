/*
 * Implements the streams. ReadBuffer and WriteBuffer clear the thread's last error, call the
 * virtual Read or Write, and throw on a short count, adding system text only when an error was
 * recorded. THandleStream's loops call read, write, pread and pwrite in pieces of at most
 * kMaxChunk, retry on EINTR and record other failures as the last error. TFileStream opens its
 * descriptor and closes it on destruction. TMemoryStream keeps its bytes in a vector with its own
 * position, and TStringStream converts them from and to std::string.
 */
#include "platform/rtl/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/kernel/last_error.h"
#include "platform/rtl/exception.h"

namespace {

// Largest single read or write handed to the system (it moves at most about 2 GiB anyway).
constexpr std::int64_t kMaxChunk = 1 << 30;

// ERROR_SUCCESS here means Read or Write stopped at the end of the data without a system error, so
// only the bare text is used.
std::string ShortCountText(const char* what) {
  const DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) return what;
  return std::string(what) + ": " + SysErrorMessage(error);
}

[[noreturn]] void ThrowSystem(const char* what, int err) {
  throw EStreamError(std::string(what) + ": " + SysErrorMessage(ErrnoToLastError(err)));
}

}  // namespace

// ---- TStream ----

std::int64_t TStream::Size() {
  // At position 10 of 100 bytes, the second seek returns 100 and the third puts the position back
  // at 10.
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {
  throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count <= 0) return;
  // Cleared first, so a failure left from an earlier call is not reported as the reason for this
  // short count.
  SetLastError(ERROR_SUCCESS);
  if (Read(buffer, count) != count) throw EReadError(ShortCountText("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  SetLastError(ERROR_SUCCESS);
  if (Write(buffer, count) != count) throw EWriteError(ShortCountText("Stream write error"));
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 rewinds the source and takes its full size.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const std::int64_t total = count;
  // The buffer holds at most 64 KiB, so 200000 bytes go over as 65536, 65536, 65536 and 3392. A
  // short source throws midway, and the bytes already written stay.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
  while (count > 0) {
    const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return total;
}

// ---- THandleStream ----

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // read may move fewer bytes than asked, so the loop goes on until the count is reached or the
  // file ends.
  while (done < count) {
    const ssize_t n =
        ::read(FHandle, bytes + done, static_cast<std::size_t>(std::min(count - done, kMaxChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Other errors end the loop; the bytes already read are still returned and the error is
      // kept.
      SetLastErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n =
        ::write(FHandle, bytes + done, static_cast<std::size_t>(std::min(count - done, kMaxChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      break;
    }
    // A write that moves nothing is reported as a full disk, so WriteBuffer's message names the
    // lack of space.
    if (n == 0) {
      SetLastError(ERROR_DISK_FULL);
      break;
    }
    done += n;
  }
  return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (result < 0) ThrowSystem("Stream seek error", errno);
  return result;
}

std::int64_t THandleStream::Size() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) ThrowSystem("Stream size error", errno);
  // For a regular file, fstat gives the size without touching the position; other descriptors fall
  // back to seeking to the end and back.
  if (S_ISREG(st.st_mode)) return st.st_size;
  return TStream::Size();
}

void THandleStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Stream size cannot be negative");
  // ftruncate leaves the file offset where it was, so a position of 500 is moved to 100 after
  // shrinking the file to 100 bytes.
  const std::int64_t position = Position();
  int rc;
  do rc = ::ftruncate(FHandle, static_cast<off_t>(size));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) ThrowSystem("Stream size error", errno);
  if (position > size) Seek(size, TSeekOrigin::soBeginning);
}

std::int64_t THandleStream::ReadAt(std::int64_t position, void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    // pread and pwrite take the offset on each call, so the shared file position is never read or
    // changed.
    const ssize_t n =
        ::pread(FHandle, bytes + done, static_cast<std::size_t>(std::min(count - done, kMaxChunk)),
                static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Stream read error: " + SysErrorMessage(SetLastErrorFromErrno(errno)));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void THandleStream::WriteAt(std::int64_t position, const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n =
        ::pwrite(FHandle, bytes + done, static_cast<std::size_t>(std::min(count - done, kMaxChunk)),
                 static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // SetLastErrorFromErrno returns the code it sets, and a zero-byte write gets
      // ERROR_DISK_FULL, so on both paths the thread's last error matches the message.
      const DWORD error = n == 0 ? ERROR_DISK_FULL : SetLastErrorFromErrno(errno);
      SetLastError(error);
      throw EWriteError("Stream write error: " + SysErrorMessage(error));
    }
    done += n;
  }
}

void THandleStream::Preallocate(std::int64_t size) {
  if (size <= 0) return;
  int rc;
  do rc = ::fallocate(FHandle, 0, 0, static_cast<off_t>(size));
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return;
  // Where the file system cannot reserve blocks, the file is only extended and never shortened.
  if (errno == EOPNOTSUPP || errno == ENOSYS) {
    if (Size() < size) SetSize(size);
    return;
  }
  throw EWriteError("Stream write error: " + SysErrorMessage(SetLastErrorFromErrno(errno)));
}

void THandleStream::Flush() {
  // EINVAL means the descriptor, such as a pipe or socket, cannot be synced, so it is ignored.
  if (::fsync(FHandle) != 0 && errno != EINVAL)
    throw EWriteError("Stream write error: " + SysErrorMessage(SetLastErrorFromErrno(errno)));
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, unsigned mode, unsigned rights)
    : THandleStream(-1), FFileName(fileName) {
  // fmCreate is 0xFF00, and all of those bits must be set.
  const bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (mode & fmNoFollow) flags |= O_NOFOLLOW;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    // The low two bits pick the access, and 3 falls back to read-only; share-mode bits are never
    // looked at.
    switch (mode & 0x3) {
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        flags |= O_RDONLY;
        break;
    }
  }
  // open uses rights only when O_CREAT makes a new file.
  do FHandle = ::open(fileName.c_str(), flags, static_cast<mode_t>(rights));
  while (FHandle < 0 && errno == EINTR);
  // errno is saved now because the fstat and close below can change it.
  int err = FHandle < 0 ? errno : 0;
  if (FHandle >= 0) {
    // A folder opens for reading on Linux; refuse it as a file would be refused.
    struct stat st {};
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      err = EISDIR;
    }
  }
  if (FHandle < 0) {
    const DWORD code = SetLastErrorFromErrno(err);
    if (create) throw EFCreateError(fileName, code);
    throw EFOpenError(fileName, code);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // available is negative when a seek put the position past the end, and reading there returns 0.
  const std::int64_t available = Size() - FPosition;
  if (count <= 0 || available <= 0) return 0;
  const std::int64_t n = std::min(count, available);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::int64_t end = FPosition + count;
  // Writing past the end grows the vector with zero bytes: with size 10, position 20 and a 5-byte
  // write, the stream ends up with 25 bytes, and bytes 10 to 19 are zero.
  if (end > Size()) {
    try {
      FData.resize(static_cast<std::size_t>(end));  // grows the capacity geometrically
    } catch (const std::exception&) {
      // An allocation failure becomes a zero count with the last error set, so WriteBuffer throws
      // EWriteError with the memory text.
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent ? FPosition
                                                               : Size();
  const std::int64_t position = base + offset;
  if (position < 0) throw EStreamError("Stream seek error: position before the start");
  FPosition = position;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Stream size cannot be negative");
  try {
    FData.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  if (FPosition > size) FPosition = size;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  // The source is read from its start whatever its position; exactly its size is read, and a
  // shorter source throws EReadError.
  stream.SetPosition(0);
  const std::int64_t size = stream.Size();
  SetSize(size);
  FPosition = 0;
  stream.ReadBuffer(FData.data(), size);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TStringStream ----

TStringStream::TStringStream(const std::string& data) {
  FData.assign(data.begin(), data.end());
}

std::string TStringStream::DataString() const {
  return std::string(FData.begin(), FData.end());
}
