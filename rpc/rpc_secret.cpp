/*
 * Makes, stores and checks the remote-control secret. NewRpcSecret draws random bytes from
 * libsodium and writes them as lowercase hex. StoreSecret seals that text with the per-user data
 * protection before writing it to the per-user store. LoadOrCreateRpcSecret reads the value back
 * and makes a new secret whenever the stored one is missing, not sealed, or empty once unsealed.
 * RpcSecretMatches compares a given token over the whole expected length.
 */
#include "rpc/rpc_secret.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>

#include "engine/manager/registry_persistence.h"
#include "platform/registry/data_protection.h"
#include "platform/registry/registry.h"
#include "platform/rtl/text_trim.h"

namespace {

constexpr const char* SecretValueName = "RpcSecret";
constexpr std::size_t SecretBytes = 24;

void StoreSecret(const std::string& ASecret) {
  std::string sealed;
  // A failed seal throws before the store is opened, so the value already stored stays in place.
  if (!ProtectString(ASecret, sealed))
    throw std::runtime_error("cannot seal the remote-control secret (no user key)");
  TRegistry registry;
  if (!registry.OpenKey(QuilletRegistryPath, true))
    throw std::runtime_error("cannot open the per-user store");
  registry.WriteString(SecretValueName, sealed);
}

}  // namespace

std::string NewRpcSecret() {
  // libsodium must be initialized before randombytes_buf is called; repeat calls to sodium_init
  // are allowed.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char bytes[SecretBytes];
  randombytes_buf(bytes, sizeof bytes);
  static const char Hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    // Each byte becomes two digits, high half first: 0x3c gives "3c", so 24 bytes give 48 digits.
    text += Hex[b >> 4];
    text += Hex[b & 15];
  }
  return text;
}

std::string LoadOrCreateRpcSecret() {
  {
    // The inner scope closes this read-only handle before RegenerateRpcSecret opens the store for
    // writing.
    TRegistry registry(KEY_READ);
    if (registry.OpenKeyReadOnly(QuilletRegistryPath) && registry.ValueExists(SecretValueName)) {
      const std::string stored = registry.ReadString(SecretValueName);
      // A value stored in clear (not by this code) is not trusted as a secret.
      if (IsProtectedString(stored)) {
        std::string secret = UnprotectString(stored);
        if (!secret.empty()) return secret;
      }
    }
  }
  return RegenerateRpcSecret();
}

std::string RegenerateRpcSecret() {
  std::string secret = NewRpcSecret();
  StoreSecret(secret);
  return secret;
}

std::string RpcSecretFromFile(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the secret file " + AFileName);
  std::string line;
  // Only the first line is used; getline drops its '\n', and the trim removes the blanks around
  // it.
  std::getline(in, line);
  line = TrimBlanks(line);
  if (line.empty()) throw std::runtime_error("the secret file " + AFileName + " is empty");
  return line;
}

bool RpcSecretMatches(std::string_view AGiven, std::string_view AExpected) {
  // An empty expected secret never matches, even an empty given one.
  if (AExpected.empty()) return false;
  // The lengths differ in no secret-dependent way: the comparison always runs over the
  // expected length, and a length mismatch only decides the answer at the end.
  unsigned char diff = AGiven.size() == AExpected.size() ? 0 : 1;
  for (std::size_t i = 0; i < AExpected.size(); ++i) {
    // For a given "ab" and an expected "abc", diff starts at 1 and the third step compares 0 with
    // 'c', so the answer is false.
    const unsigned char given = i < AGiven.size() ? static_cast<unsigned char>(AGiven[i]) : 0;
    diff |= given ^ static_cast<unsigned char>(AExpected[i]);
  }
  return diff == 0;
}
