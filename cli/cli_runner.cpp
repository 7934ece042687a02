#include "cli/cli_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "cli/link_file.h"
#include "cli/progress_display.h"
#include "engine/foundation/url_parser.h"
#include "engine/foundation/utils.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/manager/front_end_profile.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/registry_persistence.h"
#include "engine/manager/resource_state_list.h"
#include "platform/messages/message_queue.h"
#include "platform/rtl/component_streaming.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the first bytes written to it and drops the rest, so that asking for a preview never
// holds a whole resource in memory. Its size is what the writer set or wrote.
class TCliPreviewStream : public TStream {
 public:
  explicit TCliPreviewStream(std::int64_t keep) : FKeep(keep) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    std::int64_t available = static_cast<std::int64_t>(FData.size()) - FPosition;
    std::int64_t n = std::max<std::int64_t>(0, std::min(count, available));
    if (n > 0) std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    const auto* bytes = static_cast<const char*>(buffer);
    for (std::int64_t i = 0; i < count && FPosition + i < FKeep; ++i) {
      auto at = static_cast<std::size_t>(FPosition + i);
      if (FData.size() <= at) FData.resize(at + 1);
      FData[at] = bytes[i];
    }
    FPosition += count;
    FSize = std::max(FSize, FPosition);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                        : origin == TSeekOrigin::soCurrent ? FPosition
                                                           : FSize;
    FPosition = std::max<std::int64_t>(0, base + offset);
    return FPosition;
  }
  std::int64_t Size() override { return FSize; }
  void SetSize(std::int64_t size) override { FSize = std::max<std::int64_t>(0, size); }
  std::int64_t KeptBytes() const { return static_cast<std::int64_t>(FData.size()); }

 private:
  std::int64_t FKeep;
  std::int64_t FPosition = 0;
  std::int64_t FSize = 0;
  std::vector<char> FData;
};

bool HasFileName(const std::string& localFile) {
  return !localFile.empty() && localFile.back() != '/';
}

std::string ShortName(const TclDownLoadItem* item) {
  const std::string& file = item->LocalFile();
  if (HasFileName(file)) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
  }
  return CliDisplayUrl(item->URL());
}

TCliJobView MakeView(const TclDownLoadItem* item) {
  TCliJobView view;
  view.Name = ShortName(item);
  view.Target = item->LocalFile();
  const TclResourceStateList* state = item->ResourceState();
  view.BytesDone = state->BytesProceed();
  view.Size = state->ResourceSize() > 0 ? state->ResourceSize()
              : item->ResourceInfo()    ? item->ResourceInfo()->Size()
                                        : 0;
  view.Speed = state->Speed();
  view.Elapsed = state->ElapsedTime();
  view.Remaining = state->RemainingTime();
  view.Status = static_cast<int>(item->LastStatus());
  for (int i = 0; i < state->Count(); ++i) {
    const TclResourceStateItem* range = state->Items(i);
    view.Ranges.push_back({range->ResourcePos(), range->BytesToProceed(), range->BytesProceed(),
                           static_cast<int>(range->Status())});
  }
  return view;
}

void SplitHosts(const std::string& list, TStringList& out) {
  std::string current;
  for (char c : list + " ") {
    if (c == ',' || c == ' ' || c == ';' || c == '\t') {
      if (!current.empty()) out.Add(current);
      current.clear();
    } else {
      current += c;
    }
  }
}

class TCliRun {
 public:
  TCliRun(const TCliOptions& options, TCliEnvironment& env)
      : FOptions(options), FEnv(env), FDisplay(env.Out, env.Terminal, options.Quiet) {}

  ~TCliRun() { TComponent::Free(FDownLoader); }

  int Run() {
    const bool useStore = FOptions.List || FOptions.Add || FOptions.RunSaved;
    std::vector<TCliLink> links;
    if (!FOptions.List && !FOptions.RunSaved && !CollectLinks(links)) return kCliExitUsage;
    Configure(useStore);
    if (FOptions.List) return ListStored();
    for (const auto& link : links) AddJob(link);
    if (FOptions.Add) {
      const int count = FDownLoader->DownLoadList()->Count();
      if (count > kMaxImageCollectionItems) {
        Error("quillet-cli: the stored list would hold " + std::to_string(count) +
              " jobs, more than the " + std::to_string(kMaxImageCollectionItems) +
              " it can keep; nothing was added");
        return kCliExitFailed;
      }
      WriteRegistryKeepingNewJobs(FDownLoader, QuilletRegistryPath, FStoredJobs);
      Note("quillet-cli: " + std::to_string(links.size()) + " job(s) added to the stored list");
      return kCliExitOk;
    }
    if (FOptions.RunSaved) {
      for (int i = 0; i < FDownLoader->DownLoadList()->Count(); ++i)
        FJobs.push_back(FDownLoader->DownLoadList()->Items(i));
      if (FOptions.Threads)
        for (auto* job : FJobs) job->SetThreadCount(*FOptions.Threads);
      if (FJobs.empty()) {
        Note("quillet-cli: the stored job list is empty");
        return kCliExitOk;
      }
    } else if (FOptions.SaveSettings) {
      SaveSettingsOnly();
    }
    int result = FOptions.Info ? RunInfo() : RunDownloads();
    if (FOptions.RunSaved && FOptions.SaveSettings)
      WriteRegistryKeepingNewJobs(FDownLoader, QuilletRegistryPath, FStoredJobs);
    return result;
  }

  int ListStored() {
    TclDownLoadList* list = FDownLoader->DownLoadList();
    if (list->Count() == 0) {
      std::fprintf(FEnv.Out, "No stored jobs.\n");
      return kCliExitOk;
    }
    static const char* priorities[] = {"Lower", "Normal", "Higher"};
    for (int i = 0; i < list->Count(); ++i) {
      TclDownLoadItem* job = list->Items(i);
      int priority = static_cast<int>(job->Priority());
      std::fprintf(FEnv.Out, "%d\t%s\t%s\t%d threads\t%s\n", i + 1,
                   CliDisplayUrl(job->URL()).c_str(), job->LocalFile().c_str(), job->ThreadCount(),
                   priority >= 0 && priority < 3 ? priorities[priority] : "?");
    }
    return kCliExitOk;
  }

  // Stores the settings given as options on this run, keeping the stored job list as it is.
  void SaveSettingsOnly() {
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

 private:
  void Note(const std::string& text) { FDisplay.Message(text, false); }
  void Error(const std::string& text) { FDisplay.Message(text, true); }

  std::string Env(const char* name) { return FEnv.GetEnv ? FEnv.GetEnv(name) : std::string(); }

  bool CollectLinks(std::vector<TCliLink>& links) {
    for (std::size_t i = 0; i < FOptions.Urls.size(); ++i) {
      TCliLink link;
      if (ParseCliLink(FOptions.Urls[i], "argument " + std::to_string(i + 1), link)) {
        links.push_back(link);
      } else {
        Error("quillet-cli: \"" + CliDisplayUrl(FOptions.Urls[i]) + "\" is not a link");
        FSkippedInput = true;
      }
    }
    if (!FOptions.InputFile.empty()) {
      std::vector<std::string> notes;
      try {
        auto fromFile = ReadLinkFile(FOptions.InputFile, notes);
        links.insert(links.end(), fromFile.begin(), fromFile.end());
      } catch (const std::exception& e) {
        Error(std::string("quillet-cli: cannot read ") + FOptions.InputFile + ": " + e.what());
        return false;
      }
      for (const auto& note : notes) Note(note);
    }
    if (links.empty()) {
      Error("quillet-cli: no link to download");
      return false;
    }
    return true;
  }

  bool Password(const char* envName, const std::string& prompt, std::string& password) {
    password = Env(envName);
    if (!password.empty()) return true;
    if (FEnv.AskPassword && FEnv.AskPassword(prompt, password)) return true;
    return false;
  }

  // Applies the settings given as options; with `onlyGiven` an option that was not given
  // leaves the control's (stored) value alone.
  void ApplyOptions(TclMultiDownLoader& dl, bool onlyGiven) {
    if (!FOptions.OutputFolder.empty()) dl.SetLocalFolder(FOptions.OutputFolder);
    if (FOptions.MaxJobs) dl.SetMaxStartedItems(*FOptions.MaxJobs);
    if (FOptions.TimeOutSec) dl.SetTimeOut(*FOptions.TimeOutSec * 1000);
    if (FOptions.Tries) dl.SetTryCount(*FOptions.Tries);
    if (FOptions.RetryWaitSec) dl.SetReconnectAfter(*FOptions.RetryWaitSec * 1000);
    if (FOptions.BufferSize) {
      dl.SetBatchSize(*FOptions.BufferSize);
    } else if (!onlyGiven) {
      dl.SetBatchSize(CliDefaultBufferSize);
    }
    if (FOptions.LimitRate) dl.SetJobSpeedLimit(*FOptions.LimitRate);
    if (FOptions.MaxOverallRate) dl.SetSpeedLimit(*FOptions.MaxOverallRate);
    if (FOptions.RequestSize) dl.SetRangeRequestSize(*FOptions.RequestSize);
    if (!onlyGiven || FOptions.ActiveFtp) dl.SetPassiveFTPMode(!FOptions.ActiveFtp);
    if (!onlyGiven || FOptions.NoResume) dl.SetResumeDownloads(!FOptions.NoResume);
    const std::string& proxyPassword = FProxyPassword;
    TCliProxy proxy;
    if (ParseProxyText(FOptions.HttpProxy, 8080, proxy)) {
      TclHttpProxySettings settings;
      settings.SetServer(proxy.Host);
      settings.SetPort(proxy.Port);
      settings.SetUserName(FOptions.ProxyUser);
      settings.SetPassword(proxyPassword);
      dl.SetHttpProxySettings(&settings);
    }
    if (ParseProxyText(FOptions.FtpProxy, 21, proxy)) {
      TclFtpProxySettings settings;
      settings.SetServer(proxy.Host);
      settings.SetPort(proxy.Port);
      settings.SetUserName(FOptions.ProxyUser);
      settings.SetPassword(proxyPassword);
      dl.SetFtpProxySettings(&settings);
    }
    if (!FOptions.NoProxy.empty()) {
      TStringList hosts;
      SplitHosts(FOptions.NoProxy, hosts);
      dl.SetProxyBypass(&hosts);
    }
  }

  void Configure(bool useStore) {
    FDownLoader = new TclMultiDownLoader(nullptr);
    TclMultiDownLoader& dl = *FDownLoader;
    dl.SetLocalFolder(FEnv.DefaultOutputFolder);
    // The stored settings and the options given may change what the profile switches on.
    ApplyFrontEndProfile(dl);
    if (useStore) {
      ReadRegistry(&dl, QuilletRegistryPath);
      FStoredJobs = StoredJobCounts(&dl);
    }
    if (!FOptions.ProxyUser.empty() &&
        !Password("QUILLET_PROXY_PASSWORD", "Proxy password for " + FOptions.ProxyUser + ": ",
                  FProxyPassword)) {
      Note("quillet-cli: no proxy password given (QUILLET_PROXY_PASSWORD); trying without");
    }
    ApplyOptions(dl, useStore);
    FFolder = dl.LocalFolder();
    if (!FOptions.User.empty() &&
        !Password("QUILLET_PASSWORD", "Password for " + FOptions.User + ": ", FUserPassword)) {
      Note("quillet-cli: no password given for " + FOptions.User + " (QUILLET_PASSWORD)");
    }

    dl.SetOnFileExists([this](TclMultiDownLoader*, const std::string& fileName,
                              std::string& newName, TclFileExistsAction& action) {
      switch (FOptions.IfExists) {
        case TCliIfExists::Replace:
          action = faReplace;
          break;
        case TCliIfExists::Skip:
          action = faSkip;
          FSkipped.insert(fileName);
          Note(fileName + " exists: skipped");
          break;
        case TCliIfExists::Stop:
          action = faStop;
          FSkipped.insert(fileName);
          Note(fileName + " exists: stopped");
          break;
        case TCliIfExists::Ask:
        case TCliIfExists::Rename:
          action = faRename;
          newName = FreeFileName(fileName);
          Note(fileName + " exists: saving as " + newName);
          break;
      }
    });
    dl.SetOnGetResourceInfo([this](TclMultiInternetControl*, TclInternetItem* item,
                                   TclResourceInfo* info) { GotResourceInfo(item, info); });
    dl.SetOnStatusChanged([this](TclMultiInternetControl*, TclInternetItem* item,
                                 TclProcessStatus status) { StatusChanged(item, status); });
    dl.SetOnError([this](TclMultiInternetControl*, TclInternetItem* item, const std::string& error,
                         int code) {
      Error(ShortName(static_cast<TclDownLoadItem*>(item)) + ": " + error +
            (code != 0 ? " (code " + std::to_string(code) + ")" : ""));
    });
    dl.SetOnDataItemProceed([this](TclMultiInternetControl*, TclInternetItem* item,
                                   TclResourceInfo*, TclResourceStateItem*, const char*,
                                   int) { DataProceed(static_cast<TclDownLoadItem*>(item)); });
  }

  void AddJob(const TCliLink& link) {
    TclDownLoadItem* item = FDownLoader->DownLoadList()->Add();
    item->SetURL(link.Url);
    if (!link.UserName.empty()) {
      item->SetUserName(link.UserName);
      item->SetPassword(link.Password);
    } else if (!FOptions.User.empty()) {
      item->SetUserName(FOptions.User);
      item->SetPassword(FUserPassword);
    }
    item->SetThreadCount(
        FOptions.Info ? 1 : FOptions.Threads.value_or(TclDownLoadItem::DefaultThreadCount));
    // The preview of --info shows the resource's own bytes, not a compressed transfer.
    if (FOptions.Info) item->SetAllowCompression(false);
    FJobs.push_back(item);
  }

  int IndexOf(TclInternetItem* item) const {
    for (std::size_t i = 0; i < FJobs.size(); ++i) {
      if (FJobs[i] == item) return static_cast<int>(i);
    }
    return -1;
  }

  // A job whose file neither the URL nor the server names is saved under a name taken from
  // the URL, never kept only in memory.
  void GotResourceInfo(TclInternetItem* item, TclResourceInfo* info) {
    auto* job = static_cast<TclDownLoadItem*>(item);
    if (FOptions.Info || HasFileName(job->LocalFile())) return;
    // The download manager names the file from the server's name when it accepts that name.
    if (info && !FileNameFromDisposition(info->ContentDisposition()).empty()) return;
    job->SetLocalFile(CombineFolderAndFileName(CliFallbackFileName(job->URL()), FFolder));
  }

  void StatusChanged(TclInternetItem* item, TclProcessStatus status) {
    int index = IndexOf(item);
    if (index < 0) return;
    auto* job = static_cast<TclDownLoadItem*>(item);
    FDisplay.UpdateJob(static_cast<std::size_t>(index), MakeView(job));
    if (FOptions.Info) return;
    // Final statuses are logged once every job has ended (RunDownloads).
    if (status == psProcess && !FEnv.Terminal) Note(ShortName(job) + ": started");
  }

  // Per block. A download does nothing here (its live line is rebuilt from the job when it is
  // drawn); an --info preview stops once it holds enough bytes.
  void DataProceed(TclDownLoadItem* job) {
    if (!FOptions.Info) return;
    auto it = FPreviewStreams.find(job);
    if (it != FPreviewStreams.end() && it->second->KeptBytes() >= FPreviewBytes) job->Stop();
  }

  void Pump(const std::function<bool()>& busy) {
    bool stopping = false;
    auto lastRender = Clock::now() - std::chrono::seconds(1);
    while (busy()) {
      if (FEnv.StopRequested && FEnv.StopRequested->load() && !stopping) {
        stopping = true;
        FInterrupted = true;
        Note("quillet-cli: stopping every job...");
        FDownLoader->Stop(nullptr);
      }
      WaitMessage(100);
      ProcessMessages();
      if (FEnv.Terminal && Clock::now() - lastRender > std::chrono::milliseconds(200)) {
        for (std::size_t i = 0; i < FJobs.size(); ++i) {
          // A running job's speed and times move on while its link pauses between bursts.
          if (FJobs[i]->IsBusy() && FJobs[i]->LastStatus() == psProcess) {
            FJobs[i]->ResourceState()->RefreshStatistic();
          }
          FDisplay.UpdateJob(i, MakeView(FJobs[i]));
        }
        FDisplay.Render();
        lastRender = Clock::now();
      }
    }
    ProcessMessages();
  }

  int RunDownloads() {
    std::vector<TCliJobView> views;
    for (auto* job : FJobs) views.push_back(MakeView(job));
    FDisplay.SetJobs(views);
    FDisplay.Render();
    for (auto* job : FJobs) {
      try {
        FDownLoader->Start(job, true);
      } catch (const std::exception& e) {
        Error(ShortName(job) + ": " + e.what());
      }
    }
    Pump([this] { return FDownLoader->IsBusy(); });

    int exitCode = kCliExitOk;
    for (std::size_t i = 0; i < FJobs.size(); ++i) {
      TclDownLoadItem* job = FJobs[i];
      FDisplay.UpdateJob(i, MakeView(job));
      const bool skipped = FSkipped.count(job->LocalFile()) > 0;
      const TclProcessStatus status = job->LastStatus();
      if (status != psSuccess || skipped) exitCode = kCliExitFailed;
      if (!FEnv.Terminal) {
        Note(ShortName(job) + ": " + (skipped ? "Skipped" : CliStatusName(status)) +
             (status == psSuccess && !skipped
                  ? " (" +
                        CliFormatSize(static_cast<double>(job->ResourceState()->BytesProceed())) +
                        " in " + CliFormatDuration(job->ResourceState()->ElapsedTime()) + ") -> " +
                        job->LocalFile()
                  : ""));
      }
    }
    FDisplay.Finish();
    if (FInterrupted) return kCliExitInterrupted;
    if (FSkippedInput && exitCode == kCliExitOk) exitCode = kCliExitFailed;
    return exitCode;
  }

  int RunInfo() {
    int exitCode = kCliExitOk;
    FPreviewBytes = std::max(1, FDownLoader->PreviewCharCount());
    for (TclDownLoadItem* job : FJobs) {
      if (FEnv.StopRequested && FEnv.StopRequested->load()) return kCliExitInterrupted;
      TclResourceInfo* info = nullptr;
      try {
        info = FDownLoader->GetResourceInfo(job, false);
      } catch (const std::exception& e) {
        Error(CliDisplayUrl(job->URL()) + ": " + e.what());
      }
      std::FILE* out = FEnv.Out;
      std::fprintf(out, "%s\n", CliDisplayUrl(job->URL()).c_str());
      if (!info || job->LastStatus() == psFailed) {
        std::fprintf(out, "  Status: %s\n", CliStatusName(job->LastStatus()));
        exitCode = kCliExitFailed;
        continue;
      }
      std::fprintf(out, "  Size: %lld bytes\n", static_cast<long long>(info->Size()));
      std::fprintf(out, "  Date: %s\n", DateTimeToStr(info->Date()).c_str());
      std::fprintf(out, "  Type: %s\n", info->ContentType().c_str());
      if (!info->ContentDisposition().empty())
        std::fprintf(out, "  Disposition: %s\n", info->ContentDisposition().c_str());
      std::fprintf(out, "  Ranges: %s\n", info->AllowsRandomAccess() ? "yes" : "no");
      if (info->Compressed()) std::fprintf(out, "  Compressed\n");
      std::fflush(out);

      // The preview: the first bytes, fetched into a stream that keeps only them.
      auto stream = std::make_unique<TCliPreviewStream>(FPreviewBytes);
      FPreviewStreams[job] = stream.get();
      job->SetDataStream(stream.get());
      try {
        FDownLoader->Start(job, true);
        Pump([job] { return job->IsBusy(); });
      } catch (const std::exception& e) {
        Error(CliDisplayUrl(job->URL()) + ": " + e.what());
      }
      job->SetDataStream(nullptr);
      FPreviewStreams.erase(job);
      std::string preview = GetStreamPreviewText(
          *stream, std::min<std::int64_t>(stream->KeptBytes(), FPreviewBytes), u'.');
      std::fprintf(out, "  Preview:\n");
      TStringList lines;
      lines.SetText(preview);
      for (int i = 0; i < lines.Count(); ++i)
        std::fprintf(out, "    %s\n", lines.Strings(i).c_str());
      std::fflush(out);
    }
    return exitCode;
  }

  const TCliOptions& FOptions;
  TCliEnvironment& FEnv;
  TCliProgressDisplay FDisplay;
  TclMultiDownLoader* FDownLoader = nullptr;
  // The stored jobs as read, to keep those other processes store meanwhile.
  TStoredJobCounts FStoredJobs;
  std::string FFolder;
  std::string FUserPassword;
  std::string FProxyPassword;
  std::vector<TclDownLoadItem*> FJobs;
  std::set<std::string> FSkipped;
  std::map<TclDownLoadItem*, TCliPreviewStream*> FPreviewStreams;
  std::int64_t FPreviewBytes = 256;
  bool FInterrupted = false;
  bool FSkippedInput = false;
};

}  // namespace

std::string CliDisplayUrl(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto hostStart = scheme + 3;
  auto pathStart = url.find_first_of("/?#", hostStart);
  auto at = url.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + url.substr(at + 1);
}

int RunCli(const TCliOptions& options, TCliEnvironment& env) {
  try {
    TCliRun run(options, env);
    return run.Run();
  } catch (const std::exception& e) {
    std::fprintf(env.Err, "quillet-cli: %s\n", e.what());
    return kCliExitFailed;
  }
}
