// One run of quillet-cli (internal to cli/): the download manager built from the options, the
// jobs it runs and what it reports. The plain download run lives in cli_runner.cpp, the
// stored job list's commands in stored_jobs.cpp and --info in info_run.cpp.
//
// Threads: everything runs on the thread that calls Run (the engine's base thread); the
// engine's events arrive there too, while Pump serves the message queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/link_file.h"
#include "cli/progress_display.h"
#include "engine/foundation/process_status.h"
#include "engine/manager/registry_persistence.h"
#include "engine/verify/metalink.h"

class TclDownLoadItem;
class TclHttpRequest;
class TclInternetItem;
class TclMultiDownLoader;
class TclResourceInfo;
class TCliJsonLine;
class TCliPreviewStream;

// The name a job shows as: its file's name once known, else its URL without credentials.
std::string CliJobName(const TclDownLoadItem* AItem);
// A snapshot of a job for the progress display.
TCliJobView CliJobView(const TclDownLoadItem* AItem);

class TCliRun {
 public:
  TCliRun(const TCliOptions& AOptions, TCliEnvironment& AEnv);
  ~TCliRun();
  TCliRun(const TCliRun&) = delete;
  TCliRun& operator=(const TCliRun&) = delete;

  // Runs the command and returns the exit status (CliExit*).
  int Run();

 private:
  void Note(const std::string& AText) { FDisplay.Message(AText, false); }
  void Error(const std::string& AText) { FDisplay.Message(AText, true); }
  std::string Env(const char* AName) const;

  // Command line and link file; false (with a message) when there is nothing to download.
  bool CollectLinks(std::vector<TCliLink>& ALinks);
  bool Password(const char* AEnvName, const std::string& APrompt, std::string& APassword);
  // Applies the settings given as options; with AOnlyGiven an option that was not given
  // leaves the control's (stored) value alone.
  void ApplyOptions(TclMultiDownLoader& ADownLoader, bool AOnlyGiven);
  void Configure(bool AUseStore);
  void AddJob(const TCliLink& ALink);
  // --metalink (metalink_input.cpp): reads the document into FMetalink, its warnings as notes;
  // false (with a message) when the file cannot be read or names no file.
  bool ReadMetalinkFile();
  // Gives AItem the document's hashes for a file named as the URL's path ends, else as
  // AOutName; a note when the document names neither.
  void UseMetalinkHashes(TclDownLoadItem* AItem, const std::string& AURL,
                         const std::string& AOutName);
  int IndexOf(TclInternetItem* AItem) const;
  void GotResourceInfo(TclInternetItem* AItem, TclResourceInfo* AInfo);
  void StatusChanged(TclInternetItem* AItem, TclProcessStatus AStatus);
  // Serves the message queue until ABusy answers false; a stop request stops every job.
  void Pump(const std::function<bool()>& ABusy);
  int RunDownloads();
  // --json: the job's facts once they are known, its progress, its end (each end once).
  void JsonStarted(TclDownLoadItem* AJob);
  void JsonProgress();
  void JsonEnded(TclDownLoadItem* AJob);
  void AddJsonVerification(TCliJsonLine& ALine, const TclDownLoadItem* AJob);

  // The stored job list (stored_jobs.cpp).
  int ListStored();
  int AddToStore(std::size_t ALinkCount);
  // Takes the stored jobs as this run's jobs; false when there are none.
  bool TakeStoredJobs();
  void StoreAfterRun();
  void SaveSettingsOnly();

  // --info (info_run.cpp).
  int RunInfo();
  // Per block of an --info preview: stops the job once it holds enough bytes.
  void PreviewProceed(TclDownLoadItem* AJob);

  const TCliOptions& FOptions;
  TCliEnvironment& FEnv;
  TCliProgressDisplay FDisplay;
  TclMultiDownLoader* FDownLoader = nullptr;
  // The header lines of --header, -U and --referer, shared by every job; owned by FDownLoader.
  TclHttpRequest* FRequest = nullptr;
  // The stored jobs as read, to keep those other processes store meanwhile.
  TStoredJobCounts FStoredJobs;
  std::string FFolder;
  std::string FUserPassword;
  std::string FProxyPassword;
  std::vector<TclDownLoadItem*> FJobs;
  std::set<std::string> FSkipped;
  // The folder of each job whose link named its own (dir=), for naming it once facts come.
  std::map<TclDownLoadItem*, std::string> FJobFolders;
  std::map<TclDownLoadItem*, TCliPreviewStream*> FPreviewStreams;
  std::int64_t FPreviewBytes = 256;
  // The last error each job reported (number and text), for --json.
  std::map<TclDownLoadItem*, std::pair<int, std::string>> FLastErrors;
  std::set<TclDownLoadItem*> FJsonStarted;
  std::set<TclDownLoadItem*> FJsonEnded;
  // The document of --metalink, read once before the jobs are made.
  TMetalink FMetalink;
  bool FInterrupted = false;
  bool FSkippedInput = false;
};
