/*
 * Inflates gzip or zlib data with zlib, in 64 KiB blocks, from a source stream into a destination
 * stream, and wraps that for two files. DecodeGzipStream reads the whole source from position 0
 * and resets the inflater when one member ends and more input follows. A final Z_FINISH pass
 * flushes whatever the last member still holds. On every failure the zlib state is ended before
 * the exception leaves.
 */
#include "engine/manager/gzip_decoder.h"

#include <zlib.h>

#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/stream.h"

namespace {

constexpr std::size_t BlockSize = 64 * 1024;
// 15-bit window, gzip or zlib header recognised automatically.
constexpr int AutoHeaderWindowBits = 15 + 32;

// Uses zlib's own message when there is one, and otherwise treats the failure as input that ended
// early. A memory error is named as such whatever msg says.
[[noreturn]] void RaiseDecodeError(const z_stream& AStream, int ACode) {
  const char* reason = AStream.msg ? AStream.msg : "unexpected end of data";
  if (ACode == Z_MEM_ERROR) reason = "out of memory";
  throw Exception(FormatText("The compressed data cannot be decoded: %s", reason));
}

}  // namespace

void DecodeGzipStream(TStream& ASource, TStream& ADest) {
  z_stream zs{};
  if (inflateInit2(&zs, AutoHeaderWindowBits) != Z_OK) {
    throw Exception("The compressed data cannot be decoded: out of memory");
  }
  std::vector<unsigned char> in(BlockSize);
  std::vector<unsigned char> out(BlockSize);
  bool memberEnded = false;  // the last inflate call finished a member
  // Stays false for an empty source, which then writes nothing and skips the finishing pass.
  bool anyInput = false;
  try {
    ASource.SetPosition(0);
    for (;;) {
      const std::int64_t read = ASource.Read(in.data(), static_cast<std::int64_t>(in.size()));
      if (read <= 0) break;
      anyInput = true;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(read);
      while (zs.avail_in > 0) {
        if (memberEnded) {
          // Another member follows the one that ended.
          inflateReset(&zs);
          memberEnded = false;
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int code = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR is not a failure here; it only means inflate could make no progress with the
        // space it was given.
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
          RaiseDecodeError(zs, code);
        }
        const std::size_t produced = out.size() - zs.avail_out;
        if (produced > 0) ADest.WriteBuffer(out.data(), static_cast<std::int64_t>(produced));
        if (code == Z_STREAM_END) {
          memberEnded = true;
        } else if (code == Z_BUF_ERROR && produced == 0) {
          break;  // needs more input
        }
      }
    }
    // Flush what the last member still holds.
    while (anyInput && !memberEnded) {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      const int code = inflate(&zs, Z_FINISH);
      const std::size_t produced = out.size() - zs.avail_out;
      if (produced > 0) ADest.WriteBuffer(out.data(), static_cast<std::int64_t>(produced));
      if (code == Z_STREAM_END) {
        memberEnded = true;
      } else if (code != Z_OK && !(code == Z_BUF_ERROR && produced > 0)) {
        RaiseDecodeError(zs, code);
      }
    }
  } catch (...) {
    inflateEnd(&zs);
    throw;
  }
  inflateEnd(&zs);
}

void DecodeGzipFile(const std::string& ASourceFile, const std::string& ATargetFile) {
  TFileStream source(ASourceFile, fmOpenRead | fmShareDenyWrite);
  // The target is opened only after the source, so a source that cannot be opened leaves no target
  // file created.
  TFileStream target(ATargetFile, fmCreate | fmNoFollow);
  DecodeGzipStream(source, target);
}
