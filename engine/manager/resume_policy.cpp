/*
 * Static checks decide whether a resume record may only show progress (Restorable) or may be
 * continued (Trusts). Describe builds a record from a live range list, and FillRanges rebuilds the
 * range list from a record. The instance members hold two things the caller keeps up to date. The
 * first is the validators of the data phase's version, set by SetDataVersion and checked by
 * IsOtherVersion. The second is the write throttle, set by SetActive and Written and checked by
 * WriteDue.
 */
#include "engine/manager/resume_policy.h"

#include <algorithm>

#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/resource_state_list.h"
#include "engine/threads/range_answer.h"

bool TclResumePolicy::HasValidator(const TclResourceInfo& AInfo) {
  // A weak ETag alone is not enough, but a Last-Modified is accepted whatever the ETag is.
  return (!AInfo.ETag().empty() && !IsWeakETag(AInfo.ETag())) || !AInfo.LastModified().empty();
}

bool TclResumePolicy::Restorable(const TclResumeRecord& ARecord, const std::string& AURL,
                                 std::int64_t APartialSize) {
  return ARecord.URL == ResumeRecordUrl(AURL) && APartialSize == ARecord.Size;
}

bool TclResumePolicy::Trusts(const TclResumeRecord& ARecord, const std::string& AURL,
                             const TclResourceInfo& AInfo, std::int64_t APartialSize) {
  // A resource without ranges can only continue as one range from its start (FTP skips what
  // the partial file holds).
  TclUrlParser parser;
  // A URL that does not parse counts as not FTP, so it can only continue when the server allows
  // random access.
  const bool isFtp = !parser.Parse(AURL).empty() && parser.UrlType() == utFTP;
  const bool ranged = AInfo.AllowsRandomAccess() ||
                      (isFtp && ARecord.Ranges.size() == 1 && ARecord.Ranges[0].Start == 0);
  // ETag and Last-Modified must match exactly, empty ones included: a record with an empty ETag
  // matches only a resource that still sends none.
  return Restorable(ARecord, AURL, APartialSize) && ARecord.Size == AInfo.Size() &&
         ARecord.ETag == AInfo.ETag() && ARecord.LastModified == AInfo.LastModified() &&
         HasValidator(AInfo) && ranged;
}

TclResumeRecord TclResumePolicy::Describe(const std::string& AURL, const TclResourceInfo* AInfo,
                                          const TclResourceStateList& ARanges) {
  TclResumeRecord record;
  record.URL = ResumeRecordUrl(AURL);
  record.Size = AInfo ? AInfo->Size() : 0;
  record.ETag = AInfo ? AInfo->ETag() : std::string();
  record.LastModified = AInfo ? AInfo->LastModified() : std::string();
  for (int i = 0; i < ARanges.Count(); ++i) {
    const TclResourceStateItem* range = ARanges.Items(i);
    // BytesWritten is capped at the range's length, because BytesProceed may pass BytesToProceed
    // and FromText rejects a range that claims more. Example: position 100, 50 to proceed, 60
    // proceeded gives {100, 150, 50}.
    record.Ranges.push_back({range->ResourcePos(), range->ResourcePos() + range->BytesToProceed(),
                             std::min(range->BytesProceed(), range->BytesToProceed())});
  }
  return record;
}

void TclResumePolicy::FillRanges(const TclResumeRecord& ARecord, TclResourceStateList& ARanges) {
  ARanges.BeginUpdate();
  for (const TclResumeRange& range : ARecord.Ranges) {
    TclResourceStateItem* item = ARanges.Add();
    item->SetResourcePos(range.Start);
    item->SetBytesToProceed(range.End - range.Start);
    item->SetBytesProceed(range.BytesWritten);
  }
  ARanges.SetResourceSize(ARecord.Size);
  ARanges.EndUpdate();
}

void TclResumePolicy::SetDataVersion(const TclResourceInfo* AInfo) {
  FDataETag = AInfo ? AInfo->ETag() : std::string();
  FDataLastModified = AInfo ? AInfo->LastModified() : std::string();
  // A null AInfo forgets the version, so IsOtherVersion then answers false for any resource.
  FDataVersionKnown = AInfo != nullptr;
}

bool TclResumePolicy::IsOtherVersion(const TclResourceInfo* AInfo) const {
  return FDataVersionKnown && AInfo &&
         (AInfo->ETag() != FDataETag || AInfo->LastModified() != FDataLastModified);
}

bool TclResumePolicy::WriteDue(std::int64_t ANowMs) const {
  // FLastWrite starts at 0, so once active the first check is due as soon as ANowMs reaches
  // RecordIntervalMs.
  return FActive && ANowMs - FLastWrite >= RecordIntervalMs;
}
