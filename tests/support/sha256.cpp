/*
 * Computes SHA-256. Update collects input into 64-byte blocks and passes each full block to
 * CompressBlock, which mixes it into the eight-word state. Final adds the padding and the bit
 * length through Update itself and then writes out the state in big-endian order. Sha256Of16 skips
 * the buffering for the single case of a 16-byte message, which fits in one padded block. The Hex
 * helpers and FileSha256Hex only feed Update and format the result of Final.
 */
#include "support/sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace test_servers {
namespace {

// One constant is added in each of CompressBlock's 64 rounds, indexed by the round number.
constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Turns off address and undefined-behaviour sanitizer checks for the functions marked with it.
#define QUILLET_UNCHECKED __attribute__((no_sanitize("address", "undefined")))

// Unchecked like CompressBlock, so that the compiler may inline it there.
QUILLET_UNCHECKED constexpr std::uint32_t Rotr(std::uint32_t AValue, int AShift) {
  // Every call passes a shift between 2 and 25, so 32 - AShift stays between 7 and 30 and neither
  // shift reaches 32.
  return (AValue >> AShift) | (AValue << (32 - AShift));
}

constexpr std::array<std::uint32_t, 8> InitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The hot loop of content generation and checks: left uninstrumented so that sanitizer builds
// hash megabytes quickly. It touches only AState and the 64 bytes at ABlock.
QUILLET_UNCHECKED void CompressBlock(std::array<std::uint32_t, 8>& AState,
                                     const std::uint8_t* ABlock) {
  // The message schedule: the first 16 words come from the block, and the other 48 are derived
  // from earlier words.
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Each word is read big-endian: bytes 01 02 03 04 give 0x01020304.
    w[i] = std::uint32_t(ABlock[4 * i]) << 24 | std::uint32_t(ABlock[4 * i + 1]) << 16 |
           std::uint32_t(ABlock[4 * i + 2]) << 8 | std::uint32_t(ABlock[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    // uint32_t arithmetic wraps modulo 2^32, which the algorithm needs.
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // These are working copies; AState itself changes only in the final additions.
  auto [a, b, c, d, e, f, g, h] = AState;
  for (int i = 0; i < 64; ++i) {
    std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                       RoundConstants[i] + w[i];
    std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::uint32_t add[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i) AState[i] += add[i];
}

// Each state word is written most significant byte first, so 0x01020304 becomes 01 02 03 04.
std::array<std::uint8_t, 32> DigestOf(const std::array<std::uint32_t, 8>& AState) {
  std::array<std::uint8_t, 32> digest;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = std::uint8_t(AState[i] >> (24 - 8 * j));
  }
  return digest;
}

}  // namespace

Sha256::Sha256() : FState(InitialState) {}

void Sha256::Compress(const std::uint8_t* ABlock) {
  CompressBlock(FState, ABlock);
}

void Sha256::Update(const void* AData, std::size_t ALength) {
  auto bytes = static_cast<const std::uint8_t*>(AData);
  // FLength counts every byte, including the padding that Final passes in; Final reads it before
  // that happens.
  FLength += ALength;
  // Tops up a partly filled buffer first. Example: with 10 bytes buffered and 100 coming in, 54
  // are taken, the block is compressed, and the 46 left over are buffered.
  if (FBuffered > 0) {
    std::size_t take = std::min(ALength, FBuffer.size() - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, bytes, take);
    FBuffered += take;
    bytes += take;
    ALength -= take;
    // The buffer is still short of 64 bytes, so there is nothing to compress yet.
    if (FBuffered < FBuffer.size()) return;
    Compress(FBuffer.data());
    FBuffered = 0;
  }
  // Full blocks are compressed straight from the input, without copying.
  for (; ALength >= 64; bytes += 64, ALength -= 64) Compress(bytes);
  std::memcpy(FBuffer.data(), bytes, ALength);
  FBuffered = ALength;
}

std::array<std::uint8_t, 32> Sha256::Final() {
  const std::uint64_t bits = FLength * 8;
  // 0x80, zeros up to 8 bytes short of a block boundary, then the length in bits.
  std::uint8_t tail[72] = {0x80};
  // Example: with 10 bytes buffered, padding is 46, and 54 tail bytes fill the block. With 60
  // buffered, padding is 60, and 68 bytes span two blocks. With 56 buffered, all 72 bytes of tail
  // are used.
  const std::size_t padding = (FBuffered < 56 ? 56 : 120) - FBuffered;
  // The zeros between 0x80 and the length come from tail's initialiser.
  for (int i = 0; i < 8; ++i) tail[padding + i] = std::uint8_t(bits >> (56 - 8 * i));
  Update(tail, padding + 8);
  return DigestOf(FState);
}

std::array<std::uint8_t, 32> Sha256Of16(const std::uint8_t* AMessage) {
  std::uint8_t block[64] = {};
  // The single block is laid out by hand: the message, the 0x80 marker, zeros, and a length of 128
  // bits, stored as block[62] = 0 and block[63] = 128.
  std::memcpy(block, AMessage, 16);
  block[16] = 0x80;
  block[62] = 16 * 8 >> 8;
  block[63] = std::uint8_t(16 * 8);
  std::array<std::uint32_t, 8> state = InitialState;
  CompressBlock(state, block);
  return DigestOf(state);
}

std::string Sha256::FinalHex() {
  static const char HexDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : Final()) {
    text += HexDigits[byte >> 4];
    text += HexDigits[byte & 15];
  }
  return text;
}

std::string Sha256Hex(std::string_view AData) {
  Sha256 hash;
  hash.Update(AData);
  return hash.FinalHex();
}

std::string FileSha256Hex(const std::string& APath) {
  // fclose runs on every path out, throws included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(APath.c_str(), "rb"),
                                                       std::fclose);
  if (!file) throw std::runtime_error("cannot read " + APath);
  Sha256 hash;
  std::string buffer(1 << 16, '\0');
  // fread returns 0 both at end of file and on an error; ferror below tells the two apart.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    hash.Update(buffer.data(), n);
  }
  if (std::ferror(file.get())) throw std::runtime_error("cannot read " + APath);
  return hash.FinalHex();
}

}  // namespace test_servers
