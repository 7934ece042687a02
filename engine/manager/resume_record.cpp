/*
 * Turns a TclResumeRecord into the line format and parses it back with strict checks, then reads
 * and writes the record file. Read opens the file without following links and accepts only a
 * regular file of the effective user with a single link. It caps the text's size and hands it to
 * FromText. IsDamaged checks the file's first bytes and then calls Read, to tell a damaged record
 * from a missing or foreign file. Write refuses fields that hold line breaks and leaves the atomic
 * replacement to WriteFileAtomically.
 */
#include "engine/manager/resume_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "engine/foundation/url_parser.h"
#include "platform/rtl/atomic_file.h"
#include "platform/rtl/exception.h"

namespace {

// This must be a record's whole first line for FromText; IsDamaged compares only the file's first
// bytes with it.
constexpr const char* Signature = "quillet-resume 1";
// A record is a few lines; anything much larger is not one.
constexpr std::streamsize MaxRecordSize = 64 * 1024;

bool ParseNumber(const std::string& AText, std::int64_t& AValue) {
  if (AText.empty() || AText.size() > 19) return false;
  // Only plain decimal digits pass, so signs, blanks and other notations never reach stoll.
  if (!std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  AValue = std::stoll(AText);
  return true;
}

// Splits "key rest" at the first blank; the rest may be empty.
bool TakeField(std::istringstream& AInput, const char* AKey, std::string& AValue) {
  std::string line;
  if (!std::getline(AInput, line)) return false;
  const std::size_t keyLength = std::strlen(AKey);
  // A line shorter than the key fails this compare. With the key "url", the line "urlx" passes
  // here but fails the blank test below, and "url" alone gives an empty value.
  if (line.compare(0, keyLength, AKey) != 0) return false;
  if (line.size() == keyLength) {
    AValue.clear();
    return true;
  }
  if (line[keyLength] != ' ') return false;
  AValue = line.substr(keyLength + 1);
  return true;
}

bool HasLineBreak(const std::string& AText) {
  return AText.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::string PartialFileName(const std::string& ATarget) {
  return ATarget + ".part";
}

std::string ResumeRecordName(const std::string& ATarget) {
  return ATarget + ".part.resume";
}

std::string ResumeRecordUrl(const std::string& AURL) {
  return UrlWithoutCredentials(AURL);
}

std::string TclResumeRecord::ToText() const {
  std::ostringstream out;
  out << Signature << "\n";
  out << "url " << URL << "\n";
  out << "size " << Size << "\n";
  out << "etag " << ETag << "\n";
  out << "modified " << LastModified << "\n";
  for (const TclResumeRange& range : Ranges) {
    out << "range " << range.Start << " " << range.End << " " << range.BytesWritten << "\n";
  }
  out << "end\n";
  return out.str();
}

std::optional<TclResumeRecord> TclResumeRecord::FromText(const std::string& AText) {
  std::istringstream input(AText);
  std::string line;
  // getline strips only '\n', so a record saved with CRLF line ends fails here.
  if (!std::getline(input, line) || line != Signature) return std::nullopt;
  TclResumeRecord record;
  std::string size;
  // The four header lines must come in this order. An empty URL or a size of 0 or less damages the
  // record, while the ETag and the modified time may be empty.
  if (!TakeField(input, "url", record.URL) || record.URL.empty() ||
      !TakeField(input, "size", size) || !ParseNumber(size, record.Size) || record.Size <= 0 ||
      !TakeField(input, "etag", record.ETag) ||
      !TakeField(input, "modified", record.LastModified)) {
    return std::nullopt;
  }
  bool ended = false;
  while (std::getline(input, line)) {
    if (line == "end") {
      ended = true;
      break;
    }
    std::istringstream fields(line);
    std::string key, start, end, written, extra;
    // Missing fields stay empty and ParseNumber rejects them; a fifth token makes the extra read
    // succeed and rejects the line.
    fields >> key >> start >> end >> written;
    TclResumeRange range;
    if (key != "range" || !ParseNumber(start, range.Start) || !ParseNumber(end, range.End) ||
        !ParseNumber(written, range.BytesWritten) || (fields >> extra)) {
      return std::nullopt;
    }
    // Example with size 1000: "range 0 1000 500" passes, "range 900 1001 0" lies outside the size,
    // and "range 10 20 11" claims more than 10 bytes.
    if (range.End <= range.Start || range.End > record.Size ||
        range.BytesWritten > range.End - range.Start) {
      return std::nullopt;
    }
    record.Ranges.push_back(range);
  }
  std::string rest;
  // The newline after "end" leaves nothing to read, so any further line damages the record, as
  // does a record with no range.
  if (!ended || record.Ranges.empty() || std::getline(input, rest)) return std::nullopt;
  // Overlap is checked on a sorted copy, so the record keeps its ranges in their written order;
  // once sorted, each range must start at or after the previous one's end.
  std::vector<TclResumeRange> sorted = record.Ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const TclResumeRange& A, const TclResumeRange& B) { return A.Start < B.Start; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].Start < sorted[i - 1].End) return std::nullopt;
  }
  return record;
}

bool TclResumeRecord::IsDamaged(const std::string& APath) {
  // O_NONBLOCK keeps open from waiting on a FIFO, and O_NOFOLLOW makes a symbolic link fail to
  // open, so it counts as no record.
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  std::string head(std::strlen(Signature), '\0');
  // Only a regular file of this user that begins with the signature can be damaged; anything else
  // is simply not a record.
  const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  const bool hasSignature =
      plain && ::read(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
      head == Signature;
  ::close(fd);
  // Read opens the file again and parses it in full.
  return hasSignature && !Read(APath);
}

std::optional<TclResumeRecord> TclResumeRecord::Read(const std::string& APath) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Only a plain file of this user is a record of ours (not a device, a pipe, or a file
  // linked in from elsewhere).
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    // An interrupted read is retried; end of file or any other error ends the loop, and the text
    // read so far goes to FromText.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The size is checked after each append, so reading stops once the text passes MaxRecordSize.
    if (static_cast<std::streamsize>(text.size()) > MaxRecordSize) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return FromText(text);
}

void TclResumeRecord::Write(const std::string& APath) const {
  // A line break would add lines that FromText cannot read back, so such a record is refused
  // before anything is written.
  if (HasLineBreak(URL) || HasLineBreak(ETag) || HasLineBreak(LastModified)) {
    throw Exception("The resume record cannot hold this URL or validator");
  }
  const std::string text = ToText();
  // The returned code is an errno value for strerror; 0 means the record was replaced.
  if (const int error = WriteFileAtomically(APath, text.data(), text.size()); error != 0) {
    throw Exception(FormatText("%s: %s", APath.c_str(), std::strerror(error)));
  }
}
