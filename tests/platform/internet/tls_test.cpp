// HTTPS against nginx with the test CA: certificate failures come back by kind, and each
// security flag lets through exactly its kind.
#include <gtest/gtest.h>

#include "internet_test_util.h"
#include "support/test_servers.h"

namespace {

using test_servers::Nginx;

// Returns 0 when the send succeeds and the body is the whole 20000-byte file. A failed send or
// read returns its last error, 0xFFFFFFFF means the flags could not be set, and 0xFFFFFFFE means
// the body was wrong. Zero flags are not set at all, so the request keeps its defaults.
DWORD SendWithFlags(HINTERNET root, int port, DWORD securityFlags) {
  TRequestUnder r(root, port, "/files/f20000", INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
  if (securityFlags && !InternetSetOptionA(r.Request, INTERNET_OPTION_SECURITY_FLAGS,
                                           &securityFlags, sizeof(securityFlags)))
    return 0xFFFFFFFF;
  if (!HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0)) return GetLastError();
  std::string body;
  if (!ReadAll(r.Request, &body)) return GetLastError();
  return body == test_servers::FileContent(20000) ? 0 : 0xFFFFFFFE;
}

TEST(Tls, ValidCertificateServesTheBody) {
  THandle root(OpenRootWithCa(Nginx().CaFile()));
  EXPECT_EQ(SendWithFlags(root, Nginx().HttpsPort(), 0), 0u);
  DWORD flags = 0, size = sizeof(flags);
  TRequestUnder r(root, Nginx().HttpsPort(), "/files/f1", INTERNET_FLAG_SECURE);
  // The request is never sent, yet its flags must already show SECURITY_FLAG_SECURE, which here
  // comes only from INTERNET_FLAG_SECURE.
  ASSERT_TRUE(InternetQueryOptionA(r.Request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size));
  EXPECT_EQ(flags & SECURITY_FLAG_SECURE, SECURITY_FLAG_SECURE);
}

TEST(Tls, EachFailureComesBackByKindAndOnlyItsFlagIgnoresIt) {
  // No case fails on these, so every case adds them to its other flags.
  const DWORD kAllOthers = SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_WRONG_USAGE;
  struct TCase {
    const char* name;
    bool withCa;
    int port;
    DWORD error;
    DWORD ignore;
    DWORD otherFlags;
  } cases[] = {
      {"expired", true, Nginx().ExpiredPort(), ERROR_INTERNET_SEC_CERT_DATE_INVALID,
       SECURITY_FLAG_IGNORE_CERT_DATE_INVALID,
       SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_UNKNOWN_CA | kAllOthers},
      {"wrong name", true, Nginx().WrongNamePort(), ERROR_INTERNET_SEC_CERT_CN_INVALID,
       SECURITY_FLAG_IGNORE_CERT_CN_INVALID,
       SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_UNKNOWN_CA | kAllOthers},
      {"unknown authority", false, Nginx().HttpsPort(), ERROR_INTERNET_INVALID_CA,
       SECURITY_FLAG_IGNORE_UNKNOWN_CA,
       SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | kAllOthers},
  };
  // Without the test CA the system's bundle is used, which does not know the test CA.
  for (const auto& c : cases) {
    // Each case gets a new root, so a previous case's result cannot affect it.
    THandle root(
        OpenRootWithCa(c.withCa ? Nginx().CaFile() : "/etc/ssl/certs/ca-certificates.crt"));
    // Four sends per case: no flags must fail with the case's error, and so must every flag except
    // its own. Its own flag must pass, and no flags must fail again.
    EXPECT_EQ(SendWithFlags(root, c.port, 0), c.error) << c.name;
    EXPECT_EQ(SendWithFlags(root, c.port, c.otherFlags), c.error)
        << c.name << " with the other flags";
    EXPECT_EQ(SendWithFlags(root, c.port, c.ignore), 0u) << c.name << " with its flag";
    // What was let through once does not carry over to a stricter request on the same root.
    EXPECT_EQ(SendWithFlags(root, c.port, 0), c.error) << c.name << " again without the flag";
  }
}

TEST(Tls, FlagsFromTheOpenRequestFlagsCount) {
  THandle root(OpenRootWithCa(Nginx().CaFile()));
  // Here the ignore flag is given when the request is opened, not through the security-flags
  // option, and it must still let the expired certificate through.
  TRequestUnder r(root, Nginx().ExpiredPort(), "/files/f1",
                  INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID);
  EXPECT_TRUE(HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0)) << GetLastError();
}

TEST(Tls, ClientCertificateContextIsStored) {
  THandle root(OpenRootWithCa(Nginx().CaFile()));
  TRequestUnder r(root, Nginx().HttpsPort(), "/files/f1", INTERNET_FLAG_SECURE);
  // Twenty bytes, only the first three nonzero. The option is then cleared with null and zero
  // length, and the send must still succeed.
  unsigned char context[20] = {1, 2, 3};
  ASSERT_TRUE(
      InternetSetOptionA(r.Request, INTERNET_OPTION_CLIENT_CERT_CONTEXT, context, sizeof(context)));
  ASSERT_TRUE(InternetSetOptionA(r.Request, INTERNET_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0));
  EXPECT_TRUE(HttpSendRequestA(r.Request, nullptr, 0, nullptr, 0)) << GetLastError();
}

}  // namespace
