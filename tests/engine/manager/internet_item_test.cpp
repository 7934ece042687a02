#include <gtest/gtest.h>

#include "engine/foundation/internet_error.h"
#include "manager_fixture.h"

namespace {

using manager_test::DownloaderTest;
using manager_test::ServeUntil;
using test_servers::Nginx;
using test_servers::Reply;
using test_servers::Scripted;

TEST(InternetItemTest, ThreadCountAcceptsOneToTen) {
  TclMultiDownLoader control(nullptr);
  TclDownLoadItem* item = control.DownLoadList()->Add();
  EXPECT_EQ(item->ThreadCount(), 5);
  for (int refused : {0, 11, -3}) {
    item->SetThreadCount(refused);
    EXPECT_EQ(item->ThreadCount(), 5) << refused;
  }
  for (int accepted : {1, 10}) {
    item->SetThreadCount(accepted);
    EXPECT_EQ(item->ThreadCount(), accepted);
  }
}

TEST(InternetItemTest, UrlCarriesCredentials) {
  TclMultiDownLoader control(nullptr);
  TclDownLoadItem* item = control.DownLoadList()->Add();
  EXPECT_TRUE(item->AllowCompression());
  EXPECT_EQ(item->Priority(), ppNormal);

  item->SetURL("ftp://anna:s3cret@127.0.0.1/pub/file.bin");
  EXPECT_EQ(item->UserName(), "anna");
  EXPECT_EQ(item->Password(), "s3cret");
  item->SetURL("http://bob:pw@127.0.0.1/x");
  EXPECT_EQ(item->UserName(), "bob");
  EXPECT_EQ(item->Password(), "pw");
  item->SetURL("http://127.0.0.1/x");
  EXPECT_EQ(item->UserName(), "");
  EXPECT_EQ(item->Password(), "");
}

TEST(InternetItemTest, AssignCopiesSettingsWithoutParsingCredentials) {
  TclMultiDownLoader control(nullptr);
  TclDownLoadItem* source = control.DownLoadList()->Add();
  source->SetURL("http://a:b@127.0.0.1/f");
  source->SetUserName("other");
  source->SetThreadCount(3);
  source->SetPriority(ppHigher);
  source->SetAllowCompression(false);
  source->SetLocalFile("/tmp/x");
  TclDownLoadItem* copy = control.DownLoadList()->Add();
  copy->Assign(source);
  EXPECT_EQ(copy->URL(), source->URL());
  EXPECT_EQ(copy->UserName(), "other");
  EXPECT_EQ(copy->Password(), "b");
  EXPECT_EQ(copy->ThreadCount(), 3);
  EXPECT_EQ(copy->Priority(), ppHigher);
  EXPECT_FALSE(copy->AllowCompression());
  EXPECT_EQ(copy->LocalFile(), "/tmp/x");
}

class ItemProcessTest : public DownloaderTest {};

TEST_F(ItemProcessTest, StartOnBusyItemRaisesAndKeepsTheProcess) {
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/slow/f20000"));
  item->Start(true);
  try {
    item->Start(true);
    FAIL() << "no exception";
  } catch (const EclInternetError& e) {
    EXPECT_EQ(e.Message(), "Operation is in progress");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  // A setting changed while busy raises OnChanged but keeps the process and its facts.
  int changed = 0;
  FDownLoader->SetOnChanged([&](TclMultiInternetControl*, TclInternetItem*) { ++changed; });
  ASSERT_TRUE(ServeUntil([&] { return item->ResourceInfo() != nullptr; }));
  item->SetPort(0);
  item->SetUserName("someone");
  EXPECT_EQ(changed, 1);
  EXPECT_NE(item->ResourceInfo(), nullptr);
  ASSERT_TRUE(ServeUntil([&] { return !item->IsBusy(); }));
  EXPECT_EQ(item->LastStatus(), psSuccess);
  EXPECT_EQ(test_servers::ReadWholeFile(item->LocalFile()), test_servers::FileContent(20000));
}

TEST_F(ItemProcessTest, GetResourceInfoAsksOnceThenRepeatsTheKnownFacts) {
  const std::string url = Scripted().Url("/facts.bin", Reply().Size(1234));
  TclDownLoadItem* item = AddItem(url);
  std::vector<TclResourceInfo*> reported;
  FDownLoader->SetOnGetResourceInfo([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo* info) { reported.push_back(info); });
  TclResourceInfo* info = item->GetResourceInfo(false);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Size(), 1234);
  EXPECT_EQ(item->LastStatus(), psSuccess);
  const auto requests = Scripted().Requests().size();

  EXPECT_EQ(item->GetResourceInfo(false), info);
  EXPECT_EQ(Scripted().Requests().size(), requests);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1], info);
  EXPECT_EQ(item->LocalFile(), "");  // a URL with a query names no file
}

TEST_F(ItemProcessTest, GetResourceInfoOfMissingResourceFails) {
  FDownLoader->SetTryCount(1);
  TclDownLoadItem* item = AddItem(Scripted().Url("/missing", Reply().Status(404)));
  EXPECT_EQ(item->GetResourceInfo(false), nullptr);
  EXPECT_EQ(item->LastStatus(), psFailed);
  EXPECT_NE(ErrorText(item).find("404"), std::string::npos) << ErrorText(item);
}

TEST_F(ItemProcessTest, ChangingAnIdleItemDiscardsItsProgress) {
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl("/files/f20000"), 2);
  item->Start(false);
  ASSERT_EQ(item->LastStatus(), psSuccess);
  EXPECT_GT(item->ResourceState()->Count(), 0);
  ASSERT_NE(item->ResourceInfo(), nullptr);
  item->SetLocalFile(InFolder("other.bin"));
  EXPECT_EQ(item->ResourceState()->Count(), 0);
  EXPECT_EQ(item->ResourceInfo(), nullptr);
}

TEST_F(ItemProcessTest, DeleteRemoteFile) {
  const std::string path = Nginx().AddDavFile("gone.bin", 10);
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl(path));
  item->DeleteRemoteFile();
  EXPECT_FALSE(manager_test::FileExists(Nginx().DavDir() + "/gone.bin"));

  FDownLoader->SetTryCount(1);
  TclDownLoadItem* refused = AddItem(Nginx().HttpUrl("/files/f1"));
  EXPECT_THROW(refused->DeleteRemoteFile(), EclInternetError);
}

}  // namespace
