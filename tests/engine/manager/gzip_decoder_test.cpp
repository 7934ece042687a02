#include "engine/manager/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/rtl/exception.h"
#include "platform/rtl/stream.h"

namespace {

std::string Gzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Decode(const std::string& encoded) {
  TStringStream source(encoded);
  TStringStream dest;
  DecodeGzipStream(source, dest);
  return dest.DataString();
}

// Text that compresses, but not into long runs of one byte (where a damaged distance can
// copy the same bytes and go unnoticed).
std::string SampleText() {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += std::to_string(i * 7919 % 1000) + ",";
  return text;
}

TEST(GzipDecoderTest, DecodesOneOrSeveralMembers) {
  const std::string big = SampleText();
  EXPECT_EQ(Decode(Gzip(big)), big);
  EXPECT_EQ(Decode(Gzip("first ") + Gzip("second")), "first second");
  EXPECT_EQ(Decode(Gzip("")), "");
}

TEST(GzipDecoderTest, DamagedDataIsAnError) {
  const std::string encoded = Gzip(SampleText());
  EXPECT_THROW(Decode(encoded.substr(0, encoded.size() / 2)), Exception);
  EXPECT_THROW(Decode("this is not compressed at all"), Exception);
  std::string flipped = encoded;
  flipped[flipped.size() / 2] ^= 0x55;
  EXPECT_THROW(Decode(flipped), Exception);
}

}  // namespace
