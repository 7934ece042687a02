// Fuzz target for the URL cracker and composer. The first input byte picks the buffer sizes
// and the mode; the rest is the URL text. Every buffer is its own heap block of exactly the
// size the record announces, so a write past its end is caught by AddressSanitizer.
// Checked beyond memory safety: lengths and terminating zeros on success, the size asked for
// on ERROR_INSUFFICIENT_BUFFER, pointers inside the text, and that composing the cracked
// parts and cracking the result gives the same parts back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/internet/url_components.h"
#include "platform/kernel/last_error.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

struct Part {
  std::unique_ptr<char[]> buffer;
  DWORD size = 0;
};

struct Record {
  Part parts[6];
  URL_COMPONENTS uc{};

  // sizes[i] == 0 leaves the part unwanted; pointerMode asks for pointers instead.
  Record(const DWORD* sizes, bool pointerMode) {
    uc.dwStructSize = sizeof uc;
    LPSTR* ptrs[6] = {&uc.lpszScheme,   &uc.lpszHostName, &uc.lpszUserName,
                      &uc.lpszPassword, &uc.lpszUrlPath,  &uc.lpszExtraInfo};
    DWORD* lens[6] = {&uc.dwSchemeLength,   &uc.dwHostNameLength, &uc.dwUserNameLength,
                      &uc.dwPasswordLength, &uc.dwUrlPathLength,  &uc.dwExtraInfoLength};
    for (int i = 0; i < 6; ++i) {
      parts[i].size = sizes[i];
      *lens[i] = sizes[i];
      if (!pointerMode && sizes[i] != 0) {
        parts[i].buffer.reset(new char[sizes[i]]);
        std::memset(parts[i].buffer.get(), 'x', sizes[i]);
        *ptrs[i] = parts[i].buffer.get();
      }
    }
  }

  std::string Text(int i) const {
    LPSTR const* ptrs[6] = {&uc.lpszScheme,   &uc.lpszHostName, &uc.lpszUserName,
                            &uc.lpszPassword, &uc.lpszUrlPath,  &uc.lpszExtraInfo};
    const DWORD* lens[6] = {&uc.dwSchemeLength,   &uc.dwHostNameLength, &uc.dwUserNameLength,
                            &uc.dwPasswordLength, &uc.dwUrlPathLength,  &uc.dwExtraInfoLength};
    return std::string(*ptrs[i], *lens[i]);
  }
};

constexpr DWORD kBig = 8192;

void RoundTrip(const Record& cracked) {
  URL_COMPONENTS uc = cracked.uc;
  char out[4 * kBig + 64];
  DWORD len = sizeof out;
  if (!InternetCreateUrlA(&uc, 0, out, &len)) return;
  Check(len < sizeof out && out[len] == '\0' && std::strlen(out) == len, "create length");

  const DWORD sizes[6] = {kBig, kBig, kBig, kBig, kBig, kBig};
  Record again(sizes, false);
  Check(InternetCrackUrlA(out, len, 0, &again.uc) == TRUE, "composed URL cracks");
  Check(again.uc.nScheme == cracked.uc.nScheme, "round trip scheme number");
  Check(again.uc.nPort == cracked.uc.nPort, "round trip port");
  for (int i : {0, 1, 4, 5}) Check(again.Text(i) == cracked.Text(i), "round trip part");
  // Credentials: the password is written only with a user name.
  Check(again.Text(2) == cracked.Text(2), "round trip user");
  if (!cracked.Text(2).empty()) Check(again.Text(3) == cracked.Text(3), "round trip password");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
  if (url.size() > 3 * kBig) return 0;

  // Bits 0-1: small, tight or generous buffers; bit 2: pointer mode; bit 3: decode flag;
  // bit 4: zero-terminated text instead of an explicit length.
  static const DWORD kSizes[4][6] = {{1, 1, 1, 1, 1, 1},
                                     {4, 8, 3, 3, 16, 8},
                                     {32, 256, 128, 128, 2048, 4096},
                                     {kBig, kBig, kBig, kBig, kBig, kBig}};
  const bool pointerMode = (mode & 4) != 0;
  const DWORD flags = (mode & 8) != 0 ? ICU_DECODE : 0;
  Record record(kSizes[mode & 3], pointerMode);
  const DWORD urlLength = (mode & 16) != 0 ? 0 : static_cast<DWORD>(url.size());
  if (urlLength == 0 && url.find('\0') != std::string::npos) return 0;

  SetLastError(0);
  const BOOL ok = InternetCrackUrlA(url.c_str(), urlLength, flags, &record.uc);
  if (!ok) {
    const DWORD error = GetLastError();
    Check(error != 0, "failure leaves a last error");
    if (error == ERROR_INSUFFICIENT_BUFFER) {
      const DWORD lens[6] = {record.uc.dwSchemeLength,   record.uc.dwHostNameLength,
                             record.uc.dwUserNameLength, record.uc.dwPasswordLength,
                             record.uc.dwUrlPathLength,  record.uc.dwExtraInfoLength};
      bool asked = false;
      for (int i = 0; i < 6; ++i) asked |= !pointerMode && lens[i] > record.parts[i].size;
      Check(asked, "a part asks for more room");
    }
    return 0;
  }
  LPSTR const ptrs[6] = {record.uc.lpszScheme,   record.uc.lpszHostName, record.uc.lpszUserName,
                         record.uc.lpszPassword, record.uc.lpszUrlPath,  record.uc.lpszExtraInfo};
  const DWORD lens[6] = {record.uc.dwSchemeLength,   record.uc.dwHostNameLength,
                         record.uc.dwUserNameLength, record.uc.dwPasswordLength,
                         record.uc.dwUrlPathLength,  record.uc.dwExtraInfoLength};
  for (int i = 0; i < 6; ++i) {
    if (pointerMode) {
      const bool inside = ptrs[i] >= url.c_str() && ptrs[i] + lens[i] <= url.c_str() + url.size();
      Check(inside || (lens[i] == 0 && ptrs[i] != nullptr && *ptrs[i] == '\0'), "pointer inside");
    } else {
      Check(lens[i] < record.parts[i].size && ptrs[i][lens[i]] == '\0', "zero-terminated part");
      Check(std::strlen(ptrs[i]) == lens[i], "no zero byte inside a part");
    }
  }
  if (flags == 0 && (mode & 3) == 3) RoundTrip(record);
  return 0;
}
