// The start queue: at most MaxStartedItems asynchronous processes, the rest started one by
// one in start order as places free.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "engine/foundation/internet_error.h"
#include "manager_fixture.h"
#include "support/loopback_server.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::ServeUntil;
using test_servers::Nginx;

class QueueTest : public DownloaderTest {
 protected:
  // An item that takes about a second: 20000 bytes at 20000 bytes per second.
  TclDownLoadItem* AddSlowItem(int index) {
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/slow/f20000?rate=20000"));
    item->SetLocalFile(InFolder("queued" + std::to_string(index)));
    return item;
  }
  int BusyItems() const {
    int busy = 0;
    for (int i = 0; i < FDownLoader->DownLoadList()->Count(); ++i) {
      busy += FDownLoader->DownLoadList()->Items(i)->IsBusy() ? 1 : 0;
    }
    return busy;
  }
};

// A list started at once has the connections of the jobs that start now opened before they
// start: one per place free, to each job's own server, and none where the jobs would not
// connect straight to it or with the setting off.
TEST_F(QueueTest, ABatchOpensTheConnectionsOfTheJobsThatStartAtOnce) {
  struct TCase {
    const char* Name;
    bool Ahead;
    bool Proxy;
    bool Opens;
  };
  for (const TCase& c : {TCase{"on", true, false, true}, TCase{"off", false, false, false},
                         TCase{"through a proxy", true, true, false}}) {
    SCOPED_TRACE(c.Name);
    TLoopbackServer server([](TLoopbackConnection& AConnection) {
      while (AConnection.ReadRequest()) {
      }
    });
    FDownLoader->SetOpenConnectionsAhead(c.Ahead);
    FDownLoader->HttpProxySettings()->SetServer(c.Proxy ? "127.0.0.1" : "");
    FDownLoader->SetMaxStartedItems(2);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    std::vector<TclInternetItem*> items = {AddItem(base + "/a"), AddItem("ftp://127.0.0.1/b"),
                                           AddItem(base + "/c"), AddItem(base + "/d")};
    // Waits for the connections a case opens (a loaded machine may take a while), then a
    // moment more for any it should not have opened.
    const auto settle = [&](int AExpected) {
      if (AExpected > 0) {
        EXPECT_TRUE(
            ServeUntil([&] { return server.Accepted() >= AExpected; }, std::chrono::seconds(10)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    FDownLoader->BeginStartBatch(items);
    FDownLoader->EndStartBatch();
    // The two places go to /a and the FTP job: one connection to the server.
    settle(c.Opens ? 1 : 0);
    EXPECT_EQ(server.Accepted(), c.Opens ? 1 : 0);
    FDownLoader->SetMaxStartedItems(0);
    FDownLoader->BeginStartBatch(items);
    FDownLoader->EndStartBatch();
    settle(c.Opens ? 3 : 0);
    // Without a limit every job starts at once: three to the server (one still held).
    EXPECT_EQ(server.Accepted(), c.Opens ? 3 : 0);
    FDownLoader->HttpProxySettings()->SetServer("");
    FDownLoader->DownLoadList()->Clear();
  }
}

TEST_F(QueueTest, TwoAtATimeInStartOrder) {
  FDownLoader->SetMaxStartedItems(2);
  std::vector<TclDownLoadItem*> items;
  for (int i = 0; i < 5; ++i) items.push_back(AddSlowItem(i));

  // The queue starts the next item on the main thread as a process ends, before the end is
  // reported, so each report finds exactly the one item just started. (The items' own
  // status events come from their threads and may arrive in either order.)
  std::vector<TclInternetItem*> startOrder;
  auto noteStarted = [&] {
    for (TclDownLoadItem* item : items) {
      if (item->IsBusy() &&
          std::find(startOrder.begin(), startOrder.end(), item) == startOrder.end()) {
        startOrder.push_back(item);
      }
    }
  };
  int mostBusy = 0;
  FDownLoader->SetOnStatusChanged(
      [&](TclMultiInternetControl*, TclInternetItem*, TclProcessStatus) {
        mostBusy = std::max(mostBusy, BusyItems());
      });
  FDownLoader->SetOnProcessCompleted(
      [&](TclMultiInternetControl*, TclInternetItem*) { noteStarted(); });
  for (TclDownLoadItem* item : items) item->Start(true);
  noteStarted();
  EXPECT_EQ(BusyItems(), 2);
  EXPECT_EQ(FDownLoader->DelayedItemCount(), 3);
  EXPECT_EQ(FBusyChanges, 1);

  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
  EXPECT_EQ(FBusyChanges, 2);
  EXPECT_EQ(mostBusy, 2);
  ASSERT_EQ(startOrder.size(), 5u);
  EXPECT_EQ(std::set<TclInternetItem*>(startOrder.begin(), startOrder.begin() + 2),
            (std::set<TclInternetItem*>{items[0], items[1]}));
  EXPECT_EQ(startOrder[2], items[2]);
  EXPECT_EQ(startOrder[3], items[3]);
  EXPECT_EQ(startOrder[4], items[4]);
  for (TclDownLoadItem* item : items) EXPECT_EQ(item->LastStatus(), psSuccess);
  EXPECT_EQ(FDownLoader->StartedItemCount(), 0);
}

TEST_F(QueueTest, QueuedItemIsNeverQueuedTwiceAndStopAllEmptiesTheQueue) {
  FDownLoader->SetMaxStartedItems(1);
  TclDownLoadItem* running = AddSlowItem(0);
  TclDownLoadItem* waiting = AddSlowItem(1);
  TclDownLoadItem* last = AddSlowItem(2);
  FDownLoader->Start(nullptr, true);
  EXPECT_EQ(FDownLoader->DelayedItemCount(), 2);
  EXPECT_THROW(waiting->Start(true), EclInternetError);
  EXPECT_EQ(waiting->GetResourceInfo(true), nullptr);
  EXPECT_EQ(FDownLoader->DelayedItemCount(), 2);

  FDownLoader->Stop(nullptr);
  EXPECT_EQ(FDownLoader->DelayedItemCount(), 0);
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
  EXPECT_EQ(running->LastStatus(), psTerminated);
  EXPECT_EQ(waiting->LastStatus(), psUnknown);
  EXPECT_TRUE(StatusesOf(waiting).empty());
  EXPECT_TRUE(StatusesOf(last).empty());
}

TEST_F(QueueTest, SynchronousStartIsNeverQueuedButCounts) {
  FDownLoader->SetMaxStartedItems(1);
  TclDownLoadItem* background = AddSlowItem(0);
  TclDownLoadItem* direct = AddItem(Nginx().HttpUrl("/files/f20000"));
  TclDownLoadItem* queued = AddSlowItem(2);
  background->Start(true);
  direct->Start(false);  // runs at once although the one place is taken
  EXPECT_EQ(direct->LastStatus(), psSuccess);
  queued->Start(true);
  EXPECT_TRUE(FDownLoader->IsItemQueued(queued));
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
  EXPECT_EQ(queued->LastStatus(), psSuccess);
}

TEST_F(QueueTest, WaitingItemsFollowTheListOrderWhenAsked) {
  struct Case {
    bool listOrder;
    std::vector<int> startOrder;  // indexes at creation
  };
  for (const Case& c : {Case{false, {0, 1, 2, 3}}, Case{true, {0, 3, 1, 2}}}) {
    SCOPED_TRACE(c.listOrder);
    NewDownLoader();
    FDownLoader->SetMaxStartedItems(1);
    FDownLoader->SetQueueInListOrder(c.listOrder);
    std::vector<TclDownLoadItem*> items;
    for (int i = 0; i < 4; ++i) {
      items.push_back(AddSlowItem(i));
      items.back()->SetLocalFile(
          InFolder("order" + std::to_string(c.listOrder) + std::to_string(i)));
    }
    std::vector<TclInternetItem*> started;
    FDownLoader->SetOnStatusChanged([&](TclMultiInternetControl*, TclInternetItem* item,
                                        TclProcessStatus status) {
      if (status == psProcess && std::find(started.begin(), started.end(), item) == started.end()) {
        started.push_back(item);
      }
    });
    FDownLoader->Start(nullptr, true);
    // The last item moves up behind the running one while the others wait.
    items[3]->SetIndex(1);
    ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
    std::vector<TclInternetItem*> expected;
    for (int index : c.startOrder) expected.push_back(items[index]);
    EXPECT_EQ(started, expected);
  }
}

// With OverlapJobEnds a job whose facts answer brought the whole file gives its place to the
// next queued job before its own file is written; a job that goes on to a data phase keeps
// its place to the end. Never more jobs run than places, and every file is whole.
TEST_F(QueueTest, AJobWholeInItsFactsAnswerGivesItsPlaceBeforeItsFileIsWritten) {
  struct TCase {
    const char* Name;
    const char* Path;
    std::int64_t Size;
    bool Early;
  };
  for (const TCase& c : {TCase{"whole in the facts answer", "/files/f20000", 20000, true},
                         TCase{"a data phase follows", "/files/f3145728", 3145728, false}}) {
    SCOPED_TRACE(c.Name);
    FDownLoader->SetFactsRangeSize(64 * 1024);
    FDownLoader->SetFactsAnswerAsRange(true);
    FDownLoader->SetOverlapJobEnds(true);
    FDownLoader->SetMaxStartedItems(1);
    std::vector<TclDownLoadItem*> items;
    for (int i = 0; i < 3; ++i) {
      items.push_back(AddItem(Nginx().HttpUrl(c.Path)));
      items.back()->SetLocalFile(InFolder(std::string(c.Name) + std::to_string(i)));
    }
    // When a queued job starts, is the file of the job before it written yet?
    std::vector<bool> writtenAtStart;
    int mostStarted = 0;
    FDownLoader->SetOnStatusChanged(
        [&](TclMultiInternetControl*, TclInternetItem* AItem, TclProcessStatus AStatus) {
          mostStarted = std::max(mostStarted, FDownLoader->StartedItemCount());
          for (std::size_t i = 1; i < items.size(); ++i) {
            if (AItem == items[i] && AStatus == psProcess && writtenAtStart.size() < i) {
              writtenAtStart.push_back(std::filesystem::exists(items[i - 1]->LocalFile()));
            }
          }
        });
    for (TclDownLoadItem* item : items) item->Start(true);
    ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
    EXPECT_EQ(writtenAtStart, std::vector<bool>(2, !c.Early));
    EXPECT_EQ(mostStarted, 1);
    EXPECT_EQ(FDownLoader->StartedItemCount(), 0);
    for (TclDownLoadItem* item : items) {
      EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
      EXPECT_EQ(test_servers::FileSha256Hex(item->LocalFile()),
                test_servers::Sha256Hex(test_servers::FileContent(c.Size)));
    }
    FDownLoader->SetOnStatusChanged(nullptr);
    FDownLoader->DownLoadList()->Clear();
  }
}

TEST_F(QueueTest, NoLimitStartsEverything) {
  FDownLoader->SetMaxStartedItems(0);
  for (int i = 0; i < 4; ++i) AddSlowItem(i);
  FDownLoader->Start(nullptr, true);
  EXPECT_EQ(BusyItems(), 4);
  EXPECT_EQ(FDownLoader->DelayedItemCount(), 0);
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
}

}  // namespace
