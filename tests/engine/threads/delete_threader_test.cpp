// The remote delete thread over HTTP DELETE and FTP, run the way its owner runs it: Perform,
// Wait, then read the status.
#include "engine/threads/delete_threader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "threader_test_util.h"

namespace {

using namespace test_servers;
using namespace threader_test;

// Fixture that calls PrepareEnvironment from the shared helpers before each case.
class DeleteThreader : public ::testing::Test {
 protected:
  void SetUp() override { PrepareEnvironment(); }
};

// True when stat succeeds on the path. The tests use it to check that a file or folder is gone
// from the server's own disk.
bool Exists(const std::string& APath) {
  struct stat info;
  return stat(APath.c_str(), &info) == 0;
}

// Counts the hits of AWhat in AText. The search resumes one past each hit, so overlapping hits
// count too. It is used on server logs to count the requests they record.
int Count(const std::string& AText, const std::string& AWhat) {
  int count = 0;
  for (std::size_t at = AText.find(AWhat); at != std::string::npos;
       at = AText.find(AWhat, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

// A DAV file is deleted with a 204 and no facts event. A DELETE of a plain nginx file gets 405,
// and the thread fails after both attempts.
TEST_F(DeleteThreader, HttpDeleteSucceedsOn204AndFailsOnARefusal) {
  const std::string path = Nginx().AddDavFile("del/a.bin", 100);
  {
    TclDeleteThreader thread(Nginx().HttpUrl(path));
    TRecord record;
    Hook(thread, record);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_FALSE(Exists(Nginx().DavDir() + "/del/a.bin"));
    EXPECT_EQ(record.ResourceInfoEvents, 0);  // no facts are asked for
    EXPECT_TRUE(Nginx().WaitForAccessLog("DELETE " + path + " 204"));
  }
  {
    // Counting from the hits already in the log keeps the check independent of earlier runs that
    // hit the same path.
    const int before = Count(Nginx().AccessLog(), "DELETE /files/f1 405");
    TclDeleteThreader thread(Nginx().HttpUrl("/files/f1"));
    QuickSettings(thread, 2);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psFailed);
    EXPECT_EQ(thread.LastError(), "HTTP resource access error occured, code = 405");
    EXPECT_EQ(thread.LastErrorCode(), 405);
    // nginx logs a request once it has finished it: wait for both attempts to show.
    for (int i = 0; i < 200 && Count(Nginx().AccessLog(), "DELETE /files/f1 405") < before + 2;
         ++i) {
      usleep(50000);
    }
    EXPECT_EQ(Count(Nginx().AccessLog(), "DELETE /files/f1 405") - before, 2);
  }
}

// A URL naming a file deletes that file, and a URL ending in a slash removes the folder. The
// folder's only file is removed first so the folder is empty.
TEST_F(DeleteThreader, FtpDeletesAFileOrRemovesAFolder) {
  Ftp().AddFile("gone/file.bin", 10);
  Ftp().AddFile("gone/folder/keep.txt", 1);
  {
    TclDeleteThreader thread(Ftp().UrlWithLogin("/gone/file.bin"));
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_FALSE(Exists(Ftp().RootDir() + "/gone/file.bin"));
  }
  std::remove((Ftp().RootDir() + "/gone/folder/keep.txt").c_str());
  {
    TclDeleteThreader thread(Ftp().UrlWithLogin("/gone/folder/"));
    thread.SetPassiveFTPMode(true);
    RunToEnd(thread);
    EXPECT_EQ(thread.Status(), psSuccess) << thread.LastError();
    EXPECT_FALSE(Exists(Ftp().RootDir() + "/gone/folder"));
  }
}

// Each of the three attempts sends its delete. The error text carries the server's 550 reply but
// never the login password.
TEST_F(DeleteThreader, MissingFtpFileFailsAfterEveryAttempt) {
  TclDeleteThreader thread(Ftp().UrlWithLogin("/gone/never-there.bin"));
  QuickSettings(thread, 3);
  const int before = Count(Ftp().Log(), "DELE /gone/never-there.bin");
  RunToEnd(thread);
  EXPECT_EQ(thread.Status(), psFailed);
  EXPECT_EQ(thread.LastErrorCode(), static_cast<int>(ERROR_INTERNET_EXTENDED_ERROR));
  EXPECT_NE(thread.LastError().find("550"), std::string::npos) << thread.LastError();
  EXPECT_EQ(thread.LastError().find(FtpServer::kPassword), std::string::npos);
  EXPECT_EQ(Count(Ftp().Log(), "DELE /gone/never-there.bin") - before, 3);
}
