/*
 * The download manager's own behaviour: moving item files into the output folder, the
 * existing-file question before a data phase, the grab state, and the work tied to busy changes.
 * CanProcessItem runs the base check, then the grab filter, then OnFileExists. DoIsBusyChanged
 * reads the cookie file and loads host limits when the manager becomes busy. When it becomes idle,
 * it ends grabbing, writes the cookie file and saves changed host limits, then calls the base.
 */
#include "engine/manager/multi_downloader.h"

#include <sys/stat.h>

#include <ctime>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/utils.h"
#include "engine/manager/sidecar_cache.h"

namespace {

// An empty name or a directory counts as no existing file, so no OnFileExists question is asked
// for it.
bool IsExistingFile(const std::string& AFileName) {
  struct stat st {};
  return !AFileName.empty() && ::stat(AFileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

TclMultiDownLoader::TclMultiDownLoader(TComponent* AOwner)
    : TclMultiInternetControl(AOwner),
      FDownLoadList(std::make_unique<TclDownLoadList>(this)),
      FChecksumLists(std::make_shared<TclSidecarCache>()),
      FAllowedUrls(std::make_unique<TStringList>()) {}

TclMultiDownLoader::~TclMultiDownLoader() {
  FAllowedUrls.reset();
  // Every item stops and waits for its threads while the whole control still exists.
  FDownLoadList.reset();
}

TclInternetItem* TclMultiDownLoader::GetItem(int Index) const {
  return FDownLoadList->Items(Index);
}

int TclMultiDownLoader::GetItemCount() const {
  return FDownLoadList->Count();
}

void TclMultiDownLoader::SetDownLoadList(const TclDownLoadList* Value) {
  FDownLoadList->Assign(Value);
  // While the stored state is read, the item files are kept as stored and are not moved.
  if (!IsLoading()) RetargetLocalFiles();
}

void TclMultiDownLoader::SetLocalFolder(const std::string& Value) {
  if (FLocalFolder == Value) return;
  FLocalFolder = Value;
  if (!IsLoading()) RetargetLocalFiles();
}

void TclMultiDownLoader::SetPreviewCharCount(int Value) {
  if (Value >= 0) FPreviewCharCount = Value;
}

void TclMultiDownLoader::RetargetLocalFiles() {
  for (int i = 0; i < FDownLoadList->Count(); ++i) {
    TclDownLoadItem* item = FDownLoadList->Items(i);
    item->SetLocalFile(CombineFolderAndFileName(item->LocalFile(), FLocalFolder));
  }
}

bool TclMultiDownLoader::CanProcessItem(TclInternetItem* Item) {
  bool result = TclMultiInternetControl::CanProcessItem(Item);
  auto* item = dynamic_cast<TclDownLoadItem*>(Item);
  if (result && FIsGrabbing && item) result = CanProcessGrabbedItem(item);
  // An item that is already refused, is in its commit, or has no existing target gets no question.
  // The default faReplace lets the download overwrite the file.
  if (!result || Item->IsCommit() || !IsExistingFile(Item->LocalFile())) return result;

  std::string newName;
  TclFileExistsAction action = faReplace;
  DoFileExists(Item->LocalFile(), newName, action);
  switch (action) {
    case faRename:
      // The field is set directly, without SetLocalFile, so no Changed or OnChanged follows. An
      // empty newName sends the download into memory.
      Item->FLocalFile = newName;
      break;
    case faSkip:
      result = false;
      break;
    case faStop:
      result = false;
      // Refuses this item and also calls the control's Stop without an item.
      Stop(nullptr);
      break;
    case faReplace:
      break;
  }
  return result;
}

void TclMultiDownLoader::InternalStop(TclInternetItem* Item) {
  // Any stop ends grabbing, so ItemFinished adds no more links afterwards.
  FIsGrabbing = false;
  TclMultiInternetControl::InternalStop(Item);
}

void TclMultiDownLoader::ItemFinished(TclInternetItem* Item) {
  TclMultiInternetControl::ItemFinished(Item);
  // While grabbing, each finished download item has its links followed.
  if (auto* item = dynamic_cast<TclDownLoadItem*>(Item); FIsGrabbing && item) GrabLinks(item);
}

void TclMultiDownLoader::DoIsBusyChanged() {
  if (IsBusy()) {
    ReadCookiesFile();
    LoadHostLimits();
  } else {
    FIsGrabbing = false;
    WriteCookiesFile();
    // Host limits are saved only when NoteHostConnections added a note since the last save.
    if (FHostLimitsChanged) {
      FHostLimitsChanged = false;
      FHostLimits.Save(std::time(nullptr));
    }
  }
  // The base is told after the cookies and limits are handled.
  TclMultiInternetControl::DoIsBusyChanged();
}

void TclMultiDownLoader::LoadHostLimits() {
  // Loaded at most once per manager, and only with the setting on. A later switch-on loads on the
  // next busy change.
  if (!FRememberHostLimits || FHostLimitsLoaded) return;
  FHostLimitsLoaded = true;
  FHostLimits.Load(std::time(nullptr));
}

int TclMultiDownLoader::HostConnectionLimit(const std::string& AHost) const {
  // With the setting off, 0 lets every job open its full thread count.
  return FRememberHostLimits ? FHostLimits.Limit(AHost, std::time(nullptr)) : 0;
}

void TclMultiDownLoader::NoteHostConnections(const std::string& AHost, int ACount) {
  if (!FRememberHostLimits) return;
  FHostLimits.Remember(AHost, ACount, std::time(nullptr));
  FHostLimitsChanged = true;
}

void TclMultiDownLoader::ReadCookiesFile() {
  if (FCookiesFile.empty()) return;
  TCookiesFileStamp stamp = CookiesFileStamp(FCookiesFile);
  // The stamp is compared with the one from the last read, so an unchanged file is not read again
  // on each busy change.
  if (stamp == FCookiesFileRead) return;
  FCookiesFileRead = std::move(stamp);
  for (const std::string& message : LoadCookiesFile(FCookiesFile)) DoCookiesMessage(message);
}

void TclMultiDownLoader::WriteCookiesFile() {
  if (FSaveCookiesFile.empty()) return;
  // An empty result means the file was written; any other text is reported through
  // OnCookiesMessage.
  if (std::string error = ::SaveCookiesFile(FSaveCookiesFile); !error.empty())
    DoCookiesMessage(error);
}

void TclMultiDownLoader::DoCookiesMessage(const std::string& AMessage) {
  if (FOnCookiesMessage) FOnCookiesMessage(this, AMessage);
}

void TclMultiDownLoader::DoDataTextProceed(TclDownLoadItem* Item, TStrings* Text) {
  if (FOnDataTextProceed) FOnDataTextProceed(this, Item, Text);
}

void TclMultiDownLoader::DoFileExists(const std::string& AFileName, std::string& ANewName,
                                      TclFileExistsAction& Action) {
  if (FOnFileExists) FOnFileExists(this, AFileName, ANewName, Action);
}
