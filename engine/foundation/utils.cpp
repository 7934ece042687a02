/*
 * Helpers that cut parameter values out of header text, render bytes or the start of a stream as
 * printable UTF-8, and handle local paths, folders and file times. Reading a parameter takes two
 * steps: ExtractHeaderParameter finds and cuts the raw value, then GetHeaderParameter trims it and
 * strips its quotes. Folder creation recurses up the path to the first folder that exists, then
 * creates each missing folder on the way back down. Nothing is kept between calls.
 */
#include "engine/foundation/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/text_encoding.h"
#include "platform/rtl/text_trim.h"

namespace {

constexpr size_t kMaxParameterChars = 1000;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The byte length of the first maxChars characters of UTF-8 text (a character being a lead
// byte with its continuation bytes), so a cut never splits one.
size_t PrefixOfChars(const std::string& text, size_t begin, size_t maxChars) {
  size_t chars = 0, i = begin;
  for (; i < text.size(); ++i) {
    // Continuation bytes never start a character, so they are passed over without being counted,
    // and the loop stops at the lead byte of the first character past the limit. For "aéb" with
    // maxChars 2, it counts "a" and "é", skips the second byte of "é" and stops at "b", returning
    // 3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == maxChars) break;
    ++chars;
  }
  return i - begin;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a path lies in: the text before its last "/" ("/" itself for a top-level path,
// empty for a bare name).
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ForceDirectory(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Because trailing slashes were dropped above, "a/b/" recurses like "a/b". A bare relative name
  // has an empty parent, which counts as existing, so "a" is created in the working folder.
  if (dir.empty() || dir == "/" || IsDirectory(dir)) return true;
  const std::string parent = ParentOf(dir);
  if (parent == dir) return true;
  if (!ForceDirectory(parent)) return false;
  // Another thread may create the same folder at the same time; that is success too.
  return ::mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectory(dir));
}

}  // namespace

std::string ExtractHeaderParameter(const std::string& ASource, const std::string& AName) {
  if (ASource.empty()) return {};
  size_t start = 0;
  if (!AName.empty()) {
    std::string lower = ASource;
    for (char& c : lower) c = LowerAscii(c);
    // Only the source is lowered, so a name given with capitals is never found.
    const size_t at = lower.find(AName);
    if (at == std::string::npos) return {};
    start = at + AName.size();
  }
  // The 1000-character cut happens before the quote scan, so a separator beyond it is never seen
  // and the cut text is returned whole.
  const std::string value =
      ASource.substr(start, PrefixOfChars(ASource, start, kMaxParameterChars));
  bool inQuotes = false;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The first quote fixes the kind, and only that kind toggles afterwards. For name='it"s';x
    // with AName "name=", the double quote is plain text and the value ends at ";" as 'it"s'.
    if ((c == '"' || c == '\'') && (quote == 0 || c == quote)) {
      quote = c;
      inQuotes = !inQuotes;
    }
    if (!inQuotes && (c == ',' || c == ';')) return value.substr(0, i);
  }
  return value;
}

std::string GetHeaderParameter(const std::string& ASource, const std::string& AName) {
  std::string value = TrimBlanks(ExtractHeaderParameter(ASource, AName));
  auto isQuote = [](char c) { return c == '"' || c == '\''; };
  if (!value.empty() && isQuote(value.front()) && isQuote(value.back()))
    value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
  return value;
}

std::string BytesToPreviewText(const void* ABytes, std::int64_t ACount, char16_t AReplaceChar) {
  std::string text;
  const auto* bytes = static_cast<const unsigned char*>(ABytes);
  for (std::int64_t i = 0; i < ACount; ++i) {
    const unsigned char b = bytes[i];
    if (b == 9 || b == 10 || b == 13 || b >= 32)
      AppendUtf8(text, Windows1252ToChar16(b));
    else
      AppendUtf8(text, AReplaceChar);
  }
  return text;
}

std::string GetStreamPreviewText(TStream& AStream, std::int64_t ACount, char16_t AReplaceChar) {
  const std::int64_t position = AStream.Position();
  try {
    const std::int64_t size = AStream.Size();
    const std::int64_t count = ACount <= 0 || ACount > size ? size : ACount;
    // The extra byte keeps the vector non-empty, so data() points at storage even for an empty
    // stream.
    std::vector<unsigned char> buffer(static_cast<size_t>(count) + 1, 0);
    AStream.SetPosition(0);
    // Read may return fewer bytes than asked, and only those bytes are converted.
    const std::int64_t read = AStream.Read(buffer.data(), count);
    std::string text = BytesToPreviewText(buffer.data(), read, AReplaceChar);
    AStream.SetPosition(position);
    return text;
  } catch (...) {
    AStream.SetPosition(position);
    throw;
  }
}

std::string AddTrailingBackSlash(const std::string& APath) {
  if (APath.empty() || APath.back() == '/') return APath;
  return APath + '/';
}

std::string CombineFolderAndFileName(const std::string& AFileName, const std::string& AFolder) {
  const size_t slash = AFileName.rfind('/');
  return AddTrailingBackSlash(AFolder) +
         (slash == std::string::npos ? AFileName : AFileName.substr(slash + 1));
}

std::string FreeFileName(const std::string& APath) {
  const std::size_t slash = APath.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = APath.rfind('.');
  // A dot at or before the name's start (a dot in a folder name, or a leading dot as in
  // ".profile") is not an extension, so the number goes at the end. "/tmp/x.tar.gz" gives
  // "/tmp/x.tar (1).gz", and "d/.profile" gives "d/.profile (1)".
  if (dot == std::string::npos || dot <= nameStart) dot = APath.size();
  for (int i = 1;; ++i) {
    const std::string candidate =
        APath.substr(0, dot) + " (" + std::to_string(i) + ")" + APath.substr(dot);
    struct stat st {};
    // lstat is used instead of stat, so a dangling link also counts as taken.
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

bool ForceFileDirectories(const std::string& AFileName) {
  try {
    return ForceDirectory(ParentOf(AFileName));
  } catch (...) {  // out of memory while building a path
    return false;
  }
}

void SetLocalFileTime(const std::string& AFileName, TDateTime ADate) {
  const int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const timespec when = DateTimeToTimeSpec(ADate);
  // Both entries, access and then modification, get the same time.
  const timespec times[2] = {when, when};
  ::futimens(fd, times);
  ::close(fd);
}

TDateTime FileTimeToLocalDateTime(const FILETIME& AFileTime) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&AFileTime, &local) || !FileTimeToSystemTime(&local, &st)) return 0;
  try {
    return SystemTimeToDateTime(st);
  } catch (const EConvertError&) {
    return 0;
  }
}
