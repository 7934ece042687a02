/*
 * Produces the deterministic test byte streams and writes and reads the files that hold them.
 * ContentBytes finds the 32-byte block of any offset through Block, so a range is produced without
 * generating what comes before it. FileContent keeps whole small files in memory, while
 * WriteContentFile writes large ones a mebibyte at a time. The remaining functions are file
 * helpers that throw std::runtime_error naming the path and strerror(errno).
 */
#include "support/test_content.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "support/sha256.h"

namespace test_servers {
namespace {

// Matches the 32-byte digest that Block returns.
constexpr std::size_t BlockSize = 32;

void Fail(const std::string& AWhat, const std::string& APath) {
  throw std::runtime_error(AWhat + " " + APath + ": " + std::strerror(errno));
}

std::array<std::uint8_t, 32> Block(std::uint64_t ASeed, std::uint64_t AIndex) {
  std::uint8_t input[16];
  // Seed and index are written little-endian into bytes 0-7 and 8-15 of the input.
  for (int i = 0; i < 8; ++i) {
    input[i] = std::uint8_t(ASeed >> (8 * i));
    input[8 + i] = std::uint8_t(AIndex >> (8 * i));
  }
  return Sha256Of16(input);
}

}  // namespace

std::string ContentBytes(std::uint64_t ASeed, std::uint64_t AOffset, std::size_t ALength) {
  std::string out;
  out.reserve(ALength);
  // Example: offset 70 and length 10 give index 2 and skip 6, so the result is bytes 6 to 15 of
  // block 2.
  std::uint64_t index = AOffset / BlockSize;
  std::size_t skip = AOffset % BlockSize;
  while (out.size() < ALength) {
    auto block = Block(ASeed, index++);
    std::size_t take = std::min(BlockSize - skip, ALength - out.size());
    out.append(reinterpret_cast<const char*>(block.data()) + skip, take);
    // Only the first block starts partway through; later blocks are taken from their start.
    skip = 0;
  }
  return out;
}

const std::string& FileContent(std::uint64_t ASize) {
  static std::mutex lock;
  // Entries are never erased, so every returned reference stays valid for the whole program.
  static std::map<std::uint64_t, std::unique_ptr<const std::string>> cache;
  // The lock also covers creation, so concurrent first callers for one size compute it only once.
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = cache[ASize];
  if (!slot) slot = std::make_unique<const std::string>(ContentBytes(ASize, 0, ASize));
  return *slot;
}

void WriteContentFile(const std::string& APath, std::uint64_t ASize, std::uint64_t ASeed) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot create", APath);
  // Pieces of 1 MiB keep memory use flat even for files of several gigabytes.
  constexpr std::size_t PieceSize = 1 << 20;
  for (std::uint64_t offset = 0; offset < ASize; offset += PieceSize) {
    std::string piece =
        ContentBytes(ASeed, offset, std::min<std::uint64_t>(PieceSize, ASize - offset));
    out.write(piece.data(), std::streamsize(piece.size()));
  }
  // Write errors show up here through the stream state that flush leaves.
  if (!out.flush()) Fail("cannot write", APath);
}

void WriteTextFile(const std::string& APath, std::string_view AData) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot create", APath);
  if (!out.write(AData.data(), std::streamsize(AData.size())).flush()) Fail("cannot write", APath);
}

void WriteSparseFile(const std::string& APath, std::uint64_t ASize) {
  int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", APath);
  // Growing an empty file with ftruncate adds zero bytes without writing them.
  int result = ::ftruncate(fd, off_t(ASize));
  ::close(fd);
  if (result != 0) Fail("cannot size", APath);
}

std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) Fail("cannot read", APath);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_servers
