// The OpenSSL functions the program calls (the certificate check's, run inside libcurl's TLS
// set-up, and the digests the downloads are verified with), each a call through the entry
// point of the library loaded at first use (loaded_library.h). The signatures are the
// headers', so a mismatch fails to compile.
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/internet/internal/loaded_library.h"

// A build against headers of another major version stops here, because the signatures below are
// resolved in the version 3 libraries.
static_assert(OPENSSL_VERSION_MAJOR == 3,
              "the entry points are loaded from libssl.so.3 and libcrypto.so.3");

namespace {

// Short aliases for the first argument of QUILLET_ENTRY_POINT.
constexpr TLoadedLibrary Ssl = TLoadedLibrary::Ssl;
constexpr TLoadedLibrary Crypto = TLoadedLibrary::Crypto;

}  // namespace

// In OpenSSL 3, SSL_CTX_get_ex_new_index (used in tls_verify.cpp) is a macro over this function,
// with the SSL_CTX index class. This definition therefore serves it.
int CRYPTO_get_ex_new_index(int class_index, long argl, void* argp, CRYPTO_EX_new* new_func,
                            CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  QUILLET_ENTRY_POINT(Crypto, CRYPTO_get_ex_new_index);
  return entry(class_index, argl, argp, new_func, dup_func, free_func);
}

// The digest getters come from libcrypto and return EVP_MD objects that the library owns.
const EVP_MD* EVP_md5() {
  QUILLET_ENTRY_POINT(Crypto, EVP_md5);
  return entry();
}

const EVP_MD* EVP_sha1() {
  QUILLET_ENTRY_POINT(Crypto, EVP_sha1);
  return entry();
}

const EVP_MD* EVP_sha256() {
  QUILLET_ENTRY_POINT(Crypto, EVP_sha256);
  return entry();
}

const EVP_MD* EVP_sha512() {
  QUILLET_ENTRY_POINT(Crypto, EVP_sha512);
  return entry();
}

EVP_MD_CTX* EVP_MD_CTX_new() {
  QUILLET_ENTRY_POINT(Crypto, EVP_MD_CTX_new);
  return entry();
}

// Frees a context from EVP_MD_CTX_new above. Both resolve in the same loaded libcrypto, so
// allocation and release belong to one library.
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  QUILLET_ENTRY_POINT(Crypto, EVP_MD_CTX_free);
  entry(ctx);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  QUILLET_ENTRY_POINT(Crypto, EVP_DigestInit_ex);
  return entry(ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
  QUILLET_ENTRY_POINT(Crypto, EVP_DigestUpdate);
  return entry(ctx, d, cnt);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  QUILLET_ENTRY_POINT(Crypto, EVP_DigestFinal_ex);
  return entry(ctx, md, s);
}

// These store accessors are called from VerifyCallback during a handshake, so their first call
// resolves the symbol there.
int X509_STORE_CTX_get_error(const X509_STORE_CTX* ctx) {
  QUILLET_ENTRY_POINT(Crypto, X509_STORE_CTX_get_error);
  return entry(ctx);
}

void X509_STORE_CTX_set_error(X509_STORE_CTX* ctx, int s) {
  QUILLET_ENTRY_POINT(Crypto, X509_STORE_CTX_set_error);
  entry(ctx, s);
}

void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* ctx, int idx) {
  QUILLET_ENTRY_POINT(Crypto, X509_STORE_CTX_get_ex_data);
  return entry(ctx, idx);
}

// Declared in ssl.h and therefore taken from libssl, while the X509_STORE_CTX accessors above come
// from libcrypto.
int SSL_get_ex_data_X509_STORE_CTX_idx() {
  QUILLET_ENTRY_POINT(Ssl, SSL_get_ex_data_X509_STORE_CTX_idx);
  return entry();
}

SSL_CTX* SSL_get_SSL_CTX(const SSL* ssl) {
  QUILLET_ENTRY_POINT(Ssl, SSL_get_SSL_CTX);
  return entry(ssl);
}

// Used to put VerifyCallback on every new TLS context.
void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback) {
  QUILLET_ENTRY_POINT(Ssl, SSL_CTX_set_verify);
  entry(ctx, mode, callback);
}

int SSL_CTX_set_ex_data(SSL_CTX* ssl, int idx, void* data) {
  QUILLET_ENTRY_POINT(Ssl, SSL_CTX_set_ex_data);
  return entry(ssl, idx, data);
}

void* SSL_CTX_get_ex_data(const SSL_CTX* ssl, int idx) {
  QUILLET_ENTRY_POINT(Ssl, SSL_CTX_get_ex_data);
  return entry(ssl, idx);
}
