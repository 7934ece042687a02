// A download whose facts answer goes on as the first range's data (FactsAnswerAsRange): the
// facts request asks for everything from byte 0, and no later request asks again for the
// bytes that answer brought; the other ranges go out on connections opened with the facts
// request's. Files stay byte-exact with every byte written once, with one range or several,
// and a stopped download resumes, from restored progress or from its record.
#include <algorithm>
#include <cstdio>
#include <filesystem>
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

class FactsAnswerRangeTest : public DownloaderTest {
 protected:
  void Configure(bool AResume = false) {
    FDownLoader->SetFactsRangeSize(64 * 1024);
    FDownLoader->SetFactsAnswerAsRange(true);
    // As both front ends run it: the other ranges' connections are opened with the facts
    // request's, and each range's first request goes out on one of them.
    FDownLoader->SetOpenConnectionsAhead(true);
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

  // Runs AItem until more than ABytes of its first range are in, then stops it.
  void StopAfter(TclDownLoadItem* AItem, std::int64_t ABytes) {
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

TEST_F(FactsAnswerRangeTest, TheFactsAnswerCarriesTheFirstRangesData) {
  constexpr std::int64_t kSize = 3 * 1024 * 1024 + 123;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Scripted().Reset();
    Configure();
    FDownLoader->SetVerifyDigests(true);
    TclDownLoadItem* item = AddItem(Scripted().Url("/whole.bin", Reply().Size(kSize)), threads);
    item->SetLocalFile(InFolder("whole.bin"));
    item->Start(false);
    ExpectExact(item, FileContent(kSize));
    const auto requests = Scripted().Requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(AskedRange(requests[0]), std::make_pair(std::int64_t{0}, std::int64_t{-1}));
    // No later request asks for byte 0: the range from there was read from the facts answer.
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_GT(AskedRange(requests[i]).first, 0) << "request " << i;
    }
    // One range is the facts answer alone.
    if (threads == 1) EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(item->ResourceInfo()->Size(), kSize);
  }
}

// A resource no larger than the facts range is finished from the facts answer alone: one
// request, no ranges, and no resume record written for a download that is complete once the
// facts are in.
TEST_F(FactsAnswerRangeTest, ASmallResourceIsFinishedFromTheFactsAnswerWithoutARecord) {
  constexpr std::int64_t kSize = 20000;
  Scripted().Reset();
  Configure(true);
  TclDownLoadItem* item = AddItem(Scripted().Url("/small20k.bin", Reply().Size(kSize)), 4);
  item->SetLocalFile(InFolder("small20k.bin"));
  int records = 0;
  FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo*, TclResourceStateItem* range, const char*,
                                        int size) {
    ASSERT_NE(range, nullptr);
    FWritten.Record(range, size);
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      records += entry.path().extension() == ".resume";
    }
  });
  item->Start(false);
  ExpectExact(item, FileContent(kSize));
  EXPECT_EQ(records, 0);
  EXPECT_EQ(Scripted().Requests().size(), 1u);
}

TEST_F(FactsAnswerRangeTest, SeveralRangesFromTheStaticServerAreByteExact) {
  constexpr std::int64_t kSize = 5 * 1024 * 1024 + 7;
  const std::string path = test_servers::Nginx().AddFile("answer_range.bin", kSize);
  Configure();
  TclDownLoadItem* item = AddItem(test_servers::Nginx().HttpUrl(path), 4);
  item->SetLocalFile(InFolder("answer_range.bin"));
  item->Start(false);
  ExpectExact(item, FileContent(kSize));
}

TEST_F(FactsAnswerRangeTest, ServersThatAnswerOtherwiseStillGiveTheWholeFile) {
  struct TCase {
    const char* Name;
    Reply Answer;
    std::int64_t Size;
  };
  const std::vector<TCase> cases = {
      {"small", Reply().Size(5000), 5000},
      {"empty", Reply().Size(0), 0},
      {"ignores", Reply().Size(300 * 1024).IgnoreRange(), 300 * 1024},
      {"short", Reply().Size(700 * 1024).MaxPart(10 * 1000), 700 * 1024},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Scripted().Reset();
    Configure();
    TclDownLoadItem* item = AddItem(Scripted().Url(std::string("/") + c.Name, c.Answer), 3);
    item->SetLocalFile(InFolder(std::string(c.Name) + ".bin"));
    item->Start(false);
    ExpectExact(item, FileContent(c.Size));
  }
}

TEST_F(FactsAnswerRangeTest, AStopInTheFirstRangeResumes) {
  constexpr std::int64_t kSize = 2 * 1024 * 1024;
  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restored progress" : "record found at start");
    Scripted().Reset();
    const std::string name = restore ? "restored.bin" : "record.bin";
    const std::string url = Scripted().Url("/" + name, Reply().Size(kSize).Trickle(32 * 1024, 10));
    NewDownLoader();
    Configure(true);
    TclDownLoadItem* item = AddItem(url, 2);
    item->SetLocalFile(InFolder(name));
    item->Start(true);
    StopAfter(item, 256 * 1024);
    const std::size_t before = Scripted().Requests().size();

    // A new process continues: the data requests ask only for what the record lacks.
    NewDownLoader();
    Configure(true);
    item = AddItem(url, 2);
    item->SetLocalFile(InFolder(name));
    if (restore) ASSERT_TRUE(item->RestoreProgress());
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSize)));
    const auto requests = Scripted().Requests();
    ASSERT_GT(requests.size(), before + 1);
    for (std::size_t i = before + 1; i < requests.size(); ++i) {
      EXPECT_GT(AskedRange(requests[i]).first, 256 * 1024) << "request " << i;
    }
  }
}

}  // namespace
