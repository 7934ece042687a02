// Protection of secrets (stored passwords) for the current user.
//
// A protected value is the marker kProtectedMarker followed by the base64 text of a random
// nonce and the secretbox ciphertext of the clear text, sealed with the user's key. The key is
// 32 random bytes in $XDG_DATA_HOME/quillet/key (an absolute path), else
// ~/.local/share/quillet/key; the file is created with mode 0600 (its folder 0700) the first
// time something is protected, and never rewritten afterwards.
//
// Values without the marker are clear text (written before protection existed) and read back
// unchanged. A protected value whose key is missing or unreadable, or whose ciphertext does
// not open, reads as empty: the secret is lost, never guessed.
//
// Thread-safe; the key is read from its file at every call.
#pragma once

#include <string>
#include <string_view>

// The prefix that marks a protected value. Starts with a control character no typed password
// holds.
inline constexpr std::string_view kProtectedMarker = "\x01qpw1:";

// Seals clearText for the current user into result (the marker and printable text). An empty
// clear text gives an empty result. Returns false, with result empty, when no key can be read
// or created; the caller then stores nothing rather than the clear text.
bool ProtectString(std::string_view clearText, std::string& result);

// The clear text of a stored value: the value itself when it lacks the marker, the opened
// secret when it has it, "" when it cannot be opened.
std::string UnprotectString(std::string_view stored);

// Whether stored carries the protection marker.
bool IsProtectedString(std::string_view stored);

// The key file's path ("" when no data folder is known).
std::string ProtectionKeyFileName();
