/*
 * Sets on one downloader, in one pass, the switches and sizes a front end starts from. Each setter
 * still applies its own range check, and settings read afterwards may change any of these values.
 */
#include "engine/manager/front_end_profile.h"

#include "engine/manager/multi_downloader.h"

void ApplyFrontEndProfile(TclMultiDownLoader& ADownLoader) {
  ADownLoader.SetSplitRanges(true);
  ADownLoader.SetTakeOverSlowRanges(true);
  ADownLoader.SetRetryRefusedRanges(true);
  ADownLoader.SetTakeOverRefusedRanges(true);
  ADownLoader.SetOneRequestSize(FrontEndOneRequestSize);
  ADownLoader.SetRangeRequestSize(FrontEndRangeRequestSize);
  ADownLoader.SetRequestRoundTrips(FrontEndRequestRoundTrips);
  ADownLoader.SetFactsRangeSize(FrontEndFactsRangeSize);
  ADownLoader.SetFactsAnswerAsRange(true);
  ADownLoader.SetOpenConnectionsAhead(true);
  ADownLoader.SetOverlapJobEnds(true);
  ADownLoader.SetResumeDownloads(true);
  // This is the only switch the profile turns off, so a 404 or 410 answer fails the job instead of
  // being retried.
  ADownLoader.SetRetryMissingFiles(false);
  ADownLoader.SetQueueInListOrder(true);
  ADownLoader.SetRememberHostLimits(true);
  ADownLoader.SetVerifyDigests(true);
}
