// When a download may continue from data it already holds, and when its resume record is
// read, trusted, written and dropped. The record's format and file I/O are TclResumeRecord's
// (resume_record.h); the files are TclPartialFile's; this class holds the decisions.
//
// - Read: at the start of a data phase of a file-backed download that holds no ranges (a new
//   process), or whose ranges were shown from the record before the Start (RestoreProgress).
// - Trusted: only when it describes the resource the server offers now (Trusts) and the
//   partial file still has the resource's size; else the download starts over.
// - Never resumed blindly: a resource without a strong validator (a strong ETag or a
//   Last-Modified; for FTP the listed time) is always fetched from its start, since neither
//   the record nor If-Range could tell its versions apart; its data is not kept either.
// - Written: while a data phase of a sized resource runs in a partial file with the
//   downloader's ResumeDownloads, at most once per RecordIntervalMs as data arrives, and when
//   the data phase ends unfinished (after the data is forced to the disk).
// - Dropped: when the download completes, when it starts over in a new partial file, and when
//   a range was answered from another version of the resource.
//
// Ranges kept in memory between two data phases of one process are continued only while the
// resource keeps the validators of the version their data belongs to (IsOtherVersion).
//
// Threads: the engine's base thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/manager/resume_record.h"

class TclResourceInfo;
class TclResourceStateList;

class TclResumePolicy {
 public:
  // How often, at most, the record is rewritten while data arrives.
  static constexpr int RecordIntervalMs = 1000;

  // The resource has a validator that tells its versions apart: a strong ETag or a
  // Last-Modified (a weak ETag may name bytes that differ).
  static bool HasValidator(const TclResourceInfo& AInfo);
  // The record belongs to a download of AURL and to a partial file of APartialSize bytes:
  // enough to show its progress before the server is asked.
  static bool Restorable(const TclResumeRecord& ARecord, const std::string& AURL,
                         std::int64_t APartialSize);
  // The record describes the resource the server offers now, in a form this download can
  // continue: the same URL, size and validators (at least one of them strong), a partial file
  // of that size, and ranges the server can serve (byte ranges; an FTP resource only as one range
  // from its start).
  static bool Trusts(const TclResumeRecord& ARecord, const std::string& AURL,
                     const TclResourceInfo& AInfo, std::int64_t APartialSize);
  // The record of a data phase: the resource's facts and each range's bytes written.
  static TclResumeRecord Describe(const std::string& AURL, const TclResourceInfo* AInfo,
                                  const TclResourceStateList& ARanges);
  // Fills an empty range list with the record's ranges and their bytes written.
  static void FillRanges(const TclResumeRecord& ARecord, TclResourceStateList& ARanges);

  // --- Ranges kept in memory ---
  // The ranges were taken from a record by RestoreProgress and are not yet checked.
  bool ProgressRestored() const { return FProgressRestored; }
  void SetProgressRestored(bool AValue) { FProgressRestored = AValue; }
  // Remembers the validators of the version the data of this data phase belongs to.
  void SetDataVersion(const TclResourceInfo* AInfo);
  // The ranges held come from an earlier data phase of another version than AInfo's.
  bool IsOtherVersion(const TclResourceInfo* AInfo) const;

  // --- Writing during a data phase ---
  bool Active() const { return FActive; }
  void SetActive(bool AValue) { FActive = AValue; }
  // Active, and the last write is at least RecordIntervalMs old.
  bool WriteDue(std::int64_t ANowMs) const;
  void Written(std::int64_t ANowMs) { FLastWrite = ANowMs; }

 private:
  bool FActive = false;
  std::int64_t FLastWrite = 0;
  bool FProgressRestored = false;
  std::string FDataETag;
  std::string FDataLastModified;
  bool FDataVersionKnown = false;
};
