// The checks before the engine: the secret's comparison and storage, the JSON and token gate.
#include "rpc/rpc_gate.h"

#include <gtest/gtest.h>

#include "engine/manager/registry_persistence.h"
#include "platform/registry/data_protection.h"
#include "platform/registry/registry.h"
#include "rpc/rpc_secret.h"
#include "support/user_store_sandbox.h"

using json = nlohmann::json;

namespace {

TEST(RpcSecret, MatchesOnlyTheWholeSecret) {
  EXPECT_TRUE(RpcSecretMatches("abc123", "abc123"));
  // Each near miss differs from the secret by being empty, a prefix, longer, a changed last or
  // first character, or a different case.
  for (const char* given : {"", "abc12", "abc1234", "abc124", "ABC123", "xbc123"})
    EXPECT_FALSE(RpcSecretMatches(given, "abc123")) << given;
  // An empty secret matches nothing, not even an empty token.
  EXPECT_FALSE(RpcSecretMatches("", ""));
}

TEST(RpcSecret, IsMadeOnceAndKeptSealedInTheUserStore) {
  TUserStoreSandbox sandbox;
  const std::string first = LoadOrCreateRpcSecret();
  EXPECT_EQ(first.size(), 48u);
  // A second load returns the stored secret rather than making a new one.
  EXPECT_EQ(LoadOrCreateRpcSecret(), first);
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(QuilletRegistryPath, false));
  const std::string stored = registry.ReadString("RpcSecret");
  // The stored value is the protected form and does not contain the plain secret.
  EXPECT_TRUE(IsProtectedString(stored));
  EXPECT_EQ(stored.find(first), std::string::npos);
  const std::string second = RegenerateRpcSecret();
  EXPECT_NE(second, first);
  // Regenerating replaces the stored secret, and later loads return the new one.
  EXPECT_EQ(LoadOrCreateRpcSecret(), second);
}

json Call(const std::string& AMethod, json AParams, json AId = 1) {
  // A JSON-RPC 2.0 request object; AParams goes in unchanged as the params member.
  return {{"jsonrpc", "2.0"}, {"id", AId}, {"method", AMethod}, {"params", AParams}};
}

TEST(RpcGate, RefusesCallsWithoutTheRightTokenAndPassesTheRest) {
  const std::string secret = "s3cret";
  // system.multicall takes one array of call objects, and each inner call is gated on its own
  // params.
  const json multicallGood =
      Call("system.multicall",
           {json::array({{{"methodName", "aria2.getVersion"}, {"params", {"token:s3cret"}}},
                         {{"methodName", "system.listMethods"}}})});
  const json multicallOneBad =
      Call("system.multicall",
           {json::array({{{"methodName", "aria2.getVersion"}, {"params", {"token:s3cret"}}},
                         {{"methodName", "aria2.tellActive"}, {"params", {"token:guess"}}}})});
  // The token must be the first param, an exact "token:" string; system.listMethods needs none; in
  // a multicall or batch one call without it fails the whole body.
  struct {
    const char* Name;
    json Request;
    bool Pass;
  } cases[] = {
      {"right token", Call("aria2.getVersion", {"token:s3cret"}), true},
      {"no params", Call("aria2.getVersion", json::array()), false},
      {"no token", Call("aria2.tellActive", {json::array({"gid"})}), false},
      {"wrong token", Call("aria2.getVersion", {"token:s3creT"}), false},
      {"token not first", Call("aria2.tellStatus", {"0123456789abcdef", "token:s3cret"}), false},
      {"token as a number", Call("aria2.getVersion", {123}), false},
      {"listMethods needs none", Call("system.listMethods", json::array()), true},
      {"multicall, every call with it", multicallGood, true},
      {"multicall, one call without it", multicallOneBad, false},
      {"batch, one call without it",
       json::array({Call("aria2.getVersion", {"token:s3cret"}), Call("aria2.getVersion", {})}),
       false},
  };
  for (const auto& c : cases) {
    const TRpcGateResult result = GateRpcBody(c.Request.dump(), secret);
    EXPECT_EQ(result.Pass, c.Pass) << c.Name;
    // Every refusal is also flagged as unauthorized, unlike the parse errors below.
    EXPECT_EQ(result.Unauthorized, !c.Pass) << c.Name;
    if (!c.Pass) {
      const json answer = json::parse(result.Answer);
      // A batch is answered with an array; its last element belongs to the call without the token,
      // the failing one in the batch case.
      const json& first = answer.is_array() ? answer.back() : answer;
      // Refusals carry error code 1.
      EXPECT_EQ(first["error"]["code"], 1) << c.Name;
    }
  }
}

TEST(RpcGate, BodiesThatAreNotJsonAnswerParseErrorsWithoutCountingAsGuesses) {
  // Cut-off JSON, an empty body, bytes that aren't UTF-8 before "{}", and 5000 levels of nesting,
  // valid JSON yet still refused.
  for (const std::string& body :
       {std::string("{\"jsonrpc\":\"2.0\",\"method\":\"aria2.getVersion\",\"params\":[\"tok"),
        std::string(""), std::string("\xff\xfe{}"),
        std::string(5000, '[') + std::string(5000, ']')}) {
    const TRpcGateResult result = GateRpcBody(body, "s3cret");
    EXPECT_FALSE(result.Pass);
    EXPECT_FALSE(result.Unauthorized);
    // -32700 is the JSON-RPC parse error code; these answers don't set Unauthorized, so malformed
    // bodies aren't taken as wrong tokens.
    EXPECT_EQ(json::parse(result.Answer)["error"]["code"], -32700);
  }
}

}  // namespace
