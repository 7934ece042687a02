#include "platform/internet/internal/loaded_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/internet/network_libraries.h"

namespace {

struct TLibraryFile {
  const char* Name;
  std::once_flag Once;
  void* Handle = nullptr;
};

// The sonames the headers we build with belong to (checked where the entry points are
// defined). OpenSSL's two are also what libcurl links, so opening them after libcurl finds
// the copies already loaded.
TLibraryFile& FileOf(TLoadedLibrary ALibrary) {
  static TLibraryFile files[] = {
      {"libcurl.so.4", {}, nullptr}, {"libssl.so.3", {}, nullptr}, {"libcrypto.so.3", {}, nullptr}};
  return files[static_cast<int>(ALibrary)];
}

[[noreturn]] void CannotLoad(const char* AWhat, const char* AWhy) {
  std::fprintf(stderr, "quillet: cannot load %s: %s\n", AWhat, AWhy ? AWhy : "not found");
  std::_Exit(127);
}

}  // namespace

void* LoadedLibrarySymbol(TLoadedLibrary ALibrary, const char* ASymbol) {
  TLibraryFile& file = FileOf(ALibrary);
  std::call_once(file.Once, [&file] {
    // Local: the libraries' symbols stay out of the process's global scope, so they cannot
    // bind to, or be bound by, anything else the process loads.
    file.Handle = dlopen(file.Name, RTLD_NOW | RTLD_LOCAL);
    if (!file.Handle) CannotLoad(file.Name, dlerror());
  });
  void* symbol = dlsym(file.Handle, ASymbol);
  if (!symbol) CannotLoad(ASymbol, dlerror());
  return symbol;
}

void LoadNetworkLibrariesAhead() {
  static std::once_flag started;
  std::call_once(started, [] {
    try {
      std::thread([] { LoadedLibrarySymbol(TLoadedLibrary::Curl, "curl_version_info"); }).detach();
    } catch (const std::system_error&) {
      // No thread: the first call into libcurl loads it, as without this call.
    }
  });
}
