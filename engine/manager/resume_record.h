// The resume record of an unfinished download: a small text file beside the partial file that
// says which version of which resource the partial file holds and how many bytes of each range
// are in it. It is the only state a later run needs to fetch just the missing bytes.
//
// Format (version 1), one field per line, "key value", in this order; a URL holds no blank:
//   quillet-resume 1
//   url <URL without user name and password (ResumeRecordUrl)>
//   size <resource size>
//   etag <ETag as sent, may be empty>
//   modified <Last-Modified text or FTP listed time, may be empty>
//   range <start> <end> <bytes written>      one line per range, end exclusive
//   end
// A record that does not read back exactly like this (truncated, edited, another version)
// is damaged and ignored: the download then starts over.
//
// Writing is atomic (a unique temporary file in the same folder, then rename), so a reader
// sees the old record or the new one, never a mix. The caller keeps the record behind the
// data: it writes a range's bytes to the partial file before they are counted here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TclResumeRange {
  std::int64_t Start = 0;
  std::int64_t End = 0;  // one past the range's last byte
  std::int64_t BytesWritten = 0;
};

struct TclResumeRecord {
  std::string URL;
  std::int64_t Size = 0;
  std::string ETag;
  std::string LastModified;
  std::vector<TclResumeRange> Ranges;

  // The record's text as the format above describes it.
  std::string ToText() const;
  // The record a text describes, or nothing when the text is damaged: a missing or unknown
  // line, a size of 0 or less, a range that is empty, overlaps another, lies outside the size
  // or claims more bytes than it holds.
  static std::optional<TclResumeRecord> FromText(const std::string& AText);

  // Reads the record at APath; nothing when the file is missing, unreadable, damaged, or not
  // a plain file of this user with no other link.
  static std::optional<TclResumeRecord> Read(const std::string& APath);
  // The file at APath begins as a record does but does not read as one: a damaged record.
  static bool IsDamaged(const std::string& APath);
  // Replaces the record at APath atomically (mode 0600). Exception with the system's text when
  // the record cannot be written.
  void Write(const std::string& APath) const;
};

// The first name of the partial file of a target, and of the resume record beside it (a
// partial file may take another name: TclPartialFile::CandidateName).
std::string PartialFileName(const std::string& ATarget);
std::string ResumeRecordName(const std::string& ATarget);
// The URL as the record keeps it: without the user name and password it may carry.
std::string ResumeRecordUrl(const std::string& AURL);
