// Deterministic test content shared by the test servers and the tests that check what arrived.
//
// Every seed names an endless byte stream: block k (32 bytes) is SHA-256 of the seed and k as
// two little-endian 64-bit numbers. A file of N bytes served by the fixtures holds the first N
// bytes of stream N, and the scripted server's body of size=N is the same, so a byte range of
// any file can be checked without the whole file. The scripted server computes the same stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_servers {

// Bytes [offset, offset + length) of the stream of ASeed.
std::string ContentBytes(std::uint64_t ASeed, std::uint64_t AOffset, std::size_t ALength);
// The content of a served file of ASize bytes (seed = size). Results are kept for the life of
// the program, so asking for the same multi-megabyte content in many cases costs it once.
const std::string& FileContent(std::uint64_t ASize);

// Writes a file of ASize bytes of the stream of ASeed, in pieces.
void WriteContentFile(const std::string& APath, std::uint64_t ASize, std::uint64_t ASeed);
// Writes AData as the whole content of APath. Both throw std::runtime_error on failure.
void WriteTextFile(const std::string& APath, std::string_view AData);
// Makes a file of ASize zero bytes that takes no disk space (a hole), for sizes above 4 GiB.
void WriteSparseFile(const std::string& APath, std::uint64_t ASize);
// The whole content of a file; throws std::runtime_error if it cannot be read.
std::string ReadWholeFile(const std::string& APath);

}  // namespace test_servers
