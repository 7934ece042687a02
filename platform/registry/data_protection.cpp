/*
 * Encrypts short strings for storage and decrypts them with libsodium's secretbox, using a
 * per-user random key kept in a file under the user's data folder. ProtectString loads or creates
 * the key and stores the marker followed by base64 of nonce, MAC and ciphertext. UnprotectString
 * undoes this, hands back unmarked strings unchanged and only reads the key, so without a key file
 * it returns "". Key bytes live in TKeyHolder and are zeroed when the call ends.
 */
#include "platform/registry/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/kernel/user_folders.h"
#include "platform/rtl/atomic_file.h"

namespace {

using TKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct TKeyHolder {
  TKey FKey{};
  ~TKeyHolder() { sodium_memzero(FKey.data(), FKey.size()); }
};

bool SodiumReady() {
  static std::once_flag once;
  static bool ready = false;
  // sodium_init returns 1 when already set up and -1 on failure; the outcome is kept, so a failure
  // is not retried.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

std::string DataFolder() {
  const std::string data = UserDataFolder();
  return data.empty() ? data : data + "/quillet";
}

// Reads the key: the file must hold exactly the key's size in bytes.
bool LoadKey(const std::string& path, TKey& key) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key.size());
  if (ok) {
    std::size_t got = 0;
    while (got < key.size()) {
      ssize_t n = read(fd, key.data() + got, key.size() - got);
      // A read interrupted by a signal is retried; end of file or an error stops the loop.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == key.size();
  }
  close(fd);
  return ok;
}

bool MakeFolders(const std::string& folder) {
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b" (npos takes the whole path),
    // each owner-only; existing ones are accepted.
    pos = folder.find('/', pos + 1);
    std::string partial = folder.substr(0, pos);
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Creates the key file when it does not exist. The key is written to a private temporary
// file and linked into place, so a reader never sees a partial key, and of two processes
// creating it at once one wins and both use the winner's key.
bool LoadOrCreateKey(TKey& key) {
  const std::string path = ProtectionKeyFileName();
  if (path.empty()) return false;
  if (LoadKey(path, key)) return true;
  // Only a file that is truly absent is created; one present but unusable is left untouched and
  // protection fails.
  if (access(path.c_str(), F_OK) == 0 || errno != ENOENT) return false;  // present but unusable
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!MakeFolders(folder)) return false;

  TKeyHolder fresh;
  randombytes_buf(fresh.FKey.data(), fresh.FKey.size());
  const int error =
      WriteFileAtomically(path, fresh.FKey.data(), fresh.FKey.size(), TAtomicWrite::CreateOnly);
  // EEXIST means another process linked its key first; reading the file back gives both the same
  // key.
  if (error != 0 && error != EEXIST) return false;
  return LoadKey(path, key);
}

}  // namespace

std::string ProtectionKeyFileName() {
  std::string folder = DataFolder();
  // "" when there is no data folder, which makes every key load fail.
  return folder.empty() ? std::string() : folder + "/key";
}

bool IsProtectedString(std::string_view stored) {
  return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker;
}

bool ProtectString(std::string_view clearText, std::string& result) {
  result.clear();
  // Empty text is stored as "" without a marker, so it needs no key and reads back unchanged.
  if (clearText.empty()) return true;
  if (!SodiumReady()) return false;
  TKeyHolder key;
  if (!LoadOrCreateKey(key.FKey)) return false;

  // Layout: nonce, then MAC and ciphertext, the MAC and ciphertext written together by
  // crypto_secretbox_easy.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    clearText.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clearText.data()), clearText.size(),
                        nonce, key.FKey.data());
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts a terminating NUL, which the resize below cuts off.
  std::string text(sodium_base64_encoded_len(sealed.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), variant);
  text.resize(text.find('\0'));
  result.reserve(kProtectedMarker.size() + text.size());
  result.append(kProtectedMarker).append(text);
  return true;
}

std::string UnprotectString(std::string_view stored) {
  if (!IsProtectedString(stored)) return std::string(stored);
  if (!SodiumReady()) return {};
  std::string_view text = stored.substr(kProtectedMarker.size());
  std::vector<unsigned char> sealed(text.size());
  std::size_t sealedSize = 0;
  // Decoded data is shorter than its base64 text, so text.size() bytes suffice; bad base64 or data
  // too short for nonce and MAC gives "".
  if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr,
                        &sealedSize, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return {};
  }
  TKeyHolder key;
  const std::string path = ProtectionKeyFileName();
  if (path.empty() || !LoadKey(path, key.FKey)) return {};
  const std::size_t clearSize =
      sealedSize - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  std::string clear(clearSize, '\0');
  // Fails when the MAC does not match, as with altered data or another key; the buffer is wiped
  // and "" returned, the same as for empty text.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES,
                                 sealedSize - crypto_secretbox_NONCEBYTES, sealed.data(),
                                 key.FKey.data()) != 0) {
    sodium_memzero(clear.data(), clear.size());
    return {};
  }
  return clear;
}
