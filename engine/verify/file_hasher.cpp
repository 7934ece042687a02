/*
 * Computes one digest of a file's bytes, taken in order from byte 0. MD5 and SHA go through an
 * OpenSSL EVP context; crc32 (zlib) and crc32c (an eight-table method whose tables are built at
 * compile time) keep a running 32-bit value in FCrc. Every public member takes FLock. All input
 * passes through the private Feed, which updates the digest and then FHashed. Advance reads at
 * offset FHashed with pread into a buffer made on first use. Finish closes the digest once, keeps
 * it in FResult and frees the buffer.
 */
#include "engine/verify/file_hasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/kernel/last_error.h"
#include "platform/rtl/exception.h"

namespace {

// Bytes asked of one pread, and the size of the buffer Advance allocates once.
constexpr std::size_t ReadSize = 1 << 20;

// Eight tables for the reflected Castagnoli polynomial: table 0 is the classic byte table,
// table k advances a byte k more places, so eight bytes are folded in per step.
using TCrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr TCrcTables MakeCrc32cTables() {
  TCrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t crc = n;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
    tables[0][n] = crc;
  }
  for (std::uint32_t n = 0; n < 256; ++n)
    for (std::size_t t = 1; t < 8; ++t)
      tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xff];
  return tables;
}
// Built at compile time, so the tables need no initialisation at run time.
constexpr TCrcTables Crc32cTables = MakeCrc32cTables();

// A null result marks the CRC algorithms, and the constructor then makes no EVP context.
const EVP_MD* EvpDigest(TDigestAlgorithm AAlgorithm) {
  switch (AAlgorithm) {
    case TDigestAlgorithm::Md5:
      return EVP_md5();
    case TDigestAlgorithm::Sha1:
      return EVP_sha1();
    case TDigestAlgorithm::Sha256:
      return EVP_sha256();
    case TDigestAlgorithm::Sha512:
      return EVP_sha512();
    case TDigestAlgorithm::Crc32:
    case TDigestAlgorithm::Crc32c:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

std::uint32_t Crc32cUpdate(std::uint32_t ACrc, const void* AData, std::size_t ASize) {
  const auto* p = static_cast<const std::uint8_t*>(AData);
  // The value is inverted on entry and on exit, so 0 starts a new crc and a returned value can be
  // passed back to continue it.
  std::uint32_t crc = ~ACrc;
  const TCrcTables& t = Crc32cTables;
  for (; ASize >= 8; ASize -= 8, p += 8) {
    // The first four bytes are assembled low byte first, whatever the host's byte order, and XORed
    // with the crc. p[3] is cast so that shifting it by 24 stays unsigned.
    const std::uint32_t low = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
    // Bytes 4 to 7 lie beyond the 32-bit crc, so they index their tables directly.
    crc = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  // The last 0 to 7 bytes go one at a time through table 0.
  for (; ASize > 0; --ASize, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xff];
  return ~crc;
}

struct TFileHasher::TEvpState {
  EVP_MD_CTX* Context = nullptr;
  // FEvp is already constructed when the constructor throws, so this destructor still frees a
  // context made before the failure.
  ~TEvpState() { EVP_MD_CTX_free(Context); }
};

TFileHasher::TFileHasher(TDigestAlgorithm AAlgorithm) : FAlgorithm(AAlgorithm) {
  if (const EVP_MD* md = EvpDigest(AAlgorithm)) {
    FEvp = std::make_unique<TEvpState>();
    FEvp->Context = EVP_MD_CTX_new();
    if (!FEvp->Context || EVP_DigestInit_ex(FEvp->Context, md, nullptr) != 1)
      throw Exception(std::string("cannot start a ") + DigestAlgorithmName(AAlgorithm) + " digest");
  }
}

TFileHasher::~TFileHasher() = default;

std::int64_t TFileHasher::Hashed() const {
  // Locked because another thread's Advance may be changing FHashed.
  std::lock_guard<std::mutex> guard(FLock);
  return FHashed;
}

void TFileHasher::CheckOpen() const {
  if (FFinished) throw Exception("the digest is already finished");
}

void TFileHasher::Feed(const std::uint8_t* AData, std::size_t ASize) {
  switch (FAlgorithm) {
    case TDigestAlgorithm::Crc32:
      // FCrc starts at 0, which is zlib's starting value for crc32.
      FCrc = static_cast<std::uint32_t>(crc32_z(FCrc, AData, ASize));
      break;
    case TDigestAlgorithm::Crc32c:
      FCrc = Crc32cUpdate(FCrc, AData, ASize);
      break;
    default:
      if (EVP_DigestUpdate(FEvp->Context, AData, ASize) != 1)
        throw Exception(std::string("the ") + DigestAlgorithmName(FAlgorithm) + " digest failed");
  }
  FHashed += static_cast<std::int64_t>(ASize);
}

void TFileHasher::Update(const void* AData, std::size_t ASize) {
  std::lock_guard<std::mutex> guard(FLock);
  CheckOpen();
  Feed(static_cast<const std::uint8_t*>(AData), ASize);
}

void TFileHasher::Advance(int AFile, std::int64_t AContiguousEnd) {
  std::lock_guard<std::mutex> guard(FLock);
  CheckOpen();
  // The buffer is made only when there are bytes to read, so a call that has nothing to do
  // allocates nothing.
  if (!FBuffer && FHashed < AContiguousEnd) FBuffer = std::make_unique<std::uint8_t[]>(ReadSize);
  while (FHashed < AContiguousEnd) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(AContiguousEnd - FHashed, ReadSize));
    const ssize_t got = pread(AFile, FBuffer.get(), want, FHashed);
    // A read interrupted by a signal is retried at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw EReadError(std::string("reading the file to check its digest failed: ") +
                       std::strerror(errno));
    // The file is shorter than the contiguous prefix the caller claimed.
    if (got == 0)
      throw EReadError("the file to check ends at byte " + std::to_string(FHashed) +
                       ", before byte " + std::to_string(AContiguousEnd));
    Feed(FBuffer.get(), static_cast<std::size_t>(got));
  }
}

void TFileHasher::Advance(const std::string& APath, std::int64_t AContiguousEnd) {
  // This check skips opening the file when nothing is new. It is made outside the lock, and the
  // inner Advance checks again under the lock, so a concurrent Advance that got further leaves
  // nothing to read twice.
  if (AContiguousEnd <= Hashed()) return;
  const int file = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw EFOpenError(APath, ErrnoToLastError(errno));
  try {
    Advance(file, AContiguousEnd);
  } catch (...) {
    close(file);
    throw;
  }
  close(file);
}

TDigest TFileHasher::Finish() {
  std::lock_guard<std::mutex> guard(FLock);
  // A second call returns the cached digest, because the EVP context cannot be finalised again.
  if (FFinished) return FResult;
  FResult.Algorithm = FAlgorithm;
  if (FEvp) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(FEvp->Context, out, &size) != 1)
      throw Exception(std::string("the ") + DigestAlgorithmName(FAlgorithm) + " digest failed");
    FResult.Bytes.assign(out, out + size);
  } else {
    // The CRC is written most significant byte first: 0x12345678 gives bytes 12 34 56 78.
    FResult.Bytes = {static_cast<std::uint8_t>(FCrc >> 24), static_cast<std::uint8_t>(FCrc >> 16),
                     static_cast<std::uint8_t>(FCrc >> 8), static_cast<std::uint8_t>(FCrc)};
  }
  FFinished = true;
  FBuffer.reset();
  return FResult;
}
