// The stored job list's commands of quillet-cli (--list, --add, --run-saved, --save-settings).
// The list is the one the window keeps per user; writes keep the jobs another process stored
// meanwhile.
#include <cstdio>
#include <ctime>
#include <string>

#include "cli/cli_run.h"
#include "cli/progress_display.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/multi_downloader.h"
#include "platform/rtl/component_streaming.h"

namespace {

// The job's last result: "Ready" for a job that never ran, else its status with the bytes it
// held and the local time it closed, and a failure's error text.
std::string LastResult(const TclDownLoadItem* AJob) {
  const TclProcessStatus status = AJob->FinishedStatus();
  std::string text = CliStatusName(status);
  if (status == psUnknown) return text;
  if (status != psFailed || AJob->FinishedSize() > 0) {
    text += " " + CliFormatSize(static_cast<double>(AJob->FinishedSize()));
  }
  const std::time_t when = static_cast<std::time_t>(AJob->FinishedTime());
  std::tm local{};
  char date[32];
  if (when > 0 && localtime_r(&when, &local) != nullptr &&
      std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) > 0) {
    text += std::string(" ") + date;
  }
  if (!AJob->FinishedError().empty()) text += ": " + AJob->FinishedError();
  return text;
}

}  // namespace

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
    std::fprintf(FEnv.Out, "%d\t%s\t%s\t%d threads\t%s\t%s\n", i + 1,
                 UrlWithoutCredentials(job->URL()).c_str(), job->LocalFile().c_str(),
                 job->ThreadCount(), priority >= 0 && priority < 3 ? PriorityNames[priority] : "?",
                 LastResult(job).c_str());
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
