/*
 * Drives one command-line run: RunCli takes the RPC paths or builds a TCliRun, whose Run collects
 * links from arguments and the -i file, configures a TclMultiDownLoader from stored settings and
 * options, and adds one TclDownLoadItem per link. Engine callbacks set in Configure route
 * file-exists choices, errors, resource facts and status changes back into the run, which records
 * them in FSkipped, FLastErrors and FJobFolders. Pump serves the message queue on the calling
 * thread until its busy test fails, redrawing the display and writing JSON progress along the way.
 * Configure must run before AddJob, since jobs take FFolder, FRequest and FUserPassword from it.
 */
#include "cli/cli_runner.h"

#include <chrono>
#include <exception>

#include "cli/cli_run.h"
#include "cli/json_events.h"
#include "cli/rpc_run.h"
#include "engine/foundation/url_parser.h"
#include "engine/foundation/utils.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/manager/front_end_profile.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/prepared_http_request.h"
#include "engine/manager/resource_state_list.h"
#include "platform/messages/message_queue.h"
#include "platform/rtl/string_list.h"

namespace {

using TClock = std::chrono::steady_clock;

// True only when the path ends in a name: an empty path, or one ending in '/', names just a
// folder. For example '/tmp/a.iso' gives true and '/tmp/' gives false.
bool HasFileName(const std::string& ALocalFile) {
  return !ALocalFile.empty() && ALocalFile.back() != '/';
}

// Splits on commas, spaces, semicolons and tabs and drops empty pieces, so "a.com, b.org;;c"
// yields three hosts. The space appended to AList flushes the last piece.
void SplitHosts(const std::string& AList, TStringList& AOut) {
  std::string current;
  for (char c : AList + " ") {
    if (c == ',' || c == ' ' || c == ';' || c == '\t') {
      if (!current.empty()) AOut.Add(current);
      current.clear();
    } else {
      current += c;
    }
  }
}

}  // namespace

// Takes the last path part of the local file, so 'dl/a.iso' gives 'a.iso'. Until a file name is
// known, the URL with its credentials removed stands for the job.
std::string CliJobName(const TclDownLoadItem* AItem) {
  const std::string& file = AItem->LocalFile();
  if (HasFileName(file)) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
  }
  return UrlWithoutCredentials(AItem->URL());
}

// Snapshots a job for the display and for JSON. Size is the state list's resource size when it is
// positive, else the resource info's size, else 0. Each state item becomes one range entry holding
// its position, bytes to do, bytes done and status.
TCliJobView CliJobView(const TclDownLoadItem* AItem) {
  TCliJobView view;
  view.Name = CliJobName(AItem);
  view.Target = AItem->LocalFile();
  const TclResourceStateList* state = AItem->ResourceState();
  view.BytesDone = state->BytesProceed();
  view.Size = state->ResourceSize() > 0 ? state->ResourceSize()
              : AItem->ResourceInfo()   ? AItem->ResourceInfo()->Size()
                                        : 0;
  view.Speed = state->Speed();
  view.Elapsed = state->ElapsedTime();
  view.Remaining = state->RemainingTime();
  view.Status = static_cast<int>(AItem->LastStatus());
  view.Verified = AItem->VerifyText();
  for (int i = 0; i < state->Count(); ++i) {
    const TclResourceStateItem* range = state->Items(i);
    view.Ranges.push_back({range->ResourcePos(), range->BytesToProceed(), range->BytesProceed(),
                           static_cast<int>(range->Status())});
  }
  return view;
}

// Live progress lines are drawn only when the environment is a terminal and --json is off.
TCliRun::TCliRun(const TCliOptions& AOptions, TCliEnvironment& AEnv)
    : FOptions(AOptions),
      FEnv(AEnv),
      // With --json standard output carries only the events: messages go to standard error.
      FDisplay(AOptions.Json ? AEnv.Err : AEnv.Out, AEnv.Terminal && !AOptions.Json,
               AOptions.Quiet) {}

// Releases the download manager that Configure creates.
TCliRun::~TCliRun() {
  TComponent::Free(FDownLoader);
}

// Links are collected before Configure, so a bad argument ends the run with CliExitUsage before
// any store is read; --list and --run-saved take no links. --add stores the new jobs and returns
// without downloading. With --run-saved, a false result from TakeStoredJobs ends the run with
// CliExitOk. --save-settings stores settings before a plain run, but stores again after a saved
// run.
int TCliRun::Run() {
  // Only these three modes read the stored settings. ApplyOptions then overrides only the options
  // actually given.
  const bool useStore = FOptions.List || FOptions.Add || FOptions.RunSaved;
  std::vector<TCliLink> links;
  if (!FOptions.List && !FOptions.RunSaved && !CollectLinks(links)) return CliExitUsage;
  Configure(useStore);
  if (FOptions.List) return ListStored();
  for (const auto& link : links) AddJob(link);
  if (FOptions.Add) return AddToStore(links.size());
  if (FOptions.RunSaved) {
    if (!TakeStoredJobs()) return CliExitOk;
  } else if (FOptions.SaveSettings) {
    SaveSettingsOnly();
  }
  // --info prints facts and previews instead of downloading into files.
  const int result = FOptions.Info ? RunInfo() : RunDownloads();
  if (FOptions.RunSaved && FOptions.SaveSettings) StoreAfterRun();
  return result;
}

// Yields an empty string when no lookup function was supplied, which Password treats as no value.
std::string TCliRun::Env(const char* AName) const {
  return FEnv.GetEnv ? FEnv.GetEnv(AName) : std::string();
}

// An argument that does not parse is reported and flagged in FSkippedInput, but the run goes on;
// RunDownloads later turns an otherwise successful exit into CliExitFailed. The collection fails
// outright when the -i file throws while being read, when no link remains, when the metalink
// cannot be read, or when --checksum meets more than one link.
bool TCliRun::CollectLinks(std::vector<TCliLink>& ALinks) {
  for (std::size_t i = 0; i < FOptions.Urls.size(); ++i) {
    TCliLink link;
    // The label counts arguments from 1, so the third URL is labelled "argument 3".
    if (ParseCliLink(FOptions.Urls[i], "argument " + std::to_string(i + 1), link)) {
      ALinks.push_back(link);
    } else {
      Error("quillet-cli: \"" + UrlWithoutCredentials(FOptions.Urls[i]) + "\" is not a link");
      FSkippedInput = true;
    }
  }
  if (!FOptions.InputFile.empty()) {
    std::vector<std::string> notes;
    try {
      auto fromFile = ReadLinkFile(FOptions.InputFile, notes);
      ALinks.insert(ALinks.end(), fromFile.begin(), fromFile.end());
    } catch (const std::exception& e) {
      Error(std::string("quillet-cli: cannot read ") + FOptions.InputFile + ": " + e.what());
      return false;
    }
    for (const auto& note : notes) Note(note);
  }
  if (ALinks.empty()) {
    Error("quillet-cli: no link to download");
    return false;
  }
  if (!FOptions.Metalink.empty() && !ReadMetalinkFile()) return false;
  if (!FOptions.Checksum.empty() && ALinks.size() > 1) {
    Error(
        "quillet-cli: --checksum is the digest of one link; give several links theirs with "
        "checksum= lines in the -i file");
    return false;
  }
  return true;
}

// The environment variable wins. The terminal is asked only when that variable is empty, and false
// means neither source gave a password.
bool TCliRun::Password(const char* AEnvName, const std::string& APrompt, std::string& APassword) {
  APassword = Env(AEnvName);
  if (!APassword.empty()) return true;
  return FEnv.AskPassword && FEnv.AskPassword(APrompt, APassword);
}

// AOnlyGiven is true when stored settings were loaded: then only options the user gave override
// them. Otherwise the buffer size, passive FTP and resume switches are also reset to defaults.
// Seconds become milliseconds, so a TimeOutSec of 30 is set as 30000.
void TCliRun::ApplyOptions(TclMultiDownLoader& ADownLoader, bool AOnlyGiven) {
  TclMultiDownLoader& dl = ADownLoader;
  if (!FOptions.OutputFolder.empty()) dl.SetLocalFolder(FOptions.OutputFolder);
  if (FOptions.MaxJobs) dl.SetMaxStartedItems(*FOptions.MaxJobs);
  if (FOptions.TimeOutSec) dl.SetTimeOut(*FOptions.TimeOutSec * 1000);
  if (FOptions.Tries) dl.SetTryCount(*FOptions.Tries);
  if (FOptions.RetryWaitSec) dl.SetReconnectAfter(*FOptions.RetryWaitSec * 1000);
  if (FOptions.BufferSize) {
    dl.SetBatchSize(*FOptions.BufferSize);
  } else if (!AOnlyGiven) {
    dl.SetBatchSize(CliDefaultBufferSize);
  }
  if (FOptions.LimitRate) dl.SetJobSpeedLimit(*FOptions.LimitRate);
  if (FOptions.MaxOverallRate) dl.SetSpeedLimit(*FOptions.MaxOverallRate);
  if (FOptions.RequestSize) dl.SetRangeRequestSize(*FOptions.RequestSize);
  // Passive FTP is on unless ActiveFtp is given. In store mode the switch is written only when
  // ActiveFtp is set, so a stored mode otherwise stays as it was; resume works the same way with
  // NoResume.
  if (!AOnlyGiven || FOptions.ActiveFtp) dl.SetPassiveFTPMode(!FOptions.ActiveFtp);
  if (!AOnlyGiven || FOptions.NoResume) dl.SetResumeDownloads(!FOptions.NoResume);
  if (FOptions.NoVerify) dl.SetVerifyDigests(false);
  TCliProxy proxy;
  // ParseProxyText gets 8080 for the HTTP proxy and 21 for the FTP proxy. Both proxies share
  // ProxyUser and FProxyPassword, which Configure fetched before calling this.
  if (ParseProxyText(FOptions.HttpProxy, 8080, proxy)) {
    TclHttpProxySettings settings;
    settings.SetServer(proxy.Host);
    settings.SetPort(proxy.Port);
    settings.SetUserName(FOptions.ProxyUser);
    settings.SetPassword(FProxyPassword);
    dl.SetHttpProxySettings(&settings);
  }
  if (ParseProxyText(FOptions.FtpProxy, 21, proxy)) {
    TclFtpProxySettings settings;
    settings.SetServer(proxy.Host);
    settings.SetPort(proxy.Port);
    settings.SetUserName(FOptions.ProxyUser);
    settings.SetPassword(FProxyPassword);
    dl.SetFtpProxySettings(&settings);
  }
  if (!FOptions.LoadCookies.empty()) dl.SetCookiesFile(FOptions.LoadCookies);
  if (!FOptions.SaveCookies.empty()) dl.SetSaveCookiesFile(FOptions.SaveCookies);
  // The no-proxy text may mix commas, spaces, semicolons and tabs as separators.
  if (!FOptions.NoProxy.empty()) {
    TStringList hosts;
    SplitHosts(FOptions.NoProxy, hosts);
    dl.SetProxyBypass(&hosts);
  }
}

// Layers settings in a fixed order, each overriding the one before: the environment's default
// folder, the front-end profile, the stored settings (store modes only), then the options. FFolder
// is read only after -O may have switched to the current folder. The shared header lines go into
// one FRequest, used by every job without headers of its own. Finally the engine events are wired
// to this run.
void TCliRun::Configure(bool AUseStore) {
  FDownLoader = new TclMultiDownLoader(nullptr);
  TclMultiDownLoader& dl = *FDownLoader;
  dl.SetLocalFolder(FEnv.DefaultOutputFolder);
  // The stored settings and the options given may change what the profile switches on.
  ApplyFrontEndProfile(dl);
  if (AUseStore) {
    ReadRegistry(&dl, QuilletRegistryPath);
    FStoredJobs = StoredJobCounts(&dl);
  }
  // A missing proxy password is only noted, and the run goes on.
  if (!FOptions.ProxyUser.empty() &&
      !Password("QUILLET_PROXY_PASSWORD", "Proxy password for " + FOptions.ProxyUser + ": ",
                FProxyPassword)) {
    Note("quillet-cli: no proxy password given (QUILLET_PROXY_PASSWORD); trying without");
  }
  ApplyOptions(dl, AUseStore);
  // -O saves in the current folder unless -d names another; the stored folder is not changed.
  if (FOptions.UrlNames && FOptions.OutputFolder.empty() && !FEnv.CurrentFolder.empty())
    dl.SetLocalFolder(FEnv.CurrentFolder);
  FFolder = dl.LocalFolder();
  if (!FOptions.Headers.empty()) {
    FRequest = new TclHttpRequest(FDownLoader);
    for (const std::string& line : FOptions.Headers) FRequest->HeaderSource()->Add(line);
  }
  if (!FOptions.User.empty() &&
      !Password("QUILLET_PASSWORD", "Password for " + FOptions.User + ": ", FUserPassword)) {
    Note("quillet-cli: no password given for " + FOptions.User + " (QUILLET_PASSWORD)");
  }

  // Each existing target follows the IfExists choice. Skip and Stop record the file in FSkipped,
  // so JsonEnded and RunDownloads report it as skipped and fail the exit code even when the engine
  // reports success. Ask behaves like Rename here: a free name is taken and announced.
  dl.SetOnFileExists([this](TclMultiDownLoader*, const std::string& AFileName,
                            std::string& ANewName, TclFileExistsAction& AAction) {
    switch (FOptions.IfExists) {
      case TCliIfExists::Replace:
        AAction = faReplace;
        break;
      case TCliIfExists::Skip:
        AAction = faSkip;
        FSkipped.insert(AFileName);
        Note(AFileName + " exists: skipped");
        break;
      case TCliIfExists::Stop:
        AAction = faStop;
        FSkipped.insert(AFileName);
        Note(AFileName + " exists: stopped");
        break;
      case TCliIfExists::Ask:
      case TCliIfExists::Rename:
        AAction = faRename;
        ANewName = FreeFileName(AFileName);
        Note(AFileName + " exists: saving as " + ANewName);
        break;
    }
  });
  dl.SetOnCookiesMessage([this](TclMultiDownLoader*, const std::string& AMessage) {
    Error("quillet-cli: " + AMessage);
  });
  dl.SetOnGetResourceInfo([this](TclMultiInternetControl*, TclInternetItem* AItem,
                                 TclResourceInfo* AInfo) { GotResourceInfo(AItem, AInfo); });
  dl.SetOnStatusChanged([this](TclMultiInternetControl*, TclInternetItem* AItem,
                               TclProcessStatus AStatus) { StatusChanged(AItem, AStatus); });
  // Only the latest error of each job is kept; JsonEnded puts its code and message in the failed
  // line. A zero code is left out of the printed message.
  dl.SetOnError([this](TclMultiInternetControl*, TclInternetItem* AItem, const std::string& AError,
                       int ACode) {
    auto* job = static_cast<TclDownLoadItem*>(AItem);
    FLastErrors[job] = {ACode, AError};
    Error(CliJobName(job) + ": " + AError +
          (ACode != 0 ? " (code " + std::to_string(ACode) + ")" : ""));
  });
  dl.SetOnDataItemProceed([this](TclMultiInternetControl*, TclInternetItem* AItem, TclResourceInfo*,
                                 TclResourceStateItem*, const char*, int) {
    // A download does nothing here: its live line is rebuilt from the job when it is drawn.
    if (FOptions.Info) PreviewProceed(static_cast<TclDownLoadItem*>(AItem));
  });
}

// Credentials in the link itself win over the user option. The global password goes only with the
// global user.
void TCliRun::AddJob(const TCliLink& ALink) {
  TclDownLoadItem* item = FDownLoader->DownLoadList()->Add();
  item->SetURL(ALink.Url);
  if (!ALink.UserName.empty()) {
    item->SetUserName(ALink.UserName);
    item->SetPassword(ALink.Password);
  } else if (!FOptions.User.empty()) {
    item->SetUserName(FOptions.User);
    item->SetPassword(FUserPassword);
  }
  // A link's own dir= and out= come first, then -o (the one link's file; a relative name is
  // in the folder) and -O (the URL's own name even where the server offers another).
  const auto inFolder = [](const std::string& AFolder, const std::string& AName) {
    return AName.front() == '/' ? AName : AddTrailingBackSlash(AFolder) + AName;
  };
  // A link's dir= is itself relative to the run's folder unless it starts with '/'.
  const std::string folder = ALink.Folder.empty() ? FFolder : inFolder(FFolder, ALink.Folder);
  const std::string outName = ALink.OutName.empty() ? FOptions.OutputName : ALink.OutName;
  if (!outName.empty()) {
    item->SetLocalFile(inFolder(folder, outName));
  } else if (FOptions.UrlNames) {
    item->SetLocalFile(CombineFolderAndFileName(CliFallbackFileName(ALink.Url), folder));
  } else if (!ALink.Folder.empty()) {
    // The name the URL gives, else the server's or the URL's once the facts are in.
    item->SetLocalFile(HasFileName(item->LocalFile())
                           ? CombineFolderAndFileName(item->LocalFile(), folder)
                           : AddTrailingBackSlash(folder));
    FJobFolders[item] = folder;
  }
  if (!ALink.Headers.empty()) {
    // The link's own lines go first: of two lines of one name the first is sent.
    auto* request = new TclHttpRequest(FDownLoader);
    for (const std::string& line : ALink.Headers) request->HeaderSource()->Add(line);
    for (const std::string& line : FOptions.Headers) request->HeaderSource()->Add(line);
    item->SetHttpRequest(request);
  } else if (FRequest) {
    item->SetHttpRequest(FRequest);
  }
  // A link's checksum= wins over --checksum; CollectLinks already refused --checksum together with
  // several links.
  item->SetUserDigest(ALink.Checksum.empty() ? FOptions.Checksum : ALink.Checksum);
  if (!FOptions.Metalink.empty()) UseMetalinkHashes(item, ALink.Url, outName);
  // --info always uses one thread; otherwise the thread option is used, or the item's default when
  // none is given.
  item->SetThreadCount(
      FOptions.Info ? 1 : FOptions.Threads.value_or(TclDownLoadItem::DefaultThreadCount));
  // The preview of --info shows the resource's own bytes, not a compressed transfer.
  if (FOptions.Info) item->SetAllowCompression(false);
  FJobs.push_back(item);
}

// Linear search returning -1 for any item not in FJobs; callers use that to ignore items they did
// not add.
int TCliRun::IndexOf(TclInternetItem* AItem) const {
  for (std::size_t i = 0; i < FJobs.size(); ++i) {
    if (FJobs[i] == AItem) return static_cast<int>(i);
  }
  return -1;
}

// A job whose file neither the URL nor the server names is saved under a name taken from the
// URL, never kept only in memory.
void TCliRun::GotResourceInfo(TclInternetItem* AItem, TclResourceInfo* AInfo) {
  auto* job = static_cast<TclDownLoadItem*>(AItem);
  if (FOptions.Info) return;
  // The download manager names the file from the server's name when it accepts that name.
  if (!HasFileName(job->LocalFile())) {
    // The offered name is empty when there is no resource info or no name in the disposition.
    const std::string offered = AInfo ? FileNameFromDisposition(AInfo->ContentDisposition()) : "";
    const auto own = FJobFolders.find(job);
    // In the output folder the download manager takes the server's name when it accepts it.
    if (own != FJobFolders.end() || offered.empty()) {
      job->SetLocalFile(AddTrailingBackSlash(own != FJobFolders.end() ? own->second : FFolder) +
                        (offered.empty() ? CliFallbackFileName(job->URL()) : offered));
    }
  }
  // The JSON "started" line is written here, after the facts arrive, so it can carry size and
  // type.
  if (FOptions.Json) JsonStarted(job);
}

// FJsonStarted keeps one started line per job even if resource info arrives twice. Jobs are
// numbered from 1 in FJobs order.
void TCliRun::JsonStarted(TclDownLoadItem* AJob) {
  const int index = IndexOf(AJob);
  if (index < 0 || !FJsonStarted.insert(AJob).second) return;
  const TclResourceInfo* info = AJob->ResourceInfo();
  TCliJsonLine line("started", index + 1);
  line.Add("url", UrlWithoutCredentials(AJob->URL())).Add("file", AJob->LocalFile());
  if (info) {
    line.Add("size", info->Size())
        .Add("type", info->ContentType())
        .Add("ranges", info->AllowsRandomAccess());
  }
  line.Write(FEnv.Out);
}

// Writes one progress line for each job that is busy, in psProcess and not yet ended. Statistics
// are refreshed first so the speed is current. Pump calls this about once a second.
void TCliRun::JsonProgress() {
  for (std::size_t i = 0; i < FJobs.size(); ++i) {
    TclDownLoadItem* job = FJobs[i];
    if (!job->IsBusy() || job->LastStatus() != psProcess || FJsonEnded.count(job)) continue;
    job->ResourceState()->RefreshStatistic();
    const TCliJobView view = CliJobView(job);
    TCliJsonLine("progress", static_cast<int>(i) + 1)
        .Add("bytes", view.BytesDone)
        .Add("size", view.Size)
        .Add("speed", view.Speed)
        .Write(FEnv.Out);
  }
}

// "verify": "verified", "mismatch" or "none", and the digest checked and its source.
void TCliRun::AddJsonVerification(TCliJsonLine& ALine, const TclDownLoadItem* AJob) {
  // VerifyState is used directly as an index 0 to 2 into this table.
  static const char* const States[] = {"none", "verified", "mismatch"};
  ALine.Add("verify", States[AJob->VerifyState()]);
  if (!AJob->VerifyDigest().empty()) {
    ALine.Add("digest", AJob->VerifyDigest()).Add("digest_source", AJob->VerifySource());
  }
}

// FJsonEnded makes each end line appear once, though both StatusChanged and RunDownloads call
// this. A skipped file is reported as failed with code 0 and the skipped message even when its
// status is psSuccess. Otherwise a recorded engine error replaces the status name and code 0.
void TCliRun::JsonEnded(TclDownLoadItem* AJob) {
  const int index = IndexOf(AJob);
  if (index < 0 || !FJsonEnded.insert(AJob).second) return;
  const TclProcessStatus status = AJob->LastStatus();
  const bool skipped = FSkipped.count(AJob->LocalFile()) > 0;
  if (status == psSuccess && !skipped) {
    TCliJsonLine line("done", index + 1);
    line.Add("url", UrlWithoutCredentials(AJob->URL()))
        .Add("path", AJob->LocalFile())
        .Add("size", AJob->ResourceState()->BytesProceed());
    AddJsonVerification(line, AJob);
    line.Write(FEnv.Out);
    return;
  }
  int code = 0;
  std::string message = skipped ? "the file exists: skipped" : CliStatusName(status);
  if (auto it = FLastErrors.find(AJob); it != FLastErrors.end() && !skipped) {
    code = it->second.first;
    message = it->second.second;
  }
  TCliJsonLine line("failed", index + 1);
  line.Add("url", UrlWithoutCredentials(AJob->URL())).Add("error", code).Add("message", message);
  AddJsonVerification(line, AJob);
  line.Write(FEnv.Out);
}

// Refreshes the job's display line on every status change. With --json, an end line is written as
// soon as a status other than unknown or running reaches a job that is no longer busy. Without a
// terminal, a "started" note stands in for the live line.
void TCliRun::StatusChanged(TclInternetItem* AItem, TclProcessStatus AStatus) {
  const int index = IndexOf(AItem);
  if (index < 0) return;
  auto* job = static_cast<TclDownLoadItem*>(AItem);
  FDisplay.UpdateJob(static_cast<std::size_t>(index), CliJobView(job));
  if (FOptions.Info) return;
  if (FOptions.Json && AStatus != psUnknown && AStatus != psProcess && !job->IsBusy())
    JsonEnded(job);
  // Final statuses are logged once every job has ended (RunDownloads).
  if (AStatus == psProcess && !FEnv.Terminal) Note(CliJobName(job) + ": started");
}

// Pumps messages until ABusy returns false. A stop request is acted on once: it stops all jobs and
// marks the run interrupted, and the loop keeps pumping while the jobs wind down. Each pass waits
// up to 100 ms for messages; the display redraws at most every 200 ms and JSON progress comes
// every second.
void TCliRun::Pump(const std::function<bool()>& ABusy) {
  bool stopping = false;
  // Starting a second in the past makes the first pass draw at once.
  auto lastRender = TClock::now() - std::chrono::seconds(1);
  auto lastJson = TClock::now();
  while (ABusy()) {
    if (FEnv.StopRequested && FEnv.StopRequested->load() && !stopping) {
      stopping = true;
      FInterrupted = true;
      Note("quillet-cli: stopping every job...");
      FDownLoader->Stop(nullptr);
    }
    WaitMessage(100);
    ProcessMessages();
    if (FEnv.Terminal && TClock::now() - lastRender > std::chrono::milliseconds(200)) {
      for (std::size_t i = 0; i < FJobs.size(); ++i) {
        // A running job's speed and times move on while its link pauses between bursts.
        if (FJobs[i]->IsBusy() && FJobs[i]->LastStatus() == psProcess) {
          FJobs[i]->ResourceState()->RefreshStatistic();
        }
        FDisplay.UpdateJob(i, CliJobView(FJobs[i]));
      }
      FDisplay.Render();
      lastRender = TClock::now();
    }
    if (FOptions.Json && TClock::now() - lastJson >= std::chrono::seconds(1)) {
      JsonProgress();
      lastJson = TClock::now();
    }
  }
  // One last pass delivers messages posted as the jobs ended.
  ProcessMessages();
}

// Several jobs are started between BeginStartBatch and EndStartBatch. A job whose Start throws is
// reported, and the rest still start.
int TCliRun::RunDownloads() {
  std::vector<TCliJobView> views;
  for (auto* job : FJobs) views.push_back(CliJobView(job));
  FDisplay.SetJobs(views);
  FDisplay.Render();
  if (FJobs.size() > 1) {
    FDownLoader->BeginStartBatch(std::vector<TclInternetItem*>(FJobs.begin(), FJobs.end()));
  }
  for (auto* job : FJobs) {
    try {
      FDownLoader->Start(job, true);
    } catch (const std::exception& e) {
      Error(CliJobName(job) + ": " + e.what());
    }
  }
  if (FJobs.size() > 1) FDownLoader->EndStartBatch();
  Pump([this] { return FDownLoader->IsBusy(); });

  // The exit code is CliExitFailed if any job did not reach psSuccess or was skipped. An interrupt
  // overrides everything with CliExitInterrupted. An unparsable argument turns an otherwise OK run
  // into CliExitFailed, so two finished jobs plus one bad argument still exit with CliExitFailed.
  int exitCode = CliExitOk;
  for (std::size_t i = 0; i < FJobs.size(); ++i) {
    TclDownLoadItem* job = FJobs[i];
    FDisplay.UpdateJob(i, CliJobView(job));
    const bool skipped = FSkipped.count(job->LocalFile()) > 0;
    const TclProcessStatus status = job->LastStatus();
    if (status != psSuccess || skipped) exitCode = CliExitFailed;
    if (FOptions.Json) JsonEnded(job);
    for (const std::string& note : job->VerifyNotes()) Note(CliJobName(job) + ": " + note);
    // Without a terminal, each job ends with one summary line. A success reads like "name: status,
    // verification (size in time) -> path".
    if (!FEnv.Terminal) {
      const std::string verified = job->VerifyText().empty() ? "" : ", " + job->VerifyText();
      Note(CliJobName(job) + ": " + (skipped ? "Skipped" : CliStatusName(status) + verified) +
           (status == psSuccess && !skipped
                ? " (" + CliFormatSize(static_cast<double>(job->ResourceState()->BytesProceed())) +
                      " in " + CliFormatDuration(job->ResourceState()->ElapsedTime()) + ") -> " +
                      job->LocalFile()
                : ""));
    }
  }
  FDisplay.Finish();
  if (FInterrupted) return CliExitInterrupted;
  if (FSkippedInput && exitCode == CliExitOk) exitCode = CliExitFailed;
  return exitCode;
}

// Any std::exception escaping the run is printed to the error stream and becomes CliExitFailed.
// The two RPC modes are checked before any TCliRun is built.
int RunCli(const TCliOptions& AOptions, TCliEnvironment& AEnv) {
  try {
    if (AOptions.Rpc) return RunRpcHost(AOptions, AEnv);
    if (AOptions.RpcPrintSecret) return PrintRpcSecret(AEnv);
    TCliRun run(AOptions, AEnv);
    return run.Run();
  } catch (const std::exception& e) {
    std::fprintf(AEnv.Err, "quillet-cli: %s\n", e.what());
    return CliExitFailed;
  }
}
