// The digest check of one job's data phase: it gathers the digests the job can check (the
// user's, the facts answer's headers, published lists beside the file, a Metalink's), picks
// the one to check, hashes the partial file as its contiguous prefix grows, and compares
// once every byte is in.
//
// Which digest is checked: the strongest of the user's when the user gave one (a server
// digest of the same algorithm that disagrees is noted, the user's still decides); else the
// strongest of the headers', the lists' and the Metalink's. Lists are probed only when
// neither the user, the headers nor a Metalink gave a digest, and only when the job allows
// it (a file of at least SidecarMinimumSize, or the user asked).
//
// Compressed transfers: the headers' digests describe the body as the server sent it, so
// they are checked against the partial file before decoding; the user's, a list's and a
// Metalink's describe the file itself, so they are checked against the decoded file before
// it takes the target's name (CheckDecoded).
//
// Threads: Begin, Advance, Finish, CheckDecoded and Cancel run on the job's base thread. The
// lists are fetched and the file is hashed on a worker thread of the check's own, so neither
// holds the base thread up while the download runs; Finish waits for that worker to catch up.
// A check cancelled or destroyed while its worker fetches a list lets the worker end on its
// own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/verify/digest.h"

class TclSidecarCache;
class TclResourceStateList;

enum TclVerifyState { vsNone, vsVerified, vsMismatch };

// What a job knows about its digests when its data phase begins.
struct TclDigestSources {
  std::string UserDigest;                // "ALGO=HEX" as the user gave it, or empty
  std::vector<TDigestCandidate> Listed;  // from a Metalink document
  std::string FactsHeader;               // the raw response header of the facts answer
  int FactsStatus = 0;
  std::string URL;
  bool ProbeLists = false;
  bool Compressed = false;
  std::string PartialFile;  // the file the ranges write into
  std::shared_ptr<TclSidecarCache> Lists;
};

struct TclDigestOutcome {
  TclVerifyState State = vsNone;
  // "verified sha-256 (Repr-Digest)" for a match; empty otherwise.
  std::string Text;
  // For a mismatch or a file that could not be read back: the error to report.
  std::string Error;
  // The digest checked ("sha-256=HEX") and where it came from; empty when none.
  std::string Digest;
  std::string Source;
};

class TclDigestCheck {
 public:
  TclDigestCheck();
  ~TclDigestCheck();
  TclDigestCheck(const TclDigestCheck&) = delete;
  TclDigestCheck& operator=(const TclDigestCheck&) = delete;

  // Starts the check of a data phase (a running one is cancelled first).
  void Begin(TclDigestSources ASources);
  bool Active() const { return FState != nullptr; }
  // The partial file is complete from byte 0 up to AEnd.
  void Advance(std::int64_t AEnd);
  // Every byte is in (ASize of them): waits for the worker, then compares. Afterwards the
  // check is over unless DecodedPending says the decoded file is still to be checked.
  TclDigestOutcome Finish(std::int64_t ASize);
  bool DecodedPending() const;
  // Hashes the decoded file at APath and compares; the check is over afterwards.
  TclDigestOutcome CheckDecoded(const std::string& APath);
  // Warnings met on the way (digests that could not be read, a disagreement), one per line.
  std::vector<std::string> Notes() const;
  void Cancel();

  struct TState;

 private:
  std::shared_ptr<TState> FState;
  std::thread FWorker;
  std::vector<std::string> FNotes;
};

// Every digest the sources give, the user's first, in the order a check prefers them (the
// lists probed as a check would: only when nothing else gave one), with the warnings met.
// Fetches lists on the calling thread.
TDigestScan GatherDigests(const TclDigestSources& ASources);

// How far the ranges of AState hold every byte from 0 without a gap.
std::int64_t ContiguousPrefix(const TclResourceStateList& AState);
