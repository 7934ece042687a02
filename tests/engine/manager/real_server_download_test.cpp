// End-to-end downloads against the real test servers; every result is compared with the
// served content by SHA-256.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <set>
#include <sstream>

#include "engine/wininet/internet_connection.h"
#include "manager_fixture.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::FileExists;
using manager_test::FileSize;
using manager_test::ServeUntil;
using test_servers::FileContent;
using test_servers::FileSha256Hex;
using test_servers::Ftp;
using test_servers::Nginx;
using test_servers::Proxy;
using test_servers::Reply;
using test_servers::Scripted;
using test_servers::Sha256Hex;

class DownloadTest : public DownloaderTest {
 protected:
  // Downloads synchronously and checks the file against FileContent(size).
  void ExpectDownloaded(TclDownLoadItem* item, std::uint64_t size) {
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    ASSERT_TRUE(FileExists(item->LocalFile())) << item->LocalFile();
    EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(size)));
    EXPECT_EQ(item->ResourceState()->BytesProceed(), static_cast<std::int64_t>(size));
  }
};

TEST_F(DownloadTest, HttpInOneFiveAndTenRanges) {
  const std::uint64_t size = test_servers::NginxServer::kBigFileSize;
  for (int threads : {1, 5, 10}) {
    SCOPED_TRACE(threads);
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f" + std::to_string(size)), threads);
    item->SetLocalFile(InFolder("ranges" + std::to_string(threads)));
    ExpectDownloaded(item, size);
    EXPECT_EQ(item->ResourceState()->Count(), threads);
    // The preliminary request is shown as running, never as finished.
    const auto statuses = StatusesOf(item);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), psProcess);
    EXPECT_EQ(statuses.back(), psSuccess);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), psSuccess), 1);
  }
}

TEST_F(DownloadTest, SmallResourceGetsNoMoreRangesThanBlocks) {
  FDownLoader->SetBatchSize(8192);
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/" + std::string("f20000")), 5);
  ExpectDownloaded(item, 20000);
  EXPECT_EQ(item->ResourceState()->Count(), 2);  // 20000 div 8192
}

TEST_F(DownloadTest, Https) {
  TclDownLoadItem* item = AddItem(Nginx().HttpsUrl("/files/f20000"), 3);
  ExpectDownloaded(item, 20000);
}

TEST_F(DownloadTest, FtpPassiveAndActive) {
  const std::string path = Ftp().AddFile("ftp-file.bin", 300000);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    const std::size_t logStart = Ftp().Log().size();
    FDownLoader->SetPassiveFTPMode(passive);
    TclDownLoadItem* item = AddItem(Ftp().Url(path), 5);
    item->SetLocalFile(InFolder(passive ? "passive.bin" : "active.bin"));
    ExpectDownloaded(item, 300000);
    EXPECT_EQ(item->ResourceState()->Count(), 1);  // FTP gives no byte ranges
    const std::string log = Ftp().Log().substr(logStart);
    const bool sawPassive =
        log.find("<- EPSV") != std::string::npos || log.find("<- PASV") != std::string::npos;
    const bool sawActive =
        log.find("<- EPRT") != std::string::npos || log.find("<- PORT") != std::string::npos;
    EXPECT_EQ(sawPassive, passive) << log;
    EXPECT_EQ(sawActive, !passive) << log;
  }
}

TEST_F(DownloadTest, ThroughTheAuthenticatingProxy) {
  TclHttpProxySettings proxy;
  proxy.SetServer("127.0.0.1");
  proxy.SetPort(Proxy().Port());
  proxy.SetUserName(test_servers::ProxyServer::kUser);
  proxy.SetPassword(test_servers::ProxyServer::kPassword);
  proxy.SetAuthenticationType(atBasic);
  FDownLoader->SetHttpProxySettings(&proxy);
  const std::string url = Nginx().HttpUrl("/files/f20000");
  TclDownLoadItem* item = AddItem(url, 2);
  ExpectDownloaded(item, 20000);
  const auto lines = Proxy().RequestLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.find("GET " + url) == 0; }));
}

TEST_F(DownloadTest, BasicAuthenticationFromTheUrlOrTheItem) {
  const std::string url = Nginx().HttpUrl("/auth/f20000");
  TclDownLoadItem* fromItem = AddItem(url, 2);
  fromItem->SetLocalFile(InFolder("item-login"));
  fromItem->SetUserName(test_servers::NginxServer::kUser);
  fromItem->SetPassword(test_servers::NginxServer::kPassword);
  ExpectDownloaded(fromItem, 20000);

  std::string withLogin = url;
  withLogin.insert(withLogin.find("//") + 2, std::string(test_servers::NginxServer::kUser) + ":" +
                                                 test_servers::NginxServer::kPassword + "@");
  TclDownLoadItem* fromUrl = AddItem(withLogin, 2);
  fromUrl->SetLocalFile(InFolder("url-login"));
  ExpectDownloaded(fromUrl, 20000);

  FDownLoader->SetTryCount(1);
  TclDownLoadItem* refused = AddItem(url);
  refused->SetLocalFile(InFolder("refused"));
  refused->Start(false);
  EXPECT_EQ(refused->LastStatus(), psFailed);
  EXPECT_FALSE(FileExists(InFolder("refused")));
  // Credentials never show in the error texts.
  EXPECT_EQ(ErrorText(fromUrl).find(test_servers::NginxServer::kPassword), std::string::npos);
}

TEST_F(DownloadTest, GzipTransferIsDecodedIntoTheTarget) {
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/gzip/text.txt"));
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  ASSERT_NE(item->ResourceInfo(), nullptr);
  EXPECT_TRUE(item->ResourceInfo()->Compressed());
  EXPECT_EQ(test_servers::ReadWholeFile(item->LocalFile()), test_servers::NginxServer::GzipText());
  EXPECT_FALSE(FileExists(item->LocalFile() + "~"));

  // Without compression the same resource arrives plain.
  TclDownLoadItem* plain = AddItem(Nginx().HttpUrl("/gzip/text.txt"));
  plain->SetLocalFile(InFolder("plain.txt"));
  plain->SetAllowCompression(false);
  plain->Start(false);
  EXPECT_FALSE(plain->ResourceInfo()->Compressed());
  EXPECT_EQ(test_servers::ReadWholeFile(plain->LocalFile()), test_servers::NginxServer::GzipText());
}

TEST_F(DownloadTest, ServerIgnoringRangeIsFetchedInOnePiece) {
  TclDownLoadItem* item =
      AddItem(Scripted().Url("/norange.bin", Reply().Size(200000).IgnoreRange()), 5);
  item->SetLocalFile(InFolder("norange.bin"));
  ExpectDownloaded(item, 200000);
  EXPECT_EQ(item->ResourceState()->Count(), 1);
}

TEST_F(DownloadTest, ServerClaimingRangesButIgnoringThemNeverEndsDone) {
  // Accept-Ranges is announced, but every request gets the whole body with 200: a range that
  // starts inside the file must not be filled with the file's first bytes.
  FDownLoader->SetTryCount(1);
  TclDownLoadItem* item =
      AddItem(Scripted().Url("/liar.bin",
                             Reply().Size(100000).IgnoreRange().Header("Accept-Ranges", "bytes")),
              4);
  item->SetLocalFile(InFolder("liar.bin"));
  item->Start(false);
  if (item->LastStatus() == psSuccess) {
    EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(100000)));
  } else {
    EXPECT_EQ(item->LastStatus(), psFailed);
    EXPECT_GT(item->Errors()->Count(), 0);
  }
}

TEST_F(DownloadTest, IntoMemoryWhenNoFileIsNamed) {
  FDownLoader->SetLocalFolder("");
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f20000"), 3);
  EXPECT_EQ(item->LocalFile(), "");
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  auto* memory = dynamic_cast<TMemoryStream*>(item->DataStream());
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(Sha256Hex(std::string_view(reinterpret_cast<const char*>(memory->Memory()),
                                       static_cast<std::size_t>(memory->Size()))),
            Sha256Hex(FileContent(20000)));
  EXPECT_EQ(item->Preview()->Text().size() > 0, true);
}

TEST_F(DownloadTest, FolderThatCannotBeCreatedFailsWithAnError) {
  test_servers::WriteTextFile(InFolder("plainfile"), "x");
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f20000"));
  item->SetLocalFile(InFolder("plainfile/sub/target.bin"));
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psFailed);
  ASSERT_GE(item->Errors()->Count(), 1);
  EXPECT_EQ(item->Errors()->ErrorCodes(item->Errors()->Count() - 1), 0);
  EXPECT_NE(ErrorText(item).find("target.bin"), std::string::npos) << ErrorText(item);
}

TEST_F(DownloadTest, DataGoesToAPreallocatedPartialFileUntilTheJobIsComplete) {
  const std::uint64_t size = test_servers::NginxServer::kBigFileSize;
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/slow/f" + std::to_string(size)), 2);
  std::int64_t sizeWhileRunning = -1;
  std::int64_t targetWhileRunning = 0;
  FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo*, TclResourceStateItem*, const char*, int) {
    if (sizeWhileRunning < 0) {
      sizeWhileRunning = FileSize(item->LocalFile() + ".part");
      targetWhileRunning = FileSize(item->LocalFile());
      FDownLoader->Stop(item);
    }
  });
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psTerminated);
  EXPECT_EQ(sizeWhileRunning, static_cast<std::int64_t>(size));
  // The target name appears only with the complete file.
  EXPECT_EQ(targetWhileRunning, -1);
  EXPECT_EQ(FileSize(item->LocalFile()), -1);
  EXPECT_EQ(FileSize(item->PartialFile()), static_cast<std::int64_t>(size));
}

TEST_F(DownloadTest, NoRoomForTheFileFailsTheJob) {
  // A file-size limit stands in for a full disk: reserving the file fails the same way.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  TclDownLoadItem* item = AddItem(
      Nginx().HttpUrl("/files/f" + std::to_string(test_servers::NginxServer::kBigFileSize)), 2);
  item->Start(false);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(item->LastStatus(), psFailed);
  ASSERT_GE(item->Errors()->Count(), 1);
  EXPECT_FALSE(item->Errors()->Errors(0).empty());
}

TEST_F(DownloadTest, FailedRangeIsRetakenByTheNextThreadThatEndsWell) {
  // Two ranges of 50000 and 50001 bytes; every reply breaks off after 50000 bytes, so the
  // second range fails (one attempt) while the first completes, and the first range's thread
  // takes the missing byte over when it ends.
  FDownLoader->SetTryCount(1);
  FDownLoader->SetBatchSize(4096);
  TclDownLoadItem* item =
      AddItem(Scripted().Url("/breaks.bin", Reply().Size(100001).DropAfter(50000)), 2);
  item->SetLocalFile(InFolder("breaks.bin"));
  // Hold the first range's last block until the second range has failed, so the retake
  // does not depend on which thread the scheduler runs first.
  FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo*, TclResourceStateItem* range, const char*,
                                        int) {
    TclResourceStateList* ranges = item->ResourceState();
    if (range == ranges->Items(0) && range->BytesProceed() == range->BytesToProceed()) {
      ServeUntil([&] { return ranges->Items(1)->Status() == psFailed; }, std::chrono::seconds(60));
    }
  });
  ExpectDownloaded(item, 100001);
  EXPECT_EQ(item->ResourceState()->Items(1)->Status(), psSuccess);
  EXPECT_GE(item->Errors()->Count(), 1);
}

TEST_F(DownloadTest, NoRetakeAfterStop) {
  FDownLoader->SetTryCount(1);
  TclDownLoadItem* item =
      AddItem(Scripted().Url("/breaks2.bin", Reply().Size(100001).DropAfter(50000)), 2);
  item->SetLocalFile(InFolder("breaks2.bin"));
  FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo*, TclResourceStateItem* range, const char*,
                                        int) {
    TclResourceStateList* ranges = item->ResourceState();
    if (range == ranges->Items(0) && range->BytesProceed() == range->BytesToProceed()) {
      ServeUntil([&] { return ranges->Items(1)->Status() == psFailed; }, std::chrono::seconds(60));
      item->Stop();
    }
  });
  item->Start(false);
  EXPECT_NE(item->LastStatus(), psSuccess);
  EXPECT_EQ(item->ResourceState()->Items(1)->Status(), psFailed);
  EXPECT_LT(item->ResourceState()->BytesProceed(), 100001);
}

TEST_F(DownloadTest, PreliminaryRequestThatEndsTheProcessReportsItsOwnOutcome) {
  FDownLoader->SetTryCount(1);
  TclDownLoadItem* missing = AddItem(Scripted().Url("/missing.bin", Reply().Status(404)));
  missing->SetLocalFile(InFolder("missing.bin"));
  missing->Start(false);
  EXPECT_EQ(StatusesOf(missing), (std::vector<TclProcessStatus>{psProcess, psFailed}));
  EXPECT_FALSE(FileExists(InFolder("missing.bin")));

  // Stopped while the server keeps the answer back: whichever call the stop breaks off (a
  // few rounds, so that it lands at different points), the job ends stopped, not failed.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TclDownLoadItem* stalled = AddItem(Scripted().Url("/stalled.bin", Reply().Wait(20000)));
    stalled->Start(true);
    ASSERT_TRUE(ServeUntil([&] { return !StatusesOf(stalled).empty(); }));
    stalled->Stop();
    ASSERT_TRUE(ServeUntil([&] { return !stalled->IsBusy(); }));
    EXPECT_EQ(StatusesOf(stalled), (std::vector<TclProcessStatus>{psProcess, psTerminated}));
  }
}

TEST_F(DownloadTest, SharedConnectionUsesOneThreadAtATime) {
  const std::uint64_t size = test_servers::NginxServer::kBigFileSize;
  const std::string url = Nginx().HttpUrl("/files/f" + std::to_string(size));
  TclDownLoadItem* kept = AddItem(url, 5);
  kept->SetKeepConnection(true);
  ExpectDownloaded(kept, size);
  EXPECT_EQ(kept->ResourceState()->Count(), 1);

  auto* connection = new TclInternetConnection(FDownLoader.get());
  FDownLoader->SetConnection(connection);
  TclDownLoadItem* first = AddItem(url, 5);
  first->SetLocalFile(InFolder("shared1"));
  TclDownLoadItem* second = AddItem(url, 5);
  second->SetLocalFile(InFolder("shared2"));
  int mostBusy = 0;
  FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo*, TclResourceStateItem*, const char*, int) {
    mostBusy = std::max(mostBusy, (first->IsBusy() ? 1 : 0) + (second->IsBusy() ? 1 : 0));
  });
  FDownLoader->Start(nullptr, true);
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
  EXPECT_EQ(mostBusy, 1);
  for (TclDownLoadItem* item : {first, second}) {
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(item->ResourceState()->Count(), 1);
    EXPECT_EQ(FileSha256Hex(item->LocalFile()), Sha256Hex(FileContent(size)));
  }
}

TEST_F(DownloadTest, ResourceAboveFourGigabytes) {
  const std::uint64_t size = (std::uint64_t{4} << 30) + 12345;
  const std::string path = Nginx().AddSparseFile("huge.bin", size);
  FDownLoader->SetBatchSize(1 << 20);
  FDownLoader->SetPreviewCharCount(16);
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl(path), 10);
  item->Start(false);
  ASSERT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  ASSERT_NE(item->ResourceInfo(), nullptr);
  EXPECT_EQ(item->ResourceInfo()->Size(), static_cast<std::int64_t>(size));
  EXPECT_EQ(item->ResourceState()->Count(), 10);
  EXPECT_EQ(FileSize(item->LocalFile()), static_cast<std::int64_t>(size));
  // The served file is all zero bytes; this is the SHA-256 of 4 GiB + 12345 of them.
  EXPECT_EQ(FileSha256Hex(item->LocalFile()),
            "59ead87e2e32370612861365e7dcf1543fb29afaa0b29432c37eab5373fed514");
}

// With OneRequestSize a small resource comes with its facts request: one GET per job, the
// file exact and the data event raised as for any range. A resource of more ranges, a larger
// one, or a compressed body still takes its own data requests.
TEST_F(DownloadTest, SmallResourceComesWithItsFactsRequest) {
  struct Case {
    const char* path;
    std::uint64_t size;
    int threads;
    bool oneRequest;
  };
  const Case cases[] = {
      {"/files/f20000", 20000, 5, true},
      {"/files/f1", 1, 1, true},
      {"/files/f3145728", 3145728, 1, false},  // above the limit
      {"/files/f20000", 20000, 5, false},      // BatchSize 8192 makes two ranges
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.oneRequest));
    FDownLoader->SetOneRequestSize(64 * 1024);
    FDownLoader->SetBatchSize(c.oneRequest || c.size > 64 * 1024 ? 262144 : 8192);
    std::int64_t eventBytes = 0;
    FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                          TclResourceInfo*, TclResourceStateItem*, const char*,
                                          int size) { eventBytes += size; });
    const std::size_t logStart = Nginx().AccessLog().size();
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl(c.path), c.threads);
    item->SetLocalFile(InFolder("one-request-" + std::to_string(&c - cases)));
    ExpectDownloaded(item, c.size);
    EXPECT_EQ(eventBytes, static_cast<std::int64_t>(c.size));
    ASSERT_TRUE(Nginx().WaitForAccessLog(c.path));
    const std::string log = Nginx().AccessLog().substr(logStart);
    const auto gets = std::count(log.begin(), log.end(), '\n');
    if (c.oneRequest) {
      EXPECT_EQ(gets, 1) << log;
    } else {
      EXPECT_GE(gets, 2) << log;
    }
  }
}

// On a slow link the facts request reads the small body only for a moment: the start it read
// is written at once and the data phase asks for the rest (a resource without byte ranges is
// fetched again whole). Every byte is counted once and the file is exact.
TEST_F(DownloadTest, SmallResourceOnASlowLinkGoesOnWithProgress) {
  struct Case {
    const char* key;
    bool ranges;
  };
  for (const Case& c : {Case{"slow-ranges", true}, Case{"slow-no-ranges", false}}) {
    SCOPED_TRACE(c.key);
    FDownLoader->SetOneRequestSize(1024 * 1024);
    FDownLoader->SetBatchSize(262144);
    std::int64_t eventBytes = 0;
    FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                          TclResourceInfo*, TclResourceStateItem*, const char*,
                                          int size) { eventBytes += size; });
    Reply reply = Reply().Size(200000).Trickle(20000, 100).Key(c.key);
    if (!c.ranges) reply.IgnoreRange();
    TclDownLoadItem* item = AddItem(Scripted().Url("/trickle.bin", reply), 1);
    item->SetLocalFile(InFolder(c.key));
    ExpectDownloaded(item, 200000);
    EXPECT_EQ(eventBytes, 200000);
    const auto requests = Scripted().Requests(c.key);
    ASSERT_EQ(requests.size(), 2u);
    const std::optional<std::string> range = requests[1].Header("Range");
    if (c.ranges) {
      ASSERT_TRUE(range.has_value());
      EXPECT_NE(*range, "bytes=0-199999");
      EXPECT_EQ(range->rfind("bytes=", 0), 0u) << *range;
    } else {
      EXPECT_TRUE(!range.has_value() || range->rfind("bytes=0-", 0) == 0);
    }
  }
}

// Jobs run one after another to the same server: the later one continues on the connection
// the earlier one left, so the whole batch costs one connection (nginx numbers them). Each job
// reads its whole answer (the data comes with the facts), so no connection is dropped for an
// unread body, whatever the timing.
TEST_F(DownloadTest, JobsOneAfterAnotherToTheSameServerKeepOneConnection) {
  FDownLoader->SetOneRequestSize(1024 * 1024);
  std::set<std::string> connections;
  for (int job = 0; job < 3; ++job) {
    SCOPED_TRACE(job);
    const std::string mark = "?kept-job=" + std::to_string(job);
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f20000" + mark), 1);
    item->SetLocalFile(InFolder("kept" + std::to_string(job)));
    ExpectDownloaded(item, 20000);
    ASSERT_TRUE(Nginx().WaitForAccessLog(mark));
    std::istringstream log(Nginx().AccessLog());
    for (std::string line; std::getline(log, line);) {
      const auto at = line.find("connection=");
      if (line.find(mark) != std::string::npos && at != std::string::npos)
        connections.insert(line.substr(at, line.find(' ', at) - at));
    }
  }
  EXPECT_EQ(connections.size(), 1u) << Nginx().AccessLog();
}

}  // namespace
