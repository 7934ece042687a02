// Which range of a download a thread takes next. The job (TclDownLoadItem) starts and ends
// the threads; this class decides:
// - at the start of a data phase, which ranges get a thread (TStartPlan);
// - when a range thread ends well, which waiting range it hands over to (NextWaitingRange)
//   and, with the control's SplitRanges, which running range gives away the second half of
//   its rest (LargestRest, SplitOff); with TakeOverSlowRanges too, a running range whose
//   connection is far slower than the one that ended gives away all its rest (SlowestRange),
//   so that the end of a job is not held by one slow connection; while all threads run,
//   TclRangeWatch finds a far slower range among them (FarSlowerRange) and moves its rest;
// - which ranges the server refused (503 and the like), and how long a refused range waits
//   before it is asked for again (the server's Retry-After). A refused range is retaken by
//   the next thread that ends well, or by its own thread once no other range thread lives.
//   With the control's TakeOverRefusedRanges, a range refused with a long wait is retaken at
//   once by a thread that ends well after the refusal: the server serves the job's other
//   connections, so the range need not wait for the one it refused; TclRangeWatch gives it
//   a new connection sooner, as soon as another connection brings data.
//
// Threads: the engine's base thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

class TclCustomThreader;
class TclResourceStateItem;
class TclResourceStateList;
class TclThreaderHolder;

class TclRangeScheduler {
 public:
  // With the control's SplitRanges, a range is split only when each half gets at least this
  // (or the control's batch size, when larger; see TailMinPart for a slow range's tail).
  static constexpr std::int64_t SplitMinPart = 256 * 1024;

  // Every byte of a sized range is in the file.
  static bool IsComplete(const TclResourceStateItem* ARange);

  // Decides, range by range in list order, which ranges of a starting data phase get a
  // thread. Without ACapThreads every range gets one. With it (the control's SplitRanges or
  // RetryRefusedRanges), while any range is unfinished: complete ranges are done at once,
  // and at most AThreadCount unfinished ranges that no thread holds get a thread; the rest
  // wait for a thread that ends well. A job with only complete ranges still runs a thread
  // per range, which ends the job.
  class TStartPlan {
   public:
    enum TStep { spStart, spDone, spWait };
    TStartPlan(const TclResourceStateList& ARanges, int AThreadCount, bool ACapThreads);
    // ATaken: a thread works on the range already.
    TStep Next(const TclResourceStateItem* ARange, bool ATaken);

   private:
    int FThreadCount;
    bool FCap;
    int FStarted = 0;
  };

  // The range the first AHave bytes of the body, read along with the resource's facts, are
  // written to: the job's only range when it covers the whole resource of ASize bytes, and
  // when the data is not the whole resource, only a range that starts afresh (its thread
  // fetches the rest). Null when the data serves no range.
  static TclResourceStateItem* PrefetchRange(const TclResourceStateList& ARanges,
                                             std::int64_t ASize, std::int64_t AHave);

  // The first unfinished range that has not run in this data phase (its status is still
  // unknown) and that no thread works on; null when there is none.
  static TclResourceStateItem* NextWaitingRange(
      const TclResourceStateList& ARanges,
      const std::function<bool(const TclResourceStateItem*)>& ATaken);

  // The range threads of a job that still work (have not failed), AExcept left out.
  static int LiveThreads(const std::vector<TclThreaderHolder>& AHolders,
                         const TclCustomThreader* AExcept);
  // The holder of the running range with the largest rest, when the job runs fewer than
  // AThreadCount live range threads (AExcept, which is ending, left out); else null.
  static TclThreaderHolder* SplitCandidate(std::vector<TclThreaderHolder>& AHolders,
                                           const TclCustomThreader* AExcept, int AThreadCount);
  // How a running range (or the one that ended) came along: the bytes its thread claimed in
  // how many seconds since its first one, and the bytes of its range left.
  struct TRangePace {
    std::int64_t Claimed = 0;
    double Seconds = 0;
    std::int64_t Left = 0;
  };
  // The index of the range whose thread runs far slower than the one that just ended
  // (AEnded), so that a new thread on the ended one's connection fetches its rest sooner;
  // among several, the one that would take longest. -1 when there is none. A thread is judged
  // only after its data came for a quarter of a second and for half as long as the ended
  // one's (a connection that brought nothing yet is left to its time-out); it is far
  // slower at less than a quarter of the ended one's speed, and only a rest it would need more
  // than a second for is worth a new request.
  static int SlowestRange(const std::vector<TRangePace>& ARunning, const TRangePace& AEnded);
  // How a running range comes along now (see TclDownLoadThreader::Progress): its speed over
  // the last seconds, the time that speed was measured over, and the bytes of its range left.
  struct TRecentPace {
    double Rate = 0;
    double Seconds = 0;
    std::int64_t Left = 0;
  };
  // A range's speed is judged only once it was measured over this long: a new range is not
  // judged by its start.
  static constexpr double JudgeAfterSeconds = 1.0;
  // While all threads run: the index of the range far slower than the others (under a
  // quarter of the median speed of the other measured ranges), whose rest a new connection at
  // that median speed would fetch at least a second sooner; among several, the one that would
  // take longest. -1 when there is none, or when fewer than two ranges were measured.
  static int FarSlowerRange(const std::vector<TRecentPace>& ARunning);
  // Cuts a running range for a new thread when the job runs fewer than AThreadCount live
  // range threads (AExcept, which is ending well, left out): with ATakeOverSlow, the whole
  // rest of a far slower range (SlowestRange; not when AExcept gave up its own rest, as its
  // connection is the slow one), else the second half of the largest rest (each part at
  // least AMinPart; with ATakeOverSlow and ATailPartSeconds, TailMinPart of the range's recent
  // speed). Returns the holder of the range that was cut, and the cut-off part in
  // AStart and ALength; null when nothing was cut.
  static TclThreaderHolder* CutRunningRange(std::vector<TclThreaderHolder>& AHolders,
                                            const TclCustomThreader* AExcept, int AThreadCount,
                                            std::int64_t AMinPart, bool ATakeOverSlow,
                                            std::int64_t& AStart, std::int64_t& ALength,
                                            double ATailPartSeconds = 0);
  // The least each part of a split gets, for the control's batch size.
  static std::int64_t MinSplitPart(std::int64_t ABatchSize);
  // With the take-over of slow ranges, the least part of a range that comes at ARate bytes per
  // second: what it brings in ASeconds, if that is below AMinPart, but no less than
  // SplitMinPart. A block is only the most one read takes and bytes are claimed against the
  // range's current end, so a part smaller than a block is fetched exactly; without this a
  // large block size leaves the last megabytes of a job to one slow-ish connection while the
  // connections that ended stand idle. A part the range brings sooner is not worth a new
  // connection's set-up, nor the bytes its request already has on the way past the cut.
  static std::int64_t TailMinPart(std::int64_t AMinPart, double ARate, double ASeconds);
  // The ASeconds of TailMinPart for a round trip of ARoundTripUs (0: not known): a quarter
  // of a second, or two round trips when longer (a new connection costs about two).
  static double TailPartSeconds(std::int64_t ARoundTripUs);
  // The index of the largest positive rest, or -1 when none is positive.
  static int LargestRest(const std::vector<std::int64_t>& ABytesLeft);
  // The running range ends at AStart; a new range [AStart, AStart + ALength) follows it in
  // the list, so the list stays in the order of the resource. Returns the new range.
  static TclResourceStateItem* SplitOff(TclResourceStateList& ARanges, TclResourceStateItem* ARange,
                                        std::int64_t AStart, std::int64_t ALength);

  // --- Refused ranges (by range ID) ---
  // A wait the server asks for that is longer than this is not waited out while the job's
  // other connections are served (with ATakeOver in StartDelay).
  static constexpr int LongRetryAfterMs = 5000;

  void ClearRefused() {
    FRefused.clear();
    FLastServedMs = 0;
    FRetakenByWatch.clear();
    FLastWatchMs = 0;
  }
  // The last thread of the range ended: it gave way to a refusal (AYielded, with the
  // server's Retry-After in ms, 0 or less for none), or the range is no longer refused.
  // AServed: the thread ended well (its connection was served).
  void RangeThreadEnded(int ARangeID, bool AYielded, int ARetryAfterMs, std::uint64_t ANowMs,
                        bool AServed = false);
  bool AnyRefused() const { return !FRefused.empty(); }
  bool IsRefused(int ARangeID) const { return FRefused.count(ARangeID) > 0; }
  // How long a new thread of the range waits before it asks again; 0 for at once. With
  // ATakeOver, a wait longer than LongRetryAfterMs is dropped once a range thread of the job
  // ended well after the refusal.
  int StartDelay(int ARangeID, std::uint64_t ANowMs, bool ATakeOver = false) const;
  // A connection of the job brought data at ANowMs (it is served after earlier refusals).
  void ConnectionServed(std::uint64_t ANowMs) { FLastServedMs = ANowMs; }
  // The range is refused with a wait longer than LongRetryAfterMs from its refusal.
  bool LongRefusal(int ARangeID) const;
  // While all threads run, a range refused for long gets one new connection at once (the
  // server serves the job's others); when that is refused too, the range waits for a thread
  // that ends well, so that a server that refuses every new connection meets no burst.
  bool MayRetakeWhileRunning(int ARangeID) const { return FRetakenByWatch.count(ARangeID) == 0; }
  void RetakenWhileRunning(int ARangeID) { FRetakenByWatch.insert(ARangeID); }

  // --- The look at running ranges (TclRangeWatch) ---
  static constexpr std::uint64_t WatchEveryMs = 200;
  // True (and the time noted) when the last look is at least WatchEveryMs ago.
  bool WatchDue(std::uint64_t ANowMs) {
    if (FLastWatchMs != 0 && ANowMs - FLastWatchMs < WatchEveryMs) return false;
    FLastWatchMs = ANowMs;
    return true;
  }

 private:
  struct TRefusal {
    // The tick count before which the range is not asked for again (0 when the server gave
    // no time), and the tick count of the refusal.
    std::uint64_t Until = 0;
    std::uint64_t At = 0;
  };
  std::map<int, TRefusal> FRefused;
  // When a range thread of the job last ended well (0: none has).
  std::uint64_t FLastServedMs = 0;
  std::set<int> FRetakenByWatch;
  std::uint64_t FLastWatchMs = 0;
};
