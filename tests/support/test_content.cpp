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

constexpr std::size_t kBlock = 32;

void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

std::array<std::uint8_t, 32> Block(std::uint64_t seed, std::uint64_t index) {
  std::uint8_t input[16];
  for (int i = 0; i < 8; ++i) {
    input[i] = std::uint8_t(seed >> (8 * i));
    input[8 + i] = std::uint8_t(index >> (8 * i));
  }
  return Sha256Of16(input);
}

}  // namespace

std::string ContentBytes(std::uint64_t seed, std::uint64_t offset, std::size_t length) {
  std::string out;
  out.reserve(length);
  std::uint64_t index = offset / kBlock;
  std::size_t skip = offset % kBlock;
  while (out.size() < length) {
    auto block = Block(seed, index++);
    std::size_t take = std::min(kBlock - skip, length - out.size());
    out.append(reinterpret_cast<const char*>(block.data()) + skip, take);
    skip = 0;
  }
  return out;
}

const std::string& FileContent(std::uint64_t size) {
  static std::mutex lock;
  static std::map<std::uint64_t, std::unique_ptr<const std::string>> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = cache[size];
  if (!slot) slot = std::make_unique<const std::string>(ContentBytes(size, 0, size));
  return *slot;
}

void WriteContentFile(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot create", path);
  constexpr std::size_t kPiece = 1 << 20;
  for (std::uint64_t offset = 0; offset < size; offset += kPiece) {
    std::string piece = ContentBytes(seed, offset, std::min<std::uint64_t>(kPiece, size - offset));
    out.write(piece.data(), std::streamsize(piece.size()));
  }
  if (!out.flush()) Fail("cannot write", path);
}

void WriteTextFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot create", path);
  if (!out.write(data.data(), std::streamsize(data.size())).flush()) Fail("cannot write", path);
}

void WriteSparseFile(const std::string& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", path);
  int result = ::ftruncate(fd, off_t(size));
  ::close(fd);
  if (result != 0) Fail("cannot size", path);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read", path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_servers
