// The shared libraries the internet layer reaches through dlopen, and their entry points.
// Every libcurl and OpenSSL function the program calls is defined in this folder
// (curl_entry_points.cpp, openssl_entry_points.cpp) as a call through a pointer resolved here,
// so no code outside changes and the program is not linked with them.
#pragma once

enum class TLoadedLibrary { Curl, Ssl, Crypto };

// The address of ASymbol in ALibrary, loading the library first when it is not yet loaded
// (libcurl loads once per process; a thread calling here while another loads it waits). Safe
// on any thread. A library or symbol that cannot be found ends the process (exit code 127)
// with the reason on standard error: no caller could go on without it.
void* LoadedLibrarySymbol(TLoadedLibrary ALibrary, const char* ASymbol);

// Declares `entry`, the entry point AName of ALibrary typed as the header declares AName,
// resolved on the first call of the function it stands in (a static local: concurrent first
// calls resolve it once).
#define QUILLET_ENTRY_POINT(ALibrary, AName) \
  static const auto entry =                  \
      reinterpret_cast<decltype(&::AName)>(LoadedLibrarySymbol(ALibrary, #AName))
