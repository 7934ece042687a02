// The versions of the libraries the internet layer runs on, as the running process loaded
// them, for a program's --version.
#pragma once

#include <string>

struct TInternetLibraryVersions {
  std::string Curl;  // "8.5.0"
  std::string Tls;   // the TLS library libcurl uses, "OpenSSL/3.0.13"; empty without one
  std::string Zlib;  // "1.3"; empty when libcurl was built without zlib
};

TInternetLibraryVersions InternetLibraryVersions();
