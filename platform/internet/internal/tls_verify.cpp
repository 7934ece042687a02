/*
 * Hooks libcurl's SSL context callback so that each new OpenSSL context carries a shared reference
 * to the transfer's TCertCheck in its ex data and verifies through VerifyCallback. The callback
 * acts only on chain errors that OpenSSL has already found. It maps each error to an error kind
 * and an ignore flag. It then either clears the error and sets Accepted, or records the first
 * refusal in Refused. The reference is freed together with its context by the ex-data free hook.
 */
#include "platform/internet/internal/tls_verify.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>

#include "platform/internet/internal/curl_transfer.h"

namespace {

using TCheckRef = std::shared_ptr<TCertCheck>;

// Frees a context's reference when the context is freed (with its connection).
void FreeCheckRef(void*, void* ref, CRYPTO_EX_DATA*, int, long, void*) {
  // ref is null for a context that was never given a reference, and deleting null does nothing.
  delete static_cast<TCheckRef*>(ref);
}

int CheckIndex() {
  // A static local, so the index is allocated once, on first use, even with concurrent callers.
  static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeCheckRef);
  return index;
}

DWORD ClassifyChainError(int error) {
  switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ERROR_INTERNET_INVALID_CA;
    default:
      return ERROR_INTERNET_SEC_CERT_ERRORS;
  }
}

DWORD IgnoreFlagFor(int error, DWORD kind) {
  if (error == X509_V_ERR_INVALID_PURPOSE) return SECURITY_FLAG_IGNORE_WRONG_USAGE;
  switch (kind) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    case ERROR_INTERNET_INVALID_CA:
      return SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    default:
      return 0;
  }
}

int VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
  // A nonzero preverifyOk means OpenSSL found no error at this certificate, and that result is
  // passed through unchanged.
  if (preverifyOk) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* ref = ssl ? static_cast<TCheckRef*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CheckIndex()))
                  : nullptr;
  TCertCheck* check = ref ? ref->get() : nullptr;
  // When no check can be reached, the error stands and the handshake fails.
  if (!check) return 0;
  int error = X509_STORE_CTX_get_error(store);
  DWORD kind = ClassifyChainError(error);
  DWORD flag = IgnoreFlagFor(error, kind);
  // For example, an expired certificate gives DATE_INVALID and IGNORE_CERT_DATE_INVALID, and it is
  // accepted only if that bit is in Flags. Other SEC_CERT_ERRORS cases, apart from invalid
  // purpose, get flag 0 and are always refused.
  if (flag && (check->Flags & flag)) {
    // Cleared so that the handshake's final verify result reads as success.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    check->Accepted = true;
    return 1;
  }
  // Only the first refused kind is kept; later errors in the same chain do not overwrite it.
  if (!check->Refused) check->Refused = kind;
  return 0;
}

CURLcode SetUpContext(CURL*, void* sslCtx, void* data) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  // Drops any reference this context already holds before storing a new one, so setting up the
  // same context again leaves no extra reference behind.
  delete static_cast<TCheckRef*>(SSL_CTX_get_ex_data(ctx, CheckIndex()));
  // Copies the shared_ptr that data points to at this moment, so a later change to *check does not
  // reach this context.
  SSL_CTX_set_ex_data(ctx, CheckIndex(), new TCheckRef(*static_cast<TCheckRef*>(data)));
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &VerifyCallback);
  return CURLE_OK;
}

}  // namespace

void InstallCertCheck(CURL* easy, std::shared_ptr<TCertCheck>* check) {
  // Allocates the ex-data index while the transfer is being set up, rather than for the first time
  // inside a handshake.
  CheckIndex();
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &SetUpContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, check);
}
