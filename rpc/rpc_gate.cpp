/*
 * Screens a raw request body before it reaches the engine, using nothing but the body and the
 * secret. GateRpcBody parses with a depth callback, refuses a batch longer than
 * MaxRpcCallsPerRequest, then asks Authorized about each call. A refused body gets its finished
 * answer text in Answer. Only a body whose every call is authorized sets Pass and keeps the parsed
 * Request for the engine.
 */
#include "rpc/rpc_gate.h"

#include "rpc/rpc_error.h"
#include "rpc/rpc_methods.h"
#include "rpc/rpc_secret.h"

using json = nlohmann::json;

namespace {

bool NeedsNoToken(const std::string& AMethod) {
  return AMethod == "system.listMethods" || AMethod == "system.listNotifications";
}

// The token is the first parameter, a string starting with "token:". The six prefix characters are
// dropped and the rest goes to RpcSecretMatches, so ["token:abc", ...] compares "abc".
bool HasToken(const json& AParams, std::string_view ASecret) {
  if (!AParams.is_array() || AParams.empty() || !AParams[0].is_string()) return false;
  const std::string& first = AParams[0].get_ref<const std::string&>();
  if (first.rfind("token:", 0) != 0) return false;
  return RpcSecretMatches(std::string_view(first).substr(6), ASecret);
}

// Whether one call (an element of a batch, or the request itself) may go on. A call that is
// not even shaped like one passes: the engine answers it with the matching error, and it can
// do nothing there.
bool Authorized(const json& ACall, std::string_view ASecret) {
  if (!ACall.is_object()) return true;
  const auto method = ACall.find("method");
  if (method == ACall.end() || !method->is_string()) return true;
  const std::string& name = method->get_ref<const std::string&>();
  if (NeedsNoToken(name)) return true;
  const json params = ACall.value("params", json::array());
  // A system.multicall needs no token of its own; each inner call in params[0] is checked instead.
  // Exempt methods and elements without a string methodName are skipped, and one bad inner token
  // refuses the whole multicall.
  if (name != "system.multicall") return HasToken(params, ASecret);
  if (!params.is_array() || params.empty() || !params[0].is_array()) return true;
  for (const auto& call : params[0]) {
    if (!call.is_object()) continue;
    const auto inner = call.find("methodName");
    if (inner == call.end() || !inner->is_string()) continue;
    if (NeedsNoToken(inner->get_ref<const std::string&>())) continue;
    if (!HasToken(call.value("params", json::array()), ASecret)) return false;
  }
  return true;
}

json ErrorAnswer(const json& AId, int ACode, const std::string& AMessage) {
  return {{"jsonrpc", "2.0"}, {"id", AId}, {"error", {{"code", ACode}, {"message", AMessage}}}};
}

json IdOf(const json& ACall) {
  if (!ACall.is_object()) return nullptr;
  const auto id = ACall.find("id");
  return id != ACall.end() && (id->is_string() || id->is_number()) ? *id : json();
}

}  // namespace

TRpcGateResult GateRpcBody(std::string_view ABody, std::string_view ASecret) {
  TRpcGateResult result;
  try {
    // The callback runs at each nesting level during parsing, so a body deeper than
    // MaxRpcJsonDepth is stopped before it is fully built; its ERpcError is answered as a parse
    // error below.
    result.Request = json::parse(ABody, [](int ADepth, json::parse_event_t, json&) {
      if (ADepth > MaxRpcJsonDepth) throw ERpcError(rpcParseError, "nested too deeply");
      return true;
    });
  } catch (const json::exception&) {
    result.Answer = ErrorAnswer(nullptr, rpcParseError, "Parse error").dump();
    return result;
  } catch (const ERpcError& e) {
    result.Answer = ErrorAnswer(nullptr, rpcParseError, e.what()).dump();
    return result;
  }
  const json& request = result.Request;
  if (request.is_array()) {
    if (request.size() > MaxRpcCallsPerRequest) {
      result.Answer = ErrorAnswer(nullptr, rpcInvalidRequest, "too many calls in one batch").dump();
      return result;
    }
    // The refusal lists only the refused calls, each under its own id from IdOf (null when that is
    // missing or neither string nor number). No call of such a batch reaches the engine.
    json answers = json::array();
    for (const auto& call : request) {
      if (!Authorized(call, ASecret)) {
        result.Unauthorized = true;
        answers.push_back(ErrorAnswer(IdOf(call), rpcRefused, "Unauthorized"));
      }
    }
    if (result.Unauthorized) {
      result.Answer = answers.dump();
      return result;
    }
  } else if (!Authorized(request, ASecret)) {
    result.Unauthorized = true;
    result.Answer = ErrorAnswer(IdOf(request), rpcRefused, "Unauthorized").dump();
    return result;
  }
  result.Pass = true;
  return result;
}
