/*
 * Gives the engine's download items the GIDs and states a remote caller sees. Each item gets a job
 * entry on first sight, with a random GID and the flags a caller set (paused, removed, start when
 * stopped); FJobs and FByGid are kept together. States come from those flags plus the item's busy,
 * queued and last status. Caller actions are validated, then start or stop items through the
 * download manager, and Tick finishes unpauses of items still stopping. As notifier it turns
 * status changes into aria2 notifications and forgets deleted items.
 */
#include "rpc/rpc_jobs.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/foundation/header_line.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/foundation/utils.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"
#include "engine/verify/digest.h"
#include "platform/rtl/ascii_case.h"
#include "rpc/rpc_error.h"
#include "rpc/rpc_json_text.h"
#include "rpc/rpc_paths.h"

namespace {

// Connections a caller may ask for per job.
constexpr int MaxConnections = 16;

bool IsLinkScheme(const std::string& AUrl) {
  const std::string lower = LowerAscii(AUrl.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
         lower.rfind("ftp://", 0) == 0;
}

// The last segment of the URL's path (without query or fragment), or "index.html" when the
// path names none, so that a job always has a file and never downloads into memory.
std::string NameFromUrl(const std::string& AUrl) {
  std::string path = AUrl.substr(0, AUrl.find_first_of("?#"));
  const auto scheme = path.find("://");
  path = scheme == std::string::npos ? path : path.substr(scheme + 3);
  const auto slash = path.find('/');
  path = slash == std::string::npos ? std::string() : path.substr(slash);
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return "index.html";
  return name;
}

std::string FolderOf(const std::string& AFile) {
  const auto slash = AFile.rfind('/');
  return slash == std::string::npos ? std::string() : AFile.substr(0, slash);
}

}  // namespace

TRpcJobs::TRpcJobs(TclMultiDownLoader* ADownLoader, std::vector<std::string> AAllowedFolders)
    : TclControlNotifier(ADownLoader),
      FDownLoader(ADownLoader),
      FAllowedFolders(std::move(AAllowedFolders)) {}

TRpcJobs::~TRpcJobs() = default;

std::string TRpcJobs::NewGid() {
  // Eight random bytes become sixteen lowercase hex digits, high nibble first, so byte 0xa3 adds
  // "a3". A draw that collides with a known GID is drawn again.
  static const char Hex[] = "0123456789abcdef";
  for (;;) {
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    std::string gid;
    for (unsigned char b : bytes) {
      gid += Hex[b >> 4];
      gid += Hex[b & 15];
    }
    if (!FByGid.count(gid)) return gid;
  }
}

// The job entry is made lazily and its GID registered in both maps, so every item seen here,
// whoever added it, keeps one GID from then on.
TRpcJobs::TJob& TRpcJobs::JobOf(TclDownLoadItem* AItem) {
  auto it = FJobs.find(AItem);
  if (it != FJobs.end()) return it->second;
  TJob job;
  job.Gid = NewGid();
  FByGid[job.Gid] = AItem;
  return FJobs.emplace(AItem, job).first->second;
}

TclDownLoadItem* TRpcJobs::Find(const std::string& AGid) {
  // Jobs the front end added get their GID when a caller first lists them.
  if (!FByGid.count(AGid)) {
    // An unknown GID gives the whole list entries once. A GID still unknown afterwards yields
    // null.
    for (int i = 0; i < FDownLoader->DownLoadList()->Count(); ++i)
      JobOf(FDownLoader->DownLoadList()->Items(i));
  }
  auto it = FByGid.find(AGid);
  return it == FByGid.end() ? nullptr : it->second;
}

TclDownLoadItem* TRpcJobs::Need(const std::string& AGid) {
  TclDownLoadItem* item = Find(AGid);
  if (!item) throw ERpcError(rpcRefused, "GID " + AGid + " is not found");
  return item;
}

const char* RpcStateName(TRpcState AState) {
  switch (AState) {
    case TRpcState::Active:
      return "active";
    case TRpcState::Waiting:
      return "waiting";
    case TRpcState::Paused:
      return "paused";
    case TRpcState::Error:
      return "error";
    case TRpcState::Complete:
      return "complete";
    case TRpcState::Removed:
      return "removed";
  }
  return "paused";
}

TRpcKeys TRpcKeys::Parse(const nlohmann::json& AKeys) {
  TRpcKeys keys;
  // Null keys and an empty array both leave FNames empty, which Wants reads as asking for every
  // key.
  if (AKeys.is_null()) return keys;
  if (!AKeys.is_array()) throw ERpcError(rpcInvalidParams, "keys must be an array of strings");
  for (const auto& key : AKeys) {
    if (!key.is_string()) throw ERpcError(rpcInvalidParams, "keys must be an array of strings");
    keys.FNames.push_back(key.get<std::string>());
  }
  return keys;
}

bool TRpcKeys::Wants(std::string_view AName) const {
  return FNames.empty() || std::find(FNames.begin(), FNames.end(), AName) != FNames.end();
}

TRpcState TRpcJobs::StateOf(TclDownLoadItem* AItem, bool AQueued) {
  return StateOf(AItem, JobOf(AItem), AQueued);
}

TRpcState TRpcJobs::StateOf(TclDownLoadItem* AItem, const TJob& AJob, bool AQueued) {
  // The order sets precedence. A caller's remove beats its pause, and both beat what the engine
  // reports, so a job paused while its process is still stopping already reads paused. A busy job
  // that is also queued reads waiting.
  if (AJob.Removed) return TRpcState::Removed;
  if (AJob.Paused) return TRpcState::Paused;
  if (AItem->IsBusy()) return AQueued ? TRpcState::Waiting : TRpcState::Active;
  if (AQueued) return TRpcState::Waiting;
  switch (AItem->LastStatus() != psUnknown ? AItem->LastStatus() : AItem->FinishedStatus()) {
    case psSuccess:
      return TRpcState::Complete;
    case psFailed:
    case psErrors:
      return TRpcState::Error;
    default:
      // Never run, or stopped by the front end: it waits for an unpause.
      return TRpcState::Paused;
  }
}

std::string TRpcJobs::StateOf(TclDownLoadItem* AItem) {
  return RpcStateName(StateOf(AItem, FDownLoader->IsItemQueued(AItem)));
}

std::string TRpcJobs::State(const std::string& AGid) {
  return StateOf(Need(AGid));
}

std::vector<TRpcJobView> TRpcJobs::Snapshot() {
  std::unordered_set<const TclInternetItem*> queued;
  // The queued set is built once from DelayedItems rather than asking IsItemQueued per item; the
  // lookup is skipped when nothing is queued.
  for (const auto& entry : FDownLoader->DelayedItems()) queued.insert(entry.Item());
  TclDownLoadList* list = FDownLoader->DownLoadList();
  std::vector<TRpcJobView> views;
  views.reserve(static_cast<std::size_t>(list->Count()));
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* item = list->Items(i);
    const TJob& job = JobOf(item);
    // Gid points into the job entry, so a view is valid only until ItemDeleted erases that job.
    views.push_back(
        {item, &job.Gid, StateOf(item, job, !queued.empty() && queued.count(item) > 0)});
  }
  return views;
}

TRpcJobView TRpcJobs::View(const std::string& AGid) {
  TclDownLoadItem* item = Need(AGid);
  return {item, &JobOf(item).Gid, StateOf(item, FDownLoader->IsItemQueued(item))};
}

std::string TRpcJobs::Add(const std::string& AUrl, const TRpcAddOptions& AOptions) {
  if (!IsLinkScheme(AUrl) || AUrl.find_first_of("\r\n \t") != std::string::npos ||
      AUrl.find('\0') != std::string::npos)
    throw ERpcError(rpcRefused, "not an http, https or ftp link");
  // The lines as the command line takes them: one "Name: value" line each, and never a
  // Range or If-Range, which would cut the engine's ranges.
  std::vector<std::string> headers;
  for (const auto& line : AOptions.Headers) {
    std::string checked;
    if (line.find('\0') != std::string::npos || !ParseHeaderText(line, checked))
      throw ERpcError(rpcRefused, "a header must be one \"Name: value\" line (not Range)");
    headers.push_back(checked);
  }
  if (!AOptions.Checksum.empty() && !ParseUserDigest(AOptions.Checksum))
    throw ERpcError(rpcRefused, "checksum must be ALGO=HEX with sha-256, sha-512, sha-1 or md5");
  if (AOptions.SpeedLimit < 0) throw ERpcError(rpcRefused, "max-download-limit must be >= 0");
  // Connections 0 leaves the item's own thread count; 1 to MaxConnections is applied below.
  if (AOptions.Connections < 0 || AOptions.Connections > MaxConnections)
    throw ERpcError(rpcRefused, "split must be 1 to " + std::to_string(MaxConnections));
  const TRpcTarget target =
      ResolveRpcTarget(FDownLoader->LocalFolder(), FAllowedFolders, AOptions.Dir, AOptions.Out);
  if (!target.Ok) throw ERpcError(rpcRefused, target.Error);

  // Every option was checked above, so a refused call never leaves a half-made item in the list.
  TclDownLoadItem* item = FDownLoader->DownLoadList()->Add();
  TJob& job = JobOf(item);
  item->SetURL(AUrl);
  item->SetLocalFile(target.File.empty() ? target.Folder + "/" + NameFromUrl(AUrl) : target.File);
  if (AOptions.Connections > 0) item->SetThreadCount(AOptions.Connections);
  // The job's own header lines, stored with it, so a restarted host or window sends them too.
  std::string headerText;
  for (const auto& line : headers) headerText += line + "\n";
  item->SetRequestHeaders(headerText);
  item->SetUserDigest(AOptions.Checksum);
  item->SetSpeedLimit(AOptions.SpeedLimit);
  // A paused add is recorded but not started; Unpause starts it later.
  job.Paused = AOptions.Pause;
  const std::string gid = job.Gid;
  if (!AOptions.Pause) FDownLoader->Start(item, true);
  return gid;
}

std::vector<std::string> TRpcJobs::Active() {
  std::vector<std::string> gids;
  for (const TRpcJobView& job : Snapshot()) {
    if (job.State == TRpcState::Active) gids.push_back(*job.Gid);
  }
  return gids;
}

std::vector<std::string> TRpcJobs::Waiting() {
  std::vector<std::string> gids;
  for (const TRpcJobView& job : Snapshot()) {
    // Paused jobs are listed with the waiting ones.
    if (job.State == TRpcState::Waiting || job.State == TRpcState::Paused) gids.push_back(*job.Gid);
  }
  return gids;
}

std::vector<std::string> TRpcJobs::Stopped() {
  std::vector<std::string> gids;
  for (const TRpcJobView& job : Snapshot()) {
    if (job.State == TRpcState::Error || job.State == TRpcState::Complete ||
        job.State == TRpcState::Removed)
      gids.push_back(*job.Gid);
  }
  return gids;
}

std::int64_t TRpcJobs::Speed(const TRpcJobView& AJob) {
  // Only an active job reports speed. Statistics are refreshed only while the item is busy, and
  // the speed is rounded to a whole number.
  if (AJob.State != TRpcState::Active) return 0;
  TclResourceStateList* ranges = AJob.Item->ResourceState();
  if (AJob.Item->IsBusy()) ranges->RefreshStatistic();
  return static_cast<std::int64_t>(std::llround(ranges->Speed()));
}

void TRpcJobs::WriteStatus(TJsonText& AOut, const TRpcJobView& AJob, const TRpcKeys& AKeys) {
  TclDownLoadItem* item = AJob.Item;
  const TRpcState state = AJob.State;
  TclResourceStateList* ranges = item->ResourceState();
  if (item->IsBusy()) ranges->RefreshStatistic();
  // Sizes fall back step by step. The resource info's size is used when the ranges know none, and
  // the finished size when the item is idle and nothing was counted. A complete job of unknown
  // length takes its done bytes, so 5000 done reads 5000 of 5000.
  std::int64_t total = ranges->ResourceSize();
  if (total <= 0 && item->ResourceInfo()) total = item->ResourceInfo()->Size();
  std::int64_t done = ranges->BytesProceed();
  if (!item->IsBusy() && done == 0) done = item->FinishedSize();
  if (state == TRpcState::Complete && total <= 0) total = done;
  const int pieces = ranges->Count();

  AOut.BeginObject();
  const auto field = [&](const char* AName, std::int64_t AValue) {
    if (!AKeys.Wants(AName)) return;
    AOut.Key(AName);
    AOut.Decimal(AValue);
  };
  if (AKeys.Wants("gid")) {
    AOut.Key("gid");
    AOut.String(*AJob.Gid);
  }
  if (AKeys.Wants("status")) {
    AOut.Key("status");
    AOut.String(RpcStateName(state));
  }
  field("totalLength", total);
  field("completedLength", done);
  field("uploadLength", 0);
  // Checked here too, so Speed, which refreshes statistics, runs only when the key is wanted.
  if (AKeys.Wants("downloadSpeed")) field("downloadSpeed", Speed(AJob));
  field("uploadSpeed", 0);
  field("connections", state == TRpcState::Active ? item->ResourceConnectionCount() : 0);
  field("numPieces", pieces);
  // Pieces are equal shares of the total, so 1000 bytes in 3 pieces give 333; it is zero when
  // either is unknown.
  field("pieceLength", pieces > 0 && total > 0 ? total / pieces : 0);
  if (AKeys.Wants("dir")) {
    AOut.Key("dir");
    AOut.String(FolderOf(item->LocalFile()));
  }
  // A job always has exactly one file, with index "1", and one URI, written without credentials.
  if (AKeys.Wants("files")) {
    AOut.Key("files");
    AOut.BeginArray();
    AOut.BeginObject();
    AOut.Key("index");
    AOut.String("1");
    AOut.Key("path");
    AOut.String(item->LocalFile());
    AOut.Key("length");
    AOut.Decimal(total);
    AOut.Key("completedLength");
    AOut.Decimal(done);
    AOut.Key("selected");
    AOut.String("true");
    AOut.Key("uris");
    AOut.BeginArray();
    AOut.BeginObject();
    AOut.Key("uri");
    AOut.String(UrlWithoutCredentials(item->URL()));
    AOut.Key("status");
    AOut.String("used");
    AOut.EndObject();
    AOut.EndArray();
    AOut.EndObject();
    AOut.EndArray();
  }
  // Every error reads errorCode 1 with the item's finished error text. A complete job reads 0, and
  // other states write no errorCode.
  if (state == TRpcState::Error) {
    field("errorCode", 1);
    if (AKeys.Wants("errorMessage")) {
      AOut.Key("errorMessage");
      AOut.String(item->FinishedError());
    }
  } else if (state == TRpcState::Complete) {
    field("errorCode", 0);
  }
  AOut.EndObject();
}

nlohmann::json TRpcJobs::Status(const std::string& AGid) {
  TJsonText text;
  WriteStatus(text, View(AGid), TRpcKeys());
  // Written with every key and parsed back, so Status holds the same fields a keyed reply would.
  return nlohmann::json::parse(text.Text());
}

void TRpcJobs::Pause(const std::string& AGid) {
  TclDownLoadItem* item = Need(AGid);
  const std::string state = StateOf(item);
  // Pausing a paused job succeeds without change. Only active or waiting jobs can be paused, and a
  // start pending after a stop is cancelled.
  if (state == "paused") return;
  if (state != "active" && state != "waiting")
    throw ERpcError(rpcRefused, "GID " + AGid + " cannot be paused now");
  JobOf(item).Paused = true;
  JobOf(item).StartWhenStopped = false;
  FDownLoader->Stop(item);
}

void TRpcJobs::Unpause(const std::string& AGid) {
  TclDownLoadItem* item = Need(AGid);
  if (StateOf(item) != "paused") throw ERpcError(rpcRefused, "GID " + AGid + " is not paused");
  TJob& job = JobOf(item);
  job.Paused = false;
  // A job still busy or queued cannot start yet. It is marked to start when stopped, and Tick
  // starts it once it is idle.
  if (item->IsBusy() || FDownLoader->IsItemQueued(item)) {
    job.StartWhenStopped = true;
    FStartsPending = true;
    return;
  }
  FDownLoader->Start(item, true);
}

void TRpcJobs::Remove(const std::string& AGid) {
  TclDownLoadItem* item = Need(AGid);
  TJob& job = JobOf(item);
  const std::string state = StateOf(item);
  if (state == "removed" || state == "complete" || state == "error")
    throw ERpcError(rpcRefused, "GID " + AGid + " has ended");
  job.Removed = true;
  job.StartWhenStopped = false;
  // A running or queued job is stopped, and its announcement is left to StatusChanged. An idle job
  // has nothing to stop, so its stop is announced at once.
  if (item->IsBusy() || FDownLoader->IsItemQueued(item)) {
    FDownLoader->Stop(item);
  } else {
    Notify("aria2.onDownloadStop", item);
  }
}

void TRpcJobs::RemoveResult(const std::string& AGid) {
  TclDownLoadItem* item = Need(AGid);
  const std::string state = StateOf(item);
  // Only ended jobs lose their result, and never while the item is still stopping, since the item
  // itself is deleted.
  if (state != "removed" && state != "complete" && state != "error")
    throw ERpcError(rpcRefused, "GID " + AGid + " has not ended");
  if (item->IsBusy()) throw ERpcError(rpcRefused, "GID " + AGid + " is still stopping");
  delete item;
}

void TRpcJobs::PurgeResults() {
  std::vector<TRpcJobView> jobs = Snapshot();
  // Only ended, idle items are deleted. The views were taken beforehand, so the walk runs over a
  // fixed vector.
  for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
    const bool ended = job->State == TRpcState::Removed || job->State == TRpcState::Complete ||
                       job->State == TRpcState::Error;
    if (ended && !job->Item->IsBusy()) delete job->Item;
  }
}

int TRpcJobs::ChangePosition(const std::string& AGid, int APos, const std::string& AHow) {
  TclDownLoadItem* item = Need(AGid);
  const int count = FDownLoader->DownLoadList()->Count();
  // Computed in long long so an index plus a large APos cannot overflow, then clamped into the
  // list. With 5 items, POS_CUR -3 from index 1 gives -2 and lands at 0; POS_END 0 gives 4.
  long long target;
  if (AHow == "POS_SET") {
    target = APos;
  } else if (AHow == "POS_CUR") {
    target = static_cast<long long>(item->Index()) + APos;
  } else if (AHow == "POS_END") {
    target = static_cast<long long>(count) - 1 + APos;
  } else {
    throw ERpcError(rpcInvalidParams, "how must be POS_SET, POS_CUR or POS_END");
  }
  target = std::clamp<long long>(target, 0, count - 1);
  item->SetIndex(static_cast<int>(target));
  return item->Index();
}

void TRpcJobs::SetConnections(const std::string& AGid, int ACount) {
  TclDownLoadItem* item = Need(AGid);
  if (ACount < 1 || ACount > MaxConnections)
    throw ERpcError(rpcRefused, "split must be 1 to " + std::to_string(MaxConnections));
  // The connection count changes only while the item is idle.
  if (item->IsBusy()) throw ERpcError(rpcRefused, "GID " + AGid + " is running");
  item->SetThreadCount(ACount);
}

void TRpcJobs::Tick() {
  // Runs on every wake-up of the engine thread (every call answered): the jobs are walked only
  // while an unpause waits for a stopping process.
  if (!FStartsPending) return;
  std::vector<TclDownLoadItem*> ready;
  bool waiting = false;
  // Ready jobs are gathered first and started after the walk. FStartsPending stays true while any
  // marked job is still busy or queued, so the next wake-up looks again.
  for (auto& [item, job] : FJobs) {
    if (!job.StartWhenStopped) continue;
    if (!item->IsBusy() && !FDownLoader->IsItemQueued(item)) {
      ready.push_back(item);
    } else {
      waiting = true;
    }
  }
  FStartsPending = waiting;
  for (TclDownLoadItem* item : ready) {
    // The mark is cleared before Start, so a later termination of this job is not announced as a
    // pause.
    FJobs[item].StartWhenStopped = false;
    FDownLoader->Start(item, true);
  }
}

void TRpcJobs::Notify(const char* AMethod, TclDownLoadItem* AItem) {
  // JobOf gives an item first seen here its GID, so each notification names a job a caller can
  // look up.
  if (FOnNotify) FOnNotify(AMethod, JobOf(AItem).Gid);
}

void TRpcJobs::StatusChanged(TclInternetItem* Item, TclProcessStatus Status) {
  auto* item = dynamic_cast<TclDownLoadItem*>(Item);
  if (!item) return;
  TJob& job = JobOf(item);
  switch (Status) {
    case psProcess:
      // A job started by the front end is no longer paused or removed for its callers.
      job.Paused = false;
      job.Removed = false;
      Notify("aria2.onDownloadStart", item);
      break;
    case psSuccess:
      Notify("aria2.onDownloadComplete", item);
      break;
    case psFailed:
    case psErrors:
      Notify("aria2.onDownloadError", item);
      break;
    // A termination is announced as a pause when the caller paused the job or an unpause waits on
    // it; any other termination is a stop.
    case psTerminated:
      Notify(job.Paused || job.StartWhenStopped ? "aria2.onDownloadPause" : "aria2.onDownloadStop",
             item);
      break;
    case psUnknown:
      break;
  }
}

void TRpcJobs::ItemDeleted(TclInternetItem* Item) {
  // Only items with a job entry are forgotten, from both maps, so the GID no longer resolves.
  auto* item = static_cast<TclDownLoadItem*>(Item);
  auto it = FJobs.find(item);
  if (it == FJobs.end()) return;
  FByGid.erase(it->second.Gid);
  FJobs.erase(it);
}
