/*
 * Checks the foundation helpers against tables of cases: taking a named parameter out of a header
 * value, turning bytes or a stream's start into preview text with one character per byte, joining
 * folders and file names, creating a file's missing folders, and setting or reading file times.
 * Tests that depend on local time set the zone with TzGuard for their whole body. Tests that touch
 * the disk work inside a TempDir, so their files go when the test ends.
 */
#include "engine/foundation/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/rtl/exception.h"

namespace {

namespace fs = std::filesystem;

// Sets TZ for the guard's lifetime; on destruction TZ is unset, whatever it held before.
struct TzGuard {
  explicit TzGuard(const char* tz) {
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ, so local-time conversions see the new zone at once.
    tzset();
  }
  ~TzGuard() {
    unsetenv("TZ");
    tzset();
  }
};

// A fresh folder under the system's temporary folder, removed with its content.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in the writable buffer and returns that buffer, which
    // becomes the folder's path.
    std::string pattern = (fs::temp_directory_path() / "quillet-utils-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  // Builds a string path under the folder; for example, tmp / "a/b" gives the folder's path
  // followed by "/a/b".
  std::string operator/(const std::string& rel) const { return (path / rel).string(); }
};

// The number of characters (code points) in UTF-8 text.
size_t CharCount(const std::string& text) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); "\xc3\xa9" counts 0xC3 but
  // not 0xA9, giving 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST(HeaderParameter, ExtractsAndCleansValues) {
  struct Case {
    std::string source, name, raw, value;
  };
  const Case cases[] = {
      {"attachment; filename=\"a;b.zip\"", "filename=", "\"a;b.zip\"", "a;b.zip"},
      {"attachment; filename=a.zip; size=3", "filename=", "a.zip", "a.zip"},
      {"attachment; filename=a,b.zip", "filename=", "a", "a"},
      {"ATTACHMENT; FILENAME=MyFile.ZIP", "filename=", "MyFile.ZIP", "MyFile.ZIP"},
      {"inline; filename=  \"x y.txt\" \t", "filename=", "  \"x y.txt\" \t", "x y.txt"},
      // The first quotation mark met decides; the other kind is ordinary text.
      {"a; filename='it\"s;x.txt';b", "filename=", "'it\"s;x.txt'", "it\"s;x.txt"},
      {"a; filename=\"it's;x\";b", "filename=", "\"it's;x\"", "it's;x"},
      // Unbalanced quotes run to the end; mixed enclosing marks are both dropped.
      {"a; filename=\"open;rest", "filename=", "\"open;rest", "\"open;rest"},
      {"a; filename=\"mixed'", "filename=", "\"mixed'", "mixed"},
      {"a; filename=\"", "filename=", "\"", ""},
      {"a; filename=", "filename=", "", ""},
      {"a; name=x", "filename=", "", ""},
      {"", "filename=", "", ""},
      {"", "", "", ""},
      {"first, second", "", "first", "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The raw form keeps quotes and blanks, while the cleaned value drops them; an unquoted value
    // ends at ';' or ',', so "a,b.zip" gives "a".
    EXPECT_EQ(ExtractHeaderParameter(c.source, c.name), c.raw);
    EXPECT_EQ(GetHeaderParameter(c.source, c.name), c.value);
  }
}

TEST(HeaderParameter, CutsAt1000CharactersBeforeTheScan) {
  const std::string longName(1500, 'n');
  // 1500 characters after the name are cut to the first 1000.
  EXPECT_EQ(ExtractHeaderParameter("filename=" + longName, "filename="), longName.substr(0, 1000));
  // A separator beyond the cut plays no part, nor does a closing quote.
  EXPECT_EQ(ExtractHeaderParameter("filename=" + std::string(1200, 'n') + ";x", "filename="),
            std::string(1000, 'n'));
  // After the cut, the opening quote and 999 characters remain, so the closing quote is lost, the
  // quote is unbalanced and stays in the value.
  EXPECT_EQ(GetHeaderParameter("filename=\"" + longName + "\"", "filename="),
            "\"" + longName.substr(0, 999));
  // The cut counts characters, never splitting a multi-byte one.
  const std::string accented = std::string(999, 'a') + "\xc3\xa9\xc3\xa9";
  // 999 'a' plus two 2-byte characters is 1001 characters; the cut keeps 1000, meaning the first é
  // whole, which is 1001 bytes.
  EXPECT_EQ(ExtractHeaderParameter("filename=" + accented, "filename="),
            std::string(999, 'a') + "\xc3\xa9");
}

TEST(PreviewText, OneCharacterPerByte) {
  const unsigned char bytes[] = {0, 9, 10, 13, 'A', ' ', 127, 0x80, 0xE9, 0x81, 0xFF, 1, 31};
  const std::string text = BytesToPreviewText(bytes, sizeof bytes, u'.');
  // Tab, LF and CR pass through, other control bytes become the replacement, and bytes from 0x80
  // up each become one multi-byte character.
  EXPECT_EQ(text, ".\t\n\rA \x7f\xe2\x82\xac\xc3\xa9\xc2\x81\xc3\xbf..");
  EXPECT_EQ(CharCount(text), sizeof bytes);
  // The replacement character may lie outside ASCII.
  EXPECT_EQ(BytesToPreviewText(bytes, 1, u'\u2022'), "\xe2\x80\xa2");
  EXPECT_EQ(BytesToPreviewText(bytes, 0, u'.'), "");
}

TEST(PreviewText, ReadsTheStreamStartAndRestoresThePosition) {
  struct Case {
    std::string data;
    std::int64_t count;
    std::string expected;
  };
  // A count of zero, a negative count or one larger than the data previews the whole stream; null
  // bytes show as the replacement '#'.
  const Case cases[] = {
      {std::string("hello\0world", 11), 5, "hello"},
      {std::string("hello\0world", 11), 0, "hello#world"},
      {std::string("hello\0world", 11), -3, "hello#world"},
      {std::string("hello\0world", 11), 100, "hello#world"},
      {"", 0, ""},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    TStringStream stream(c.data);
    // The position starts mid-stream, so the preview must read from byte 0 and then put the
    // position back.
    stream.SetPosition(c.data.size() / 2);
    EXPECT_EQ(GetStreamPreviewText(stream, c.count, u'#'), c.expected);
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(c.data.size() / 2));
  }
}

TEST(PreviewText, RestoresThePositionWhenTheStreamThrows) {
  struct FailingStream : TStringStream {
    using TStringStream::TStringStream;
    // Every read throws, so the preview leaves through an exception.
    std::int64_t Read(void*, std::int64_t) override { throw EReadError("read failed"); }
  };
  FailingStream stream("abcdef");
  stream.SetPosition(4);
  EXPECT_THROW(GetStreamPreviewText(stream, 3, u'.'), EReadError);
  // The position is restored even though the preview threw.
  EXPECT_EQ(stream.Position(), 4);
}

TEST(LocalPaths, TrailingSeparatorAndCombining) {
  struct Case {
    const char *path, *withSlash;
  };
  const Case slashCases[] = {
      {"", ""}, {"/", "/"}, {"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"dl", "dl/"}};
  // An empty path stays empty; the separator is added only when it is missing.
  for (const auto& c : slashCases) EXPECT_EQ(AddTrailingBackSlash(c.path), c.withSlash);

  struct CombineCase {
    const char *file, *folder, *expected;
  };
  const CombineCase combineCases[] = {
      {"f.zip", "/dl", "/dl/f.zip"}, {"/other/dir/f.zip", "/dl/", "/dl/f.zip"},
      {"", "/dl", "/dl/"},           {"f.zip", "", "f.zip"},
      {"dir/", "/dl", "/dl/"},       {"a b.txt", "/my dl", "/my dl/a b.txt"},
  };
  for (const auto& c : combineCases) {
    SCOPED_TRACE(c.file);
    // Only the file's name part is kept, with any folder in it dropped; a name ending in '/' adds
    // nothing, and an empty folder leaves the name alone.
    EXPECT_EQ(CombineFolderAndFileName(c.file, c.folder), c.expected);
  }
}

TEST(ForceFileDirectories, CreatesMissingFoldersFromTheOutermostDown) {
  TempDir tmp;
  // A plain file here blocks creating a folder of the same name below it.
  std::ofstream(tmp / "plain") << "x";
  struct Case {
    std::string file;
    bool ok;
    std::string mustExist;
  };
  const Case cases[] = {
      {tmp / "a/b/c/f.txt", true, tmp / "a/b/c"},
      {tmp / "a/b/c/g.txt", true, tmp / "a/b/c"},  // already there
      {tmp / "d//e/", true, tmp / "d/e"},
      {tmp / "f.txt", true, ""},
      {"", true, ""},
      {"f.txt", true, ""},
      {"/f.txt", true, ""},
      {tmp / "plain/sub/f.txt", false, ""},  // a file stands in the way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ForceFileDirectories(c.file), c.ok);
    // An empty mustExist means the case has no folder to check; bare names and root-level files
    // succeed without creating anything.
    EXPECT_TRUE(c.mustExist.empty() || fs::is_directory(c.mustExist));
  }
}

TEST(FileTimes, SetLocalFileTimeStampsOrCreatesTheFile) {
  // A central European zone with summer time: in July local time is UTC+2, so 14:30:15 local is
  // 12:30:15 UTC, which is 1688214615 seconds.
  TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
  TempDir tmp;
  const TDateTime summer = EncodeDateTime(2023, 7, 1, 14, 30, 15, 0);  // 12:30:15 UTC
  for (const std::string& name : {tmp / "existing", tmp / "missing"}) {
    SCOPED_TRACE(name);
    if (name == tmp / "existing") std::ofstream(name) << "data";
    // The missing file is created and then stamped, just like the existing one.
    SetLocalFileTime(name, summer);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1688214615);
    EXPECT_EQ(st.st_atim.tv_sec, 1688214615);
  }
  // A folder cannot be opened for writing: nothing happens, nothing is created.
  SetLocalFileTime(tmp / "no/such/folder/f", summer);
  SetLocalFileTime(tmp.path.string(), summer);
  // Neither the path under missing folders nor the folder itself led to anything being created.
  EXPECT_FALSE(fs::exists(tmp / "no"));
}

TEST(FileTimes, FileTimeToLocalDateTime) {
  TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // 15 January 2024, 12:00 UTC; the third field, day of week, is left 0. In CET winter time
  // (UTC+1) this is 13:00 local.
  SYSTEMTIME utc{2024, 1, 0, 15, 12, 0, 0, 0};
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
  EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(ft), EncodeDateTime(2024, 1, 15, 13, 0, 0, 0));
  // Beyond the file-time range, and beyond the years a date-time holds.
  EXPECT_EQ(FileTimeToLocalDateTime(FILETIME{0, 0x80000000u}), 0.0);
  EXPECT_EQ(FileTimeToLocalDateTime(FILETIME{0, 0x70000000u}), 0.0);
}
