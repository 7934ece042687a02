// Ranges that re-split and ranges the server refuses, against the real nginx: whatever the
// situation, every byte of the resource is written exactly once, the range list ends up
// covering the resource without gap or overlap, and the file is byte-exact.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "engine/manager/resume_record.h"
#include "manager_fixture.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::ServeUntil;
using test_servers::FileContent;
using test_servers::FileSha256Hex;
using test_servers::Nginx;
using test_servers::Sha256Hex;

constexpr std::int64_t kSize = 3 * 1024 * 1024;  // f3145728 exists on the server
constexpr std::int64_t kFirstRange = 64 * 1024;

struct SplitCase {
  const char* name;
  const char* location;  // "/slow/" or "/limited/" (two connections per client)
  // Bytes per second and connection; nginx sends the first second's worth at once.
  int rate;
  int threads;
  // Before the start the job holds a short first range and one long one, as a job does that
  // was stopped when one range was nearly done: the short one ends first and splits the other.
  bool shortFirstRange;
  // What happens once a split-off range holds data: nothing, a Stop and a new Start, or a
  // Stop and a new process that continues from the resume record.
  enum { kRunThrough, kStopThenStart, kStopThenResume } afterSplit;
  // The least number of ranges the list ends with.
  int minRanges;
  // The most bytes one request asks for (0: a request per range).
  std::int64_t requestSize = 0;
};

const SplitCase kCases[] = {
    {"AnEarlyRangeTakesHalfOfTheLongOne", "/slow/", 1048576, 2, true, SplitCase::kRunThrough, 3},
    {"StopDuringASplitThenStartAgain", "/slow/", 1048576, 2, true, SplitCase::kStopThenStart, 3},
    {"StopDuringASplitThenResumeInANewProcess", "/slow/", 524288, 2, true,
     SplitCase::kStopThenResume, 3},
    {"UpToTheThreadCount", "/slow/", 524288, 4, true, SplitCase::kRunThrough, 4},
    {"RefusedRangesWaitForTheConnectionsThatWork", "/limited/", 262144, 5, false,
     SplitCase::kRunThrough, 5},
    {"RefusedAndSplitRangesTogether", "/limited/", 524288, 3, true, SplitCase::kRunThrough, 3},
    {"SplitsOfRangesFetchedInBoundedRequests", "/slow/", 524288, 3, true, SplitCase::kRunThrough, 3,
     200000},
    {"BoundedRequestsStopAndResumeInANewProcess", "/slow/", 524288, 2, true,
     SplitCase::kStopThenResume, 3, 100000},
};

class RangeSplitTest : public DownloaderTest, public ::testing::WithParamInterface<SplitCase> {
 protected:
  // The bytes each data event wrote, as [start, end) in the resource.
  manager_test::TWrittenBytes FWritten;
  // The most ranges seen running at once.
  int FMostRunning = 0;
};

TEST_P(RangeSplitTest, EveryByteIsWrittenOnceAndTheFileIsExact) {
  const SplitCase& c = GetParam();
  const auto configure = [&] {
    FDownLoader->SetSplitRanges(true);
    FDownLoader->SetRetryRefusedRanges(true);
    FDownLoader->SetResumeDownloads(c.shortFirstRange ||
                                    c.afterSplit == SplitCase::kStopThenResume);
    FDownLoader->SetRangeRequestSize(c.requestSize);
    FDownLoader->SetOnDataItemProceed([this](TclMultiInternetControl*, TclInternetItem*,
                                             TclResourceInfo*, TclResourceStateItem* range,
                                             const char*, int size) {
      ASSERT_NE(range, nullptr);
      FWritten.Record(range, size);
      const TclResourceStateList* ranges = range->ResourceState();
      int running = 0;
      for (int i = 0; i < ranges->Count(); ++i) running += ranges->Items(i)->Status() == psProcess;
      FMostRunning = std::max(FMostRunning, running);
    });
  };
  configure();

  const std::string url = Nginx().HttpUrl(std::string(c.location) + "f" + std::to_string(kSize) +
                                          "?rate=" + std::to_string(c.rate));
  int threads = c.threads;
  TclDownLoadItem* item = AddItem(url, threads);
  item->SetLocalFile(InFolder(c.name));
  if (c.shortFirstRange) {
    // The job's own partial file, found by its resume record, with the ranges it holds.
    const TclResourceInfo* facts = item->GetResourceInfo(false);
    ASSERT_NE(facts, nullptr);
    TclResumeRecord record;
    record.URL = ResumeRecordUrl(url);
    record.Size = kSize;
    record.ETag = facts->ETag();
    record.LastModified = facts->LastModified();
    record.Ranges = {{0, kFirstRange, 0}, {kFirstRange, kSize, 0}};
    record.Write(item->ResumeRecordFile());
    const int fd = ::open(item->PartialFile().c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
    ASSERT_TRUE(item->RestoreProgress());
    ASSERT_EQ(item->ResourceState()->Count(), 2);
  }

  const std::size_t logStart = Nginx().AccessLog().size();
  if (c.afterSplit != SplitCase::kRunThrough) {
    item->Start(true);
    ASSERT_TRUE(ServeUntil([&] {
      const TclResourceStateList* ranges = item->ResourceState();
      return ranges->Count() > 2 && ranges->Items(2)->BytesProceed() > 0;
    }));
    item->Stop();
    ASSERT_TRUE(ServeUntil([&] { return !item->IsBusy(); }));
    EXPECT_EQ(item->LastStatus(), psTerminated);
  }
  if (c.afterSplit == SplitCase::kStopThenResume) {
    // The record holds the split ranges as the list does, with the bytes each holds.
    const auto record = TclResumeRecord::Read(item->ResumeRecordFile());
    ASSERT_TRUE(record.has_value());
    const TclResourceStateList* ranges = item->ResourceState();
    ASSERT_EQ(static_cast<int>(record->Ranges.size()), ranges->Count());
    for (int i = 0; i < ranges->Count(); ++i) {
      const TclResourceStateItem* range = ranges->Items(i);
      const TclResumeRange& kept = record->Ranges[static_cast<std::size_t>(i)];
      EXPECT_EQ(kept.Start, range->ResourcePos()) << "range " << i;
      EXPECT_EQ(kept.End, range->ResourcePos() + range->BytesToProceed()) << "range " << i;
      EXPECT_EQ(kept.BytesWritten, range->BytesProceed()) << "range " << i;
    }
    const int splitCount = ranges->Count();
    NewDownLoader();
    configure();
    // The new run allows one connection: the ranges that are not done wait their turn.
    threads = 1;
    FMostRunning = 0;
    item = AddItem(url, threads);
    item->SetLocalFile(InFolder(c.name));
    ASSERT_TRUE(item->RestoreProgress());
    EXPECT_EQ(item->ResourceState()->Count(), splitCount);
  }
  item->Start(false);

  EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_TRUE(FErrors.empty()) << ErrorText(item);
  EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSize)));

  if (std::string(c.location) == "/limited/" && c.threads > 2) {
    EXPECT_NE(Nginx().AccessLog().substr(logStart).find(" 503 "), std::string::npos)
        << "the server refused no connection";
  }

  // The range list covers the resource in order, each range complete.
  const TclResourceStateList* ranges = item->ResourceState();
  EXPECT_GE(ranges->Count(), c.minRanges);
  EXPECT_LE(FMostRunning, threads);
  std::int64_t at = 0;
  for (int i = 0; i < ranges->Count(); ++i) {
    const TclResourceStateItem* range = ranges->Items(i);
    EXPECT_EQ(range->ResourcePos(), at) << "range " << i;
    EXPECT_GT(range->BytesToProceed(), 0) << "range " << i;
    EXPECT_EQ(range->BytesProceed(), range->BytesToProceed()) << "range " << i;
    at = range->ResourcePos() + range->BytesToProceed();
  }
  EXPECT_EQ(at, kSize);

  // What the data events wrote: no byte twice, no gap (the short first range of a prepared
  // job was written in this run too).
  EXPECT_EQ(FWritten.ExactEnd(), kSize) << "a gap in the data events";
}

INSTANTIATE_TEST_SUITE_P(Situations, RangeSplitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DownloaderTest, WithoutTheSettingsRangesStayAsTheJobSplitThem) {
  TclDownLoadItem* item =
      AddItem(Nginx().HttpUrl("/slow/f" + std::to_string(kSize) + "?rate=4194304"), 3);
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(item->ResourceState()->Count(), 3);
}

}  // namespace
