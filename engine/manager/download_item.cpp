#include "engine/manager/download_item.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "engine/foundation/error_list.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/foundation/utils.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/manager/gzip_decoder.h"
#include "engine/manager/job_headers.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/prepared_http_request.h"
#include "engine/manager/range_watch.h"
#include "engine/manager/resource_state_list.h"
#include "engine/threads/download_threader.h"
#include "engine/threads/rate_limiter.h"
#include "platform/kernel/system_thread.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text_trim.h"

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  // Without its record, a partial file is of no use once its job is gone.
  FPartial.RemoveUnrecorded();
}

void TclDownLoadItem::Assign(const TPersistent* Source) {
  if (const auto* source = dynamic_cast<const TclDownLoadItem*>(Source)) {
    FAllowCompression = source->FAllowCompression;
    SetSpeedLimit(source->FSpeedLimit);
    FRequestHeaders = source->FRequestHeaders;
    FReferer = source->FReferer;
    AssignVerification(*source);
  }
  TclInternetItem::Assign(Source);
}

void TclDownLoadItem::SetSpeedLimit(std::int64_t Value) {
  if (Value < 0 || Value == FSpeedLimit) return;
  FSpeedLimit = Value;
  if (IsBusy()) FJobLimiter->SetRate(EffectiveSpeedLimit());
}

std::int64_t TclDownLoadItem::EffectiveSpeedLimit() const {
  if (FSpeedLimit > 0) return FSpeedLimit;
  const TclCustomInternetControl* control = GetControl();
  return control ? control->JobSpeedLimit() : 0;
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

  SetLocalFile(LocalFileForUrl(Value, folder));
}

void TclDownLoadItem::InternalStart(bool AIsGetResourceInfo) {
  FIsDownloadMode = !AIsGetResourceInfo;
  FDataPhaseDeclined = false;
  FIsDownloadProceed = false;
  FCommitDownload = false;
  ResetVerification();
  TclInternetItem::InternalStart(true);
}

TclCustomThreader* TclDownLoadItem::CreateThreader(TStream* ADataStream, bool AIsGetResourceInfo) {
  std::string url = URL();
  if (UseHttpRequest() && HttpRequest()) url += "?" + TrimBlanks(HttpRequest()->RequestText());
  return new TclDownLoadThreader(url, ADataStream, AIsGetResourceInfo);
}

void TclDownLoadItem::AssignThreaderParams(TclCustomThreader* AThreader) {
  TclInternetItem::AssignThreaderParams(AThreader);
  AddJobHeaders(FRequestHeaders, FReferer, AThreader->RequestHeader());
  AThreader->SetDataAccessor(&FDataAccessor);
  AThreader->SetAllowCompression(FAllowCompression);
  auto* threader = dynamic_cast<TclDownLoadThreader*>(AThreader);
  if (!threader) return;
  TclCustomInternetControl* control = GetControl();
  threader->SetHonorRetryAfter(control && control->RetryRefusedRanges());
  if (threader->IsGetResourceInfo()) {
    AssignFactsParams(threader);
    return;
  }
  threader->SetRateLimiters(FJobLimiter.get(), control ? control->OverallLimiter() : nullptr);
  threader->SetRequestSize(control ? control->RangeRequestSize() : 0);
  threader->SetRequestSizing(FRequestSizing.get());
  threader->SetRequestRoundTrips(control ? control->RequestRoundTrips() : 0);
  threader->SetOnBlockDone(
      [this](TclDownLoadThreader* AFrom) { TclRangeWatch::Check(*this, AFrom); });
  if (control && control->RetryRefusedRanges()) {
    threader->SetLiveRanges(&FLiveRanges);
    FLiveRanges.fetch_add(1);
    // A refused range is asked for again no sooner than the server said.
    const TclThreaderHolder* holder = FindHolder(AThreader);
    if (const TclResourceStateItem* range = holder ? holder->FStateItem : nullptr) {
      const int delay =
          FScheduler.StartDelay(range->ID(), GetTickCount64(), control->TakeOverRefusedRanges());
      if (delay > 0) threader->SetStartDelay(delay);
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
    TclPartialFile& files = Files();
    // The partial file is reused when the item still holds ranges of this resource and the
    // file has the resource's size; otherwise the download starts over in a fresh one.
    const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
    const std::int64_t existing = files.UsableSize();
    const bool reuse =
        ResourceState()->Count() > 0 && existing >= 0 && (size <= 0 || existing == size);
    files.CheckFree();
    if (!reuse) ClearResourceState();
    bool reused = false;
    SelfDataStream() = files.Open(reuse, reused);
    // A partial file that could not be reopened safely is left alone: the data starts over.
    if (!reused) ClearResourceState();
    FPartialOpen = true;
  }
  if (!DataStream()) SelfDataStream() = std::make_unique<TMemoryStream>();
  return DataStream();
}

TclPartialFile& TclDownLoadItem::Files() const {
  if (!FPartialOpen) FPartial.SetTarget(LocalFile());
  return FPartial;
}

std::string TclDownLoadItem::PartialFile() const {
  return Files().Name();
}

std::string TclDownLoadItem::ResumeRecordFile() const {
  return Files().RecordName();
}

bool TclDownLoadItem::ResumeDownloads() const {
  const TclMultiDownLoader* downloader = DownLoader();
  return downloader && downloader->ResumeDownloads();
}

bool TclDownLoadItem::RestoreProgress() {
  if (IsBusy() || LocalFile().empty() || ResourceState()->Count() > 0) return false;
  const std::optional<TclResumeRecord> record = Files().FindRecord(URL());
  if (!record || !TclResumePolicy::Restorable(*record, URL(), Files().UsableSize())) return false;
  TakeRecordRanges(*record);
  FResume.SetProgressRestored(true);
  return true;
}

bool TclDownLoadItem::HasPartialFile() const {
  return Files().Exists();
}

void TclDownLoadItem::DeletePartialFile() {
  if (IsBusy() || LocalFile().empty()) return;
  // Another process's download of this file keeps its data.
  try {
    Files().CheckFree();
  } catch (const std::exception&) {
    return;
  }
  Files().Remove();
  ClearResourceState();
}

void TclDownLoadItem::RestoreFromRecord() {
  if (Files().TakeNoRecord(URL())) return;
  const TclResourceInfo* info = ResourceInfo();
  const std::optional<TclResumeRecord> record = Files().FindRecord(URL());
  if (!record || !info || !TclResumePolicy::Trusts(*record, URL(), *info, Files().UsableSize())) {
    return;
  }
  TakeRecordRanges(*record);
}

void TclDownLoadItem::TakeRecordRanges(const TclResumeRecord& ARecord) {
  ClearResourceState();
  TclResumePolicy::FillRanges(ARecord, *ResourceState());
}

void TclDownLoadItem::WriteResumeRecord(bool ASync) {
  if (!FResume.Active()) return;
  FResume.Written(NowMs());
  const TclResumeRecord record = TclResumePolicy::Describe(URL(), ResourceInfo(), *ResourceState());
  try {
    if (ASync) {
      if (auto* file = dynamic_cast<THandleStream*>(SelfDataStream().get())) file->Flush();
    }
    Files().WriteRecord(record);
  } catch (const std::exception&) {
    // The old record still holds (it lags the data); the partial file is unharmed.
  }
}

void TclDownLoadItem::ResourceStateChanged() {
  TclInternetItem::ResourceStateChanged();
  if (FDigestCheckPending && ResourceState()->BytesProceed() > FDigestCheckAfter) {
    FDigestCheckPending = false;
    BeginDigestCheck();
  }
  if (FDigestCheck.Active()) FDigestCheck.Advance(ContiguousPrefix(*ResourceState()));
  if (FResume.WriteDue(NowMs())) WriteResumeRecord(false);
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
  if (own) {
    FScheduler.RangeThreadEnded(own->ID(), AThreader->Yielded(), AThreader->RetryAfter(),
                                GetTickCount64(), EndedWell(AThreader));
  }
  // The ranges still running when the server refused one more are as many as it serves.
  if (AThreader->Yielded()) {
    const int served = std::max(FLiveRanges.load(), 1);
    FConnectionsServed = FConnectionsServed ? std::min(FConnectionsServed, served) : served;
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
  if (IsStopRequested() || !FScheduler.AnyRefused()) return;
  if (LiveRangeThreads(AThreader) > 0) return;
  RetakeFailedRange(AThreader, true, [this](const TclResourceStateItem* ARange) {
    return FScheduler.IsRefused(ARange->ID());
  });
}

int TclDownLoadItem::ConnectionCount() const {
  return FHostLimit > 0 ? std::min(ThreadCount(), FHostLimit) : ThreadCount();
}

int TclDownLoadItem::LiveRangeThreads(const TclCustomThreader* AThreader) {
  return TclRangeScheduler::LiveThreads(ThreaderList(), AThreader);
}

bool TclDownLoadItem::StartWaitingRange(TclCustomThreader* AThreader) {
  if (LiveRangeThreads(AThreader) >= ConnectionCount()) return false;
  TclResourceStateItem* range = TclRangeScheduler::NextWaitingRange(
      *ResourceState(),
      [this](const TclResourceStateItem* ARange) { return RangeTaken(ARange, nullptr); });
  return range && StartRangeThreader(range, AThreader);
}

bool TclDownLoadItem::SplitLargestRange(TclCustomThreader* AThreader) {
  const TclResourceInfo* info = ResourceInfo();
  if (!info || info->Size() <= 0 || !info->AllowsRandomAccess() || IsConnectionShared()) {
    return false;
  }
  std::int64_t start = 0;
  std::int64_t length = 0;
  const TclCustomInternetControl* control = GetControl();
  const bool takeOver = control && control->TakeOverSlowRanges();
  const std::int64_t minPart = TclRangeScheduler::MinSplitPart(control ? control->BatchSize() : 0);
  TclThreaderHolder* cut = TclRangeScheduler::CutRunningRange(
      ThreaderList(), AThreader, ConnectionCount(), minPart, takeOver, start, length,
      TclRangeScheduler::TailPartSeconds(FRequestSizing->KnownRoundTripUs.load()));
  if (!cut) return false;
  TclResourceStateItem* added =
      TclRangeScheduler::SplitOff(*ResourceState(), cut->FStateItem, start, length);
  return StartRangeThreader(added, AThreader);
}

void TclDownLoadItem::FinishProcess(TclCustomThreader* AThreader) {
  if (FIsDownloadMode) {
    const bool declined = std::exchange(FDataPhaseDeclined, false);
    // Only local work is left: the job's place may go to the next queued job now.
    if (TclCustomInternetControl* control = GetControl(); control && FactsBroughtAll(AThreader)) {
      control->ItemTransfersEnded(this);
    }
    if (!declined && CanProceed()) {
      FIsDownloadMode = false;
      FIsDownloadProceed = true;
      try {
        const auto* preliminary = dynamic_cast<TclDownLoadThreader*>(AThreader);
        TakeFactsHeader(preliminary);
        BeginDataPhase(AThreader ? AThreader->URLParser() : nullptr, preliminary);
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
    if (TclMultiDownLoader* downloader = DownLoader(); downloader && FConnectionsServed > 0)
      downloader->NoteHostConnections(FHost, FConnectionsServed);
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
  bool dataDropped = false;
  try {
    std::optional<TDateTime> date;
    if (GetCorrectResourceTime() && ResourceInfo()) date = ResourceInfo()->Date();
    Files().Commit(IsCompressed(), date, dataDropped, DecodedDigestCheck());
    return true;
  } catch (const std::exception& e) {
    if (dataDropped) ClearResourceState();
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
    if (range->BytesToProceed() > 0 && !TclRangeScheduler::IsComplete(range)) {
      AddError(FormatText("%lld bytes of the range at %lld were not fetched",
                          static_cast<long long>(range->BytesToProceed() - range->BytesProceed()),
                          static_cast<long long>(range->ResourcePos())),
               0);
      ResourceState()->UpdateStatus(nullptr, psFailed);
      SetLastStatus(ResourceState()->LastStatus());
      complete = false;
    }
  }
  // A job whose data came without a report (its ranges were all held) is checked all the same.
  if (FDigestCheckPending) {
    FDigestCheckPending = false;
    if (complete) BeginDigestCheck();
  }
  // Data that does not match its digest is known to be bad: nothing is kept of it.
  const bool dataBad = complete && FPartialOpen && !PassesDigestCheck();
  if (dataBad) complete = false;
  if (FResourceChanged || dataBad) {
    // Another version answered: what the partial file holds cannot be continued.
    FResume.SetActive(false);
    ClearResourceState();
    Files().RemoveRecord();
    if (FResourceChanged) AddError("The download will start over on its next start", 0);
  } else if (commitDownload && !complete) {
    WriteResumeRecord(true);
  }
  FResume.SetActive(false);
  bool done = true;
  // Finished while the partial file is still open, so its lock keeps any other download of
  // the same target away until the name holds the complete file.
  const bool hadPartFile = FPartialOpen;
  if (complete && hadPartFile) done = FinishPartialFile();
  FDigestCheck.Cancel();
  TclInternetItem::CommitData();
  FPartialOpen = false;
  // A partial file that nothing can be continued from (no byte held, or a resource without
  // validator) is not left behind.
  const TclResourceInfo* info = ResourceInfo();
  if (hadPartFile && !(complete && done) &&
      (ResourceState()->BytesProceed() <= 0 || !info || !TclResumePolicy::HasValidator(*info))) {
    Files().Remove();
    ClearResourceState();
  }
  if (!complete) return;
  if (!hadPartFile && IsCompressed() && !HasDataStreamSet()) done = DecodeCompressedData();
  if (!done) {
    ResourceState()->UpdateStatus(nullptr, psFailed);
    SetLastStatus(ResourceState()->LastStatus());
  }
}
