// SHA-256, self-contained, for tests that compare downloaded bytes with what a server holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_servers {

class Sha256 {
 public:
  Sha256();
  void Update(const void* AData, std::size_t ALength);
  void Update(std::string_view AData) { Update(AData.data(), AData.size()); }
  // The digest of everything passed to Update; the object must not be updated afterwards.
  std::array<std::uint8_t, 32> Final();
  // Final() as 64 lower-case hexadecimal digits.
  std::string FinalHex();

 private:
  void Compress(const std::uint8_t* ABlock);

  std::array<std::uint32_t, 8> FState;
  std::array<std::uint8_t, 64> FBuffer{};
  std::size_t FBuffered = 0;
  std::uint64_t FLength = 0;
};

std::string Sha256Hex(std::string_view AData);
// The digest of a 16-byte message in one step: the generator of the test content uses it.
std::array<std::uint8_t, 32> Sha256Of16(const std::uint8_t* AMessage);
// The digest of a file's content, read in pieces; throws std::runtime_error if unreadable.
std::string FileSha256Hex(const std::string& APath);

}  // namespace test_servers
