// Fuzz target for following a redirect: where a Location answer leads and whether the
// server's credentials go along. The first input byte picks the request's origin (bit 0: https
// instead of http) and whether an exchange of the send already went over HTTPS (bit 1); the
// rest is the Location text.
// Checked beyond memory safety: credentials go only to the request's own origin and never
// over plain HTTP after HTTPS, and a path-absolute Location ("/x", not "//x") keeps them,
// since it stays on the origin.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/internet/internal/url_origin.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool secure = (data[0] & 1) != 0;
  const bool wentSecure = secure || (data[0] & 2) != 0;
  const std::string location(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string current = secure ? "https://Files.Example.org:8443/dir/page.bin?x=1"
                                     : "http://files.example.org/dir/page.bin";
  const TUrlOrigin origin = SplitUrlOrigin(current);
  Check(!origin.Scheme.empty() && origin.Port != 0, "the request's own URL splits");

  const std::string next = ResolveRedirectUrl(current, location);
  if (next.empty()) return 0;
  // curl may resolve to a URL it cannot read back ("///x" gives "http:///"); the layer then
  // refuses the redirect, and nothing may follow it.
  const TUrlOrigin target = SplitUrlOrigin(next);
  const bool follow = CredentialsGoTo(origin, wentSecure, target);
  if (target.Scheme.empty() || target.Host.empty()) {
    Check(!follow, "no credentials to a URL without an origin");
    return 0;
  }
  if (follow) {
    Check(target.Scheme == origin.Scheme && target.Port == origin.Port, "same scheme and port");
    Check(strcasecmp(target.Host.c_str(), origin.Host.c_str()) == 0, "same host");
    Check(!(wentSecure && target.Scheme == "http"), "never plain HTTP after HTTPS");
  }
  const bool pathAbsolute = location.size() >= 1 && location[0] == '/' &&
                            (location.size() == 1 || location[1] != '/' && location[1] != '\\');
  if (pathAbsolute) Check(follow || (wentSecure && !secure), "a path on the origin keeps them");
  return 0;
}
