#include "engine/threads/request_sizer.h"

#include <algorithm>

namespace {

// A server that answers a request within this time is near: the wait costs little.
constexpr auto NearServer = std::chrono::milliseconds(10);
// A read that waits longer than this is a pause in the data, not the network's rhythm.
constexpr auto Pause = std::chrono::milliseconds(50);

// Raises AValue to ATo unless it is at least that already.
void RaiseTo(std::atomic<std::int64_t>& AValue, std::int64_t ATo) {
  std::int64_t now = AValue.load();
  while (now < ATo && !AValue.compare_exchange_weak(now, ATo)) {
  }
}

// Without a round-trip count, a far server's requests last this many round trips: its wait
// then costs about an eighth of the time.
constexpr int DefaultRoundTrips = 8;

}  // namespace

TRequestSizer::TDuration TRequestSizer::FarRoundTrip() const {
  TDuration roundTrip{};
  const std::int64_t knownUs = FShared && FRoundTrips > 0 ? FShared->KnownRoundTripUs.load() : 0;
  if (FAnswered >= 2) {
    roundTrip = FShortestWait;
  } else if (knownUs > 0) {
    // The job's facts exchange measured it already (the first answer of a thread may come on
    // that exchange's open connection, so half its wait would be too short).
    roundTrip = std::chrono::microseconds(knownUs);
  } else if (FAnswered == 1 && FRoundTrips > 0) {
    // The first answer also waited for the connection to open: about two round trips.
    roundTrip = FFirstWait / 2;
  }
  return roundTrip > NearServer ? roundTrip : TDuration{};
}

std::int64_t TRequestSizer::NextSize() {
  FLongestRead = {};
  // Another thread of the job may have found the size the server lets through unpaced.
  const std::int64_t settled = FShared ? FShared->Settled.load() : 0;
  const bool far = FarRoundTrip() > TDuration{};
  if (settled > 0 && !far && (!FSettled || settled < FSize)) {
    FSize = settled;
    FSettled = true;
  }
  if (settled == 0 && !FSettled && FShared) FSize = std::max(FSize, FShared->Grown.load());
  // Before its first answer, a thread to a far server whose rate the facts exchange showed
  // asks at once for as much as it would after that answer. When the facts answer told the
  // round trip but no rate (its body was not read: it went on as the first range's data),
  // the first request asks for as much as a request may: the end of a first request sized
  // from a guessed rate would cost a round trip of idle connection, while a range split
  // later drops only the bytes of its request past the cut.
  if (FAnswered == 0 && far && !FSettled && FShared) {
    const std::int64_t knownRate = FShared->KnownRate.load();
    const double wanted =
        knownRate > 0 ? static_cast<double>(knownRate) *
                            std::chrono::duration<double>(FarRoundTrip()).count() * FRoundTrips
                      : static_cast<double>(Largest);
    FSize =
        std::max(FSize, static_cast<std::int64_t>(std::min(wanted, static_cast<double>(Largest))));
  }
  return FSize;
}

void TRequestSizer::RequestDone(TDuration AWait, TDuration ATransfer, std::int64_t ABytes) {
  // The shortest wait for an answer is the connection's own; longer ones are this machine or
  // the server being busy for a moment. The first answer also waited for the connection.
  ++FAnswered;
  if (FAnswered == 1) FFirstWait = AWait;
  if (FAnswered == 2 || (FAnswered > 2 && AWait < FShortestWait)) FShortestWait = AWait;
  // A request that came at a small part of the best speed, with a long read that took most of
  // its time, was paced. A shorter pause, or a request that still came at a good part of the
  // best speed, is this machine or the network being busy for a moment.
  const double total = std::chrono::duration<double>(AWait + ATransfer).count();
  const double rate = static_cast<double>(ABytes) / std::max(total, 1e-6);
  const bool paused = FLongestRead > Pause && FLongestRead * 2 > ATransfer &&
                      (FAnswered < 2 || FLongestRead > 2 * FShortestWait) && FShared &&
                      rate * 16 < static_cast<double>(FShared->BestRate.load());
  if (FShared) RaiseTo(FShared->BestRate, static_cast<std::int64_t>(std::min(rate, 1e15)));
  if (paused) {
    // Back to the first size: a server lets a size through unpaced only now and then when
    // it is close to the size it paces at, and every pause costs the job its length.
    FSize = std::min(FSize, FFirstSize);
    FSettled = true;
    std::int64_t shared = FShared->Settled.load();
    while ((shared == 0 || shared > FSize) &&
           !FShared->Settled.compare_exchange_weak(shared, FSize)) {
    }
  } else if (!FSettled) {
    FSize = std::min(FSize * 2, Largest);
    if (FShared) RaiseTo(FShared->Grown, FSize);
  }
  // A far server keeps each request waiting: its requests are made long enough to last many
  // of its round trips at the speed the last one came at, so the wait costs little.
  const TDuration roundTrip = FarRoundTrip();
  if (roundTrip == TDuration{}) return;
  const double seconds = std::chrono::duration<double>(ATransfer).count();
  const double wait = std::chrono::duration<double>(roundTrip).count();
  const double speed = seconds > 0 ? static_cast<double>(ABytes) / seconds : Largest / wait;
  const int roundTrips = FRoundTrips > 0 ? FRoundTrips : DefaultRoundTrips;
  const double wanted = std::min(speed * wait * roundTrips, static_cast<double>(Largest));
  if (wanted > static_cast<double>(FSize)) FSize = static_cast<std::int64_t>(wanted);
}
