// Continuing a download: a Stop and a new Start in the same run or a new process, when the
// held data may be continued and when not, and which partial files are left behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "manager_fixture.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::FileExists;
using manager_test::FileSize;
using manager_test::ServeUntil;
using test_servers::ContentBytes;
using test_servers::FileContent;
using test_servers::FileSha256Hex;
using test_servers::Nginx;
using test_servers::ReadWholeFile;
using test_servers::Reply;
using test_servers::Scripted;
using test_servers::Sha256Hex;

constexpr std::uint64_t kSize = 1 << 20;
constexpr int kRanges = 4;

struct RangedRequest {
  std::int64_t first;
  std::int64_t bytes;
};

// The ranged GET requests nginx logged for the path, in log order. A line reads
//   GET URI STATUS bytes=N range="bytes=FIRST-LAST" ...
std::vector<RangedRequest> RangedRequests(const std::string& path) {
  std::vector<RangedRequest> result;
  std::istringstream log(Nginx().AccessLog());
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    std::string method, uri, status, bytes, range;
    fields >> method >> uri >> status >> bytes >> range;
    const std::string rangePrefix = "range=\"bytes=";
    if (method != "GET" || uri != path || bytes.rfind("bytes=", 0) != 0 ||
        range.rfind(rangePrefix, 0) != 0) {
      continue;
    }
    result.push_back({std::stoll(range.substr(rangePrefix.size())), std::stoll(bytes.substr(6))});
  }
  return result;
}

class ResumeTest : public DownloaderTest {
 protected:
  // Starts the item and stops it from its data event once `stopAfter` bytes are in; returns
  // when its process has closed.
  void StartAndStop(TclDownLoadItem* item, std::int64_t stopAfter) {
    FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                          TclResourceInfo*, TclResourceStateItem*, const char*,
                                          int) {
      if (item->ResourceState()->BytesProceed() >= stopAfter) item->Stop();
    });
    item->Start(false);
    FDownLoader->SetOnDataItemProceed(nullptr);
    ASSERT_EQ(item->LastStatus(), psTerminated) << ErrorText(item);
    ASSERT_EQ(item->ResourceState()->Count(), kRanges);
    ASSERT_LT(item->ResourceState()->BytesProceed(), static_cast<std::int64_t>(kSize));
  }

  // Waits until nginx has logged `count` ranged requests for the path.
  std::vector<RangedRequest> WaitForRequests(const std::string& path, std::size_t count) {
    std::vector<RangedRequest> requests;
    ServeUntil(
        [&] {
          requests = RangedRequests(path);
          return requests.size() >= count;
        },
        std::chrono::seconds(30));
    return requests;
  }

  std::string SlowPath(const std::string& name) {
    return Nginx().AddFile(name, kSize).replace(0, 7, "/slow/") + "?rate=131072";
  }
};

TEST_F(ResumeTest, SecondStartFetchesOnlyTheMissingBytes) {
  const std::string path = SlowPath("resume.bin");
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl(path), kRanges);
  item->SetLocalFile(InFolder("resume.bin"));
  const std::size_t earlier = RangedRequests(path).size();
  StartAndStop(item, 100000);
  const std::int64_t held = item->ResourceState()->BytesProceed();
  std::vector<std::int64_t> resumeAt;
  for (int i = 0; i < kRanges; ++i) {
    const TclResourceStateItem* range = item->ResourceState()->Items(i);
    resumeAt.push_back(range->ResourcePos() + range->BytesProceed());
  }
  // Every run of the test adds its requests to the log.
  const std::size_t firstRound = WaitForRequests(path, earlier + kRanges).size();
  EXPECT_EQ(FileSize(item->PartialFile()), static_cast<std::int64_t>(kSize));
  EXPECT_EQ(FileSize(item->LocalFile()), -1);

  item->Start(false);
  ASSERT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSize)));
  EXPECT_EQ(FileSize(item->PartialFile()), -1);

  const auto requests = WaitForRequests(path, firstRound + kRanges);
  ASSERT_EQ(requests.size(), firstRound + kRanges);
  std::int64_t fetched = 0;
  std::vector<std::int64_t> starts;
  for (std::size_t i = firstRound; i < requests.size(); ++i) {
    fetched += requests[i].bytes;
    starts.push_back(requests[i].first);
  }
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, resumeAt);
  // A range request may be answered with one byte past the range, which is not used.
  EXPECT_GE(fetched, static_cast<std::int64_t>(kSize) - held);
  EXPECT_LE(fetched, static_cast<std::int64_t>(kSize) - held + kRanges);
}

TEST_F(ResumeTest, ChangedUrlStartsOver) {
  const std::string path = SlowPath("moved.bin");
  const std::string otherPath = SlowPath("moved-copy.bin");  // the same content
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl(path), kRanges);
  item->SetLocalFile(InFolder("moved.bin"));
  StartAndStop(item, 100000);

  item->SetURL(Nginx().HttpUrl(otherPath));
  item->SetLocalFile(InFolder("moved.bin"));
  EXPECT_EQ(item->ResourceState()->Count(), 0);
  const std::size_t earlier = RangedRequests(otherPath).size();  // of repeated runs
  item->Start(false);
  ASSERT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSize)));
  const auto requests = WaitForRequests(otherPath, earlier + kRanges);
  ASSERT_EQ(requests.size(), earlier + kRanges);
  std::int64_t fetched = 0;
  for (std::size_t i = earlier; i < requests.size(); ++i) fetched += requests[i].bytes;
  EXPECT_GE(fetched, static_cast<std::int64_t>(kSize));
  EXPECT_LE(fetched, static_cast<std::int64_t>(kSize) + kRanges);
}

TEST_F(ResumeTest, ChangedServerSizeStartsOver) {
  const std::string path = SlowPath("grown.bin");
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl(path), kRanges);
  item->SetLocalFile(InFolder("grown.bin"));
  StartAndStop(item, 100000);

  const std::uint64_t newSize = kSize + 5000;
  Nginx().AddFile("grown.bin", newSize);
  item->Start(false);
  ASSERT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(item->ResourceState()->ResourceSize(), static_cast<std::int64_t>(newSize));
  EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(newSize)));
}

}  // namespace

namespace {

// A new process of the program is a new downloader with the same job: only ResumeDownloads
// lets it continue from the partial file, and then it fetches only what is missing.
TEST_F(ResumeTest, ANewDownloaderContinuesOnlyWithResumeDownloads) {
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume on" : "resume off");
    const std::string name = resume ? "restart-on.bin" : "restart-off.bin";
    const std::string path = SlowPath(name);
    const std::string url = Nginx().HttpUrl(path);
    FDownLoader->SetResumeDownloads(resume);
    TclDownLoadItem* item = AddItem(url, kRanges);
    item->SetLocalFile(InFolder(name));
    StartAndStop(item, 100000);
    const std::int64_t held = item->ResourceState()->BytesProceed();
    EXPECT_EQ(FileExists(item->ResumeRecordFile()), resume);
    const std::size_t firstRound = WaitForRequests(path, kRanges).size();

    FDownLoader = std::make_unique<TclMultiDownLoader>(nullptr);
    FDownLoader->SetLocalFolder(Folder());
    FDownLoader->SetResumeDownloads(resume);
    item = AddItem(url, kRanges);
    item->SetLocalFile(InFolder(name));
    // The window shows the restored progress before the job starts again.
    EXPECT_EQ(item->RestoreProgress(), resume);
    EXPECT_EQ(item->ResourceState()->BytesProceed(), resume ? held : 0);
    item->Start(false);
    ASSERT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSize)));
    EXPECT_FALSE(FileExists(item->PartialFile()));
    EXPECT_FALSE(FileExists(item->ResumeRecordFile()));

    const auto requests = WaitForRequests(path, firstRound + kRanges);
    std::int64_t fetched = 0;
    for (std::size_t i = firstRound; i < requests.size(); ++i) fetched += requests[i].bytes;
    if (resume) {
      EXPECT_LE(fetched, static_cast<std::int64_t>(kSize) - held + kRanges);
    } else {
      EXPECT_GE(fetched, static_cast<std::int64_t>(kSize));
    }
  }
}

TEST_F(ResumeTest, ASecondDownloadOfTheSameTargetIsRefusedWhileTheFirstRuns) {
  const std::string url = Nginx().HttpUrl(SlowPath("twice.bin"));
  TclDownLoadItem* first = AddItem(url, 2);
  TclDownLoadItem* second = AddItem(url, 2);
  first->SetLocalFile(InFolder("twice.bin"));
  second->SetLocalFile(InFolder("twice.bin"));
  first->Start(true);
  ASSERT_TRUE(ServeUntil([&] { return first->ResourceState()->BytesProceed() > 0; }));
  second->Start(false);
  EXPECT_EQ(second->LastStatus(), psFailed);
  EXPECT_NE(ErrorText(second).find("another download"), std::string::npos) << ErrorText(second);
  ASSERT_TRUE(ServeUntil([&] { return !first->IsBusy(); }));
  EXPECT_EQ(first->LastStatus(), psSuccess) << ErrorText(first);
  EXPECT_EQ(FileSha256Hex(first->LocalFile()), Sha256Hex(FileContent(kSize)));
}

}  // namespace

namespace {

// A server without validators whose file changed between two runs, the size the same: the
// second run cannot tell the versions apart, so it fetches the new one whole instead of
// appending it to the old one's first bytes. The partial file nothing can continue from is
// not left behind.
TEST_F(ResumeTest, AResourceWithoutValidatorsIsNeverResumed) {
  constexpr std::uint64_t size = 300000;
  // The first run's two requests (facts, range) see the first version, later ones the second.
  const std::string url = Scripted().Url(
      "/plain.bin",
      Reply().Size(size).ChangeAfter(2).Omit("ETag").Omit("Last-Modified").Trickle(16384, 10));
  FDownLoader->SetResumeDownloads(true);
  TclDownLoadItem* item = AddItem(url, 1);
  item->SetLocalFile(InFolder("plain.bin"));
  FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo*, TclResourceStateItem*, const char*, int) {
    if (item->ResourceState()->BytesProceed() >= 50000) item->Stop();
  });
  item->Start(false);
  FDownLoader->SetOnDataItemProceed(nullptr);
  ASSERT_EQ(item->LastStatus(), psTerminated) << ErrorText(item);
  ASSERT_EQ(Scripted().Requests().size(), 2u);
  EXPECT_FALSE(FileExists(item->PartialFile()));
  EXPECT_FALSE(FileExists(item->ResumeRecordFile()));

  // A new process of the program starts the job again.
  NewDownLoader();
  FDownLoader->SetResumeDownloads(true);
  item = AddItem(url, 1);
  item->SetLocalFile(InFolder("plain.bin"));
  EXPECT_FALSE(item->RestoreProgress());
  item->Start(false);
  ASSERT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(ReadWholeFile(item->LocalFile()), ContentBytes(size + 1, 0, size));
}

}  // namespace

namespace {

// A file of the user's named NAME.part (no record of this download beside it) and a hard link
// there to a file elsewhere are left as they are: the download's partial file takes the next
// free name, its record names it, and a new process continues from it.
TEST_F(ResumeTest, ANamePartThatIsNotThisDownloadsIsLeftAlone) {
  test_servers::TempFolder elsewhere;
  const std::string outside = elsewhere.Sub("outside.bin");
  for (const bool hardLink : {false, true}) {
    SCOPED_TRACE(hardLink ? "a hard link" : "a user's file");
    const std::string name = hardLink ? "linked.bin" : "users.bin";
    const std::string url = Nginx().HttpUrl(SlowPath(name));
    const std::string users = InFolder(name) + ".part";
    test_servers::WriteTextFile(hardLink ? outside : users, "the user's own data");
    if (hardLink) ASSERT_EQ(::link(outside.c_str(), users.c_str()), 0);
    NewDownLoader();
    FDownLoader->SetResumeDownloads(true);
    TclDownLoadItem* item = AddItem(url, kRanges);
    item->SetLocalFile(InFolder(name));
    StartAndStop(item, 100000);
    EXPECT_EQ(item->PartialFile(), InFolder(name) + ".1.part");
    EXPECT_TRUE(FileExists(item->ResumeRecordFile()));

    NewDownLoader();
    FDownLoader->SetResumeDownloads(true);
    item = AddItem(url, kRanges);
    item->SetLocalFile(InFolder(name));
    ASSERT_TRUE(item->RestoreProgress());
    EXPECT_GT(item->ResourceState()->BytesProceed(), 0);
    item->Start(false);
    ASSERT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(kSize)));
    EXPECT_FALSE(FileExists(InFolder(name) + ".1.part"));
    EXPECT_EQ(ReadWholeFile(users), "the user's own data");
  }
}

}  // namespace

namespace {

// A disk that cannot take the file fails the job at its start; no empty partial file stays.
// The process's file size limit stands in for a full disk (reserving the space fails alike).
TEST_F(ResumeTest, AJobThatCannotReserveItsFileLeavesNothingBehind) {
  const std::string url = Nginx().HttpUrl(SlowPath("nospace.bin"));
  FDownLoader->SetResumeDownloads(true);
  TclDownLoadItem* item = AddItem(url, kRanges);
  item->SetLocalFile(InFolder("nospace.bin"));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  item->Start(false);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(item->LastStatus(), psFailed);
  EXPECT_FALSE(FileExists(InFolder("nospace.bin.part")));
  EXPECT_FALSE(FileExists(InFolder("nospace.bin.part.resume")));
  EXPECT_FALSE(FileExists(item->LocalFile()));
}

}  // namespace
