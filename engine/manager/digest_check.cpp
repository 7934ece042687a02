/*
 * Runs one job's digest check on a worker thread while the ranges are written. Begin builds a
 * shared state from the user's digest and the facts headers, then starts the worker. The worker
 * picks the expected digest, probing lists when nothing else gave one, and hashes the partial file
 * up to each target that Advance raises. Finish marks the last target, waits for the worker to set
 * Done and compares. A compressed transfer checked against the decoded file keeps its state for
 * CheckDecoded. The check and its worker share the state through a shared pointer, guarded by its
 * mutex and condition variable.
 */
#include "engine/manager/digest_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "engine/manager/resource_state_list.h"
#include "engine/manager/sidecar_cache.h"
#include "engine/verify/checksum_file.h"
#include "engine/verify/digest_headers.h"
#include "engine/verify/file_hasher.h"

// Sources, User and Headers are filled before the worker starts, and the worker reads them without
// the lock. Every other field is read and written under Lock, and Changed is signalled after each
// change that either side waits on.
struct TclDigestCheck::TState {
  TclDigestSources Sources;
  std::vector<TDigestCandidate> User;
  std::vector<TDigestCandidate> Headers;

  std::mutex Lock;
  std::condition_variable Changed;
  // Set by the base thread.
  std::int64_t Target = 0;
  bool Final = false;
  bool Cancelled = false;
  // Set by the worker.
  bool Done = false;
  std::optional<TDigestCandidate> Expected;
  // True when the expected digest is to be checked against the decoded file; in that case the
  // worker hashes nothing.
  bool AgainstDecoded = false;
  std::optional<TDigest> Result;
  bool ReadFailed = false;
  std::vector<std::string> Notes;
};

namespace {

using TState = TclDigestCheck::TState;

// The file's own name (the target's) is left out: the data is not what it claims to be.
constexpr const char* ReadBackError =
    "The downloaded data could not be read back to check its digest";

std::string Labelled(const TDigest& ADigest) {
  return std::string(DigestAlgorithmName(ADigest.Algorithm)) + "=" + ADigest.Hex();
}

void AddNote(TState& AState, std::string ANote) {
  std::lock_guard<std::mutex> lock(AState.Lock);
  AState.Notes.push_back(std::move(ANote));
}

// The digests of the first published list beside the file that names it, added to AScan;
// the lists are probed in order until one does, or ACancelled says to stop.
void ProbeLists(const TclDigestSources& ASources, const std::function<bool()>& ACancelled,
                TDigestScan& AScan) {
  const std::string fileName = RemoteFileName(ASources.URL);
  // Without a cache to fetch through, or a file name to look up in a list, nothing is probed.
  if (!ASources.Lists || fileName.empty()) return;
  for (const TChecksumSidecar& list : ChecksumSidecars(ASources.URL)) {
    if (ACancelled()) return;
    const std::optional<std::string> text = ASources.Lists->Get(list.URL);
    if (!text) continue;
    TDigestScan scan = ChecksumsForFile(*text, list.Name, fileName);
    for (std::string& warning : scan.Warnings) AScan.Warnings.push_back(list.Name + ": " + warning);
    // A list that does not name the file leaves its warnings behind, and the next list is tried.
    if (scan.Candidates.empty()) continue;
    AScan.Candidates.insert(AScan.Candidates.end(), scan.Candidates.begin(), scan.Candidates.end());
    return;
  }
}

std::vector<TDigestCandidate> ProbeLists(TState& AState) {
  TDigestScan scan;
  ProbeLists(
      AState.Sources,
      [&] {
        std::lock_guard<std::mutex> lock(AState.Lock);
        return AState.Cancelled;
      },
      scan);
  for (std::string& warning : scan.Warnings) AddNote(AState, std::move(warning));
  return std::move(scan.Candidates);
}

std::optional<TDigestCandidate> UserCandidate(const std::string& AText,
                                              std::vector<std::string>& AWarnings) {
  if (AText.empty()) return std::nullopt;
  std::string error;
  if (const std::optional<TDigest> digest = ParseUserDigest(AText, &error)) {
    return TDigestCandidate{*digest, "user"};
  }
  AWarnings.push_back("The digest given is ignored: " + error);
  return std::nullopt;
}

// Picks the digest to check; notes a server digest that disagrees with the user's.
void Resolve(TState& AState) {
  std::vector<TDigestCandidate> others = AState.Headers;
  others.insert(others.end(), AState.Sources.Listed.begin(), AState.Sources.Listed.end());
  if (AState.User.empty() && others.empty() && AState.Sources.ProbeLists) {
    others = ProbeLists(AState);
  }
  std::optional<TDigestCandidate> expected =
      StrongestDigest(AState.User.empty() ? others : AState.User);
  if (expected && !AState.User.empty()) {
    for (const TDigestCandidate& other : others) {
      if (other.Digest.Algorithm == expected->Digest.Algorithm &&
          other.Digest != expected->Digest) {
        AddNote(AState, std::string("The ") + DigestAlgorithmName(other.Digest.Algorithm) +
                            " digest of " + other.Source + " (" + other.Digest.Hex() +
                            ") differs from the one given (" + expected->Digest.Hex() +
                            "); the one given is checked");
      }
    }
  }
  // Whether the expected digest came from the headers decides which file it is compared with. Only
  // a digest from another source, on a compressed transfer, is left for CheckDecoded.
  const bool fromHeaders = expected && std::find(AState.Headers.begin(), AState.Headers.end(),
                                                 *expected) != AState.Headers.end();
  std::lock_guard<std::mutex> lock(AState.Lock);
  AState.Expected = std::move(expected);
  AState.AgainstDecoded = AState.Expected && AState.Sources.Compressed && !fromHeaders;
}

void HashAsItGrows(TState& AState) {
  TFileHasher hasher(AState.Expected->Digest.Algorithm);
  // A file that cannot be opened leaves Result empty, so Finish reports the read-back error.
  const int file = ::open(AState.Sources.PartialFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::lock_guard<std::mutex> lock(AState.Lock);
    AState.ReadFailed = true;
    return;
  }
  for (;;) {
    std::int64_t target = 0;
    bool final = false;
    {
      std::unique_lock<std::mutex> lock(AState.Lock);
      // The worker wakes when there is more to hash, when the end is marked or on cancel. A Target
      // that is already hashed does not wake it.
      AState.Changed.wait(lock, [&] {
        return AState.Cancelled || AState.Final || AState.Target > hasher.Hashed();
      });
      if (AState.Cancelled) break;
      target = AState.Target;
      final = AState.Final;
    }
    try {
      // Hashing runs outside the lock, so reading the file never holds up Advance or Finish.
      hasher.Advance(file, target);
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(AState.Lock);
      AState.ReadFailed = true;
      break;
    }
    // Finish raises Target to the full size before it sets Final, so reaching that target means
    // every byte has been hashed.
    if (final && hasher.Hashed() >= target) {
      std::lock_guard<std::mutex> lock(AState.Lock);
      AState.Result = hasher.Finish();
      break;
    }
  }
  ::close(file);
}

void Work(const std::shared_ptr<TState>& AState) {
  Resolve(*AState);
  if (AState->Expected && !AState->AgainstDecoded) HashAsItGrows(*AState);
  std::lock_guard<std::mutex> lock(AState->Lock);
  // Done is set on each return path, including when nothing is expected or after a failure, so the
  // wait in Finish ends.
  AState->Done = true;
  AState->Changed.notify_all();
}

TclDigestOutcome Compare(const TDigestCandidate& AExpected, const TDigest& AActual) {
  TclDigestOutcome outcome;
  const char* algorithm = DigestAlgorithmName(AExpected.Digest.Algorithm);
  outcome.Digest = Labelled(AExpected.Digest);
  outcome.Source = AExpected.Source;
  // Equal digests verify the data; any difference is a mismatch, and its error gives both hex
  // values.
  if (AActual == AExpected.Digest) {
    outcome.State = vsVerified;
    outcome.Text = std::string("verified ") + algorithm + " (" + AExpected.Source + ")";
  } else {
    outcome.State = vsMismatch;
    outcome.Error = std::string("The ") + algorithm + " digest from " + AExpected.Source +
                    " does not match the data: expected " + AExpected.Digest.Hex() + ", got " +
                    AActual.Hex();
  }
  return outcome;
}

}  // namespace

TclDigestCheck::TclDigestCheck() = default;

TclDigestCheck::~TclDigestCheck() {
  Cancel();
}

void TclDigestCheck::Begin(TclDigestSources ASources) {
  Cancel();
  FNotes.clear();
  auto state = std::make_shared<TState>();
  // Notes are written here without the lock because no worker exists yet.
  if (auto user = UserCandidate(ASources.UserDigest, state->Notes)) {
    state->User.push_back(std::move(*user));
  }
  if (!ASources.FactsHeader.empty()) {
    TDigestScan scan = DigestsFromHeaders(ASources.FactsHeader, ASources.FactsStatus);
    state->Headers = std::move(scan.Candidates);
    for (std::string& warning : scan.Warnings) state->Notes.push_back(std::move(warning));
  }
  state->Sources = std::move(ASources);
  FState = state;
  // Nothing to check the data against and no list to look for: the outcome ("no digest") is
  // known now, and a worker would only cost the job's end a thread's start and join (a batch
  // of small files pays that once a file, on the engine's base thread).
  if (state->User.empty() && state->Headers.empty() && state->Sources.Listed.empty() &&
      !state->Sources.ProbeLists) {
    state->Done = true;
    return;
  }
  // The worker holds its own copy of the shared pointer, so the state outlives the check if the
  // worker is detached.
  FWorker = std::thread([state] { Work(state); });
}

void TclDigestCheck::Advance(std::int64_t AEnd) {
  if (!FState) return;
  std::lock_guard<std::mutex> lock(FState->Lock);
  // Target only grows: an Advance to an end already passed is ignored and wakes no one.
  if (AEnd <= FState->Target) return;
  FState->Target = AEnd;
  FState->Changed.notify_all();
}

TclDigestOutcome TclDigestCheck::Finish(std::int64_t ASize) {
  TclDigestOutcome outcome;
  if (!FState) return outcome;
  std::shared_ptr<TState> state = FState;
  {
    std::unique_lock<std::mutex> lock(state->Lock);
    // std::max keeps a larger Target set by Advance, so Finish(0) after Advance(500) still hashes
    // up to 500.
    state->Target = std::max(state->Target, ASize);
    state->Final = true;
    state->Changed.notify_all();
    state->Changed.wait(lock, [&] { return state->Done; });
    // The notes are copied while the lock is held. Notes() returns this copy, which is why it
    // stays empty until Finish.
    FNotes = state->Notes;
  }
  if (FWorker.joinable()) FWorker.join();
  // The state is kept for CheckDecoded, so DecodedPending reports true.
  if (state->Expected && state->AgainstDecoded) return outcome;
  FState.reset();
  if (!state->Expected) return outcome;
  // With no Result, the outcome's State stays vsNone, and only Error tells that the data could not
  // be read back.
  if (!state->Result) {
    outcome.Digest = Labelled(state->Expected->Digest);
    outcome.Source = state->Expected->Source;
    outcome.Error = ReadBackError;
    return outcome;
  }
  return Compare(*state->Expected, *state->Result);
}

bool TclDigestCheck::DecodedPending() const {
  return FState && FState->Done && FState->AgainstDecoded;
}

TclDigestOutcome TclDigestCheck::CheckDecoded(const std::string& APath) {
  TclDigestOutcome outcome;
  if (!DecodedPending()) return outcome;
  // Moving FState out ends the check whether or not the hashing succeeds.
  const std::shared_ptr<TState> state = std::move(FState);
  TFileHasher hasher(state->Expected->Digest.Algorithm);
  struct stat st {};
  try {
    // A missing file is turned into an exception, so it gets the same read-back error as a failed
    // read.
    if (::stat(APath.c_str(), &st) != 0) throw std::runtime_error("no file");
    hasher.Advance(APath, st.st_size);
  } catch (const std::exception&) {
    outcome.Digest = Labelled(state->Expected->Digest);
    outcome.Source = state->Expected->Source;
    outcome.Error = ReadBackError;
    return outcome;
  }
  return Compare(*state->Expected, hasher.Finish());
}

std::vector<std::string> TclDigestCheck::Notes() const {
  return FNotes;
}

void TclDigestCheck::Cancel() {
  if (FState) {
    std::lock_guard<std::mutex> lock(FState->Lock);
    // Setting Cancelled under the lock and notifying stops both the hashing wait and the list
    // probe between fetches.
    FState->Cancelled = true;
    FState->Changed.notify_all();
  }
  // A worker inside a list's fetch ends on its own; it holds its state.
  if (FWorker.joinable()) FWorker.detach();
  // Resetting drops only the check's share of the state. Advance and Finish then do nothing until
  // the next Begin.
  FState.reset();
}

TDigestScan GatherDigests(const TclDigestSources& ASources) {
  TDigestScan all;
  if (auto user = UserCandidate(ASources.UserDigest, all.Warnings)) {
    all.Candidates.push_back(std::move(*user));
  }
  if (!ASources.FactsHeader.empty()) {
    TDigestScan scan = DigestsFromHeaders(ASources.FactsHeader, ASources.FactsStatus);
    all.Candidates.insert(all.Candidates.end(), scan.Candidates.begin(), scan.Candidates.end());
    all.Warnings.insert(all.Warnings.end(), scan.Warnings.begin(), scan.Warnings.end());
  }
  all.Candidates.insert(all.Candidates.end(), ASources.Listed.begin(), ASources.Listed.end());
  if (all.Candidates.empty() && ASources.ProbeLists) {
    // The probe is never cancelled: the calling thread waits for every fetch.
    ProbeLists(
        ASources, [] { return false; }, all);
  }
  return all;
}

std::int64_t ContiguousPrefix(const TclResourceStateList& AState) {
  std::vector<std::pair<std::int64_t, std::int64_t>> held;
  for (int i = 0; i < AState.Count(); ++i) {
    const TclResourceStateItem* range = AState.Items(i);
    if (range->BytesProceed() > 0) {
      held.emplace_back(range->ResourcePos(), range->ResourcePos() + range->BytesProceed());
    }
  }
  // Sorting by start lets a single pass extend the covered end.
  std::sort(held.begin(), held.end());
  std::int64_t end = 0;
  for (const auto& [first, last] : held) {
    // A range that starts past the covered end leaves a gap, so the scan stops there. Ranges
    // [0,100), [50,80), [100,150) and [200,300) give 150.
    if (first > end) break;
    end = std::max(end, last);
  }
  return end;
}
