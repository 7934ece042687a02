// The checks a request body passes on the server's thread before it may reach the engine:
// it must be JSON (nested at most MaxRpcJsonDepth deep) and every call in it, including each
// call of a system.multicall, must carry "token:SECRET" as its first parameter. Only
// system.listMethods and system.listNotifications are answered without the token.
//
// Threads: any; it touches nothing but its arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

inline constexpr int MaxRpcJsonDepth = 32;

struct TRpcGateResult {
  bool Pass = false;          // Request goes on to the engine
  bool Unauthorized = false;  // a call lacked the right token (the server slows the caller)
  nlohmann::json Request;
  std::string Answer;  // the answer when the request does not pass
};

TRpcGateResult GateRpcBody(std::string_view ABody, std::string_view ASecret);
