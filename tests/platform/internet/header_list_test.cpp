// The header list: editing a request's fields under the modifiers, taking a received
// block's lines, and writing the list out as lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/internet/internal/header_list.h"

namespace {

// The fields as "Name: value" joined by "|".
std::string Fields(const THeaderList& list) {
  std::string text;
  // Iterating the list yields name and value pairs in list order, so each expected string also
  // checks order; the bar goes only between fields, so an empty list gives "", as the blank
  // received-lines case expects.
  for (const auto& [name, value] : list) {
    if (!text.empty()) text += "|";
    text += name + ": " + value;
  }
  return text;
}

TEST(HeaderList, EditFollowsTheModifiers) {
  // Each case starts a fresh list holding Before, applies Text under Modifiers, then checks the
  // returned error (0 on success) and the fields that remain.
  struct TCase {
    const char* Name;
    const char* Before;  // added first with HTTP_ADDREQ_FLAG_ADD
    const char* Text;
    DWORD Modifiers;
    DWORD Error;
    const char* After;
  };
  // Names match without case and a replaced field keeps its first spelling: under REPLACE, "a: 3"
  // on "A: 1|B: x|A: 2" sets the first A to 3 and drops the later "A: 2", leaving "A: 3|B: x". In
  // the bad-lines case the error is returned, yet "C: 1" is still added.
  const TCase cases[] = {
      {"add keeps an existing field", "A: 1", "a: 2", HTTP_ADDREQ_FLAG_ADD, 0, "A: 1|a: 2"},
      {"add if new, new", "A: 1", "B: 2", HTTP_ADDREQ_FLAG_ADD_IF_NEW, 0, "A: 1|B: 2"},
      {"add if new, there", "A: 1", "a: 2", HTTP_ADDREQ_FLAG_ADD_IF_NEW,
       ERROR_HTTP_HEADER_ALREADY_EXISTS, "A: 1"},
      {"replace sets the first and drops the rest", "A: 1\r\nB: x\r\nA: 2", "a: 3",
       HTTP_ADDREQ_FLAG_REPLACE, 0, "A: 3|B: x"},
      {"replace with nothing drops them all", "A: 1\r\nB: x\r\nA: 2",
       "A:", HTTP_ADDREQ_FLAG_REPLACE, 0, "B: x"},
      {"replace of a missing field", "A: 1", "B: 2", HTTP_ADDREQ_FLAG_REPLACE,
       ERROR_HTTP_HEADER_NOT_FOUND, "A: 1"},
      {"replace or add, missing", "A: 1", "B: 2", HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD,
       0, "A: 1|B: 2"},
      {"replace or add nothing, missing", "A: 1",
       "B:", HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD, 0, "A: 1"},
      {"coalesce with comma", "A: 1", "a: 2", HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA, 0, "A: 1, 2"},
      {"coalesce with semicolon", "A: 1", "A: 2", HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON, 0,
       "A: 1; 2"},
      {"coalesce, missing", "A: 1", "B: 2", HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA, 0, "A: 1|B: 2"},
      {"lines trimmed, blank lines skipped", "", "  X :  y  \r\n\r\n \r\nZ: w\nV:v:w",
       HTTP_ADDREQ_FLAG_ADD, 0, "X: y|Z: w|V: v:w"},
      {"bad lines fail, good ones apply", "", "no colon\r\nC: 1\r\n: no name", HTTP_ADDREQ_FLAG_ADD,
       ERROR_HTTP_INVALID_HEADER, "C: 1"},
  };
  for (const TCase& c : cases) {
    THeaderList list;
    // Before goes in under plain ADD and must succeed; an empty Before adds no field and still
    // returns 0.
    ASSERT_EQ(list.Edit(c.Before, HTTP_ADDREQ_FLAG_ADD), 0u) << c.Name;
    EXPECT_EQ(list.Edit(c.Text, c.Modifiers), c.Error) << c.Name;
    EXPECT_EQ(Fields(list), c.After) << c.Name;
  }
}

TEST(HeaderList, FindMatchesNamesWithoutCaseInOrder) {
  THeaderList list;
  // Two cookie fields that differ only in case, with another field between them.
  list.Edit("Set-Cookie: a=1\r\nX: y\r\nset-cookie: b=2", HTTP_ADDREQ_FLAG_ADD);
  // Find returns the value of each field whose whole name matches without case, in list order; a
  // longer name such as "Set-Cookie2" or a prefix such as "Set" matches nothing.
  EXPECT_EQ(list.Find("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(list.Find("Set-Cookie2").empty());
  EXPECT_TRUE(list.Find("Set").empty());
}

TEST(HeaderList, ReceivedLinesFoldAndSkipWhatIsNoField) {
  struct TCase {
    const char* Name;
    std::vector<const char*> Lines;
    const char* After;
  };
  const TCase cases[] = {
      {"field", {"Content-Type:  text/plain \r\n"}, "Content-Type: text/plain"},
      {"value with colons", {"Location: http://h:1/x\r\n"}, "Location: http://h:1/x"},
      {"continuations join with one space",
       {"X: a\r\n", "   b\r\n", "\tc\r\n", "Y: d\r\n"},
       "X: a b c|Y: d"},
      {"continuation without a field before it", {" Y: 1\r\n"}, "Y: 1"},
      {"no colon", {"garbage\r\n", "Z: 1\r\n"}, "Z: 1"},
      {"blank", {"\r\n", "  \r\n"}, ""},
  };
  for (const TCase& c : cases) {
    THeaderList list;
    // Lines are fed one at a time, each still carrying its CRLF. A line starting with a space or
    // tab is joined to the field before it with one space; with no field before it, it becomes a
    // field of its own once trimmed. A line with no colon is dropped.
    for (const char* line : c.Lines) list.TakeReceivedLine(line);
    EXPECT_EQ(Fields(list), c.After) << c.Name;
  }
}

TEST(HeaderList, LinesFollowTheFirstLineEachWithTheSeparator) {
  using namespace std::string_literals;
  THeaderList list;
  list.Edit("A: 1\r\nB: 2", HTTP_ADDREQ_FLAG_ADD);
  // The first line comes first, then each field as "Name: value"; every line, the last one
  // included, is followed by the separator, so an empty list gives only the first line and one
  // separator.
  EXPECT_EQ(list.Lines("GET / HTTP/1.1", "\r\n"), "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n");
  // The NUL separator needs a string_view with an explicit length, and the expected text needs an
  // s literal, since a plain char pointer would end at the first NUL.
  EXPECT_EQ(list.Lines("HTTP/1.1 200 OK", std::string_view("\0", 1)),
            "HTTP/1.1 200 OK\0A: 1\0B: 2\0"s);
  EXPECT_EQ(THeaderList().Lines("first", "\n"), "first\n");
}

TEST(HeaderList, StatusLines) {
  struct TCase {
    const char* Line;
    bool IsStatus;
    int Code;
  };
  const TCase cases[] = {
      {"HTTP/1.1 404 Not Found", true, 404},
      {"HTTP/1.0 200", true, 200},
      {"HTTP/2 301 ", true, 301},
      {"HTTP/1.1", true, 0},
      {"X-HTTP/1.1: 200", false, 0},
  };
  for (const TCase& c : cases) {
    // A bare "HTTP/1.1" still counts as a status line and gives code 0; a field name that merely
    // contains "HTTP/" is not a status line.
    EXPECT_EQ(IsStatusLine(c.Line), c.IsStatus) << c.Line;
    if (c.IsStatus) {
      EXPECT_EQ(StatusCodeOf(c.Line), c.Code) << c.Line;
    }
  }
}

}  // namespace
