// The origin (scheme, host, port) a URL addresses, read with curl's own URL parser so that it
// is the origin curl will connect to, and the rule that keeps a server's credentials there.
#pragma once

#include <string>

struct TUrlOrigin {
  std::string Scheme;  // lower case, as curl reports it; empty when the URL does not parse
  std::string Host;    // without the brackets of an IPv6 literal
  long Port = 0;       // the scheme's default port when the URL names none
};

// The origin of AUrl; every part empty (port 0) when curl cannot parse it.
TUrlOrigin SplitUrlOrigin(const std::string& AUrl);

// The URL a redirect's Location leads to from ACurrentUrl, resolved as curl resolves it (an
// absolute Location replaces the URL, a relative one is read against it); empty when either
// cannot be parsed.
std::string ResolveRedirectUrl(const std::string& ACurrentUrl, const std::string& ALocation);

// Whether a server's credentials may be sent to ATarget: only to the origin they were given
// for (same scheme, host compared without case, same port), and never over plain HTTP once an
// exchange of the same send went over HTTPS (AWentSecure).
bool CredentialsGoTo(const TUrlOrigin& AOrigin, bool AWentSecure, const TUrlOrigin& ATarget);
