// The remote calls: each method's parameters checked and carried out on the download
// manager, and the JSON-RPC envelope around them (single calls, batches, system.multicall).
//
// The caller's token has been checked before a request gets here (rpc_gate.h); the token
// parameter is taken off each call's parameters. Wrong parameter types, unknown methods and
// refused calls answer JSON-RPC errors; nothing a caller sends throws out of AnswerRpc.
//
// Threads: the download manager's thread only (the engine thread).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class TRpcJobs;
struct TRpcJobView;

// What only the host knows or can do.
struct TRpcHostHooks {
  // Ends the host after the answer is sent; AForce: stop the jobs without waiting.
  std::function<void(bool AForce)> Shutdown;
  // Stores the job list in the per-user store; false when it could not.
  std::function<bool()> SaveSession;
};

// The calls a system.multicall or a batch may hold at most.
inline constexpr std::size_t MaxRpcCallsPerRequest = 256;

class TRpcMethods {
 public:
  TRpcMethods(TRpcJobs& AJobs, TRpcHostHooks AHooks);

  // The answer to one parsed request (an object or a batch array): the response text, or ""
  // when the request held only notifications (calls without an id).
  std::string Answer(const nlohmann::json& ARequest);
  // The result of one call (token already removed) as JSON text; raises ERpcError. Job
  // listings are written as text directly, the rest built as documents and dumped.
  std::string Result(const std::string& AMethod, const nlohmann::json& AParams);

  static const std::vector<std::string>& MethodNames();
  static const std::vector<std::string>& NotificationNames();

 private:
  // The answer object's text, or "" for a notification.
  std::string AnswerOne(const nlohmann::json& ACall);
  std::string Multicall(const nlohmann::json& AParams);
  nlohmann::json Call(const std::string& AMethod, const nlohmann::json& AParams);
  nlohmann::json AddUri(const nlohmann::json& AParams);
  std::string Tell(const std::vector<TRpcJobView>& AJobs, const nlohmann::json& AKeys);
  nlohmann::json GlobalOption();
  void ChangeGlobalOption(const nlohmann::json& AOptions);

  TRpcJobs& FJobs;
  TRpcHostHooks FHooks;
  std::string FSessionId;
};
