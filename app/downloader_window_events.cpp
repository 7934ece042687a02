// The window's handlers of the engine's and the progress bar's events: they bring the job
// rows, the details page, the Options page, the desktop integration and the store up to date
// with what the engine reports. Main thread only (the engine raises them from the messages
// the window serves).
#include "app/desktop_integration.h"
#include "app/downloader_window.h"
#include "app/list_manager.h"
#include "app/options_page.h"
#include "app/tasks_page.h"
#include "app/window_state.h"
#include "controls/progress_bar.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/utils.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/manager/download_item.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"

void TDownLoaderTest::clMultiDownLoaderGetResourceInfo(TclMultiInternetControl*,
                                                       TclInternetItem* Item,
                                                       TclResourceInfo* ResourceInfo) {
  // Every download is saved to a file: when neither the URL nor an acceptable name from the
  // server names one, the name comes from the URL's path, as on the command line.
  const std::string folder = clMultiDownLoader->LocalFolder();
  const std::string& localFile = Item->LocalFile();
  const bool named = !localFile.empty() && localFile.back() != '/';
  if (!named && ResourceInfo && !folder.empty() &&
      FileNameFromDisposition(ResourceInfo->ContentDisposition()).empty()) {
    Item->SetLocalFile(CombineFolderAndFileName(FileNameFromUrl(Item->URL()), folder));
  }
  JobsChanged();
  ShowItemDetails(GetSelectedItem());
}

void TDownLoaderTest::clMultiDownLoaderFileExists(TclMultiDownLoader*, const std::string& AFileName,
                                                  std::string& ANewName,
                                                  TclFileExistsAction& Action) {
  Action = AskFileExistsAction(FDialogs, this, AFileName, ANewName);
  if (Action != faSkip) return;
  // The question names no job: the one asking is the busy job that targets the file.
  TclDownLoadList* list = clMultiDownLoader->DownLoadList();
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* item = list->Items(i);
    if (item->IsBusy() && item->LocalFile() == AFileName) FSkipped.insert(item);
  }
}

void TDownLoaderTest::clMultiDownLoaderStatusChanged(TclMultiInternetControl*,
                                                     TclInternetItem* Item,
                                                     TclProcessStatus Status) {
  JobsChanged();
  TLoadingGuard loading(FState);
  const int row = tabTasks->FindRow(Item);
  if (row < 0) return;
  FListManager->JobChanged(row);
  if (Status != psProcess && FSkipped.count(Item) > 0) {
    tabTasks->ShowSkipped(row);
  } else {
    tabTasks->ShowStatus(row, Status);
  }
}

void TDownLoaderTest::clMultiDownLoaderDataItemProceed(TclMultiInternetControl*,
                                                       TclInternetItem* Item, TclResourceInfo*,
                                                       TclResourceStateItem* AStateItem,
                                                       const char*, int) {
  TLoadingGuard loading(FState);
  const int row = tabTasks->FindRow(Item);
  if (row >= 0 && AStateItem != nullptr && AStateItem->ResourceState() != nullptr) {
    tabTasks->ShowProgress(row, AStateItem->ResourceState());
  }
}

void TDownLoaderTest::clMultiDownLoaderDataTextProceed(TclMultiDownLoader*, TclDownLoadItem*,
                                                       TStrings*) {
  ShowItemDetails(GetSelectedItem());
}

void TDownLoaderTest::clMultiDownLoaderError(TclMultiInternetControl*, TclInternetItem*,
                                             const std::string&, int) {
  ShowItemDetails(GetSelectedItem());
}

void TDownLoaderTest::clMultiDownLoaderChanged(TclMultiInternetControl*, TclInternetItem*) {
  JobsChanged();
  ShowItemDetails(GetSelectedItem());
  if (!FState.FIsLoading) tabOptions->LoadFromEngine();
}

void TDownLoaderTest::clMultiDownLoaderIsBusyChanged(TPersistent*) {
  UpdateControls();
  FListManager->RefreshStatus();
  FDesktop->ShowProgress(clMultiDownLoader->DownLoadList());
}

void TDownLoaderTest::clMultiDownLoaderProcessCompleted(TclMultiInternetControl*,
                                                        TclInternetItem* Item) {
  const int row = tabTasks->FindRow(Item);
  if (row >= 0) tabTasks->ClearRates(row);
  FListManager->JobChanged(row);
  if (row >= 0) tabTasks->ShowVerification(row, static_cast<TclDownLoadItem*>(Item));
  // A skipped download ended without one: nothing to tell.
  if (FSkipped.count(Item) > 0) {
    FDesktop->Forget(Item);
    if (row >= 0) tabTasks->ShowSkipped(row);
  }
  FDesktop->ProcessCompleted(Item);
  JobsChanged();
}

void TDownLoaderTest::clProgressBarChanged() {
  tabTasks->InvalidateProgressCells();
  FDesktop->ShowProgress(clMultiDownLoader->DownLoadList());
}
