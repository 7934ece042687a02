#include "engine/manager/front_end_profile.h"

#include "engine/manager/multi_downloader.h"

void ApplyFrontEndProfile(TclMultiDownLoader& ADownLoader) {
  ADownLoader.SetSplitRanges(true);
  ADownLoader.SetRetryRefusedRanges(true);
  ADownLoader.SetOneRequestSize(FrontEndOneRequestSize);
  ADownLoader.SetRangeRequestSize(FrontEndRangeRequestSize);
  ADownLoader.SetResumeDownloads(true);
  ADownLoader.SetVerifyDigests(true);
}
