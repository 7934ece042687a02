// The facts request of a download job: what it asks for besides the facts (the first bytes,
// the whole of a small resource), the connections opened with it, and whether its answer
// brought the whole resource.
#include "engine/manager/download_item.h"

#include <algorithm>

#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/partial_file.h"
#include "engine/manager/resource_state_list.h"
#include "engine/threads/download_threader.h"
#include "engine/threads/rate_limiter.h"

void TclDownLoadItem::AssignFactsParams(TclDownLoadThreader* AThreader) {
  TclCustomInternetControl* control = GetControl();
  // Only the preliminary request of a download may bring the data along, and only for a
  // resource that is fetched in one range anyway (below twice the block size).
  std::int64_t limit = control && FIsDownloadMode ? control->OneRequestSize() : 0;
  if (limit > 0 && ThreadCount() > 1) {
    limit = std::min<std::int64_t>(limit, 2LL * control->BatchSize() - 1);
  }
  if (limit > 0) AThreader->SetPrefetchLimit(limit);
  // The facts request may ask for the first bytes too. Not more: on a slow connection a
  // larger part would outlast the facts request's short read, and its connection would be
  // lost with the part's unread rest.
  std::int64_t factsRange = control && FIsDownloadMode ? control->FactsRangeSize() : 0;
  // A job that already holds data (ranges kept from an earlier run in this process, or a
  // resume record on disk) continues where its ranges stand: the first bytes would be
  // fetched a second time. The record is looked for by the worker before its request (the
  // look tries every candidate name, and this thread serves every job); one found missing
  // there is not looked for again when the data phase begins.
  Files().ForgetNoRecord();
  if (IsConnectionShared() || ResourceState()->Count() > 0) factsRange = 0;
  if (factsRange > 0 && ResumeDownloads() && !LocalFile().empty()) {
    FRecordLookTarget = LocalFile();
    AThreader->SetHoldsData(
        [target = LocalFile(), url = URL()] { return TclPartialFile::HasRecord(target, url); });
  }
  if (factsRange > 0) AThreader->SetFactsRange(factsRange);
  // The other ranges' connections are opened while the facts are asked for, unless the job
  // is known to run in one range (a size told before, too small to split) or runs beside
  // other jobs of the list (a batch, whose jobs open their own connections at once and are
  // mostly small: connections opened ahead for each would go unused); one more for the
  // look-up of published checksum lists, which begins with the ranges' data.
  const std::int64_t knownSize = ResourceInfo() ? ResourceInfo()->Size() : 0;
  const TclMultiDownLoader* downloader = DownLoader();
  const bool alone =
      !downloader || (downloader->StartedItemCount() <= 1 && !downloader->InStartBatch());
  if (factsRange > 0 && control->OpenConnectionsAhead() && ConnectionCount() > 1 && alone &&
      (knownSize <= 0 || knownSize >= 2LL * control->BatchSize())) {
    AThreader->SetOpenAhead(ConnectionCount() - 1 + (VerifyDigests() ? 1 : 0));
  }
  // Its answer goes on as the first range's data only for a job that holds no ranges yet.
  if (factsRange > 0 && control->FactsAnswerAsRange() && ResourceState()->Count() == 0) {
    AThreader->SetOnFactsAnswer([this](TclDownLoadThreader* T) { return ContinueFactsAnswer(T); });
  }
  if (limit > 0 || factsRange > 0) {
    // The body it reads counts against the speed limits like the ranges' data.
    FJobLimiter->SetRate(EffectiveSpeedLimit());
    AThreader->SetRateLimiters(FJobLimiter.get(), control->OverallLimiter());
  }
  AskForDigests(AThreader);
}

void TclDownLoadItem::ThreaderGotResourceInfo(TclCustomThreader* AThreader,
                                              TclResourceInfo* AInfo) {
  TclInternetItem::ThreaderGotResourceInfo(AThreader, AInfo);
  // An HTTP facts request reports its facts after its answer is read and its request closed,
  // its connection back with the kept ones. When that answer holds the whole resource, only
  // local work is left: the job's place goes to the next queued job in this same call to the
  // base thread, not in a second one when the request's thread has ended. (An FTP session is
  // closed only when the thread ends: a server that caps a client's sessions would refuse the
  // next job's.)
  TclCustomInternetControl* control = GetControl();
  const TclUrlType type =
      AThreader && AThreader->URLParser() ? AThreader->URLParser()->UrlType() : utUnknown;
  if (FIsDownloadMode && control && (type == utHTTP || type == utHTTPS) &&
      FactsHoldAll(AThreader)) {
    control->ItemTransfersEnded(this);
  }
}

bool TclDownLoadItem::FactsHoldAll(const TclCustomThreader* AThreader) const {
  const auto* facts = dynamic_cast<const TclDownLoadThreader*>(AThreader);
  const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
  return facts && facts->IsGetResourceInfo() && !facts->Terminated() && size > 0 &&
         static_cast<std::int64_t>(facts->PrefetchedData().size()) == size;
}

bool TclDownLoadItem::FactsBroughtAll(const TclCustomThreader* AThreader) const {
  return FactsHoldAll(AThreader) && AThreader->Status() == psSuccess;
}
