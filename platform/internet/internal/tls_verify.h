// Server certificate checking with per-kind exceptions. Internal to platform/internet/.
//
// curl with OpenSSL can only switch chain verification on or off as a whole; the security
// flags must let through exactly the kinds they name. So the transfer keeps curl's checks on
// and installs a verify callback in each new TLS context: it classifies every chain error as
// a date failure (ERROR_INTERNET_SEC_CERT_DATE_INVALID), an unknown authority
// (ERROR_INTERNET_INVALID_CA) or another failure (ERROR_INTERNET_SEC_CERT_ERRORS; wrong key
// usage among them), accepts it when the matching SECURITY_FLAG_IGNORE_* is set, and records
// the first refusal for the error mapping. The host name check is curl's own, switched off
// only by SECURITY_FLAG_IGNORE_CERT_CN_INVALID.
#pragma once

#include <curl/curl.h>

#include <memory>

struct TCertCheck;

// Installs the callback on an easy handle. *check must live as long as the handle's
// transfers; each new TLS context takes a reference to the check *check holds at that moment,
// so a connection kept after its transfer ended (and verified again on a renegotiation)
// still reads the flags it was made under and writes to a live object.
void InstallCertCheck(CURL* easy, std::shared_ptr<TCertCheck>* check);
