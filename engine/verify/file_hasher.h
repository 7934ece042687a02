// Hashing a file while it downloads. The job tells the hasher how far the file is complete
// from byte 0 (its contiguous prefix); the hasher reads the newly complete bytes back from
// the file, where the page cache still holds them, and feeds them to the digest. Ranges that
// complete out of order wait until the gap before them closes, so the digest is ready moments
// after the last byte arrives.
//
// How a job uses it: it makes one TFileHasher of the algorithm of the digest it checks (see
// StrongestDigest), calls Advance each time the contiguous prefix of the partial file grows
// (after the bytes are written: a resumed download starts with its partial file's prefix),
// calls Finish once every byte is in, and compares the result with the expected digest. It
// hashes the partial file as received, before any gzip decoding (see digest_headers.h).
//
// MD5 and the SHA family come from OpenSSL's EVP, crc32 from zlib. Neither library offers
// crc32c (the Castagnoli polynomial the object stores use), so it is computed here from a
// table, eight bytes a step.
//
// Threads: any thread may call any member. The hasher serialises its calls with its own lock,
// so an Advance waits while another thread's Advance reads; callers need no lock of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/verify/digest.h"

class TFileHasher {
 public:
  explicit TFileHasher(TDigestAlgorithm AAlgorithm);
  ~TFileHasher();
  TFileHasher(const TFileHasher&) = delete;
  TFileHasher& operator=(const TFileHasher&) = delete;

  TDigestAlgorithm Algorithm() const { return FAlgorithm; }
  // How many bytes from the file's start have been fed so far.
  std::int64_t Hashed() const;

  // Reads the bytes from Hashed() up to AContiguousEnd from AFile (an open descriptor; read
  // at those offsets, its file position is left alone) and feeds them. An end at or below
  // Hashed() does nothing. When the file ends early or a read fails, what was read is fed
  // (Hashed() tells how far) and EReadError is thrown; a later call may go on from there.
  void Advance(int AFile, std::int64_t AContiguousEnd);
  // The same for the file at APath, opened for the call; EFOpenError when it cannot be opened.
  void Advance(const std::string& APath, std::int64_t AContiguousEnd);
  // Feeds bytes the caller holds, as if they were the file's next bytes.
  void Update(const void* AData, std::size_t ASize);

  // The digest of everything fed. Afterwards Advance and Update throw Exception, and Finish
  // gives the same digest again.
  TDigest Finish();

 private:
  void Feed(const std::uint8_t* AData, std::size_t ASize);
  void CheckOpen() const;

  const TDigestAlgorithm FAlgorithm;
  mutable std::mutex FLock;
  std::int64_t FHashed = 0;
  struct TEvpState;
  std::unique_ptr<TEvpState> FEvp;  // MD5 and SHA: the EVP context; null for the CRCs
  std::uint32_t FCrc = 0;
  std::unique_ptr<std::uint8_t[]> FBuffer;  // one read's bytes, made on first use
  bool FFinished = false;
  TDigest FResult;
};

// The crc32c of ASize bytes continuing from ACrc (0 for a start), as the hasher computes it.
std::uint32_t Crc32cUpdate(std::uint32_t ACrc, const void* AData, std::size_t ASize);
