#include "engine/manager/download_item.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "engine/foundation/error_list.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_corrector.h"
#include "engine/foundation/url_parser.h"
#include "engine/foundation/utils.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/manager/gzip_decoder.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/prepared_http_request.h"
#include "engine/manager/resource_state_list.h"
#include "engine/manager/resume_record.h"
#include "engine/threads/download_threader.h"
#include "engine/threads/rate_limiter.h"
#include "platform/kernel/system_thread.h"
#include "platform/rtl/exception.h"

namespace {

// Every byte of a sized range is in the file.
bool RangeComplete(const TclResourceStateItem* ARange) {
  return ARange->BytesToProceed() > 0 && ARange->BytesProceed() >= ARange->BytesToProceed();
}

// The size of an existing regular file (not a link to one) that this process may read and
// write, or -1.
std::int64_t ReadableFileSize(const std::string& AFileName) {
  struct stat st {};
  if (::lstat(AFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (::access(AFileName.c_str(), R_OK | W_OK) != 0) return -1;
  return st.st_size;
}

// Removes a file or link (never a folder) at the name; a missing one is fine.
void RemoveFile(const std::string& AFileName) {
  struct stat st {};
  if (::lstat(AFileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(AFileName.c_str());
}

Exception PartialFileInUse(const std::string& APart) {
  return Exception(
      FormatText("%s is being written by another download of the same file", APart.c_str()));
}

// Throws when another open download holds the partial file's lock.
void CheckPartialFileFree(const std::string& APart) {
  const int fd = ::open(APart.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (locked) throw PartialFileInUse(APart);
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A new, empty work file with a unique name in the folder of ATarget; its name is returned.
// Created exclusively (never an existing file or link) with the usual permissions.
std::string CreateWorkFile(const std::string& ATarget) {
  const std::size_t slash = ATarget.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : ATarget.substr(0, slash + 1);
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        folder + FormatText(".quillet-work.%d.%u.%08x", ::getpid(), counter.fetch_add(1), random());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST || attempt >= 100) {
      throw Exception(FormatText("%s: %s", name.c_str(), std::strerror(errno)));
    }
  }
}

std::string Trimmed(const std::string& AText) {
  const auto first = AText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = AText.find_last_not_of(" \t\r\n");
  return AText.substr(first, last - first + 1);
}

}  // namespace

TclDownLoadItem::TclDownLoadItem(TCollection* Collection)
    : TclInternetItem(Collection),
      FPreview(std::make_unique<TStringList>()),
      FRequestSizing(std::make_unique<TclRequestSizing>()),
      FJobLimiter(std::make_unique<TclRateLimiter>()) {
  SetThreadCount(DefaultThreadCount);
  // Announced once the item is complete, so observers see its real settings.
  if (TclCustomInternetControl* control = GetControl()) control->DoItemCreated(this);
}

TclDownLoadItem::~TclDownLoadItem() {
  BeforeDestruction();
}

void TclDownLoadItem::Assign(const TPersistent* Source) {
  if (const auto* source = dynamic_cast<const TclDownLoadItem*>(Source)) {
    FAllowCompression = source->FAllowCompression;
  }
  TclInternetItem::Assign(Source);
}

TclCustomInternetControl* TclDownLoadItem::GetControl() const {
  return Collection() ? dynamic_cast<TclCustomInternetControl*>(Collection()->Owner()) : nullptr;
}

TclMultiDownLoader* TclDownLoadItem::DownLoader() const {
  return dynamic_cast<TclMultiDownLoader*>(GetControl());
}

bool TclDownLoadItem::GetCorrectResourceTime() const {
  const TclMultiDownLoader* downloader = DownLoader();
  return downloader ? downloader->CorrectResourceTime() : true;
}

int TclDownLoadItem::GetPreviewCharCount() const {
  const TclMultiDownLoader* downloader = DownLoader();
  return downloader ? downloader->PreviewCharCount() : TclMultiDownLoader::DefaultPreviewCharCount;
}

std::string TclDownLoadItem::GetLocalFolder() const {
  const TclMultiDownLoader* downloader = DownLoader();
  return downloader ? downloader->LocalFolder() : std::string();
}

void TclDownLoadItem::SetURL(const std::string& Value) {
  const bool changed = Value != URL();
  TclInternetItem::SetURL(Value);
  if (!changed || IsLoading()) return;
  const std::string folder = GetLocalFolder();
  if (folder.empty()) return;

  TclUrlCorrector corrector;
  std::string localFile = corrector.GetLocalFileByURL(Value, folder);
  if (!corrector.AbsoluteUri().empty()) {
    if (!corrector.Extra().empty()) {
      localFile.clear();
    } else {
      // A last segment of "." or ".." names no file; the folder alone is left, which the
      // data phase refuses.
      const auto slash = corrector.Urlpath().find_last_of('/');
      const std::string segment =
          slash == std::string::npos ? corrector.Urlpath() : corrector.Urlpath().substr(slash + 1);
      if (segment == "." || segment == "..") localFile = AddTrailingBackSlash(folder);
    }
  }
  SetLocalFile(localFile);
}

void TclDownLoadItem::InternalStart(bool AIsGetResourceInfo) {
  FIsDownloadMode = !AIsGetResourceInfo;
  FIsDownloadProceed = false;
  FCommitDownload = false;
  TclInternetItem::InternalStart(true);
}

TclCustomThreader* TclDownLoadItem::CreateThreader(TStream* ADataStream, bool AIsGetResourceInfo) {
  std::string url = URL();
  if (UseHttpRequest() && HttpRequest()) url += "?" + Trimmed(HttpRequest()->RequestText());
  return new TclDownLoadThreader(url, ADataStream, AIsGetResourceInfo);
}

void TclDownLoadItem::AssignThreaderParams(TclCustomThreader* AThreader) {
  TclInternetItem::AssignThreaderParams(AThreader);
  AThreader->SetDataAccessor(&FDataAccessor);
  AThreader->SetAllowCompression(FAllowCompression);
  auto* threader = dynamic_cast<TclDownLoadThreader*>(AThreader);
  if (!threader) return;
  TclCustomInternetControl* control = GetControl();
  threader->SetHonorRetryAfter(control && control->RetryRefusedRanges());
  if (threader->IsGetResourceInfo()) {
    // Only the preliminary request of a download may bring the data along, and only for a
    // resource that is fetched in one range anyway (below twice the block size).
    if (control && FIsDownloadMode && control->OneRequestSize() > 0) {
      std::int64_t limit = control->OneRequestSize();
      if (ThreadCount() > 1) limit = std::min<std::int64_t>(limit, 2LL * control->BatchSize() - 1);
      threader->SetPrefetchLimit(limit);
      // The body it reads counts against the speed limits like the ranges' data.
      FJobLimiter->SetRate(control->JobSpeedLimit());
      threader->SetRateLimiters(FJobLimiter.get(), control->OverallLimiter());
    }
    return;
  }
  threader->SetRateLimiters(FJobLimiter.get(), control ? control->OverallLimiter() : nullptr);
  threader->SetRequestSize(control ? control->RangeRequestSize() : 0);
  threader->SetRequestSizing(FRequestSizing.get());
  if (control && control->RetryRefusedRanges()) {
    threader->SetLiveRanges(&FLiveRanges);
    FLiveRanges.fetch_add(1);
    // A refused range is asked for again no sooner than the server said.
    const TclThreaderHolder* holder = FindHolder(AThreader);
    if (const TclResourceStateItem* range = holder ? holder->FStateItem : nullptr) {
      const auto refused = FRefusedRanges.find(range->ID());
      const std::uint64_t now = GetTickCount64();
      if (refused != FRefusedRanges.end() && refused->second > now) {
        threader->SetStartDelay(static_cast<int>(refused->second - now));
      }
    }
  }
}

void TclDownLoadItem::SetLastStatus(TclProcessStatus Value) {
  // The preliminary request of a download never shows as finished.
  if (FIsDownloadMode && Value != psUnknown && Value != psProcess && Value != psTerminated) {
    Value = psProcess;
  }
  TclInternetItem::SetLastStatus(Value);
}

void TclDownLoadItem::SetResourceInfo(const TclResourceInfo* Value) {
  TclInternetItem::SetResourceInfo(Value);
  const TclCustomInternetControl* control = GetControl();
  if (!Value || (control && control->DoNotGetResourceInfo())) return;
  // A resource of unknown size or without byte ranges cannot be resumed. The ranges of a
  // running data phase are never discarded.
  if (!FIsDownloadProceed && (Value->Size() == 0 || !Value->AllowsRandomAccess())) {
    ClearResourceState();
  }
  // A URL that ends in "/" names only the folder: the server's name completes it.
  const std::string folder = GetLocalFolder();
  if (!LocalFile().empty() && LocalFile() != AddTrailingBackSlash(folder)) return;
  const std::string name = FileNameFromDisposition(Value->ContentDisposition());
  if (!name.empty() && !folder.empty()) SetLocalFile(AddTrailingBackSlash(folder) + name);
}

bool TclDownLoadItem::CanProcess() {
  if (!TclInternetItem::CanProcess()) return false;
  const TclCustomInternetControl* control = GetControl();
  const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
  if (!control || size <= 0) return true;
  if (control->MinResourceSize() != 0 && size < control->MinResourceSize()) return false;
  if (control->MaxResourceSize() != 0 && size > control->MaxResourceSize()) return false;
  return true;
}

bool TclDownLoadItem::CanProceed() {
  const TclProcessStatus status = ResourceState()->LastStatus();
  return status != psFailed && status != psTerminated && !IsStopRequested() && CanProcess();
}

bool TclDownLoadItem::IsCompressed() const {
  const TclCustomInternetControl* control = GetControl();
  return !(control && control->DoNotGetResourceInfo()) && FAllowCompression && ResourceInfo() &&
         ResourceInfo()->Compressed();
}

TStream* TclDownLoadItem::OpenDataStream() {
  if (!DataStream() && !LocalFile().empty()) {
    const std::string part = PartialFile();
    // The partial file is reused when the item still holds ranges of this resource and the
    // file has the resource's size; otherwise the download starts over in a fresh one.
    const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
    const std::int64_t existing = ReadableFileSize(part);
    const bool reuse =
        ResourceState()->Count() > 0 && existing >= 0 && (size <= 0 || existing == size);
    CheckPartialFileFree(part);
    if (!reuse) {
      ClearResourceState();
      RemoveResumeRecord();
      // A link or other leftover at the name is removed, never written through.
      RemoveFile(part);
    }
    ForceFileDirectories(part);
    auto file = std::make_unique<TFileStream>(
        part, (reuse ? fmOpenReadWrite : fmCreate) | fmShareDenyWrite | fmNoFollow);
    // Held while the file is open: a second download of the same target, in this process or
    // another, is refused instead of writing into this one's data.
    if (::flock(file->Handle(), LOCK_EX | LOCK_NB) != 0) throw PartialFileInUse(part);
    SelfDataStream() = std::move(file);
    FPartFile = part;
  }
  if (!DataStream()) SelfDataStream() = std::make_unique<TMemoryStream>();
  return DataStream();
}

std::string TclDownLoadItem::PartialFile() const {
  return LocalFile().empty() ? std::string() : PartialFileName(LocalFile());
}

std::string TclDownLoadItem::ResumeRecordFile() const {
  return LocalFile().empty() ? std::string() : ResumeRecordName(LocalFile());
}

bool TclDownLoadItem::ResumeDownloads() const {
  const TclMultiDownLoader* downloader = DownLoader();
  return downloader && downloader->ResumeDownloads();
}

void TclDownLoadItem::RemoveResumeRecord() {
  if (!LocalFile().empty()) RemoveFile(ResumeRecordFile());
}

bool TclDownLoadItem::RestoreProgress() {
  if (IsBusy() || LocalFile().empty() || ResourceState()->Count() > 0) return false;
  const std::optional<TclResumeRecord> record = TclResumeRecord::Read(ResumeRecordFile());
  if (!record || record->URL != ResumeRecordUrl(URL()) ||
      ReadableFileSize(PartialFile()) != record->Size) {
    return false;
  }
  TakeRecordRanges(*record);
  FProgressRestored = true;
  return true;
}

bool TclDownLoadItem::HasPartialFile() const {
  struct stat st {};
  return !LocalFile().empty() && ::lstat(PartialFile().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TclDownLoadItem::DeletePartialFile() {
  if (IsBusy() || LocalFile().empty()) return;
  // Another process's download of this file keeps its data.
  try {
    CheckPartialFileFree(PartialFile());
  } catch (const std::exception&) {
    return;
  }
  RemoveResumeRecord();
  RemoveFile(PartialFile());
  ClearResourceState();
}

void TclDownLoadItem::RestoreFromRecord() {
  const TclResourceInfo* info = ResourceInfo();
  const std::optional<TclResumeRecord> record = TclResumeRecord::Read(ResumeRecordFile());
  if (!record || !info) return;
  // The same resource in the same version: URL, size and every validator as recorded. A
  // resource without ranges can only continue as one range from its start (FTP skips what
  // the partial file holds).
  TclUrlParser parser;
  const bool isFtp = !parser.Parse(URL()).empty() && parser.UrlType() == utFTP;
  const bool ranged = info->AllowsRandomAccess() ||
                      (isFtp && record->Ranges.size() == 1 && record->Ranges[0].Start == 0);
  if (record->URL != ResumeRecordUrl(URL()) || record->Size != info->Size() ||
      record->ETag != info->ETag() || record->LastModified != info->LastModified() || !ranged ||
      ReadableFileSize(PartialFile()) != record->Size) {
    return;
  }
  TakeRecordRanges(*record);
}

void TclDownLoadItem::TakeRecordRanges(const TclResumeRecord& ARecord) {
  ClearResourceState();
  ResourceState()->BeginUpdate();
  for (const TclResumeRange& range : ARecord.Ranges) {
    TclResourceStateItem* item = ResourceState()->Add();
    item->SetResourcePos(range.Start);
    item->SetBytesToProceed(range.End - range.Start);
    item->SetBytesProceed(range.BytesWritten);
  }
  ResourceState()->SetResourceSize(ARecord.Size);
  ResourceState()->EndUpdate();
}

void TclDownLoadItem::WriteResumeRecord(bool ASync) {
  if (!FRecordActive) return;
  FLastRecordWrite = NowMs();
  const TclResourceInfo* info = ResourceInfo();
  TclResumeRecord record;
  record.URL = ResumeRecordUrl(URL());
  record.Size = info ? info->Size() : 0;
  record.ETag = info ? info->ETag() : std::string();
  record.LastModified = info ? info->LastModified() : std::string();
  for (int i = 0; i < ResourceState()->Count(); ++i) {
    const TclResourceStateItem* range = ResourceState()->Items(i);
    record.Ranges.push_back({range->ResourcePos(), range->ResourcePos() + range->BytesToProceed(),
                             std::min(range->BytesProceed(), range->BytesToProceed())});
  }
  try {
    if (ASync) {
      if (auto* file = dynamic_cast<THandleStream*>(SelfDataStream().get())) file->Flush();
    }
    record.Write(ResumeRecordFile());
  } catch (const std::exception&) {
    // The old record still holds (it lags the data); the partial file is unharmed.
  }
}

void TclDownLoadItem::ResourceStateChanged() {
  TclInternetItem::ResourceStateChanged();
  if (FRecordActive && NowMs() - FLastRecordWrite >= ResumeRecordIntervalMs) {
    WriteResumeRecord(false);
  }
}

void TclDownLoadItem::BeginDataPhase(const TclUrlParser* AURLParser,
                                     const std::string& APrefetched) {
  // Data kept in memory by an earlier download serves only to resume that same download in
  // memory; otherwise the ranges start over with it.
  const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
  // Threads sharing one connection must run one at a time: ranges left by an earlier run
  // without sharing are given up, and the resource is fetched again as one range.
  if (IsConnectionShared() && ResourceState()->Count() > 1) ClearResourceState();
  if (auto* kept = dynamic_cast<TMemoryStream*>(SelfDataStream().get())) {
    if (HasDataStreamSet() || !LocalFile().empty() || ResourceState()->Count() == 0 || size <= 0 ||
        kept->Size() != size) {
      SelfDataStream().reset();
      ClearResourceState();
    }
  }

  // A new process of the program continues from the resume record when it still describes
  // the server's resource; progress shown from the record before Start is checked the same.
  const bool fileBacked = !HasDataStreamSet() && !LocalFile().empty();
  const TclResourceInfo* info = ResourceInfo();
  if (fileBacked && (FProgressRestored || (ResumeDownloads() && ResourceState()->Count() == 0))) {
    ClearResourceState();
    if (ResumeDownloads()) RestoreFromRecord();
  } else if (FDataVersionKnown && info &&
             (info->ETag() != FDataETag || info->LastModified() != FDataLastModified)) {
    // The ranges kept from an earlier data phase belong to another version.
    ClearResourceState();
  }
  FProgressRestored = false;
  FResourceChanged = false;
  FDataETag = info ? info->ETag() : std::string();
  FDataLastModified = info ? info->LastModified() : std::string();
  FDataVersionKnown = info != nullptr;

  TStream* stream = OpenDataStream();
  if (stream) {
    // Reserving the whole file up front makes a full disk fail the job here, with the
    // system's reason, instead of in the middle of the transfer.
    // (Data already in hand is written at once, which fails as early.)
    if (auto* file = dynamic_cast<THandleStream*>(stream);
        file && size > 0 && static_cast<std::int64_t>(APrefetched.size()) != size) {
      file->Preallocate(size);
    }
    stream->SetSize(std::max<std::int64_t>(size, 0));
  }

  const TclProcessStatus preliminaryStatus = ResourceState()->LastStatus();
  const TclCustomInternetControl* control = GetControl();
  const int batchSize = control ? control->BatchSize() : TclCustomInternetControl::DefaultBatchSize;
  std::int64_t threadCount = 1;
  if (size > 0 && ResourceInfo()->AllowsRandomAccess() && !IsConnectionShared()) {
    threadCount = std::clamp<std::int64_t>(size / batchSize, 1, ThreadCount());
  }
  ResourceState()->Init(threadCount, size);
  ResourceState()->UpdateStatus(nullptr, preliminaryStatus);
  FCommitDownload = true;
  FRecordActive = false;
  FLiveRanges = 0;
  FRequestSizing->Settled = 0;
  FRequestSizing->BestRate = 0;
  FRequestSizing->Grown = 0;
  FRefusedRanges.clear();
  FJobLimiter->SetRate(control ? control->JobSpeedLimit() : 0);

  // A resource whose data came with the facts is written and finished here: it needs no
  // record (the record stays off while it is written, or its progress would write one).
  if (stream && TakePrefetched(stream, APrefetched)) return;
  // A record is kept for what a later run can continue: a sized resource in a partial file.
  FRecordActive = ResumeDownloads() && fileBacked && !FPartFile.empty() && size > 0;
  WriteResumeRecord(false);

  // A job whose ranges were split (or restored from a record) can hold more unfinished
  // ranges than its thread count; with the split settings the rest wait until a thread that
  // ends well takes them, so no more connections run than the user allowed.
  // Ranges already complete need no thread then; while any range is unfinished they count
  // as done at once (a job with only complete ranges still runs a thread to end the job).
  const bool capThreads = control && (control->SplitRanges() || control->RetryRefusedRanges());
  bool anyUnfinished = false;
  for (int i = 0; i < ResourceState()->Count(); ++i) {
    anyUnfinished = anyUnfinished || !RangeComplete(ResourceState()->Items(i));
  }
  int unfinishedStarted = 0;
  // Threads may end (and their holders go) while later ones are created: walk by index.
  for (int i = 0; i < ResourceState()->Count(); ++i) {
    TclResourceStateItem* range = ResourceState()->Items(i);
    if (capThreads && anyUnfinished) {
      if (RangeComplete(range)) {
        ResourceState()->UpdateStatus(range, psSuccess);
        continue;
      }
      if (unfinishedStarted >= ThreadCount() || RangeTaken(range, nullptr)) continue;
      ++unfinishedStarted;
    }
    TclCustomThreader* threader = CreateRangeThreader(range, false);
    threader->SetResourceInfo(ResourceInfo());
    threader->SetURLParser(AURLParser);
    PerformThreader(threader);
  }
}

void TclDownLoadItem::DeclineDataPhase() {
  FIsDownloadMode = false;
  TclProcessStatus status = ResourceState()->LastStatus();
  if (IsStopRequested() && status != psFailed) status = psTerminated;
  if (status == psUnknown || status == psProcess) status = psSuccess;
  ResourceState()->UpdateStatus(nullptr, status);
  SetLastStatus(status);
}

TclProcessStatus TclDownLoadItem::CheckThreaderStatus(TclCustomThreader* AThreader,
                                                      TclResourceStateItem* AStateItem,
                                                      TclProcessStatus Status) {
  if (const auto* threader = dynamic_cast<TclDownLoadThreader*>(AThreader);
      threader && threader->ResourceChanged() && FIsDownloadProceed) {
    FResourceChanged = true;
  }
  // A range thread that ends well with fewer bytes than its range holds would let the job
  // end "Done" with a hole in the file.
  if (!FIsDownloadProceed || !AStateItem || (Status != psSuccess && Status != psErrors)) {
    return Status;
  }
  if (AStateItem->BytesToProceed() > 0 &&
      AStateItem->BytesProceed() < AStateItem->BytesToProceed()) {
    AddError(FormatText("The server sent %lld of the %lld bytes of the range at %lld",
                        static_cast<long long>(AStateItem->BytesProceed()),
                        static_cast<long long>(AStateItem->BytesToProceed()),
                        static_cast<long long>(AStateItem->ResourcePos())),
             0);
    return psFailed;
  }
  return Status;
}

bool TclDownLoadItem::TakePrefetched(TStream* AStream, const std::string& AData) {
  const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
  const auto have = static_cast<std::int64_t>(AData.size());
  if (AData.empty() || have > size || ResourceState()->Count() != 1) return false;
  TclResourceStateItem* range = ResourceState()->Items(0);
  if (range->ResourcePos() != 0 || range->BytesToProceed() != size) return false;
  // The start of the body (the facts request stopped reading it) serves a range that starts
  // afresh; the range's thread fetches the rest.
  if (have < size && range->BytesProceed() != 0) return false;
  AStream->SetPosition(0);
  AStream->WriteBuffer(AData.data(), have);
  ResourceState()->UpdateStatus(range, psProcess);
  ResourceState()->UpdateProceed(range, have);
  if (TclCustomInternetControl* control = GetControl()) {
    control->DoDataItemProceed(this, ResourceInfo(), range, AData.c_str(), static_cast<int>(have));
  }
  if (have < size) return false;
  ResourceState()->UpdateStatus(range, psSuccess);
  SetLastStatus(ResourceState()->LastStatus());
  return true;
}

void TclDownLoadItem::ThreaderEnded(TclCustomThreader* AThreader) {
  const TclCustomInternetControl* control = GetControl();
  if (!FIsDownloadProceed || !control ||
      (!control->SplitRanges() && !control->RetryRefusedRanges())) {
    TclInternetItem::ThreaderEnded(AThreader);
    return;
  }
  TclResourceStateItem* own = nullptr;
  if (const TclThreaderHolder* holder = FindHolder(AThreader)) own = holder->FStateItem;
  // A range counts as refused while the last thread that worked on it gave way.
  if (own && AThreader->Yielded()) {
    FRefusedRanges[own->ID()] =
        AThreader->RetryAfter() > 0 ? GetTickCount64() + AThreader->RetryAfter() : 0;
  } else if (own) {
    FRefusedRanges.erase(own->ID());
  }

  if (EndedWell(AThreader)) {
    if (RetakeFailedRange(AThreader)) return;
    // Ranges that wait for a thread go first; a job left with fewer live ranges than its
    // thread count (a resumed job whose other ranges are done) then fills up by splitting.
    while (StartWaitingRange(AThreader)) {
    }
    if (control->SplitRanges()) {
      while (SplitLargestRange(AThreader)) {
      }
    }
    return;
  }
  // A refused range waits for a thread that ends well; when none is left to do so, it is
  // retaken here, and its thread (the only one) keeps trying instead of giving way.
  if (IsStopRequested() || FRefusedRanges.empty()) return;
  if (LiveRangeThreads(AThreader) > 0) return;
  RetakeFailedRange(AThreader, true, [this](const TclResourceStateItem* ARange) {
    return FRefusedRanges.count(ARange->ID()) > 0;
  });
}

int TclDownLoadItem::LiveRangeThreads(const TclCustomThreader* AThreader) {
  return static_cast<int>(std::count_if(ThreaderList().begin(), ThreaderList().end(),
                                        [AThreader](const TclThreaderHolder& holder) {
                                          return holder.FThreader != AThreader && !holder.FFailed;
                                        }));
}

bool TclDownLoadItem::StartWaitingRange(TclCustomThreader* AThreader) {
  if (LiveRangeThreads(AThreader) >= ThreadCount()) return false;
  for (int i = 0; i < ResourceState()->Count(); ++i) {
    TclResourceStateItem* range = ResourceState()->Items(i);
    // A range that ran in this data phase has a status; a waiting one has none yet.
    if (RangeComplete(range) || range->Status() != psUnknown) continue;
    if (RangeTaken(range, nullptr)) continue;
    return StartRangeThreader(range, AThreader);
  }
  return false;
}

bool TclDownLoadItem::SplitLargestRange(TclCustomThreader* AThreader) {
  const TclResourceInfo* info = ResourceInfo();
  if (!info || info->Size() <= 0 || !info->AllowsRandomAccess() || IsConnectionShared()) {
    return false;
  }
  int live = 0;
  TclThreaderHolder* largest = nullptr;
  std::int64_t largestLeft = 0;
  for (TclThreaderHolder& holder : ThreaderList()) {
    if (holder.FThreader == AThreader || holder.FFailed) continue;
    ++live;
    auto* threader = dynamic_cast<TclDownLoadThreader*>(holder.FThreader);
    if (!threader || !holder.FStateItem) continue;
    const std::int64_t left = threader->BytesLeft();
    if (left > largestLeft) {
      largest = &holder;
      largestLeft = left;
    }
  }
  if (!largest || live >= ThreadCount()) return false;
  std::int64_t start = 0;
  std::int64_t length = 0;
  const TclCustomInternetControl* control = GetControl();
  const std::int64_t minPart =
      std::max<std::int64_t>(SplitMinPart, control ? control->BatchSize() : 0);
  if (!static_cast<TclDownLoadThreader*>(largest->FThreader)->SplitRange(minPart, start, length)) {
    return false;
  }
  // The running range ends where the split-off part begins; the new range follows it in the
  // list, so the list stays in the order of the resource.
  TclResourceStateItem* range = largest->FStateItem;
  range->SetBytesToProceed(start - range->ResourcePos());
  TclResourceStateItem* added = ResourceState()->Add();
  added->SetResourcePos(start);
  added->SetBytesToProceed(length);
  added->SetIndex(range->Index() + 1);
  return StartRangeThreader(added, AThreader);
}

void TclDownLoadItem::FinishProcess(TclCustomThreader* AThreader) {
  if (FIsDownloadMode) {
    if (CanProceed()) {
      FIsDownloadMode = false;
      FIsDownloadProceed = true;
      try {
        const auto* preliminary = dynamic_cast<TclDownLoadThreader*>(AThreader);
        BeginDataPhase(AThreader ? AThreader->URLParser() : nullptr,
                       preliminary ? preliminary->PrefetchedData() : std::string());
      } catch (const std::exception& e) {
        AddError(e.what(), 0);
        ResourceState()->UpdateStatus(nullptr, psFailed);
        SetLastStatus(ResourceState()->LastStatus());
        if (!ThreaderList().empty()) {
          // Some ranges already run: stop them; the last one to end closes the process.
          Stop();
          return;
        }
        FIsDownloadProceed = false;
        TclInternetItem::FinishProcess(AThreader);
      }
      // A resource the preliminary request brought along leaves no thread to end the process.
      if (!ThreaderList().empty() || !FIsDownloadProceed) return;
    } else {
      DeclineDataPhase();
    }
  }
  if (FIsDownloadProceed) {
    FIsDownloadProceed = false;
    try {
      BuildPreview();
    } catch (const std::exception& e) {
      AddError(e.what(), 0);
    }
  }
  TclInternetItem::FinishProcess(AThreader);
}

void TclDownLoadItem::BuildPreview() {
  FPreview->Clear();
  TStream* stream = DataStream();
  if (!stream) return;
  const TclCustomInternetControl* control = GetControl();
  const char16_t replaceChar =
      control ? control->DefaultChar() : TclCustomInternetControl::DefaultDefaultChar;
  FPreview->SetText(GetStreamPreviewText(*stream, GetPreviewCharCount(), replaceChar));
  DoDataTextProceed(FPreview.get());
}

void TclDownLoadItem::DoDataTextProceed(TStrings* AText) {
  if (TclMultiDownLoader* downloader = DownLoader()) downloader->DoDataTextProceed(this, AText);
}

bool TclDownLoadItem::DecodeCompressedData() {
  auto* memory = dynamic_cast<TMemoryStream*>(SelfDataStream().get());
  if (!memory) return true;
  try {
    auto decoded = std::make_unique<TMemoryStream>();
    DecodeGzipStream(*memory, *decoded);
    decoded->SetPosition(0);
    SelfDataStream() = std::move(decoded);
    return true;
  } catch (const std::exception& e) {
    AddError(e.what(), 0);
    return false;
  }
}

bool TclDownLoadItem::FinishPartialFile() {
  std::string work;
  try {
    std::string finished = FPartFile;
    if (IsCompressed()) {
      // Decoded into a new file of its own: a user's file can never be met, and a failed
      // decode leaves the partial file as it was.
      work = CreateWorkFile(LocalFile());
      DecodeGzipFile(FPartFile, work);
      finished = work;
    }
    if (GetCorrectResourceTime() && ResourceInfo()) {
      SetLocalFileTime(finished, ResourceInfo()->Date());
    }
    // One step from "not there" (or the old file) to the complete new one; a link at the
    // name is replaced, not followed.
    if (::rename(finished.c_str(), LocalFile().c_str()) != 0) {
      throw Exception(FormatText("%s: %s", LocalFile().c_str(), std::strerror(errno)));
    }
    if (!work.empty()) ::unlink(FPartFile.c_str());
    RemoveResumeRecord();
    return true;
  } catch (const std::exception& e) {
    if (!work.empty()) {
      ::unlink(work.c_str());
      // Data that does not decode cannot be completed by fetching what is missing.
      RemoveResumeRecord();
      ClearResourceState();
    }
    AddError(e.what(), 0);
    return false;
  }
}

void TclDownLoadItem::CommitData() {
  const bool commitDownload = FCommitDownload;
  FCommitDownload = false;
  bool complete = commitDownload && CanProceed();
  // Whatever the threads reported, a sized range that is not full leaves a hole: such a job
  // is never finished (a range that waited for a thread that never came, say).
  for (int i = 0; complete && i < ResourceState()->Count(); ++i) {
    const TclResourceStateItem* range = ResourceState()->Items(i);
    if (range->BytesToProceed() > 0 && !RangeComplete(range)) {
      AddError(FormatText("%lld bytes of the range at %lld were not fetched",
                          static_cast<long long>(range->BytesToProceed() - range->BytesProceed()),
                          static_cast<long long>(range->ResourcePos())),
               0);
      ResourceState()->UpdateStatus(nullptr, psFailed);
      SetLastStatus(ResourceState()->LastStatus());
      complete = false;
    }
  }
  if (FResourceChanged) {
    // Another version answered: what the partial file holds cannot be continued.
    FRecordActive = false;
    ClearResourceState();
    RemoveResumeRecord();
    AddError("The download will start over on its next start", 0);
  } else if (commitDownload && !complete) {
    WriteResumeRecord(true);
  }
  FRecordActive = false;
  bool done = true;
  // Finished while the partial file is still open, so its lock keeps any other download of
  // the same target away until the name holds the complete file.
  const bool hadPartFile = !FPartFile.empty();
  if (complete && hadPartFile) done = FinishPartialFile();
  TclInternetItem::CommitData();
  FPartFile.clear();
  if (!complete) return;
  if (!hadPartFile && IsCompressed() && !HasDataStreamSet()) done = DecodeCompressedData();
  if (!done) {
    ResourceState()->UpdateStatus(nullptr, psFailed);
    SetLastStatus(ResourceState()->LastStatus());
  }
}
