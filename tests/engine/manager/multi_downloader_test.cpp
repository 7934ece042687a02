// The downloader's own rules: local file names, the server-offered name, the existing-file
// question, size limits, the preview and the file times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "engine/manager/disposition_file_name.h"
#include "manager_fixture.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::FileExists;
using manager_test::ServeUntil;
using test_servers::FileContent;
using test_servers::FileSha256Hex;
using test_servers::Nginx;
using test_servers::ReadWholeFile;
using test_servers::Reply;
using test_servers::Scripted;
using test_servers::Sha256Hex;
using test_servers::WriteTextFile;

// The local name is the folder plus the URL's last path segment. A last segment with a query gives
// an empty name, not the folder. A URL ending in a slash gives the folder with a trailing "/".
TEST(LocalFileNamingTest, NamesFollowTheUrlAndTheFolder) {
  TclMultiDownLoader downloader(nullptr);
  downloader.SetLocalFolder("/data/in");
  TclDownLoadItem* item = downloader.DownLoadList()->Add();
  EXPECT_EQ(item->LocalFile(), "/data/in/");
  item->SetURL("http://127.0.0.1/a/b/file.zip");
  EXPECT_EQ(item->LocalFile(), "/data/in/file.zip");
  item->SetURL("http://127.0.0.1/a/b/get.php?id=7");
  EXPECT_EQ(item->LocalFile(), "");
  item->SetURL("http://127.0.0.1/a/b/");
  EXPECT_EQ(item->LocalFile(), "/data/in/");

  TclDownLoadItem* other = downloader.DownLoadList()->Add();
  other->SetURL("http://127.0.0.1/x/other.bin");
  // Changing the folder afterwards re-derives every name that came from it, including the one that
  // was only the folder.
  downloader.SetLocalFolder("/elsewhere");
  EXPECT_EQ(other->LocalFile(), "/elsewhere/other.bin");
  EXPECT_EQ(item->LocalFile(), "/elsewhere/");

  TclMultiDownLoader noFolder(nullptr);
  TclDownLoadItem* bare = noFolder.DownLoadList()->Add();
  EXPECT_EQ(bare->LocalFile(), "");
  // Without a folder, a name set by hand stays when the URL changes later.
  bare->SetLocalFile("kept.bin");
  bare->SetURL("http://127.0.0.1/x/other.bin");
  EXPECT_EQ(bare->LocalFile(), "kept.bin");
}

// Between Loading and Loaded, URL and folder changes must not touch a stored name, and Loaded
// itself must not rename it afterwards.
TEST(LocalFileNamingTest, NothingIsRenamedWhileLoading) {
  TclMultiDownLoader downloader(nullptr);
  downloader.SetLocalFolder("/data/in");
  TclDownLoadItem* item = downloader.DownLoadList()->Add();
  item->SetLocalFile("/data/in/stored.bin");
  downloader.Loading();
  item->SetURL("http://127.0.0.1/a/other.zip");
  downloader.SetLocalFolder("/moved");
  downloader.Loaded();
  EXPECT_EQ(item->LocalFile(), "/data/in/stored.bin");
}

// Each row maps a Content-Disposition value to the name kept. Path parts split by '/' or '\' are
// cut to the last part. ".", "..", a trailing slash, an empty name and control bytes all give "".
// A filename* value is percent-decoded and converted to UTF-8, so the single Latin-1 byte %e9
// becomes two bytes. When both forms are given, the plain filename is kept.
TEST(DispositionFileNameTest, OfferedNamesAreReducedToSafeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"attachment; filename=report.pdf", "report.pdf"},
      {"attachment; filename=\"my; report.pdf\"", "my; report.pdf"},
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment; filename=\"..\\\\..\\\\boot.ini\"", "boot.ini"},
      {"attachment; filename=\"/abs/path/name.txt\"", "name.txt"},
      {"attachment; filename=\"..\"", ""},
      {"attachment; filename=.", ""},
      {"attachment; filename=\"dir/\"", ""},
      {"attachment; filename=\"\"", ""},
      {"attachment; filename=\"bad\x01name\"", ""},
      {"attachment; filename*=UTF-8''%e2%82%ac%20rates.txt", "\xe2\x82\xac rates.txt"},
      {"attachment; filename*=UTF-8''..%2F..%2Fescape.txt", "escape.txt"},
      {"attachment; filename*=UTF-8''%2e%2e", ""},
      {"attachment; filename*=iso-8859-1'en'caf%e9.txt", "caf\xc3\xa9.txt"},
      {"attachment; filename*=UTF-8''x.txt; filename=\"plain.txt\"", "plain.txt"},
      {"inline", ""},
  };
  // The disposition is streamed into the failure message so a failing row names itself.
  for (const auto& [disposition, name] : cases) {
    EXPECT_EQ(FileNameFromDisposition(disposition), name) << disposition;
  }
}

// Tests below run real downloads against the test servers through the shared fixture.
class MultiDownLoaderTest : public DownloaderTest {};

// The item starts with no local name, so the name comes from the reply header and must land in the
// fixture's folder. A traversal name is cut to its last part, and the hash proves the full 3000
// bytes reached that file.
TEST_F(MultiDownLoaderTest, ServerOfferedNameStaysInsideTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"attachment; filename=\"offered.bin\"", "offered.bin"},
      {"attachment; filename=\"../../outside.bin\"", "outside.bin"},
      {"attachment; filename*=UTF-8''sp%C3%A4t.bin", "sp\xc3\xa4t.bin"},
  };
  for (const auto& [disposition, name] : cases) {
    SCOPED_TRACE(disposition);
    TclDownLoadItem* item = AddItem(
        Scripted().Url("/offer", Reply().Size(3000).Header("Content-Disposition", disposition)));
    EXPECT_EQ(item->LocalFile(), "");
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(item->LocalFile(), InFolder(name));
    EXPECT_EQ(FileSha256Hex(InFolder(name)), Sha256Hex(FileContent(3000)));
  }
}

// An offered name that reduces to "" does not fail the job. The bytes stay in the item's data
// stream and no file name is set.
TEST_F(MultiDownLoaderTest, UnsafeOfferedNameLeavesTheDownloadInMemory) {
  TclDownLoadItem* item = AddItem(Scripted().Url(
      "/offer", Reply().Size(3000).Header("Content-Disposition", "attachment; filename=\"..\"")));
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
  EXPECT_EQ(item->LocalFile(), "");
  ASSERT_NE(item->DataStream(), nullptr);
  EXPECT_EQ(item->DataStream()->Size(), 3000);
}

// One case per answer to the existing-file question: replace overwrites, rename writes elsewhere
// and keeps the old file, skip keeps it and still reports success, and stop ends the job as
// terminated.
TEST_F(MultiDownLoaderTest, ExistingFileAnswers) {
  const std::string url = Nginx().HttpUrl("/files/f20000");
  struct Case {
    TclFileExistsAction action;
    const char* newName;
    TclProcessStatus status;
    bool oldKept;
  };
  const Case cases[] = {
      {faReplace, "", psSuccess, false},
      {faRename, "renamed.bin", psSuccess, true},
      {faSkip, "", psSuccess, true},
      {faStop, "", psTerminated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The enum's integer value goes into the name so each case has a file of its own.
    const std::string target = InFolder("exists" + std::to_string(c.action));
    WriteTextFile(target, "old content");
    std::vector<std::string> asked;
    FDownLoader->SetOnFileExists([&](TclMultiDownLoader*, const std::string& fileName,
                                     std::string& newName, TclFileExistsAction& action) {
      asked.push_back(fileName);
      // An empty newName in the case leaves the handler's out-parameter untouched.
      if (*c.newName) newName = InFolder(c.newName);
      action = c.action;
    });
    TclDownLoadItem* item = AddItem(url);
    item->SetLocalFile(target);
    item->Start(false);
    // The handler must be asked exactly once, with the target path.
    EXPECT_EQ(asked, std::vector<std::string>{target});
    EXPECT_EQ(item->LastStatus(), c.status) << ErrorText(item);
    EXPECT_EQ(ReadWholeFile(target) == "old content", c.oldKept);
    const std::string written = *c.newName ? InFolder(c.newName) : target;
    // Skip succeeds without writing, so only replace and rename check the written file's name and
    // content.
    if (c.status == psSuccess && (c.action == faReplace || c.action == faRename)) {
      EXPECT_EQ(item->LocalFile(), written);
      EXPECT_EQ(FileSha256Hex(written), Sha256Hex(FileContent(20000)));
    }
  }
}

// A stop answer ends the whole downloader, not just the asking item: a slow download already
// running in the background also ends terminated.
TEST_F(MultiDownLoaderTest, StopAnswerStopsEveryItem) {
  TclDownLoadItem* other = AddItem(Nginx().HttpUrl("/slow/f3145728"));
  other->SetLocalFile(InFolder("other.bin"));
  other->Start(true);
  const std::string target = InFolder("exists.bin");
  WriteTextFile(target, "old");
  FDownLoader->SetOnFileExists([](TclMultiDownLoader*, const std::string&, std::string&,
                                  TclFileExistsAction& action) { action = faStop; });
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f20000"));
  item->SetLocalFile(target);
  item->Start(false);
  EXPECT_EQ(item->LastStatus(), psTerminated);
  // The background item ends asynchronously, so messages are served until the downloader is idle.
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
  EXPECT_EQ(other->LastStatus(), psTerminated);
}

// Both bounds are inclusive, and 0 leaves that side unbounded. For a 20000-byte file, min 20001 or
// max 19999 skips it, while 20000/20000 keeps it. A skipped file still reports success; only the
// file's absence shows the skip.
TEST_F(MultiDownLoaderTest, SizeLimitsAreInclusive) {
  struct Case {
    std::int64_t min, max;
    bool downloaded;
  };
  const Case cases[] = {
      {0, 0, true},     {20000, 0, true},  {20001, 0, false},
      {0, 20000, true}, {0, 19999, false}, {20000, 20000, true},
  };
  // The running index gives each case a distinct file, so an earlier case's file cannot satisfy a
  // later check.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
    FDownLoader->SetMinResourceSize(c.min);
    FDownLoader->SetMaxResourceSize(c.max);
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f20000"));
    item->SetLocalFile(InFolder("limit" + std::to_string(index++)));
    item->Start(false);
    EXPECT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    EXPECT_EQ(FileExists(item->LocalFile()), c.downloaded);
  }
}

TEST_F(MultiDownLoaderTest, PreviewShowsTheFirstBytes) {
  // The explicit length 20 keeps the embedded NUL: 9 control and letter bytes, then "second line"
  // of 11.
  WriteTextFile(Nginx().FilesDir() + "/preview.txt",
                std::string("ab\0c\x07\td\r\nsecond line", 20));
  // Each control byte except tab is shown as the two bytes \xc2\x80, and CR LF splits lines. With
  // count 5 the preview holds a, b, the replaced NUL, c and the replaced BEL. Counts 0 and 256
  // both give the whole text.
  const std::pair<int, std::vector<std::string>> cases[] = {
      {5,
       {"ab\xc2\x80"
        "c\xc2\x80"}},
      {0,
       {"ab\xc2\x80"
        "c\xc2\x80\td",
        "second line"}},
      {256,
       {"ab\xc2\x80"
        "c\xc2\x80\td",
        "second line"}},
  };
  for (const auto& [count, lines] : cases) {
    SCOPED_TRACE(count);
    FDownLoader->SetPreviewCharCount(count);
    TStrings* reported = nullptr;
    FDownLoader->SetOnDataTextProceed(
        [&](TclMultiDownLoader*, TclDownLoadItem*, TStrings* text) { reported = text; });
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/preview.txt"));
    item->SetLocalFile(InFolder("preview" + std::to_string(count)));
    item->Start(false);
    // The text event must hand over the item's own preview list, not a copy.
    ASSERT_EQ(reported, item->Preview());
    std::vector<std::string> got;
    for (int i = 0; i < item->Preview()->Count(); ++i) got.push_back(item->Preview()->Strings(i));
    EXPECT_EQ(got, lines);
  }
}

// The served file is back-dated. The downloaded file's modification time must equal it only when
// resource-time correction is on.
TEST_F(MultiDownLoaderTest, FileTimesFollowTheServerDate) {
  const std::string served = Nginx().FilesDir() + "/dated.bin";
  WriteTextFile(served, "dated content");
  const utimbuf old{1262304000, 1262304000};  // 2010-01-01 00:00:00 UTC
  ASSERT_EQ(::utime(served.c_str(), &old), 0);
  for (bool correct : {true, false}) {
    SCOPED_TRACE(correct);
    FDownLoader->SetCorrectResourceTime(correct);
    TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/dated.bin"));
    item->SetLocalFile(InFolder(correct ? "dated-corrected" : "dated-plain"));
    item->Start(false);
    ASSERT_EQ(item->LastStatus(), psSuccess) << ErrorText(item);
    struct stat st {};
    ASSERT_EQ(::stat(item->LocalFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime == old.modtime, correct);
  }
}

// Grabbing with depth 1 fetches the start page and its direct links on the same host. The link to
// another host is skipped, and the "#top" fragment is dropped so page.html is fetched.
TEST_F(MultiDownLoaderTest, GrabWebsiteFollowsLinksOnTheSameHost) {
  const std::string dir = Nginx().FilesDir() + "/site";
  ::mkdir(dir.c_str(), 0755);
  WriteTextFile(dir + "/index.html",
                "<html><a href=\"page.html#top\">p</a><img src='pic.png'>"
                "<a href=\"http://other.invalid/x.html\">x</a></html>");
  WriteTextFile(dir + "/page.html", "<html><a href=\"deeper.html\">d</a></html>");
  WriteTextFile(dir + "/pic.png", "PNG");
  WriteTextFile(dir + "/deeper.html", "<html>deep</html>");
  // GrabWebsite returns at once with grabbing in progress, so the test serves messages until the
  // downloader is idle.
  FDownLoader->GrabWebsite(Nginx().HttpUrl("/files/site/"), 1);
  EXPECT_TRUE(FDownLoader->IsGrabbing());
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader->IsBusy(); }));
  EXPECT_FALSE(FDownLoader->IsGrabbing());
  // The mirror path nests host and URL path under the folder. The directory URL itself is saved as
  // index.htm.
  const std::string mirror = InFolder("127.0.0.1/files/site/");
  EXPECT_EQ(ReadWholeFile(mirror + "page.html"), "<html><a href=\"deeper.html\">d</a></html>");
  EXPECT_EQ(ReadWholeFile(mirror + "pic.png"), "PNG");
  EXPECT_TRUE(FileExists(mirror + "index.htm"));
  EXPECT_FALSE(FileExists(mirror + "deeper.html"));  // beyond the nesting depth
  // Three items are expected: the start page, page.html and pic.png.
  EXPECT_EQ(FDownLoader->DownLoadList()->Count(), 3);
}

}  // namespace
