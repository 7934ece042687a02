// Jobs across a slow or far link, against the scripted server: requests sized from the round
// trip, a slow connection's tail taken over by a fast one, a range refused for a long time
// taken over by the connections that work. Whatever happens, every byte is written once and
// the file is byte-exact.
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
using test_servers::Reply;
using test_servers::Scripted;
using test_servers::Sha256Hex;

class FarLinkTest : public DownloaderTest {
 protected:
  void Configure(bool AResume) {
    FDownLoader->SetSplitRanges(true);
    FDownLoader->SetRetryRefusedRanges(true);
    FDownLoader->SetResumeDownloads(AResume);
    FDownLoader->SetRangeRequestSize(256 * 1024);
    FDownLoader->SetRequestRoundTrips(32);
    FDownLoader->SetOnDataItemProceed([this](TclMultiInternetControl*, TclInternetItem*,
                                             TclResourceInfo*, TclResourceStateItem* range,
                                             const char*, int size) {
      ASSERT_NE(range, nullptr);
      FWritten.Record(range, size);
    });
  }

  // The job's file is the resource, and the data events wrote each byte exactly once.
  void ExpectExact(const TclDownLoadItem* AItem, std::int64_t ASize) {
    EXPECT_EQ(AItem->LastStatus(), psSuccess) << ErrorText(AItem);
    EXPECT_EQ(FileSha256Hex(AItem->LocalFile()), Sha256Hex(FileContent(ASize)));
    EXPECT_EQ(FWritten.ExactEnd(), ASize) << "a gap in the data events";
  }

  // Whether a range of AItem's, other than the one that starts at AExcept, holds all its bytes
  // (called from the data events).
  static bool AnyRangeComplete(const TclDownLoadItem* AItem, std::int64_t AExcept = -1) {
    const TclResourceStateList* ranges = AItem->ResourceState();
    for (int i = 0; i < ranges->Count(); ++i) {
      const TclResourceStateItem* range = ranges->Items(i);
      if (range->ResourcePos() != AExcept && range->BytesToProceed() > 0 &&
          range->BytesProceed() >= range->BytesToProceed()) {
        return true;
      }
    }
    return false;
  }

  // The bytes each data event wrote, as [start, end) in the resource.
  manager_test::TWrittenBytes FWritten;
};

TEST_F(FarLinkTest, AStopInTheMiddleOfARequestSizedFromTheRoundTripResumesExactly) {
  constexpr std::int64_t kSize = 2 * 1024 * 1024;
  // Every answer waits 30 ms (a far server); the body comes at about 1.6 MB/s.
  const std::string url =
      Scripted().Url("/far.bin", Reply().Size(kSize).Wait(30).Trickle(32 * 1024, 20));
  Configure(true);
  TclDownLoadItem* item = AddItem(url);
  item->SetLocalFile(InFolder("far.bin"));
  item->Start(true);
  // Stopped once the second request has brought some of its bytes.
  ASSERT_TRUE(ServeUntil([&] {
    const TclResourceStateList* ranges = item->ResourceState();
    return ranges->Count() > 0 && ranges->Items(0)->BytesProceed() > 256 * 1024 + 64 * 1024;
  }));
  item->Stop();
  ASSERT_TRUE(ServeUntil([&] { return !item->IsBusy(); }));
  ASSERT_EQ(item->LastStatus(), psTerminated);
  const std::int64_t held = item->ResourceState()->Items(0)->BytesProceed();

  // The stop came inside the last request: it asked for bytes the job does not hold yet.
  const auto requests = Scripted().Requests();
  ASSERT_FALSE(requests.empty());
  const auto [first, last] = AskedRange(requests.back());
  EXPECT_LT(first, held);
  EXPECT_GT(last + 1, held);

  NewDownLoader();
  Configure(true);
  item = AddItem(url);
  item->SetLocalFile(InFolder("far.bin"));
  ASSERT_TRUE(item->RestoreProgress());
  // The record may lag the data, never lead it.
  const std::int64_t restored = item->ResourceState()->Items(0)->BytesProceed();
  EXPECT_LE(restored, held);
  item->Start(false);
  ExpectExact(item, kSize);
  // The new run asked only for what the record did not hold.
  const auto resumed = Scripted().Requests();
  ASSERT_GT(resumed.size(), requests.size());
  for (std::size_t i = requests.size(); i < resumed.size(); ++i) {
    const auto asked = AskedRange(resumed[i]);
    if (asked.first >= 0) {
      EXPECT_GE(asked.first, restored) << "request " << i;
    }
  }
}

TEST_F(FarLinkTest, ARangeRefusedForAVeryLongTimeIsTakenOverByTheConnectionsThatWork) {
  constexpr std::int64_t kSize = 3 * 1024 * 1024;
  constexpr std::int64_t kRefused = kSize / 3;  // the second of three ranges
  // The server refuses the second range's first request and asks it to wait for 10^9 s.
  const std::string url =
      Scripted().Url("/refused.bin", Reply().Size(kSize).Header("Retry-After", "1000000000")) +
      "&busyat=" + std::to_string(kRefused) + ":1";
  Configure(false);
  FDownLoader->SetTakeOverRefusedRanges(true);
  TclDownLoadItem* item = AddItem(url, 3);
  item->SetLocalFile(InFolder("refused.bin"));
  item->Start(false);
  ExpectExact(item, kSize);
  EXPECT_TRUE(FErrors.empty()) << ErrorText(item);
  // The range was refused once, then asked for again and served.
  int asked = 0;
  for (const auto& request : Scripted().Requests()) asked += AskedRange(request).first == kRefused;
  EXPECT_EQ(asked, 2);
}

TEST_F(FarLinkTest, ASlowConnectionGivesItsRestToAFastOne) {
  constexpr std::int64_t kSize = 4 * 1024 * 1024;
  // Every connection sends about 1.6 MB/s, but the one that asks for the first range sends
  // 40 KB/s (it would need over 25 s for its quarter of the file).
  const std::string url =
      Scripted().Url("/tail.bin", Reply().Size(kSize).Trickle(32 * 1024, 20)) + "&slow=0:4096:100";
  Configure(false);
  FDownLoader->SetRangeRequestSize(0);
  FDownLoader->SetTakeOverSlowRanges(true);
  TclDownLoadItem* item = AddItem(url, 4);
  item->SetLocalFile(InFolder("tail.bin"));
  item->Start(false);
  ExpectExact(item, kSize);
  EXPECT_TRUE(FErrors.empty()) << ErrorText(item);
  // The first range ends where the slow connection stopped: far short of a split's half.
  const TclResourceStateList* ranges = item->ResourceState();
  ASSERT_GT(ranges->Count(), 4);
  EXPECT_EQ(ranges->Items(0)->ResourcePos(), 0);
  EXPECT_LT(ranges->Items(0)->BytesToProceed(), kSize / 4 / 4);
}

// Three ranges at about 800 KB/s each; the connection that asks for the first range sends
// 40 KB/s. The fast ranges need over two seconds: the slow one's rest moves while they run.
constexpr std::int64_t kSlowJobSize = 6 * 1024 * 1024;

std::string SlowJobUrl(const std::string& AName) {
  return Scripted().Url("/" + AName, Reply().Size(kSlowJobSize).Trickle(32 * 1024, 40)) +
         "&slow=0:4096:100";
}

TEST_F(FarLinkTest, ASlowConnectionGivesItsRestToANewOneWhileTheOthersStillRun) {
  Configure(false);
  FDownLoader->SetRangeRequestSize(0);
  FDownLoader->SetTakeOverSlowRanges(true);
  TclDownLoadItem* item = AddItem(SlowJobUrl("slowtail.bin"), 3);
  item->SetLocalFile(InFolder("slowtail.bin"));
  // Whether a fast range was complete when the job first ran more ranges than threads (the
  // slow one is, once its rest has moved).
  int completeAtTakeOver = -1;
  FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo*, TclResourceStateItem* range, const char*,
                                        int size) {
    ASSERT_NE(range, nullptr);
    FWritten.Record(range, size);
    if (completeAtTakeOver < 0 && item->ResourceState()->Count() > 3) {
      completeAtTakeOver = AnyRangeComplete(item, 0);
    }
  });
  item->Start(false);
  ExpectExact(item, kSlowJobSize);
  EXPECT_TRUE(FErrors.empty()) << ErrorText(item);
  EXPECT_EQ(completeAtTakeOver, 0);
  // The first range ends where the slow connection stopped, far short of its third.
  const TclResourceStateList* ranges = item->ResourceState();
  EXPECT_EQ(ranges->Items(0)->ResourcePos(), 0);
  EXPECT_LT(ranges->Items(0)->BytesToProceed(), kSlowJobSize / 3 / 4);
}

// The slow range's rest moves to a new connection while the others run; when they end, they
// share what the new one still has to fetch instead of leaving it to carry the tail alone,
// also with blocks as large as the command line's (a split part may be smaller than a block).
TEST_F(FarLinkTest, TheRangesThatEndShareTheRestOfATakenOverRange) {
  for (const std::int64_t requestSize : {std::int64_t{0}, std::int64_t{1024 * 1024}}) {
    SCOPED_TRACE(requestSize);
    NewDownLoader();
    FWritten.Clear();
    Configure(false);
    FDownLoader->SetBatchSize(1024 * 1024);
    FDownLoader->SetRangeRequestSize(requestSize);
    FDownLoader->SetTakeOverSlowRanges(true);
    const std::string name = "sharetail" + std::to_string(requestSize) + ".bin";
    TclDownLoadItem* item = AddItem(SlowJobUrl(name), 3);
    item->SetLocalFile(InFolder(name));
    // Where the slow range's rest began when it moved (the first range ends there).
    std::int64_t restStart = -1;
    FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                          TclResourceInfo*, TclResourceStateItem* range,
                                          const char*, int size) {
      ASSERT_NE(range, nullptr);
      FWritten.Record(range, size);
      const TclResourceStateList* ranges = item->ResourceState();
      if (restStart < 0 && ranges->Count() > 3) restStart = ranges->Items(0)->BytesToProceed();
    });
    item->Start(false);
    ExpectExact(item, kSlowJobSize);
    EXPECT_TRUE(FErrors.empty()) << ErrorText(item);
    ASSERT_GT(restStart, 0);
    ASSERT_LT(restStart, kSlowJobSize / 3 / 4);
    // The moved rest was cut again for the connections that ended: another range begins
    // inside it.
    const TclResourceStateList* ranges = item->ResourceState();
    int inRest = 0;
    for (int i = 0; i < ranges->Count(); ++i) {
      const std::int64_t pos = ranges->Items(i)->ResourcePos();
      inRest += pos > restStart && pos < kSlowJobSize / 3;
    }
    EXPECT_GT(inRest, 0) << ranges->Count() << " ranges";
  }
}

TEST_F(FarLinkTest, AStopJustAfterASlowRestMovedResumesWithoutFetchingAHeldByteAgain) {
  Configure(true);
  FDownLoader->SetRangeRequestSize(0);
  FDownLoader->SetTakeOverSlowRanges(true);
  const std::string url = SlowJobUrl("slowstop.bin");
  TclDownLoadItem* item = AddItem(url, 3);
  item->SetLocalFile(InFolder("slowstop.bin"));
  item->Start(true);
  // Stopped while the taken-over rest and the other ranges are under way.
  ASSERT_TRUE(ServeUntil([&] {
    const TclResourceStateList* ranges = item->ResourceState();
    return ranges->Count() > 3 && ranges->Items(1)->BytesProceed() > 0;
  }));
  item->Stop();
  ASSERT_TRUE(ServeUntil([&] { return !item->IsBusy(); }));
  ASSERT_EQ(item->LastStatus(), psTerminated);
  // No byte was written twice before the stop.
  FWritten.ExactEnd();
  std::vector<std::pair<std::int64_t, std::int64_t>> held;
  const TclResourceStateList* ranges = item->ResourceState();
  for (int i = 0; i < ranges->Count(); ++i) {
    const TclResourceStateItem* range = ranges->Items(i);
    held.emplace_back(range->ResourcePos(), range->ResourcePos() + range->BytesProceed());
  }
  const std::size_t asked = Scripted().Requests().size();

  NewDownLoader();
  Configure(true);
  FWritten.Clear();
  item = AddItem(url, 3);
  item->SetLocalFile(InFolder("slowstop.bin"));
  ASSERT_TRUE(item->RestoreProgress());
  // The record keeps the cut: its ranges lie end to end and hold no more than the job did.
  const TclResourceStateList* restored = item->ResourceState();
  ASSERT_EQ(restored->Count(), static_cast<int>(held.size()));
  std::int64_t next = 0;
  for (int i = 0; i < restored->Count(); ++i) {
    const TclResourceStateItem* range = restored->Items(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(range->ResourcePos(), next);
    EXPECT_LE(range->ResourcePos() + range->BytesProceed(), held[i].second);
    next = range->ResourcePos() + range->BytesToProceed();
    held[i].second = range->ResourcePos() + range->BytesProceed();
  }
  EXPECT_EQ(next, kSlowJobSize);
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSlowJobSize)));
  // The new run asked for no byte the record held.
  const auto requests = Scripted().Requests();
  for (std::size_t i = asked; i < requests.size(); ++i) {
    const auto [first, last] = AskedRange(requests[i]);
    if (first < 0) continue;
    for (const auto& [start, end] : held) {
      EXPECT_FALSE(first < end && last >= start) << "request " << i << " asked " << first << "-"
                                                 << last << " of held " << start << "-" << end;
    }
  }
}

TEST_F(FarLinkTest, ARangeRefusedForLongGetsANewConnectionWhileTheOthersStillRun) {
  constexpr std::int64_t kSize = 3 * 1024 * 1024;
  constexpr std::int64_t kRefused = kSize / 3;
  // The other two ranges take over a second at about 800 KB/s each.
  struct TCase {
    int Refusals;
    int Asked;  // how often the refused range is asked for in all
  };
  // Refused once: the new connection is served. Refused twice: the second refusal is not
  // answered with a third connection at once; a range that ends well takes it over.
  for (const TCase c : {TCase{1, 2}, TCase{2, 3}}) {
    SCOPED_TRACE(c.Refusals);
    NewDownLoader();
    FWritten.Clear();
    const std::string url =
        Scripted().Url(
            "/refusedrun" + std::to_string(c.Refusals) + ".bin",
            Reply().Size(kSize).Trickle(32 * 1024, 40).Header("Retry-After", "1000000000")) +
        "&busyat=" + std::to_string(kRefused) + ":" + std::to_string(c.Refusals);
    Configure(false);
    FDownLoader->SetTakeOverRefusedRanges(true);
    TclDownLoadItem* item = AddItem(url, 3);
    item->SetLocalFile(InFolder("refusedrun.bin"));
    int completeAtRetake = -1;
    FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                          TclResourceInfo*, TclResourceStateItem* range,
                                          const char*, int size) {
      ASSERT_NE(range, nullptr);
      FWritten.Record(range, size);
      if (completeAtRetake < 0 && range->ResourcePos() == kRefused) {
        completeAtRetake = AnyRangeComplete(item);
      }
    });
    const std::size_t before = Scripted().Requests().size();
    item->Start(false);
    ExpectExact(item, kSize);
    EXPECT_TRUE(FErrors.empty()) << ErrorText(item);
    const auto requests = Scripted().Requests();
    int asked = 0;
    for (std::size_t i = before; i < requests.size(); ++i) {
      asked += AskedRange(requests[i]).first == kRefused;
    }
    EXPECT_EQ(asked, c.Asked);
    if (c.Refusals == 1) {
      EXPECT_EQ(completeAtRetake, 0);
    }
  }
}

}  // namespace
