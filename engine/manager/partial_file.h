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
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/manager/resume_record.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/stream.h"

class TclPartialFile {
 public:
  // The partial file names a download may take, in order: "<target>.part", then
  // "<target>.1.part" and on. A name held by anything that is not this download's own partial
  // file (a user's file, a link, a hard link, another download's data) is left alone and the
  // next one is taken; the resume record "<name>.resume" beside it lets a later run find it.
  static constexpr int MaxNames = 20;
  static std::string CandidateName(const std::string& ATarget, int AIndex);

  TclPartialFile() = default;
  TclPartialFile(const TclPartialFile&) = delete;
  TclPartialFile& operator=(const TclPartialFile&) = delete;

  // The local file the download completes; empty for a download into memory (then every
  // name is empty and nothing is touched). Another target forgets the partial file owned.
  const std::string& Target() const { return FTarget; }
  void SetTarget(const std::string& ATarget);

  // The download's own partial file: the one it created, or found by a record of its URL.
  bool Owned() const { return !FOwned.empty(); }
  // The owned partial file, else the first candidate name; and the record beside it.
  std::string Name() const;
  std::string RecordName() const;

  // The owned partial file is there.
  bool Exists() const;
  // The size of the owned partial file when it is a regular file with no other link, this
  // user's, that this process may read and write; -1 otherwise.
  std::int64_t UsableSize() const;
  // Throws when another open download holds the lock of the partial file.
  void CheckFree() const;

  // Finds the partial file of a download of AURL by its resume record among the candidate
  // names, and takes it as owned; nothing when there is none.
  std::optional<TclResumeRecord> FindRecord(const std::string& AURL);
  // True once after FindRecord found no record of AURL for this target, and nothing since
  // wrote a record or took another target: a job that looked at its start need not look
  // again when its data phase begins (each look tries every candidate name).
  bool TakeNoRecord(const std::string& AURL);
  void ForgetNoRecord() { FNoRecordUrl.clear(); }
  // Tells TakeNoRecord that a look made elsewhere (HasRecord, on a worker) found no record of
  // AURL for ATarget; nothing when the target is another by now.
  void NoteNoRecord(const std::string& ATarget, const std::string& AURL);
  // Whether any candidate name of ATarget holds a resume record of AURL. Only reads: safe on
  // any thread.
  static bool HasRecord(const std::string& ATarget, const std::string& AURL);
  // Opens the partial file for the data phase and locks it. With AReuse the owned file is
  // reopened with its data, if it is still a regular file with no other link and this
  // user's (checked on the opened descriptor). Otherwise the owned leftover is removed and a
  // new file is created exclusively under the first free candidate name; AReused tells which.
  // Throws with the system's reason, or when another download holds the lock.
  std::unique_ptr<THandleStream> Open(bool AReuse, bool& AReused);

  // The resume record beside the owned partial file; nothing when it is missing, damaged or
  // not a plain file of this user.
  std::optional<TclResumeRecord> ReadRecord() const;
  // Replaces the record atomically; throws when it cannot be written (the old one stays).
  void WriteRecord(const TclResumeRecord& ARecord);
  void RemoveRecord();
  // Removes the owned partial file and its record, and forgets it.
  void Remove();
  // Removes the owned partial file when no record backs it: nothing could continue from it.
  void RemoveUnrecorded();

  // Moves the closed, complete partial file to the target in one step: decoded first into a
  // new work file beside it when ADecode (the partial file is removed after the rename),
  // stamped with ADate when given. Throws with the reason on failure; the partial file stays
  // unless its data could not be decoded, in which case ADataDropped is set and the record
  // is removed (such data cannot be completed by fetching what is missing). A work file
  // never outlives the call. ACheckDecoded, when given, is called with the decoded work file
  // before the rename; when it throws, the decoded data is dropped as if it failed to decode.
  void Commit(bool ADecode, const std::optional<TDateTime>& ADate, bool& ADataDropped,
              const std::function<void(const std::string&)>& ACheckDecoded = {});

 private:
  // The record of AURL among ATarget's candidate names, and in AIndex the name's index.
  static std::optional<TclResumeRecord> RecordOf(const std::string& ATarget,
                                                 const std::string& AURL, int& AIndex);

  std::string FTarget;
  std::string FOwned;
  // A record of the owned partial file was written or found.
  bool FRecorded = false;
  std::string FNoRecordUrl;
};
