#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/proxy_settings.h"
#include "engine/manager/control_notifier.h"
#include "engine/manager/multi_downloader.h"
#include "engine/wininet/internet_connection.h"
#include "support/test_servers.h"

namespace {

TEST(InternetControlTest, DefaultsAfterConstruction) {
  TclMultiDownLoader control(nullptr);
  EXPECT_EQ(control.TryCount(), 5);
  EXPECT_EQ(control.BatchSize(), 8192);
  EXPECT_EQ(control.TimeOut(), 5000);
  EXPECT_EQ(control.ReconnectAfter(), 5000);
  EXPECT_EQ(control.MinResourceSize(), 0);
  EXPECT_EQ(control.MaxResourceSize(), 0);
  EXPECT_EQ(control.InternetAgent(), "Mozilla/4.0 (compatible; Tamberly Internet Suite)");
  EXPECT_EQ(control.DefaultChar(), u'\u0080');
  EXPECT_FALSE(control.PassiveFTPMode());
  EXPECT_FALSE(control.DoNotGetResourceInfo());
  EXPECT_FALSE(control.UseInternetErrorDialog());
  EXPECT_EQ(control.Connection(), nullptr);
  EXPECT_EQ(control.ProxyBypass()->Count(), 0);
  EXPECT_EQ(control.HttpProxySettings()->Port(), 8080);
  EXPECT_EQ(control.FtpProxySettings()->Port(), 21);
  EXPECT_EQ(control.MaxStartedItems(), 5);
  EXPECT_EQ(control.PreviewCharCount(), 256);
  EXPECT_TRUE(control.CorrectResourceTime());
  EXPECT_EQ(control.GrabOptions(), GrabOption(gaGrabImages));
  EXPECT_EQ(control.LocalFolder(), "");
  EXPECT_FALSE(control.IsBusy());
  EXPECT_FALSE(control.IsGrabbing());
}

// Each setter keeps the old value for a value outside its range and takes the edge values.
TEST(InternetControlTest, SettersIgnoreValuesOutOfRange) {
  struct Case {
    const char* name;
    std::function<void(TclMultiDownLoader&, std::int64_t)> set;
    std::function<std::int64_t(const TclMultiDownLoader&)> get;
    std::vector<std::int64_t> refused;
    std::vector<std::int64_t> accepted;
  };
  const Case cases[] = {
      {"TryCount",
       [](auto& c, auto v) { c.SetTryCount(int(v)); },
       [](auto& c) { return c.TryCount(); },
       {0, -1},
       {1, 7}},
      {"BatchSize",
       [](auto& c, auto v) { c.SetBatchSize(int(v)); },
       [](auto& c) { return c.BatchSize(); },
       {0, -1},
       {1, 65536}},
      {"TimeOut",
       [](auto& c, auto v) { c.SetTimeOut(int(v)); },
       [](auto& c) { return c.TimeOut(); },
       {0, -1},
       {1, 100}},
      {"ReconnectAfter",
       [](auto& c, auto v) { c.SetReconnectAfter(int(v)); },
       [](auto& c) { return c.ReconnectAfter(); },
       {0, -5},
       {1, 10}},
      {"MinResourceSize",
       [](auto& c, auto v) { c.SetMinResourceSize(v); },
       [](auto& c) { return c.MinResourceSize(); },
       {-1},
       {0, 5'000'000'000}},
      {"MaxResourceSize",
       [](auto& c, auto v) { c.SetMaxResourceSize(v); },
       [](auto& c) { return c.MaxResourceSize(); },
       {-1},
       {0, 7}},
      {"MaxStartedItems",
       [](auto& c, auto v) { c.SetMaxStartedItems(int(v)); },
       [](auto& c) { return c.MaxStartedItems(); },
       {-1},
       {0, 3}},
      {"PreviewCharCount",
       [](auto& c, auto v) { c.SetPreviewCharCount(int(v)); },
       [](auto& c) { return c.PreviewCharCount(); },
       {-1},
       {0, 10}},
      {"DefaultChar",
       [](auto& c, auto v) { c.SetDefaultChar(char16_t(v)); },
       [](auto& c) { return c.DefaultChar(); },
       {31, 0},
       {32, 0x2022}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TclMultiDownLoader control(nullptr);
    for (std::int64_t value : c.accepted) {
      c.set(control, value);
      EXPECT_EQ(c.get(control), value);
    }
    const std::int64_t kept = c.get(control);
    for (std::int64_t value : c.refused) {
      c.set(control, value);
      EXPECT_EQ(c.get(control), kept);
    }
  }
}

TEST(InternetControlTest, ProxySettingsAndBypassAreCopied) {
  TclMultiDownLoader control(nullptr);
  TclHttpProxySettings http;
  http.SetServer("proxy.local");
  http.SetPort(3128);
  control.SetHttpProxySettings(&http);
  http.SetServer("changed");
  EXPECT_EQ(control.HttpProxySettings()->Server(), "proxy.local");
  EXPECT_EQ(control.HttpProxySettings()->Port(), 3128);

  TStringList bypass;
  bypass.Add("localhost");
  control.SetProxyBypass(&bypass);
  bypass.Add("other");
  EXPECT_EQ(control.ProxyBypass()->Count(), 1);
}

TEST(InternetControlTest, BusyCountRaisesEventOnlyOnTransitions) {
  TclMultiDownLoader control(nullptr);
  std::vector<bool> seen;
  control.SetOnIsBusyChanged([&](TPersistent*) { seen.push_back(control.IsBusy()); });
  control.IncBusyCount();
  control.IncBusyCount();
  control.DecBusyCount();
  control.DecBusyCount();
  control.DecBusyCount();  // clamped at 0, no event
  control.IncBusyCount();
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

// Records every call of the notifier and of the control's events into one log, so the order
// between them shows.
class RecordingNotifier : public TclControlNotifier {
 public:
  RecordingNotifier(TclCustomInternetControl* control, std::vector<std::string>* log,
                    std::string name)
      : TclControlNotifier(control), FLog(log), FName(std::move(name)) {}
  void ResourceStateChanged(TclInternetItem*) override { FLog->push_back(FName + ".state"); }
  void StatusChanged(TclInternetItem*, TclProcessStatus) override {
    FLog->push_back(FName + ".status");
  }
  void DataItemProceed(TclInternetItem*, TclResourceInfo*, TclResourceStateItem*, const char*,
                       int) override {
    FLog->push_back(FName + ".data");
  }
  void ItemDeleted(TclInternetItem*) override { FLog->push_back(FName + ".deleted"); }

 private:
  std::vector<std::string>* FLog;
  std::string FName;
};

TEST(InternetControlTest, EventsAndNotifiersAreCalledInTheirOrder) {
  TclMultiDownLoader control(nullptr);
  std::vector<std::string> log;
  RecordingNotifier first(&control, &log, "n1");
  RecordingNotifier second(&control, &log, "n2");
  control.SetOnStatusChanged([&](TclMultiInternetControl*, TclInternetItem*, TclProcessStatus) {
    log.push_back("event");
  });
  control.SetOnDataItemProceed([&](TclMultiInternetControl*, TclInternetItem*, TclResourceInfo*,
                                   TclResourceStateItem*, const char*,
                                   int) { log.push_back("event"); });
  control.SetOnItemDeleted(
      [&](TclMultiInternetControl*, TclInternetItem*) { log.push_back("event"); });
  TclDownLoadItem* item = control.DownLoadList()->Add();

  control.DoStatusChanged(item, psProcess);
  EXPECT_EQ(log, (std::vector<std::string>{"event", "n1.status", "n2.status"}));
  log.clear();
  control.DoDataItemProceed(item, nullptr, nullptr, "x", 1);
  EXPECT_EQ(log, (std::vector<std::string>{"event", "n1.data", "n2.data"}));
  log.clear();
  control.DoResourceStateChanged(item);
  EXPECT_EQ(log, (std::vector<std::string>{"n1.state", "n2.state"}));
  log.clear();
  delete item;
  EXPECT_EQ(log, (std::vector<std::string>{"n1.deleted", "n2.deleted", "event"}));
}

TEST(InternetControlTest, NotifierOutlivingItsControlIsDetached) {
  auto control = std::make_unique<TclMultiDownLoader>(nullptr);
  std::vector<std::string> log;
  RecordingNotifier notifier(control.get(), &log, "n");
  EXPECT_EQ(control->NotifierCount(), 1);
  control.reset();
  EXPECT_EQ(notifier.Control(), nullptr);
}

TEST(InternetControlTest, ConnectionIsForgottenWhenDestroyed) {
  TclMultiDownLoader control(nullptr);
  auto* connection = new TclInternetConnection(nullptr);
  control.SetConnection(connection);
  EXPECT_EQ(control.Connection(), connection);
  TComponent::Free(connection);
  EXPECT_EQ(control.Connection(), nullptr);
}

TEST(InternetControlTest, LoadedRaisesChangedOnceWithoutItem) {
  TclMultiDownLoader control(nullptr);
  std::vector<TclInternetItem*> changed;
  control.SetOnChanged(
      [&](TclMultiInternetControl*, TclInternetItem* item) { changed.push_back(item); });
  control.Loading();
  TclDownLoadItem* item = control.DownLoadList()->Add();
  item->SetURL("http://user:secret@127.0.0.1/a/file.bin");
  control.Loaded();
  EXPECT_EQ(changed, (std::vector<TclInternetItem*>{nullptr}));
  EXPECT_EQ(item->UserName(), "");  // not parsed while loading
}

TEST(InternetControlTest, CookiesAreStoredAndReadPerUrl) {
  TclMultiDownLoader control(nullptr);
  const std::string url = "http://127.0.0.1:1/cookie-test/";
  control.SetCookie(url, "first", "one");
  control.SetCookie(url, "second", "two");
  EXPECT_EQ(control.GetCookie(url, "FIRST"), "one");
  EXPECT_EQ(control.GetCookie(url, "second"), "two");
  EXPECT_EQ(control.GetCookie(url, "missing"), "");

  TStringList all;
  all.Add("kept");
  control.GetAllCookies(url, &all);
  EXPECT_EQ(all.Strings(0), "kept");
  EXPECT_GE(all.IndexOf("first=one"), 1);
  EXPECT_GE(all.IndexOf("second=two"), 1);

  EXPECT_THROW(control.GetCookie("http://127.0.0.1:1/no-cookies-here.invalid/", "x"),
               EclInternetError);
}

TEST(InternetControlTest, FtpFolderListing) {
  test_servers::Ftp().AddFile("listing/a.bin", 10);
  test_servers::Ftp().AddFile("listing/sub/b.bin", 5);
  TclMultiDownLoader control(nullptr);
  control.SetPassiveFTPMode(true);
  TStringList names;
  control.GetFtpDirList(test_servers::Ftp().Url("/listing/"), "", "", &names, false);
  std::vector<std::string> got;
  for (int i = 0; i < names.Count(); ++i) got.push_back(names.Strings(i));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a.bin", "sub"}));

  TStringList details;
  control.GetFtpDirList(test_servers::Ftp().Url("/listing/"), test_servers::FtpServer::kUser,
                        test_servers::FtpServer::kPassword, &details, true);
  ASSERT_EQ(details.Count(), 2);
  const int file = details.Strings(0).rfind("a.bin", 0) == 0 ? 0 : 1;
  EXPECT_EQ(details.Strings(file).substr(0, 9), "a.bin\t10\t");
  EXPECT_EQ(details.Strings(file).back(), '-');
  EXPECT_EQ(details.Strings(1 - file).back(), 'd');

  EXPECT_THROW(
      control.GetFtpDirList(test_servers::Ftp().Url("/no-such-folder/"), "", "", &names, false),
      EclInternetError);
}

}  // namespace
