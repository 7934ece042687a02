// TclDownLoadItem's digest check: the hooks its process calls to ask for digests, feed the
// check as the partial file grows and decide the commit. The check itself lives in
// digest_check.h; this file only ties it to the job.
#include "engine/foundation/resource_info.h"
#include "engine/manager/download_item.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"
#include "engine/manager/sidecar_cache.h"
#include "engine/threads/download_threader.h"
#include "engine/verify/checksum_file.h"
#include "engine/verify/digest_headers.h"
#include "platform/rtl/exception.h"

bool TclDownLoadItem::VerifyDigests() const {
  const TclMultiDownLoader* downloader = DownLoader();
  return downloader && downloader->VerifyDigests();
}

void TclDownLoadItem::RestoreVerifyState(TclVerifyState Value) {
  if (!IsBusy()) FVerifyState = Value;
}

void TclDownLoadItem::RestoreVerifyText(const std::string& Value) {
  if (!IsBusy()) FVerifyText = Value;
}

void TclDownLoadItem::RestoreVerifyDigest(const std::string& Value) {
  if (!IsBusy()) FVerifyDigest = Value;
}

void TclDownLoadItem::RestoreVerifySource(const std::string& Value) {
  if (!IsBusy()) FVerifySource = Value;
}

void TclDownLoadItem::AssignVerification(const TclDownLoadItem& ASource) {
  FUserDigest = ASource.FUserDigest;
  FListedDigests = ASource.FListedDigests;
  FProbeChecksumLists = ASource.FProbeChecksumLists;
  if (IsBusy()) return;
  FVerifyState = ASource.FVerifyState;
  FVerifyText = ASource.FVerifyText;
  FVerifyDigest = ASource.FVerifyDigest;
  FVerifySource = ASource.FVerifySource;
}

void TclDownLoadItem::ResetVerification() {
  FDigestCheck.Cancel();
  FVerifyState = vsNone;
  FVerifyText.clear();
  FVerifyDigest.clear();
  FVerifySource.clear();
  FVerifyNotes.clear();
  FFactsHeader.clear();
  FFactsStatus = 0;
}

void TclDownLoadItem::AskForDigests(TclCustomThreader* AFactsThreader) {
  if (!VerifyDigests()) return;
  // Asked on every facts request: a server that does not know the header ignores it.
  AFactsThreader->RequestHeader().Add(WantReprDigestHeader);
}

void TclDownLoadItem::TakeFactsHeader(const TclCustomThreader* AFactsThreader) {
  FFactsHeader.clear();
  FFactsStatus = 0;
  if (!AFactsThreader || !VerifyDigests()) return;
  FFactsHeader = AFactsThreader->ResponseHeader().Text();
  FFactsStatus = ResourceInfo() ? ResourceInfo()->StatusCode() : 0;
}

void TclDownLoadItem::BeginDigestCheck() {
  FDigestCheck.Cancel();
  // Only a download into a file is checked: its data is read back as it grows.
  if (!VerifyDigests() || !FPartialOpen) return;
  const TclMultiDownLoader* downloader = DownLoader();
  const std::int64_t size = ResourceInfo() ? ResourceInfo()->Size() : 0;
  TclDigestSources sources;
  sources.UserDigest = FUserDigest;
  sources.Listed = FListedDigests;
  sources.FactsHeader = FFactsHeader;
  sources.FactsStatus = FFactsStatus;
  sources.URL = URL();
  // A file of unknown size is not probed: most such answers are made on the fly and have no
  // published list, and a batch of them would pay the requests.
  sources.ProbeLists = FProbeChecksumLists || size >= SidecarMinimumSize;
  sources.Compressed = IsCompressed();
  sources.PartialFile = Files().Name();
  if (downloader) {
    sources.Lists = downloader->ChecksumLists();
    sources.Lists->SetTimeOut(downloader->TimeOut());
  }
  FDigestCheck.Begin(std::move(sources));
  FDigestCheck.Advance(ContiguousPrefix(*ResourceState()));
}

TDigestScan TclDownLoadItem::FindDigests() const {
  const TclMultiDownLoader* downloader = DownLoader();
  const TclResourceInfo* info = ResourceInfo();
  TclDigestSources sources;
  sources.UserDigest = FUserDigest;
  sources.Listed = FListedDigests;
  sources.FactsHeader = HttpResponseHeader()->Text();
  sources.FactsStatus = info ? info->StatusCode() : 0;
  sources.URL = URL();
  sources.ProbeLists = FProbeChecksumLists || (info && info->Size() >= SidecarMinimumSize);
  if (downloader) sources.Lists = downloader->ChecksumLists();
  return GatherDigests(sources);
}

void TclDownLoadItem::TakeOutcome(const TclDigestOutcome& AOutcome) {
  FVerifyState = AOutcome.State;
  FVerifyText = AOutcome.Text;
  FVerifyDigest = AOutcome.Digest;
  FVerifySource = AOutcome.Source;
  FVerifyNotes = FDigestCheck.Notes();
}

bool TclDownLoadItem::PassesDigestCheck() {
  if (!FDigestCheck.Active()) return true;
  const std::int64_t known = ResourceInfo() ? ResourceInfo()->Size() : 0;
  const TclDigestOutcome outcome =
      FDigestCheck.Finish(known > 0 ? known : ResourceState()->BytesProceed());
  TakeOutcome(outcome);
  if (outcome.Error.empty()) return true;
  AddError(outcome.Error, 0);
  ResourceState()->UpdateStatus(nullptr, psFailed);
  SetLastStatus(ResourceState()->LastStatus());
  return false;
}

std::function<void(const std::string&)> TclDownLoadItem::DecodedDigestCheck() {
  if (!FDigestCheck.DecodedPending()) return {};
  return [this](const std::string& ADecoded) {
    const TclDigestOutcome outcome = FDigestCheck.CheckDecoded(ADecoded);
    TakeOutcome(outcome);
    if (!outcome.Error.empty()) throw Exception(outcome.Error);
  };
}
