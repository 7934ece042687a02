// When a resume record is trusted, and what a record of a running job holds.
#include "engine/manager/resume_policy.h"

#include <gtest/gtest.h>

#include "engine/foundation/resource_info.h"
#include "engine/manager/resource_state_list.h"

namespace {

// Shared by the record, the facts and most trust cases, so a case changes only what it tests.
constexpr const char* kUrl = "http://127.0.0.1/a.bin";

// The record of a 1000-byte resource in two ranges (start, end, bytes written): [0, 500) is
// complete with 500 bytes, and [500, 1000) has 10 bytes.
TclResumeRecord Record() {
  TclResumeRecord record;
  record.URL = kUrl;
  record.Size = 1000;
  record.ETag = "\"v1\"";
  record.LastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
  record.Ranges = {{0, 500, 500}, {500, 1000, 10}};
  return record;
}

// The facts the record above describes.
void SetFacts(TclResourceInfo& info) {
  info.SetSize(1000);
  info.SetAllowsRandomAccess(true);
  info.SetETag("\"v1\"");
  info.SetLastModified("Wed, 21 Oct 2015 07:28:00 GMT");
}

// The defaults describe a matching case. Each row changes one thing: the URL, the partial file
// size, or the server facts or record through a function.
struct TrustCase {
  const char* name;
  bool trusted;
  std::string url = kUrl;
  std::int64_t partialSize = 1000;
  void (*changeInfo)(TclResourceInfo&) = nullptr;
  void (*changeRecord)(TclResumeRecord&) = nullptr;
};

TEST(ResumePolicyTest, ARecordIsTrustedOnlyForTheSameVersionOfTheSameResource) {
  // The URL is compared without credentials, and the partial file size must equal the record's
  // size, with -1 meaning no file. Server size, ETag and Last-Modified must match, and an emptied
  // ETag counts as a change. Without random access, only a single range that starts at 0 is
  // trusted.
  const TrustCase cases[] = {
      {"the same resource", true},
      {"the URL with credentials", true, "http://anna:pw@127.0.0.1/a.bin"},
      {"another URL", false, "http://127.0.0.1/b.bin"},
      {"a partial file of another size", false, kUrl, 999},
      {"no partial file", false, kUrl, -1},
      {"another size on the server", false, kUrl, 1000,
       [](TclResourceInfo& i) { i.SetSize(1001); }},
      {"another ETag", false, kUrl, 1000, [](TclResourceInfo& i) { i.SetETag("\"v2\""); }},
      {"another Last-Modified", false, kUrl, 1000,
       [](TclResourceInfo& i) { i.SetLastModified("Thu, 22 Oct 2015 07:28:00 GMT"); }},
      {"the ETag gone", false, kUrl, 1000, [](TclResourceInfo& i) { i.SetETag(""); }},
      {"no byte ranges", false, kUrl, 1000,
       [](TclResourceInfo& i) { i.SetAllowsRandomAccess(false); }},
      {"FTP without ranges, one range from the start", true, "ftp://127.0.0.1/a.bin", 1000,
       [](TclResourceInfo& i) { i.SetAllowsRandomAccess(false); },
       [](TclResumeRecord& r) {
         r.URL = "ftp://127.0.0.1/a.bin";
         r.Ranges = {{0, 1000, 10}};
       }},
      {"FTP without ranges, two ranges", false, "ftp://127.0.0.1/a.bin", 1000,
       [](TclResourceInfo& i) { i.SetAllowsRandomAccess(false); },
       [](TclResumeRecord& r) { r.URL = "ftp://127.0.0.1/a.bin"; }},
  };
  // Fresh facts and a fresh record for each case, so one case's changes never reach the next.
  for (const TrustCase& c : cases) {
    TclResourceInfo info;
    SetFacts(info);
    if (c.changeInfo) c.changeInfo(info);
    TclResumeRecord record = Record();
    if (c.changeRecord) c.changeRecord(record);
    EXPECT_EQ(TclResumePolicy::Trusts(record, c.url, info, c.partialSize), c.trusted) << c.name;
  }
}

TEST(ResumePolicyTest, ProgressIsRestorableFromARecordOfTheUrlAndThePartialFilesSize) {
  // Restorable looks only at the URL and the partial file's size, and a size of 0 is refused.
  EXPECT_TRUE(TclResumePolicy::Restorable(Record(), kUrl, 1000));
  EXPECT_FALSE(TclResumePolicy::Restorable(Record(), "http://127.0.0.1/b.bin", 1000));
  EXPECT_FALSE(TclResumePolicy::Restorable(Record(), kUrl, 0));
}

TEST(ResumePolicyTest, TheRecordOfAJobHoldsItsRangesAndReadsBackIntoThem) {
  TclResourceStateList ranges;
  // Each record range becomes an item: start 500 and end 1000 give ResourcePos 500 with
  // BytesToProceed 500, and 10 bytes done.
  TclResumePolicy::FillRanges(Record(), ranges);
  ASSERT_EQ(ranges.Count(), 2);
  EXPECT_EQ(ranges.ResourceSize(), 1000);
  EXPECT_EQ(ranges.Items(1)->ResourcePos(), 500);
  EXPECT_EQ(ranges.Items(1)->BytesToProceed(), 500);
  EXPECT_EQ(ranges.Items(1)->BytesProceed(), 10);
  // A range thread may count a byte past its range; the record never claims it.
  ranges.Items(0)->SetBytesProceed(501);
  TclResourceInfo info;
  SetFacts(info);
  const TclResumeRecord record =
      TclResumePolicy::Describe("http://anna:pw@127.0.0.1/a.bin", &info, ranges);
  EXPECT_EQ(record.ToText(), Record().ToText());
}

TEST(ResumePolicyTest, KeptRangesBelongToTheVersionTheirDataCameFrom) {
  TclResumePolicy policy;
  TclResourceInfo info;
  SetFacts(info);
  // Before SetDataVersion there is no version to compare with, so nothing counts as other.
  EXPECT_FALSE(policy.IsOtherVersion(&info));  // nothing known yet
  policy.SetDataVersion(&info);
  EXPECT_FALSE(policy.IsOtherVersion(&info));
  // With no facts given, nothing counts as a change.
  EXPECT_FALSE(policy.IsOtherVersion(nullptr));
  TclResourceInfo changed;
  SetFacts(changed);
  changed.SetETag("\"v2\"");
  EXPECT_TRUE(policy.IsOtherVersion(&changed));
  SetFacts(changed);
  // A Last-Modified that is now empty counts as another version, as a changed ETag does.
  changed.SetLastModified("");
  EXPECT_TRUE(policy.IsOtherVersion(&changed));
}

TEST(ResumePolicyTest, TheRecordIsWrittenAtMostOncePerInterval) {
  TclResumePolicy policy;
  // An inactive policy is never due, however late the time.
  EXPECT_FALSE(policy.WriteDue(1000000));  // not active
  policy.SetActive(true);
  policy.Written(5000);
  // The write is due exactly RecordIntervalMs after the last one, and not a millisecond sooner.
  EXPECT_FALSE(policy.WriteDue(5000 + TclResumePolicy::RecordIntervalMs - 1));
  EXPECT_TRUE(policy.WriteDue(5000 + TclResumePolicy::RecordIntervalMs));
}

}  // namespace
