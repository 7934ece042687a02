/*
 * Tests TFileHasher, which builds one algorithm's digest step by step: Update adds bytes from
 * memory, Advance reads a file by descriptor or path from the end already hashed up to a given
 * end, Hashed reports that end, and Finish gives the digest and freezes the hasher. Rows check
 * known vectors, CRC32C split at any point, following a file's contiguous prefix while ranges
 * arrive out of order, resuming after a short read, and Advance called from several threads at
 * once.
 */
#include "engine/verify/file_hasher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/exception.h"
#include "support/server_process.h"
#include "support/sha256.h"
#include "support/test_content.h"

namespace {

using enum TDigestAlgorithm;

std::string DigestOf(TDigestAlgorithm AAlgorithm, const std::string& AData) {
  TFileHasher hasher(AAlgorithm);
  hasher.Update(AData.data(), AData.size());
  return hasher.Finish().Hex();
}

TEST(FileHasherTest, EachAlgorithmGivesItsKnownDigests) {
  struct TCase {
    TDigestAlgorithm Algorithm;
    std::string Data, Hex;
  };
  const std::string check = "123456789";
  // "123456789" is the usual check input; the extra CRC32C rows use 32 zero bytes and 32 0xff
  // bytes, and empty input gives zero.
  const TCase cases[] = {
      {Crc32, check, "cbf43926"},
      {Crc32c, check, "e3069283"},
      {Crc32c, std::string(32, '\0'), "8a9136aa"},
      {Crc32c, std::string(32, '\xff'), "62a8ab43"},
      {Crc32c, "", "00000000"},
      {Md5, check, "25f9e794323b453885f5181f1b624d0b"},
      {Sha1, check, "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
      {Sha256, check, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
      {Sha512, check,
       "d9e6762dd1c8eaf6d61b3c6192fc408d4d6d5f1176d0c29169bc24e71c3f274ad27fcd5811b313d681f7e55ec0"
       "2d73d499c95455b6b5bb503acf574fba8ffe85"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(DigestOf(c.Algorithm, c.Data), c.Hex) << DigestAlgorithmName(c.Algorithm);
  // The eight-byte steps and the byte steps agree wherever a piece starts and ends.
  const std::string data = test_servers::ContentBytes(7, 0, 1000);
  // The first piece's CRC is the seed of the second, so the result must equal the whole's CRC; 8
  // cuts on an eight-byte boundary, the other cuts leave the second piece misaligned.
  for (std::size_t cut : {1u, 3u, 8u, 13u, 500u}) {
    const std::uint32_t first = Crc32cUpdate(0, data.data(), cut);
    EXPECT_EQ(Crc32cUpdate(first, data.data() + cut, data.size() - cut),
              Crc32cUpdate(0, data.data(), 1000));
  }
}

// A partial file written range by range in any order: the hasher follows its contiguous
// prefix, as a job does, and ends with the digest of the whole file.
TEST(FileHasherTest, FollowsTheContiguousPrefixAsRangesArrive) {
  test_servers::TempFolder folder;
  const std::size_t size = 3 * 1024 * 1024 + 12345;  // several reads and a short last one
  const std::string content = test_servers::ContentBytes(42, 0, size);
  const std::string expected = test_servers::Sha256Hex(content);

  struct TCase {
    const char* Name;
    std::vector<std::pair<std::size_t, std::size_t>> Ranges;  // [start, end) in arrival order
    bool ByPath;
  };
  // q is a quarter rounded down; each last range runs to size, so the remainder is covered.
  const std::size_t q = size / 4;
  const TCase cases[] = {
      {"in order", {{0, q}, {q, 2 * q}, {2 * q, 3 * q}, {3 * q, size}}, false},
      {"last first", {{3 * q, size}, {q, 2 * q}, {2 * q, 3 * q}, {0, q}}, true},
      {"one byte then the rest", {{0, 1}, {1, size}}, false},
      {"resumed: a prefix already there", {{0, 2 * q + 7}, {2 * q + 7, size}}, true},
  };
  for (const TCase& c : cases) {
    const std::string path = folder.Sub("file.part");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    TFileHasher hasher(Sha256);
    std::vector<bool> done(c.Ranges.size());
    std::int64_t contiguous = 0;
    for (std::size_t i = 0; i < c.Ranges.size(); ++i) {
      const auto [start, end] = c.Ranges[i];
      ASSERT_EQ(pwrite(fd, content.data() + start, end - start, start), ssize_t(end - start));
      done[i] = true;
      // Repeats until no written range starts at the current end: in "last first", nothing is
      // contiguous until {0,q} arrives, then the prefix jumps through q, 2q and 3q to size in one
      // pass.
      for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t j = 0; j < c.Ranges.size(); ++j) {
          if (done[j] && std::int64_t(c.Ranges[j].first) == contiguous) {
            contiguous = std::int64_t(c.Ranges[j].second);
            grew = true;
          }
        }
      }
      // Rows alternate between opening the file by path and reading the shared descriptor; both
      // must continue from the same hashed end.
      if (c.ByPath)
        hasher.Advance(path, contiguous);
      else
        hasher.Advance(fd, contiguous);
      hasher.Advance(fd, contiguous / 2);  // an end already passed does nothing
      // After every arrival the hasher has read exactly the contiguous prefix, nothing beyond it.
      EXPECT_EQ(hasher.Hashed(), contiguous) << c.Name;
    }
    close(fd);
    // The digest must equal the whole content's digest whatever the arrival order.
    EXPECT_EQ(hasher.Finish().Hex(), expected) << c.Name;
  }
}

TEST(FileHasherTest, AFileThatEndsEarlyIsAnErrorThatCanBeResumed) {
  test_servers::TempFolder folder;
  const std::string path = folder.Sub("file.part");
  const std::string content = test_servers::ContentBytes(9, 0, 5000);
  test_servers::WriteTextFile(path, content.substr(0, 3000));

  TFileHasher hasher(Md5);
  // The 3000-byte file is short of 5000, so EReadError is thrown, but the 3000 bytes read stay
  // hashed and the later Advance goes on from there once the file is complete.
  EXPECT_THROW(hasher.Advance(path, 5000), EReadError);
  EXPECT_EQ(hasher.Hashed(), 3000);
  test_servers::WriteTextFile(path, content);
  hasher.Advance(path, 5000);
  EXPECT_EQ(hasher.Finish().Hex(), DigestOf(Md5, content));

  TFileHasher missing(Sha1);
  // A missing file raises EFOpenError only when bytes remain to be read; an end of 0 is already
  // reached.
  EXPECT_THROW(missing.Advance(folder.Sub("none"), 10), EFOpenError);
  missing.Advance(folder.Sub("none"), 0);  // nothing to read, nothing opened
  EXPECT_EQ(missing.Hashed(), 0);
}

TEST(FileHasherTest, FinishIsFinal) {
  TFileHasher hasher(Crc32);
  hasher.Update("123456789", 9);
  const TDigest digest = hasher.Finish();
  // CRC32 bytes come most significant first, matching the hex "cbf43926".
  EXPECT_EQ(digest, (TDigest{Crc32, {0xcb, 0xf4, 0x39, 0x26}}));
  // A second Finish returns the same digest; Update and Advance afterwards throw.
  EXPECT_EQ(hasher.Finish(), digest);
  EXPECT_THROW(hasher.Update("x", 1), Exception);
  EXPECT_THROW(hasher.Advance(0, 100), Exception);
}

// Range threads report their progress on their own threads; the calls take turns.
TEST(FileHasherTest, SeveralThreadsMayAdvanceOneHasher) {
  test_servers::TempFolder folder;
  const std::string path = folder.Sub("file.part");
  const std::size_t size = 2 * 1024 * 1024 + 1;
  const std::string content = test_servers::ContentBytes(3, 0, size);
  test_servers::WriteTextFile(path, content);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  TFileHasher hasher(Sha512);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread steps by 65536 + t from t * 1000, so the calls interleave and many ask for
      // ends already passed; the final digest must still equal the one-shot digest of the content.
      for (std::size_t end = t * 1000; end <= size; end += 65536 + t) hasher.Advance(fd, end);
      hasher.Advance(fd, size);
    });
  }
  for (std::thread& t : threads) t.join();
  close(fd);
  EXPECT_EQ(hasher.Finish().Hex(), DigestOf(Sha512, content));
}

}  // namespace
