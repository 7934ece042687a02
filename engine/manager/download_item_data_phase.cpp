// The data phase of a download job: which held ranges are continued, the data stream and its
// ranges laid out for the resource's size, the resume record begun, and one thread started
// per range. Data the facts request brought along is written here before the threads start.
#include "engine/manager/download_item.h"

#include <algorithm>
#include <chrono>

#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"
#include "engine/threads/download_threader.h"
#include "engine/threads/rate_limiter.h"
#include "engine/threads/request_sizer.h"

void TclDownLoadItem::ChooseHeldRanges(bool AFileBacked) {
  // Data kept in memory by an earlier download serves only to resume that same download in
  // memory; otherwise the ranges start over with it.
  const TclResourceInfo* info = ResourceInfo();
  const std::int64_t size = info ? info->Size() : 0;
  // Threads sharing one connection must run one at a time: ranges left by an earlier run
  // without sharing are given up, and the resource is fetched again as one range.
  if (IsConnectionShared() && ResourceState()->Count() > 1) ClearResourceState();
  // Without a validator the data held may belong to another version: it is never continued.
  if (info && !TclResumePolicy::HasValidator(*info)) ClearResourceState();
  if (auto* kept = dynamic_cast<TMemoryStream*>(SelfDataStream().get())) {
    if (HasDataStreamSet() || !LocalFile().empty() || ResourceState()->Count() == 0 || size <= 0 ||
        kept->Size() != size) {
      SelfDataStream().reset();
      ClearResourceState();
    }
  }

  // A new process of the program continues from the resume record when it still describes
  // the server's resource; progress shown from the record before Start is checked the same.
  if (AFileBacked &&
      (FResume.ProgressRestored() || (ResumeDownloads() && ResourceState()->Count() == 0))) {
    ClearResourceState();
    if (ResumeDownloads()) RestoreFromRecord();
  } else if (FResume.IsOtherVersion(info)) {
    // The ranges kept from an earlier data phase belong to another version.
    ClearResourceState();
  }
  FResume.SetProgressRestored(false);
  FResume.SetDataVersion(info);
  FResourceChanged = false;
}

void TclDownLoadItem::PrepareStream(std::int64_t ASize, const std::string& APrefetched) {
  TStream* stream = OpenDataStream();
  if (!stream) return;
  // Reserving the whole file up front makes a full disk fail the job here, with the system's
  // reason, instead of in the middle of the transfer. (Data already in hand is written at
  // once, which fails as early.)
  if (auto* file = dynamic_cast<THandleStream*>(stream);
      file && ASize > 0 && static_cast<std::int64_t>(APrefetched.size()) != ASize) {
    file->Preallocate(ASize);
  }
  stream->SetSize(std::max<std::int64_t>(ASize, 0));
}

void TclDownLoadItem::LayOutRanges(std::int64_t ASize, bool AWholeInHand) {
  const TclProcessStatus preliminaryStatus = ResourceState()->LastStatus();
  const TclCustomInternetControl* control = GetControl();
  const int batchSize = control ? control->BatchSize() : TclCustomInternetControl::DefaultBatchSize;
  std::int64_t threadCount = 1;
  if (ASize > 0 && ResourceInfo()->AllowsRandomAccess() && !IsConnectionShared() && !AWholeInHand) {
    threadCount = std::clamp<std::int64_t>(ASize / batchSize, 1, ConnectionCount());
  }
  ResourceState()->Init(threadCount, ASize);
  ResourceState()->UpdateStatus(nullptr, preliminaryStatus);
  FCommitDownload = true;
  FResume.SetActive(false);
  FLiveRanges = 0;
  FRequestSizing->Settled = 0;
  FRequestSizing->BestRate = 0;
  FRequestSizing->Grown = 0;
  FRequestSizing->KnownRoundTripUs = 0;
  FRequestSizing->KnownRate = 0;
  FScheduler.ClearRefused();
  FConnectionsServed = 0;
  FJobLimiter->SetRate(EffectiveSpeedLimit());
}

void TclDownLoadItem::TakeLinkFacts(const TclDownLoadThreader* APreliminary) {
  if (!APreliminary) return;
  const auto roundTrip =
      std::chrono::duration_cast<std::chrono::microseconds>(APreliminary->FactsRoundTrip());
  if (roundTrip.count() <= 0) return;
  FRequestSizing->KnownRoundTripUs = roundTrip.count();
  FRequestSizing->KnownRate = APreliminary->FactsRate();
}

bool TclDownLoadItem::ContinueFactsAnswer(TclDownLoadThreader* AThreader) {
  TclThreaderHolder* holder = FindHolder(AThreader);
  if (!holder || !FIsDownloadMode || IsConnectionShared()) return false;
  // CanProceed may ask the user (the target exists): the answer holds for the end of the
  // facts request too, which must not ask again.
  if (!CanProceed()) {
    FDataPhaseDeclined = true;
    return false;
  }
  // The facts request belongs to no range while the ranges are laid out anew, and its part
  // is done, as if it had ended well.
  holder->FStateItem = nullptr;
  ResourceState()->UpdateStatus(nullptr, psSuccess);
  SetLastStatus(ResourceState()->LastStatus());
  FIsDownloadMode = false;
  FIsDownloadProceed = true;
  bool taken = false;
  try {
    TakeFactsHeader(AThreader);
    taken = BeginDataPhase(AThreader->URLParser(), AThreader, AThreader);
  } catch (const std::exception& e) {
    AddError(e.what(), 0);
    ResourceState()->UpdateStatus(nullptr, psFailed);
    SetLastStatus(ResourceState()->LastStatus());
    // The ranges that run stop; the last thread to end (this one at the latest) closes the
    // process.
    Stop();
    taken = false;
  }
  if (!taken) {
    // A facts request without a range ends unheard: its end is no range's, and its status
    // must not stand for the job's.
    AThreader->SetOnStatusChanged(nullptr);
    AThreader->SetOnError(nullptr);
  }
  return taken;
}

void TclDownLoadItem::GiveRangeToFactsThread(TclDownLoadThreader* AThreader,
                                             TclResourceStateItem* ARange) {
  FindHolder(AThreader)->FStateItem = ARange;
  AThreader->SetResourcePos(ARange->ResourcePos() + ARange->BytesProceed());
  AThreader->SetBytesToProceed(ARange->BytesToProceed() - ARange->BytesProceed());
  AThreader->LeaveFactsMode(OpenDataStream());
  AThreader->SetResourceInfo(ResourceInfo());
  AssignThreaderParams(AThreader);
  AThreader->EnterRange();
}

bool TclDownLoadItem::BeginDataPhase(const TclUrlParser* AURLParser,
                                     const TclDownLoadThreader* APreliminary,
                                     TclDownLoadThreader* AContinuing) {
  static const std::string noData;
  const std::string& prefetched = APreliminary ? APreliminary->PrefetchedData() : noData;
  FDigestCheckPending = false;
  const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
  const bool fileBacked = !HasDataStreamSet() && !LocalFile().empty();
  if (APreliminary && APreliminary->HeldNoData()) Files().NoteNoRecord(FRecordLookTarget, URL());
  ChooseHeldRanges(fileBacked);
  PrepareStream(size, prefetched);
  FHost = AURLParser ? AURLParser->Host() : std::string();
  const TclMultiDownLoader* downloader = DownLoader();
  FHostLimit = downloader ? downloader->HostConnectionLimit(FHost) : 0;
  LayOutRanges(size, size > 0 && static_cast<std::int64_t>(prefetched.size()) == size);
  TakeLinkFacts(APreliminary);

  // A resource whose data came with the facts is written and finished here: it needs no
  // record (the record stays off while it is written, or its progress would write one).
  if (TStream* stream = DataStream(); stream && TakePrefetched(stream, prefetched)) {
    BeginDigestCheck();
    return false;
  }
  // A record is kept for what a later run can continue: a sized resource in a partial file.
  const bool recordable = ResumeDownloads() && fileBacked && FPartialOpen && size > 0;
  FResume.SetActive(recordable && TclResumePolicy::HasValidator(*ResourceInfo()));
  WriteResumeRecord(false);
  // Without a validator nothing is continued, but the partial file still gets one record at
  // its start: after a kill, a later run finds it as this download's leftover and replaces
  // it, instead of leaving it beside the download as if it were the user's file.
  if (recordable && !FResume.Active()) {
    try {
      Files().WriteRecord(TclResumePolicy::Describe(URL(), ResourceInfo(), *ResourceState()));
    } catch (const std::exception&) {
      // Without the record a leftover stays the user's to remove; the download is unharmed.
    }
  }
  // When the facts request left its connection open for the ranges, the published checksum
  // lists are probed once the ranges' data comes (their requests are then on their way): a
  // probe sent first would take that connection. The check catches up with the data held
  // when it begins.
  const TclCustomInternetControl* control = GetControl();
  if (control && control->FactsRangeSize() > 0) {
    FDigestCheck.Cancel();
    FDigestCheckAfter = ResourceState()->BytesProceed();
    FDigestCheckPending = true;
  } else {
    BeginDigestCheck();
  }
  return StartRangeThreads(AURLParser, AContinuing);
}

bool TclDownLoadItem::StartRangeThreads(const TclUrlParser* AURLParser,
                                        TclDownLoadThreader* AContinuing) {
  // A job whose ranges were split (or restored from a record) can hold more unfinished
  // ranges than its thread count; with the split settings the rest wait until a thread that
  // ends well takes them, so no more connections run than the user allowed.
  const TclCustomInternetControl* control = GetControl();
  const bool capThreads = control && (control->SplitRanges() || control->RetryRefusedRanges());
  TclRangeScheduler::TStartPlan plan(*ResourceState(), ConnectionCount(), capThreads);
  bool taken = false;
  // Threads may end (and their holders go) while later ones are created: walk by index.
  for (int i = 0; i < ResourceState()->Count(); ++i) {
    TclResourceStateItem* range = ResourceState()->Items(i);
    switch (plan.Next(range, RangeTaken(range, nullptr))) {
      case TclRangeScheduler::TStartPlan::spDone:
        ResourceState()->UpdateStatus(range, psSuccess);
        continue;
      case TclRangeScheduler::TStartPlan::spWait:
        continue;
      case TclRangeScheduler::TStartPlan::spStart:
        break;
    }
    if (AContinuing && range->ResourcePos() == 0 && range->BytesProceed() == 0 &&
        range->BytesToProceed() > 0) {
      GiveRangeToFactsThread(AContinuing, range);
      AContinuing = nullptr;
      taken = true;
      continue;
    }
    TclCustomThreader* threader = CreateRangeThreader(range, false);
    threader->SetResourceInfo(ResourceInfo());
    threader->SetURLParser(AURLParser);
    PerformThreader(threader);
  }
  return taken;
}

void TclDownLoadItem::DeclineDataPhase() {
  FIsDownloadMode = false;
  TclProcessStatus status = ResourceState()->LastStatus();
  if (IsStopRequested() && status != psFailed) status = psTerminated;
  if (status == psUnknown || status == psProcess) status = psSuccess;
  ResourceState()->UpdateStatus(nullptr, status);
  SetLastStatus(status);
}

bool TclDownLoadItem::TakePrefetched(TStream* AStream, const std::string& AData) {
  const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
  const auto have = static_cast<std::int64_t>(AData.size());
  TclResourceStateItem* range = TclRangeScheduler::PrefetchRange(*ResourceState(), size, have);
  // Of several ranges, the one from byte 0 takes the bytes while it holds none yet and they
  // do not run into the next range.
  for (int i = 0; !range && have > 0 && i < ResourceState()->Count(); ++i) {
    TclResourceStateItem* first = ResourceState()->Items(i);
    if (first->ResourcePos() == 0 && first->BytesProceed() == 0 &&
        first->BytesToProceed() >= have) {
      range = first;
    }
  }
  if (!range) return false;
  AStream->SetPosition(0);
  AStream->WriteBuffer(AData.data(), have);
  ResourceState()->UpdateStatus(range, psProcess);
  ResourceState()->UpdateProceed(range, have);
  if (TclCustomInternetControl* control = GetControl()) {
    control->DoDataItemProceed(this, ResourceInfo(), range, AData.c_str(), static_cast<int>(have));
  }
  if (have < range->BytesToProceed()) return false;
  ResourceState()->UpdateStatus(range, psSuccess);
  if (have < size) return false;
  SetLastStatus(ResourceState()->LastStatus());
  return true;
}
