/*
 * Keeps one job's per-range byte counts and statuses and derives speed, elapsed and remaining time
 * from a high-resolution counter. InitStatistic stamps the counter and the byte sum it starts
 * from. Each UpdateProceed stores a range's bytes and recomputes speed as the bytes gained since
 * that stamp over the elapsed counter seconds, then raises OnChanged. Status changes and
 * collection updates raise OnChanged too.
 */
#include "engine/manager/resource_state_list.h"

#include <atomic>

#include "platform/kernel/system_thread.h"

namespace {

// The counter frequency, read from the system once per process (it does not change while
// the system runs). 0 until first needed; stays 0 only if the system has no counter.
std::atomic<std::int64_t> gPerformanceFrequency{0};

std::int64_t PerformanceFrequency() {
  std::int64_t frequency = gPerformanceFrequency.load(std::memory_order_relaxed);
  // A failed query returns 0 and stores nothing, so the next call asks the system again.
  if (frequency == 0 && QueryPerformanceFrequency(&frequency)) {
    gPerformanceFrequency.store(frequency, std::memory_order_relaxed);
  }
  return frequency;
}

}  // namespace

void TclResourceStateItem::Assign(const TPersistent* Source) {
  if (auto* source = dynamic_cast<const TclResourceStateItem*>(Source)) {
    FResourcePos = source->FResourcePos;
    FBytesToProceed = source->FBytesToProceed;
    FStatus = source->FStatus;
    FBytesProceed = source->FBytesProceed;
    return;
  }
  // Any other source goes to the base collection item's copy.
  TCollectionItem::Assign(Source);
}

void TclResourceStateItem::SetResourcePos(std::int64_t Value) {
  if (Value >= 0) FResourcePos = Value;
}

void TclResourceStateItem::SetBytesToProceed(std::int64_t Value) {
  if (Value >= 0) FBytesToProceed = Value;
}

void TclResourceStateItem::SetBytesProceed(std::int64_t Value) {
  if (Value >= 0) FBytesProceed = Value;
}

TclResourceStateList* TclResourceStateItem::ResourceState() const {
  return dynamic_cast<TclResourceStateList*>(Collection());
}

TclResourceStateList::TclResourceStateList(TPersistent* owner)
    : TCollection(ItemFactory<TclResourceStateItem>(), owner) {}

void TclResourceStateList::Init(std::int64_t AThreadCount, std::int64_t AResourceSize) {
  InitStatistic();
  if (Count() > 0) return;
  FResourceSize = AResourceSize;
  if (AThreadCount <= 0) return;
  // One change report for the whole split: handlers never see a half-made list.
  BeginUpdate();
  try {
    // For example, 1000 bytes over 3 threads gives a length of 333. Ranges start at 0, 333 and
    // 666, with lengths 333, 333 and 334.
    const std::int64_t length = FResourceSize > 0 ? FResourceSize / AThreadCount : 0;
    for (std::int64_t i = 0; i < AThreadCount; ++i) {
      TclResourceStateItem* item = Add();
      if (FResourceSize > 0) {
        item->FResourcePos = i * length;
        item->FBytesToProceed =
            (i < AThreadCount - 1) ? length : FResourceSize - item->FResourcePos;
      }
    }
  } catch (...) {
    // EndUpdate is paired on the throwing path as well, so a failing Add does not leave the list
    // stuck in its update state.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TclResourceStateList::InitStatistic() {
  for (int i = 0; i < Count(); ++i) Items(i)->FStatus = psUnknown;
  FLastStatus = psUnknown;
  FSpeedCount = 0;
  FStartCount = 0;
  FSpeed = 0;
  FElapsedTime = 0;
  // Bytes already held, as in resumed ranges, form the baseline that speed subtracts.
  FBytesProceedSinceStart = BytesProceed();
  std::int64_t now = 0;
  // If the counter cannot be read, FStartCount stays 0.
  if (QueryPerformanceCounter(&now)) FStartCount = now;
}

void TclResourceStateList::UpdateProceed(TclResourceStateItem* AItem, std::int64_t ABytesProceed) {
  if (AItem) AItem->FBytesProceed = ABytesProceed;
  ComputeStatistic();
  DoChanged();
}

void TclResourceStateList::RefreshStatistic() {
  // FSpeedCount is set only by a computation that read the counter, so before that this does
  // nothing.
  if (FSpeedCount != 0) ComputeStatistic();
}

void TclResourceStateList::ComputeStatistic() {
  FSpeed = 0;
  FElapsedTime = 0;
  std::int64_t now = 0;
  const std::int64_t frequency = PerformanceFrequency();
  // Without a readable counter or a positive frequency, speed and elapsed time stay 0.
  if (QueryPerformanceCounter(&now) && frequency > 0) {
    const double seconds = static_cast<double>(now - FStartCount) / static_cast<double>(frequency);
    // The guard keeps a zero-second interval from dividing. For example, 500000 bytes gained over
    // 2.5 seconds gives 200000 bytes per second.
    if (now != FStartCount) {
      FSpeed = static_cast<double>(BytesProceed() - FBytesProceedSinceStart) / seconds;
    }
    FSpeedCount = now;
    FElapsedTime = seconds;
  }
}

void TclResourceStateList::UpdateStatus(TclResourceStateItem* AItem, TclProcessStatus AStatus) {
  if (AItem) {
    AItem->FStatus = AStatus;
  } else {
    FLastStatus = AStatus;
  }
  DoChanged();
}

void TclResourceStateList::Assign(const TPersistent* Source) {
  InitStatistic();
  auto* source = dynamic_cast<const TclResourceStateList*>(Source);
  FResourceSize = source ? source->FResourceSize : 0;
  TCollection::Assign(Source);
  // The copied ranges arrive after the restart; their bytes are held, not received.
  FBytesProceedSinceStart = BytesProceed();
}

std::int64_t TclResourceStateList::BytesProceed() const {
  std::int64_t sum = 0;
  for (int i = 0; i < Count(); ++i) sum += Items(i)->FBytesProceed;
  return sum;
}

TclProcessStatus TclResourceStateList::LastStatus() const {
  unsigned present = 0;
  // Each range sets the bit of its status. For example, ranges in success and failed meet failed
  // first in the scan below.
  for (int i = 0; i < Count(); ++i) present |= 1u << Items(i)->FStatus;
  TclProcessStatus candidate = psUnknown;
  for (TclProcessStatus status : {psProcess, psTerminated, psFailed, psErrors, psSuccess}) {
    if (present & (1u << status)) {
      candidate = status;
      break;
    }
  }
  // This relies on the enum's order: a candidate at or past psFailed beats the job-wide status.
  if (candidate >= psFailed) return candidate;
  return FLastStatus != psUnknown ? FLastStatus : candidate;
}

double TclResourceStateList::RemainingTime() const {
  if (FResourceSize > 0 && FSpeed > 0) {
    // For example, a size of 10000 with 4000 done at 2000 bytes per second leaves 3 seconds.
    return static_cast<double>(FResourceSize - BytesProceed()) / FSpeed;
  }
  return 0;
}

void TclResourceStateList::Update(TCollectionItem* Item) {
  TCollection::Update(Item);
  if (Count() == 0) InitStatistic();
  DoChanged();
}

void TclResourceStateList::DoChanged() {
  // Without a handler, the change is not reported.
  if (OnChanged) OnChanged(this);
}
