// The resume record's text: what reads back, and each rule that makes a record damaged.
#include "engine/manager/resume_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A valid head up to the modified line; cases add range lines and the end line after it. Its last
// line, "modified Wed\n", is 13 characters, which one case cuts off.
const std::string kHead =
    "quillet-resume 1\nurl http://127.0.0.1/a.bin\nsize 1000\netag \"v1\"\nmodified Wed\n";

TEST(ResumeRecordTest, ARecordReadsBackAsWritten) {
  TclResumeRecord record;
  record.URL = "http://127.0.0.1/a.bin";
  record.Size = 1000;
  record.ETag = "\"v1\"";
  record.LastModified = "";
  // Ranges written out of order read back in the same order, and an empty LastModified survives
  // the round trip.
  record.Ranges = {{500, 1000, 20}, {0, 500, 500}};
  const auto back = TclResumeRecord::FromText(record.ToText());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ToText(), record.ToText());
  EXPECT_EQ(back->LastModified, "");
  ASSERT_EQ(back->Ranges.size(), 2u);
  EXPECT_EQ(back->Ranges[0].Start, 500);
  EXPECT_EQ(back->Ranges[0].BytesWritten, 20);
}

struct DamagedCase {
  const char* name;
  std::string text;
};

TEST(ResumeRecordTest, DamagedRecordsAreRejected) {
  // The baseline shows that the head plus one range and an end line parses, so each rejection
  // below comes from its single change.
  ASSERT_TRUE(TclResumeRecord::FromText(kHead + "range 0 1000 7\nend\n").has_value());
  // The rules: an exact version line, fields in a fixed order, a URL that is not empty, a positive
  // decimal size that fits in 64 bits, and at least one range. Each range must have exactly three
  // fields, be non-empty, stay within the size, hold no more bytes than its length, and not
  // overlap another in any order. The end line must come last.
  const DamagedCase cases[] = {
      {"empty", ""},
      {"another version", "quillet-resume 2\nurl u\nsize 1\netag\nmodified\nrange 0 1 0\nend\n"},
      {"no url line", "quillet-resume 1\nsize 1000\netag\nmodified\nrange 0 1 0\nend\n"},
      {"empty url", "quillet-resume 1\nurl \nsize 1000\netag\nmodified\nrange 0 1 0\nend\n"},
      {"fields out of order",
       "quillet-resume 1\nsize 1000\nurl u\netag\nmodified\nrange 0 1 0\nend\n"},
      {"size 0", "quillet-resume 1\nurl u\nsize 0\netag\nmodified\nrange 0 1 0\nend\n"},
      {"negative size", "quillet-resume 1\nurl u\nsize -5\netag\nmodified\nrange 0 1 0\nend\n"},
      {"size not a number",
       "quillet-resume 1\nurl u\nsize 1e3\netag\nmodified\nrange 0 1 0\nend\n"},
      {"size too long",
       "quillet-resume 1\nurl u\nsize 99999999999999999999\netag\nmodified\nrange 0 1 0\nend\n"},
      {"no modified line", "quillet-resume 1\nurl u\nsize 1000\netag\nrange 0 1 0\nend\n"},
      {"key glued to its value", kHead.substr(0, kHead.size() - 13) + "modifiedWed\nend\n"},
      {"no ranges", kHead + "end\n"},
      {"unknown line", kHead + "range 0 1000 0\nspeed 5\nend\n"},
      {"empty range", kHead + "range 10 10 0\nend\n"},
      {"range ends before it starts", kHead + "range 20 10 0\nend\n"},
      {"range past the size", kHead + "range 900 1001 0\nend\n"},
      {"more bytes than the range holds", kHead + "range 0 100 101\nend\n"},
      {"overlapping ranges", kHead + "range 0 500 0\nrange 499 1000 0\nend\n"},
      {"overlap out of order", kHead + "range 400 1000 0\nrange 0 500 0\nend\n"},
      {"range missing a field", kHead + "range 0 1000\nend\n"},
      {"range with an extra field", kHead + "range 0 1000 0 4\nend\n"},
      {"negative bytes written", kHead + "range 0 1000 -1\nend\n"},
      {"no end line (truncated)", kHead + "range 0 1000 0\n"},
      {"text after the end", kHead + "range 0 1000 0\nend\nrange 0 1 0\n"},
  };
  for (const DamagedCase& c : cases) {
    EXPECT_FALSE(TclResumeRecord::FromText(c.text).has_value()) << c.name;
  }
}

TEST(ResumeRecordTest, CredentialsAreNotKept) {
  // Only the user part before the host is removed; a port is kept, and an '@' in the path or query
  // stays.
  EXPECT_EQ(ResumeRecordUrl("http://anna:pw@127.0.0.1/a@b"), "http://127.0.0.1/a@b");
  EXPECT_EQ(ResumeRecordUrl("ftp://anna@127.0.0.1:21/x"), "ftp://127.0.0.1:21/x");
  EXPECT_EQ(ResumeRecordUrl("http://127.0.0.1/x?y=a@b"), "http://127.0.0.1/x?y=a@b");
}

TEST(ResumeRecordTest, WriteRefusesLineBreaksInItsFields) {
  TclResumeRecord record;
  record.URL = "http://127.0.0.1/a";
  record.Size = 1;
  // The ETag holds a line break followed by text shaped like a range line.
  record.ETag = "\"x\"\nrange 0 1 1";
  record.Ranges = {{0, 1, 0}};
  // Write is expected to throw for this record.
  EXPECT_ANY_THROW(record.Write("/nonexistent-folder/never-written"));
}

}  // namespace
