/*
 * Checks TStringList: splitting text on any line break and joining with CRLF, name=value lookup
 * that ignores ASCII case until SetCaseSensitive, the per-line object slot, change events under
 * nested updates, and stream and file loading with byte-order-mark detection. Each test builds its
 * own list, so no state is shared between them.
 */
#include "platform/rtl/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/stream.h"

TEST(StringList, TextJoinsWithCrLfAndSplitsOnEveryLineBreak) {
  struct {
    std::string text;
    std::vector<std::string> lines;
  } const cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"x=1\n\n", {"x=1", ""}},
  };
  // Each case is checked both ways. The split lines must match, and Text must rebuild them with
  // CRLF after every line, including the last, so a trailing break adds no empty line and empty
  // text gives no lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    list.SetText(c.text);
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
    EXPECT_EQ(lines, c.lines);
    std::string joined;
    for (const auto& l : c.lines) joined += l + "\r\n";
    EXPECT_EQ(list.Text(), joined);
  }
}

TEST(StringList, NameValueLinesIgnoreAsciiCaseUnlessAsked) {
  TStringList list;
  // Names split at the first =, so the third value keeps en=us whole. A line without = has an
  // empty name, and a line starting with = is found by Values under the empty name.
  list.SetText("Session=abc\nplain line\nlang=en=us\n=empty name");
  EXPECT_EQ(list.Names(0), "Session");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(2), "en=us");
  EXPECT_EQ(list.Values("SESSION"), "abc");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.Values(""), "empty name");
  EXPECT_EQ(list.IndexOf("PLAIN LINE"), 1);

  list.SetValues("lang", "de");
  EXPECT_EQ(list.Strings(2), "lang=de");
  list.SetValues("new", "1");
  EXPECT_EQ(list.Strings(4), "new=1");
  // Setting a name's value to empty deletes that line instead of leaving session= behind.
  list.SetValues("session", "");
  EXPECT_EQ(list.IndexOfName("Session"), -1);

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("PLAIN LINE"), -1);
  EXPECT_EQ(list.Values("LANG"), "");
}

TEST(StringList, ObjectSlotHoldsCodesOrPointersAndMovesWithItsLine) {
  TStringList list;
  int target = 5;
  list.AddObject("code", 404);
  list.AddObject("pointer", &target);
  list.Insert(0, "none");
  EXPECT_EQ(list.Objects(0), 0);
  EXPECT_EQ(list.Objects(1), 404);
  EXPECT_EQ(list.ObjectAs<int>(2), &target);
  // Move(2, 0) puts pointer first, then Exchange swaps code and none. Each object travels with its
  // own line.
  list.Move(2, 0);
  list.Exchange(1, 2);
  EXPECT_EQ(list.Text(), "pointer\r\ncode\r\nnone\r\n");
  EXPECT_EQ(list.ObjectAs<int>(0), &target);
  EXPECT_EQ(list.IndexOfObject(404), 1);

  TStringList copy;
  copy.Add("old");
  copy.Assign(&list);
  EXPECT_TRUE(copy.Equals(list));
  EXPECT_EQ(copy.Objects(1), 404);
  // AddStrings given the list itself appends its three lines once, giving 6.
  copy.AddStrings(copy);
  EXPECT_EQ(copy.Count(), 6);

  EXPECT_THROW(list.Strings(3), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  EXPECT_THROW(list.Insert(4, "x"), EListError);
  EXPECT_THROW(list.Move(0, 3), EListError);
}

TEST(StringList, ChangeEventsFireOncePerChangeOrOncePerUpdate) {
  TStringList list;
  std::vector<std::string> events;
  list.SetOnChanging([&](TPersistent* sender) {
    EXPECT_EQ(sender, &list);
    events.push_back("changing " + std::to_string(list.Count()));
  });
  list.SetOnChange(
      [&](TPersistent*) { events.push_back("change " + std::to_string(list.Count())); });
  list.Add("a");
  EXPECT_EQ(events, (std::vector<std::string>{"changing 0", "change 1"}));
  events.clear();

  list.SetText("x\ny\nz");  // one update around the clear and the adds
  EXPECT_EQ(events, (std::vector<std::string>{"changing 1", "change 3"}));
  events.clear();

  // Under nested BeginUpdate, OnChanging fires once at the first change. OnChange waits for the
  // outermost EndUpdate and then sees the final count of 2.
  list.BeginUpdate();
  list.Delete(0);
  list.BeginUpdate();
  list.SetStrings(0, "q");
  list.EndUpdate();
  EXPECT_EQ(events, (std::vector<std::string>{"changing 3"}));
  list.EndUpdate();
  EXPECT_EQ(events, (std::vector<std::string>{"changing 3", "change 2"}));
}

TEST(StringList, LoadRecognisesByteOrderMarksAndFallsBackToWindows1252) {
  struct {
    const char* name;
    std::string bytes;
    std::string text;
  } const cases[] = {
      {"utf8 plain", "caf\xC3\xA9\r\nb", "caf\xC3\xA9\r\nb\r\n"},
      {"utf8 bom", "\xEF\xBB\xBFx\ny", "x\r\ny\r\n"},
      {"utf16le bom",
       std::string("\xFF\xFE"
                   "a\0\n\0\xE9\0",
                   8),
       "a\r\n\xC3\xA9\r\n"},
      {"utf16be bom", std::string("\xFE\xFF\0a\0\r\0\n\xD8\x3D\xDE\x00", 12),
       "a\r\n\xF0\x9F\x98\x80\r\n"},
      {"utf16 odd tail",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a\xEF\xBF\xBD\r\n"},
      {"cp1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC\r\n"},
      {"empty", "", ""},
  };
  // Text carrying a UTF-8 or UTF-16 byte-order mark is converted to UTF-8 with the mark dropped.
  // Text with no mark stays UTF-8 when valid and is otherwise read as Windows-1252.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringStream stream(c.bytes);
    TStringList list;
    list.LoadFromStream(stream);
    EXPECT_EQ(list.Text(), c.text);
  }
}

TEST(StringList, LoadFromStreamReadsFromThePositionAndSaveWritesUtf8) {
  TStringStream stream("skip\nkeep");
  // Loading starts at the stream's position, so skip and its line break, the first five bytes, are
  // left out.
  stream.SetPosition(5);
  TStringList list;
  list.LoadFromStream(stream);
  EXPECT_EQ(list.Text(), "keep\r\n");

  const std::string path = testing::TempDir() + "string_list_test.txt";
  list.Add("\xC3\xA9t\xC3\xA9");
  // SaveToFile writes UTF-8 with CRLF after every line and no byte-order mark, as the raw bytes
  // read back below show.
  list.SaveToFile(path);
  TStringList back;
  back.LoadFromFile(path);
  EXPECT_TRUE(back.Equals(list));
  TMemoryStream raw;
  raw.LoadFromFile(path);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.Memory()), raw.Size()),
            "keep\r\n\xC3\xA9t\xC3\xA9\r\n");
  // With the file removed, LoadFromFile must fail with EFOpenError.
  std::remove(path.c_str());
  EXPECT_THROW(back.LoadFromFile(path), EFOpenError);
}
