// The remote-control secret: the text a caller puts after "token:" as the first parameter of
// every call.
//
// The secret is made once per user (24 random bytes as 48 hex digits) and kept sealed for the
// user in the per-user store, so it never appears in a process's arguments. A front end may
// take another secret from a file or the environment instead (RpcSecretFromFile).
//
// Threads: any; each call opens the store on its own.
#pragma once

#include <string>
#include <string_view>

// The stored secret, made and stored first when there is none or it cannot be opened.
// Throws std::runtime_error when no secret can be sealed (no key for the user).
std::string LoadOrCreateRpcSecret();
// Makes a new secret and stores it sealed, replacing the old one; returns it.
std::string RegenerateRpcSecret();
// A new random secret (not stored).
std::string NewRpcSecret();
// The first line of AFileName without its line end. Throws std::runtime_error when the file
// cannot be read or its first line is empty.
std::string RpcSecretFromFile(const std::string& AFileName);
// Whether AGiven equals AExpected, in time that does not depend on where they differ.
bool RpcSecretMatches(std::string_view AGiven, std::string_view AExpected);
