// The download manager's jobs as a remote caller sees them: each job gets a GID (16 hex
// digits, random, kept while the job exists) and a state (active, waiting, paused, error,
// complete, removed) derived from the engine's status and the caller's pause and remove.
//
// Every job of the manager is visible, whether a remote caller or the front end added it.
// A removed job stays in the list, stopped, until removeDownloadResult or
// purgeDownloadResult takes it out. Status changes are reported through OnNotify with the
// notification's method name (aria2.onDownloadStart and so on) and the job's GID.
//
// Threads: the download manager's thread only (the engine thread); it is a control notifier
// of the manager and must be destroyed before it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/manager/control_notifier.h"

class TclDownLoadItem;
class TclMultiDownLoader;
class TJsonText;

enum class TRpcState { Active, Waiting, Paused, Error, Complete, Removed };
// The protocol's word for AState ("active", "waiting", ...).
const char* RpcStateName(TRpcState AState);

// One job as a listing finds it: its GID (owned by TRpcJobs, valid until the job is deleted)
// and its state at the time of the listing.
struct TRpcJobView {
  TclDownLoadItem* Item = nullptr;
  const std::string* Gid = nullptr;
  TRpcState State = TRpcState::Paused;
};

// The status fields a caller asked for: all when the keys are absent or empty. Raises
// ERpcError when AKeys is neither null nor an array of strings.
class TRpcKeys {
 public:
  static TRpcKeys Parse(const nlohmann::json& AKeys);
  bool Wants(std::string_view AName) const;

 private:
  std::vector<std::string> FNames;  // empty: all
};

struct TRpcAddOptions {
  std::string Dir;
  std::string Out;
  int Connections = 0;  // 0: the engine's default
  std::vector<std::string> Headers;
  bool Pause = false;
  std::string Checksum;         // "sha-256=HEX": the file's digest, checked before it is Done
  std::int64_t SpeedLimit = 0;  // bytes per second for this job; 0: the downloader's limit
};

class TRpcJobs : public TclControlNotifier {
 public:
  using TNotify = std::function<void(const std::string& AMethod, const std::string& AGid)>;

  TRpcJobs(TclMultiDownLoader* ADownLoader, std::vector<std::string> AAllowedFolders);
  ~TRpcJobs() override;

  TclMultiDownLoader* DownLoader() const { return FDownLoader; }
  void SetOnNotify(TNotify AValue) { FOnNotify = std::move(AValue); }
  const std::vector<std::string>& AllowedFolders() const { return FAllowedFolders; }

  // Adds a job for AUrl and starts it unless AOptions.Pause; returns its GID. Raises
  // ERpcError for a link that is not http, https or ftp, a header line with a line break,
  // or a refused dir/out.
  std::string Add(const std::string& AUrl, const TRpcAddOptions& AOptions);

  // Every job in list order with its state, in one pass over the list (the start queue is read
  // once, not per job).
  std::vector<TRpcJobView> Snapshot();
  // The GIDs in list order whose state is active; waiting or paused; error, complete or
  // removed.
  std::vector<std::string> Active();
  std::vector<std::string> Waiting();
  std::vector<std::string> Stopped();
  // The job as it is now. Raises ERpcError for an unknown GID.
  TRpcJobView View(const std::string& AGid);
  // Writes the job's status object with the fields AKeys wants: the protocol's fields, all
  // numbers as decimal strings.
  void WriteStatus(TJsonText& AOut, const TRpcJobView& AJob, const TRpcKeys& AKeys);
  // The job's full status as a document. Raises ERpcError for an unknown GID.
  nlohmann::json Status(const std::string& AGid);
  std::string State(const std::string& AGid);
  // Bytes per second the job receives now (0 unless it is active).
  std::int64_t Speed(const TRpcJobView& AJob);

  // Stops a running or waiting job and keeps it paused (no-op for a paused one). Raises for a
  // job that has ended.
  void Pause(const std::string& AGid);
  // Starts a paused job again (once its stopping process has closed).
  void Unpause(const std::string& AGid);
  // Stops the job and marks it removed; its partial file stays for a later resume.
  void Remove(const std::string& AGid);
  // Takes an ended job (error, complete, removed) out of the list.
  void RemoveResult(const std::string& AGid);
  // Takes every ended job out of the list.
  void PurgeResults();
  // Moves the job in the list: AHow is POS_SET, POS_CUR or POS_END; returns the new index.
  int ChangePosition(const std::string& AGid, int APos, const std::string& AHow);
  // The job's connection count (split); only before it runs.
  void SetConnections(const std::string& AGid, int ACount);

  // Starts the jobs that were unpaused while their process was still closing. The host calls
  // it whenever it serves the engine's messages.
  void Tick();

  TclDownLoadItem* Find(const std::string& AGid);

  void StatusChanged(TclInternetItem* Item, TclProcessStatus Status) override;
  void ItemDeleted(TclInternetItem* Item) override;

 private:
  struct TJob {
    std::string Gid;
    bool Paused = false;
    bool Removed = false;
    bool StartWhenStopped = false;
  };
  TJob& JobOf(TclDownLoadItem* AItem);
  TclDownLoadItem* Need(const std::string& AGid);
  std::string StateOf(TclDownLoadItem* AItem);
  TRpcState StateOf(TclDownLoadItem* AItem, bool AQueued);
  TRpcState StateOf(TclDownLoadItem* AItem, const TJob& AJob, bool AQueued);
  std::string NewGid();
  void Notify(const char* AMethod, TclDownLoadItem* AItem);

  TclMultiDownLoader* FDownLoader;
  std::vector<std::string> FAllowedFolders;
  std::unordered_map<TclDownLoadItem*, TJob> FJobs;
  std::unordered_map<std::string, TclDownLoadItem*> FByGid;
  TNotify FOnNotify;
  bool FStartsPending = false;  // some job waits for its process to close to start again
};
