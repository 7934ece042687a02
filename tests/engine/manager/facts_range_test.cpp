// A download whose facts request asks for the resource's first bytes (FactsRangeSize): the
// answer's bytes start the first range, its connection carries the first range's next
// request, and servers that answer otherwise (whole resource, empty resource, short parts,
// a changed version on resume) still give byte-exact files with every byte written once.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "manager_fixture.h"

namespace {

using manager_test::AskedRange;
using manager_test::DownloaderTest;
using manager_test::ServeUntil;
using test_servers::FileContent;
using test_servers::FileSha256Hex;
using test_servers::RecordedRequest;
using test_servers::Reply;
using test_servers::Scripted;
using test_servers::Sha256Hex;

constexpr std::int64_t kFactsRange = 64 * 1024;

class FactsRangeTest : public DownloaderTest {
 protected:
  void Configure(bool AResume = false) {
    FDownLoader->SetFactsRangeSize(kFactsRange);
    FDownLoader->SetRangeRequestSize(256 * 1024);
    FDownLoader->SetSplitRanges(true);
    FDownLoader->SetResumeDownloads(AResume);
    FWritten.Clear();
    FDownLoader->SetOnDataItemProceed([this](TclMultiInternetControl*, TclInternetItem*,
                                             TclResourceInfo*, TclResourceStateItem* range,
                                             const char*, int size) {
      ASSERT_NE(range, nullptr);
      FWritten.Record(range, size);
    });
  }

  // The job ended well, its file holds AContent, and the data events wrote each byte once.
  void ExpectExact(const TclDownLoadItem* AItem, const std::string& AContent) {
    EXPECT_EQ(AItem->LastStatus(), psSuccess) << ErrorText(AItem);
    EXPECT_EQ(FileSha256Hex(AItem->LocalFile()), Sha256Hex(AContent));
    EXPECT_EQ(FWritten.ExactEnd(), static_cast<std::int64_t>(AContent.size()))
        << "a gap in the data events";
  }

  TclDownLoadItem* Download(const std::string& AUrl, const std::string& AName, int AThreads) {
    TclDownLoadItem* item = AddItem(AUrl, AThreads);
    item->SetLocalFile(InFolder(AName));
    item->Start(false);
    return item;
  }

  // Starts AItem and stops it once its first range holds more than ABytes; returns when it
  // has ended as stopped.
  void StartAndStopAfter(TclDownLoadItem* AItem, std::int64_t ABytes) {
    AItem->Start(true);
    ASSERT_TRUE(ServeUntil([&] {
      const TclResourceStateList* ranges = AItem->ResourceState();
      return ranges->Count() > 0 && ranges->Items(0)->BytesProceed() > ABytes;
    }));
    AItem->Stop();
    ASSERT_TRUE(ServeUntil([&] { return !AItem->IsBusy(); }));
    ASSERT_EQ(AItem->LastStatus(), psTerminated) << ErrorText(AItem);
  }

  manager_test::TWrittenBytes FWritten;
};

TEST_F(FactsRangeTest, TheFirstRangeGoesOnWhereTheFactsAnswerEndedOnItsConnection) {
  constexpr std::int64_t kSize = 1024 * 1024 + 123;
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    Scripted().Reset();
    Configure();
    // The published checksum lists are probed too: the probes must not take the connection
    // the facts request left open before the first range does.
    FDownLoader->SetVerifyDigests(true);
    TclDownLoadItem* item = AddItem(Scripted().Url("/first.bin", Reply().Size(kSize)), threads);
    item->SetLocalFile(InFolder("first.bin"));
    item->SetProbeChecksumLists(true);
    item->Start(false);
    ExpectExact(item, FileContent(kSize));
    const auto requests = Scripted().Requests();
    ASSERT_GE(requests.size(), 2u);
    // The facts request asked for the first bytes only.
    EXPECT_EQ(AskedRange(requests[0]), std::make_pair(std::int64_t{0}, kFactsRange - 1));
    // The range from byte 0 asked for nothing the facts answer brought, and the facts
    // request's connection carried a range's request next (with one range, the request for
    // where the facts answer ended; with several, whichever range's thread came first).
    std::int64_t next = -1;
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_NE(AskedRange(requests[i]).first, 0) << "request " << i;
      if (next < 0 && requests[i].connection == requests[0].connection) {
        next = AskedRange(requests[i]).first;
      }
    }
    if (threads == 1) {
      EXPECT_EQ(next, kFactsRange);
    } else {
      EXPECT_GT(next, 0);
    }
    EXPECT_EQ(item->ResourceInfo()->Size(), kSize);
  }
}

TEST_F(FactsRangeTest, ServersThatAnswerOtherwiseStillGiveTheWholeFile) {
  struct TCase {
    const char* Name;
    Reply Answer;
    std::int64_t Size;
    std::size_t Requests;  // 0: not checked
  };
  const std::vector<TCase> cases = {
      // The whole resource fits in the asked range: the facts answer is the download.
      {"small", Reply().Size(5000), 5000, 1},
      // An empty resource has no byte 0: 416, then the facts without a range.
      {"empty", Reply().Size(0), 0, 0},
      // A server that ignores ranges answers 200 with everything; the file is fetched whole.
      {"ignores", Reply().Size(300 * 1024).IgnoreRange(), 300 * 1024, 0},
      // A server that sends shorter parts than asked.
      {"short", Reply().Size(300 * 1024).MaxPart(10 * 1000), 300 * 1024, 0},
      // Without Content-Length the body ends with the connection.
      {"unsized", Reply().Size(200 * 1024).IgnoreRange().Omit("Content-Length"), 200 * 1024, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Scripted().Reset();
    Configure();
    TclDownLoadItem* item = Download(Scripted().Url(std::string("/") + c.Name, c.Answer),
                                     std::string(c.Name) + ".bin", 3);
    ExpectExact(item, FileContent(c.Size));
    if (c.Requests > 0) EXPECT_EQ(Scripted().Requests().size(), c.Requests);
  }
}

TEST_F(FactsRangeTest, AStoppedDownloadResumesAndAChangedOneStartsOver) {
  constexpr std::int64_t kSize = 2 * 1024 * 1024;
  const std::string path = "/resume.bin";
  const std::string url = Scripted().Url(path, Reply().Size(kSize).Trickle(32 * 1024, 10));
  Configure(true);
  TclDownLoadItem* item = AddItem(url);
  item->SetLocalFile(InFolder("resume.bin"));
  ASSERT_NO_FATAL_FAILURE(StartAndStopAfter(item, 512 * 1024));
  const std::size_t before = Scripted().Requests().size();

  // A new process continues from the record: the facts request asks for the first bytes
  // again, and the data requests only for what the record does not hold.
  NewDownLoader();
  Configure(true);
  item = AddItem(url);
  item->SetLocalFile(InFolder("resume.bin"));
  ASSERT_TRUE(item->RestoreProgress());
  const std::int64_t restored = item->ResourceState()->Items(0)->BytesProceed();
  ASSERT_GT(restored, kFactsRange);
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSize)));
  const auto requests = Scripted().Requests();
  for (std::size_t i = before + 1; i < requests.size(); ++i) {
    EXPECT_GE(AskedRange(requests[i]).first, restored) << "request " << i;
  }

  // Another download stopped in its first data request, and then the server's version
  // changes (other content, 1000 bytes more): the next run's facts answer shows the new size
  // and the download starts over with the new version.
  const std::string changing = Scripted().Url(
      "/changing.bin", Reply().Size(kSize).Trickle(32 * 1024, 10).ChangeAfter(2, 1000));
  NewDownLoader();
  Configure(true);
  item = AddItem(changing);
  item->SetLocalFile(InFolder("changing.bin"));
  ASSERT_NO_FATAL_FAILURE(StartAndStopAfter(item, 2 * kFactsRange));
  NewDownLoader();
  Configure(true);
  item = AddItem(changing);
  item->SetLocalFile(InFolder("changing.bin"));
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(FileSha256Hex(item->LocalFile()),
            Sha256Hex(test_servers::ContentBytes(kSize + 1, 0, kSize + 1000)));
}

TEST_F(FactsRangeTest, AJobThatFindsItsRecordOnDiskTakesNoDataFromTheFactsAnswer) {
  // The record is looked for while the facts request is on its way. The request asks for
  // kFactsRange bytes, or for everything from byte 0 when its answer may go on as the first
  // range; either way the job continues from the record and fetches only what it lacks.
  constexpr std::int64_t kSize = 2 * 1024 * 1024;
  for (const bool answerAsRange : {false, true}) {
    SCOPED_TRACE(answerAsRange ? "answer as range" : "bounded facts range");
    const std::string name = answerAsRange ? "on-disk-answer.bin" : "on-disk.bin";
    const std::string url = Scripted().Url("/" + name, Reply().Size(kSize).Trickle(32 * 1024, 10));
    NewDownLoader();
    Configure(true);
    TclDownLoadItem* item = AddItem(url);
    item->SetLocalFile(InFolder(name));
    ASSERT_NO_FATAL_FAILURE(StartAndStopAfter(item, 512 * 1024));
    ASSERT_EQ(item->ResourceState()->Count(), 1);
    const std::int64_t held = item->ResourceState()->Items(0)->BytesProceed();
    const std::size_t before = Scripted().Requests().size();

    // A new process that only has the list: the job holds no ranges until it finds the record.
    NewDownLoader();
    Configure(true);
    FDownLoader->SetFactsAnswerAsRange(answerAsRange);
    std::int64_t lowestWritten = kSize;
    FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                          TclResourceInfo*, TclResourceStateItem* range,
                                          const char*, int size) {
      lowestWritten = std::min(lowestWritten, range->ResourcePos() + range->BytesProceed() - size);
    });
    item = AddItem(url);
    item->SetLocalFile(InFolder(name));
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSize)));
    const auto requests = Scripted().Requests();
    ASSERT_GT(requests.size(), before + 1);
    EXPECT_EQ(AskedRange(requests[before]).first, 0) << "the facts request";
    for (std::size_t i = before + 1; i < requests.size(); ++i) {
      EXPECT_GE(AskedRange(requests[i]).first, held) << "request " << i;
    }
    EXPECT_GE(lowestWritten, held) << "a byte the record holds was written again";
  }
}

}  // namespace
