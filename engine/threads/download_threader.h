// The range download thread: the worker thread specialised to move one byte range of a remote
// resource into a data stream that all range threads of a job share, or, in resource-facts
// mode, only to ask for the resource facts.
//
// The range is ResourcePos (the next byte to fetch; it advances as blocks arrive and survives
// failed attempts, so a retry asks only for what is missing) and BytesToProceed (the range's
// length, -1 for the whole resource of unknown length). Each block is written at its position
// in one hold of DataAccessor, and OnDataItemProceed reports it on the base thread.
//
// Guarantees: no byte is written at a position it does not belong to. A ranged HTTP request
// must be answered 206 from the position asked for (a 200 is accepted only for a range that
// starts at 0, and read up to the range's length); a range whose data stops before its end is
// a failed attempt, retried from where it stopped; a failed or short write ends the thread
// psFailed at once with the system's text.
//
// One version per file: a data request of a job with known facts carries If-Range with the
// facts' validator (a strong ETag, else Last-Modified), and every answer is checked against
// the facts - the total size of a 206's Content-Range, the ETag of any answer, the length of a
// 200. An answer from another version writes nothing; the thread ends psFailed at once (no
// retry) with ResourceChanged set, so that the job can start over rather than stitch two
// versions together.
//
// Splitting: while the thread runs, its owner may take the second half of what is left of its
// range away (SplitRange, any thread), or all of it (GiveUpRest, for a slow connection). The thread
// claims each block's bytes against the range's current end before it writes them, under the same
// lock the split takes, so a byte is written either by this thread or by the thread that gets the
// split-off part, never by both, and nothing between them is left out. Bytes read past the new end
// are dropped.
//
// Refused connections: given a count of the job's live range threads, an attempt that the
// server refuses (503 or 429, or a connection refused or reset before the response) ends the
// run at once (Yielded, psFailed, no OnError) while another range thread of the job still
// lives, so the job goes on with the connections it has and retakes the range later.
//
// Speed limits: every read of body data - a block of the range, the bytes an FTP transfer
// skips to reach the range, the body the facts request reads - is booked on the job's and the
// overall limit, and the thread pauses after it as long as they ask (a Stop cuts the pause
// short); while a limit is set a read asks for no more than a tenth of a second's budget.
//
// Request sizes: a range fetched by bounded requests asks its TRequestSizer for the size of
// each one and tells it how the request went.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/threads/claim_pace.h"
#include "engine/threads/custom_threader.h"
#include "engine/threads/rate_limiter.h"
#include "engine/threads/request_sizer.h"

class TclDownLoadThreader : public TclCustomThreader {
 public:
  // In resource-facts mode (AIsGetResourceInfo) no data is transferred and no stream is given.
  TclDownLoadThreader(const std::string& AURL, TStream* ADataStream, bool AIsGetResourceInfo);

  bool IsGetResourceInfo() const { return FIsGetResourceInfo; }
  // Bytes this thread has fetched, over all attempts of its run.
  std::int64_t TotalDownloaded() const { return FTotalDownloaded; }
  // The server answered with another version of the resource than the facts describe. Set
  // on the worker thread before its failed status is reported.
  bool ResourceChanged() const { return FResourceChanged; }

  // Starts the thread; the range as set (ResourcePos, BytesToProceed) becomes the range that
  // SplitRange may shorten.
  void Perform() override;
  // Bytes of the range not yet claimed by a block; -1 for a range of unknown length. Any thread.
  std::int64_t BytesLeft() const;
  // Takes the second half of what is left of the range away when at least 2 * AMinPart is
  // left: the thread's range then ends at AStart, and [AStart, AStart + ALength) is for another
  // thread to fetch. False (nothing changed) for a shorter rest or a range of unknown length.
  // Any thread.
  bool SplitRange(std::int64_t AMinPart, std::int64_t& AStart, std::int64_t& ALength);
  // Gives up all of the range that no block has claimed yet: the thread's range then ends at
  // AStart, it writes the blocks it has claimed and ends, and [AStart, AStart + ALength) is
  // for another thread to fetch. False (nothing changed) when nothing is left or the range's
  // length is unknown. Any thread.
  bool GiveUpRest(std::int64_t& AStart, std::int64_t& ALength);
  // The rest of the range was given up (GiveUpRest). Any thread.
  bool GaveUpRest() const;
  // How far the run has come: the bytes claimed of its range, and for how long data has come
  // since the first of them (zero before any: the connection's own set-up is left out); and
  // its speed over the last RecentWindow (RecentRate, in bytes per second), measured over
  // RecentSpan (shorter while the data came for less than the window). Any thread.
  static constexpr std::chrono::seconds RecentWindow{2};
  struct TProgress {
    std::int64_t Claimed = 0;
    std::int64_t Left = 0;  // -1 for a range of unknown length
    std::chrono::steady_clock::duration Receiving{};
    double RecentRate = 0;
    std::chrono::steady_clock::duration RecentSpan{};
  };
  TProgress Progress() const;
  // Called on the base thread after each block's OnDataItemProceed: the job looks at its
  // running ranges while all of them run (see TclRangeWatch). Set before Perform.
  void SetOnBlockDone(std::function<void(TclDownLoadThreader*)> Value) {
    FOnBlockDone = std::move(Value);
  }

  // In resource-facts mode: a resource of at most this many bytes (0: none) that the facts
  // request answers 200 with its whole, uncompressed body is read by that request, so the
  // job needs no second one; the read stops after kPrefetchTime (nothing shows progress
  // meanwhile). Set before Perform.
  void SetPrefetchLimit(std::int64_t Value) { FPrefetchLimit = Value; }
  static constexpr std::chrono::milliseconds kPrefetchTime{200};
  // The body read by the facts request, or empty: the whole body, or the start of a body that
  // allows byte ranges when the read stopped early. Read it on the base thread once the
  // thread has reported its end.
  const std::string& PrefetchedData() const { return FPrefetchedData; }
  // In resource-facts mode: the request asks for the resource's first Value bytes (0: the
  // whole resource). A 206 gives the facts (its size from Content-Range) and its bytes are
  // read like a prefetch, for at most kPrefetchTime, so that a complete answer leaves its
  // connection open for the job's next request; a 416 (an empty resource) has the facts
  // asked again without a range. A server that compresses answers with the bytes of the
  // compressed body, as it does to the ranges' requests. Set before Perform.
  void SetFactsRange(std::int64_t Value) { FFactsRange = Value; }
  // With a facts range: asked on the worker before the request; true (the job holds data to
  // continue) drops the facts range and what goes with it (OpenAhead, OnFactsAnswer), so the
  // request only asks for the facts. Set before Perform.
  void SetHoldsData(std::function<bool()> Value) { FHoldsData = std::move(Value); }
  // HoldsData was asked and answered false. Read on the base thread once the answer is in.
  bool HeldNoData() const { return FHeldNoData; }
  // How many more connections the facts request opens to its server with its own (see
  // INTERNET_OPTION_OPEN_AHEAD), for the ranges that follow; 0: none.
  void SetOpenAhead(int Value) { FOpenAhead = Value > 0 ? Value : 0; }
  // What the ranged facts answer showed of the link (zero when unknown): the round trip (half
  // the wait for the answer, which also opened the connection) and the rate its bytes came
  // at. Read on the base thread once the thread has reported its end.
  std::chrono::steady_clock::duration FactsRoundTrip() const { return FFactsRoundTrip; }
  std::int64_t FactsRate() const { return FFactsRate; }
  // In resource-facts mode with a facts range: the request asks for the resource from byte 0
  // to its end instead, and once a 206 has told the facts (and they have been reported),
  // AValue runs on the base thread. When it returns true, the owner has made this thread a
  // range thread (LeaveFactsMode) of a range that starts at byte 0, and the thread reads that
  // range on from the facts answer's body, so the range's data pays no request of its own;
  // the answer is closed where the range ends (which drops its connection unless it ended
  // there too). False: the answer is closed unread and the thread ends as a facts request.
  // Set before Perform.
  void SetOnFactsAnswer(std::function<bool(TclDownLoadThreader*)> Value) {
    FOnFactsAnswer = std::move(Value);
  }
  // On the base thread, inside OnFactsAnswer only: the thread leaves resource-facts mode and
  // writes into AStream from now on; the range is the one set (ResourcePos, BytesToProceed),
  // and the range settings are given before EnterRange.
  void LeaveFactsMode(TStream* AStream) {
    FIsGetResourceInfo = false;
    FDataStream = AStream;
  }
  // On the base thread, inside OnFactsAnswer, once the range settings are given: the range as
  // set becomes the one SplitRange may shorten, as Perform does for a range thread.
  void EnterRange() { BeginRange(); }

  // The count of the job's live range threads (not owned; the owner counts a thread in before
  // Perform, the thread counts itself out when it ends or yields). Unset: a refused attempt is
  // retried like any other.
  void SetLiveRanges(std::atomic<int>* Value) { FLiveRanges = Value; }
  // The most bytes one HTTP request of a sized range asks for (0: the whole range at once);
  // a longer range is fetched by consecutive requests on the connection the last one left
  // open. Not used while the connection is shared with other threads.
  void SetRequestSize(std::int64_t Value) { FSizer.SetFirstSize(Value); }
  // What the job's range threads learn about request sizes, shared so that a thread started
  // later begins with what earlier ones found.
  void SetRequestSizing(TclRequestSizing* Value) { FSizer.SetShared(Value); }
  // How many round trips a bounded request to a far server lasts at least (0: the sizer's
  // default; see TRequestSizer::SetRoundTrips).
  void SetRequestRoundTrips(int Value) { FSizer.SetRoundTrips(Value); }
  // Speed limits that every read of body data draws on, the facts request's included (not
  // owned; either may be unset).
  void SetRateLimiters(TclRateLimiter* AJobLimiter, TclRateLimiter* AOverallLimiter) {
    FLimits = {AJobLimiter, AOverallLimiter};
  }

 protected:
  void Execute() override;
  void ProcessHttp(TclConnectAction* AConnect) override;
  void ProcessFtp(TclConnectAction* AConnect) override;
  void GetHttpResourceInfo(TclConnectAction* AConnect) override;
  bool YieldAfter(const EclInternetError& E) override;

 private:
  // Drops every request header line whose name mentions "content-": a GET carries no body.
  void RemoveContentHeaders();
  // One GET of the range, from FResourcePos; with ABounded it asks for at most the sizer's
  // next size.
  void FetchHttpPart(TclConnectAction* AConnect, bool ABounded);
  // Adds the Range header for this request and returns the position the data must start at,
  // or -1 when no range is asked for. A range of known length asks for exactly its bytes up to
  // its current end; a bounded request (ASize > 0) only for those up to ARequestEnd (one past
  // the last), at most ASize of them.
  std::int64_t AddRangeHeader(TclHttpOpenRequestAction* ARequest, std::int64_t ASize,
                              std::int64_t& ARequestEnd);
  // Fails the attempt unless the response's data starts at ARangeStart; ends the thread
  // (ResourceChanged) when the response belongs to another version than the facts.
  void CheckRangeResponse(std::int64_t ARangeStart);
  [[noreturn]] void FailResourceChanged(const std::string& AWhat);
  // Reads the data of an open request or FTP file block by block. ASkip leading bytes are read
  // and dropped first (an FTP transfer always starts at the file's first byte).
  void ReadData(TclInternetResourceAction* AFile, std::int64_t ASkip);
  void WriteBlock();
  void DoDataItemProceed();
  // The bytes of the range's current end left after what this run has claimed.
  std::int64_t LeftToClaim() const;
  // Books ABytes just read on the speed limits and pauses as long as they ask.
  void KeepToRateLimits(std::int64_t ABytes);

  // Reads the rest of the facts request's body into FPrefetchedData when it is a whole small
  // resource; leaves it empty otherwise.
  void ReadPrefetch(TclHttpOpenRequestAction* ARequest);
  // Reads the answer's body into AData until ALength bytes are in (AHave counts them), the
  // answer ends or ADeadline passes, each read booked on the speed limits; false when the
  // connection failed (AHave keeps what came before).
  bool ReadShortBody(TclHttpOpenRequestAction* ARequest, char* AData, std::int64_t ALength,
                     std::chrono::steady_clock::time_point ADeadline, std::int64_t& AHave);
  // E is the 416 of a request from byte 0 for the whole resource of unknown length whose
  // Content-Range says the resource has no bytes.
  bool IsEmptyResourceAnswer(const EclInternetError& E, std::int64_t ARangeStart) const;
  // The facts request with a Range header (facts_range.cpp); false when the plain facts
  // request is to run instead: the server answered 416, or the job holds data and opens
  // connections ahead (see there).
  bool GetRangedFacts(TclConnectAction* AConnect);
  // Applies HoldsData's answer: a job that holds data takes no first bytes from the facts
  // answer, and opens no connections ahead for ranges it may not need.
  void TakeHeldData(bool AHeld);
  // The range as set (ResourcePos, BytesToProceed) becomes the run's range.
  void BeginRange();
  // Offers the open facts answer to the owner (OnFactsAnswer) and reads the range it gives
  // from it.
  void ContinueFactsAnswer();
  // Reads up to APartLength bytes of a 206 facts answer into FPrefetchedData and notes the
  // rate they came at.
  void ReadFactsPart(TclHttpOpenRequestAction* ARequest, std::int64_t APartLength,
                     std::chrono::steady_clock::time_point AAnswered);

  bool FIsGetResourceInfo;
  TRequestSizer FSizer;
  // The bytes the current request may still deliver; -1 while it is not bounded.
  std::int64_t FRequestLeft = -1;
  std::int64_t FPrefetchLimit = 0;
  std::string FPrefetchedData;
  std::int64_t FFactsRange = 0;
  std::function<bool()> FHoldsData;
  bool FHeldNoData = false;
  int FOpenAhead = 0;
  std::chrono::steady_clock::duration FFactsRoundTrip{};
  std::int64_t FFactsRate = 0;
  std::function<bool(TclDownLoadThreader*)> FOnFactsAnswer;
  // The facts answer left open for OnFactsAnswer, its body unread.
  std::unique_ptr<TclHttpOpenRequestAction> FFactsAnswer;
  // Guards FRangeLength against SplitRange while the worker claims blocks.
  mutable std::mutex FRangeLock;
  // The range of this run: it starts at FRangeStart and is FRangeLength bytes long (-1 for
  // unknown); a split shortens it. FTotalDownloaded counts the bytes claimed of it.
  std::int64_t FRangeStart = 0;
  std::int64_t FRangeLength = -1;
  // When the run's first block was claimed, and whether its rest was given up (guarded like
  // the range).
  std::chrono::steady_clock::time_point FFirstClaimAt{};
  bool FGaveUpRest = false;
  TClaimPace FPace;
  std::function<void(TclDownLoadThreader*)> FOnBlockDone;
  // The last attempt was refused before any response data (see YieldAfter).
  bool FRefusedAtSend = false;
  std::atomic<int>* FLiveRanges = nullptr;
  bool FCountedLive = false;
  TRateLimits FLimits;
  std::vector<char> FDataProceed;
  int FDataProceedSize = 0;
  std::int64_t FTotalDownloaded = 0;
  bool FResourceChanged = false;
};
