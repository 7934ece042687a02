/*
 * Copies the running libcurl's version strings into the result, leaving a field empty wherever
 * curl reports none or gives no information at all.
 */
#include "platform/internet/library_versions.h"

#include <curl/curl.h>

TInternetLibraryVersions InternetLibraryVersions() {
  TInternetLibraryVersions versions;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info) return versions;
  if (info->version) versions.Curl = info->version;
  if (info->ssl_version) versions.Tls = info->ssl_version;
  if (info->libz_version) versions.Zlib = info->libz_version;
  return versions;
}
