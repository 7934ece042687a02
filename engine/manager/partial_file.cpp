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

// A stream over a descriptor it owns and closes.
class TOwnedFileStream : public THandleStream {
 public:
  explicit TOwnedFileStream(int AHandle) : THandleStream(AHandle) {}
  ~TOwnedFileStream() override { ::close(FHandle); }
};

// Data of this download may be written into the file: a regular file, no other name links
// to it (a hard link would carry the writes outside the folder), and the user's own.
bool IsPlainOwnFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

bool IsPlainOwnFile(int AHandle) {
  struct stat st {};
  return ::fstat(AHandle, &st) == 0 && IsPlainOwnFile(st);
}

bool NameTaken(const std::string& AFileName) {
  struct stat st {};
  return ::lstat(AFileName.c_str(), &st) == 0;
}

// Removes a file or link (never a folder) at the name; a missing one is fine. Removing a
// name never changes what another link of the same file holds.
void RemoveFile(const std::string& AFileName) {
  struct stat st {};
  if (::lstat(AFileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(AFileName.c_str());
}

Exception PartialFileInUse(const std::string& APart) {
  return Exception(
      FormatText("%s is being written by another download of the same file", APart.c_str()));
}

Exception SystemError(const std::string& AName, int AError) {
  return Exception(FormatText("%s: %s", AName.c_str(), std::strerror(AError)));
}

// Another open download holds the file's lock.
bool IsLocked(const std::string& AFileName) {
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// Takes the lock of an opened partial file (held while it is open, so a second download of
// the same target, in this process or another, is refused instead of writing into it).
std::unique_ptr<THandleStream> Locked(int AHandle, const std::string& AName) {
  auto stream = std::make_unique<TOwnedFileStream>(AHandle);
  if (::flock(AHandle, LOCK_EX | LOCK_NB) != 0) throw PartialFileInUse(AName);
  return stream;
}

// A new, empty work file with a unique name in the folder of ATarget, created exclusively
// (never an existing file or link) with the usual permissions; the stream writes into it.
std::unique_ptr<THandleStream> CreateWorkFile(const std::string& ATarget, std::string& AName) {
  const std::size_t slash = ATarget.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : ATarget.substr(0, slash + 1);
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        folder + FormatText(".quillet-work.%d.%u.%08x", ::getpid(), counter.fetch_add(1), random());
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      AName = name;
      return std::make_unique<TOwnedFileStream>(fd);
    }
    if (errno != EEXIST || attempt >= 100) throw SystemError(name, errno);
  }
}

}  // namespace

std::string TclPartialFile::CandidateName(const std::string& ATarget, int AIndex) {
  if (AIndex == 0) return PartialFileName(ATarget);
  return ATarget + "." + std::to_string(AIndex) + ".part";
}

void TclPartialFile::SetTarget(const std::string& ATarget) {
  if (ATarget == FTarget) return;
  FTarget = ATarget;
  FOwned.clear();
  FRecorded = false;
  FNoRecordUrl.clear();
}

std::string TclPartialFile::Name() const {
  if (FTarget.empty()) return std::string();
  return Owned() ? FOwned : CandidateName(FTarget, 0);
}

std::string TclPartialFile::RecordName() const {
  return FTarget.empty() ? std::string() : Name() + ".resume";
}

bool TclPartialFile::Exists() const {
  struct stat st {};
  return Owned() && ::lstat(FOwned.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t TclPartialFile::UsableSize() const {
  struct stat st {};
  if (!Owned() || ::lstat(FOwned.c_str(), &st) != 0 || !IsPlainOwnFile(st)) return -1;
  if (::access(FOwned.c_str(), R_OK | W_OK) != 0) return -1;
  return st.st_size;
}

void TclPartialFile::CheckFree() const {
  if (!FTarget.empty() && IsLocked(Name())) throw PartialFileInUse(Name());
}

std::optional<TclResumeRecord> TclPartialFile::RecordOf(const std::string& ATarget,
                                                        const std::string& AURL, int& AIndex) {
  const std::string url = ResumeRecordUrl(AURL);
  for (AIndex = 0; AIndex < MaxNames; ++AIndex) {
    std::optional<TclResumeRecord> record =
        TclResumeRecord::Read(CandidateName(ATarget, AIndex) + ".resume");
    if (record && record->URL == url) return record;
  }
  return std::nullopt;
}

std::optional<TclResumeRecord> TclPartialFile::FindRecord(const std::string& AURL) {
  FNoRecordUrl.clear();
  if (FTarget.empty()) return std::nullopt;
  int index = 0;
  std::optional<TclResumeRecord> record = RecordOf(FTarget, AURL, index);
  if (!record) {
    FNoRecordUrl = ResumeRecordUrl(AURL);
    return std::nullopt;
  }
  FOwned = CandidateName(FTarget, index);
  FRecorded = true;
  return record;
}

void TclPartialFile::NoteNoRecord(const std::string& ATarget, const std::string& AURL) {
  if (!FTarget.empty() && ATarget == FTarget) FNoRecordUrl = ResumeRecordUrl(AURL);
}

bool TclPartialFile::HasRecord(const std::string& ATarget, const std::string& AURL) {
  int index = 0;
  return !ATarget.empty() && RecordOf(ATarget, AURL, index).has_value();
}

bool TclPartialFile::TakeNoRecord(const std::string& AURL) {
  const bool known = !FNoRecordUrl.empty() && FNoRecordUrl == ResumeRecordUrl(AURL);
  FNoRecordUrl.clear();
  return known;
}

std::unique_ptr<THandleStream> TclPartialFile::Open(bool AReuse, bool& AReused) {
  AReused = false;
  if (FTarget.empty()) throw Exception("A download into memory has no partial file");
  if (AReuse && Owned()) {
    const int fd = ::open(FOwned.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && IsPlainOwnFile(fd)) {
      AReused = true;
      return Locked(fd, FOwned);
    }
    if (fd >= 0) {
      // Something else took the name (a hard link, say): it is left alone, and so is the
      // record beside it.
      ::close(fd);
      FOwned.clear();
      FRecorded = false;
    }
  }
  // The download's own leftover is not continued: it goes, unless another download has it.
  if (Owned()) {
    if (IsLocked(FOwned)) throw PartialFileInUse(FOwned);
    RemoveRecord();
    RemoveFile(FOwned);
    FOwned.clear();
  }
  ForceFileDirectories(CandidateName(FTarget, 0));
  for (int i = 0; i < MaxNames; ++i) {
    const std::string name = CandidateName(FTarget, i);
    if (NameTaken(name)) {
      if (IsLocked(name)) throw PartialFileInUse(name);
      // A partial file beside a damaged record of ours is a download's leftover that nothing
      // can continue: it goes. Anything else keeps the name taken.
      if (!TclResumeRecord::IsDamaged(name + ".resume")) continue;
      RemoveFile(name + ".resume");
      RemoveFile(name);
    }
    // A record without its partial file is a leftover of a download and goes; any other file
    // of that name is someone's and keeps the name taken.
    const std::string record = name + ".resume";
    if (NameTaken(record)) {
      if (!TclResumeRecord::Read(record)) continue;
      RemoveFile(record);
    }
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) throw SystemError(name, errno);
    FOwned = name;
    FRecorded = false;
    return Locked(fd, name);
  }
  throw Exception(FormatText("%s: no free name for the partial file", FTarget.c_str()));
}

std::optional<TclResumeRecord> TclPartialFile::ReadRecord() const {
  if (!Owned()) return std::nullopt;
  return TclResumeRecord::Read(RecordName());
}

void TclPartialFile::WriteRecord(const TclResumeRecord& ARecord) {
  if (!Owned()) return;
  ARecord.Write(RecordName());
  FRecorded = true;
  FNoRecordUrl.clear();
}

void TclPartialFile::RemoveRecord() {
  if (Owned()) RemoveFile(RecordName());
  FRecorded = false;
}

void TclPartialFile::Remove() {
  if (!Owned()) return;
  RemoveRecord();
  RemoveFile(FOwned);
  FOwned.clear();
}

void TclPartialFile::RemoveUnrecorded() {
  if (Owned() && !FRecorded && !IsLocked(FOwned)) Remove();
}

void TclPartialFile::Commit(bool ADecode, const std::optional<TDateTime>& ADate, bool& ADataDropped,
                            const std::function<void(const std::string&)>& ACheckDecoded) {
  ADataDropped = false;
  const std::string name = Name();
  std::string work;
  try {
    std::string finished = name;
    if (ADecode) {
      // Decoded into a new file of its own, written through the descriptor that created it:
      // a user's file can never be met, and a failed decode leaves the partial file as it was.
      std::unique_ptr<THandleStream> target = CreateWorkFile(FTarget, work);
      TFileStream source(name, fmOpenRead | fmShareDenyWrite | fmNoFollow);
      DecodeGzipStream(source, *target);
      finished = work;
      if (ACheckDecoded) ACheckDecoded(work);
    }
    if (ADate) SetLocalFileTime(finished, *ADate);
    // One step from "not there" (or the old file) to the complete new one; a link at the
    // name is replaced, not followed.
    if (::rename(finished.c_str(), FTarget.c_str()) != 0) throw SystemError(FTarget, errno);
    if (!work.empty()) ::unlink(name.c_str());
    RemoveRecord();
    FOwned.clear();
  } catch (...) {
    if (!work.empty()) {
      ::unlink(work.c_str());
      RemoveRecord();
      ADataDropped = true;
    }
    throw;
  }
}
