// quillet-cli --info: each resource's facts and a preview of its first bytes; no file is
// written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "cli/cli_run.h"
#include "engine/foundation/url_parser.h"
#include "engine/foundation/utils.h"
#include "engine/manager/multi_downloader.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/string_list.h"

// Keeps the first bytes written to it and drops the rest, so that asking for a preview never
// holds a whole resource in memory. Its size is what the writer set or wrote.
class TCliPreviewStream : public TStream {
 public:
  // AKeep is how many leading bytes are stored; later bytes are counted but dropped.
  explicit TCliPreviewStream(std::int64_t AKeep) : FKeep(AKeep) {}
  // Reads are served only from the kept bytes, and return 0 once the position is past them.
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    const std::int64_t available = static_cast<std::int64_t>(FData.size()) - FPosition;
    const std::int64_t n = std::max<std::int64_t>(0, std::min(ACount, available));
    if (n > 0) std::memcpy(ABuffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
  }
  // Stores only the part of the write that falls before FKeep, growing FData byte by byte, yet
  // reports the whole count and moves the position past it. With FKeep 100, a 300-byte write at
  // position 0 keeps 100 bytes, and both position and size become 300.
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
    if (ACount <= 0) return 0;
    const auto* bytes = static_cast<const char*>(ABuffer);
    for (std::int64_t i = 0; i < ACount && FPosition + i < FKeep; ++i) {
      const auto at = static_cast<std::size_t>(FPosition + i);
      if (FData.size() <= at) FData.resize(at + 1);
      FData[at] = bytes[i];
    }
    FPosition += ACount;
    FSize = std::max(FSize, FPosition);
    return ACount;
  }
  // A position below zero is clamped to 0; seeking from the end counts from FSize, not from the
  // kept bytes.
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
    const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                              : AOrigin == TSeekOrigin::soCurrent ? FPosition
                                                                  : FSize;
    FPosition = std::max<std::int64_t>(0, base + AOffset);
    return FPosition;
  }
  std::int64_t Size() override { return FSize; }
  // A negative size is clamped to 0; the kept bytes are not trimmed.
  void SetSize(std::int64_t ASize) override { FSize = std::max<std::int64_t>(0, ASize); }
  std::int64_t KeptBytes() const { return static_cast<std::int64_t>(FData.size()); }

 private:
  std::int64_t FKeep;
  std::int64_t FPosition = 0;
  std::int64_t FSize = 0;
  std::vector<char> FData;
};

// Stops the job once its stream has kept FPreviewBytes, instead of fetching the rest of the
// resource.
void TCliRun::PreviewProceed(TclDownLoadItem* AJob) {
  auto it = FPreviewStreams.find(AJob);
  if (it != FPreviewStreams.end() && it->second->KeptBytes() >= FPreviewBytes) AJob->Stop();
}

// Handles the jobs one at a time: fetch the facts, print them, then start the job into a
// TCliPreviewStream and pump until it is no longer busy. A stop request is checked before each job
// and ends the run with CliExitInterrupted. A job with no facts or a failed status is printed with
// that status and sets CliExitFailed, but the remaining jobs still run.
int TCliRun::RunInfo() {
  int exitCode = CliExitOk;
  // At least one byte is previewed, even if the manager's count is 0 or negative.
  FPreviewBytes = std::max(1, FDownLoader->PreviewCharCount());
  for (TclDownLoadItem* job : FJobs) {
    if (FEnv.StopRequested && FEnv.StopRequested->load()) return CliExitInterrupted;
    TclResourceInfo* info = nullptr;
    try {
      info = FDownLoader->GetResourceInfo(job, false);
    } catch (const std::exception& e) {
      Error(UrlWithoutCredentials(job->URL()) + ": " + e.what());
    }
    std::FILE* out = FEnv.Out;
    std::fprintf(out, "%s\n", UrlWithoutCredentials(job->URL()).c_str());
    if (!info || job->LastStatus() == psFailed) {
      std::fprintf(out, "  Status: %s\n", CliStatusName(job->LastStatus()));
      exitCode = CliExitFailed;
      continue;
    }
    std::fprintf(out, "  Size: %lld bytes\n", static_cast<long long>(info->Size()));
    std::fprintf(out, "  Date: %s\n", DateTimeToStr(info->Date()).c_str());
    std::fprintf(out, "  Type: %s\n", info->ContentType().c_str());
    if (!info->ContentDisposition().empty())
      std::fprintf(out, "  Disposition: %s\n", info->ContentDisposition().c_str());
    std::fprintf(out, "  Ranges: %s\n", info->AllowsRandomAccess() ? "yes" : "no");
    if (info->Compressed()) std::fprintf(out, "  Compressed\n");
    FDownLoader->LoadHostLimits();
    TclUrlParser parser;
    parser.Parse(job->URL());
    // Only a positive limit is printed.
    if (const int limit = FDownLoader->HostConnectionLimit(parser.Host()); limit > 0) {
      std::fprintf(out, "  Connections: at most %d (the server refused more)\n", limit);
    }
    if (FDownLoader->VerifyDigests()) {
      const TDigestScan digests = job->FindDigests();
      for (const TDigestCandidate& digest : digests.Candidates) {
        std::fprintf(out, "  Digest: %s=%s (%s)\n", DigestAlgorithmName(digest.Digest.Algorithm),
                     digest.Digest.Hex().c_str(), digest.Source.c_str());
      }
      if (digests.Candidates.empty()) std::fprintf(out, "  Digest: none found\n");
      for (const std::string& warning : digests.Warnings) {
        std::fprintf(out, "  Digest warning: %s\n", warning.c_str());
      }
    }
    std::fflush(out);

    // The preview: the first bytes, fetched into a stream that keeps only them.
    auto stream = std::make_unique<TCliPreviewStream>(FPreviewBytes);
    // FPreviewStreams lets PreviewProceed find the stream during Pump. The entry and the data
    // stream are cleared before the unique_ptr frees the stream at the end of the iteration.
    FPreviewStreams[job] = stream.get();
    job->SetDataStream(stream.get());
    try {
      FDownLoader->Start(job, true);
      Pump([job] { return job->IsBusy(); });
    } catch (const std::exception& e) {
      Error(UrlWithoutCredentials(job->URL()) + ": " + e.what());
    }
    job->SetDataStream(nullptr);
    FPreviewStreams.erase(job);
    // The preview covers the smaller of the kept bytes and FPreviewBytes.
    const std::string preview = GetStreamPreviewText(
        *stream, std::min<std::int64_t>(stream->KeptBytes(), FPreviewBytes), u'.');
    std::fprintf(out, "  Preview:\n");
    TStringList lines;
    lines.SetText(preview);
    for (int i = 0; i < lines.Count(); ++i) std::fprintf(out, "    %s\n", lines.Strings(i).c_str());
    std::fflush(out);
  }
  return exitCode;
}
