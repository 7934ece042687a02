// A resource the server says is not there (404, 410): retried like any failure by default,
// failed at once with the server's answer under the front ends' profile.
#include <gtest/gtest.h>

#include "engine/manager/front_end_profile.h"
#include "manager_fixture.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::FileExists;
using manager_test::ServeUntil;
using test_servers::Nginx;
using test_servers::Reply;
using test_servers::Scripted;

class MissingFileTest : public DownloaderTest {
 protected:
  static constexpr int Tries = 3;

  void SetUp() override {
    DownloaderTest::SetUp();
    FDownLoader->SetTryCount(Tries);
  }

  // Runs a job for AUrl to its end; it must fail, leave no file and name the status.
  void ExpectFails(const std::string& AUrl, const std::string& AName, int AStatus) {
    TclDownLoadItem* item = AddItem(AUrl);
    item->SetLocalFile(InFolder(AName));
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psFailed);
    EXPECT_NE(ErrorText(item).find(std::to_string(AStatus)), std::string::npos) << ErrorText(item);
    EXPECT_FALSE(FileExists(InFolder(AName)));
    EXPECT_FALSE(FileExists(InFolder(AName) + ".part"));
  }

  // The requests nginx logged for AUri once it has logged at least AAtLeast of them.
  static int NginxRequests(const std::string& AUri, int AAtLeast) {
    ServeUntil([&] { return Nginx().BytesSent(AUri, "404").Requests >= AAtLeast; },
               std::chrono::seconds(10));
    return Nginx().BytesSent(AUri, "404").Requests;
  }
};

TEST_F(MissingFileTest, NotFoundIsAskedAgainByDefaultAndOnceUnderTheProfile) {
  struct Case {
    bool profile;
    int requests;
  };
  for (const Case& c : {Case{false, Tries}, Case{true, 1}}) {
    SCOPED_TRACE(c.profile);
    if (c.profile) ApplyFrontEndProfile(*FDownLoader);
    EXPECT_EQ(FDownLoader->RetryMissingFiles(), !c.profile);
    const std::string uri = "/files/missing-" + std::to_string(c.profile);
    ExpectFails(Nginx().HttpUrl(uri), "missing" + std::to_string(c.profile), 404);
    EXPECT_EQ(NginxRequests(uri, c.requests), c.requests);
  }
}

TEST_F(MissingFileTest, GoneAndNotFoundEndAtOnceOtherErrorsAreStillRetried) {
  FDownLoader->SetRetryMissingFiles(false);
  struct Case {
    int status;
    int requests;
  };
  for (const Case& c : {Case{410, 1}, Case{404, 1}, Case{500, Tries}, Case{403, Tries}}) {
    SCOPED_TRACE(c.status);
    const std::string key = std::to_string(c.status);
    ExpectFails(Scripted().Url("/gone.bin", Reply().Status(c.status).Key(key)), "gone" + key,
                c.status);
    EXPECT_EQ(static_cast<int>(Scripted().Requests(key).size()), c.requests);
  }
}

}  // namespace
