/*
 * Tests the digest basics the other verify code builds on: ordering algorithms by strength and
 * picking the strongest candidate, base64 and hex encoding and decoding, and ParseUserDigest,
 * which reads a user's "algorithm=hex" text into a TDigest or an error message. Rows compare whole
 * values, including the exact error wording shown to the user.
 */
#include "engine/verify/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using enum TDigestAlgorithm;

// EXPECT_LT compares the enumerators, so strength is the declaration order of TDigestAlgorithm.
TEST(DigestTest, AlgorithmsOrderByStrength) {
  const std::vector<TDigestAlgorithm> weakestFirst{Crc32, Crc32c, Md5, Sha1, Sha256, Sha512};
  for (std::size_t i = 1; i < weakestFirst.size(); ++i)
    EXPECT_LT(weakestFirst[i - 1], weakestFirst[i]) << DigestAlgorithmName(weakestFirst[i]);

  const TDigestCandidate md5{{Md5, std::vector<std::uint8_t>(16, 1)}, "Digest"};
  const TDigestCandidate sha256a{{Sha256, std::vector<std::uint8_t>(32, 2)}, "user"};
  const TDigestCandidate sha256b{{Sha256, std::vector<std::uint8_t>(32, 3)}, "Repr-Digest"};
  const TDigestCandidate crc{{Crc32c, std::vector<std::uint8_t>(4, 4)}, "x-goog-hash"};
  // The two sha-256 candidates tie and the first listed, from "user", wins; md5 beats crc32c, and
  // an empty list gives nullopt.
  EXPECT_EQ(StrongestDigest({md5, sha256a, crc, sha256b}), sha256a);  // a tie keeps the first
  EXPECT_EQ(StrongestDigest({crc, md5}), md5);
  EXPECT_EQ(StrongestDigest({}), std::nullopt);
}

TEST(DigestTest, HexAndBase64FormsRoundTrip) {
  struct TCase {
    std::vector<std::uint8_t> Bytes;
    std::string Base64;
  };
  // One, two and three input bytes give two, one and no padding characters; the last row adds
  // bytes with the top bit set and a zero byte.
  const TCase cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xff, 0xee, 0x00, 0x7f}, "/+4Afw=="},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(EncodeBase64(c.Bytes), c.Base64);
    EXPECT_EQ(DecodeBase64(c.Base64), c.Bytes) << c.Base64;
  }
  // Missing padding is accepted, but a lone character, data after padding, non-zero leftover bits
  // ("Zh=="), extra padding and characters outside the standard alphabet, including '-' and
  // blanks, are refused.
  EXPECT_EQ(DecodeBase64("Zg"), std::vector<std::uint8_t>{'f'});  // padding left out
  for (const char* bad : {"Z", "Zg=a", "Zh==", "Zg===", "Z===", "Zm9v!", "Zm-v", "Zm 9v"})
    EXPECT_EQ(DecodeBase64(bad), std::nullopt) << bad;

  const TDigest digest{Crc32c, {0xe3, 0x06, 0x92, 0x83}};
  EXPECT_EQ(digest.Hex(), "e3069283");
  EXPECT_EQ(digest.Base64(), "4waSgw==");
  // Upper-case hex decodes; an odd length, a non-hex character and a leading blank are refused.
  EXPECT_EQ(DecodeHex("E3069283"), digest.Bytes);
  for (const char* bad : {"e306928", "e306928g", " e306928"})
    EXPECT_EQ(DecodeHex(bad), std::nullopt) << bad;
}

TEST(DigestTest, UserDigestsReadAlgorithmEqualsHex) {
  const std::string sha256(64, 'a'), sha512(128, 'B'), sha1(40, 'c'), md5(32, 'd');
  struct TCase {
    std::string Text;
    TDigestAlgorithm Algorithm;
  };
  const TCase good[] = {
      {"sha-256=" + sha256, Sha256}, {"SHA256=" + sha256, Sha256}, {"Sha-512=" + sha512, Sha512},
      {"sha-1=" + sha1, Sha1},       {" md5 = " + md5 + " ", Md5}, {"MD5=" + md5, Md5},
  };
  // Names match in any case, with or without the dash, and blanks around name and value are
  // trimmed; the byte count must equal DigestSize.
  for (const TCase& c : good) {
    std::string error;
    const std::optional<TDigest> digest = ParseUserDigest(c.Text, &error);
    ASSERT_TRUE(digest) << c.Text << ": " << error;
    EXPECT_EQ(digest->Algorithm, c.Algorithm) << c.Text;
    EXPECT_EQ(digest->Bytes.size(), DigestSize(c.Algorithm));
  }
  // Upper-case hex input comes back lower-case from Hex.
  EXPECT_EQ(ParseUserDigest("sha-512=" + sha512)->Hex(), std::string(128, 'b'));

  struct TBad {
    std::string Text;
    std::string Error;
  };
  // Only sha-256, sha-512, sha-1 and md5 are accepted here, although crc32c is a known algorithm;
  // length errors give the expected and actual digit counts.
  const TBad bad[] = {
      {sha256, "a checksum reads ALGORITHM=HEX, for example sha-256=<64 hex digits>"},
      {"sha-384=" + sha256,
       "unknown checksum algorithm \"sha-384\" (use sha-256, sha-512, sha-1 or md5)"},
      {"crc32c=e3069283",
       "unknown checksum algorithm \"crc32c\" (use sha-256, sha-512, sha-1 or md5)"},
      {"=" + md5, "unknown checksum algorithm \"\" (use sha-256, sha-512, sha-1 or md5)"},
      {"sha-256=" + md5, "sha-256 checksums have 64 hex digits, not 32"},
      {"md5=", "md5 checksums have 32 hex digits, not 0"},
      {"md5=" + std::string(31, 'd') + "x",
       "the md5 checksum holds a character that is not a hex digit"},
  };
  for (const TBad& c : bad) {
    std::string error;
    EXPECT_EQ(ParseUserDigest(c.Text, &error), std::nullopt) << c.Text;
    EXPECT_EQ(error, c.Error) << c.Text;
  }
}

}  // namespace
