// A job's own speed limit: it overrides the control's limit per job, 0 leaves that one in
// force, a change reaches a running download at once, and it is kept in the stored list.
#include <gtest/gtest.h>

#include "engine/threads/rate_limiter.h"
#include "manager_fixture.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::ServeUntil;
using test_servers::Nginx;

using JobSpeedLimitTest = DownloaderTest;

TEST_F(JobSpeedLimitTest, OwnLimitOverridesTheControlsAndZeroFollowsIt) {
  struct Case {
    std::int64_t control;
    std::int64_t own;
    std::int64_t inForce;
  };
  int n = 0;
  for (const Case& c : {Case{0, 0, 0}, Case{400000, 0, 400000}, Case{400000, 800000, 800000},
                        Case{0, 800000, 800000}}) {
    SCOPED_TRACE(n);
    FDownLoader->SetJobSpeedLimit(c.control);
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f20000"));
    item->SetLocalFile(InFolder("limited" + std::to_string(n++)));
    item->SetSpeedLimit(c.own);
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(item->JobLimiter()->Rate(), c.inForce);
  }
}

TEST_F(JobSpeedLimitTest, ChangeReachesARunningDownloadAndIsCopied) {
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/slow/f3145728?rate=100000"));
  item->SetSpeedLimit(50000);
  item->Start(true);
  ASSERT_TRUE(ServeUntil([&] { return item->ResourceState()->BytesProceed() > 0; }));
  EXPECT_EQ(item->JobLimiter()->Rate(), 50000);
  item->SetSpeedLimit(70000);
  EXPECT_EQ(item->JobLimiter()->Rate(), 70000);
  item->SetSpeedLimit(-1);  // ignored
  EXPECT_EQ(item->SpeedLimit(), 70000);

  TclDownLoadItem* copy = AddItem("");
  copy->Assign(item);
  EXPECT_EQ(copy->SpeedLimit(), 70000);
}

}  // namespace
