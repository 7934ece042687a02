// The stored job list's commands of quillet-cli (--list, --add, --run-saved, --save-settings).
// The list is the one the window keeps per user; writes keep the jobs another process stored
// meanwhile.
#include <cstdio>

#include "cli/cli_run.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/multi_downloader.h"
#include "platform/rtl/component_streaming.h"

int TCliRun::ListStored() {
  TclDownLoadList* list = FDownLoader->DownLoadList();
  if (list->Count() == 0) {
    std::fprintf(FEnv.Out, "No stored jobs.\n");
    return CliExitOk;
  }
  static const char* const PriorityNames[] = {"Lower", "Normal", "Higher"};
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* job = list->Items(i);
    const int priority = static_cast<int>(job->Priority());
    std::fprintf(FEnv.Out, "%d\t%s\t%s\t%d threads\t%s\n", i + 1,
                 UrlWithoutCredentials(job->URL()).c_str(), job->LocalFile().c_str(),
                 job->ThreadCount(), priority >= 0 && priority < 3 ? PriorityNames[priority] : "?");
  }
  return CliExitOk;
}

int TCliRun::AddToStore(std::size_t ALinkCount) {
  const int count = FDownLoader->DownLoadList()->Count();
  if (count > kMaxImageCollectionItems) {
    Error("quillet-cli: the stored list would hold " + std::to_string(count) +
          " jobs, more than the " + std::to_string(kMaxImageCollectionItems) +
          " it can keep; nothing was added");
    return CliExitFailed;
  }
  WriteRegistryKeepingNewJobs(FDownLoader, QuilletRegistryPath, FStoredJobs);
  Note("quillet-cli: " + std::to_string(ALinkCount) + " job(s) added to the stored list");
  return CliExitOk;
}

bool TCliRun::TakeStoredJobs() {
  for (int i = 0; i < FDownLoader->DownLoadList()->Count(); ++i)
    FJobs.push_back(FDownLoader->DownLoadList()->Items(i));
  if (FOptions.Threads) {
    for (auto* job : FJobs) job->SetThreadCount(*FOptions.Threads);
  }
  if (FJobs.empty()) {
    Note("quillet-cli: the stored job list is empty");
    return false;
  }
  return true;
}

void TCliRun::StoreAfterRun() {
  WriteRegistryKeepingNewJobs(FDownLoader, QuilletRegistryPath, FStoredJobs);
}

// Stores the settings given as options on this run, keeping the stored job list as it is.
void TCliRun::SaveSettingsOnly() {
  TclMultiDownLoader* stored = new TclMultiDownLoader(nullptr);
  try {
    TRegistryWriteLock lock(QuilletRegistryPath);
    stored->SetLocalFolder(FEnv.DefaultOutputFolder);
    ReadRegistry(stored, QuilletRegistryPath);
    ApplyOptions(*stored, true);
    WriteRegistry(stored, QuilletRegistryPath);
  } catch (...) {
    TComponent::Free(stored);
    throw;
  }
  TComponent::Free(stored);
}
