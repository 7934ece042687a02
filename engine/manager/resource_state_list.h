// The byte ranges of one job's resource, one per download thread, with the progress of each
// range and the job's transfer statistics: bytes done, average speed, elapsed and remaining
// time, and the combined status. The job item splits the resource with Init and feeds each
// received block through UpdateProceed and each status change through UpdateStatus; the
// progress bar and the job list read the list.
//
// Threads: main thread only. Range threads reach it through their synchronisers, so nothing
// here locks. UpdateProceed runs once per received block of every range: it sums the ranges,
// reads the counter once and divides.
#pragma once

#include <cstdint>

#include "engine/foundation/process_status.h"
#include "platform/rtl/collection.h"

class TclResourceStateList;

class TclResourceStateItem : public TCollectionItem {
 public:
  explicit TclResourceStateItem(TCollection* collection) : TCollectionItem(collection) {}

  // From another state item: position, length, status and bytes done, as they are.
  void Assign(const TPersistent* Source) override;

  // Start of the range in the resource.
  std::int64_t ResourcePos() const { return FResourcePos; }
  // Length of the range; 0 when the resource's size is not known (the whole resource).
  std::int64_t BytesToProceed() const { return FBytesToProceed; }
  // Bytes of the range already in the target.
  std::int64_t BytesProceed() const { return FBytesProceed; }
  // These three setters ignore a negative value: the field keeps its old one.
  void SetResourcePos(std::int64_t Value);
  void SetBytesToProceed(std::int64_t Value);
  void SetBytesProceed(std::int64_t Value);

  TclProcessStatus Status() const { return FStatus; }
  void SetStatus(TclProcessStatus Value) { FStatus = Value; }

  // The list that owns the item, or nullptr when it belongs to none.
  TclResourceStateList* ResourceState() const;

 private:
  friend class TclResourceStateList;
  std::int64_t FResourcePos = 0;
  std::int64_t FBytesToProceed = 0;
  TclProcessStatus FStatus = psUnknown;
  std::int64_t FBytesProceed = 0;
};

class TclResourceStateList : public TCollection {
 public:
  explicit TclResourceStateList(TPersistent* owner = nullptr);

  TclResourceStateItem* Add() { return static_cast<TclResourceStateItem*>(TCollection::Add()); }
  TclResourceStateItem* Items(int Index) const { return ItemsAs<TclResourceStateItem>(Index); }

  // Restarts the statistics and, only when the list is empty, splits AResourceSize into
  // AThreadCount ranges: equal lengths of ResourceSize div AThreadCount, the remainder going
  // to the last range. A size of 0 or less gives ranges of start 0 and length 0; a count of 0
  // or less gives no ranges. A filled list (a resumed job) keeps its ranges and ResourceSize.
  void Init(std::int64_t AThreadCount, std::int64_t AResourceSize);
  // Resets every status, clears speed and elapsed time, and counts from now on only the bytes
  // that arrive after this call.
  void InitStatistic();
  // Stores the range's bytes done (when AItem is given, unchecked), recomputes speed and
  // elapsed time, and raises OnChanged.
  void UpdateProceed(TclResourceStateItem* AItem, std::int64_t ABytesProceed);
  // Recomputes speed and elapsed time as of now, with no change of bytes and without raising
  // OnChanged, once the first bytes were counted: a front end's clock calls it for a running
  // job so that its figures keep moving while the link pauses between bursts.
  void RefreshStatistic();
  // Sets the range's status, or the job-wide status when AItem is null, and raises OnChanged.
  void UpdateStatus(TclResourceStateItem* AItem, TclProcessStatus AStatus);

  // From another state list: its ResourceSize and copies of its ranges, with the statistics
  // restarted (bytes the source holds do not count towards Speed). Any other source sets
  // ResourceSize to 0 and goes to the collection's copy.
  void Assign(const TPersistent* Source) override;

  std::int64_t ResourceSize() const { return FResourceSize; }
  void SetResourceSize(std::int64_t Value) { FResourceSize = Value; }
  // The sum of the ranges' bytes done.
  std::int64_t BytesProceed() const;
  // The strongest range status (process, then terminated, failed, errors, success); when no
  // range is failed or worse, the job-wide status set by UpdateStatus(nullptr, ...) wins
  // unless it is psUnknown.
  TclProcessStatus LastStatus() const;
  // Bytes per second, averaged since the statistics started; 0 before the first update.
  double Speed() const { return FSpeed; }
  // Seconds from the start of the statistics to the last update (or refresh).
  double ElapsedTime() const { return FElapsedTime; }
  // Seconds left at the average speed; 0 while the size or the speed is not positive.
  double RemainingTime() const;

  // Raised after every change, with the list as sender.
  TNotifyEvent OnChanged;

 protected:
  // An emptied list restarts its statistics; every change raises OnChanged.
  void Update(TCollectionItem* Item) override;
  virtual void DoChanged();

 private:
  void ComputeStatistic();

  std::int64_t FResourceSize = 0;
  TclProcessStatus FLastStatus = psUnknown;
  std::int64_t FSpeedCount = 0;
  std::int64_t FStartCount = 0;
  double FSpeed = 0;
  double FElapsedTime = 0;
  std::int64_t FBytesProceedSinceStart = 0;
};
