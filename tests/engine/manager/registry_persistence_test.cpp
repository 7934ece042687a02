#include "engine/manager/registry_persistence.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/proxy_settings.h"
#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/prepared_http_request.h"
#include "engine/manager/resource_state_list.h"
#include "manager_fixture.h"
#include "platform/registry/registry.h"
#include "platform/rtl/component_streaming.h"
#include "support/user_store_sandbox.h"

namespace {

constexpr const char* kPath = QuilletRegistryPath;

struct TFree {
  void operator()(TComponent* c) const { TComponent::Free(c); }
};

// A download manager as the window sets it up: folder, agent and the events the tests count.
struct TDownLoaderUnderTest {
  std::unique_ptr<TclMultiDownLoader, TFree> FControl{new TclMultiDownLoader(nullptr)};
  std::vector<TclInternetItem*> FChanged;  // items of OnChanged, null for "whole control"
  int FItemsCreated = 0;

  TDownLoaderUnderTest() {
    FControl->SetLocalFolder("/home/u/Downloads");
    FControl->SetOnChanged(
        [this](TclMultiInternetControl*, TclInternetItem* item) { FChanged.push_back(item); });
    FControl->SetOnItemCreated(
        [this](TclMultiInternetControl*, TclInternetItem*) { ++FItemsCreated; });
  }
  TclMultiDownLoader* operator->() const { return FControl.get(); }
  TclDownLoadItem* Item(int i) const { return FControl->DownLoadList()->Items(i); }
  TclDownLoadItem* AddJob(const std::string& url) {
    TclDownLoadItem* item = FControl->DownLoadList()->Add();
    item->SetURL(url);
    return item;
  }
};

std::string S(const std::string& s) {
  return std::string(1, static_cast<char>(s.size())) + s;
}
std::string T(TValueType t) {
  return std::string(1, static_cast<char>(t));
}

class RegistryPersistence : public ::testing::Test {
 protected:
  // The stored value's bytes ("" when there is none).
  std::string StoredImage() {
    TRegistry reg(KEY_READ);
    if (!reg.OpenKeyReadOnly(kPath) || reg.GetDataSize("Data") < 0) return {};
    std::string bytes(static_cast<std::size_t>(reg.GetDataSize("Data")), '\0');
    reg.ReadBinaryData("Data", bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  void StoreRaw(const std::string& bytes, DWORD type = REG_BINARY) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kPath, true));
    ASSERT_EQ(RegSetValueExA(reg.CurrentKey(), "Data", 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // A downloader with two jobs and settings away from their defaults, written to the store.
  void WriteTwoJobs() {
    TDownLoaderUnderTest source;
    source->SetTimeOut(7000);
    source->SetMaxStartedItems(2);
    source->SetPreviewCharCount(64);
    source->HttpProxySettings()->SetServer("proxy.lan");
    source->HttpProxySettings()->SetPort(3128);
    source->HttpProxySettings()->SetUserName("proxy-user");
    source->HttpProxySettings()->SetPassword("http-proxy-secret");
    source->FtpProxySettings()->SetPassword("ftp-proxy-secret");
    TclDownLoadItem* first = source.AddJob("http://example.com/files/a.bin");
    first->SetUserName("alice");
    first->SetPassword("job-secret");
    first->SetThreadCount(3);
    first->SetPriority(ppHigher);
    first->SetSpeedLimit(65536);
    TclDownLoadItem* second = source.AddJob("ftp://example.com/pub/b.iso");
    second->SetThreadCount(5);
    second->SetPriority(ppNormal);
    WriteRegistry(source.FControl.get(), kPath);
  }

  TUserStoreSandbox FSandbox;
};

TEST_F(RegistryPersistence, FirstStartKeepsTheWindowsValuesAndListsNoJob) {
  TDownLoaderUnderTest control;
  ReadRegistry(control.FControl.get(), kPath);
  EXPECT_EQ(control->LocalFolder(), "/home/u/Downloads");
  EXPECT_EQ(control->InternetAgent(), TclCustomInternetControl::DefaultInternetAgent);
  EXPECT_EQ(control->DownLoadList()->Count(), 0);
  EXPECT_TRUE(control.FChanged.empty()) << "nothing was loaded, so no OnChanged";
}

TEST_F(RegistryPersistence, JobsAndSettingsSurviveARestart) {
  WriteTwoJobs();
  TDownLoaderUnderTest control;
  ReadRegistry(control.FControl.get(), kPath);

  EXPECT_EQ(control->TimeOut(), 7000);
  EXPECT_EQ(control->TryCount(), 5);
  EXPECT_EQ(control->MaxStartedItems(), 2);
  EXPECT_EQ(control->PreviewCharCount(), 64);
  EXPECT_EQ(control->HttpProxySettings()->Server(), "proxy.lan");
  EXPECT_EQ(control->HttpProxySettings()->Port(), 3128);
  EXPECT_EQ(control->HttpProxySettings()->UserName(), "proxy-user");
  EXPECT_EQ(control->HttpProxySettings()->Password(), "http-proxy-secret");
  EXPECT_EQ(control->FtpProxySettings()->Password(), "ftp-proxy-secret");
  ASSERT_EQ(control->DownLoadList()->Count(), 2);
  EXPECT_EQ(control.FItemsCreated, 2);
  const TclDownLoadItem* first = control.Item(0);
  EXPECT_EQ(first->URL(), "http://example.com/files/a.bin");
  EXPECT_EQ(first->LocalFile(), "/home/u/Downloads/a.bin");
  EXPECT_EQ(first->UserName(), "alice");
  EXPECT_EQ(first->Password(), "job-secret");
  EXPECT_EQ(first->ThreadCount(), 3);
  EXPECT_EQ(first->Priority(), ppHigher);
  EXPECT_EQ(first->SpeedLimit(), 65536);
  const TclDownLoadItem* second = control.Item(1);
  EXPECT_EQ(second->URL(), "ftp://example.com/pub/b.iso");
  EXPECT_EQ(second->ThreadCount(), 5);
  EXPECT_EQ(second->Priority(), ppNormal);
  EXPECT_EQ(second->SpeedLimit(), 0);
  // Only settings survive: a restarted job has no ranges and no facts, so it starts at byte 0.
  EXPECT_EQ(first->ResourceState()->Count(), 0);
  EXPECT_EQ(first->ResourceInfo(), nullptr);

  EXPECT_EQ(control.FChanged, std::vector<TclInternetItem*>{nullptr})
      << "OnChanged exactly once, with no item";
  EXPECT_FALSE(control->IsLoading());
}

// The image holds a record only for a value away from its default, in declaration order;
// the job list is always there.
TEST_F(RegistryPersistence, ImageHoldsChangedValuesInStoringOrder) {
  {
    TDownLoaderUnderTest control;
    WriteRegistry(control.FControl.get(), kPath);
  }
  const std::string plain = StoredImage();
  ASSERT_EQ(plain.substr(0, 4), "TPF0");
  EXPECT_NE(plain.find(S("TclMultiDownLoader") + S("")), std::string::npos);
  for (const char* absent : {"Tag", "TryCount", "TimeOut", "BatchSize", "DefaultChar",
                             "MaxStartedItems", "PreviewCharCount", "CorrectResourceTime",
                             "GrabOptions", "HttpProxySettings.Port", "ProxyBypass.Strings"}) {
    EXPECT_EQ(plain.find(S(absent)), std::string::npos) << absent;
  }
  EXPECT_NE(plain.find(S("DownLoadList") + T(TValueType::vaCollection) + T(TValueType::vaNull)),
            std::string::npos);

  TComponent owner(nullptr);
  auto* request = new TclHttpRequest(&owner);
  request->SetName("Request1");
  auto* control = new TclMultiDownLoader(&owner);
  control->SetTag(3);
  control->SetTryCount(2);
  control->SetBatchSize(4096);
  control->SetTimeOut(1000);
  control->SetReconnectAfter(100);
  control->SetMinResourceSize(1);
  control->SetMaxResourceSize(5'000'000'000);
  control->HttpProxySettings()->SetAuthenticationType(atBasic);
  control->HttpProxySettings()->SetUserName("u");
  control->HttpProxySettings()->SetPassword("p");
  control->HttpProxySettings()->SetServer("s");
  control->HttpProxySettings()->SetPort(1);
  control->FtpProxySettings()->SetProxyType(ptOpen);
  control->FtpProxySettings()->SetUserName("u");
  control->FtpProxySettings()->SetPassword("p");
  control->FtpProxySettings()->SetServer("s");
  control->FtpProxySettings()->SetPort(2);
  control->ProxyBypass()->Add("localhost");
  control->SetInternetAgent("agent");
  control->SetDefaultChar(u'?');
  control->SetPassiveFTPMode(true);
  control->SetDoNotGetResourceInfo(true);
  control->SetUseInternetErrorDialog(true);
  control->SetMaxStartedItems(0);
  TclDownLoadItem* item = control->DownLoadList()->Add();
  item->SetThreadCount(2);
  item->SetKeepConnection(true);
  item->SetURL("http://h/f");
  item->SetLocalFile("/tmp/f");
  item->SetUserName("u");
  item->SetPassword("p");
  item->SetPort(81);
  item->SetPriority(ppLower);
  item->SetCertificateFlags(CertificateFlag(cfIgnoreDateInvalid));
  item->SetHttpRequest(request);
  item->SetUseHttpRequest(true);
  item->SetAllowCompression(false);
  control->SetLocalFolder("/tmp");
  control->SetPreviewCharCount(0);
  control->SetCorrectResourceTime(false);
  control->SetGrabOptions(GrabOption(gaGrabAll));
  WriteRegistry(control, kPath);

  const std::string image = StoredImage();
  const char* order[] = {
      "Tag", "TryCount", "BatchSize", "TimeOut", "ReconnectAfter", "MinResourceSize",
      "MaxResourceSize", "HttpProxySettings.AuthenticationType", "HttpProxySettings.UserName",
      "HttpProxySettings.Password", "HttpProxySettings.Server", "HttpProxySettings.Port",
      "FtpProxySettings.ProxyType", "FtpProxySettings.UserName", "FtpProxySettings.Password",
      "FtpProxySettings.Server", "FtpProxySettings.Port", "ProxyBypass.Strings", "InternetAgent",
      "DefaultChar", "PassiveFTPMode", "DoNotGetResourceInfo", "UseInternetErrorDialog",
      "MaxStartedItems", "DownLoadList",
      // the item's records
      "ThreadCount", "KeepConnection", "URL", "LocalFile", "UserName", "Password", "Port",
      "Priority", "CertificateFlags", "HttpRequest", "UseHttpRequest", "AllowCompression",
      // back in the control
      "LocalFolder", "PreviewCharCount", "CorrectResourceTime", "GrabOptions"};
  std::size_t at = 0;
  for (const char* name : order) {
    const std::size_t found = image.find(S(name), at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    at = found + 1;
  }
  EXPECT_NE(image.find(S("HttpRequest") + T(TValueType::vaIdent) + S("Request1")),
            std::string::npos);

  // A job whose thread count is 5 and whose priority is normal stores neither.
  item->SetThreadCount(5);
  item->SetPriority(ppNormal);
  WriteRegistry(control, kPath);
  const std::string defaults = StoredImage();
  EXPECT_EQ(defaults.find(S("ThreadCount")), std::string::npos);
  EXPECT_EQ(defaults.find(S("Priority")), std::string::npos);
}

TEST_F(RegistryPersistence, StoredEmptyJobListKeepsTheJobsTheControlHolds) {
  {
    TDownLoaderUnderTest empty;
    WriteRegistry(empty.FControl.get(), kPath);
  }
  TDownLoaderUnderTest control;
  control.AddJob("http://example.com/kept");
  control.FChanged.clear();
  ReadRegistry(control.FControl.get(), kPath);
  ASSERT_EQ(control->DownLoadList()->Count(), 1);
  EXPECT_EQ(control.Item(0)->URL(), "http://example.com/kept");
  EXPECT_EQ(control.FChanged, std::vector<TclInternetItem*>{nullptr});
}

// While the stored state is read, the setters keep their range rules but skip their side
// effects: the URL neither sets credentials nor names the file, the folder moves no file.
TEST_F(RegistryPersistence, LoadingSkipsSideEffectsButKeepsRangeRules) {
  {
    TDownLoaderUnderTest source;
    source->SetTryCount(9);
    TclDownLoadItem* item = source.AddJob("ftp://carol:pw@example.com/f.txt");
    item->SetUserName("dave");
    item->SetPassword("");
    item->SetLocalFile("/elsewhere/custom.name");
    source->SetLocalFolder("/moved");
    item->SetLocalFile("/elsewhere/custom.name");
    WriteRegistry(source.FControl.get(), kPath);
  }
  std::string image = StoredImage();
  const std::string tryCount = S("TryCount") + T(TValueType::vaInt8) + "\x09";
  const std::size_t at = image.find(tryCount);
  ASSERT_NE(at, std::string::npos);
  image[at + tryCount.size() - 1] = '\0';  // a stored TryCount of 0
  StoreRaw(image);

  TDownLoaderUnderTest control;
  ReadRegistry(control.FControl.get(), kPath);
  EXPECT_EQ(control->TryCount(), 5) << "the setter ignores 0";
  EXPECT_EQ(control->LocalFolder(), "/moved");
  ASSERT_EQ(control->DownLoadList()->Count(), 1);
  // The URL's password went to the sealed record (the job had no other); the user name of
  // the URL was not parsed over the stored one.
  EXPECT_EQ(control.Item(0)->URL(), "ftp://carol@example.com/f.txt");
  EXPECT_EQ(control.Item(0)->UserName(), "dave");
  EXPECT_EQ(control.Item(0)->Password(), "pw");
  EXPECT_EQ(control.Item(0)->LocalFile(), "/elsewhere/custom.name");
}

// An image that ends in the middle of a record: the records before the break are applied,
// and afterwards the control behaves as usual.
TEST_F(RegistryPersistence, ImageBrokenOffMidRecordAppliesWhatCameBefore) {
  WriteTwoJobs();
  const std::string image = StoredImage();
  const std::size_t secondUrl = image.find("ftp://example.com/pub/b.iso");
  ASSERT_NE(secondUrl, std::string::npos);
  StoreRaw(image.substr(0, secondUrl + 6));

  TDownLoaderUnderTest control;
  ReadRegistry(control.FControl.get(), kPath);
  EXPECT_EQ(control->TimeOut(), 7000);
  ASSERT_GE(control->DownLoadList()->Count(), 1);
  EXPECT_EQ(control.Item(0)->URL(), "http://example.com/files/a.bin");
  EXPECT_EQ(control.Item(0)->ThreadCount(), 3);
  EXPECT_EQ(control->PreviewCharCount(), 256) << "records after the break keep their value";
  EXPECT_EQ(control.FChanged, std::vector<TclInternetItem*>{nullptr});
  EXPECT_FALSE(control->IsLoading());

  control.Item(0)->SetURL("ftp://erin:pw2@example.com/c.txt");
  EXPECT_EQ(control.Item(0)->UserName(), "erin");
  EXPECT_EQ(control.Item(0)->Password(), "pw2");
  EXPECT_EQ(control.Item(0)->LocalFile(), "/home/u/Downloads/c.txt");
  EXPECT_GT(control.FChanged.size(), 1u);
  EXPECT_EQ(control.FChanged.back(), control.Item(0));
}

TEST_F(RegistryPersistence, ForeignOrRandomValueIsSwallowed) {
  for (const std::string& bytes :
       {std::string("not an image at all"), std::string("TPF0\xff\xff\xff", 7),
        std::string("TPF0") + S("TclMultiDownLoader") + S("") + S("DownLoadList") +
            T(TValueType::vaCollection) + T(TValueType::vaList) + S("URL") +
            T(TValueType::vaLString) + "\xff\xff\xff\x7f"}) {
    StoreRaw(bytes);
    TDownLoaderUnderTest control;
    EXPECT_NO_THROW(ReadRegistry(control.FControl.get(), kPath));
    EXPECT_EQ(control.FChanged, std::vector<TclInternetItem*>{nullptr});
    EXPECT_FALSE(control->IsLoading());
  }
}

TEST_F(RegistryPersistence, ValueThatIsNotBinaryRaisesBeforeReading) {
  StoreRaw("text", REG_SZ);
  TDownLoaderUnderTest control;
  EXPECT_THROW(ReadRegistry(control.FControl.get(), kPath), ERegistryException);
  EXPECT_TRUE(control.FChanged.empty());
}

TEST_F(RegistryPersistence, PasswordsAreStoredSealedForTheUser) {
  WriteTwoJobs();
  {
    // A password given inside the URL goes to the sealed record, not into the URL record.
    TDownLoaderUnderTest control;
    ReadRegistry(control.FControl.get(), kPath);
    control.AddJob("ftp://anna:url-secret@example.com/c.bin");
    control.AddJob("http://bob:in-url@example.com/d.bin")->SetPassword("");
    WriteRegistry(control.FControl.get(), kPath);
  }
  const std::string image = StoredImage();
  for (const char* secret :
       {"http-proxy-secret", "ftp-proxy-secret", "job-secret", "secret", "in-url"}) {
    EXPECT_EQ(image.find(secret), std::string::npos) << secret;
  }
  TDownLoaderUnderTest control;
  ReadRegistry(control.FControl.get(), kPath);
  ASSERT_EQ(control->DownLoadList()->Count(), 4);
  EXPECT_EQ(control.Item(2)->URL(), "ftp://anna@example.com/c.bin");
  EXPECT_EQ(control.Item(2)->UserName(), "anna");
  EXPECT_EQ(control.Item(2)->Password(), "url-secret");
  EXPECT_EQ(control.Item(3)->URL(), "http://bob@example.com/d.bin");
  EXPECT_EQ(control.Item(3)->Password(), "in-url");
  struct stat st {};
  ASSERT_EQ(stat(FSandbox.KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RegistryPersistence, ClearTextPasswordsOfAnOlderImageAreStillRead) {
  StoreRaw("TPF0" + S("TclMultiDownLoader") + S("") + S("HttpProxySettings.Password") +
           T(TValueType::vaString) + S("old-proxy-pass") + S("DownLoadList") +
           T(TValueType::vaCollection) + T(TValueType::vaList) + S("URL") +
           T(TValueType::vaString) + S("http://u:url-pass@h/x") + S("Password") +
           T(TValueType::vaString) + S("old-job-pass") + T(TValueType::vaNull) +
           T(TValueType::vaNull) + T(TValueType::vaNull) + T(TValueType::vaNull));
  TDownLoaderUnderTest control;
  ReadRegistry(control.FControl.get(), kPath);
  EXPECT_EQ(control->HttpProxySettings()->Password(), "old-proxy-pass");
  ASSERT_EQ(control->DownLoadList()->Count(), 1);
  EXPECT_EQ(control.Item(0)->Password(), "old-job-pass");
  EXPECT_EQ(control.Item(0)->URL(), "http://u:url-pass@h/x");
}

// Without the user's key (deleted, or replaced by another) the sealed passwords read as
// empty and everything else is read as usual.
TEST_F(RegistryPersistence, PasswordsReadEmptyWithoutTheKey) {
  WriteTwoJobs();
  for (bool replaceKey : {false, true}) {
    SCOPED_TRACE(replaceKey ? "another key" : "no key");
    std::filesystem::remove(FSandbox.KeyFile());
    if (replaceKey) std::ofstream(FSandbox.KeyFile()) << std::string(32, 'x');
    TDownLoaderUnderTest control;
    ReadRegistry(control.FControl.get(), kPath);
    EXPECT_EQ(control->HttpProxySettings()->Password(), "");
    EXPECT_EQ(control->FtpProxySettings()->Password(), "");
    EXPECT_EQ(control->HttpProxySettings()->UserName(), "proxy-user");
    EXPECT_EQ(control->TimeOut(), 7000);
    ASSERT_EQ(control->DownLoadList()->Count(), 2);
    EXPECT_EQ(control.Item(0)->Password(), "");
    EXPECT_EQ(control.Item(0)->UserName(), "alice");
    EXPECT_EQ(control.Item(1)->URL(), "ftp://example.com/pub/b.iso");
  }
}

// A write that runs out of room half-way (the file-size limit stands in for a full disk)
// raises, and the previous job list is still read whole.
TEST_F(RegistryPersistence, FailedWriteLeavesThePreviousJobListReadable) {
  WriteTwoJobs();
  TDownLoaderUnderTest big;
  for (int i = 0; i < 500; ++i) big.AddJob("http://example.com/files/part" + std::to_string(i));

  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  bool raised = false;
  try {
    WriteRegistry(big.FControl.get(), kPath);
  } catch (const ERegistryException&) {
    raised = true;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_TRUE(raised);

  TDownLoaderUnderTest control;
  ReadRegistry(control.FControl.get(), kPath);
  ASSERT_EQ(control->DownLoadList()->Count(), 2);
  EXPECT_EQ(control.Item(1)->URL(), "ftp://example.com/pub/b.iso");
}

TEST_F(RegistryPersistence, KeyThatCannotBeCreatedIsSkippedSilently) {
  std::ofstream(FSandbox.ConfigFolder()) << "a file where the store's folder should be";
  TDownLoaderUnderTest control;
  control.AddJob("http://example.com/x");
  EXPECT_NO_THROW(WriteRegistry(control.FControl.get(), kPath));
}

// A stopped, half-finished download goes on after a restart from byte 0 into a file made
// anew: the head of the partial file is spoiled before the restart, and the finished file
// is whole only when nothing of the old file was kept.
class RegistryPersistenceRestart : public manager_test::DownloaderTest {
 protected:
  TUserStoreSandbox FSandbox;
};

TEST_F(RegistryPersistenceRestart, HalfFinishedDownloadStartsOverFromByteZero) {
  using test_servers::Nginx;
  constexpr std::int64_t kSize = 1 << 20;
  const std::string path =
      Nginx().AddFile("restart.bin", kSize).replace(0, 7, "/slow/") + "?rate=131072";
  TclDownLoadItem* item = AddItem(Nginx().HttpUrl(path), 4);
  item->SetLocalFile(InFolder("restart.bin"));
  FDownLoader->SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*,
                                        TclResourceInfo*, TclResourceStateItem*, const char*, int) {
    if (item->ResourceState()->BytesProceed() >= 100000) item->Stop();
  });
  item->Start(false);
  FDownLoader->SetOnDataItemProceed(nullptr);
  ASSERT_EQ(item->LastStatus(), psTerminated) << ErrorText(item);
  ASSERT_LT(item->ResourceState()->BytesProceed(), kSize);
  WriteRegistry(FDownLoader.get(), kPath);
  FDownLoader.reset();
  {
    std::fstream partial(InFolder("restart.bin"), std::ios::in | std::ios::out | std::ios::binary);
    partial << std::string(4096, 'X');
  }

  FDownLoader = std::make_unique<TclMultiDownLoader>(nullptr);
  FDownLoader->SetLocalFolder(Folder());
  ReadRegistry(FDownLoader.get(), kPath);
  ASSERT_EQ(FDownLoader->DownLoadList()->Count(), 1);
  TclDownLoadItem* restored = FDownLoader->DownLoadList()->Items(0);
  EXPECT_EQ(restored->ResourceState()->Count(), 0);
  restored->Start(false);
  ASSERT_EQ(restored->LastStatus(), psSuccess) << ErrorText(restored);
  EXPECT_EQ(test_servers::FileSha256Hex(restored->LocalFile()),
            test_servers::Sha256Hex(test_servers::FileContent(kSize)));
}

}  // namespace

// A writer that read the list earlier keeps the jobs another process stored since, and its
// own removals stay removed.
TEST_F(RegistryPersistence, WriterKeepsJobsStoredByOthersSinceItRead) {
  WriteTwoJobs();
  TDownLoaderUnderTest window;
  ReadRegistry(window.FControl.get(), kPath);
  const TStoredJobCounts baseline = StoredJobCounts(window.FControl.get());
  {
    TDownLoaderUnderTest other;
    ReadRegistry(other.FControl.get(), kPath);
    other.AddJob("http://example.com/added-meanwhile.bin");
    WriteRegistryKeepingNewJobs(other.FControl.get(), kPath, StoredJobCounts(other.FControl.get()));
  }
  window->DownLoadList()->Delete(0);
  window.AddJob("http://example.com/added-by-window.bin");
  WriteRegistryKeepingNewJobs(window.FControl.get(), kPath, baseline);

  TDownLoaderUnderTest reader;
  ReadRegistry(reader.FControl.get(), kPath);
  std::vector<std::string> urls;
  for (int i = 0; i < reader->DownLoadList()->Count(); ++i) urls.push_back(reader.Item(i)->URL());
  EXPECT_EQ(urls, (std::vector<std::string>{"ftp://example.com/pub/b.iso",
                                            "http://example.com/added-by-window.bin",
                                            "http://example.com/added-meanwhile.bin"}));
}

// A list longer than the reader accepts is refused with an error and the stored one stays.
TEST_F(RegistryPersistence, ListTooLongToReadBackIsNotWritten) {
  WriteTwoJobs();
  TDownLoaderUnderTest control;
  for (int i = 0; i <= kMaxImageCollectionItems; ++i) control->DownLoadList()->Add();
  EXPECT_THROW(WriteRegistry(control.FControl.get(), kPath), EWriteError);
  TDownLoaderUnderTest reader;
  ReadRegistry(reader.FControl.get(), kPath);
  EXPECT_EQ(reader->DownLoadList()->Count(), 2);
}
