/*
 * Note keeps a ring of claimed-byte counts taken at least SampleEvery apart, and Rate divides the
 * bytes claimed since a base sample by the seconds since it.
 */
#include "engine/threads/claim_pace.h"

void TClaimPace::Note(TClock::time_point ANow, std::int64_t AClaimed) {
  if (FCount > 0) {
    // Adding the size before subtracting keeps the unsigned index from wrapping when FNext is 0.
    const TSample& last = FSamples[(FNext + FSamples.size() - 1) % FSamples.size()];
    if (ANow - last.At < SampleEvery) return;
  }
  FSamples[FNext] = {ANow, AClaimed};
  FNext = (FNext + 1) % FSamples.size();
  if (FCount < FSamples.size()) ++FCount;
}

double TClaimPace::Rate(TClock::time_point ANow, std::int64_t AClaimed, TClock::duration AWindow,
                        TClock::duration& ASpan) const {
  ASpan = TClock::duration::zero();
  if (FCount == 0) return 0;
  // From the newest sample back: the first one at or before the window's start, else the
  // oldest kept.
  const TClock::time_point from = ANow - AWindow;
  const TSample* base = nullptr;
  // i = 1 is the newest sample.
  for (std::size_t i = 1; i <= FCount; ++i) {
    base = &FSamples[(FNext + FSamples.size() - i) % FSamples.size()];
    if (base->At <= from) break;
  }
  ASpan = ANow - base->At;
  const double seconds = std::chrono::duration<double>(ASpan).count();
  if (seconds <= 0) return 0;
  // For example, 1000 bytes two seconds ago and 5000 now gives 2000 bytes per second.
  return static_cast<double>(AClaimed - base->Claimed) / seconds;
}
