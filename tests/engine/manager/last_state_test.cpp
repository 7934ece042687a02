// The last result of each job (status, size, finish time, last error) kept in the stored list:
// real downloads that end Done, Failed and Stopped, read back by a new downloader as a new run
// of the program would, and older images without the result reading as before.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/registry_persistence.h"
#include "manager_fixture.h"
#include "support/user_store_sandbox.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::ServeUntil;
using test_servers::Nginx;
using test_servers::Reply;
using test_servers::Scripted;

constexpr const char* kPath = QuilletRegistryPath;

class LastStateTest : public DownloaderTest {
 protected:
  // Writes the downloader's list and reads it into a new downloader, as the next run does.
  void Restart() {
    WriteRegistry(FDownLoader.get(), kPath);
    NewDownLoader();
    FStatuses.clear();
    ReadRegistry(FDownLoader.get(), kPath);
  }
  TclDownLoadItem* Item(int i) const { return FDownLoader->DownLoadList()->Items(i); }

  TUserStoreSandbox FSandbox;
};

TEST_F(LastStateTest, DoneAndFailedJobsComeBackWithTheirResult) {
  const std::time_t before = std::time(nullptr);
  TclDownLoadItem* done = AddItem(Nginx().HttpUrl("/files/f20000"));
  done->Start(false);
  ASSERT_EQ(done->LastStatus(), psSuccess);
  TclDownLoadItem* failed = AddItem(Scripted().Url("/missing.bin", Reply().Status(404)));
  failed->Start(false);
  ASSERT_EQ(failed->LastStatus(), psFailed);
  const std::string error = failed->FinishedError();
  ASSERT_FALSE(error.empty());
  const int errorCode = failed->FinishedErrorCode();

  Restart();
  ASSERT_EQ(FDownLoader->DownLoadList()->Count(), 2);
  EXPECT_EQ(Item(0)->LastStatus(), psSuccess);
  EXPECT_EQ(Item(0)->FinishedStatus(), psSuccess);
  EXPECT_EQ(Item(0)->FinishedSize(), 20000);
  EXPECT_GE(Item(0)->FinishedTime(), static_cast<std::int64_t>(before));
  EXPECT_LE(Item(0)->FinishedTime(), static_cast<std::int64_t>(std::time(nullptr)));
  EXPECT_TRUE(Item(0)->FinishedError().empty());
  EXPECT_EQ(Item(1)->LastStatus(), psFailed);
  EXPECT_EQ(Item(1)->FinishedError(), error);
  EXPECT_EQ(Item(1)->FinishedErrorCode(), errorCode);
  EXPECT_TRUE(FStatuses.empty()) << "restoring a result reports no status change";
}

TEST_F(LastStateTest, StoppedJobKeepsItsProgressUntilItStartsAgain) {
  FDownLoader->SetResumeDownloads(true);
  const std::string url = Scripted().Url("/slow.bin", Reply().Size(200000).Stall(60000, 50000));
  TclDownLoadItem* item = AddItem(url);
  item->Start(true);
  ASSERT_TRUE(ServeUntil([&] { return item->ResourceState()->BytesProceed() >= 50000; }));
  FDownLoader->Stop(item);
  ASSERT_TRUE(ServeUntil([&] { return !item->IsBusy(); }));
  ASSERT_EQ(item->LastStatus(), psTerminated);
  const std::int64_t held = item->ResourceState()->BytesProceed();

  Restart();
  ASSERT_EQ(FDownLoader->DownLoadList()->Count(), 1);
  EXPECT_EQ(Item(0)->LastStatus(), psTerminated);
  EXPECT_EQ(Item(0)->FinishedSize(), held);
  // A new start clears the kept result until the new run closes.
  Item(0)->Start(true);
  EXPECT_EQ(Item(0)->FinishedStatus(), psUnknown);
  FDownLoader->Stop(Item(0));
  ASSERT_TRUE(ServeUntil([&] { return !Item(0)->IsBusy(); }));
}

TEST_F(LastStateTest, AJobThatNeverRanIsStoredAndReadAsBefore) {
  AddItem(Nginx().HttpUrl("/files/f20000"));
  WriteRegistry(FDownLoader.get(), kPath);
  // The image of a job that never ran holds none of the result's records, so images of
  // earlier versions (which had none) read as a job that never ran.
  TclMultiDownLoader probe(nullptr);
  ReadRegistry(&probe, kPath);
  ASSERT_EQ(probe.DownLoadList()->Count(), 1);
  TclDownLoadItem* item = probe.DownLoadList()->Items(0);
  EXPECT_EQ(item->LastStatus(), psUnknown);
  EXPECT_EQ(item->FinishedSize(), 0);
  EXPECT_EQ(item->FinishedTime(), 0);
  EXPECT_TRUE(item->FinishedError().empty());
}

TEST_F(LastStateTest, StoredResultIsNeverARunningProcess) {
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f20000"));
  item->RestoreFinishedStatus(psProcess);
  EXPECT_EQ(item->LastStatus(), psUnknown);
  item->RestoreFinishedStatus(static_cast<TclProcessStatus>(17));
  EXPECT_EQ(item->LastStatus(), psUnknown);
  item->RestoreFinishedSize(-5);
  EXPECT_EQ(item->FinishedSize(), 0);
}

TEST_F(LastStateTest, MergedWriteKeepsTheResultOfJobsAnotherProcessStored) {
  // Another process stored a finished job after this one read the list.
  const TStoredJobCounts baseline = StoredJobCounts(FDownLoader.get());
  {
    TclMultiDownLoader other(nullptr);
    TclDownLoadItem* job = other.DownLoadList()->Add();
    job->SetURL(Nginx().HttpUrl("/files/f20000"));
    job->RestoreFinishedStatus(psSuccess);
    job->RestoreFinishedSize(20000);
    job->RestoreFinishedTime(1700000000);
    WriteRegistry(&other, kPath);
  }
  WriteRegistryKeepingNewJobs(FDownLoader.get(), kPath, baseline);
  ASSERT_EQ(FDownLoader->DownLoadList()->Count(), 1);
  EXPECT_EQ(Item(0)->LastStatus(), psSuccess);
  EXPECT_EQ(Item(0)->FinishedSize(), 20000);
  EXPECT_EQ(Item(0)->FinishedTime(), 1700000000);
  NewDownLoader();
  ReadRegistry(FDownLoader.get(), kPath);
  ASSERT_EQ(FDownLoader->DownLoadList()->Count(), 1);
  EXPECT_EQ(Item(0)->LastStatus(), psSuccess);
  EXPECT_EQ(Item(0)->FinishedSize(), 20000);
}

}  // namespace
