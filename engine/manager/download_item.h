// A download job: an internet item that fetches its resource into LocalFile (or into memory
// when LocalFile is empty and no DataStream is set), in up to ThreadCount ranges at once, and
// belongs to a TclMultiDownLoader's DownLoadList.
//
// The process of a Start: a preliminary request learns the resource facts (and may name the
// local file from the server's content disposition); the downloader is asked whether the data
// phase may begin (existing file, size limits); the partial file is opened - reused when the
// item still holds ranges of the same resource (or, with the downloader's ResumeDownloads,
// when the resume record beside it matches the server's resource), else created and
// preallocated to the resource's size - and one thread per range writes into it; a range that
// failed is retaken by the next thread that ends well (not after Stop); the preview is built;
// the commit moves the finished file to LocalFile.
//
// The job hands its other concerns to one class each: TclPartialFile (partial_file.h) for
// everything on disk, TclResumePolicy (resume_policy.h) for when held data may be continued
// and when the resume record is written, TclRangeScheduler (range_scheduler.h) for which range
// a thread takes next. A range answered from another version of the resource fails the
// download and discards its ranges, so the next Start begins anew.
//
// A job is never reported successful while its ranges hold fewer bytes than the known size.
// When the preliminary request ends without a data phase, the item reports the request's own
// outcome (psFailed, psTerminated, or psSuccess/psErrors when the download was declined).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/manager/internet_item.h"

#include "engine/manager/digest_check.h"
#include "engine/manager/partial_file.h"
#include "engine/manager/range_scheduler.h"
#include "engine/manager/resume_policy.h"

class TclDownLoadThreader;
class TclMultiDownLoader;
class TclRateLimiter;
struct TclRequestSizing;

class TclDownLoadItem : public TclInternetItem {
 public:
  static constexpr int DefaultThreadCount = 5;

  explicit TclDownLoadItem(TCollection* Collection);
  ~TclDownLoadItem() override;

  // The internet item's settings plus AllowCompression, SpeedLimit, the digest settings and
  // the last digest check's result.
  void Assign(const TPersistent* Source) override;

  // Ask for gzip-compressed transfers; the commit decodes them.
  bool AllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool Value) { FAllowCompression = Value; }
  // This job's speed limit in bytes per second (>= 0); 0 takes the control's JobSpeedLimit.
  // A change applies at once, also to a running download.
  std::int64_t SpeedLimit() const { return FSpeedLimit; }
  void SetSpeedLimit(std::int64_t Value);
  // The limit the job's threads draw on now.
  const TclRateLimiter* JobLimiter() const { return FJobLimiter.get(); }
  // The first bytes of the last download as text (see TclMultiDownLoader::PreviewCharCount).
  TStrings* Preview() const { return FPreview.get(); }
  // Depth of the item in a website grab; 0 otherwise.
  int NestLevel() const { return FNestLevel; }
  // The downloader whose list holds the item (null outside one).
  TclMultiDownLoader* DownLoader() const;

  // After the base part: names the local file from the URL (see TclMultiDownLoader).
  void SetURL(const std::string& Value) override;

  // The partial file and resume record of LocalFile (empty for a download into memory).
  std::string PartialFile() const;
  std::string ResumeRecordFile() const;
  // For an idle item with a partial file and a resume record of its URL: takes the record's
  // ranges as the item's progress (shown before the next Start, which checks them against the
  // server). False when there is nothing to restore.
  bool RestoreProgress();
  // A partial file of LocalFile exists (an unfinished download).
  bool HasPartialFile() const;
  // Removes the partial file and its resume record, and forgets the ranges; only while idle.
  void DeletePartialFile();

  // This job's own request header lines ("Name: value" per line) and referer, added to each of
  // its requests after the prepared request's lines; a line that is not a valid header is not
  // sent (see job_headers.h). Empty (the default): none.
  const std::string& RequestHeaders() const { return FRequestHeaders; }
  void SetRequestHeaders(const std::string& Value) { FRequestHeaders = Value; }
  const std::string& Referer() const { return FReferer; }
  void SetReferer(const std::string& Value) { FReferer = Value; }

  // --- Digest check (download_item_verify.cpp), with the downloader's VerifyDigests ---
  // The digest the user gives, "ALGO=HEX" (see ParseUserDigest); empty for none. It decides
  // over any digest the server publishes.
  const std::string& UserDigest() const { return FUserDigest; }
  void SetUserDigest(const std::string& Value) { FUserDigest = Value; }
  // Digests from a Metalink document the job was made from.
  void SetListedDigests(std::vector<TDigestCandidate> Value) { FListedDigests = std::move(Value); }
  // Probe the published lists beside the file whatever its size (normally only for files of
  // at least SidecarMinimumSize).
  bool ProbeChecksumLists() const { return FProbeChecksumLists; }
  void SetProbeChecksumLists(bool Value) { FProbeChecksumLists = Value; }
  // The last download's check: vsVerified with VerifyText "verified sha-256 (Repr-Digest)",
  // vsMismatch (the job failed, its data dropped), or vsNone when no digest was checked.
  // VerifyDigest is the digest checked ("sha-256=HEX"), VerifySource where it came from.
  // Cleared when a download begins; kept in the stored image like the last result.
  TclVerifyState VerifyState() const { return FVerifyState; }
  const std::string& VerifyText() const { return FVerifyText; }
  const std::string& VerifyDigest() const { return FVerifyDigest; }
  const std::string& VerifySource() const { return FVerifySource; }
  void RestoreVerifyState(TclVerifyState Value);
  void RestoreVerifyText(const std::string& Value);
  void RestoreVerifyDigest(const std::string& Value);
  void RestoreVerifySource(const std::string& Value);
  // Warnings of the last check: digests that could not be read, a server digest that
  // disagrees with the user's.
  const std::vector<std::string>& VerifyNotes() const { return FVerifyNotes; }
  // After a facts request: every digest the job could check, the user's, the answer's
  // headers', a Metalink's and (as a download would probe them) the published lists', with
  // the warnings met. Fetches the lists on this thread.
  TDigestScan FindDigests() const;

 protected:
  friend class TclMultiDownLoader;
  friend class TclRangeWatch;

  bool CanProcess() override;
  void AssignThreaderParams(TclCustomThreader* AThreader) override;
  TclCustomInternetControl* GetControl() const override;
  TStream* OpenDataStream() override;
  TclCustomThreader* CreateThreader(TStream* ADataStream, bool AIsGetResourceInfo) override;
  void InternalStart(bool AIsGetResourceInfo) override;
  void FinishProcess(TclCustomThreader* AThreader) override;
  void SetLastStatus(TclProcessStatus Value) override;
  void SetResourceInfo(const TclResourceInfo* Value) override;
  void ThreaderGotResourceInfo(TclCustomThreader* AThreader, TclResourceInfo* AInfo) override;
  void CommitData() override;
  TclProcessStatus CheckThreaderStatus(TclCustomThreader* AThreader,
                                       TclResourceStateItem* AStateItem,
                                       TclProcessStatus Status) override;
  void ResourceStateChanged() override;
  // Beyond the base: a refused range is remembered and retaken once no other range thread
  // lives; a range thread that ended well with no failed range to retake splits the largest
  // rest of another range (the control's RetryRefusedRanges and SplitRanges).
  void ThreaderEnded(TclCustomThreader* AThreader) override;

  virtual void DoDataTextProceed(TStrings* AText);
  virtual bool GetCorrectResourceTime() const;
  virtual int GetPreviewCharCount() const;
  virtual std::string GetLocalFolder() const;
  virtual void BuildPreview();

  void SetNestLevel(int Value) { FNestLevel = Value; }

 private:
  // The data phase may begin or the data be committed: no failure or stop, and the
  // downloader agrees.
  bool CanProceed();
  // SpeedLimit, else the control's JobSpeedLimit (0: none).
  std::int64_t EffectiveSpeedLimit() const;
  bool IsCompressed() const;
  bool ResumeDownloads() const;
  // The files of LocalFile; while the partial file is open, those of the name it was opened
  // under.
  TclPartialFile& Files() const;
  // APreliminary: the facts request that ended (null when none), with what it read of the
  // body and what it saw of the link. AContinuing: the facts request whose open answer goes
  // on as the data of the range from byte 0; it takes that range instead of a new thread.
  // True when it did.
  bool BeginDataPhase(const TclUrlParser* AURLParser, const TclDownLoadThreader* APreliminary,
                      TclDownLoadThreader* AContinuing = nullptr);
  // On the base thread, while the facts request waits with its answer open (see
  // FactsAnswerAsRange): begins the data phase at once, with that thread on the range from
  // byte 0. False when the job does not go on now (the ranges then start when the facts
  // request has ended, as without the setting) or no range from byte 0 wants its data.
  bool ContinueFactsAnswer(TclDownLoadThreader* AThreader);
  // The facts request's settings (download_item_facts.cpp).
  void AssignFactsParams(TclDownLoadThreader* AThreader);
  // AThreader is a facts request, not stopped, that holds the whole resource.
  bool FactsHoldAll(const TclCustomThreader* AThreader) const;
  // AThreader is a facts request that ended well with the whole resource read.
  bool FactsBroughtAll(const TclCustomThreader* AThreader) const;
  // Makes the facts request AThreader the thread of ARange, as CreateRangeThreader makes a
  // new one.
  void GiveRangeToFactsThread(TclDownLoadThreader* AThreader, TclResourceStateItem* ARange);
  // The first steps of BeginDataPhase: which held ranges (kept, restored from the record or
  // none) the data phase continues; the stream opened and reserved; the ranges laid out for
  // the thread count and the data phase's counters reset.
  void ChooseHeldRanges(bool AFileBacked);
  void PrepareStream(std::int64_t ASize, const std::string& APrefetched);
  // AWholeInHand: the whole resource came with the facts, so it is one range.
  void LayOutRanges(std::int64_t ASize, bool AWholeInHand);
  // The job's range threads start from the round trip and rate the facts request saw.
  void TakeLinkFacts(const TclDownLoadThreader* APreliminary);
  // The range connections the data phase may run: the thread count, or fewer when the host
  // is known to refuse more.
  int ConnectionCount() const;
  // Starts the threads of the data phase's first ranges (see TclRangeScheduler::TStartPlan).
  // AContinuing (may be null) takes the range from byte 0 when that range is fresh; true when
  // it did.
  bool StartRangeThreads(const TclUrlParser* AURLParser, TclDownLoadThreader* AContinuing);
  // Writes what the preliminary request read of the body into the stream, at the start of
  // the first range (the job's only one, or a first range from byte 0 that holds nothing yet
  // and that the bytes do not overrun): true when that was the whole resource (the job is
  // done). False when the rest is still to fetch, or when nothing was taken.
  bool TakePrefetched(TStream* AStream, const std::string& AData);
  // Ends the preliminary request of a Start that does not go on to the data phase.
  void DeclineDataPhase();
  // Decodes the compressed data of the memory stream in place; false on failure.
  bool DecodeCompressedData();
  // Takes the ranges of a resume record that matches the facts; else leaves the item without
  // ranges so the download starts over.
  void RestoreFromRecord();
  // The record's ranges (with their bytes written) become the item's.
  void TakeRecordRanges(const TclResumeRecord& ARecord);
  // Rewrites the resume record from the range list; with ASync the partial file's data is
  // forced to the disk first. A record that cannot be written is left as it was.
  void WriteResumeRecord(bool ASync);
  // Moves the finished partial file to LocalFile; false, with the error reported, when that
  // fails.
  bool FinishPartialFile();
  // The digest check's hooks (download_item_verify.cpp).
  bool VerifyDigests() const;
  void ResetVerification();
  // The digest settings and the last check's result of ASource.
  void AssignVerification(const TclDownLoadItem& ASource);
  void AskForDigests(TclCustomThreader* AFactsThreader);
  void TakeFactsHeader(const TclCustomThreader* AFactsThreader);
  void BeginDigestCheck();
  // Every byte is in: false, with the job failed and the error reported, when the data does
  // not match the digest checked.
  bool PassesDigestCheck();
  // The check of a compressed transfer's decoded file, or none.
  std::function<void(const std::string&)> DecodedDigestCheck();
  void TakeOutcome(const TclDigestOutcome& AOutcome);

  // Splits the largest rest of a running range when the job runs fewer threads than its
  // thread count, and starts a thread for the split-off part; true when it did.
  bool SplitLargestRange(TclCustomThreader* AThreader);
  // The range threads of the job that still work, AThreader left out.
  int LiveRangeThreads(const TclCustomThreader* AThreader);
  // Starts a thread for an unfinished range no thread has taken yet, while the job runs fewer
  // threads than its thread count; true when it did.
  bool StartWaitingRange(TclCustomThreader* AThreader);

  std::unique_ptr<TStringList> FPreview;
  bool FIsDownloadMode = false;
  bool FIsDownloadProceed = false;
  // The facts answer's continuation found the job cannot go on (the user declined): the end
  // of the facts request declines the data phase without asking again.
  bool FDataPhaseDeclined = false;
  // The data phase of the closing process ran, so its commit may touch the local file.
  bool FCommitDownload = false;
  TCriticalSection FDataAccessor;
  bool FAllowCompression = true;
  // The files on disk of LocalFile (see Files); FPartialOpen while the data phase writes the
  // partial file.
  mutable TclPartialFile FPartial;
  bool FPartialOpen = false;
  // The target whose resume record the facts request's worker looked for.
  std::string FRecordLookTarget;
  TclResumePolicy FResume;
  TclRangeScheduler FScheduler;
  // A range was answered from another version of the resource.
  bool FResourceChanged = false;
  int FNestLevel = 0;
  // Range threads of the data phase that live and have not given way to a refusal.
  std::atomic<int> FLiveRanges{0};
  // What the range threads of this data phase learn about request sizes.
  std::unique_ptr<TclRequestSizing> FRequestSizing;
  std::unique_ptr<TclRateLimiter> FJobLimiter;
  std::int64_t FSpeedLimit = 0;
  std::string FRequestHeaders;
  std::string FReferer;
  // The server's host, the connections remembered for it (0: no note) and the fewest range
  // connections that ran together when it refused one more in this data phase (0: none).
  std::string FHost;
  int FHostLimit = 0;
  int FConnectionsServed = 0;
  std::string FUserDigest;
  std::vector<TDigestCandidate> FListedDigests;
  bool FProbeChecksumLists = false;
  TclVerifyState FVerifyState = vsNone;
  std::string FVerifyText;
  std::string FVerifyDigest;
  std::string FVerifySource;
  std::vector<std::string> FVerifyNotes;
  TclDigestCheck FDigestCheck;
  // The digest check begins once the ranges' data passes FDigestCheckAfter bytes (the bytes
  // held when their threads started): its probes of the published lists would otherwise take
  // the connection the facts request left open before the first range's request does.
  bool FDigestCheckPending = false;
  std::int64_t FDigestCheckAfter = 0;
  std::string FFactsHeader;
  int FFactsStatus = 0;
};
