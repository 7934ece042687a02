/*
 * Reads URLs with curl's own parser to get their origin and the target of a redirect, and decides
 * whether credentials may follow a redirect. Each function holds a fresh CURLU in a TCurlUrl,
 * which frees it on every return. Parts are read through GetPart, which turns any failed read into
 * empty text.
 */
#include "platform/internet/internal/url_origin.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <memory>

namespace {

struct TCurlUrlFree {
  void operator()(CURLU* AUrl) const { curl_url_cleanup(AUrl); }
};
using TCurlUrl = std::unique_ptr<CURLU, TCurlUrlFree>;

std::string GetPart(CURLU* AUrl, CURLUPart APart, unsigned AFlags) {
  char* value = nullptr;
  std::string text;
  if (curl_url_get(AUrl, APart, &value, AFlags) == CURLUE_OK && value != nullptr) text = value;
  curl_free(value);
  return text;
}

}  // namespace

TUrlOrigin SplitUrlOrigin(const std::string& AUrl) {
  TUrlOrigin origin;
  TCurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, AUrl.c_str(), 0) != CURLUE_OK) return origin;
  origin.Scheme = GetPart(url.get(), CURLUPART_SCHEME, 0);
  origin.Host = GetPart(url.get(), CURLUPART_HOST, 0);
  origin.Port = std::atol(GetPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  if (origin.Host.size() >= 2 && origin.Host.front() == '[' && origin.Host.back() == ']')
    origin.Host = origin.Host.substr(1, origin.Host.size() - 2);
  return origin;
}

std::string ResolveRedirectUrl(const std::string& ACurrentUrl, const std::string& ALocation) {
  TCurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, ACurrentUrl.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, ALocation.c_str(), 0) != CURLUE_OK)
    return {};
  return GetPart(url.get(), CURLUPART_URL, 0);
}

bool CredentialsGoTo(const TUrlOrigin& AOrigin, bool AWentSecure, const TUrlOrigin& ATarget) {
  if (ATarget.Scheme.empty() || ATarget.Host.empty()) return false;
  // A step from HTTPS back to plain HTTP stops credentials even when host and port match.
  if (AWentSecure && ATarget.Scheme == "http") return false;
  return ATarget.Scheme == AOrigin.Scheme && ATarget.Port == AOrigin.Port &&
         strcasecmp(ATarget.Host.c_str(), AOrigin.Host.c_str()) == 0;
}
