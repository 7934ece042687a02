// The files of one download on disk: the partial file "<target>.part" that receives the data,
// the resume record beside it, and the work file a compressed transfer is decoded into. This
// class is the only place where a download touches the file system.
//
// Guarantees: the partial file is opened without following a symbolic link and locked
// (flock, exclusive) while it is open, so a second download of the same target, in this
// process or another, is refused instead of writing into it. The commit moves the finished
// file to the target with one rename, so the target name only ever holds a complete download
// (or what was there before); a link at the target is replaced, never written through.
//
// Threads: used on the engine's base thread only; the stream it opens is shared by the range
// threads under the job's data lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/manager/resume_record.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/stream.h"

class TclPartialFile {
 public:
  TclPartialFile() = default;
  TclPartialFile(const TclPartialFile&) = delete;
  TclPartialFile& operator=(const TclPartialFile&) = delete;

  // The local file the download completes; empty for a download into memory (then every
  // name is empty and nothing is touched).
  const std::string& Target() const { return FTarget; }
  void SetTarget(const std::string& ATarget) { FTarget = ATarget; }

  // The partial file and the resume record beside it.
  std::string Name() const;
  std::string RecordName() const;

  // A regular file (not a link) is at Name().
  bool Exists() const;
  // The size of the partial file when it is a regular file (not a link) this process may
  // read and write; -1 otherwise.
  std::int64_t UsableSize() const;
  // Throws when another open download holds the partial file's lock.
  void CheckFree() const;

  // Opens the partial file for the data phase and locks it. AReuse keeps its data (the file
  // must exist); otherwise whatever is at the name (a file, a link) is removed first and a
  // new file is created. Throws with the system's reason, or when another download holds
  // the lock.
  std::unique_ptr<THandleStream> Open(bool AReuse) const;

  // The resume record beside the partial file; nothing when it is missing or damaged.
  std::optional<TclResumeRecord> ReadRecord() const;
  // Replaces the record atomically; throws when it cannot be written (the old one stays).
  void WriteRecord(const TclResumeRecord& ARecord) const;
  void RemoveRecord() const;
  // Removes the partial file and its record.
  void Remove() const;

  // Moves the closed, complete partial file to the target in one step: decoded first into a
  // new work file beside it when ADecode (the partial file is removed after the rename),
  // stamped with ADate when given. Throws with the reason on failure; the partial file stays
  // unless its data could not be decoded, in which case ADataDropped is set and the record
  // is removed (such data cannot be completed by fetching what is missing). A work file
  // never outlives the call.
  void Commit(bool ADecode, const std::optional<TDateTime>& ADate, bool& ADataDropped) const;

 private:
  std::string FTarget;
};
