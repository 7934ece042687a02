// Helpers of the internet layer's tests: handles closed at scope end and one-call fetches.
#pragma once

#include <string>

#include "platform/internet/wininet.h"

// Closes the handle at scope end unless it was closed already.
class THandle {
 public:
  explicit THandle(HINTERNET h = nullptr) : FHandle(h) {}
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { Close(); }
  HINTERNET get() const { return FHandle; }
  operator HINTERNET() const { return FHandle; }
  void Close() {
    if (FHandle) InternetCloseHandle(FHandle);
    FHandle = nullptr;
  }

 private:
  HINTERNET FHandle;
};

// Root, connect and request handles for one HTTP(S) request on 127.0.0.1.
struct THttpHandles {
  THandle Root, Connect, Request;
  THttpHandles(int port, const char* path, const char* verb = "GET",
               DWORD flags = INTERNET_FLAG_RELOAD, const char* proxy = nullptr)
      : Root(InternetOpenA("quillet-test",
                           proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT, proxy,
                           nullptr, 0)),
        Connect(InternetConnectA(Root, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr,
                                 nullptr, INTERNET_SERVICE_HTTP, 0, 0)),
        Request(HttpOpenRequestA(Connect, verb, path, nullptr, nullptr, nullptr, flags, 0)) {}
};

// Reads the whole body in blocks of the given size; false (with the last error kept) when a
// read fails. The bytes read before a failure stay in *body.
inline bool ReadAll(HINTERNET request, std::string* body, DWORD block = 8192) {
  std::string buffer(block, '\0');
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request, buffer.data(), block, &got)) return false;
    if (got == 0) return true;
    body->append(buffer.data(), got);
  }
}

inline std::string QueryText(HINTERNET request, DWORD level) {
  char buffer[4096];
  DWORD length = sizeof(buffer);
  if (!HttpQueryInfoA(request, level, buffer, &length, nullptr))
    return "<error " + std::to_string(GetLastError()) + ">";
  return std::string(buffer, length);
}

#include <cstdlib>

// A root handle opened while SSL_CERT_FILE names caFile (the variable is restored after).
inline HINTERNET OpenRootWithCa(const std::string& caFile, DWORD access = INTERNET_OPEN_TYPE_DIRECT,
                                const char* proxy = nullptr, const char* bypass = nullptr) {
  const char* old = std::getenv("SSL_CERT_FILE");
  std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  HINTERNET root = InternetOpenA("quillet-test", access, proxy, bypass, 0);
  if (old)
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else
    unsetenv("SSL_CERT_FILE");
  return root;
}

// Connect and request handles under a given root.
struct TRequestUnder {
  THandle Connect, Request;
  TRequestUnder(HINTERNET root, int port, const char* path, DWORD flags = INTERNET_FLAG_RELOAD,
                const char* verb = "GET")
      : Connect(InternetConnectA(root, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr,
                                 nullptr, INTERNET_SERVICE_HTTP, 0, 0)),
        Request(HttpOpenRequestA(Connect, verb, path, nullptr, nullptr, nullptr, flags, 0)) {}
};
