#include "engine/threads/rate_limiter.h"

#include <algorithm>

namespace {

// Unused budget older than this is dropped: a limit never allows a burst above the rate
// after an idle spell.
constexpr std::chrono::milliseconds IdleCredit{100};

}  // namespace

std::int64_t TclRateLimiter::Rate() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRate;
}

void TclRateLimiter::SetRate(std::int64_t Value) {
  std::lock_guard<std::mutex> lock(FLock);
  // The rate it has already keeps what is booked: bytes read before a job's data phase (the
  // facts request's body) still count once the phase sets its limit again.
  const std::int64_t rate = std::max<std::int64_t>(Value, 0);
  if (rate == FRate) return;
  FRate = rate;
  FBookedUntil = {};
}

int TclRateLimiter::Consume(std::int64_t ABytes) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FRate <= 0 || ABytes <= 0) return 0;
  const TClock::time_point now = TClock::now();
  FBookedUntil = std::max(FBookedUntil, now - IdleCredit);
  FBookedUntil += std::chrono::duration_cast<TClock::duration>(
      std::chrono::duration<double>(static_cast<double>(ABytes) / static_cast<double>(FRate)));
  if (FBookedUntil <= now) return 0;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(FBookedUntil - now);
  return static_cast<int>(std::min<std::int64_t>(wait.count(), 60 * 60 * 1000));
}

std::int64_t TclRateLimiter::ReadCap() const {
  std::lock_guard<std::mutex> lock(FLock);
  if (FRate <= 0) return 0;
  // About a tenth of a second's budget, never below a small packet's worth.
  return std::max<std::int64_t>(FRate / 10, 1024);
}

std::int64_t TRateLimits::CapRead(std::int64_t ABytes) const {
  for (const TclRateLimiter* limiter : {Job, Overall}) {
    const std::int64_t cap = limiter ? limiter->ReadCap() : 0;
    if (cap > 0 && ABytes > cap) ABytes = cap;
  }
  return ABytes;
}

int TRateLimits::Consume(std::int64_t ABytes) const {
  int wait = 0;
  for (TclRateLimiter* limiter : {Job, Overall}) {
    if (limiter) wait = std::max(wait, limiter->Consume(ABytes));
  }
  return wait;
}
